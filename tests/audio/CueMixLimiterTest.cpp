/*
 * Feeds constant signals through the mixer and hand-made blocks through the limiter, then compares
 * single output samples with values worked out by hand. Samples are interleaved, so frame i has
 * its left value at 2i and its right value at 2i + 1. Mixer gains move in ramps, so tests of a
 * settled level first process a block longer than the ramp. The mixer owns its sources, while the
 * limiter works in place on the caller's block.
 */
#include "audio/Limiter.h"
#include "audio/Mixer.h"

#include <gtest/gtest.h>

#include <limits>

#include <memory>
#include <string>
#include <vector>

namespace {

// A source of constant left/right values.
class Constant : public CAudioProcessingComponent {
public:
    Constant(float left, float right) : m_left(left), m_right(right) {}
    float* Run(float* buffer, int frames) override
    {
        // Writes both channels of each frame and returns the same buffer. The four values used
        // below differ, so a swapped channel or input changes the result.
        for (int i = 0; i < frames; ++i) {
            buffer[2 * i] = m_left;
            buffer[2 * i + 1] = m_right;
        }
        return buffer;
    }

private:
    float m_left, m_right;
};

// Monitor mix: input 0 = cue (left 0.2, right 0.4), input 1 = master (1.0, 0.6).
std::unique_ptr<CMixer> MonitorMix()
{
    auto mixer = std::make_unique<CMixer>(2, 2048);
    mixer->SetInput(0, std::make_unique<Constant>(0.2f, 0.4f));
    mixer->SetInput(1, std::make_unique<Constant>(1.0f, 0.6f));
    return mixer;
}

std::vector<float> Mix(CMixer& mixer, int frames)
{
    // Two samples per frame. The mixer object keeps its gains between calls, so a second call
    // continues where the ramp stood.
    std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
    mixer.Process(out.data(), frames);
    return out;
}

} // namespace

TEST(CueMix, GainsAtEndsAndCentre)
{
    struct Case {
        float position;
        double cue, master;
    };
    // Centre gain is 0.49 / 0.9, about 0.5444 for both inputs. The left output is then (0.2 + 1.0)
    // x 0.5444 = 0.6533 and the right one (0.4 + 0.6) x 0.5444 = 0.5444. A new mixer per case
    // keeps one ramp from leaking into the next.
    for (const Case c : {Case{0.0f, 1.0, 0.0}, Case{0.5f, 0.49 / 0.9, 0.49 / 0.9}, Case{1.0f, 0.0, 1.0}}) {
        auto mixer = MonitorMix();
        mixer->OnCueMixMessage(c.position);
        EXPECT_NEAR(mixer->TargetGain(0), c.cue, 1e-6) << c.position;
        EXPECT_NEAR(mixer->TargetGain(1), c.master, 1e-6) << c.position;
        // After the ramp (two changes counted: 800 frames) the sum is exact.
        Mix(*mixer, 1024);
        const auto out = Mix(*mixer, 4);
        EXPECT_NEAR(out[0], 0.2 * c.cue + 1.0 * c.master, 1e-5) << c.position;
        EXPECT_NEAR(out[1], 0.4 * c.cue + 0.6 * c.master, 1e-5) << c.position;
    }
    EXPECT_NEAR(0.49 / 0.9, 0.544, 1e-3);
}

TEST(CueMix, SplitCuePutsMonoMasterLeftAndMonoCueRight)
{
    auto mixer = MonitorMix();
    int notified = 0;
    mixer->SetSplitCueNotify([&] { ++notified; });
    mixer->OnCueMixMessage(0.0f); // master silent in the normal mix
    // Split mode leaves out the cue mix gains: the master is heard at full level on the left even
    // though its mix gain is going to 0.
    mixer->OnSplitCueMessage(true);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(mixer->SplitCueOutputValue(), 1);
    auto out = Mix(*mixer, 1024);
    // The last frame of the block is read, when any transition is over.
    EXPECT_NEAR(out[2 * 1023], 0.8f, 1e-6);     // (1.0 + 0.6) / 2
    EXPECT_NEAR(out[2 * 1023 + 1], 0.3f, 1e-6); // (0.2 + 0.4) / 2
    // The gains kept ramping: turning split off resumes without a jump.
    mixer->OnSplitCueMessage(true);
    out = Mix(*mixer, 2);
    EXPECT_NEAR(out[0], 0.2f, 1e-6);
    EXPECT_NEAR(out[1], 0.4f, 1e-6);
    mixer->OnSplitCueMessage(false); // a false value does nothing
    EXPECT_EQ(notified, 2);
}

TEST(CueMix, MonitorMasterOverrideSolosOneInputAtUnity)
{
    auto mixer = MonitorMix();
    mixer->OnCueMixMessage(0.0f);
    mixer->OnMonitorMasterOverride(true, 1);
    // The first frame is checked with no settling block before it, so the override has to act at
    // once and without the ramp. Cue mix 0 would otherwise silence the master.
    const auto out = Mix(*mixer, 4);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.6f);
}

TEST(CueMix, RelativeTurnMovesFivePercentPerStepAndShowsIt)
{
    auto mixer = MonitorMix();
    std::u16string shown;
    uint32_t shownFor = 0;
    mixer->SetStatusText([&](const std::u16string& text, uint32_t ms) {
        shown = text;
        shownFor = ms;
    });
    mixer->OnCueMixRelative(3);
    // Three steps of 0.05 from the centre give 0.5 + 0.15 = 0.65.
    EXPECT_NEAR(mixer->CueMixPosition(), 0.65f, 1e-6);
    EXPECT_EQ(shown, u"Cue Mix: 65%");
    EXPECT_EQ(shownFor, 3000u);
    // A hundred steps down would reach -4.35; the position is held at exactly 0.
    mixer->OnCueMixRelative(-100);
    EXPECT_EQ(mixer->CueMixPosition(), 0.0f);
}

TEST(MasterSum, AddsEveryInputWithoutGain)
{
    CMixer sum(3, 64);
    // Input 1 stays empty, and the mixer has to skip it.
    sum.SetInput(0, std::make_unique<Constant>(0.1f, 0.2f));
    sum.SetInput(2, std::make_unique<Constant>(0.3f, 0.4f));
    // The buffer starts at 5 so that leftover content would spoil the sums. The last frame must be
    // 0.1 + 0.3 on the left and 0.2 + 0.4 on the right.
    std::vector<float> out(8, 5.0f);
    sum.Process(out.data(), 4);
    EXPECT_FLOAT_EQ(out[6], 0.4f);
    EXPECT_FLOAT_EQ(out[7], 0.6f);
    double step = 0;
    // A plain sum has no gain to ramp and reports exactly 1.
    EXPECT_EQ(sum.AdvanceGain(step, 32, 0), 1.0);
}

TEST(Limiter, TwoPointZeroHalvesTheGainThenRecovers)
{
    struct Indicator : CLimiterIndicator {
        void Light() override { ++lit; }
        int lit = 0;
    } indicator;
    CLimiter limiter;
    limiter.SetIndicator(&indicator);
    std::vector<float> block(2 * 64, 0.1f);
    block[0] = 2.0f;
    limiter.Process(block.data(), 64);
    EXPECT_FLOAT_EQ(block[0], 1.0f);
    EXPECT_FLOAT_EQ(block[1], 0.05f); // same frame: gain 0.5 on both sides
    // Each later frame: gain = gain x 0.9999 + 0.0001.
    float expected = 0.5f;
    // Frame 1 has gain 0.5 x 0.9999 + 0.0001 = 0.50005. The formula approaches 1 and rests there,
    // since 1 x 0.9999 + 0.0001 = 1, so recovery cannot overshoot.
    for (int i = 1; i < 64; ++i) {
        expected = expected * 0.9999f + 0.0001f;
        ASSERT_NEAR(block[2 * i], 0.1f * expected, 1e-7) << i;
    }
    // The indicator lights once per block that needed limiting. The quiet block below is still
    // turned down, its gain being about 0.503, but it exceeds nothing and lights nothing.
    EXPECT_EQ(indicator.lit, 1);
    EXPECT_EQ(limiter.HitBlocks(), 1u);
    std::vector<float> quiet(2 * 64, 0.1f);
    limiter.Process(quiet.data(), 64);
    EXPECT_EQ(indicator.lit, 1);
}

TEST(Limiter, OutputNeverLeavesFullScale)
{
    CLimiter limiter;
    // The peaks are negative and lie on different channels, so the limiter has to judge magnitude
    // on both sides. The first frame alone needs a gain of 1/3.
    std::vector<float> block = {-3.0f, 0.5f, 0.9f, -1.5f, 1.0f, 1.0f};
    limiter.Process(block.data(), 3);
    for (float v : block) {
        EXPECT_LE(v, 1.0f);
        EXPECT_GE(v, -1.0f);
    }
}

TEST(Limiter, NonFiniteSamplesBecomeSilenceWithoutTouchingTheGain)
{
    CLimiter limiter;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> block = {nan, 0.5f, inf, -inf, 0.25f, -0.25f};
    limiter.Process(block.data(), 3);
    // Had infinity counted as a peak, the gain would have dropped and 0.25 would come out smaller.
    // NaN is not equal to itself, so one left in the block also fails this comparison.
    EXPECT_EQ(block, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f, 0.25f, -0.25f}));
}
