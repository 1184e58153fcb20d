#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace testsupport {

// Keeps a lock busy on a thread of its own: the constructor runs `take` on
// that thread and returns once it has returned; Release (or the destructor)
// lets the thread run `give` and joins it. `take` may do more under the
// lock before it returns (the lock then holds that state too).
class HeldOnAnotherThread {
public:
    HeldOnAnotherThread(std::function<void()> take, std::function<void()> give)
        : m_thread([this, take = std::move(take), give = std::move(give)] {
              take();
              std::unique_lock<std::mutex> lock(m_mutex);
              m_taken = true;
              m_changed.notify_all();
              m_changed.wait(lock, [this] { return m_release; });
              lock.unlock();
              give();
          })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_taken; });
    }
    HeldOnAnotherThread(const HeldOnAnotherThread&) = delete;
    HeldOnAnotherThread& operator=(const HeldOnAnotherThread&) = delete;
    ~HeldOnAnotherThread() { Release(); }

    void Release()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken = false;
    bool m_release = false;
    std::thread m_thread; // last: it starts once the members above exist
};

} // namespace testsupport
