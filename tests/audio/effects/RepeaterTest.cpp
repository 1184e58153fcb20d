#include "audio/effects/StereoEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A stereo ramp: frame f holds f x 1e-6 on the left and -f x 1e-6 on the right.
std::vector<float> Ramp(int frames)
{
    std::vector<float> x(2 * static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        x[2 * static_cast<size_t>(f)] = static_cast<float>(f) * 1e-6f;
        x[2 * static_cast<size_t>(f) + 1] = -static_cast<float>(f) * 1e-6f;
    }
    return x;
}

void RunBlocks(processor& p, float* x, int frames, int block = 64)
{
    for (int at = 0; at < frames; at += block)
        p.ProcessFloats(x + 2 * at, 2 * std::min(block, frames - at));
}

// Cycles of 1000 frames at 44.1 kHz.
std::unique_ptr<stereo_repeater> Make(bool reverse, float probability, float level, uint32_t seed = 1)
{
    std::unique_ptr<stereo_repeater> r = reverse ? std::make_unique<stereo_reverser>() : std::make_unique<stereo_repeater>();
    repeater_spec spec;
    spec.sample_rate = 44100;
    spec.cycle_rate = 44.1f;
    spec.probability = probability;
    spec.repeat_level = level;
    SetStereoSpec(*r, &spec, &spec);
    r->SeedRandom(seed);
    return r;
}

} // namespace

TEST(Repeater, FullProbabilityAndLevelReplayTheLoopWithTheDrySilent)
{
    auto r = Make(false, 1.0f, 1.0f);
    const int frames = 10000;
    auto x = Ramp(frames);
    RunBlocks(*r, x.data(), frames);
    // After the level has glided (400 frames), every frame is a replay of
    // the first recorded cycle (about 1000 frames from frame 0), both channels.
    for (int f = 3000; f < frames; ++f) {
        const float left = x[2 * static_cast<size_t>(f)];
        ASSERT_LT(left, 1100e-6f) << f; // the input itself is 3000e-6 and above here
        ASSERT_EQ(x[2 * static_cast<size_t>(f) + 1], -left) << f;
    }
    int steps = 0;
    for (int f = 3000; f + 1 < frames; ++f)
        steps += std::fabs(x[2 * static_cast<size_t>(f + 1)] - x[2 * static_cast<size_t>(f)] - 1e-6f) < 1e-9f;
    EXPECT_GT(steps, 6900); // it plays forwards, sample by sample
}

TEST(Repeater, ProbabilityZeroIsIdentity)
{
    auto r = Make(false, 0.0f, 1.0f);
    const int frames = 20000;
    const auto input = Ramp(frames);
    auto x = input;
    RunBlocks(*r, x.data(), frames);
    EXPECT_EQ(x, input);
}

TEST(Repeater, RecordingFreezesAfterSixteenSeconds)
{
    auto r = Make(false, 0.0f, 0.0f);
    std::vector<float> x(2 * 4096, 0.25f);
    int done = 0;
    while (done < repeater::kFrames - 4096) {
        RunBlocks(*r, x.data(), 4096);
        done += 4096;
    }
    EXPECT_FALSE(r->Repeater()->IsFrozen());
    RunBlocks(*r, x.data(), 4096);
    EXPECT_TRUE(r->Repeater()->IsFrozen());
    EXPECT_EQ(r->Repeater()->WriteIndex(), 0);
}

TEST(Reverser, PlaysTheCycleBackwardsAfterAReset)
{
    auto r = Make(true, 0.0f, 1.0f);
    const int frames = 12000;
    const auto input = Ramp(frames);
    auto x = input;
    RunBlocks(*r, x.data(), 2000);
    EXPECT_EQ(std::vector<float>(x.begin(), x.begin() + 4000), std::vector<float>(input.begin(), input.begin() + 4000));
    r->RequestReset();
    RunBlocks(*r, x.data() + 4000, frames - 2000);
    int first = -1;
    for (int f = 2000; f < frames && first < 0; ++f)
        if (x[2 * static_cast<size_t>(f)] != input[2 * static_cast<size_t>(f)])
            first = f;
    ASSERT_GT(first, 2000);
    ASSERT_LT(first, 2000 + 3 * 1000 + 10); // the cycle after the one that follows the reset
    for (int t = 0; t < 800; ++t) {
        ASSERT_EQ(x[2 * static_cast<size_t>(first + t)], input[2 * static_cast<size_t>(first - 2 - t)]) << t;
        ASSERT_EQ(x[2 * static_cast<size_t>(first + t) + 1], input[2 * static_cast<size_t>(first - 2 - t) + 1]) << t;
    }
}

TEST(Repeater, TheSameSeedGivesTheSameDecisions)
{
    const int frames = 60000;
    auto run = [&](uint32_t seed) {
        auto r = Make(false, 0.5f, 0.8f, seed);
        auto x = Ramp(frames);
        RunBlocks(*r, x.data(), frames);
        return x;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}

namespace {

std::unique_ptr<stereo_braker> MakeBraker(float play, float level, float cycleRate = 0.01f)
{
    auto b = std::make_unique<stereo_braker>();
    braker_spec spec;
    spec.sample_rate = 44100;
    spec.play_probability = play;
    spec.brake_level = level;
    spec.cycle_rate = cycleRate;
    SetStereoSpec(*b, &spec, &spec);
    b->SeedRandom(3);
    return b;
}

} // namespace

// A 100 s cycle replays longer than the 16 s buffers hold: the replay ends
// where its next read would leave what was captured, never past the
// buffer (AddressSanitizer watches the reads).
TEST(Braker, AHundredSecondCycleNeverReadsPastItsBuffers)
{
    auto b = MakeBraker(1.0f, 1.0f);
    b->Retrigger(true);
    std::vector<float> block(2 * 4096, 0.1f);
    bool played = false;
    for (int done = 0; done < 44100 * 40; done += 4096) {
        RunBlocks(*b, block.data(), 4096, 4096);
        played = played || b->Braker()->IsPlaying();
        ASSERT_LT(b->Braker()->ReplayPosition(), static_cast<double>(braker::kFrames));
    }
    EXPECT_TRUE(played);
    EXPECT_FALSE(b->Braker()->IsPlaying());
    EXPECT_EQ(b->Braker()->CaptureLength(), braker::kFrames);
}

TEST(Braker, PlayProbabilityZeroScalesTheDryPartByG)
{
    struct Case {
        float level, g;
    };
    for (const Case& c : {Case{0.25f, 1.0f}, Case{0.75f, 0.5f}, Case{1.0f, 0.0f}}) {
        auto b = MakeBraker(0.0f, c.level, 4.0f);
        const auto input = Ramp(5000);
        auto x = input;
        RunBlocks(*b, x.data(), 5000);
        for (size_t i = 2 * 400; i < x.size(); ++i)
            ASSERT_EQ(x[i], c.g * input[i]) << c.level << " " << i;
    }
}
