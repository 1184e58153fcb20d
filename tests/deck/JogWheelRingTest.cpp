// The platter ring between a jog wheel's input thread and the render: a
// producer feeding the ring while a consumer reads it as the render does
// (also run under ThreadSanitizer by tests_deck_tsan). Each written value
// carries its sequence number, so an entry read before it was written (an
// empty slot, or last lap's value) shows as a number out of order.
#include "deck/JogWheel.h"
#include "deck/TurntableDecoder.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

constexpr double kBlockSeconds = 32.0 / 44100.0;

TEST(JogWheelRing, TheReaderOnlySeesWrittenEntriesInTheOrderTheyWereWritten)
{
    CTurntableDecoder engine;
    // An empty ring answers with the reported speed: -1 here, so that a 0
    // can only come from a slot never written.
    engine.SetPlatterSpeed(-1.0);
    {
        std::lock_guard<CLock> hold(engine.EngineLock());
        engine.Platter().RestartRing();
    }
    constexpr int64_t kEntries = 100000;
    std::atomic<int64_t> published{0}; // the newest sequence number being written
    std::atomic<int64_t> consumed{0};
    std::atomic<bool> finished{false};

    std::thread producer([&] {
        platform::RealtimeScope realtime;
        for (int64_t seq = 1; seq <= kEntries; ++seq) {
            // A wheel runs at the block rate: it never laps the reader.
            while (seq - consumed.load(std::memory_order_acquire) > 512)
                std::this_thread::yield();
            published.store(seq, std::memory_order_release);
            engine.Platter().PushRingSpeed(static_cast<double>(seq));
            // Mostly the reader waits at the newest entry, as the render
            // waits for a wheel that feeds one entry per block.
            if (seq % 4 != 0)
                std::this_thread::yield();
        }
        finished.store(true, std::memory_order_release);
    });

    int64_t last = 0, reads = 0, outOfOrder = 0, unwritten = 0;
    // The reader gives up only when the writer stalls: on a busy machine
    // each of the writer's yields can cost a whole time slice.
    constexpr auto kStall = std::chrono::seconds(60);
    auto deadline = std::chrono::steady_clock::now() + kStall;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool producerDone = finished.load(std::memory_order_acquire);
        double value = 0.0;
        {
            std::lock_guard<CLock> hold(engine.EngineLock());
            value = engine.Platter().ReadRing(1.0, kBlockSeconds);
        }
        const int64_t newest = published.load(std::memory_order_acquire);
        if (value == -1.0) { // the ring had nothing new: the reported speed
            if (producerDone)
                break;
            std::this_thread::yield();
            continue;
        }
        ++reads;
        const auto seq = static_cast<int64_t>(value);
        if (seq < 1 || static_cast<double>(seq) != value || seq > newest)
            ++unwritten;
        if (seq <= last)
            ++outOfOrder;
        if (seq > last) {
            last = seq;
            consumed.store(seq, std::memory_order_release);
            deadline = std::chrono::steady_clock::now() + kStall;
        }
    }
    consumed.store(kEntries); // lets a stuck producer finish
    producer.join();
    EXPECT_EQ(unwritten, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_GT(reads, kEntries / 100);
    EXPECT_GE(last, kEntries - 8) << "the reader followed the writer to the end";
}

TEST(JogWheelRing, AWheelFeedsTheRingWhileTheEngineRendersWithoutAllocatingOrWaiting)
{
    CTurntableDecoder engine;
    engine.SetOutputSampleRate(44100.0);
    engine.BeginTouchStop();
    std::atomic<bool> wheelDone{false};
    std::atomic<int32_t> fed{0};
    std::atomic<size_t> producerAllocations{0};

    std::thread wheel([&] {
        platform::RealtimeScope realtime;
        testsupport::ResetRealtimeAllocations();
        CTimeStampedWheel measure;
        int32_t tick = 0, stamp = 0;
        uint32_t host = 1000;
        measure.Tick(engine, tick, true);
        measure.Stamp(engine, stamp, host, true);
        for (int i = 0; i < 20000; ++i) {
            tick = (tick + 2) & 127;
            stamp = (stamp + 2822) & 16383;
            measure.Tick(engine, tick, false);
            fed += measure.Stamp(engine, stamp, ++host, true).entriesFed;
            if (i % 16 == 0)
                std::this_thread::yield();
        }
        producerAllocations = testsupport::RealtimeAllocations();
        wheelDone.store(true);
    });

    float out[64];
    const size_t blockingBefore = platform::RealtimeBlockingCalls();
    {
        platform::RealtimeScope realtime;
        // The render runs for as long as the wheel turns (20 s of wheel
        // time: 27,562 blocks' worth of entries).
        while (!wheelDone.load())
            engine.RenderBlock(out, 32);
    }
    wheel.join();
    EXPECT_NEAR(fed.load(), 20000.0 / (32.0 / 44.1), 10.0);
    EXPECT_EQ(producerAllocations.load(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), blockingBefore);
    EXPECT_NEAR(engine.Jog().GetLastJogSpeed(), 1.0f, 1e-3f);
}

} // namespace
