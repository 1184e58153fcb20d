/*
 * Keeps the play history on disk as files of appended records: history.database for sessions and
 * column layouts, and one .session file per session for its entries. A change is queued as a copy,
 * a later change of the same row overwrites a copy still waiting, and WriteOne appends the first
 * in the queue. Loading replays the records in file order, so later ones replace or remove earlier
 * ones, and Rewrite writes a file anew without the dead records. The database journal also owns
 * the session journals: callers list files to open or close under m_listsLock, and DoWork reads,
 * flushes and closes them.
 */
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

constexpr uint32_t kTagEntry = JournalTag("oent");
constexpr uint32_t kTagEntryData = JournalTag("adat");
constexpr uint32_t kTagRemoved = JournalTag("oren");
constexpr uint32_t kTagRemovedId = JournalTag("uent");

// Takes the tag's top byte. ReadRowRecords tells inner records apart by this letter alone, 'a' for
// row bytes and 'u' for an id, so one reader serves entries and sessions although their id tags
// differ.
char FirstLetter(uint32_t tag) { return static_cast<char>(tag >> 24); }

// The queue is written out later, when the live entry may have changed again, so a queued change
// carries its own copy. The one reference taken here is given back by the queue object's
// destructor.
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
    return PutRowBytes(rowTag, row->SerializeToVector(true));
}

// Takes bytes that are already serialized, so the database journal's Rewrite can carry session
// rows over exactly as they were read. The outer record is closed only when the inner one was
// written.
bool CSongReviewJournal::PutRowBytes(uint32_t rowTag, const std::vector<uint8_t>& bytes)
{
    const uint32_t header = BeginNestedRecord(rowTag);
    return WriteBytesRecord(kTagEntryData, bytes.data(), static_cast<uint32_t>(bytes.size())) &&
           EndNestedRecord(header);
}

// A null row means a removal, which needs no more than the id. With a row the id goes unused, as
// the row's own columns contain it.
bool CSongReviewJournal::AppendFirstChange(CEntry* row, uint32_t rowTag, uint32_t removedTag, uint32_t idTag,
                                           uint32_t id)
{
    return AppendFirstChangeBuiltBy(u"History record left out", [&] {
        if (row)
            return PutRowRecord(rowTag, row);
        const uint32_t header = BeginNestedRecord(removedTag);
        return WriteUInt32Record(idTag, id) && EndNestedRecord(header);
    });
}

// Returns the count of the file's top-level records, also of those that change nothing; the
// database journal compares it with the rows still alive to see whether a rewrite pays. onOther is
// offered the tags that are not rows: when it returns true it must have read the record's content,
// and when it returns false it must have left the file position alone, because the content is then
// skipped here.
size_t CSongReviewJournal::ReadRowRecords(std::FILE* file, uint32_t rowTag, uint32_t removedTag,
                                          const std::function<void(const std::vector<uint8_t>&)>& onRow,
                                          const std::function<void(uint32_t)>& onRemoved,
                                          const std::function<bool(uint32_t, uint32_t)>& onOther)
{
    size_t records = 0;
    uint32_t tag = 0, length = 0;
    while (ReadRecordHeader(file, tag, length)) {
        ++records;
        if (tag != rowTag && tag != removedTag && onOther && onOther(tag, length))
            continue;
        if (tag != rowTag && tag != removedTag) {
            // Not ours to understand: skipped, and the file is never
            // rewritten whole (its records would be lost).
            FillBuffer(file, length);
            SetRewriteAllowed(false);
            continue;
        }
        std::optional<std::vector<uint8_t>> bytes;
        // Wider than an id, so that -1 can mean none while the whole 32-bit range, 4294967295
        // included, stays usable.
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
    return records;
}

// ---- Queue objects ---------------------------------------------------------------

CJournalQueueObject_ReviewEntry::CJournalQueueObject_ReviewEntry(CSongReviewEntry* entry, bool updated)
    : CJournalQueueObject(kReview), m_copy(CopyOf(entry)), m_id(entry->GetEntryId()), m_updated(updated)
{
}

CJournalQueueObject_ReviewEntry::~CJournalQueueObject_ReviewEntry() { m_copy->Release(); }

// Replaces the queued content but not m_id, so the caller must have matched the id first. With
// `updated` false a waiting update turns into a removal, and the update itself is not written.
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

// Session 7 is kept in "7.session". The session pointer is not counted here; for a journal made by
// the database journal, the reference is the one in its SessionFile.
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

// Replays the records onto m_read. With entry 5, entry 6, entry 5 again and a removal of 6 in the
// file, one entry 5 is left, holding the later columns, and m_rewrite is set. The map starts with
// what is already held, so reading the file again updates entries instead of doubling them.
bool CSongReviewSessionJournal::ParseFile(std::FILE* file)
{
    if (!CheckVersion(file))
        return false;
    bool clearRecentlyPlayed = false;
    // The session can ask for the recently-played marks of its entries to be cleared when they are
    // next read. The flag is read once, before the records, so one answer holds for the whole
    // file.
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
            // The id is one of the columns, so it is known only after Deserialize. For a known id
            // the columns are copied into the entry already held, which keeps its place in the
            // list, and the new object is released.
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
            // The removal of an id that is not held is ignored. Otherwise the entry leaves the map
            // and the list before its reference goes, so neither keeps a dead pointer.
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

// Several changes to one entry before the queue is written become one record with the last state.
// Once the journal is marked as closing for its last flush, changes are refused.
void CSongReviewSessionJournal::QueueEntry(CSongReviewEntry* entry, bool updated)
{
    if (!entry || m_closing.load())
        return;
    const uint32_t id = entry->GetEntryId();
    const bool refreshed = RefreshQueued([&](CJournalQueueObject& queued) {
        auto& change = static_cast<CJournalQueueObject_ReviewEntry&>(queued);
        if (queued.GetKind() != CJournalQueueObject::kReview || change.GetEntryId() != id)
            return false;
        change.Refresh(entry, updated);
        return true;
    });
    if (refreshed)
        return;
    // Appending may leave an older record of the entry behind, so the file is marked for rewriting
    // at the close. A refreshed change needs no new mark, since queuing it has set this already.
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

// Writes the entries from the session in memory, not from the old file, which is why they must be
// loaded; removed and superseded records vanish because they are not among those entries. Once the
// mutex is held, each way out has to release it.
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
    bool ok = BeginReplacement(out);
    ClearBuffer();
    ok = ok && WriteVersion() && out.Write(BufferData(), BufferLength());
    uint32_t highest = 0;
    // CopyEntries gives a reference with each entry, so after a failure the loop still runs on to
    // release the rest.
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
    // Commit is tried only when the writes before it succeeded. Afterwards the session's column 61
    // is raised to the highest entry id: with ids 4, 9 and 7 it ends up at 9 or above.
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
constexpr uint32_t kTagColumn = JournalTag("ocol");
constexpr uint32_t kTagColumnRemoved = JournalTag("ocrm");
constexpr uint32_t kTagColumnId = JournalTag("ucol");
constexpr uint32_t kTagColumnWidth = JournalTag("uwid");
constexpr uint32_t kTagColumnMaxWidth = JournalTag("umax");
constexpr uint32_t kTagColumnPosition = JournalTag("upos");
constexpr int32_t kMinColumnWidth = 2;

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

void CJournalQueueObject_ReviewSession::Refresh(CSongReviewSession* session, bool updated)
{
    m_copy->CopyFrom(session);
    m_updated = updated;
}

CJournalQueueObject_ReviewColumn::CJournalQueueObject_ReviewColumn(const CEntryDataColumn& column, int32_t position,
                                                                   bool updated)
    : CJournalQueueObject(kColumn)
{
    Refresh(column, position, updated);
}

// The maximum is settled before the width because std::clamp needs an upper bound that is not
// below the lower one. A width of 500 with a maximum of 300 becomes 300; a maximum of 0 becomes 2,
// and the width then becomes 2 as well.
void CJournalQueueObject_ReviewColumn::Refresh(const CEntryDataColumn& column, int32_t position, bool updated)
{
    m_layout.id = column.id;
    m_layout.maxWidth = std::max(column.maxWidth, kMinColumnWidth);
    m_layout.width = std::clamp(column.width, kMinColumnWidth, m_layout.maxWidth);
    m_layout.position = position;
    m_updated = updated;
}

CSongReviewDatabaseJournal::CSongReviewDatabaseJournal(uint16_t volumeKey, std::u16string driveRoot)
    : CSongReviewJournal(volumeKey, std::move(driveRoot), kHistoryFolder)
{
    SetLogFileName(u"SongReviewJournal.log");
}

// The files are moved out under m_listsLock and released after it, so no session is destroyed with
// that lock held. Each journal goes before its session, to which it keeps an uncounted pointer.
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

// The hook serves this journal's queue, the open and close lists through Wake, and the queue of
// each session journal made from now on. Session journals made earlier keep the hook they were
// given, so it should be set before the first of them is made.
void CSongReviewDatabaseJournal::SetWorkHook(std::function<void()> hook)
{
    m_workHook = hook;
    SetQueuedHook(std::move(hook));
}

// Opening and closing put ids on lists, not in the queue, so the queue's own hook does not cover
// them. Callers let go of m_listsLock first: HasWork takes it too, and one thread cannot lock a
// std::mutex twice.
void CSongReviewDatabaseJournal::Wake()
{
    if (m_workHook)
        m_workHook();
}

// Replays the file into its live rows; the caller holds FileMutex. Sessions stay raw bytes beside
// their id, columns become layouts, and a replaced row keeps its place. Records for session 3,
// session 4, session 3 again and column 41 twice leave two sessions and one column, with `records`
// at 5.
bool CSongReviewDatabaseJournal::ReadState(FileState& state)
{
    std::FILE* file = std::fopen(WideToUtf8(GetPath()).c_str(), "rb");
    if (!file)
        return false;
    if (!CheckVersion(file)) {
        std::fclose(file);
        return false;
    }
    auto session = [&state](uint32_t id) {
        return std::find_if(state.sessions.begin(), state.sessions.end(),
                            [id](const auto& held) { return held.first == id; });
    };
    auto column = [&state](uint32_t id) {
        return std::find_if(state.columns.begin(), state.columns.end(),
                            [id](const SongReviewColumnLayout& held) { return held.id == id; });
    };
    auto readColumn = [&](uint32_t tag, uint32_t length) {
        if (tag != kTagColumn && tag != kTagColumnRemoved)
            return false;
        // Each inner record by its tag; one missing leaves the default.
        SongReviewColumnLayout layout;
        int64_t id = -1;
        ReadNestedRecords(file, length, [&](uint32_t inner, uint32_t size, bool wasRead) {
            if (!wasRead || size < 4)
                return true;
            const uint32_t value = ReadUInt32();
            // Sizes above INT32_MAX are capped, so 4000000000 does not turn negative. A position
            // of -1 is stored as 4294967295 and comes back as -1 here.
            if (inner == kTagColumnId)
                id = value;
            else if (inner == kTagColumnWidth)
                layout.width = static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
            else if (inner == kTagColumnMaxWidth)
                layout.maxWidth = static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
            else if (inner == kTagColumnPosition)
                layout.position = value > INT32_MAX ? -1 : static_cast<int32_t>(value); // -1: place not known
            return true;
        });
        if (id < 0 || id >= kColumnCount)
            return true; // no column of ours: nothing
        auto held = column(static_cast<uint32_t>(id));
        if (tag == kTagColumnRemoved) {
            if (held != state.columns.end())
                state.columns.erase(held);
            return true;
        }
        layout.id = static_cast<ColumnId>(id);
        layout.maxWidth = std::max(layout.maxWidth, kMinColumnWidth);
        layout.width = std::clamp(layout.width, kMinColumnWidth, layout.maxWidth);
        if (held != state.columns.end())
            *held = layout;
        else
            state.columns.push_back(layout);
        return true;
    };
    state.records = ReadRowRecords(
        file, kTagSession, kTagSessionRemoved,
        [&](const std::vector<uint8_t>& bytes) {
            // Decoded only to learn the id; the bytes are what is kept, so Rewrite can copy them
            // without serializing again.
            CSongReviewSession read;
            read.Deserialize(bytes.data(), bytes.size(), true);
            const uint32_t id = read.GetSessionId();
            auto earlier = session(id);
            if (earlier != state.sessions.end())
                earlier->second = bytes; // a later record replaces it
            else
                state.sessions.emplace_back(id, bytes);
        },
        [&](uint32_t id) {
            auto earlier = session(id);
            if (earlier != state.sessions.end())
                state.sessions.erase(earlier);
        },
        readColumn);
    std::fclose(file);
    return true;
}

bool CSongReviewDatabaseJournal::Load()
{
    if (!FileMutex().Wait())
        return true;
    FileState state;
    ReadState(state);
    FileMutex().Release();
    for (const auto& held : state.sessions) {
        auto* read = new CSongReviewSession();
        read->AddRef();
        read->Deserialize(held.second.data(), held.second.size(), true);
        m_loaded.push_back(read);
    }
    m_loadedColumns = std::move(state.columns);
    // The cast sends an unknown place to the end, since -1 becomes 4294967295: positions -1, 2, 0
    // come out as 0, 2, -1. Columns with equal positions keep their file order.
    std::stable_sort(m_loadedColumns.begin(), m_loadedColumns.end(),
                     [](const SongReviewColumnLayout& a, const SongReviewColumnLayout& b) {
                         return static_cast<uint32_t>(a.position) < static_cast<uint32_t>(b.position);
                     });
    return true;
}

bool CSongReviewDatabaseJournal::Rewrite()
{
    // The mutex is asked for last, so the earlier refusals return without holding it.
    if (IsReadOnly() || GetBasePath().empty() || !FileMutex().Wait())
        return false;
    FileState state;
    const bool read = ReadState(state);
    // IsRewriteAllowed is asked after ReadState, because reading is what finds an unknown record
    // and forbids the rewrite.
    bool ok = read && IsRewriteAllowed();
    // Works from the file alone, so the sessions need not be in memory. More records than live
    // rows means that some are dead: 12 records for 5 sessions and 4 columns are rewritten, while
    // 9 are left as they are and count as success.
    if (ok && state.records > state.sessions.size() + state.columns.size()) {
        // Beside the old file, checked, synced and renamed over it: a
        // failure (or a kill) leaves the old file whole.
        platform::CFileReplacement out;
        ok = BeginReplacement(out);
        ClearBuffer();
        ok = ok && WriteVersion() && out.Write(BufferData(), BufferLength());
        for (const auto& held : state.sessions) {
            ClearBuffer();
            ok = ok && PutRowBytes(kTagSession, held.second) && out.Write(BufferData(), BufferLength());
        }
        for (const SongReviewColumnLayout& layout : state.columns) {
            ClearBuffer();
            ok = ok && PutColumnRecord(layout, true) && out.Write(BufferData(), BufferLength());
        }
        ClearBuffer();
        ok = ok && out.Commit();
        if (!ok)
            LogLines(u"History file not rewritten - " + GetCurrentDateTimeText(),
                     u"Path: " + GetPath() + u"\nReason: " + Utf8ToWide(out.Error()));
    }
    FileMutex().Release();
    return ok;
}

std::vector<CSongReviewSession*> CSongReviewDatabaseJournal::TakeSessions()
{
    std::vector<CSongReviewSession*> sessions;
    sessions.swap(m_loaded);
    return sessions;
}

std::vector<SongReviewColumnLayout> CSongReviewDatabaseJournal::TakeColumns()
{
    std::vector<SongReviewColumnLayout> columns;
    columns.swap(m_loadedColumns);
    return columns;
}

void CSongReviewDatabaseJournal::QueueSession(CSongReviewSession* session, bool updated)
{
    if (!session)
        return;
    const uint32_t id = session->GetSessionId();
    const bool refreshed = RefreshQueued([&](CJournalQueueObject& queued) {
        auto& change = static_cast<CJournalQueueObject_ReviewSession&>(queued);
        if (queued.GetKind() != CJournalQueueObject::kReview || change.GetSessionId() != id)
            return false;
        change.Refresh(session, updated);
        return true;
    });
    if (!refreshed)
        QueueChange(std::make_unique<CJournalQueueObject_ReviewSession>(session, updated));
}

// QueueColumn calls the source with m_positionLock held, so the source must not come back to
// QueueColumn or to this setter. In return, once this call is over the former source is no longer
// running.
void CSongReviewDatabaseJournal::SetColumnPositionSource(std::function<int32_t(ColumnId)> source)
{
    std::lock_guard<std::mutex> guard(m_positionLock);
    m_columnPosition = std::move(source);
}

void CSongReviewDatabaseJournal::QueueColumn(const CEntryDataColumn* column, bool updated)
{
    if (!column)
        return;
    int32_t position = -1;
    {
        std::lock_guard<std::mutex> guard(m_positionLock);
        if (m_columnPosition)
            position = m_columnPosition(column->id);
    }
    SetChanged(true);
    const bool refreshed = RefreshQueued([&](CJournalQueueObject& queued) {
        auto& change = static_cast<CJournalQueueObject_ReviewColumn&>(queued);
        if (queued.GetKind() != CJournalQueueObject::kColumn || change.GetLayout().id != column->id)
            return false;
        change.Refresh(*column, position, updated);
        return true;
    });
    if (!refreshed)
        QueueChange(std::make_unique<CJournalQueueObject_ReviewColumn>(*column, position, updated));
}

// A removal carries the id alone. Rewrite passes true for each layout, since a removed column is
// no longer in its state.
bool CSongReviewDatabaseJournal::PutColumnRecord(const SongReviewColumnLayout& layout, bool updated)
{
    const uint32_t header = BeginNestedRecord(updated ? kTagColumn : kTagColumnRemoved);
    bool built = WriteUInt32Record(kTagColumnId, layout.id);
    if (updated) {
        built = built && WriteUInt32Record(kTagColumnWidth, static_cast<uint32_t>(layout.width)) &&
                WriteUInt32Record(kTagColumnMaxWidth, static_cast<uint32_t>(layout.maxWidth)) &&
                WriteUInt32Record(kTagColumnPosition, static_cast<uint32_t>(layout.position));
    }
    return built && EndNestedRecord(header);
}

bool CSongReviewDatabaseJournal::WriteOne()
{
    CJournalQueueObject* change = PeekChange();
    if (!change)
        return false;
    if (change->GetKind() == CJournalQueueObject::kColumn) {
        auto* queued = static_cast<CJournalQueueObject_ReviewColumn*>(change);
        return AppendFirstChangeBuiltBy(u"History record left out",
                                        [&] { return PutColumnRecord(queued->GetLayout(), queued->IsUpdated()); });
    }
    auto* queued = static_cast<CJournalQueueObject_ReviewSession*>(change);
    return AppendFirstChange(queued->IsUpdated() ? queued->GetSession() : nullptr, kTagSession, kTagSessionRemoved,
                             kTagSessionId, queued->GetSessionId());
}

// Needs m_listsLock held. The pointer is into m_files and is good only until that vector changes;
// the journal behind it has its own allocation and does not move with it.
CSongReviewDatabaseJournal::SessionFile* CSongReviewDatabaseJournal::FindLocked(uint32_t id)
{
    for (SessionFile& file : m_files) {
        if (file.journal->GetSessionId() == id)
            return &file;
    }
    return nullptr;
}

// Needs m_listsLock held and no file for this id yet, as nothing here tests for one. The reference
// taken keeps the session alive until whoever takes the file out of the list releases it.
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

// Also strikes the id from both work lists, so DoWork does not come upon an id whose file has
// left. The file moves to `gone` with its session reference, for the caller to release once
// m_listsLock is free.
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

// Only lists the id and wakes the worker; DoWork does the reading. An id is listed once, however
// often its file is asked for.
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
                // Queued changes still have to reach the file, so the waiting open becomes a
                // close, which flushes them without reading the file.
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

// A journal is made if there is none, because it knows the path to delete. With no reads left in
// the list, the loading-complete message goes out so that receivers stop waiting: the exporter
// drops the sessions it has parked.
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

// An entry goes to its own session's file, which need not be open, as the journal is made on
// demand. An entry outside a session has no file and is ignored.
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
        // Each file is taken from the list under m_listsLock but read without it, so other threads
        // can go on listing files to open and close meanwhile.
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
            // Held for the reading, since the file's own reference can go once the lock is free.
            session->AddRef();
        }
        journal->Flush(); // what was queued before goes in first
        // A session already in memory is not read again, but the message still goes out for
        // whoever waits. AdoptEntries marks the session loaded before the message is posted, and
        // ExportSession relies on that: it would park the session again otherwise.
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
                // Set before the last flush so that QueueEntry refuses further changes, which
                // would have no later flush to write them.
                file->journal->SetClosing(true);
                file->journal->Flush();
                if (file->journal->NeedsRewrite())
                    file->journal->Rewrite();
            }
        }
        std::vector<uint32_t> closing;
        // Swapped out first because DropLocked erases from m_toClose, which would upset a loop
        // running over that same list.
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
