#include "deck/KeyLock.h"
#include "deck/TurntableDecoder.h"

#include "core/MessageBus.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/SyncManager.h"
#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/HeldOnAnotherThread.h"
#include "tests/support/TestSupport.h"
#include "tests/deck/EngineRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::CGeneratorSong;

namespace {

using namespace enginerig;

float MaxStep(const std::vector<float>& left, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < left.size(); ++i)
        step = std::max(step, std::fabs(left[i] - left[i - 1]));
    return step;
}

class MessageLog : public CMessageReceiver {
public:
    explicit MessageLog(std::vector<int32_t> ids) : m_ids(std::move(ids))
    {
        for (int32_t id : m_ids)
            RegisterMessageReceiver(id, this);
    }
    ~MessageLog() override
    {
        for (int32_t id : m_ids)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        entries.push_back({id, data, sender, position});
        return false;
    }
    struct Entry {
        int32_t id;
        void* data;
        void* sender;
        double position;
    };
    std::vector<Entry> entries;
    double position = 0.0; // the block's end position while delivering

private:
    std::vector<int32_t> m_ids;
};

} // namespace

TEST(TurntableDecoderTest, SineComesOutAtTheTrackSpeedAndAtPitch)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    struct Case {
        double velocity;
        double expected;
    };
    for (const Case c : {Case{1.0, 1000.0}, Case{1.06, 1060.0}}) {
        EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
        rig.engine->SetVelocity(c.velocity);
        ASSERT_TRUE(rig.WaitDecoded(0.0, 3.0));
        rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
        rig.Render(200); // past the start and the filter settling
        const auto left = Left(rig.Render(static_cast<int>(2.0 / kBlockSeconds)));
        EXPECT_NEAR(PeakFrequency(left, kRate), c.expected, 0.5) << "velocity " << c.velocity;
        EXPECT_NEAR(rig.engine->GetPlayPosition(), (200 + static_cast<int>(2.0 / kBlockSeconds)) * kBlockSeconds *
                                                       c.velocity, 1e-6);
    }
}

TEST(TurntableDecoderTest, SeekIsCrossFaded)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 3.0));
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    const auto steady = Left(rig.Render(400));
    const float natural = MaxStep(steady, 200 * kBlock, steady.size());
    float peak = 0.0f;
    for (size_t i = 200 * kBlock; i < steady.size(); ++i)
        peak = std::max(peak, std::fabs(steady[i]));
    ASSERT_GT(peak, 0.1f);

    // Jump by a quarter period plus some: without a fade the wave would step
    // by about the peak.
    float before = steady.back();
    for (double target : {500.25, 1200.6, 250.0}) {
        rig.engine->SeekToMs(target, ESeekRamps::kClear);
        auto after = Left(rig.Render(4));
        std::vector<float> joined = {before};
        joined.insert(joined.end(), after.begin(), after.end());
        // The old fragment fades out over one block by half a cosine; its
        // weight moves by at most pi / (2 x 32) per frame between two waves
        // of at most `peak`.
        const float allowed = natural + static_cast<float>(M_PI / (2.0 * kBlock)) * 2.0f * peak * 1.05f;
        EXPECT_LE(MaxStep(joined, 1, joined.size()), allowed) << "seek to " << target;
        EXPECT_NEAR(rig.engine->GetPlayPosition(), target / 1000.0 + 4 * kBlockSeconds, 1e-9);
        before = Left(rig.Render(100)).back();
    }
}

TEST(TurntableDecoderTest, BusyLockGivesSilenceThenAResetFilter)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 3.0));
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.Render(100);
    const double position = rig.engine->GetPlayPosition();

    CLock& engineLock = rig.engine->EngineLock();
    testsupport::HeldOnAnotherThread gui(
        [&] {
            engineLock.lock();
            // Re-entered on the same thread: recursive.
            rig.engine->SeekToMs(position * 1000.0, ESeekRamps::kKeep);
        },
        [&] { engineLock.unlock(); });
    platform::ResetRealtimeBlockingCalls();
    {
        platform::RealtimeScope realtime;
        const auto busy = rig.Render(10);
        for (float v : busy)
            ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    EXPECT_TRUE(rig.engine->IsLockHeld());
    // A wake while the lock is busy gives up at once and leaves the hint.
    EXPECT_FALSE(rig.engine->WakeBufferReader(7));
    EXPECT_NE(rig.reader->GetWakeHint(), 7);
    gui.Release();
    EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition(), position);
    EXPECT_TRUE(rig.engine->WakeBufferReader(7));
    EXPECT_EQ(rig.reader->GetWakeHint(), 7);

    const auto first = rig.Render(1);
    EXPECT_NEAR(first[0], 0.0f, 1e-6); // reset filter: the first frame starts from its own input
    EXPECT_NEAR(first[1], 0.0f, 1e-6);
    float later = 0.0f;
    for (float v : rig.Render(20))
        later = std::max(later, std::fabs(v));
    EXPECT_GT(later, 0.1f);
}

// The audio thread's wake leaves an idle reader asleep (its step would find
// nothing to do) and wakes it once something the step reads has changed.
TEST(TurntableDecoderTest, WakeBufferReaderLeavesAnIdleReaderAsleep)
{
    EngineRig rig(5.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 5.0));
    for (int i = 0; i < 20000 && !rig.reader->IsIdle(); ++i) {
        rig.reader->Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(rig.reader->IsIdle());
    rig.reader->startTime = 1; // every wake stamps the clock's time
    EXPECT_TRUE(rig.engine->WakeBufferReader(3));
    EXPECT_EQ(rig.reader->GetWakeHint(), 3);
    EXPECT_EQ(rig.reader->startTime.load(), 1u);
    rig.cache->NoteChange();
    EXPECT_TRUE(rig.engine->WakeBufferReader(4));
    EXPECT_EQ(rig.reader->GetWakeHint(), 4);
    EXPECT_NE(rig.reader->startTime.load(), 1u);
}

TEST(TurntableDecoderTest, EngineLockIsRecursiveOnOneThread)
{
    EngineRig rig(10.0, Sine(1000.0, kRate, 0.5f));
    std::lock_guard<CLock> hold(rig.engine->EngineLock());
    rig.engine->SeekToMs(500.0, ESeekRamps::kClear);
    rig.engine->SeekToSeconds(1.5);
    rig.engine->ClearRampsAndMarkMoved();
    EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition(), 1.5);
    // Positions that are not numbers are refused.
    rig.engine->SeekToMs(std::nan(""), ESeekRamps::kClear);
    rig.engine->SeekToSeconds(INFINITY);
    EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition(), 1.5);
    rig.engine->SetVelocity(std::nan(""));
    EXPECT_EQ(rig.engine->GetVelocity(), 0.0);
}

TEST(TurntableDecoderTest, RateAndStepAreClamped)
{
    struct Case {
        double velocity;
        double songRate;
        double expectedAdvance; // seconds per 32-frame block
        double expectedRate;
    };
    const Case cases[] = {
        {15.0, 44100.0, 15.0 * kBlockSeconds, 15.0},
        {30.0, 44100.0, 20.0 * kBlockSeconds, 20.0},
        {-30.0, 44100.0, -20.0 * kBlockSeconds, -20.0},
        {15.0, 96000.0, 15.0 * kBlockSeconds, 15.0},          // 32.65 samples per frame
        {20.0, 96000.0, 39.4 * kBlock / 96000.0, 20.0},       // 43.5 clamped to 39.4
        {-20.0, 96000.0, -39.4 * kBlock / 96000.0, -20.0},
    };
    for (const Case& c : cases) {
        EngineRig rig(120.0, Sine(1000.0, c.songRate, 0.5f), c.songRate);
        rig.engine->SeekToSeconds(60.0);
        rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
        rig.engine->SetOwnerVelocity(c.velocity);
        rig.Render(2);
        const double before = rig.engine->GetPlayPosition();
        rig.Render(1);
        EXPECT_NEAR(rig.engine->GetPlayPosition() - before, c.expectedAdvance, 1e-9) << c.velocity << " " << c.songRate;
        EXPECT_DOUBLE_EQ(rig.engine->GetLastRate(), c.expectedRate);
    }
}

TEST(TurntableDecoderTest, LongRequestsRenderInPiecesOf32)
{
    EngineRig rig(120.0, Sine(1000.0, 96000.0, 0.5f), 96000.0);
    rig.engine->SeekToSeconds(30.0);
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.engine->SetOwnerVelocity(20.0);
    rig.Render(1);
    const double before = rig.engine->GetPlayPosition();
    std::vector<float> out(2 * 4096 + 2, 7.0f);
    rig.engine->RenderBlock(out.data(), 4096); // 128 pieces at the clamped step
    EXPECT_NEAR(rig.engine->GetPlayPosition() - before, 128 * 39.4 * 32 / 96000.0, 1e-8);
    EXPECT_EQ(out[2 * 4096], 7.0f); // nothing written past the request
    EXPECT_EQ(out[2 * 4096 + 1], 7.0f);

    // An odd length ends with a short piece.
    rig.engine->SetOwnerVelocity(1.0);
    rig.Render(1); // the step glides down inside this block
    const double mid = rig.engine->GetPlayPosition();
    rig.Render(1, 1000);
    EXPECT_NEAR(rig.engine->GetPlayPosition() - mid, 1000 / 44100.0, 1e-9);
}

TEST(TurntableDecoderTest, EndOfTrackPostsAtTheirTimes)
{
    struct Case {
        double length;
        double tolerance;
    };
    for (const Case c : {Case{29.0, 10.0}, Case{31.0, 5.0}}) {
        EngineRig rig(c.length, Sine(1000.0, kRate, 0.5f));
        rig.host.seconds = 4;
        rig.engine->SetDeckIndex(2);
        MessageLog log({kSongHasCrossedFinishLine, kSongHasCrossedFinishPlusToleranceLine, kSongApproachingFinish});
        DeliverPostedMessages();
        log.entries.clear();
        rig.engine->SeekToSeconds(c.length - 6.0);
        rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
        rig.engine->SetOwnerVelocity(20.0);
        std::vector<double> crossedAt(3, -1.0);
        for (int b = 0; b < 2000 && rig.engine->GetPlayPosition() < c.length + c.tolerance + 1.0; ++b) {
            const double p0 = rig.engine->GetPlayPosition();
            rig.Render(1);
            log.position = rig.engine->GetPlayPosition();
            const size_t had = log.entries.size();
            DeliverPostedMessages();
            for (size_t i = had; i < log.entries.size(); ++i) {
                const auto& e = log.entries[i];
                const double threshold = e.id == kSongHasCrossedFinishLine ? c.length
                                         : e.id == kSongApproachingFinish ? c.length - 4.0
                                                                          : c.length + c.tolerance;
                EXPECT_LE(p0, threshold) << e.id;
                EXPECT_LT(threshold, e.position) << e.id;
            }
        }
        ASSERT_EQ(log.entries.size(), 3u) << "length " << c.length;
        EXPECT_EQ(log.entries[0].id, kSongApproachingFinish);
        EXPECT_EQ(log.entries[0].data, rig.engine.get());
        EXPECT_EQ(log.entries[1].id, kSongHasCrossedFinishLine);
        EXPECT_EQ(log.entries[1].data, reinterpret_cast<void*>(intptr_t{2}));
        EXPECT_EQ(log.entries[2].id, kSongHasCrossedFinishPlusToleranceLine);
        EXPECT_EQ(log.entries[2].sender, static_cast<void*>(rig.engine.get()));
    }
}

TEST(TurntableDecoderTest, StartTimeZeroIsFullSpeedInTheFirstBlock)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    rig.Render(3);
    EXPECT_EQ(rig.engine->GetLastRate(), 0.0);
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.Render(1);
    EXPECT_EQ(rig.engine->GetLastRate(), 1.0);

    // With a start time the ramp takes that long.
    rig.engine->SetPaused(true, ERamp::kCut);
    rig.engine->SetStartTime(0.1);
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    int blocks = 0;
    do {
        rig.Render(1);
        ++blocks;
    } while (rig.engine->GetLastRate() < 1.0 && blocks < 1000);
    EXPECT_NEAR(blocks, 100.0 / (kBlockSeconds * 1000.0), 2.0);
}

TEST(TurntableDecoderTest, BrakeStopsAfterItsTime)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.Render(10);
    EXPECT_EQ(rig.engine->GetBrakeTime(), 0.4);
    rig.engine->SetPaused(true, ERamp::kRamped);
    int blocks = 0;
    double previous = 1.0;
    do {
        rig.Render(1);
        ++blocks;
        EXPECT_LE(rig.engine->GetLastRate(), previous);
        previous = rig.engine->GetLastRate();
    } while (rig.engine->GetLastRate() > 0.0 && blocks < 2000);
    EXPECT_NEAR(blocks, 551, 2);
    const double stopped = rig.engine->GetPlayPosition();
    rig.Render(10);
    EXPECT_EQ(rig.engine->GetPlayPosition(), stopped);
    EXPECT_FALSE(rig.engine->IsPlayheadMoving());
}

TEST(TurntableDecoderTest, HeldNudgeReachesItsCapAndKeepsTheTempo)
{
    EngineRig rig(200.0, Sine(1000.0, kRate, 0.5f));
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.engine->SetPitchNudge(EHold::kPress, EPitchDirection::kUp);
    int blocks = 0;
    while (rig.engine->GetNudgeAmount() < 5e-5 && blocks < 20000) {
        rig.Render(1);
        ++blocks;
    }
    EXPECT_NEAR(blocks, 6891, 2);
    rig.engine->SetPitchNudge(EHold::kRelease, EPitchDirection::kUp);
    rig.Render(1);
    const double v = rig.engine->GetVelocity();
    EXPECT_GT(v, 1.0);
    // Sum over the blocks of dt x amount x 1000 with the amount growing by
    // dt x 1e-5 per block.
    const double dt = kBlockSeconds;
    double expected = 1.0;
    for (int b = 1; b <= blocks; ++b)
        expected += dt * std::min(b * dt * 1e-5, 5e-5) * 1000.0;
    EXPECT_NEAR(v, expected, 1e-9);
    rig.Render(100);
    EXPECT_EQ(rig.engine->GetVelocity(), v);
}

TEST(TurntableDecoderTest, KeyLockHeadRates)
{
    struct Case {
        double rate;
        double head;
    };
    const Case cases[] = {{1.5, 1.0},   {1.75, 1.5},  {0.42, 0.44}, {0.3, 0.3},  {0.45, 1.0},
                          {1.0, 1.0},   {2.0, 2.0},   {3.0, 3.0},   {-1.75, -1.5}, {-0.42, -0.44}};
    for (const Case& c : cases)
        EXPECT_NEAR(CTurntableDecoder::KeyLockHeadRate(c.rate), c.head, 1e-12) << c.rate;
}

// The speed bypass with its two bands and their hysteresis: near the
// reference (|r| within 0.95..1.05 of it) only a gap above 0.2 bypasses,
// elsewhere one above 0.04; once bypassed, 0.05 and 0.01.
TEST(TurntableDecoderTest, KeyLockSpeedBypassBands)
{
    struct Case {
        double rate, reference;
        bool already, bypassed;
    };
    const Case cases[] = {
        {1.0, 1.0, false, false},  {1.049, 1.0, false, false}, {1.049, 1.0, true, false},
        {4.1, 4.0, false, false},  {4.1, 4.0, true, true},     {4.19, 4.0, false, false},
        {1.06, 1.0, false, true},  {0.94, 1.0, false, true},   {0.5, 0.52, false, false},
        {0.5, 0.545, false, true}, {0.5, 0.53, false, false},  {0.5, 0.53, true, true},  {0.5, 0.505, true, false},
        {-1.0, 1.0, false, true},  {1.0, 0.0, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKeyLock::SpeedBypasses(c.rate, c.reference, c.already), c.bypassed)
            << c.rate << " against " << c.reference << (c.already ? " (bypassed)" : "");
}

TEST(TurntableDecoderTest, KeyLockKeepsThePitch)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    for (double rate : {0.45, 0.7, 1.25, 1.5}) {
        EngineRig rig(30.0, Sine(1000.0, kRate, 0.5f));
        ASSERT_TRUE(rig.WaitDecoded(0.0, 6.0));
        rig.engine->SetKeyLock(true);
        rig.engine->SetVelocity(rate);
        rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
        rig.Render(100);
        const double before = rig.engine->GetPlayPosition();
        const int blocks = static_cast<int>(1.5 / kBlockSeconds);
        const auto left = Left(rig.Render(blocks));
        EXPECT_NEAR(rig.engine->GetPlayPosition() - before, blocks * kBlockSeconds * rate, 1e-6) << rate;
        EXPECT_NEAR(std::fabs(rig.engine->GetKeyLockHead() - rig.engine->GetPlayPosition()), 0.0, 0.05 + 1e-3);
        EXPECT_NEAR(PeakFrequency(left, kRate), 1000.0, 10.0) << "rate " << rate;
        int zeros = 0;
        for (size_t i = 1; i < left.size(); ++i)
            zeros += left[i] == 0.0f && left[i - 1] == 0.0f;
        EXPECT_EQ(zeros, 0) << "silent frames at rate " << rate;
    }
}

TEST(TurntableDecoderTest, RenderAllocatesNothing)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 5.0));
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    std::vector<float> out(2 * 256);
    rig.engine->RenderBlock(out.data(), kBlock);
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    {
        platform::RealtimeScope realtime;
        for (int b = 0; b < 3000; ++b) {
            if (b == 1000)
                rig.engine->SetKeyLock(true);
            if (b == 2000)
                rig.engine->SetOwnerVelocity(1.3);
            rig.engine->RenderBlock(out.data(), b % 7 == 0 ? 256 : kBlock);
            rig.engine->WakeBufferReader(0);
        }
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}

// The slicer in the render: on a 120 BPM grid a triggered slice moves the
// play position at the next half-slice boundary, a held slice keeps
// jumping; the render neither allocates nor waits, and a block of 0 frames
// changes nothing.
TEST(TurntableDecoderTest, TheSlicerMovesThePlayPositionWithoutAllocatingOrWaiting)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 8.0));
    CTurntableDecoder& engine = *rig.engine;
    {
        auto grid = std::make_unique<CBeatGrid>();
        grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.0, 120.0);
        engine.GetVelocityManager().GetBeatGrid()->SetGrid(std::move(grid));
    }
    engine.SeekToMs(4000.0, ESeekRamps::kClear);
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    engine.Slicer().SetEngaged(true);
    engine.Slicer().MarkDirty();
    std::vector<float> out(2 * 256);
    engine.RenderBlock(out.data(), kBlock);
    ASSERT_TRUE(engine.Slicer().IsRunning());
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    engine.Slicer().TriggerSlice(6); // 7 s
    bool jumped = false;
    {
        platform::RealtimeScope realtime;
        for (int b = 0; b < 1000 && !jumped; ++b) {
            const double before = engine.GetPlayPosition();
            engine.RenderBlock(out.data(), kBlock);
            jumped = engine.GetPlayPosition() - before > 1.0;
        }
        EXPECT_TRUE(jumped);
        EXPECT_NEAR(engine.GetPlayPosition(), 7.0, 0.01);
        engine.Slicer().HoldSlice(0);
        int jumps = 0;
        for (int b = 0; b < 3000; ++b) {
            const double before = engine.GetPlayPosition();
            engine.RenderBlock(out.data(), b % 7 == 0 ? 256 : kBlock);
            jumps += std::fabs(engine.GetPlayPosition() - before) > 0.1;
        }
        EXPECT_GE(jumps, 4);
        const double held = engine.GetPlayPosition();
        engine.RenderBlock(out.data(), 0);
        EXPECT_EQ(engine.GetPlayPosition(), held);
    }
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    FreePostedMessages();
}

// Loops down to 1/32 beat, halving and doubling, rolls, loop adjust, a
// re-quantise, stop at loop end, slip with its return and hot cues: the
// render neither allocates nor waits on a lock.
TEST(TurntableDecoderTest, LoopsSlipAndCuesRenderWithoutAllocatingOrWaiting)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    rig.song->SetBpm(120.0);
    ASSERT_TRUE(rig.WaitDecoded(0.0, 8.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.SeekToMs(2000.0, ESeekRamps::kClear);
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    std::vector<float> out(2 * 256);
    engine.RenderBlock(out.data(), kBlock);
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    // Each step runs on this (control) thread between runs of blocks.
    const std::vector<std::function<void()>> steps = {
        [&] { engine.ToggleSlipMode(); },
        [&] { engine.StartAutoLoop(1.0 / 32.0); },
        [&] { engine.HalveLoop(); },
        [&] { engine.DoubleLoop(); },
        [&] { engine.StartRoll(1.0 / 8.0, 4); },
        [&] { engine.Loops().AddJogAdjustment(ELoopPoint::kIn, 5.0); engine.SetPlatterPosition(3.0); },
        [&] { engine.EndRoll(); },
        [&] { engine.RequestRequantise(); },
        [&] { engine.SetStopAtLoopEnd(true); engine.StartAutoLoop(0.25); },
        [&] { engine.SetStopAtLoopEnd(false); engine.TogglePlay(EPlay::kPlay, ERamp::kCut); },
        [&] { engine.StartAutoLoop(4.0); },
        [&] { engine.GetVelocityManager().SetReverse(true); engine.SetOwnerVelocity(-1.0); },
        [&] { engine.GetVelocityManager().SetReverse(false); engine.SetOwnerVelocity(1.0); },
        [&] { engine.SetLoopEnabled(false, false); },
        [&] { engine.TriggerHotCue(EHold::kPress, 1500.0); },
        [&] { engine.TriggerHotCue(EHold::kRelease, 1500.0); },
        [&] { engine.PressCue(EHold::kPress); },
        [&] { engine.PressCue(EHold::kRelease); },
    };
    bool sawShortLoop = false, sawSlipReturn = false, sawRoll = false, sawStop = false;
    for (const auto& step : steps) {
        step();
        const bool slipping = engine.IsSlipActive();
        {
            platform::RealtimeScope realtime;
            for (int b = 0; b < 300; ++b)
                engine.RenderBlock(out.data(), b % 7 == 0 ? 256 : kBlock);
        }
        sawShortLoop |= engine.IsLoopActive() && engine.GetLoopOutMs() - engine.GetLoopInMs() < 16.0;
        sawSlipReturn |= slipping && !engine.IsSlipActive();
        sawRoll |= engine.IsRollActive();
        sawStop |= engine.IsPaused();
    }
    EXPECT_TRUE(sawRoll);
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(sawShortLoop);
    EXPECT_TRUE(sawSlipReturn);
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    FreePostedMessages();
}

TEST(TurntableDecoderTest, HeldControlsFromAConcurrentThreadReachTheRenderInOrderWithoutAllocating)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 5.0));
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.Render(2);

    // Far more presses than the queue holds, with no block to take them (no
    // sound device): the controls neither block for good nor lose their
    // order, and the last state holds.
    for (int i = 0; i < 1000; ++i) {
        rig.engine->SetTransportModifier(ETransportModifier::kFastForward, EHold::kPress);
        rig.engine->SetTransportModifier(ETransportModifier::kFastForward, EHold::kRelease);
    }
    rig.engine->SetTransportModifier(ETransportModifier::kFastForward, EHold::kPress);
    rig.Render(10);
    EXPECT_NEAR(rig.engine->GetLastRate(), 1.0 + 10 * 0.005, 1e-9);
    rig.engine->SetTransportModifier(ETransportModifier::kFastForward, EHold::kRelease);
    rig.Render(1);
    EXPECT_EQ(rig.engine->GetLastRate(), 1.0);

    // A control thread presses and lets go while the audio thread renders.
    std::atomic<bool> done{false};
    std::thread gui([&] {
        for (int i = 0; i < 5000; ++i) {
            rig.engine->SetPitchBend(EHold::kPress, EPitchDirection::kUp);
            rig.engine->SetPitchBend(EHold::kRelease, EPitchDirection::kUp);
        }
        done.store(true);
    });
    std::vector<float> out(2 * kBlock);
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    {
        platform::RealtimeScope realtime;
        for (int b = 0; b < 3000 || !done.load(); ++b)
            rig.engine->RenderBlock(out.data(), kBlock);
    }
    gui.join();
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    rig.Render(1);
    EXPECT_EQ(rig.engine->GetBendAmount(), 0.0); // released last
    EXPECT_EQ(rig.engine->GetLastRate(), 1.0);
}

TEST(TurntableDecoderTest, WithoutASongBlocksAreSilent)
{
    CTurntableDecoder engine;
    std::vector<float> out(64, 1.0f);
    engine.TogglePlay(EPlay::kPlay, ERamp::kRamped);
    engine.RenderBlock(out.data(), 32);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    engine.RenderBlock(nullptr, 32);
    engine.RenderBlock(out.data(), 0);
    EXPECT_EQ(engine.TakePeakLevel(0), CTurntableDecoder::kSilentPeak);
    EXPECT_EQ(engine.TakePeakLevel(2), -10001.0f);
    EXPECT_FALSE(engine.WakeBufferReader(0)); // no deck manager
    EXPECT_EQ(engine.GetEffectiveBPM(), 120.0);
}

// Counts the times a deck says it may leave rest.
class CountingRestListener : public CDeckRestListener {
public:
    void OnDeckMayMove() override { ++wakes; }
    std::atomic<int> wakes{0};
};

TEST(TurntableDecoderTest, AnEmptySettledDeckIsAtRestAndEveryControlThatCanMoveItTellsItsListener)
{
    enginerig::EngineRig rig(2.0, enginerig::Sine(1000.0, enginerig::kRate, 0.5));
    const auto settle = [](CTurntableDecoder& e) {
        for (int i = 0; i < 2000 && !e.IsAtRest(); ++i)
            e.RenderBlock(nullptr, 32);
    };
    struct Case {
        const char* name;
        std::function<void(CTurntableDecoder&)> control;
        bool leavesRest; // still off rest after the next block
    };
    const std::vector<Case> cases = {
        {"load", [&](CTurntableDecoder& e) { e.SetSong(rig.song, rig.cache.get(), rig.reader); }, true},
        {"play", [](CTurntableDecoder& e) { e.TogglePlay(EPlay::kPlay, ERamp::kRamped); }, true},
        {"held cue", [](CTurntableDecoder& e) { e.PressCue(EHold::kPress); }, true},
        {"held hot cue", [](CTurntableDecoder& e) { e.TriggerHotCue(EHold::kPress, 500.0); }, true},
        {"seek", [](CTurntableDecoder& e) { e.SeekToMs(1000.0, ESeekRamps::kClear); }, false},
        {"scratch", [](CTurntableDecoder& e) { e.PlatterTouch(EHold::kPress, ETouch::kScratch); }, true},
        {"scratch move", [](CTurntableDecoder& e) { e.ScratchMove(0.1); }, false},
        {"platter feed", [](CTurntableDecoder& e) { e.SetPlatterSpeed(1.0); }, false},
        {"jog", [](CTurntableDecoder& e) { e.JogNudge(0.05); }, false},
        {"rate", [](CTurntableDecoder& e) { e.SetVelocity(1.08); }, false},
        {"platter mode", [](CTurntableDecoder& e) { e.SetInternalMode(false); }, false},
        {"loop", [](CTurntableDecoder& e) { e.StartAutoLoop(4.0); }, false},
        {"roll", [](CTurntableDecoder& e) { e.StartRoll(1.0); }, false},
        {"queued bend", [](CTurntableDecoder& e) { e.SetPitchBend(EHold::kPress, EPitchDirection::kUp); }, true},
        {"queued jump", [](CTurntableDecoder& e) { e.RequestJumpToEnd(); }, false},
        {"rewind", [](CTurntableDecoder& e) { e.SetTransportModifier(ETransportModifier::kRewind, EHold::kPress); },
         true},
    };
    for (const Case& c : cases) {
        CTurntableDecoder engine;
        CountingRestListener listener;
        engine.SetRestListener(&listener);
        settle(engine);
        ASSERT_TRUE(engine.IsAtRest()) << c.name;
        // Its own blocks never call it back.
        for (int i = 0; i < 100; ++i)
            engine.RenderBlock(nullptr, 32);
        ASSERT_TRUE(engine.IsAtRest()) << c.name;
        ASSERT_EQ(listener.wakes.load(), 0) << c.name;
        // Every control leaves the deck off rest until a block has seen it.
        c.control(engine);
        EXPECT_GT(listener.wakes.load(), 0) << c.name;
        EXPECT_FALSE(engine.IsAtRest()) << c.name;
        engine.RenderBlock(nullptr, 32);
        EXPECT_EQ(engine.IsAtRest(), !c.leavesRest) << c.name;
        engine.SetSong(nullptr, nullptr, nullptr);
    }

    // A deck told to play without a song rests once its speed is reached;
    // paused, it leaves rest while it brakes and rests again at a stop.
    CTurntableDecoder engine;
    engine.TogglePlay(EPlay::kPlay, ERamp::kRamped);
    settle(engine);
    EXPECT_TRUE(engine.IsAtRest());
    EXPECT_GT(engine.GetLastRate(), 0.9);
    engine.SetBrakeTime(0.5);
    engine.TogglePlay(EPlay::kPause, ERamp::kRamped);
    engine.RenderBlock(nullptr, 32);
    EXPECT_FALSE(engine.IsAtRest());
    settle(engine);
    EXPECT_TRUE(engine.IsAtRest());
    EXPECT_EQ(engine.GetLastRate(), 0.0);
    // A platter that drives the deck keeps it off rest.
    engine.SetInternalMode(false);
    engine.SetPlatterPosition(1.0);
    settle(engine);
    EXPECT_FALSE(engine.IsAtRest());
}

TEST(TurntableDecoderTest, BarPhaseAndNearestBarStart)
{
    CTurntableDecoder engine;
    auto grid = std::make_unique<CBeatGrid>();
    grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.5, 120.0);
    engine.GetVelocityManager().GetOwnGridHolder().SetGrid(std::move(grid));
    struct Case {
        double time;
        double phase;
    };
    // Beat 0 at 0.5 s, half a second per beat, four beats per bar.
    const Case cases[] = {{0.5, 0.0}, {1.0, 0.25}, {2.25, 0.875}, {2.5, 0.0}, {0.0, 0.75}, {-1.0, 0.25}};
    for (const Case& c : cases)
        EXPECT_NEAR(engine.GetBarPhaseAt(c.time), c.phase, 1e-9) << c.time;
    EXPECT_NEAR(engine.GetNearestBarStart(1.0), 0.5, 1e-9);
    EXPECT_NEAR(engine.GetNearestBarStart(2.0), 2.5, 1e-9);
}

TEST(TurntableDecoderTest, TempoSyncFollowsTheToldTempo)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    rig.song->SetBpm(120.0);
    rig.engine->SetBPM(126.0);
    rig.engine->SetSyncMode(CSyncableObject::kTempoSync, true);
    rig.engine->ApplySync();
    EXPECT_NEAR(rig.engine->GetVelocity(), 1.05, 1e-12);
    EXPECT_TRUE(rig.engine->IsLocked());
    rig.engine->GetVelocityManager().SetQuartzLock(true);
    rig.engine->ApplySync();
    EXPECT_EQ(rig.engine->GetVelocity(), 1.0);
}

TEST(TurntableDecoderTest, LoadedDeckStartsAtTheFirstSound)
{
    // 1.3 s of silence, then a tone.
    const auto tone = Sine(440.0, kRate, 0.5f);
    EngineRig rig(20.0, [tone](int64_t frame, int channel) { return frame < 57330 ? 0.0f : tone(frame, channel); },
                  kRate, true);
    // The deck stands while the reader decodes: the hand-over waits for it.
    for (int tries = 0; tries < 20000 && !rig.reader->IsLeadInFound(); ++tries) {
        rig.Render(1);
        rig.reader->Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(rig.reader->IsLeadInFound());
    rig.Render(1);
    const double first = rig.reader->GetLeadInFrames() / kRate;
    EXPECT_NEAR(first, 1.3, 0.05);
    EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition(), first);
    EXPECT_DOUBLE_EQ(rig.engine->GetMainCueMs(), first * 1000.0);
    // The reader is told of the stored cue.
    EXPECT_TRUE(rig.reader->TakeCueChanged());
    EXPECT_DOUBLE_EQ(rig.reader->GetReportedCueMs(), first * 1000.0);
    EXPECT_FALSE(rig.reader->TakeCueChanged());

    // Once moved by hand, the deck stays where it was put.
    EngineRig moved(20.0, [tone](int64_t frame, int channel) { return frame < 57330 ? 0.0f : tone(frame, channel); },
                    kRate, true);
    for (int tries = 0; tries < 20000 && !moved.reader->IsLeadInFound(); ++tries) {
        moved.reader->Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(moved.reader->IsLeadInFound());
    moved.engine->SeekToMs(250.0, ESeekRamps::kClear);
    moved.Render(5);
    EXPECT_DOUBLE_EQ(moved.engine->GetPlayPosition(), 0.25);
}

TEST(TurntableDecoderTest, CensorPlaysBackwardsAndReturnsWhereTheTrackWouldBe)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    rig.engine->SeekToSeconds(5.0);
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.Render(10);
    const double start = rig.engine->GetPlayPosition();
    rig.engine->SetTransportModifier(ETransportModifier::kCensor, EHold::kPress);
    rig.Render(1);
    rig.Render(99);
    EXPECT_LT(rig.engine->GetPlayPosition(), start);
    EXPECT_EQ(rig.engine->GetLastRate(), -1.0);
    rig.engine->SetTransportModifier(ETransportModifier::kCensor, EHold::kRelease);
    EXPECT_NEAR(rig.engine->GetPlayPosition(), start + 100 * kBlockSeconds, 1e-9);
}

TEST(TurntableDecoderTest, ScrubAndSeekSpeed)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    rig.engine->SeekToSeconds(30.0);
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.Render(2);
    struct Case {
        ETransportModifier modifier;
        int blocks;
        double rate; // of the last block
    };
    const Case cases[] = {
        {ETransportModifier::kFastForward, 10, 1.0 + 10 * 0.005}, // +0.005 per block
        {ETransportModifier::kFastForward, 2000, 5.0},            // ... up to 5
        {ETransportModifier::kRewind, 10, 1.0 - 10 * 0.005},
        {ETransportModifier::kRewind, 2000, -5.0},                // ... down to -5
    };
    for (const Case& c : cases) {
        rig.engine->SetTransportModifier(c.modifier, EHold::kPress);
        rig.Render(c.blocks);
        EXPECT_NEAR(rig.engine->GetLastRate(), c.rate, 1e-9) << int(c.modifier) << " " << c.blocks;
        // The release reaches the render with the next block: from it on
        // the offset is gone.
        rig.engine->SetTransportModifier(c.modifier, EHold::kRelease);
        rig.Render(1);
        EXPECT_EQ(rig.engine->GetScrubOffset(), 0.0);
        EXPECT_EQ(rig.engine->GetLastRate(), 1.0);
    }
    rig.engine->SetTransportModifier(ETransportModifier::kSeekSpeed, EHold::kPress, -2.5);
    rig.Render(1);
    EXPECT_EQ(rig.engine->GetLastRate(), -2.5);
    rig.engine->SetTransportModifier(ETransportModifier::kSeekSpeed, EHold::kRelease);
    rig.Render(1);
    EXPECT_EQ(rig.engine->GetLastRate(), 1.0);
}

TEST(TurntableDecoderTest, BeatSyncMovesOntoTheMasterPhaseThenDropsToTempoSyncWhenLost)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    rig.song->SetBpm(120.0);
    auto grid = std::make_unique<CBeatGrid>();
    grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.5, 120.0);
    rig.engine->GetVelocityManager().GetBeatGrid()->SetGrid(std::move(grid));
    rig.engine->SeekToSeconds(0.5); // bar phase 0
    rig.engine->SetBPM(120.0);
    rig.engine->SetSyncMode(CSyncableObject::kBeatSync, true);

    // A quarter bar behind: four beats of half a second, a quarter of them.
    rig.engine->SetMasterPhase(0.25);
    rig.engine->ApplySync();
    EXPECT_NEAR(rig.engine->GetPlayPosition(), 1.0, 1e-9);
    EXPECT_TRUE(rig.engine->IsLocked());
    EXPECT_EQ(rig.engine->GetSyncMode(), CSyncableObject::kBeatSync);
    EXPECT_NEAR(rig.engine->GetVelocity(), 1.0, 1e-12);

    // Within 0.001 of the master: left alone.
    rig.engine->SetMasterPhase(0.2505);
    rig.engine->ApplySync();
    EXPECT_NEAR(rig.engine->GetPlayPosition(), 1.0, 1e-9);

    // Locked and further off than a 64th of a beat: tempo sync only.
    rig.engine->SetMasterPhase(0.3);
    rig.engine->ApplySync();
    EXPECT_EQ(rig.engine->GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_NEAR(rig.engine->GetPlayPosition(), 1.0, 1e-9);
}

TEST(TurntableDecoderTest, InstantDoubleIsTakenAtTheTargetsNextBlock)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    rig.engine->SeekToSeconds(7.5);
    rig.engine->SetVelocity(1.2);
    CTurntableDecoder target;
    CTurntableDecoder::SetInstantDoubleHandover(rig.engine.get(), &target);

    // While the source is busy on another thread the pair waits.
    CLock& engineLock = rig.engine->EngineLock();
    testsupport::HeldOnAnotherThread gui([&] { engineLock.lock(); }, [&] { engineLock.unlock(); });
    target.RenderBlock(nullptr, kBlock);
    EXPECT_EQ(target.GetPlayPosition(), 0.0);
    gui.Release();

    rig.engine->RenderBlock(nullptr, kBlock); // another engine's block leaves the pair alone
    target.RenderBlock(nullptr, kBlock);
    EXPECT_DOUBLE_EQ(target.GetPlayPosition(), 7.5);
    EXPECT_DOUBLE_EQ(target.GetVelocity(), 1.2);
    target.SeekToSeconds(1.0);
    target.RenderBlock(nullptr, kBlock);
    EXPECT_DOUBLE_EQ(target.GetPlayPosition(), 1.0); // taken once
}

TEST(TurntableDecoderTest, SyncLockIsDroppedJustBeforeAGridMarkerWhenOthersAreLocked)
{
    struct Case {
        double before; // seconds before the marker
        bool otherLocked;
        bool stillLocked;
    };
    const Case cases[] = {
        {0.002, true, false},
        {0.002, false, true},   // the only locked object keeps its lock
        {0.01, true, true},     // further than 1/256 s away
        {-0.002, true, true},   // just past the marker
    };
    for (const Case& c : cases) {
        // The locked engines are counted by the coordinator they registered with.
        CSyncManager coordinator;
        SetSyncCoordinator(&coordinator);
        CTurntableDecoder engine;
        CTurntableDecoder other;
        engine.Register();
        other.Register();
        ASSERT_TRUE(coordinator.Step());
        auto grid = std::make_unique<CBeatGrid>();
        grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 1.0, 120.0);
        engine.GetVelocityManager().GetBeatGrid()->SetGrid(std::move(grid));
        engine.SeekToSeconds(1.0 - c.before);
        engine.SetLocked(true);
        other.SetLocked(c.otherLocked);
        EXPECT_EQ(coordinator.CountLocked(), c.otherLocked ? 2 : 1);
        engine.RenderBlock(nullptr, kBlock);
        EXPECT_EQ(engine.IsLocked(), c.stillLocked) << c.before << " " << c.otherLocked;
        engine.Unregister();
        other.Unregister();
        SetSyncCoordinator(nullptr);
    }
}

TEST(TurntableDecoderTest, OutputFrameIReadsTheBlockStartPlusISteps)
{
    EngineRig rig(20.0, Sine(1000.0, kRate, 0.5f));
    rig.engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    rig.Render(1);
    for (int i : {0, 1, 31})
        EXPECT_DOUBLE_EQ(rig.engine->GetReadPosition(i), i) << i;
    EXPECT_DOUBLE_EQ(rig.engine->GetPlayPosition(), 32 / kRate);
    rig.Render(1);
    EXPECT_DOUBLE_EQ(rig.engine->GetReadPosition(0), 32.0);

    // From a speed change on, the step glides across the block.
    rig.engine->SetOwnerVelocity(0.5);
    rig.Render(1);
    EXPECT_DOUBLE_EQ(rig.engine->GetReadPosition(0), 64.0);
    EXPECT_NEAR(rig.engine->GetReadPosition(1) - rig.engine->GetReadPosition(0), 1.0 - 0.5 / 32, 1e-9);
    rig.Render(1);
    EXPECT_NEAR(rig.engine->GetReadPosition(1) - rig.engine->GetReadPosition(0), 0.5, 1e-9);
}

namespace {

class MasterCoordinator : public CSyncCoordinatorLink {
public:
    void AddPending(CSyncableObject*) override {}
    void RemoveActive(CSyncableObject*) override {}
    double GetMasterTempo() const override { return -1.0; }
    bool IsTempoMaster(const CSyncableObject* object) const override { return object == master; }
    int CountLocked() override { return 0; }
    const CSyncableObject* master = nullptr;
};

// Short bursts every half second from `first` on: clear onsets.
std::function<float(int64_t, int)> Clicks(double first)
{
    return [first](int64_t frame, int) {
        const double t = frame / kRate - first;
        const double inPeriod = t - 0.5 * std::floor(t / 0.5);
        return t >= 0.0 && inPeriod < 0.01 ? static_cast<float>(0.8 * std::sin(2.0 * M_PI * 2000.0 * inPeriod)) : 0.0f;
    };
}

} // namespace

TEST(TurntableDecoderTest, PhaseSnapLinesTheNearestOnsetsUp)
{
    EngineRig own(20.0, Clicks(0.1));
    EngineRig master(20.0, Clicks(0.3));
    ASSERT_TRUE(own.WaitDecoded(0.0, 6.0));
    ASSERT_TRUE(master.WaitDecoded(0.0, 6.0));
    MasterCoordinator coordinator;
    coordinator.master = master.engine.get();
    CSyncCoordinatorLink* previous = GetSyncCoordinator();
    SetSyncCoordinator(&coordinator);

    own.engine->SeekToSeconds(2.02);
    master.engine->SeekToSeconds(3.05);
    double ownOnset = 0.0;
    double masterOnset = 0.0;
    ASSERT_TRUE(own.cache->FindNearbyOnset(4.0, 2.02, ownOnset));
    ASSERT_TRUE(master.cache->FindNearbyOnset(4.0, 3.05, masterOnset));
    EXPECT_NEAR(ownOnset, 2.1, 0.02);
    EXPECT_NEAR(masterOnset, 3.3, 0.02);

    own.engine->AlignPhase(); // no request: nothing
    EXPECT_DOUBLE_EQ(own.engine->GetPlayPosition(), 2.02);
    own.engine->SetPhaseSnapRequest(true);
    own.engine->AlignPhase();
    EXPECT_NEAR(own.engine->GetPlayPosition(), 3.05 - masterOnset + ownOnset, 1e-9);
    EXPECT_FALSE(own.engine->IsPhaseSnapRequested());

    // The master itself does not move.
    master.engine->SetPhaseSnapRequest(true);
    master.engine->AlignPhase();
    EXPECT_DOUBLE_EQ(master.engine->GetPlayPosition(), 3.05);
    SetSyncCoordinator(previous);
}

// The cross-fade's 16.16 walk of the 4096-entry table: the running fade
// covers 2^22 per block (64 blocks span the table), the fragment flag takes
// the rest of the counter within the block, and without a counter the block
// covers the cosine (entries 3584..4095). For every block length 1..32 and
// every counter (and beyond) no frame reads outside the table, and the
// weights fall from 1 to near 0 over the planned span.
TEST(TurntableDecoderTest, CrossfadeIndexStaysInsideTheTable)
{
    for (int frames = 1; frames <= 32; ++frames) {
        for (int counter = -1; counter <= 65; ++counter) {
            for (const bool fragment : {false, true}) {
                const CJumpCrossfade::SPlan plan = CJumpCrossfade::Plan(counter, fragment, frames);
                const uint64_t last = plan.start + static_cast<uint64_t>(plan.step) * static_cast<uint64_t>(frames - 1);
                ASSERT_LT(last >> 16, 4096u) << frames << " frames, counter " << counter << (fragment ? ", fragment" : "");
                for (int i = 1; i < frames; ++i)
                    ASSERT_GE(CJumpCrossfade::EntryOf(plan, i), CJumpCrossfade::EntryOf(plan, i - 1));
            }
        }
        // A whole running fade walks entries 0..4095 once, in order.
        int previous = -1;
        for (int n = 64; n >= 1; --n) {
            const CJumpCrossfade::SPlan plan = CJumpCrossfade::Plan(n, false, frames);
            EXPECT_EQ(plan.start, static_cast<uint32_t>((64 - n) * (1 << 22) + ((1 << 22) / frames) / 2));
            for (int i = 0; i < frames; ++i) {
                const int entry = CJumpCrossfade::EntryOf(plan, i);
                EXPECT_GE(entry, previous);
                previous = entry;
            }
        }
        EXPECT_LT(CJumpCrossfade::Weight(previous), 0.01f);
        // The one-block fade starts in the cosine part.
        EXPECT_GE(CJumpCrossfade::EntryOf(CJumpCrossfade::Plan(0, false, frames), 0), 3584);
    }
    EXPECT_EQ(CJumpCrossfade::Weight(0), 1.0f);
    EXPECT_EQ(CJumpCrossfade::Weight(3583), 1.0f);
    EXPECT_NEAR(CJumpCrossfade::Weight(3840), 0.5f, 1e-6f);
    EXPECT_NEAR(CJumpCrossfade::Weight(4095), 0.5f + 0.5f * static_cast<float>(std::cos(511.0 * M_PI / 512.0)), 1e-7f);
}

// A seek far beyond the decoded audio while the reader can decode nothing
// (the test holds the cache's lock, as a busy reader would be late): the
// old audio plays on from the snapshot, with no step larger than the wave's
// own, for longer than the 64-block fade; a second far seek during the
// fade goes on with the audio heard (the snapshot is re-based), and a jump
// into decoded audio during a fade fades what is heard out within one
// block; when the new audio arrives after the fade the old fades out within
// a block. Neither the bridge nor the fades allocate or wait on a lock.
TEST(TurntableDecoderTest, AJumpBeyondTheDecodedAudioIsBridgedWithoutAllocatingOrWaiting)
{
    EngineRig rig(300.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 5.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    const auto steady = Left(rig.Render(300));
    const float natural = MaxStep(steady, 200 * kBlock, steady.size());
    float peak = 0.0f;
    for (size_t i = 200 * kBlock; i < steady.size(); ++i)
        peak = std::max(peak, std::fabs(steady[i]));
    std::vector<float> left;
    std::vector<float> out(2 * kBlock);
    auto render = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            {
                platform::RealtimeScope realtime;
                engine.RenderBlock(out.data(), kBlock);
                engine.WakeBufferReader(1);
            }
            for (int i = 0; i < kBlock; ++i)
                left.push_back(out[size_t(2 * i)]);
        }
    };
    size_t decodedJump = 0;
    {
        std::lock_guard<CLock> hold(rig.cache->Lock());
        testsupport::ResetRealtimeAllocations();
        platform::ResetRealtimeBlockingCalls();
        engine.SeekToMs(200000.0, ESeekRamps::kClear);
        render(1);
        EXPECT_EQ(engine.GetCrossfadeCounter(), 63);
        render(99);
        EXPECT_EQ(engine.GetCrossfadeCounter(), 0);
        engine.SeekToMs(150000.0, ESeekRamps::kClear);
        render(30);
        engine.SeekToMs(250000.0, ESeekRamps::kClear); // inside the fade: the snapshot is re-based
        render(30);
        EXPECT_GT(engine.GetCrossfadeCounter(), 0);
        decodedJump = left.size();
        engine.SeekToMs(2000.25, ESeekRamps::kClear); // decoded before the first jump
        render(40);
        EXPECT_EQ(engine.GetCrossfadeCounter(), 0);
    }
    std::vector<float> joined = {steady.back()};
    joined.insert(joined.end(), left.begin(), left.end());
    EXPECT_LE(MaxStep(joined, 1, decodedJump + 1), natural * 1.05f) << "the old wave goes on across the jumps";
    // The fade into decoded audio: the old fragment's weight moves by at
    // most pi / (2 x 32) per frame between two waves of at most `peak`.
    const float allowed = natural + static_cast<float>(M_PI / (2.0 * kBlock)) * 2.0f * peak * 1.05f;
    EXPECT_LE(MaxStep(joined, decodedJump, joined.size()), allowed);
    float quietest = 1.0f;
    for (size_t b = 0; b < left.size() / kBlock; ++b) {
        float blockPeak = 0.0f;
        for (int i = 0; i < kBlock; ++i)
            blockPeak = std::max(blockPeak, std::fabs(left[b * kBlock + size_t(i)]));
        quietest = std::min(quietest, blockPeak);
    }
    EXPECT_GT(quietest, 0.2f) << "no silent block while the reader is held";
    EXPECT_NEAR(engine.GetPlayPosition(), 2.00025 + 40 * kBlockSeconds, 1e-6);

    // A far jump bridged past its fade, then the new audio arrives.
    {
        std::lock_guard<CLock> hold(rig.cache->Lock());
        engine.SeekToMs(200000.0, ESeekRamps::kClear);
        render(100);
    }
    ASSERT_TRUE(rig.WaitDecoded(200.0, 200.5));
    left.clear();
    render(20);
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    EXPECT_NEAR(engine.GetPlayPosition(), 200.0 + 120 * kBlockSeconds, 1e-6);
}

// The views' copy of the analysis record is the cache's spectral record of
// the analysis frame under the play position, block after block (its bands,
// onset flag and zero crossing: the onset distances are revised by the
// reader as later blocks come in, so the copy leaves them out).
TEST(TurntableDecoderTest, TheViewsRecordIsTheCachesRecordUnderThePlayHead)
{
    // Noise from an integer hash: every analysis frame's record differs.
    EngineRig rig(30.0, [](int64_t frame, int channel) {
        uint32_t h = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(channel) * 40503u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        return static_cast<float>(h & 0xFFFF) / 65536.0f - 0.5f;
    });
    ASSERT_TRUE(rig.WaitDecoded(0.0, 8.0));
    CTurntableDecoder& engine = *rig.engine;
    CSpectralRecord record{};
    EXPECT_FALSE(engine.GetCurrentAnalysisRecord(record)) << "nothing copied before the first block";
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    VAdariroDodAzadoz& cache = *rig.cache;
    int compared = 0;
    for (int round = 0; round < 40; ++round) {
        rig.Render(37);
        ASSERT_TRUE(engine.GetCurrentAnalysisRecord(record));
        const double seconds = engine.GetPlayPosition();
        const auto frame = static_cast<int32_t>(
            std::trunc(cache.GetSampleRate() * seconds * cache.GetAnalysisFramesPerBlock() / cache.GetFramesPerBlock()));
        CSpectralRecord expected{};
        int32_t count = 0;
        {
            std::lock_guard<CLock> guard(cache.Lock());
            ASSERT_TRUE(cache.CopyFrameRecords(frame, frame + 1, &expected, count));
        }
        ASSERT_EQ(count, 1);
        for (int band = 0; band < 8; ++band) {
            EXPECT_EQ(record.left[band], expected.left[band]) << "frame " << frame << " band " << band;
            EXPECT_EQ(record.right[band], expected.right[band]) << "frame " << frame << " band " << band;
        }
        EXPECT_EQ(record.onset, expected.onset);
        EXPECT_EQ(record.zeroCrossing, expected.zeroCrossing);
        ++compared;
    }
    EXPECT_EQ(compared, 40);
}
