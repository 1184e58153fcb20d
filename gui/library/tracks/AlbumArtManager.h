#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CGUIImageManager;
class CGUISurface;
class CSongInfo;

// CAlbumArtManager: the pictures of the library's track rows. A small cache
// of pictures already scaled to at most 300 x 300 and a queue of requested
// songs; a worker thread decodes one requested song's picture per step with
// a hidden image manager and announces it with kAlbumArtReady (posted), so
// that the views draw it from the cache. Each song's column 67 tells the
// rows what there is: 1 cached, 2 no usable picture.
//
// Threads: Request, Draw, Find, ClearRequests and SetCacheSize run on the
// GUI thread; the kSongArtChanged handler runs on the sender's thread (the
// song writer's) and only queues the song, whose picture the worker then
// reloads into its slot: no picture is decoded on the GUI thread or the
// writer's. Locks: the queue's lock, then the cache lock (never the other
// way round); the worker takes a song from the queue under the queue's
// lock and loads it without it, taking the cache lock only to fill a slot;
// the decoder has its own lock. Slots and queued songs hold their own
// references; a reference given up on another thread (the worker, the song
// writer's kSongArtChanged) is released by the GUI tick, since a song's last
// release must happen on the GUI thread.
class CAlbumArtManager : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr int32_t kDefaultCacheSize = 75;
    static constexpr int32_t kMaxSide = 300;
    static constexpr uint32_t kStepWaitMs = 10;
    static constexpr int32_t kArtCached = 1;
    static constexpr int32_t kNoUsableArt = 2;

    explicit CAlbumArtManager(int32_t cacheSize = kDefaultCacheSize);
    ~CAlbumArtManager() override;
    CAlbumArtManager(const CAlbumArtManager&) = delete;
    CAlbumArtManager& operator=(const CAlbumArtManager&) = delete;

    // The worker: one requested song per step, 10 ms apart while songs
    // wait, else until woken.
    void OnThreadStart() override;
    void DoWork() override { ProcessRequests(1); }
    uint32_t GetWaitTime() override;
    // Run by the GUI tick only to release references given up elsewhere;
    // running also wakes the worker.
    float GetPriority(uint32_t) override { return m_releasesWaiting.load() ? 1.0f : 0.0f; }
    void Run() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Queues the song's picture unless it is cached.
    void Request(CSongInfo* song);
    // Draws the song's cached picture into the rectangle, centred and
    // letterboxed in black (queueing it when not cached); false when
    // nothing was drawn.
    bool Draw(CSongInfo* song, const CBigRect& rect);
    // A cache of n slots (n > 0 and different): every slot emptied.
    void SetCacheSize(int32_t n);
    // Releases every queued song.
    void ClearRequests();
    // Loads up to `count` queued songs, oldest first.
    void ProcessRequests(int32_t count);

    // Tests.
    int32_t GetCacheSize();
    int32_t GetReplacementPosition();
    size_t QueuedCount();
    // The cached picture's size (0 x 0 when the song is not cached).
    void CachedSize(CSongInfo* song, int32_t& width, int32_t& height);
    bool IsCachedInSlot(CSongInfo* song, int32_t slot);

private:
    struct Slot {
        CSongInfo* song = nullptr; // counted
        std::unique_ptr<CGUISurface> picture;
    };

    // With the cache lock held by `cacheLock`; see Request.
    CGUISurface* Find(CSongInfo* song, bool request, std::unique_lock<std::mutex>& cacheLock);
    // Decodes and caches the song's picture: into `slot` when it is 0 or
    // more, else into the slot at the replacement position. Null when the
    // song has no usable picture (announced when a picture was there and no
    // request follows: `lastRequest`).
    CGUISurface* Load(CSongInfo* song, int32_t slot, bool lastRequest);
    void QueueRequest(CSongInfo* song);
    void FreeSlot(Slot& slot);
    int32_t SlotOf(CSongInfo* song) const;
    bool QueueEmpty();
    // Releases now on the GUI thread, else at the next tick.
    void ReleaseSong(CSongInfo* song);

    std::mutex m_queueLock;
    std::deque<CSongInfo*> m_queue; // counted
    std::mutex m_cacheLock;
    std::vector<Slot> m_slots;
    int32_t m_next = 0;
    std::mutex m_decodeLock;
    std::unique_ptr<CGUIImageManager> m_decoder;
    std::mutex m_releaseLock;
    std::vector<CSongInfo*> m_releases;
    std::atomic<bool> m_releasesWaiting{false};
};

// The program's one manager (null before start-up and after shutdown).
extern CAlbumArtManager* gAlbumArtManager;
// Plugs the manager into its start-up step (after the status bar).
void InstallAlbumArtManagerHooks();
