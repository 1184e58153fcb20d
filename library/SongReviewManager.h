#pragma once

#include "core/MessageBus.h"
#include "deck/DeckLibraryLink.h"
#include "library/EntryDataTable.h"
#include "library/SongReview.h"
#include "library/SongReviewSubmission.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

// CSongReviewManager: the one history manager. It is the history panel's
// table model (periods, sessions and entries as rows), owns every session
// and period, keeps the live session (the newest one while it has no end
// time), and turns each track loaded on a deck into an entry of it. It is
// the rows' host (ISongReviewHost) and the deck manager's history link
// (IDeckHistoryLink): an undone load takes the entry out again, and a
// deck's played mark reaches its newest entry (the view then lists it anew:
// it hides unplayed entries). In the running program a deck's track counts
// as played once the deck has played 30 seconds of it (PlayedTrackWatch.h),
// besides the end of the track and the end of the session.
//
// History files: the drive of the main library folder hands over its
// history journal (kReadSongReviewJournal); its sessions join the list (their
// entries are read when first needed) and from then on every change is
// written (the writing flag). When that drive closes, the live session ends
// first and the journal is let go.
//
// Messages: kAddSongToReviewList and the deck manager's
// kAddToRecentlyPlayedList (a song for the live session; the deck comes
// from the kChangedSongDeck sent just before it), kStartExiting (the live
// session ends), and the table's column changes (kWriteSongReviewColumn-
// Updated while the history is written).
//
// Submissions to the online playlist service: kSubmitVoDoriz (batch) and
// kLiveSession (live) make the one submitter (SongReviewSubmission.h),
// directly or after the warning's yes (kSubmitVoDorizPopupYes, kSubmitVoDoriz-
// LivePopupYes, whose data is the warning's "ask again" flag); it runs until
// kFinishedSubmission, a second press, disabling the service
// (kEnablePlaylists, kEnableLivePlaylists with 0) or kLayoutManagerCleanUp.
//
// Threads: GUI thread; readers on other threads (export, the submitter)
// take the manager lock (the table's) while they walk the sessions.
class CSongReviewDatabaseJournal;
struct SongReviewColumnLayout;

class CSongReviewManager : public CEntryDataTable, public CMessageReceiver, public ISongReviewHost,
                           public IDeckHistoryLink {
public:
    CSongReviewManager();
    ~CSongReviewManager() override;

    void SetDefaultColumns() override;
    void AddDefaultColumnSet() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // ---- Sessions (oldest first).
    // A new session with the next id, appended.
    CSongReviewSession* CreateSession();
    void AddSession(CSongReviewSession* session);
    void RemoveSession(CSongReviewSession* session);
    // A new session, made live, held and shown; the caller holds the lock.
    CSongReviewSession* StartLiveSession();
    void EndCurrentSession();
    // The song's entry in the live session (started when none is live).
    CSongReviewEntry* AddSongToLiveSession(CSongInfo* song, int32_t deckNumber = 0);
    void AcquireSession(CSongReviewSession* session);
    void ReleaseSession(CSongReviewSession* session);
    void RemoveEntry(CSongReviewEntry* entry);
    void ClearAllRecentlyPlayed();
    // The live session, or null (no reference).
    CSongReviewSession* GetLiveSession();
    // A copy of the session list, each with a reference for the caller.
    std::vector<CSongReviewSession*> CopySessions();
    size_t GetSessionCount();
    std::vector<CSongReviewPeriod*> GetPeriods(); // not counted
    CSongReviewPeriod* FindPeriodOf(CSongReviewSession* session);

    // ---- Periods.
    void AssignSessionToPeriod(CSongReviewSession* session);
    void RemoveSessionFromPeriod(CSongReviewSession* session);

    // ---- Flags.
    void SetWriting(bool writing) { m_writing.store(writing); }
    bool IsOnlyPlayed() const { return m_onlyPlayed.load(); }
    void SetOnlyPlayed(bool onlyPlayed) { m_onlyPlayed.store(onlyPlayed); }
    // Sessions read from a file keep their ids: the counter moves past them.
    void RaiseIdCounter(uint32_t id);

    // ---- ISongReviewHost.
    uint32_t TakeNextId() override;
    bool IsWriting() override { return m_writing.load(); }
    int32_t GetDeckCount() override;
    CSongInfo* FindLibrarySong(const std::u16string& path) override;
    void OpenSessionJournal(CSongReviewSession* session) override;
    void CloseSessionJournal(CSongReviewSession* session) override;
    // The history files' journal (null while there is none: sessions then
    // live only for the run).
    CSongReviewDatabaseJournal* GetJournal() const { return m_journal; }
    void ShowSessionEntries(CSongReviewSession* session) override;
    void HideSessionEntries(CSongReviewSession* session) override;
    CLock& GetHostLock() override { return m_tableLock; }

    // ---- Submissions.
    // The text the service gave the live submission.
    void SetLiveSubmissionId(const std::u16string& id);
    std::u16string GetLiveSubmissionId();
    bool HasSubmitter() const { return m_submitter != nullptr; }
    bool IsSubmittingLive() const { return m_submitter && m_submitterLive; }
    bool IsSubmissionsEnabled() const { return m_submissionsEnabled; }
    // Whether the warning is asked before a batch / a live submission.
    bool WarnsBeforeBatch() const { return m_warnBatch; }
    bool WarnsBeforeLive() const { return m_warnLive; }
    ISongReviewScreen* GetScreen() const { return m_screen.get(); }

    // ---- IDeckHistoryLink (deck index from 0).
    bool RemoveFromHistory(CSongInfo* song) override;
    bool GetLiveSessionDeckTrackPath(int deck, std::u16string& path) override;
    void MarkLatestDeckEntryPlayed(int deck) override;
    CSongInfo* FindSong(const std::u16string& path) override { return FindLibrarySong(path); }

private:
    CSongReviewSession* NewestSessionLocked();
    // Puts sessions made before the history was read back behind the ones
    // read, with new ids above theirs (the list's references are new).
    void AdoptEarlySessions(const std::vector<CSongReviewSession*>& early);
    // The column's place in the table from the left, -1 when not in it.
    int32_t ColumnPosition(ColumnId column);
    // The column layouts the history file kept, by place from the left.
    void ApplySavedColumns(const std::vector<SongReviewColumnLayout>& saved);
    bool OnSubmissionMessage(int32_t id, void* data);
    void StartSubmitter(ESongReviewSubmission mode);
    void StopSubmitter();
    void AskBeforeSubmitting(int32_t yesMessage);

    std::vector<CSongReviewSession*> m_sessions; // one reference each
    std::vector<CSongReviewPeriod*> m_periods;   // one reference each
    std::atomic<uint32_t> m_idCounter{0};
    std::atomic<bool> m_writing{false};
    std::atomic<bool> m_onlyPlayed{true};
    int32_t m_lastChangedDeck = -1; // from kChangedSongDeck, for the next load
    CSongReviewDatabaseJournal* m_journal = nullptr; // owned by its drive
    void* m_journalDrive = nullptr;

    std::unique_ptr<ISongReviewScreen> m_screen;
    std::unique_ptr<ISongReviewSubmitter> m_submitter;
    bool m_submitterLive = false;
    bool m_submissionsEnabled = false;
    bool m_liveSubmissionsEnabled = false;
    bool m_warnBatch = true;
    bool m_warnLive = true;
    CLock m_submissionIdLock;
    std::u16string m_liveSubmissionId;
};

// The manager of the running program (null before its start-up step).
CSongReviewManager* GetSongReviewManager();
// Plugs the manager into its start-up step.
void InstallSongReviewManagerHooks();
