/*
 * Keeps a play history as rows of columns: an entry for a played song, a session that holds
 * counted references to its entries, and a period that groups sessions by age. A session is
 * started, takes songs as entries, has values written to the latest entry of a deck, and when
 * ended closes what is still open on the decks. A count of users per session decides when the host
 * is asked to open or close that session's journal. Host and clock are process-wide; without a
 * host the sessions still work, but ids stay 0 and no journal is touched.
 */
#include "library/SongReview.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/Version.h"
#include "library/songs/SongInfo.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Not owned here. Null until a host is set, so users load it once into a local and test that copy.
std::atomic<ISongReviewHost*> g_host{nullptr};
std::mutex g_reviewClockLock;
std::function<int64_t()> g_reviewClock;

// Copies sizeof(T) bytes, so T must have the width the column was stored with. When the column has
// no value, out keeps what the caller put there; callers therefore initialise it first.
template <typename T>
bool ReadValue(CEntry& row, ColumnId column, T& out)
{
    const void* value = row.GetValue(column);
    if (!value)
        return false;
    std::memcpy(&out, value, sizeof(T));
    return true;
}

template <typename T>
void SetNumber(CEntry& row, ColumnId column, T value, bool notify)
{
    row.SetValue(column, &value, notify);
}

// The leading decimal number of a text (0 without digits).
int32_t LeadingInteger(const char16_t* text)
{
    // Held in 64 bits because the loop stops only after the value has reached the 32-bit limit:
    // "9999999999" gets to 9999999999 and is then cut to 2147483647. Text after the digits is
    // ignored, so "-12abc" gives -12.
    int64_t value = 0;
    bool negative = false;
    const char16_t* p = text;
    while (*p == u' ')
        ++p;
    if (*p == u'-' || *p == u'+')
        negative = *p++ == u'-';
    for (; *p >= u'0' && *p <= u'9' && value < 0x7FFFFFFF; ++p)
        value = value * 10 + (*p - u'0');
    value = std::min<int64_t>(value, 0x7FFFFFFF);
    return static_cast<int32_t>(negative ? -value : value);
}

} // namespace

void SetSongReviewHost(ISongReviewHost* host) { g_host.store(host); }
ISongReviewHost* GetSongReviewHost() { return g_host.load(); }

int64_t SongReviewNow()
{
    // The replaced clock runs while this lock is held, so it must not call SongReviewNow or the
    // setter itself. An empty function brings back system time in seconds.
    std::lock_guard<std::mutex> guard(g_reviewClockLock);
    return g_reviewClock ? g_reviewClock() : static_cast<int64_t>(std::time(nullptr));
}

void SetSongReviewClockForTesting(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> guard(g_reviewClockLock);
    g_reviewClock = std::move(clock);
}

// ---- Entries ------------------------------------------------------------------

bool CSongReviewEntry::CopyFromSong(CSongInfo* song)
{
    if (!song)
        return false;
    // Columns the song has no value for are skipped, not cleared, so an entry that is filled a
    // second time keeps its older values there.
    if (const std::optional<std::u16string> folder = song->GetFolder())
        SetText(kColumnLocation, folder->c_str(), false);
    SetText(kColumnPath, song->GetPath().c_str(), false);
    SetText(kColumnFileName, song->GetFileName().c_str(), false);
    // The size is kept as its text ("12.7MB"), the column's own type.
    for (ColumnId column : {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre, kColumnLengthText,
                            kColumnSizeText, kColumnBitrateText, kColumnGrouping, kColumnRemixer, kColumnLabel,
                            kColumnComposer, kColumnCommentDescriptor, kColumnComment, kColumnSampleRateText,
                            kColumnKey, kColumnYear, kColumnVideoFileName}) {
        if (const char16_t* text = song->GetText(column))
            SetText(column, text, false);
    }
    // This column holds char text rather than UTF-16, so it goes through SetValue with an explicit
    // length that includes the terminating zero.
    if (const void* language = song->GetValue(kColumnCommentLanguage))
        SetValue(kColumnCommentLanguage, language, false,
                 static_cast<uint32_t>(std::strlen(static_cast<const char*>(language)) + 1));
    // The whole number comes from the song's tempo text and is cut at the decimal point: "127.95"
    // gives 127. The exact tempo is stored separately below, and only when it is not 0.
    if (const char16_t* tempo = song->GetText(kColumnBpm))
        SetNumber<int32_t>(*this, kColumnBpmRounded, LeadingInteger(tempo), false);
    const double bpm = song->GetBpm();
    if (bpm != 0.0)
        SetNumber<double>(*this, kColumnBpm, bpm, false);
    return true;
}

ColumnId CSongReviewEntry::MapColumn(ColumnId column)
{
    return column == kColumnSessionName ? kColumnTitle : column;
}

std::u16string CSongReviewEntry::GetDisplayText(ColumnId column)
{
    // The offline mark outranks the deck number. A deck other than 1 or 2 falls through to the
    // column's plain text at the end.
    if (column == kColumnDeck) {
        uint8_t offline = 0;
        if (ReadValue(*this, kColumnPlayedOffline, offline) && offline)
            return u"offline";
        int32_t deck = 0;
        if (!ReadValue(*this, kColumnDeck, deck))
            return std::u16string();
        if (deck == 1)
            return u"left";
        if (deck == 2)
            return u"right";
    }
    // A tempo of 0 means unknown and is shown as nothing instead of "0".
    if (column == kColumnBpmRounded) {
        int32_t tempo = 0;
        if (!ReadValue(*this, kColumnBpmRounded, tempo) || tempo == 0)
            return std::u16string();
    }
    const char16_t* text = GetText(column);
    return text ? std::u16string(text) : std::u16string();
}

uint32_t CSongReviewEntry::GetEntryId()
{
    int32_t id = 0;
    ReadValue(*this, kColumnUniqueId, id);
    return static_cast<uint32_t>(id);
}

void CSongReviewEntry::Changed()
{
    // Nothing is sent or stamped unless the host is writing, so edits made at other times leave
    // both last-edit times alone.
    ISongReviewHost* host = GetSongReviewHost();
    if (!host || !host->IsWriting())
        return;
    SendInternalMessage(kWriteSongReviewEntryUpdated, this, nullptr);
    const int64_t now = SongReviewNow();
    SetNumber<int64_t>(*this, kColumnLastEdit, now, false);
    if (m_session)
        SetNumber<int64_t>(*m_session, kColumnSessionLastEdit, now, true);
}

// ---- Sessions -----------------------------------------------------------------

CSongReviewSession::~CSongReviewSession() { RemoveAllEntries(); }

uint32_t CSongReviewSession::GetSessionId()
{
    int32_t id = 0;
    ReadValue(*this, kColumnUniqueId, id);
    return static_cast<uint32_t>(id);
}

bool CSongReviewSession::HasEndTime() { return GetValue(kColumnSessionEndTime) != nullptr; }

void CSongReviewSession::StartSession()
{
    // Set before anything else, because SetEntryValue looks at it to decide whether an edit makes
    // an entry unsent again.
    m_live.store(true);
    const int64_t now = SongReviewNow();
    SetNumber<int64_t>(*this, kColumnSessionStartTime, now, false);
    SetNumber<int64_t>(*this, kColumnUtcOffset, platform::StandardUtcOffsetSeconds(now), false);
    SetNumber<int64_t>(*this, kColumnSessionLastEdit, now, false);
    SetText(kColumnApplication, kApplicationName, false);
    SetNumber<int32_t>(*this, kColumnApplicationVersion, static_cast<int32_t>(kVersion.major), false);
    std::u16string name = FormatDateText(now);
    if (name.size() > 127)
        name.resize(127);
    SetText(kColumnSessionName, name.c_str(), true);
    // Counted directly and not through AcquireEntries, so a new session does not ask the host to
    // open a journal for it. EndSession gives this reference back.
    m_entryReferences.fetch_add(1); // the live session holds its own entries
    m_loaded.store(true);
    PostInternalMessage(kUpdateSongReviewList, nullptr, nullptr);
}

void CSongReviewSession::EndSession()
{
    // Cleared first, so the closing values written below neither reset an entry's sent flag nor
    // post a live submission.
    m_live.store(false);
    const int64_t now = SongReviewNow();
    SetNumber<int64_t>(*this, kColumnSessionEndTime, now, false);
    SetNumber<int64_t>(*this, kColumnSessionLastEdit, now, false);
    int64_t start = 0;
    if (ReadValue(*this, kColumnSessionStartTime, start))
        SetNumber<int64_t>(*this, kColumnPlaytime, now - start, true);
    ISongReviewHost* host = GetSongReviewHost();
    // Without a host the deck count is 0 and the loop does not run, which is why the loop body can
    // use host without testing it.
    const int32_t decks = host ? host->GetDeckCount() : 0;
    for (int32_t deck = 1; deck <= decks; ++deck) {
        CSongReviewEntry* latest = GetLatestDeckEntry(deck);
        if (!latest)
            continue;
        // An entry that already has an end time was finished earlier and keeps its own values.
        // Writing the end time to an open one also makes SetEntryValue work out its play time.
        if (!latest->GetValue(kColumnEndPlayTime)) {
            const uint8_t yes = 1;
            SetLatestDeckEntryValue(deck, kColumnEndPlayTime, &now);
            SetLatestDeckEntryValue(deck, kColumnPlayedMark, &yes);
            SetLatestDeckEntryValue(deck, kColumnRecentlyPlayed, &yes);
            if (const char16_t* path = latest->GetText(kColumnPath)) {
                if (CSongInfo* song = host->FindLibrarySong(path)) {
                    // The old played state has to be saved before it is overwritten; in the other
                    // order, previously played would come out true for every song.
                    song->SetPreviouslyPlayed(song->IsPlayed());
                    song->SetPlayed(true);
                }
            }
        }
        latest->Release();
    }
    // Gives back the reference taken in StartSession. If nobody else uses the entries, this is the
    // point where the journal is closed.
    ReleaseEntries();
}

// Inserts ahead of before, or at the end when before is null or not in the list. An entry already
// held is refused, so the list has no duplicates through this path. The list takes its own
// reference.
bool CSongReviewSession::AddEntry(CSongReviewEntry* entry, CSongReviewEntry* before)
{
    if (!entry)
        return false;
    {
        std::lock_guard<CLock> guard(m_entriesLock);
        if (std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end())
            return false;
        entry->AddRef();
        auto at = before ? std::find(m_entries.begin(), m_entries.end(), before) : m_entries.end();
        m_entries.insert(at, entry);
    }
    // The rest runs after the list lock is released, so the notifications are not raised while it
    // is held.
    entry->SetSession(this);
    SetNumber<int32_t>(*entry, kColumnSessionId, static_cast<int32_t>(GetSessionId()), true);
    RaiseMaxEntryId(entry->GetEntryId());
    PostInternalMessage(kSongReviewEntryAdded, entry, this);
    return true;
}

CSongReviewEntry* CSongReviewSession::AddSongEntry(CSongInfo* song)
{
    if (!song)
        return nullptr;
    auto* entry = new CSongReviewEntry();
    entry->AddRef();
    entry->CopyFromSong(song);
    ISongReviewHost* host = GetSongReviewHost();
    // The id must be set before AddEntry, which reads it to raise the session's highest id.
    SetNumber<int32_t>(*entry, kColumnUniqueId, static_cast<int32_t>(host ? host->TakeNextId() : 0), false);
    SetNumber<int64_t>(*entry, kColumnStartPlayTime, SongReviewNow(), false);
    AddEntry(entry, nullptr);
    entry->Release(); // the session's reference remains
    // The caller gets a pointer without a reference of its own; it stays valid through the
    // session's reference, so a caller that keeps it must add one.
    return entry;
}

void CSongReviewSession::SetEntryValue(CSongReviewEntry* entry, ColumnId column, const void* value, uint32_t length)
{
    if (!entry)
        return;
    entry->SetValue(column, value, true, length);
    // Play time is derived when the end arrives, and only from a positive start that is not after
    // the end: start 1000 and end 1240 give 240. Otherwise the old play time stays.
    if (column == kColumnEndPlayTime) {
        int64_t start = 0, end = 0;
        if (ReadValue(*entry, kColumnStartPlayTime, start) && ReadValue(*entry, kColumnEndPlayTime, end) &&
            start > 0 && end >= start)
            SetNumber<int64_t>(*entry, kColumnPlaytime, end - start, true);
    }
    if (m_live.load()) {
        // Any change during a live session makes the entry unsent again; only setting the played
        // mark to a nonzero value also posts a submission.
        entry->SetSent(false);
        if (column == kColumnPlayedMark && value && *static_cast<const uint8_t*>(value))
            PostInternalMessage(kUpdateLiveSubmission, entry, this);
    }
}

// The caller must hold m_entriesLock. Latest means last in list order, not latest start time, so
// the search runs from the back. The result carries no added reference.
CSongReviewEntry* CSongReviewSession::LatestDeckEntryLocked(int32_t deck)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        int32_t entryDeck = 0;
        if (ReadValue(**it, kColumnDeck, entryDeck) && entryDeck == deck)
            return *it;
    }
    return nullptr;
}

bool CSongReviewSession::SetLatestDeckEntryValue(int32_t deck, ColumnId column, const void* value, uint32_t length)
{
    CSongReviewEntry* entry = GetLatestDeckEntry(deck);
    if (!entry)
        return false;
    SetEntryValue(entry, column, value, length);
    entry->Changed();
    entry->Release();
    return true;
}

// The reference is added before the lock is released, so another thread cannot remove and free the
// entry in between. The caller must release it.
CSongReviewEntry* CSongReviewSession::GetLatestDeckEntry(int32_t deck)
{
    std::lock_guard<CLock> guard(m_entriesLock);
    CSongReviewEntry* entry = LatestDeckEntryLocked(deck);
    if (entry)
        entry->AddRef();
    return entry;
}

// Each entry in the copy carries an added reference, which the caller must release.
std::vector<CSongReviewEntry*> CSongReviewSession::CopyEntries()
{
    std::lock_guard<CLock> guard(m_entriesLock);
    for (CSongReviewEntry* entry : m_entries)
        entry->AddRef();
    return m_entries;
}

size_t CSongReviewSession::GetEntryCount()
{
    std::lock_guard<CLock> guard(m_entriesLock);
    return m_entries.size();
}

bool CSongReviewSession::ContainsEntry(CSongReviewEntry* entry)
{
    std::lock_guard<CLock> guard(m_entriesLock);
    return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
}

// The list's reference is not released but passes to the caller, unlike in RemoveAllEntries.
bool CSongReviewSession::TakeEntry(CSongReviewEntry* entry)
{
    std::lock_guard<CLock> guard(m_entriesLock);
    auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    entry->SetSession(nullptr);
    return true;
}

void CSongReviewSession::RemoveAllEntries()
{
    std::vector<CSongReviewEntry*> gone;
    {
        std::lock_guard<CLock> guard(m_entriesLock);
        // Swapping the list out first means the entries are released, and possibly destroyed,
        // outside the lock.
        gone.swap(m_entries);
    }
    for (CSongReviewEntry* entry : gone) {
        entry->SetSession(nullptr);
        entry->Release();
    }
}

// Takes over the references the vector already holds, adding none, and empties it so the caller
// cannot release them again. Unlike AddEntry, it posts no message and does not raise the highest
// id.
void CSongReviewSession::AdoptEntries(std::vector<CSongReviewEntry*>& entries)
{
    {
        std::lock_guard<CLock> guard(m_entriesLock);
        for (CSongReviewEntry* entry : entries) {
            entry->SetSession(this);
            m_entries.push_back(entry);
        }
    }
    entries.clear();
    m_loaded.store(true);
}

// Returns the highest id held before the call, or -1 when there was none. With 7 held, id 9 stores
// 9 and returns 7; id 5 leaves 7 and returns 7.
int64_t CSongReviewSession::RaiseMaxEntryId(uint32_t id)
{
    int32_t held = 0;
    if (!ReadValue(*this, kColumnHighestEntryId, held)) {
        SetNumber<int32_t>(*this, kColumnHighestEntryId, static_cast<int32_t>(id), false);
        return -1;
    }
    // Compared unsigned, because ids above 0x7FFFFFFF are stored as negative numbers in the signed
    // column.
    if (static_cast<uint32_t>(held) < id)
        SetNumber<int32_t>(*this, kColumnHighestEntryId, static_cast<int32_t>(id), false);
    return static_cast<uint32_t>(held);
}

void CSongReviewSession::AcquireEntries()
{
    // Only the step from 0 to 1 opens the journal; later users share what is loaded.
    if (m_entryReferences.fetch_add(1) == 0) {
        if (ISongReviewHost* host = GetSongReviewHost())
            host->OpenSessionJournal(this);
    }
}

void CSongReviewSession::ReleaseEntries()
{
    int32_t count = m_entryReferences.load();
    // A plain decrement could go below zero on a surplus release and upset the next
    // AcquireEntries. A failed exchange reloads count, so the zero test is repeated with the
    // current value.
    do {
        if (count <= 0)
            return;
    } while (!m_entryReferences.compare_exchange_weak(count, count - 1));
    // count still holds the value from before the decrement, so 1 means the last user has gone.
    if (count == 1) {
        if (ISongReviewHost* host = GetSongReviewHost())
            host->CloseSessionJournal(this);
    }
}

ColumnId CSongReviewSession::MapColumn(ColumnId column)
{
    // Sessions and entries are shown under the same columns, so entry columns are turned into
    // their session counterparts. Artist, album and tempo have none and map to no column.
    switch (column) {
    case kColumnTitle:
    case kColumnSessionName:
        return kColumnSessionName;
    case kColumnArtist:
    case kColumnAlbum:
    case kColumnBpmRounded:
        return kColumnNone;
    case kColumnLengthText:
        return kColumnPlaytime;
    case kColumnComment:
        return kColumnSessionComment;
    case kColumnStartPlayTime:
        return kColumnSessionStartTime;
    case kColumnEndPlayTime:
        return kColumnSessionEndTime;
    default:
        return column;
    }
}

void CSongReviewSession::SetCollapsed(bool collapsed)
{
    // Each expand takes a reference and each collapse gives one back, so calls are expected to
    // alternate, as ToggleCollapsed makes them. Expanding acquires the entries before the host
    // shows them.
    if (ISongReviewHost* host = GetSongReviewHost()) {
        if (collapsed) {
            ReleaseEntries();
            host->HideSessionEntries(this);
        } else {
            AcquireEntries();
            host->ShowSessionEntries(this);
        }
    }
    const uint8_t flag = collapsed ? 1 : 0;
    SetValue(kColumnSessionCollapsed, &flag, true);
    PostInternalMessage(collapsed ? kSongReviewSessionCollapsed : kSongReviewSessionExpanded, this, this);
}

void CSongReviewSession::ToggleCollapsed()
{
    ISongReviewHost* host = GetSongReviewHost();
    if (host) {
        // Held over both the read and the change of the flag, so two toggles at once cannot act on
        // the same old state.
        std::lock_guard<CLock> guard(host->GetHostLock());
        SetCollapsed(!IsCollapsed());
    } else {
        SetCollapsed(!IsCollapsed());
    }
    PostInternalMessage(kUpdateSongReviewList, nullptr, nullptr);
}

bool CSongReviewSession::IsCollapsed()
{
    uint8_t flag = 0;
    return ReadValue(*this, kColumnSessionCollapsed, flag) && flag != 0;
}

// Replaces characters that Windows does not allow in file names, so "12/05: set" becomes "12-05-
// set". Without a session name it returns false and leaves name alone.
bool CSongReviewSession::GetFileSafeName(std::u16string& name)
{
    const char16_t* text = GetText(kColumnSessionName);
    if (!text || !*text)
        return false;
    name = text;
    for (char16_t& c : name) {
        if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            c = u'-';
    }
    return true;
}

void CSongReviewSession::Changed()
{
    ISongReviewHost* host = GetSongReviewHost();
    if (host && host->IsWriting())
        SendInternalMessage(kWriteSongReviewSessionUpdated, this, nullptr);
}

// ---- Periods ------------------------------------------------------------------

namespace {

struct PeriodRange {
    int64_t lower;
    int64_t upper;
};

// Must stay in ascending order without gaps: the constructor takes the first row whose upper bound
// fits and does not test the lower one.
constexpr PeriodRange kPeriods[] = {
    {0, CSongReviewPeriod::kTwelveHours},
    {CSongReviewPeriod::kTwelveHours, CSongReviewPeriod::kDay},
    {CSongReviewPeriod::kDay, CSongReviewPeriod::kWeek},
    {CSongReviewPeriod::kWeek, CSongReviewPeriod::kYear},
    {CSongReviewPeriod::kYear, CSongReviewPeriod::kForever},
};

} // namespace

CSongReviewPeriod::CSongReviewPeriod(int64_t age, int64_t now)
{
    age = std::max<int64_t>(age, 0);
    // The last row is the fallback for an age beyond every bound. Upper bounds are inclusive, so
    // an age of exactly kTwelveHours still belongs to the first period.
    const PeriodRange* range = &kPeriods[4];
    for (const PeriodRange& candidate : kPeriods) {
        if (age <= candidate.upper) {
            range = &candidate;
            break;
        }
    }
    m_lower = range->lower;
    m_upper = range->upper;
    SetText(kColumnPeriodName, NameFor(m_upper, now).c_str(), false);
}

// A missing session, a missing start time or a start in the future all give age 0, which places
// the session in the newest period.
int64_t CSongReviewPeriod::AgeOf(CSongReviewSession* session, int64_t now)
{
    int64_t start = 0;
    if (!session || !ReadValue(*session, kColumnSessionStartTime, start))
        return 0;
    return std::max<int64_t>(now - start, 0);
}

std::u16string CSongReviewPeriod::NameFor(int64_t upper, int64_t now)
{
    const bool second = ((now + 21600) / 43200) % 2 != 0;
    // Matches the exact upper bounds of kPeriods; a new row there needs a case here, or it is
    // named like the oldest period.
    switch (upper) {
    case kTwelveHours:
        return second ? u"tonight" : u"today";
    case kDay:
        return second ? u"last night" : u"yesterday";
    case kWeek:
        return u"last 7 days";
    case kYear:
        return u"this year";
    default:
        return u"previous years";
    }
}

std::u16string CSongReviewPeriod::GetName()
{
    const char16_t* text = GetText(kColumnPeriodName);
    return text ? std::u16string(text) : std::u16string();
}

bool CSongReviewPeriod::AddSession(CSongReviewSession* session)
{
    std::lock_guard<CLock> guard(m_sessionsLock);
    if (!session || std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end())
        return false;
    // Stored without adding a reference, so a session must be removed here before it is destroyed.
    // GetSessions likewise returns plain pointers.
    m_sessions.push_back(session);
    return true;
}

bool CSongReviewPeriod::RemoveSession(CSongReviewSession* session)
{
    std::lock_guard<CLock> guard(m_sessionsLock);
    auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it == m_sessions.end())
        return false;
    m_sessions.erase(it);
    return true;
}

bool CSongReviewPeriod::HoldsSession(CSongReviewSession* session)
{
    std::lock_guard<CLock> guard(m_sessionsLock);
    return std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end();
}

bool CSongReviewPeriod::IsEmpty()
{
    std::lock_guard<CLock> guard(m_sessionsLock);
    return m_sessions.empty();
}

std::vector<CSongReviewSession*> CSongReviewPeriod::GetSessions()
{
    std::lock_guard<CLock> guard(m_sessionsLock);
    return m_sessions;
}

// Periods keep their flag in the same column as sessions, but touch neither entry references nor
// the host.
void CSongReviewPeriod::SetCollapsed(bool collapsed)
{
    const uint8_t flag = collapsed ? 1 : 0;
    SetValue(kColumnSessionCollapsed, &flag, false);
    PostInternalMessage(collapsed ? kSongReviewPeriodCollapsed : kSongReviewPeriodExpanded, this, this);
}

void CSongReviewPeriod::ToggleCollapsed()
{
    SetCollapsed(!IsCollapsed());
    PostInternalMessage(kUpdateSongReviewList, nullptr, nullptr);
}

bool CSongReviewPeriod::IsCollapsed()
{
    uint8_t flag = 0;
    return ReadValue(*this, kColumnSessionCollapsed, flag) && flag != 0;
}
