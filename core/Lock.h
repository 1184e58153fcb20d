#pragma once

#include <atomic>
#include <mutex>

// CLock: the re-entrant lock embedded in lockable objects, with the held
// flag beside it. Users take it around every use of the object. It is also
// BasicLockable, so std::lock_guard / std::unique_lock work with it.
//
// Threads: any thread may Enter/Leave. The audio thread only calls
// TryEnter; an Enter made on a real-time thread is counted
// (platform::RealtimeBlockingCalls) so tests catch it.
class CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();

    // True while some thread holds the lock (informative: it may change the
    // moment after it is read).
    bool IsHeld() const { return m_held.load(std::memory_order_relaxed); }

    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_mutex;
    std::atomic<bool> m_held{false};
    int m_depth = 0; // only touched by the holder
};
