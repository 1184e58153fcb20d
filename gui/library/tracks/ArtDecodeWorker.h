#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CGUIImageManager;
class CGUISurface;
class CSongInfo;

// CArtDecodeWorker: decodes the album art of a shown element on a thread of
// its own, so that no picture holds the GUI thread (nor the exit that waits
// for it). A hidden image manager decodes (SetSongArt); the element hands
// over the song to show and later takes the finished picture.
//
// Only the newest song counts: a song handed over while another is waiting
// replaces it, and a decode under way for an older song is cancelled (a
// JPEG between two rows). The destructor cancels and joins, so it never
// waits for a whole picture.
//
// Threads: made, used and destroyed on the GUI thread; the worker only
// decodes. Song references: taken by Submit, handed back with the result or
// in the released list, and always released on the GUI thread.
class CArtDecodeWorker {
public:
    struct SResult {
        CSongInfo* song = nullptr; // counted: the taker releases it
        std::unique_ptr<CGUISurface> surface;
        bool decoded = false;
        bool corrupt = false;
    };

    CArtDecodeWorker();
    ~CArtDecodeWorker();
    CArtDecodeWorker(const CArtDecodeWorker&) = delete;
    CArtDecodeWorker& operator=(const CArtDecodeWorker&) = delete;

    // Decodes `song` (null: none) next; a waiting song or a decode under way
    // gives way.
    void Submit(CSongInfo* song);
    // True when a finished picture waits to be taken.
    bool HasResult() const { return m_hasResult.load(std::memory_order_acquire); }
    // Moves the finished picture out; false when none waits. Songs given up
    // meanwhile are released here too.
    bool TakeResult(SResult& result);

private:
    void Loop();
    void ReleaseGivenUp();

    std::unique_ptr<CGUIImageManager> m_decoder;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_hasJob = false;
    CSongInfo* m_job = nullptr; // counted
    SResult m_result;
    std::atomic<bool> m_hasResult{false};
    std::atomic<bool> m_cancel{false};
    std::vector<CSongInfo*> m_givenUp; // counted, released on the GUI thread
    std::thread m_thread;
};
