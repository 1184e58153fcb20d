#include "library/SongReviewJournal.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/SongReview.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace {

constexpr uint32_t kTagVersion = JournalTag("vrsn");
constexpr uint32_t kTagEntry = JournalTag("oent");
constexpr uint32_t kTagEntryData = JournalTag("adat");
constexpr uint32_t kTagRemoved = JournalTag("oren");
constexpr uint32_t kTagRemovedId = JournalTag("uent");

char FirstLetter(uint32_t tag) { return static_cast<char>(tag >> 24); }

CSongReviewEntry* CopyOf(CSongReviewEntry* entry)
{
    auto* copy = new CSongReviewEntry();
    copy->AddRef();
    copy->CopyFrom(entry);
    return copy;
}

} // namespace

// ---- The version record ----------------------------------------------------------

std::u16string CSongReviewJournal::VersionText()
{
    return Utf8ToWide(std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) +
                      "/Tarvex Spinorastix Review");
}

bool CSongReviewJournal::CheckVersion(std::FILE* file) { return CheckVersionRecord(file, kMajorVersion); }

bool CSongReviewJournal::WriteVersion() { return WriteTextRecord(kTagVersion, VersionText()); }

bool CSongReviewJournal::PutRowRecord(uint32_t rowTag, CEntry* row)
{
    const std::vector<uint8_t> bytes = row->SerializeToVector(true);
    const uint32_t header = BeginNestedRecord(rowTag);
    return WriteBytesRecord(kTagEntryData, bytes.data(), static_cast<uint32_t>(bytes.size())) &&
           EndNestedRecord(header);
}

bool CSongReviewJournal::AppendFirstChange(CEntry* row, uint32_t rowTag, uint32_t removedTag, uint32_t idTag,
                                           uint32_t id)
{
    const bool openedHere = !IsFileOpen();
    if (openedHere && !OpenForAppend())
        return false;
    ClearBuffer();
    if (OpenFileSize() == 0)
        WriteVersion();
    bool built = false;
    if (row) {
        built = PutRowRecord(rowTag, row);
    } else {
        const uint32_t header = BeginNestedRecord(removedTag);
        built = WriteUInt32Record(idTag, id) && EndNestedRecord(header);
    }
    if (built)
        return FinishChange(true, openedHere, {}, {});
    return FinishChange(false, openedHere, u"History record left out - " + GetCurrentDateTimeText(),
                        u"Path: " + GetPath());
}

void CSongReviewJournal::ReadRowRecords(std::FILE* file, uint32_t rowTag, uint32_t removedTag,
                                        const std::function<void(const std::vector<uint8_t>&)>& onRow,
                                        const std::function<void(uint32_t)>& onRemoved)
{
    uint32_t tag = 0, length = 0;
    while (ReadRecordHeader(file, tag, length)) {
        if (tag != rowTag && tag != removedTag) {
            // Not ours to understand: skipped, and the file is never
            // rewritten whole (its records would be lost).
            FillBuffer(file, length);
            SetRewriteAllowed(false);
            continue;
        }
        std::optional<std::vector<uint8_t>> bytes;
        int64_t id = -1;
        bool first = true;
        ReadNestedRecords(file, length, [&](uint32_t inner, uint32_t size, bool wasRead) {
            if (first && wasRead && tag == rowTag && FirstLetter(inner) == 'a' && size != 0)
                bytes = ReadBytes(size);
            if (first && wasRead && tag == removedTag && FirstLetter(inner) == 'u' && size >= 4)
                id = ReadUInt32();
            first = false;
            return false; // only the first inner record counts
        });
        if (bytes)
            onRow(*bytes);
        else if (id >= 0)
            onRemoved(static_cast<uint32_t>(id));
    }
}

// ---- Queue objects ---------------------------------------------------------------

CJournalQueueObject_ReviewEntry::CJournalQueueObject_ReviewEntry(CSongReviewEntry* entry, bool updated)
    : CJournalQueueObject(kReview), m_copy(CopyOf(entry)), m_id(entry->GetEntryId()), m_updated(updated)
{
}

CJournalQueueObject_ReviewEntry::~CJournalQueueObject_ReviewEntry() { m_copy->Release(); }

void CJournalQueueObject_ReviewEntry::Refresh(CSongReviewEntry* entry, bool updated)
{
    m_copy->CopyFrom(entry);
    m_updated = updated;
}

// ---- The session file ------------------------------------------------------------------

CSongReviewSessionJournal::CSongReviewSessionJournal(uint16_t volumeKey, std::u16string driveRoot)
    : CSongReviewJournal(volumeKey, std::move(driveRoot), kHistorySessionsFolder)
{
    SetLogFileName(u"SongReviewJournal.log");
}

CSongReviewSessionJournal::~CSongReviewSessionJournal()
{
    for (CSongReviewEntry* entry : m_read)
        entry->Release();
}

void CSongReviewSessionJournal::SetSession(CSongReviewSession* session, const std::u16string& sessionsFolder)
{
    m_session = session;
    m_sessionId = session ? session->GetSessionId() : 0;
    SetPath(sessionsFolder + u"/" + Utf8ToWide(std::to_string(m_sessionId)) + u".session");
}

bool CSongReviewSessionJournal::Load()
{
    if (!FileMutex().Wait())
        return true; // read nothing
    ReadFile();
    FileMutex().Release();
    return true;
}

bool CSongReviewSessionJournal::ReadFile()
{
    std::FILE* file = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
    if (!file)
        return false;
    ParseFile(file);
    std::fclose(file);
    return true;
}

bool CSongReviewSessionJournal::ParseFile(std::FILE* file)
{
    if (!CheckVersion(file))
        return false;
    bool clearRecentlyPlayed = false;
    if (m_session) {
        const void* pending = m_session->GetValue(kColumnClearRecentlyPending);
        clearRecentlyPlayed = pending && *static_cast<const uint8_t*>(pending);
    }
    std::unordered_map<uint32_t, CSongReviewEntry*> byId;
    for (CSongReviewEntry* entry : m_read)
        byId[entry->GetEntryId()] = entry;
    ReadRowRecords(
        file, kTagEntry, kTagRemoved,
        [&](const std::vector<uint8_t>& bytes) {
            auto* read = new CSongReviewEntry();
            read->AddRef();
            read->Deserialize(bytes.data(), bytes.size(), true);
            if (clearRecentlyPlayed) {
                const uint8_t cleared = 0;
                read->SetValue(kColumnRecentlyPlayed, &cleared, false);
                SetChanged(true);
            }
            auto held = byId.find(read->GetEntryId());
            if (held != byId.end()) {
                held->second->CopyFrom(read);
                read->Release();
                m_rewrite.store(true); // superseded records: written afresh at the close
            } else {
                byId[read->GetEntryId()] = read;
                m_read.push_back(read);
            }
        },
        [&](uint32_t id) {
            auto held = byId.find(id);
            if (held == byId.end())
                return;
            CSongReviewEntry* gone = held->second;
            byId.erase(held);
            m_read.erase(std::find(m_read.begin(), m_read.end(), gone));
            gone->Release();
            m_rewrite.store(true);
        });
    if (clearRecentlyPlayed) {
        const uint8_t done = 0;
        m_session->SetValue(kColumnClearRecentlyPending, &done, true);
    }
    return true;
}

std::vector<CSongReviewEntry*> CSongReviewSessionJournal::TakeEntries()
{
    std::vector<CSongReviewEntry*> entries;
    entries.swap(m_read);
    return entries;
}

void CSongReviewSessionJournal::QueueEntry(CSongReviewEntry* entry, bool updated)
{
    if (!entry || m_closing.load())
        return;
    m_rewrite.store(true);
    QueueChange(std::make_unique<CJournalQueueObject_ReviewEntry>(entry, updated));
}

bool CSongReviewSessionJournal::WriteOne()
{
    CJournalQueueObject* change = PeekChange();
    if (!change)
        return false;
    if (change->GetKind() != CJournalQueueObject::kReview) {
        PopChange();
        return true;
    }
    auto* queued = static_cast<CJournalQueueObject_ReviewEntry*>(change);
    return AppendFirstChange(queued->IsUpdated() ? queued->GetEntry() : nullptr, kTagEntry, kTagRemoved, kTagRemovedId,
                             queued->GetEntryId());
}

bool CSongReviewSessionJournal::Rewrite()
{
    if (!m_rewrite.load() || !m_session || IsReadOnly() || !IsRewriteAllowed())
        return false;
    if (!FileMutex().Wait())
        return false;
    // Only a session whose entries are all in memory is written whole;
    // otherwise the appended records stand.
    if (!m_session->IsLoaded()) {
        FileMutex().Release();
        return false;
    }
    // Beside the old file, checked, synced and renamed over it: a failure
    // (or a kill) leaves the old file whole.
    platform::CFileReplacement out;
    bool ok = out.Begin(WideToUtf8(GetPath()));
    ClearBuffer();
    ok = ok && WriteVersion() && out.Write(BufferData(), BufferLength());
    uint32_t highest = 0;
    for (CSongReviewEntry* entry : m_session->CopyEntries()) {
        if (ok) {
            ClearBuffer();
            if (PutRowRecord(kTagEntry, entry))
                ok = out.Write(BufferData(), BufferLength());
            highest = std::max(highest, entry->GetEntryId());
        }
        entry->Release();
    }
    ClearBuffer();
    ok = ok && out.Commit();
    if (ok)
        m_session->RaiseMaxEntryId(highest);
    else
        LogLines(u"History file not rewritten - " + GetCurrentDateTimeText(),
                 u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(out.Error()));
    FileMutex().Release();
    return ok;
}

void CSongReviewSessionJournal::DeleteFile()
{
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(WideToUtf8(GetPath())), error);
}

// ---- history.database ------------------------------------------------------------

namespace {

constexpr uint32_t kTagSession = JournalTag("osen");
constexpr uint32_t kTagSessionRemoved = JournalTag("osrm");
constexpr uint32_t kTagSessionId = JournalTag("uses");

CSongReviewSession* CopySession(CSongReviewSession* session)
{
    auto* copy = new CSongReviewSession();
    copy->AddRef();
    copy->CopyFrom(session);
    return copy;
}

} // namespace

CJournalQueueObject_ReviewSession::CJournalQueueObject_ReviewSession(CSongReviewSession* session, bool updated)
    : CJournalQueueObject(kReview), m_copy(CopySession(session)), m_id(session->GetSessionId()), m_updated(updated)
{
}

CJournalQueueObject_ReviewSession::~CJournalQueueObject_ReviewSession() { m_copy->Release(); }

CSongReviewDatabaseJournal::CSongReviewDatabaseJournal(uint16_t volumeKey, std::u16string driveRoot)
    : CSongReviewJournal(volumeKey, std::move(driveRoot), kHistoryFolder)
{
    SetLogFileName(u"SongReviewJournal.log");
}

CSongReviewDatabaseJournal::~CSongReviewDatabaseJournal()
{
    for (CSongReviewSession* session : m_loaded)
        session->Release();
    std::vector<SessionFile> files;
    {
        std::lock_guard<std::mutex> guard(m_listsLock);
        files.swap(m_files);
    }
    for (SessionFile& file : files) {
        file.journal.reset();
        file.session->Release();
    }
}

void CSongReviewDatabaseJournal::SetWorkHook(std::function<void()> hook)
{
    m_workHook = hook;
    SetQueuedHook(std::move(hook));
}

void CSongReviewDatabaseJournal::Wake()
{
    if (m_workHook)
        m_workHook();
}

bool CSongReviewDatabaseJournal::Load()
{
    if (!FileMutex().Wait())
        return true;
    std::FILE* file = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
    if (file && CheckVersion(file)) {
        auto held = [this](uint32_t id) {
            return std::find_if(m_loaded.begin(), m_loaded.end(),
                                [id](CSongReviewSession* session) { return session->GetSessionId() == id; });
        };
        ReadRowRecords(
            file, kTagSession, kTagSessionRemoved,
            [&](const std::vector<uint8_t>& bytes) {
                auto* read = new CSongReviewSession();
                read->AddRef();
                read->Deserialize(bytes.data(), bytes.size(), true);
                auto earlier = held(read->GetSessionId());
                if (earlier != m_loaded.end()) {
                    (*earlier)->CopyFrom(read);
                    read->Release();
                } else {
                    m_loaded.push_back(read);
                }
            },
            [&](uint32_t id) {
                auto earlier = held(id);
                if (earlier != m_loaded.end()) {
                    (*earlier)->Release();
                    m_loaded.erase(earlier);
                }
            });
    }
    if (file)
        std::fclose(file);
    FileMutex().Release();
    return true;
}

std::vector<CSongReviewSession*> CSongReviewDatabaseJournal::TakeSessions()
{
    std::vector<CSongReviewSession*> sessions;
    sessions.swap(m_loaded);
    return sessions;
}

void CSongReviewDatabaseJournal::QueueSession(CSongReviewSession* session, bool updated)
{
    if (session)
        QueueChange(std::make_unique<CJournalQueueObject_ReviewSession>(session, updated));
}

bool CSongReviewDatabaseJournal::WriteOne()
{
    CJournalQueueObject* change = PeekChange();
    if (!change)
        return false;
    auto* queued = static_cast<CJournalQueueObject_ReviewSession*>(change);
    return AppendFirstChange(queued->IsUpdated() ? queued->GetSession() : nullptr, kTagSession, kTagSessionRemoved,
                             kTagSessionId, queued->GetSessionId());
}

CSongReviewDatabaseJournal::SessionFile* CSongReviewDatabaseJournal::FindLocked(uint32_t id)
{
    for (SessionFile& file : m_files) {
        if (file.journal->GetSessionId() == id)
            return &file;
    }
    return nullptr;
}

CSongReviewDatabaseJournal::SessionFile& CSongReviewDatabaseJournal::MakeLocked(CSongReviewSession* session)
{
    SessionFile file;
    file.journal = std::make_unique<CSongReviewSessionJournal>(GetVolumeKey(), GetDriveRoot());
    file.journal->SetSession(session, m_sessionsFolder);
    file.journal->SetQueuedHook(m_workHook);
    session->AddRef();
    file.session = session;
    m_files.push_back(std::move(file));
    return m_files.back();
}

void CSongReviewDatabaseJournal::DropLocked(uint32_t id, std::vector<SessionFile>& gone)
{
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (it->journal->GetSessionId() == id) {
            gone.push_back(std::move(*it));
            m_files.erase(it);
            break;
        }
    }
    m_toOpen.erase(std::remove(m_toOpen.begin(), m_toOpen.end(), id), m_toOpen.end());
    m_toClose.erase(std::remove(m_toClose.begin(), m_toClose.end(), id), m_toClose.end());
}

CSongReviewSessionJournal* CSongReviewDatabaseJournal::MakeSessionJournal(CSongReviewSession* session)
{
    if (!session)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_listsLock);
    SessionFile* held = FindLocked(session->GetSessionId());
    return held ? held->journal.get() : MakeLocked(session).journal.get();
}

void CSongReviewDatabaseJournal::OpenSessionJournal(CSongReviewSession* session)
{
    if (!session)
        return;
    {
        std::lock_guard<std::mutex> guard(m_listsLock);
        const uint32_t id = session->GetSessionId();
        auto closing = std::find(m_toClose.begin(), m_toClose.end(), id);
        if (closing != m_toClose.end() && FindLocked(id)) {
            m_toClose.erase(closing); // a pending close is cancelled
            return;
        }
        if (!FindLocked(id))
            MakeLocked(session);
        if (std::find(m_toOpen.begin(), m_toOpen.end(), id) == m_toOpen.end())
            m_toOpen.push_back(id);
    }
    Wake();
}

void CSongReviewDatabaseJournal::CloseSessionJournal(CSongReviewSession* session)
{
    if (!session)
        return;
    std::vector<SessionFile> gone;
    {
        std::lock_guard<std::mutex> guard(m_listsLock);
        const uint32_t id = session->GetSessionId();
        auto opening = std::find(m_toOpen.begin(), m_toOpen.end(), id);
        if (opening != m_toOpen.end() && FindLocked(id)) {
            // Never read: nothing to write either.
            if (!FindLocked(id)->journal->HasPending() && !FindLocked(id)->journal->NeedsRewrite()) {
                DropLocked(id, gone);
            } else {
                m_toOpen.erase(opening);
                m_toClose.push_back(id);
            }
        } else {
            if (!FindLocked(id))
                MakeLocked(session);
            if (std::find(m_toClose.begin(), m_toClose.end(), id) == m_toClose.end())
                m_toClose.push_back(id);
        }
    }
    for (SessionFile& file : gone)
        file.session->Release();
    Wake();
}

void CSongReviewDatabaseJournal::RemoveSessionJournal(CSongReviewSession* session)
{
    if (!session)
        return;
    std::vector<SessionFile> gone;
    bool loadingComplete = false;
    {
        std::lock_guard<std::mutex> guard(m_listsLock);
        if (!FindLocked(session->GetSessionId()))
            MakeLocked(session);
        FindLocked(session->GetSessionId())->journal->DeleteFile();
        DropLocked(session->GetSessionId(), gone);
        loadingComplete = m_toOpen.empty();
    }
    if (loadingComplete)
        SendInternalMessage(kReviewSessionLoadingComplete, nullptr, this);
    for (SessionFile& file : gone) {
        file.journal.reset();
        file.session->Release();
    }
}

void CSongReviewDatabaseJournal::QueueEntry(CSongReviewEntry* entry, bool updated)
{
    CSongReviewSession* session = entry ? entry->GetSession() : nullptr;
    if (!session)
        return;
    CSongReviewSessionJournal* journal = MakeSessionJournal(session);
    journal->QueueEntry(entry, updated);
}

bool CSongReviewDatabaseJournal::HasWork()
{
    if (HasPending())
        return true;
    std::lock_guard<std::mutex> guard(m_listsLock);
    if (!m_toOpen.empty() || !m_toClose.empty())
        return true;
    for (SessionFile& file : m_files) {
        if (file.journal->HasPending())
            return true;
    }
    return false;
}

void CSongReviewDatabaseJournal::DoWork()
{
    Flush();
    // The files to read.
    for (;;) {
        CSongReviewSessionJournal* journal = nullptr;
        CSongReviewSession* session = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_listsLock);
            if (m_toOpen.empty())
                break;
            SessionFile* file = FindLocked(m_toOpen.front());
            m_toOpen.erase(m_toOpen.begin());
            if (!file)
                continue;
            journal = file->journal.get();
            session = file->session;
            session->AddRef();
        }
        journal->Flush(); // what was queued before goes in first
        if (!session->IsLoaded()) {
            journal->Load();
            std::vector<CSongReviewEntry*> entries = journal->TakeEntries();
            session->AdoptEntries(entries);
        }
        PostInternalMessage(kReviewSessionLoadUpdate, session, this);
        session->Release(); // the manager holds it while it is listed
        std::lock_guard<std::mutex> guard(m_listsLock);
        if (m_toOpen.empty())
            PostInternalMessage(kReviewSessionLoadingComplete, nullptr, this);
    }
    // The files to close.
    std::vector<SessionFile> gone;
    {
        std::lock_guard<std::mutex> guard(m_listsLock);
        for (uint32_t id : m_toClose) {
            if (SessionFile* file = FindLocked(id)) {
                file->journal->SetClosing(true);
                file->journal->Flush();
                if (file->journal->NeedsRewrite())
                    file->journal->Rewrite();
            }
        }
        std::vector<uint32_t> closing;
        closing.swap(m_toClose);
        for (uint32_t id : closing)
            DropLocked(id, gone);
        for (SessionFile& file : m_files)
            file.journal->Flush();
    }
    for (SessionFile& file : gone) {
        file.journal.reset();
        file.session->Release();
    }
}
