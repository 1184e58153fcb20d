#pragma once

#include "core/ControllerParts.h"
#include "core/Lock.h"
#include "core/Task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDatabase;
class COverviewFiller;
class CSongInfo;
class CBatchAnalyserManager;

// Where batch analysis shows its progress: a bar (0..1) with an optional
// text. The panel of the batch analysis gives one per display; a bar
// without text ignores SetText. Implementations are thread-safe (the
// screen's progress bars take their own lock).
class IBatchProgressView {
public:
    virtual ~IBatchProgressView() = default;
    virtual void SetProgress(float fraction) = 0;
    virtual void SetText(const std::u16string& text) = 0;
};

// CBatchAnalyser: one analysis lane of the batch analysis. It steps one song
// at a time through pick, wait, start, scan, build and tag-write steps and
// has its own overview builder (no deck, reader started at once) whose
// thread runs only while the analyser is active.
//
// A song on a deck is taken off that deck before it is analysed, but never
// off a deck that is playing: the analyser keeps the song and waits until
// every deck holding it has stopped.
//
// Threads: every call runs on the GUI thread; the builder works on its own
// thread and is reached only through its locked operations.
class CBatchAnalyser {
public:
    enum class EStep { Pick = 0, WaitForDecks = 1, Start = 2, WaitForScan = 3, FollowBuilder = 4, WriteTags = 5 };

    CBatchAnalyser(CBatchAnalyserManager& manager, const SAnalysisBufferParameters& parameters);
    ~CBatchAnalyser();
    CBatchAnalyser(const CBatchAnalyser&) = delete;
    CBatchAnalyser& operator=(const CBatchAnalyser&) = delete;

    // On: the builder drops any song, its thread starts and it is enabled.
    // Off: the builder drops its song, its thread is joined and it is
    // disabled; the song held is given back and the displays are cleared.
    void SetActive(bool active);
    bool IsActive() const { return m_active; }
    // One step of the song's analysis.
    void Step();
    // Gives the song back (nothing when none); the step becomes Pick.
    void ReleaseSong();

    CSongInfo* GetSong() const { return m_song; }
    EStep GetStep() const { return m_step; }
    COverviewFiller& GetBuilder() { return *m_builder; }
    // The three displays of the panel's row (any may be null).
    void SetDisplays(IBatchProgressView* songBox, IBatchProgressView* overviewBar, IBatchProgressView* tagBar);

private:
    void ClearDisplays();
    void ShowSong(float progress);
    void Pick();
    // Empties the stopped decks that hold the song; true while a playing
    // deck still holds it.
    bool TakeSongOffDecks();
    void StartSong();
    void FollowBuilder();
    void WriteTags();
    void CountReaderDown();
    void Finish(EStep next);

    CBatchAnalyserManager& m_manager;
    std::unique_ptr<COverviewFiller> m_builder;
    CSongInfo* m_song = nullptr; // one reference while held
    EStep m_step = EStep::Pick;
    bool m_active = false;
    bool m_decksEmptied = false;
    bool m_queuedForWriting = false;
    bool m_readerCounted = false;
    IBatchProgressView* m_songBox = nullptr;
    IBatchProgressView* m_overviewBar = nullptr;
    IBatchProgressView* m_tagBar = nullptr;
};

// CBatchAnalyserManager: the batch analysis of the library. A task of the
// GUI thread's list (name "CBatchAnalyser") that owns a queue of songs and
// one analyser per processor; while active it steps every analyser once a
// tick and shows the run's progress ("processing %d of %d", "finished
// analyzing %d files", "all files have been analyzed"), sending
// kBuildingOverviewsComplete when the run is over. Each analyser appends the
// path of every song it starts to "OverviewBuilder.log".
//
// Threads: Run, the steps, SetActive and the queue changes run on the GUI
// thread; the queue has its own lock (the panel queues crate trees under
// it); the song database's lock is held while songs are queued or marked.
class CBatchAnalyserManager : public CTask {
public:
    // `analysers` 0: one per processor the system reports (at least one).
    explicit CBatchAnalyserManager(const SAnalysisBufferParameters& parameters, int analysers = 0);
    ~CBatchAnalyserManager() override;

    // 1 while active, else -1: the manager runs only while active.
    float GetPriority(uint32_t now) override;
    void Run() override;
    // The analysis on or off (nothing when unchanged): every analyser
    // follows; turning on posts kBuildingOverviews with 1. Then the
    // progress is shown.
    void SetActive(bool active) override;
    // Takes the task off the task list and makes every analyser inactive.
    bool Stop() override;
    bool IsAnalysing() const { return m_analysing.load(std::memory_order_acquire); }

    // The queue: empties it, then queues every supported database song
    // whose overview is not complete.
    void QueueUnanalysedSongs();
    // Queues one song (none, missing or unsupported songs are ignored):
    // its overview-complete flag is cleared and it is appended once.
    void QueueSong(CSongInfo* song);
    void ClearQueue();
    // Clears every database song's overview-complete flag (Run All).
    void MarkAllForReanalysis();
    // The next song to analyse with one reference for the caller, or null
    // at the end of the queue; the processed count follows.
    CSongInfo* NextSong();
    void UpdateProgress();

    // The overall progress display (null: none).
    void SetProgressView(IBatchProgressView* view);
    int GetAnalyserCount() const { return int(m_analysers.size()); }
    CBatchAnalyser* GetAnalyser(int index) const;
    // True while an analyser holds the song (a deck refuses to load it).
    bool IsSongHeld(const CSongInfo* song) const;
    int32_t GetQueueLength();
    int32_t GetProcessedCount() const { return m_processed.load(); }
    bool IsQueued(const CSongInfo* song);
    CLock& QueueLock() { return m_queueLock; }

    // Tests: the song database the manager reads (null: the program's).
    void SetDatabase(CDatabase* database) { m_database = database; }
    // Tests: the builders' threads at normal priority.
    void SetLowestPriority(bool lowest);

private:
    CDatabase* Database();

    std::vector<std::unique_ptr<CBatchAnalyser>> m_analysers;
    CLock m_queueLock;
    std::vector<CSongInfo*> m_queue; // one reference each
    std::atomic<int32_t> m_processed{0};
    std::atomic<bool> m_analysing{false};
    IBatchProgressView* m_progress = nullptr;
    CDatabase* m_database = nullptr;
};

// The program's batch analyser (null until the controller made it).
CBatchAnalyserManager* GetBatchAnalyserManager();
// Plugs the batch analyser into the application controller: made at its
// construction step, run while the controller allows it, deleted at its
// destruction step; a deck refuses a song an analyser holds.
void InstallBatchAnalyserPart();
