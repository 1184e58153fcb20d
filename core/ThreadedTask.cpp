#include "core/ThreadedTask.h"

#include "core/TextConversion.h"
#include "platform/Clock.h"
#include "platform/RealtimeThread.h"
#include "platform/ThreadLocale.h"
#include "platform/ThreadPriority.h"

#include <chrono>

// ---- CSync ----

void CSync::Signal()
{
    // The audio thread wakes readers: it never waits for the mutex. When a
    // waiter holds it right now, the flag is still set and the waiter sees
    // it at once or, at worst, when its wait time ends.
    if (platform::IsRealtimeThread()) {
        if (m_mutex.try_lock()) {
            m_signalled.store(true, std::memory_order_release);
            m_mutex.unlock();
        } else {
            m_signalled.store(true, std::memory_order_release);
        }
        m_condition.notify_one();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled.store(true, std::memory_order_release);
    }
    m_condition.notify_one();
}

bool CSync::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs == 0)
        m_condition.wait(lock, [this] { return m_signalled.load(std::memory_order_acquire); });
    else
        m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return m_signalled.load(std::memory_order_acquire); });
    return m_signalled.exchange(false, std::memory_order_acq_rel); // auto-reset
}

void CSync::Reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled.store(false, std::memory_order_release);
}

// ---- CThreadedTask ----

CThreadedTask::CThreadedTask(ThreadFunction function) : m_function(function) {}

CThreadedTask::CThreadedTask(std::u16string name, ThreadFunction function)
    : CTask(std::move(name)), m_function(function)
{
}

CThreadedTask::~CThreadedTask()
{
    StopThread();
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        finished.swap(m_thread);
    }
    if (finished.joinable()) {
        if (finished.get_id() == std::this_thread::get_id())
            finished.detach(); // the worker deletes its own task
        else
            finished.join();
    }
}

void CThreadedTask::Wake()
{
    startTime.store(platform::GetMilliseconds());
    m_woken.store(true, std::memory_order_release);
    m_sync.Signal();
}

void CThreadedTask::StartThread()
{
    if (!m_function)
        return;
    std::thread previous;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (!m_stopped.load(std::memory_order_acquire))
            return;
        // A worker that stopped itself is joined before a new one starts.
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            previous.swap(m_thread);
    }
    if (previous.joinable())
        previous.join();
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.joinable())
        m_thread.detach(); // only when restarted from the old worker itself
    m_stopped.store(false, std::memory_order_release);
    // The name is read here, on the starting thread: the owner may rename
    // the task (under its own lock) while the worker starts.
    const std::string threadName = WideToUtf8(GetName());
    m_thread = std::thread([this, threadName] {
        platform::UseClassicLocaleOnThisThread();
        if (!threadName.empty())
            platform::SetCurrentThreadName(threadName.c_str());
        m_function(*this);
    });
}

void CThreadedTask::StopThread()
{
    if (!m_function)
        return;
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (m_stopped.exchange(true, std::memory_order_acq_rel))
            return;
        if (m_thread.get_id() != std::this_thread::get_id())
            worker.swap(m_thread);
    }
    m_sync.Signal();
    if (worker.joinable())
        worker.join();
}

bool CThreadedTask::Start()
{
    StartThread();
    return GetTaskList().Add(this);
}

bool CThreadedTask::Stop()
{
    const bool removed = GetTaskList().Remove(this);
    StopThread();
    return removed;
}

bool CThreadedTask::WaitAndStep()
{
    if (IsStopped())
        return false;
    m_sync.Wait(GetWaitTime());
    if (!IsStopped())
        DoWork();
    m_woken.store(false, std::memory_order_release);
    return !IsStopped();
}

void CThreadedTask::StandardWorkerLoop(CThreadedTask& task)
{
    task.OnThreadStart();
    while (task.WaitAndStep()) {
    }
    task.OnThreadEnd();
}
