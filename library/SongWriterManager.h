#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/ThreadedTask.h"
#include "library/songs/SongRecordServices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSongInfo;
class CSongOverview;
class CTagWriter;

// CSongWriterManager: the one place that writes the tags of audio files.
// Producers queue a song in one of five queues (full rewrite, gain item,
// overview, markers, album art); one worker thread takes the songs every
// 20 ms and asks each song's format for a tag writer. The four small queues
// are written in place first; a failed in-place write becomes a full write,
// which goes to a file beside the song, synced and renamed over it (the tag
// writer's replacement). A song that a deck, a sample slot or an open reader
// holds is never written: it keeps its place until it is free. When nothing
// is left the worker asks to stop; the next producer starts it again.
//
// Threads: producers (Queue*, CancelTagWrite, ClearTagWriteQueues) and the
// questions run on any thread; each queue has its own lock and no code holds
// the full-write queue's lock while taking another queue's. The worker is
// the only consumer. Start, Run and the stop that Run performs are
// serialised by one lifetime lock that the worker never takes, so a producer
// that queues while the worker stops always finds it running afterwards.
// The task's name (the path being written) changes only on the GUI thread.
class CSongWriterManager : public CThreadedTask, public CMessageReceiver, public ISongWriterLink {
public:
    enum class EQueue { Full, Gain, Overview, Marker, Art, Count };
    static constexpr uint32_t kStepMs = 20;

    // Registers for kRemoveSongs and kRecycleSongs (their songs' writes are
    // cancelled) and kRemoveAllSongs (every queue is emptied).
    CSongWriterManager();
    // Stops and joins the worker; every queued song is released unwritten.
    ~CSongWriterManager() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // ---- Producers (any thread): add the song unless that queue holds it,
    // then make sure the worker runs.
    void Queue(EQueue queue, CSongInfo* song);
    void QueueMarkerWrite(CSongInfo* song) override { Queue(EQueue::Marker, song); }
    void QueueFullWrite(CSongInfo* song) override { Queue(EQueue::Full, song); }
    void QueueGainWrite(CSongInfo* song) override { Queue(EQueue::Gain, song); }
    void QueueOverviewWrite(CSongInfo* song) override { Queue(EQueue::Overview, song); }
    void QueueArtWrite(CSongInfo* song) override { Queue(EQueue::Art, song); }
    // False while a tag write of the song is pending or the song is held by
    // a deck, a sample slot or an open reader.
    bool IsSongNotInUse(CSongInfo* song) override;

    // True when the song is being written or stands in any queue.
    bool IsTagWritePending(CSongInfo* song);
    // Takes the song out of every queue (each under its own lock).
    void CancelTagWrite(CSongInfo* song);
    // Empties every queue.
    void ClearTagWriteQueues();
    // Songs in the five queues.
    int32_t CountQueued();
    // Songs in one queue.
    int32_t CountQueued(EQueue queue);
    // The song of the full write running now (null when none) and its
    // writer's progress 0..1.
    CSongInfo* GetCurrentSong() const { return m_current.load(std::memory_order_acquire); }
    float GetWriteProgress() const { return m_progress.load(std::memory_order_relaxed); }
    // True while the worker thread runs.
    bool IsRunning() const { return !IsStopped(); }
    // True between the worker's request to stop and the GUI thread's Run.
    bool IsStopPending() const { return m_stopPending.load(std::memory_order_acquire); }
    // The deferral rule: held by a reader, a deck or a sample slot.
    static bool IsDeferred(CSongInfo* song);

    // ---- The task. Priority 1 always; Run (GUI thread) stops and joins the
    // worker when it asked to stop and nothing is queued; Start clears that
    // request and starts the worker; Stop only records the request.
    float GetPriority(uint32_t) override { return 1.0f; }
    void Run() override;
    bool Start() override;
    bool Stop() override;
    uint32_t GetWaitTime() override { return kStepMs; }
    void DoWork() override;

private:
    struct Entry {
        CSongInfo* song = nullptr;
        CSongOverview* overview = nullptr;
    };
    struct WorkQueue {
        CLock lock;
        std::vector<Entry> entries;
    };

    WorkQueue& QueueOf(EQueue queue) { return m_queues[static_cast<size_t>(queue)]; }
    // The caller holds the list's lock.
    bool AddToQueue(WorkQueue& list, CSongInfo* song);
    void RemoveFromQueue(WorkQueue& list, CSongInfo* song);
    static bool Holds(const WorkQueue& list, const CSongInfo* song);
    // Adds the song to a queue from the worker (no start: the worker runs).
    void Requeue(EQueue queue, CSongInfo* song);
    void ReleaseEntry(const Entry& entry);
    // The list's songs, each with a reference the caller gives back with
    // ReleaseEntry.
    std::vector<CSongInfo*> HoldQueuedSongs(WorkQueue& list);
    // The references the worker let go of, released on the GUI thread.
    void ReleaseDeferred();
    void WorkInPlaceQueue(EQueue queue);
    // The full-write steps 2..9 for one song; false when no song was taken.
    bool WriteNextFullSong();
    void ShowWritingStatus(CSongInfo* song);
    void StopIfIdle();

    std::array<WorkQueue, static_cast<size_t>(EQueue::Count)> m_queues;
    WorkQueue m_inProgress;
    CLock m_releaseLock;
    std::vector<Entry> m_releases;
    std::atomic<CSongInfo*> m_current{nullptr};
    std::atomic<float> m_progress{0.0f};
    std::atomic<bool> m_stopPending{false};
    // Start, and Run's stop, one at a time (never taken by the worker).
    CLock m_lifetimeLock;
    // Songs found held during the worker's current round (worker only,
    // compared, never followed): a song held when its in-place write came up
    // waits for the next round for its full write as well, so its in-place
    // writes always come first.
    std::vector<const CSongInfo*> m_heldThisRound;
    // The path written last, for the task's name (GUI thread reads a copy).
    CLock m_nameLock;
    std::u16string m_currentPath;
};

// The program's song writer; null until its start-up step made it.
extern CSongWriterManager* gSongWriterManager;
// Plugs the song writer into the start-up and shutdown orders and installs
// it as the song records' writer link.
void InstallSongWriterManagerHooks();
