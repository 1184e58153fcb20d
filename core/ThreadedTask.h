#pragma once

#include "core/Task.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// CSync: an auto-reset wake event, initially not signalled. A Signal made
// while nobody waits is kept for the next Wait; one Wait consumes it.
//
// Threads: Signal from any thread; Wait from the one thread it wakes.
class CSync {
public:
    void Signal();
    // Waits until signalled or `timeoutMs` has passed (0: no time-out).
    // True when it was signalled.
    bool Wait(uint32_t timeoutMs);
    void Reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<bool> m_signalled{false};
};

// CThreadedTask: a task with its own worker thread. The worker sleeps on the
// task's event and runs one step of work (DoWork) each time it is woken or
// its wait time (GetWaitTime) passes. As a task in the GUI list, running it
// wakes the worker.
//
// Threads: StartThread, StopThread, Start, Stop and Wake are called from the
// GUI thread or the owner; DoWork and the start and end hooks run on the
// worker. `stopped` and `woken` are atomics written by one side and read by
// the other; the event carries the wake-up. StopThread waits for the worker,
// so it must not be called while holding a lock that DoWork takes; called on
// the worker itself it does not wait (the thread is joined later, by the
// next StartThread or the destructor).
class CThreadedTask : public CTask {
public:
    using ThreadFunction = void (*)(CThreadedTask& task);

    // `function` is the worker's body; null means no thread is ever started.
    explicit CThreadedTask(ThreadFunction function = &CThreadedTask::StandardWorkerLoop);
    explicit CThreadedTask(std::u16string name, ThreadFunction function = &CThreadedTask::StandardWorkerLoop);
    // Stops and joins a worker still running (owners stop it first: a
    // derived part is already gone here).
    ~CThreadedTask() override;

    void Run() override { Wake(); }
    // StartThread, then adds the task to the global list (the add's result);
    // the active flag is not changed.
    bool Start() override;
    // Removes the task from the global list, then StopThread.
    bool Stop() override;

    // Hooks around the worker's loop, on the worker thread.
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}
    // Stamps the start time, sets woken and signals the event.
    virtual void Wake();
    // One step of work, on the worker thread.
    virtual void DoWork() = 0;
    // How long the worker waits for a wake-up before stepping anyway
    // (ms; 0 = no time-out).
    virtual uint32_t GetWaitTime() { return 0; }

    void StartThread();
    void StopThread();

    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }
    bool IsWoken() const { return m_woken.load(std::memory_order_acquire); }
    bool HasThreadFunction() const { return m_function != nullptr; }
    CSync& Sync() { return m_sync; }

    // The loop used by tasks that need no more: start hook; while not
    // stopped: wait on the event for GetWaitTime, DoWork unless stopped,
    // clear woken; end hook. Custom bodies keep the same structure (for
    // example raising the priority first) and may call WaitAndStep.
    static void StandardWorkerLoop(CThreadedTask& task);
    // One turn of that loop; false once the task is stopped.
    bool WaitAndStep();

private:
    ThreadFunction m_function;
    CSync m_sync;
    std::mutex m_threadLock; // guards m_thread
    std::thread m_thread;
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_woken{false};
};
