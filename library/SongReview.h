#pragma once

#include "core/Lock.h"
#include "library/songs/Entry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSongInfo;
class CSongReviewSession;

// The play history's rows: a session (one DJ set, live from its start to its
// end), an entry (one track added to a session while it was live) and a
// period (the sessions of one age range, "today" to "previous years"). All
// three are typed column rows (CEntry); times are 64-bit seconds since 1970,
// UTC.

// What the rows need of the history manager, which installs itself as the
// host; without a host ids are not given, nothing is written, and sessions
// are never shown.
//
// Threads: called on the thread that changes the rows (the GUI thread, or
// the drive's worker while it reads a session file).
class ISongReviewHost {
public:
    virtual ~ISongReviewHost() = default;
    // The next id of the one counter of sessions and entries.
    virtual uint32_t TakeNextId() = 0;
    // Whether changes go to the history files (the write messages).
    virtual bool IsWriting() = 0;
    // The number of decks (the deck manager's), 0 without one.
    virtual int32_t GetDeckCount() = 0;
    // The main song database's record of a path, or null.
    virtual CSongInfo* FindLibrarySong(const std::u16string& path) = 0;
    // The session's file is needed (the first holder of its entries) or no
    // longer needed (the last one let go).
    virtual void OpenSessionJournal(CSongReviewSession* session) = 0;
    virtual void CloseSessionJournal(CSongReviewSession* session) = 0;
    // Shows or hides a session's entries in the history table.
    virtual void ShowSessionEntries(CSongReviewSession* session) = 0;
    virtual void HideSessionEntries(CSongReviewSession* session) = 0;
    // The manager's lock (taken by ToggleCollapsed).
    virtual CLock& GetHostLock() = 0;
};
void SetSongReviewHost(ISongReviewHost* host);
ISongReviewHost* GetSongReviewHost();

// The history's clock: seconds since 1970 (UTC). Tests give their own.
int64_t SongReviewNow();
void SetSongReviewClockForTesting(std::function<int64_t()> clock);

// CSongReviewEntry: one played track. Its columns are copied from the song
// record when it is made; the session stamps its id and times.
class CSongReviewEntry : public CSongEntryData {
public:
    CSongReviewEntry() = default;

    // Fills the columns from the song record (no change notices); false
    // without a song.
    bool CopyFromSong(CSongInfo* song);
    // The column a history-table column shows for this row: the title (6)
    // stands in the name column (41).
    static ColumnId MapColumn(ColumnId column);
    // The deck as "left", "right" or "offline"; a tempo of 0 as no text;
    // every other column its ordinary text.
    std::u16string GetDisplayText(ColumnId column);
    // While the history is written: kWriteSongReviewEntryUpdated, then the
    // edit times of the entry (53) and of its session (54).
    void Changed() override;

    uint32_t GetEntryId();
    bool IsSent() const { return m_sent.load(); }
    void SetSent(bool sent) { m_sent.store(sent); }
    // The session that holds it (not counted), null before it is added.
    CSongReviewSession* GetSession() const { return m_session; }
    void SetSession(CSongReviewSession* session) { m_session = session; }

private:
    std::atomic<bool> m_sent{false};
    CSongReviewSession* m_session = nullptr;
};

// CSongReviewSession: one DJ set and its entries (oldest first; the session
// owns one reference to each).
//
// Threads: the entry list has its own lock; the manager's lock is held
// around walks and changes from the GUI thread.
class CSongReviewSession : public CEntry {
public:
    static constexpr const char16_t* kApplicationName = u"Tarvex DJ zarno";

    CSongReviewSession() = default;
    ~CSongReviewSession() override; // releases every entry

    uint32_t GetSessionId();
    bool HasEndTime();
    // The session column a history-table column shows on a session's row
    // (and its export line): the title and name columns the name (41),
    // length the play time (45), comment, start and end time the session's
    // own (47, 43, 44); artist, album and tempo nothing (0).
    static ColumnId MapColumn(ColumnId column);

    // Makes the session live: start time, UTC offset, edit time, the
    // application's name and version, and the local date as its name.
    void StartSession();
    // Ends it: end time and play time; each deck's newest entry without an
    // end time gets one and is marked played (and its song record too);
    // then the entries are let go.
    void EndSession();

    // Adds an entry before `before` (at the end when null); the session
    // takes a reference. Posts kSongReviewEntryAdded.
    bool AddEntry(CSongReviewEntry* entry, CSongReviewEntry* before = nullptr);
    // A new entry of the song with the next id and the start time now; null
    // without a song. The session holds it (no reference for the caller).
    CSongReviewEntry* AddSongEntry(CSongInfo* song);
    // Sets a value with a change notice; an end time works out the play
    // time; while live the entry is marked unsent, and a played mark posts
    // kUpdateLiveSubmission.
    void SetEntryValue(CSongReviewEntry* entry, ColumnId column, const void* value, uint32_t length = 0);
    // The newest entry of a deck (column 31) gets the value; false when no
    // entry has that deck.
    bool SetLatestDeckEntryValue(int32_t deck, ColumnId column, const void* value, uint32_t length = 0);
    // The newest entry of a deck, held for the caller, or null.
    CSongReviewEntry* GetLatestDeckEntry(int32_t deck);

    // The entries oldest first, each with a reference for the caller.
    std::vector<CSongReviewEntry*> CopyEntries();
    size_t GetEntryCount();
    bool ContainsEntry(CSongReviewEntry* entry);
    // Takes one entry out (the session's reference goes to the caller);
    // false when it was not there.
    bool TakeEntry(CSongReviewEntry* entry);
    void RemoveAllEntries();
    // Appends the entries (references pass to the session), empties the
    // list, and marks the entries loaded.
    void AdoptEntries(std::vector<CSongReviewEntry*>& entries);
    // Column 61 becomes `id` when it is lower or missing; the former value
    // (-1 when none).
    int64_t RaiseMaxEntryId(uint32_t id);

    // Holders of the entries: the first opens the session's file, the last
    // closes it; never below 0.
    void AcquireEntries();
    void ReleaseEntries();
    int32_t GetEntryReferenceCount() const { return m_entryReferences.load(); }

    // Collapsing lets the entries go and hides them; expanding holds and
    // shows them. Posts kSongReviewSessionCollapsed / Expanded.
    void SetCollapsed(bool collapsed);
    void ToggleCollapsed();
    bool IsCollapsed();

    // The name with \ / : * ? " < > | as hyphens; false without a name.
    bool GetFileSafeName(std::u16string& name);
    // While the history is written: kWriteSongReviewSessionUpdated.
    void Changed() override;

    bool IsLive() const { return m_live.load(); }
    bool IsLoaded() const { return m_loaded.load(); }
    void SetLoaded(bool loaded) { m_loaded.store(loaded); }
    bool IsShown() const { return m_shown.load(); }
    void SetShown(bool shown) { m_shown.store(shown); }
    bool IsShowPending() const { return m_showPending.load(); }
    void SetShowPending(bool pending) { m_showPending.store(pending); }

private:
    CSongReviewEntry* LatestDeckEntryLocked(int32_t deck);

    CLock m_entriesLock;
    std::vector<CSongReviewEntry*> m_entries;
    std::atomic<int32_t> m_entryReferences{0};
    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_shown{false};
    std::atomic<bool> m_showPending{false};
    std::atomic<bool> m_live{false};
};

// CSongReviewPeriod: the sessions whose start lies within one age range.
// Its bounds and name are fixed when it is made.
class CSongReviewPeriod : public CEntry {
public:
    static constexpr int64_t kTwelveHours = 43200;
    static constexpr int64_t kDay = 86400;
    static constexpr int64_t kWeek = 604800;
    static constexpr int64_t kYear = 31536000;
    static constexpr int64_t kForever = 2147483647;

    // For a session of this age, at `now` (seconds since 1970, UTC).
    CSongReviewPeriod(int64_t age, int64_t now);

    // The age of a session's start at `now`; 0 without a start time or for
    // a start in the future.
    static int64_t AgeOf(CSongReviewSession* session, int64_t now);
    // The name of the period whose upper bound is `upper`: the second word
    // of "today"/"tonight" and "yesterday"/"last night" from 06:00 to 18:00
    // UTC.
    static std::u16string NameFor(int64_t upper, int64_t now);

    int64_t GetLowerBound() const { return m_lower; }
    int64_t GetUpperBound() const { return m_upper; }
    bool Holds(int64_t age) const { return m_lower <= age && age <= m_upper; }
    std::u16string GetName();

    bool AddSession(CSongReviewSession* session); // false when held already
    bool RemoveSession(CSongReviewSession* session);
    bool HoldsSession(CSongReviewSession* session);
    bool IsEmpty();
    std::vector<CSongReviewSession*> GetSessions();

    // Column 42; posts kSongReviewPeriodCollapsed or Expanded.
    void SetCollapsed(bool collapsed);
    void ToggleCollapsed();
    bool IsCollapsed();

private:
    int64_t m_lower = 0;
    int64_t m_upper = 0;
    CLock m_sessionsLock;
    std::vector<CSongReviewSession*> m_sessions; // not owned
};
