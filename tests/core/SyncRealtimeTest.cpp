#include "core/ThreadedTask.h"
#include "platform/RealtimeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The audio thread wakes reader threads: its signal must never wait, and a
// signal given while the waiter holds the event's lock is still seen.
TEST(SyncRealtime, SignalFromTheAudioThreadWakesTheWaiter)
{
    CSync sync;
    std::atomic<int> wakes{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop.load()) {
            if (sync.Wait(20))
                wakes.fetch_add(1);
        }
    });
    {
        platform::RealtimeScope audio;
        for (int i = 0; i < 50; ++i) {
            const int before = wakes.load();
            sync.Signal();
            // Every signal is seen, at the latest when the waiter's time-out ends.
            for (int spin = 0; spin < 2000 && wakes.load() == before; ++spin)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            EXPECT_GT(wakes.load(), before) << i;
        }
    }
    stop.store(true);
    waiter.join();
}
