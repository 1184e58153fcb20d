// Scratching and the platter modes of the deck engine: touch, scratch and
// release, a platter driving the deck by its speed or its position, the
// drift correction, the speed reads, the tracking constants and the cue
// jump aligned to the platter's turn.
#include "deck/TurntableDecoder.h"

#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongInfo.h"
#include "platform/RealtimeThread.h"
#include "tests/deck/EngineRig.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace enginerig;

// The play position's move in one block at `rate` after `previous`, in
// seconds, as the read positions glide from one step to the next (song and
// output at 44100 Hz).
double GlideMove(double previous, double rate, int frames = kBlock)
{
    return (frames * previous + (rate - previous) * (frames + 1) / 2.0) / kRate;
}

// A platter turning at `speed` seconds per second, its position written
// before every block.
struct FedPlatter {
    CTurntableDecoder& engine;
    double position;
    void Turn(double speed, double jitter = 0.0)
    {
        position += speed * kBlockSeconds;
        engine.SetPlatterPosition(position + jitter);
    }
};

// Songs made while it lives get their grid holders on first use, as in the
// program.
struct SongGridHolders {
    SongGridHolders() { InstallSongBeatGridHolders(); }
    ~SongGridHolders() { SetBeatGridHolderFactory(nullptr); }
    SongGridHolders(const SongGridHolders&) = delete;
    SongGridHolders& operator=(const SongGridHolders&) = delete;
};

TEST(PlatterModesTest, TrackingConstantsFollowTheControlKind)
{
    struct Case {
        int32_t kind;
        bool fine;
        int32_t lower, upper, window;
        double offset;
    };
    const Case cases[] = {
        {2, false, 617, 620, 685, 17.0},  {2, true, 617, 620, 685, 17.0},  {3, false, 922, 985, 1105, 22.0},
        {0, false, 900, 963, 1018, 3.0},  {5, true, 900, 963, 1018, 3.05}, {1, false, 900, 963, 1018, 3.0},
    };
    CTurntableDecoder engine;
    for (const Case& c : cases) {
        engine.SetTrackingControlKind(c.kind, c.fine);
        const auto& p = engine.GetTrackingParameters();
        EXPECT_EQ(p.lower, c.lower) << c.kind;
        EXPECT_EQ(p.upper, c.upper) << c.kind;
        EXPECT_EQ(p.window, c.window) << c.kind;
        EXPECT_DOUBLE_EQ(p.offset, c.offset) << c.kind;
    }
    FreePostedMessages();
}

// One revolution is 1.8 s of audio; the platter's phase is its position
// less the tracking offset (3 s for kind 0) in ms, modulo 1800.
TEST(PlatterModesTest, SeekToCueLandsWhereTheAlignmentModePutsItInThePlattersTurn)
{
    using A = CPlatterControl::EAlignment;
    struct Case {
        double platter;
        A mode;
        double expectedMs;
    };
    const Case cases[] = {
        {3.5, A::kNone, 10000},      {3.5, A::kPhase, 10500},      {3.5, A::kNextTurn, 8700},
        {3.5, A::kNearest, 10500},   {4.25, A::kPhase, 11250},     {4.25, A::kNextTurn, 9450},
        {4.25, A::kNearest, 9450},   {2.0, A::kPhase, 10800},      {2.0, A::kNextTurn, 9000},
        {2.0, A::kNearest, 10800},   {12.875, A::kPhase, 10875},   {12.875, A::kNearest, 10875},
        {3.9375, A::kNearest, 9137},   {3.0, A::kNextTurn, 8200},
    };
    EngineRig rig(30.0, Sine(1000.0, kRate, 0.5f));
    for (const Case& c : cases) {
        rig.engine->SetPlatterPosition(c.platter);
        rig.engine->SetPlatterAlignment(c.mode);
        rig.engine->SeekToCue(10000.0);
        EXPECT_NEAR(rig.engine->GetPlayPosition() * 1000.0, c.expectedMs, 1e-6)
            << c.platter << " mode " << static_cast<int>(c.mode);
    }
}

// A touch stops the deck within the first block; a scratch of 0.1 platter
// units moves it 180 ms on; a release with a ramp time brings it back up
// over that time.
TEST(PlatterModesTest, TouchStopsScratchMovesAndReleaseRampsUp)
{
    EngineRig rig(30.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 5.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    rig.Render(200);
    const double before = engine.GetPlayPosition();
    engine.PlatterTouch(EHold::kPress, ETouch::kScratch);
    EXPECT_TRUE(engine.IsPlatterTouched());
    rig.Render(1);
    const double stopped = engine.GetPlayPosition();
    EXPECT_LT(stopped - before, kBlockSeconds); // gliding down inside the block
    rig.Render(50);
    EXPECT_DOUBLE_EQ(engine.GetPlayPosition(), stopped);
    EXPECT_EQ(engine.GetLastRate(), 0.0);

    engine.ScratchMove(0.1);
    rig.Render(200);
    EXPECT_NEAR(engine.GetPlayPosition() - stopped, 0.180, 0.0005);

    // Let go with 0.3 s: the speed climbs from 0 to 1 over 0.3 s, so that
    // time moves the deck 0.15 s.
    const double released = engine.GetPlayPosition();
    engine.EndScratch(0.3, 0.0, ETouch::kScratch);
    EXPECT_FALSE(engine.IsPlatterTouched());
    const int rampBlocks = static_cast<int>(std::lround(0.3 / kBlockSeconds));
    std::vector<double> rates;
    for (int b = 0; b < rampBlocks + 100; ++b) {
        rig.Render(1);
        rates.push_back(engine.GetLastRate());
    }
    EXPECT_NEAR(rates[size_t(rampBlocks / 2)], 0.5, 0.01);
    EXPECT_NEAR(rates[size_t(rampBlocks + 10)], 1.0, 1e-9);
    EXPECT_NEAR(engine.GetPlayPosition() - released, 0.15 + 100 * kBlockSeconds, 0.002);
}

// A block of no frames moves nothing and makes no NaN, touched or driven.
TEST(PlatterModesTest, ABlockOfNoFramesChangesNothing)
{
    EngineRig rig(30.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 3.0));
    CTurntableDecoder& engine = *rig.engine;
    FedPlatter platter{engine, 0.0};
    engine.SetPlatterSpeed(1.0);
    engine.SetRelativeMode(true);
    engine.SetInternalMode(false);
    for (int b = 0; b < 100; ++b) {
        platter.Turn(1.0);
        rig.Render(1);
    }
    for (int round = 0; round < 2; ++round) {
        const double position = engine.GetPlayPosition();
        const double speed = engine.GetPlatterSpeed();
        platter.Turn(1.0);
        engine.RenderBlock(nullptr, 0);
        EXPECT_EQ(engine.GetPlayPosition(), position);
        EXPECT_EQ(engine.GetPlatterSpeed(), speed);
        EXPECT_TRUE(std::isfinite(engine.GetMeanSpeedA()) && std::isfinite(engine.GetStableSpeed()));
        engine.SetInternalMode(true);
        engine.PlatterTouch(EHold::kPress, ETouch::kScratch);
    }
}

// Relative mode: the platter's speed is the deck's (FFT of a 1 kHz sine).
TEST(PlatterModesTest, RelativeModePlaysAtThePlattersSpeed)
{
    EngineRig rig(30.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 5.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.SetRelativeMode(true);
    engine.SetInternalMode(false);
    EXPECT_TRUE(engine.IsTrackingPlatter() == false); // no platter yet
    FedPlatter platter{engine, 0.0};
    engine.SetPlatterSpeed(1.0);
    platter.Turn(0.0);
    EXPECT_TRUE(engine.IsTrackingPlatter());
    for (double speed : {1.0, 0.5}) {
        std::vector<float> out;
        for (int b = 0; b < 1400; ++b) {
            platter.Turn(speed);
            const auto block = rig.Render(1);
            if (b >= 200)
                out.insert(out.end(), block.begin(), block.end());
        }
        EXPECT_NEAR(PeakFrequency(Left(out), kRate), 1000.0 * speed, 10.0 * speed) << speed;
        EXPECT_NEAR(engine.GetMeanSpeedA(), speed, 0.01);
        EXPECT_NEAR(engine.GetStableSpeed(), speed, 0.01);
    }
}

// A platter that jitters by 3 ms a block, then is flung faster than the
// deck may go (so the deck falls behind) and stands: the
// position trace shows each block's move is the rate's glide plus a
// correction of at most 5 ms, and the deck ends where the platter took it.
TEST(PlatterModesTest, DriftCorrectionsMoveThePositionAtMost5MsABlock)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 10.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.SeekToMs(2000.0, ESeekRamps::kClear);
    rig.Render(2);
    engine.SetRelativeMode(true);
    engine.SetInternalMode(false);
    engine.SetPlatterSpeed(1.0);
    FedPlatter platter{engine, 10.0};
    platter.Turn(0.0);
    rig.Render(1);
    const double start = engine.GetPlayPosition();
    const double platterStart = platter.position;
    uint32_t noise = 1;
    double previousRate = engine.GetLastRate();
    double largest = 0.0;
    int corrections = 0;
    auto block = [&](double speed, double jitterMs) {
        noise = noise * 1664525u + 1013904223u;
        const double jitter = ((noise >> 8) / double(1u << 24) * 2.0 - 1.0) * jitterMs / 1000.0;
        platter.Turn(speed, jitter);
        const double before = engine.GetPlayPosition();
        rig.Render(1);
        const double rate = engine.GetLastRate();
        const double correction = engine.GetPlayPosition() - before - GlideMove(previousRate, rate);
        previousRate = rate;
        largest = std::max(largest, std::fabs(correction));
        corrections += std::fabs(correction) > 1e-4;
    };
    for (int b = 0; b < 1500; ++b)
        block(1.0, 3.0);
    EXPECT_LE(largest, 0.005 + 1e-9);
    // Flung at 30 times its speed, faster than the deck may go (20), the
    // platter leaves the deck behind; then it stands.
    engine.SetPlatterSpeed(30.0);
    for (int b = 0; b < 40; ++b)
        block(30.0, 0.0);
    engine.SetPlatterSpeed(0.0);
    for (int b = 0; b < 1000; ++b)
        block(0.0, 0.0);
    EXPECT_LE(largest, 0.005 + 1e-9);
    EXPECT_GT(corrections, 10); // the deck caught up in steps of at most 5 ms
    EXPECT_NEAR(engine.GetPlayPosition() - start, platter.position - platterStart, 0.025);
}

// Absolute mode: the track is where the platter is, and a needle drop
// moves it there.
TEST(PlatterModesTest, AbsoluteModeFollowsThePlattersPosition)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 10.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.SetRelativeMode(false);
    engine.SetInternalMode(false);
    engine.SetPlatterSpeed(1.0);
    FedPlatter platter{engine, 3.0};
    for (int b = 0; b < 500; ++b) {
        platter.Turn(1.0);
        rig.Render(1);
    }
    EXPECT_NEAR(engine.GetPlayPosition(), platter.position, 0.002);
    platter.position = 7.0; // the needle goes elsewhere
    for (int b = 0; b < 300; ++b) {
        platter.Turn(1.0);
        rig.Render(1);
    }
    EXPECT_NEAR(engine.GetPlayPosition(), platter.position, 0.002);
}

// Back to internal mode the deck keeps the speed it was measured at; under
// 0.1 it stops.
TEST(PlatterModesTest, InternalModeTakesTheMeasuredSpeed)
{
    for (double speed : {0.05, 0.8}) {
        EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
        ASSERT_TRUE(rig.WaitDecoded(0.0, 3.0));
        CTurntableDecoder& engine = *rig.engine;
        engine.SetRelativeMode(true);
        engine.SetInternalMode(false);
        engine.SetPlatterSpeed(speed);
        FedPlatter platter{engine, 0.0};
        for (int b = 0; b < 1200; ++b) {
            platter.Turn(speed);
            rig.Render(1);
        }
        EXPECT_NEAR(engine.GetMeanSpeedA(), speed, 0.005);
        engine.SetInternalMode(true);
        EXPECT_FALSE(engine.IsRelativeMode());
        if (speed < 0.1) {
            EXPECT_TRUE(engine.IsPaused());
            rig.Render(10);
            EXPECT_EQ(engine.GetLastRate(), 0.0);
        } else {
            EXPECT_FALSE(engine.IsPaused());
            EXPECT_NEAR(engine.GetVelocity(), speed, 0.005);
            rig.Render(10);
            EXPECT_NEAR(engine.GetLastRate(), speed, 0.005);
        }
    }
}

// The good and total reads of the last 500 blocks over 1000, against the
// mean speed; 0 while the platter hardly turns.
TEST(PlatterModesTest, SignalQualityFollowsTheGoodReads)
{
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 3.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.SetRelativeMode(true);
    engine.SetInternalMode(false);
    engine.SetPlatterSpeed(1.0);
    FedPlatter platter{engine, 0.0};
    for (int b = 0; b < 1100; ++b) {
        platter.Turn(1.0);
        engine.AddPlatterReads(0, b % 2); // half the blocks read, none well
        rig.Render(1);
    }
    EXPECT_NEAR(engine.GetSignalQuality(), 0.25, 0.01);
    for (int b = 0; b < 600; ++b) {
        platter.Turn(1.0);
        engine.AddPlatterReads(1, 1);
        rig.Render(1);
    }
    EXPECT_DOUBLE_EQ(engine.GetSignalQuality(), 1.0);
    engine.SetPlatterSpeed(0.0);
    for (int b = 0; b < 1100; ++b) {
        platter.Turn(0.0);
        engine.AddPlatterReads(1, 1);
        rig.Render(1);
    }
    EXPECT_LT(engine.GetMeanSpeedA(), 0.01);
    EXPECT_EQ(engine.GetSignalQuality(), 0.0);
}

// The 1024-entry ring of the platter input's speeds: a restart reads from
// the newest, eight blocks of hold-off, a lag beyond 64 entries jumps to
// eight behind the newest; a standing platter stops the reads.
TEST(PlatterModesTest, PlatterRingReadsBehindTheWriter)
{
    CTurntableDecoder engine;
    CPlatterControl& platter = engine.Platter();
    engine.SetPlatterSpeed(0.7);
    engine.RestartPlatterRing();
    EXPECT_EQ(platter.ReadIndex(), platter.WriteIndex());
    EXPECT_DOUBLE_EQ(platter.ReadRing(1.0, kBlockSeconds), 0.7); // nothing new: the reported speed
    for (int i = 0; i < 100; ++i)
        platter.PushRingSpeed(i);
    // Eight blocks of hold-off read on from where the restart left it.
    for (int b = 0; b < 8; ++b)
        EXPECT_DOUBLE_EQ(platter.ReadRing(1.0, kBlockSeconds), b);
    // Then 92 entries lag: the reader jumps to eight behind the newest.
    EXPECT_DOUBLE_EQ(platter.ReadRing(1.0, kBlockSeconds), 92.0);
    EXPECT_DOUBLE_EQ(platter.ReadRing(1.0, kBlockSeconds), 93.0);
    // Past the end of the ring the indices wrap.
    for (int i = 100; i < 1100; ++i)
        platter.PushRingSpeed(i);
    EXPECT_DOUBLE_EQ(platter.ReadRing(1.0, kBlockSeconds), 1092.0);
    EXPECT_EQ(platter.ReadIndex(), (1093) & 1023);
    // Nine still blocks (speed under 0.05, reported under 0.5) stop the reads.
    engine.SetPlatterSpeed(0.0);
    for (int b = 0; b < 8; ++b)
        platter.ReadRing(0.0, kBlockSeconds);
    EXPECT_EQ(platter.StillCount(), 8);
    const int32_t read = platter.ReadIndex();
    EXPECT_DOUBLE_EQ(platter.ReadRing(0.0, kBlockSeconds), 0.0);
    EXPECT_EQ(platter.ReadIndex(), read);
    // A touch-stop stops them too.
    engine.BeginTouchStop();
    EXPECT_EQ(platter.ReadIndex(), -1);
    EXPECT_TRUE(engine.IsTouchStop());
    engine.EndScratch(0.0, 0.0, ETouch::kStop);
    EXPECT_FALSE(engine.IsTouchStop());
    FreePostedMessages();
}

// With a platter input writing from its own thread, scratches and mode
// changes from the GUI thread: the render allocates nothing and never
// waits, and reads the platter's fields once a block. The song's grid
// holder is made on first use, as in the program: not by the render.
TEST(PlatterModesTest, PlatterModesRenderWithoutAllocatingOrWaiting)
{
    SongGridHolders holders;
    EngineRig rig(60.0, Sine(1000.0, kRate, 0.5f));
    ASSERT_TRUE(rig.WaitDecoded(0.0, 10.0));
    CTurntableDecoder& engine = *rig.engine;
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    std::atomic<bool> stop{false};
    std::thread input([&] {
        double position = 0.0;
        int n = 0;
        while (!stop.load()) {
            position += 0.001;
            engine.SetPlatterPosition(position);
            engine.SetPlatterSpeed(1.0);
            engine.AddPlatterReads(1, 1);
            engine.Platter().PushRingSpeed(1.0);
            if (++n % 64 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<float> out(2 * 256);
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    for (int b = 0; b < 4000; ++b) {
        switch (b) {
        case 500:
            engine.PlatterTouch(EHold::kPress, ETouch::kScratch);
            break;
        case 600:
            engine.EndScratch(0.1, 0.0, ETouch::kScratch);
            break;
        case 1000:
            engine.SetRelativeMode(true);
            engine.SetInternalMode(false);
            break;
        case 2500:
            engine.SetRelativeMode(false);
            break;
        case 3500:
            engine.SetInternalMode(true);
            break;
        default:
            break;
        }
        if (b > 500 && b < 600)
            engine.ScratchMove(b % 2 ? 0.01 : -0.008);
        platform::RealtimeScope realtime;
        engine.RenderBlock(out.data(), b % 7 == 0 ? 256 : kBlock);
    }
    stop.store(true);
    input.join();
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(engine.GetPlayPosition()));
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}

} // namespace
