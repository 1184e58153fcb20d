/*
 * Sends levels to the plain, automatic and ducking faders and checks the gain they apply, frame by
 * frame where timing matters. A level passes through scale and taper to become a target gain, and
 * processing then ramps the current gain towards it. Reading the target therefore needs no audio,
 * while ramps, automatic steps and holds advance with processed blocks. Blocks of ones are used so
 * that an output sample is itself the gain.
 */
#include "audio/DuckingFader.h"
#include "audio/Fader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <vector>

namespace {

// Gain applied to each frame of a block of ones.
std::vector<float> GainsOverBlock(CAudioProcessingComponent& fader, int frames)
{
    std::vector<float> buffer(2 * static_cast<size_t>(frames), 1.0f);
    fader.Process(buffer.data(), frames);
    std::vector<float> gains(static_cast<size_t>(frames));
    // The left channel stands for the frame; the right one is not looked at.
    for (int i = 0; i < frames; ++i)
        gains[i] = buffer[2 * i];
    return gains;
}

} // namespace

TEST(Fader, TapersAtTheirListedPoints)
{
    struct Case {
        int kind;
        double scale;
        double curveMessage; // < 0: curve stays 1
        float control;       // the control message (times the scale)
        double expected;
    };
    // The scale is applied before the taper: a square fader at scale 2 turns 0.5 into 1 and 1.0
    // into 2, whose square is 4. The curve message runs from exponent 0.1 at 0 to 3.33333 at 1, so
    // a higher value gives a lower gain at mid-travel.
    const Case cases[] = {
        {CFader::kSquare, 2.0, -1, 0.5f, 1.0},          // trims: centre is unity
        {CFader::kSquare, 2.0, -1, 1.0f, 4.0},          // and not clamped
        {CFader::kPower, 1.0, 0.0, 0.5f, std::pow(0.5, 0.1)},          // about 0.933
        {CFader::kPower, 1.0, 1.0, 0.5f, std::pow(0.5, 3.33333)},      // about 0.099
        {CFader::kLogarithmic, 1.0, -1, 0.0f, 0.0},
        {CFader::kLogarithmic, 1.0, -1, 1.0f, 0.99999999},
        {CFader::kLinear, 1.0, -1, 0.25f, 0.25},
    };
    for (const Case& c : cases) {
        CFader fader;
        fader.SetKind(c.kind);
        if (c.scale != 1.0)
            fader.SetScale(c.scale);
        if (c.curveMessage >= 0)
            fader.OnCurveMessage(static_cast<float>(c.curveMessage));
        fader.OnLevelMessage(c.control);
        EXPECT_NEAR(fader.GetTargetGain(), c.expected, 1e-3) << "kind " << c.kind << " control " << c.control;
        EXPECT_LE(fader.GetTargetGain(), c.kind == CFader::kSquare ? 4.0 : 1.0);
    }
    CFader power;
    power.SetKind(CFader::kPower);
    power.OnCurveMessage(0.0f);
    power.SetFaderLevel(0.5f);
    EXPECT_NEAR(power.GetTargetGain(), 0.933, 1e-3);
    // The output value converts the exponent 0.1 back to the control position 0 that set it.
    EXPECT_NEAR(power.CurveOutputValue(), 0.0f, 1e-6);
}

TEST(Fader, OneChangeRampsOver800FramesFourOver200)
{
    struct Case {
        int changes;
        int framesToTarget;
    };
    for (const Case c : {Case{1, 800}, Case{4, 200}}) {
        CFader fader;
        // The last change goes to 0 and those before it to 0.5. No audio runs between them, so the
        // ramp still starts at gain 1, and its length is 800 divided by the number of changes: 4
        // give 200 frames.
        for (int k = 0; k < c.changes; ++k)
            fader.SetFaderLevel(k + 1 == c.changes ? 0.0f : 0.5f);
        const auto gains = GainsOverBlock(fader, 1024);
        // The gain moves from the very first frame on, so the target is reached at index
        // `framesToTarget - 1` and not one frame later.
        EXPECT_GT(gains[c.framesToTarget - 2], 0.0f) << c.changes;
        EXPECT_EQ(gains[c.framesToTarget - 1], 0.0f) << c.changes;
        for (int i = c.framesToTarget; i < 1024; ++i)
            ASSERT_EQ(gains[i], 0.0f);
        // Linear: halfway at half the ramp.
        EXPECT_NEAR(gains[c.framesToTarget / 2 - 1], 0.5f, 2e-3);
    }
}

TEST(Fader, ThousandsOfChangesBeforeOneBlockStayFinite)
{
    CFader fader;
    // 800 / 5000 is less than one frame, and a ramp of zero frames would mean a division by zero.
    // The last `k` is 4999, an odd number, so the final level is 0.25.
    for (int k = 0; k < 5000; ++k)
        fader.SetFaderLevel(k % 2 ? 0.25f : 1.0f);
    const auto gains = GainsOverBlock(fader, 32);
    for (float g : gains)
        ASSERT_TRUE(std::isfinite(g));
    EXPECT_EQ(gains[0], 0.25f); // clamped to a one-frame ramp
}

TEST(Fader, DisconnectIgnoresLevelsAndReconnectJumpsToTheStoredLevel)
{
    CFader fader;
    fader.OnLevelMessage(0.8f);
    fader.OnDisconnectMessage(true);
    // The level is stored but the target stays at 0.8. Reconnecting takes up the stored 0.2
    // without another level message.
    fader.OnLevelMessage(0.2f);
    EXPECT_NEAR(fader.GetTargetGain(), 0.8, 1e-6);
    fader.OnDisconnectMessage(false);
    EXPECT_NEAR(fader.GetTargetGain(), 0.2, 1e-6);
}

TEST(Fader, NamedFaderChangeReachesOnlyTheNamedFader)
{
    CFader fader;
    EXPECT_FALSE(fader.OnFaderChange(u"Master Gain", 0.3f)); // no name yet
    fader.SetName(u"Master Gain");
    // Names are compared with case, and the return value tells whether the change was taken.
    EXPECT_FALSE(fader.OnFaderChange(u"master gain", 0.3f));
    EXPECT_TRUE(fader.OnFaderChange(u"Master Gain", 0.3f));
    EXPECT_NEAR(fader.GetTargetGain(), 0.3, 1e-6);
}

TEST(Fader, ScaleKeepsTheControlPosition)
{
    CFader fader;
    fader.SetKind(CFader::kSquare);
    fader.SetFaderLevel(0.5f);
    // Scaling after the level was set multiplies the stored control value: 0.5 * 2 = 1, squared to
    // a target of 1. The value sent back to the control is divided by the scale again and stays at
    // 0.5.
    fader.SetScale(2.0);
    EXPECT_NEAR(fader.GetControlValue(), 1.0, 1e-6);
    EXPECT_NEAR(fader.LevelOutputValue(), 0.5f, 1e-6);
    EXPECT_NEAR(fader.GetTargetGain(), 1.0, 1e-6);
}

TEST(Fader, AdvanceGainMovesWithoutAudio)
{
    CFader fader;
    fader.SetFaderLevel(0.0f);
    double step = 0;
    // The call returns the target gain, not the current one, and fills in `step` for the caller to
    // pass on to the next call. Here 400 frames at 1/800 bring the gain from 1 to 0.5.
    EXPECT_EQ(fader.AdvanceGain(step, 400, 0), 0.0);
    EXPECT_NEAR(step, 1.0 / 800, 1e-12);
    EXPECT_NEAR(fader.GetCurrentGain(), 0.5, 1e-9);
    // 1000 frames would overshoot to 0.5 - 1000 / 800 = -0.75, so the gain has to stop at the
    // target.
    fader.AdvanceGain(step, 1000, 0);
    EXPECT_EQ(fader.GetCurrentGain(), 0.0);
}

TEST(AutoFader, MovesItsControlValueByOneStepPerBlock)
{
    CAutoFader fader;
    fader.SetFaderLevel(0.0f);
    fader.SetStep(0.25f);
    std::vector<float> b(64, 1.0f);
    // The step is taken per call, whatever the block length. Four steps of 0.25 reach 1, and the
    // fifth must not go beyond it.
    for (int block = 1; block <= 5; ++block) {
        fader.Process(b.data(), 32);
        EXPECT_NEAR(fader.GetControlValue(), std::min(1.0, 0.25 * block), 1e-6);
    }
}

// A relay's incoming fader, left at full gain, starts its fade from nothing
// on the first frame: a deck that starts playing with it is not heard at
// the old gain while a ramp would glide down.
TEST(AutoFader, AFadeStartedFromNothingLetsNoneOfTheFirstFramesThrough)
{
    CAutoFader fader;
    std::vector<float> b(64, 1.0f);
    fader.Process(b.data(), 32);
    ASSERT_EQ(fader.GetCurrentGain(), 1.0);
    // The jump sets the current gain along with the target. With `SetFaderLevel` the gain would
    // ramp down from 1 and let the first frames through.
    fader.JumpToFaderLevel(0.0f);
    fader.SetStep(0.01f);
    fader.Process(b.data(), 32);
    EXPECT_LE(*std::max_element(b.begin(), b.end()), 0.01f);
    EXPECT_NEAR(fader.GetControlValue(), 0.01, 1e-6);

    // An ordinary level change still ramps.
    fader.SetStep(0.0f);
    fader.SetFaderLevel(1.0f);
    // The buffer still holds the faded samples, so it is refilled with ones. A ramp of 800 frames
    // reaches about 0.01 + 0.99 * 32 / 800 = 0.05 in this block, well under the limit.
    std::fill(b.begin(), b.end(), 1.0f);
    fader.Process(b.data(), 32);
    EXPECT_LT(b[63], 0.2f);
}

TEST(DuckingFader, DucksThenHoldsBeforeRising)
{
    // At 1000 frames per second one frame is one millisecond, which keeps the expected indices
    // easy to work out.
    const unsigned rate = 1000; // 20 frames down, 235 hold, 350 up
    CDuckingFader duck;
    duck.Duck(rate);
    auto gains = GainsOverBlock(duck, 30);
    // Index 9 is the tenth frame of twenty: 1 - 0.9 * 10 / 20 = 0.55. From the twentieth on, the
    // gain rests at 0.1.
    EXPECT_NEAR(gains[9], 1.0 - 0.9 * 10 / 20, 1e-6);
    EXPECT_NEAR(gains[25], 0.1, 1e-6);
    duck.Release(rate);
    // Hold and rise take 235 + 350 = 585 frames, so 600 are enough to return to full gain and use
    // up the hold count.
    gains = GainsOverBlock(duck, 600);
    EXPECT_NEAR(gains[0], 0.1, 1e-6);
    EXPECT_NEAR(gains[234], 0.1, 1e-6); // held for 235 frames
    EXPECT_GT(gains[236], 0.1f);
    EXPECT_NEAR(gains[599], 1.0, 1e-6);
    EXPECT_EQ(duck.GetHoldCount(), 0);
    duck.Release(rate); // already at 1: nothing to do
    EXPECT_EQ(duck.GetHoldCount(), 0);
}
