#pragma once

#include "core/BackgroundTaskManager.h"
#include "core/Lock.h"
#include "core/MessageBus.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>

class CSongInfo;

// CTagReaderManager: the background job that reads the tags of songs that
// entered the library knowing only their path. One song per run, on the GUI
// thread, as many runs a tick as fit in its tick budget; while it works its name is the status line "Reading Tags: " and
// the path of the song at the head of the queue. Songs in use (on a deck,
// in the sample player, being written) are dropped unread. Every 100 songs
// read it posts kUpdateVisiblePlaylists; when the queue runs empty it sends
// kImportFinished and kFinishedRescanningTags.
//
// ClearQueue (a cancelled refresh) drops the waiting songs for this run
// only: their tags-read flag is left as it is, so the file still says
// unread and a later start reads them; this run does not queue them again.
//
// Threads: QueueSong, IsQueued, RemoveSong and ClearQueue from any thread
// under the queue's lock; Run and GetName on the GUI thread, the reading
// itself without the lock.
class CTagReaderManager : public CBackgroundTask, public CMessageReceiver {
public:
    static constexpr int32_t kPlaylistUpdateInterval = 100;
    // Half a tick of tag reading a tick.
    static constexpr uint32_t kTickBudgetMicroseconds = 8000;

    CTagReaderManager();
    // Releases every queued song (tags-read flags unchanged).
    ~CTagReaderManager() override;

    // Appends the song (duplicates allowed) with a reference of the
    // queue's; a song cancelled in this run is not queued again.
    void QueueSong(CSongInfo* song);
    bool IsQueued(CSongInfo* song);
    // Removes one queued entry of the song, releasing it; false when none.
    bool RemoveSong(CSongInfo* song);
    void ClearQueue();
    // Releases every queued song, nothing marked, nothing sent (the songs
    // left the database).
    void ClearQueueSilently();
    size_t GetCount();

    // CTask / CBackgroundTask.
    float GetPriority(uint32_t now) override;
    void Run() override;
    const std::u16string& GetName() const override;
    const void* GetCurrentItem() const override;
    int32_t GetQueueLength() const override;
    int32_t GetDoneCount() const override { return m_done; }
    uint32_t GetTickBudgetMicroseconds() const override { return kTickBudgetMicroseconds; }
    void ResetDoneCount() override { m_done = 0; }

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    mutable CLock m_lock;
    std::deque<CSongInfo*> m_queue;
    std::unordered_set<const CSongInfo*> m_cancelled;
    int32_t m_done = 0;
    mutable std::u16string m_name;
    mutable const CSongInfo* m_nameSong = nullptr;
};
