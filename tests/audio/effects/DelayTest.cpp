#include "audio/effects/StereoEffects.h"
#include "tests/audio/NumpyCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

delay_spec Spec(uint32_t rate, uint32_t length, float feedback, float dry = 0.5f, float wet = 0.5f)
{
    delay_spec spec(rate);
    spec.delay_samples = length;
    spec.feedback = feedback;
    spec.dry_level = dry;
    spec.wet_level = wet;
    return spec;
}

std::vector<float> Noise(int n, uint32_t seed)
{
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

// Runs `n` samples in blocks of 256.
void RunBlocks(processor& p, std::vector<float>& x)
{
    for (size_t at = 0; at < x.size(); at += 256)
        p.ProcessFloats(x.data() + at, static_cast<int>(std::min<size_t>(256, x.size() - at)));
}

} // namespace

TEST(Delay, QuarterBeatAtOneHundredTwentyBpmPutsTheImpulseOnTheSample)
{
    struct Case {
        uint32_t rate, samples;
    };
    for (const Case& c : {Case{44100, 5512}, Case{48000, 6000}}) {
        SCOPED_TRACE(c.rate);
        delay d(Spec(c.rate, 100, 0.0f, 0.0f, 1.0f));
        d.SetTempo(120.0f);
        d.SetNoteDuration(1, 4);
        std::vector<float> x(20000, 0.0f);
        x[2000] = 1.0f; // after the 1000-sample fade-in
        RunBlocks(d, x);
        EXPECT_EQ(d.DelayLength(), c.samples);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(x[i], i == 2000 + c.samples ? 1.0f : 0.0f) << i;
    }
}

TEST(Delay, NoteLengthsAreCutAtThirtyTwoSeconds)
{
    delay_spec spec(44100);
    SetDelayFromNote(spec, 120.0f, 1, 4);
    EXPECT_EQ(spec.delay_samples, 5512u);
    EXPECT_EQ(spec.max_delay_samples, 1411200u);
    SetDelayFromNote(spec, 120.0f, 80, 1); // 40 s
    EXPECT_EQ(spec.delay_samples, 1411200u);
    delay_spec at48(48000);
    EXPECT_EQ(at48.delay_samples, 4800u);
    EXPECT_EQ(at48.max_delay_samples, 384000u);
    EXPECT_EQ(delay_spec(44100).delay_samples, 4410u);
    EXPECT_EQ(delay_spec(44100).max_delay_samples, 352800u);
}

TEST(Delay, FeedbackZeroIsDryPlusWetDelayedAndRepeatsFollowTheFeedback)
{
    const uint32_t D = 300;
    for (float feedback : {0.0f, 0.6f}) {
        SCOPED_TRACE(feedback);
        delay d(Spec(44100, D, feedback, 0.5f, 0.5f));
        std::vector<float> warm(1000, 0.0f);
        RunBlocks(d, warm); // levels reach their set values
        const auto input = Noise(3000, 7);
        auto x = input;
        RunBlocks(d, x);
        // Closed form: line[n] = s[n] + fb line[n - D]; out = 0.5 s + 0.5 line[n - D].
        std::vector<double> line(input.size(), 0.0);
        for (size_t n = 0; n < input.size(); ++n) {
            line[n] = input[n] + (n >= D ? feedback * line[n - D] : 0.0);
            const double expected = 0.5 * input[n] + (n >= D ? 0.5 * line[n - D] : 0.0);
            ASSERT_NEAR(x[n], expected, 1e-5) << n;
        }
    }
}

TEST(Delay, InvalidSpecsAreIgnoredWhole)
{
    delay d(Spec(44100, 400, 0.0f, 0.25f, 0.75f));
    std::vector<float> warm(2000, 0.0f);
    RunBlocks(d, warm);
    for (auto bad : {Spec(44100, 0, 0.3f, 1.0f, 0.0f), Spec(44100, 352801, 0.3f, 1.0f, 0.0f)}) {
        d.SetSpec(&bad);
        RunBlocks(d, warm);
        EXPECT_EQ(d.DelayLength(), 400u);
        EXPECT_EQ(d.Dry(), 0.25f);
        EXPECT_EQ(d.Wet(), 0.75f);
        EXPECT_EQ(d.Feedback(), 0.0f);
    }
    auto zeroMax = Spec(44100, 10, 0.3f, 1.0f, 0.0f);
    zeroMax.max_delay_samples = 0;
    d.SetSpec(&zeroMax);
    RunBlocks(d, warm);
    EXPECT_EQ(d.DelayLength(), 400u);
}

TEST(Delay, ALevelChangeGlidesOverOneThousandSamples)
{
    delay d(Spec(44100, 400, 0.0f, 1.0f, 0.0f));
    std::vector<float> ones(1002, 1.0f);
    RunBlocks(d, ones);
    EXPECT_NEAR(ones[0], 0.001f, 1e-6);
    EXPECT_NEAR(ones[499], 0.5f, 1e-5);
    EXPECT_NEAR(ones[999], 1.0f, 1e-4);
    EXPECT_EQ(ones[1001], 1.0f);
}

// After a reset the repeats stop at once: the output is the dry part alone
// until new input has travelled through the line.
TEST(Delay, AfterAResetOnlyNewMaterialIsRepeated)
{
    const uint32_t D = 500;
    delay d(Spec(44100, D, 0.7f, 0.5f, 0.5f));
    auto before = Noise(5000, 3);
    RunBlocks(d, before);
    d.RequestReset();
    const auto input = Noise(2 * D, 11);
    auto x = input;
    RunBlocks(d, x);
    for (uint32_t n = 0; n < 2 * D; ++n) {
        const float expected = 0.5f * input[n] + (n >= D ? 0.5f * input[n - D] : 0.0f);
        ASSERT_NEAR(x[n], expected, 1e-6) << n;
    }
}

TEST(Delay, RunawayFeedbackAndNaNStayFinite)
{
    delay d(Spec(44100, 64, 1.5f, 0.5f, 1.0f));
    std::vector<float> x = Noise(200000, 5);
    x[1234] = std::nanf("");
    RunBlocks(d, x);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(StereoDelay, EchoAndDelayFromOneSpecDifferOnlyInTheFilter)
{
    stereo_delay plain;
    stereo_echo echo;
    const auto spec = Spec(44100, 700, 0.4f, 0.3f, 0.6f);
    SetStereoSpec(plain, &spec, &spec);
    SetStereoSpec(echo, &spec, &spec);
    std::vector<float> a(4096, 0.0f), b(4096, 0.0f);
    a[2500] = b[2500] = 1.0f;
    RunBlocks(plain, a);
    RunBlocks(echo, b);
    for (delay* p : {plain.LeftDelay(), plain.RightDelay()})
        EXPECT_FALSE(p->FilterOn());
    for (delay* e : {echo.LeftDelay(), echo.RightDelay()})
        EXPECT_TRUE(e->FilterOn());
    for (auto [p, e] : {std::pair{plain.LeftDelay(), echo.LeftDelay()}, std::pair{plain.RightDelay(), echo.RightDelay()}}) {
        EXPECT_EQ(p->Capacity(), e->Capacity());
        EXPECT_EQ(p->DelayLength(), e->DelayLength());
        EXPECT_EQ(p->Dry(), e->Dry());
        EXPECT_EQ(p->Wet(), e->Wet());
        EXPECT_EQ(p->Send(), e->Send());
        EXPECT_EQ(p->Feedback(), e->Feedback());
    }
    EXPECT_NE(a, b); // the echo band-passes the repeats
    EXPECT_EQ(a[2500], b[2500]); // the dry impulse is the same

    // The first knob moves the send level only on the echo.
    delay plainOne(spec), echoOne(spec, true);
    plainOne.SetParam1(0.2f);
    echoOne.SetParam1(0.2f);
    plainOne.SetParam2(0.5f);
    auto p = plainOne.GetSpec();
    auto e = echoOne.GetSpec();
    auto* ps = dynamic_cast<delay_spec*>(p.get());
    auto* es = dynamic_cast<delay_spec*>(e.get());
    ASSERT_TRUE(ps && es);
    EXPECT_EQ(ps->dry_level, 0.2f);
    EXPECT_EQ(ps->send_level, 1.0f);
    EXPECT_FLOAT_EQ(ps->feedback, 0.45f);
    EXPECT_EQ(es->dry_level, 0.2f);
    EXPECT_EQ(es->send_level, 0.2f);
}

// The echo's repeats decay and narrow around the filter frequency: numpy
// spectra of the first and third repeat of an impulse.
TEST(StereoDelay, EchoRepeatsNarrowAroundTheFilterFrequency)
{
    const uint32_t D = 8192;
    auto spec = Spec(44100, D, 0.9f, 0.0f, 1.0f);
    spec.filter_frequency = 1500.0f;
    delay echo(spec, true);
    std::vector<float> x(2000 + 4 * D, 0.0f);
    x[2000] = 1.0f;
    RunBlocks(echo, x);
    std::vector<double> input(x.begin() + 2000, x.end());
    std::vector<double> out;
    ASSERT_TRUE(audiotest::RunNumpy(R"(
D = 8192
def band(seg):
    s = np.abs(np.fft.rfft(seg))
    f = np.fft.rfftfreq(len(seg), 1 / 44100)
    peak = np.argmax(s)
    above = f[s >= s[peak] / np.sqrt(2)]
    return f[peak], above.max() - above.min(), np.sum(seg ** 2)
r1 = band(data[D:2 * D]); r3 = band(data[3 * D:4 * D])
print(*r1, *r3)
)",
                                    input, out));
    ASSERT_EQ(out.size(), 6u);
    const double peak1 = out[0], width1 = out[1], energy1 = out[2];
    const double peak3 = out[3], width3 = out[4], energy3 = out[5];
    EXPECT_NEAR(peak1, 1500.0, 300.0);
    EXPECT_NEAR(peak3, 1500.0, 150.0);
    EXPECT_LT(width3, 0.7 * width1);
    EXPECT_LT(energy3, energy1);
}

// Idle means a silent block would come out silent and change nothing that
// is ever heard: never while settings, a reset or the level glides wait,
// nor while the line holds anything a longer delay could still read back.
TEST(StereoDelay, IdleOnlyOnceSettledAndNothingInTheLineCanBeReadBack)
{
    for (bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "echo" : "delay");
        std::unique_ptr<stereo_delay> d = echo ? std::make_unique<stereo_echo>() : std::make_unique<stereo_delay>();
        EXPECT_FALSE(d->IsIdle()); // its settings are not applied yet
        std::vector<float> silence(2 * 600, 0.0f);
        RunBlocks(*d, silence);
        EXPECT_FALSE(d->IsIdle()); // the levels glide in over 1000 samples
        RunBlocks(*d, silence);
        EXPECT_TRUE(d->IsIdle());
        RunBlocks(*d, silence);
        EXPECT_EQ(silence, std::vector<float>(silence.size(), 0.0f));
        EXPECT_TRUE(d->IsIdle());

        for (delay* channel : {d->LeftDelay(), d->RightDelay()})
            channel->SetParam2(0.0f); // no feedback: one repeat, 0.1 s later
        EXPECT_FALSE(d->IsIdle()); // new settings wait
        std::vector<float> settle(2 * 1100, 0.0f);
        RunBlocks(*d, settle);
        EXPECT_TRUE(d->IsIdle());
        auto noise = Noise(2 * 2000, 5);
        RunBlocks(*d, noise);
        std::vector<float> after(2 * 8000, 0.0f);
        RunBlocks(*d, after);
        // The repeat has passed and the output is silent again ...
        EXPECT_EQ(std::vector<float>(after.end() - 2 * 1500, after.end()), std::vector<float>(2 * 1500, 0.0f));
        // ... but the noise is still in the line:
        EXPECT_FALSE(d->IsIdle());
        // a longer delay (half a beat at 120 BPM, 11025 samples) plays it.
        d->SetTempo(120.0f);
        d->SetNoteDuration(1, 2);
        std::vector<float> longer(2 * 4000, 0.0f);
        RunBlocks(*d, longer);
        EXPECT_EQ(d->LeftDelay()->DelayLength(), 11025u);
        float peak = 0.0f;
        for (float v : longer)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f);
        EXPECT_FALSE(d->IsIdle());

        // A reset makes everything in the line unreadable at once.
        d->RequestReset();
        EXPECT_FALSE(d->IsIdle()); // the reset waits for the next block
        RunBlocks(*d, silence);
        EXPECT_TRUE(d->IsIdle());
        std::fill(longer.begin(), longer.end(), 0.0f);
        RunBlocks(*d, longer);
        EXPECT_EQ(longer, std::vector<float>(longer.size(), 0.0f));
        EXPECT_TRUE(d->IsIdle());
        // And it repeats again as before.
        auto again = Noise(2 * 12000, 6);
        RunBlocks(*d, again);
        EXPECT_FALSE(d->IsIdle());
    }
}

// With strong feedback rounding keeps a dying tail circling far below
// hearing instead of letting it reach zero; once the line has held only
// such a remainder for its whole length the tail is dropped: the output
// becomes exactly silent and the delay idle.
TEST(Delay, ADeadTailIsDroppedAndTheDelayGoesIdle)
{
    for (bool filterOn : {false, true}) {
        SCOPED_TRACE(filterOn ? "echo" : "delay");
        delay d(Spec(44100, 4410, 0.9f), filterOn);
        const double lineSeconds = (d.Capacity() + 1) / 44100.0;
        auto noise = Noise(44100 / 2, 3);
        RunBlocks(d, noise);
        std::vector<float> second(44100, 0.0f);
        int idleAfter = 0;
        float peakAt60 = -1.0f;
        for (int s = 1; s <= 150 && !idleAfter; ++s) {
            std::fill(second.begin(), second.end(), 0.0f);
            RunBlocks(d, second);
            if (s == 60) {
                peakAt60 = 0.0f;
                for (float v : second)
                    peakAt60 = std::max(peakAt60, std::fabs(v));
            }
            if (d.IsIdle())
                idleAfter = s;
        }
        // Only once a whole line (48 s) has passed since the tail died away.
        ASSERT_GT(idleAfter, lineSeconds);
        ASSERT_LE(idleAfter, 120);
        if (!filterOn) { // the plain delay's remainder circles for good
            EXPECT_GT(peakAt60, 0.0f);
            EXPECT_LT(peakAt60, 1e-17f);
        }
        std::fill(second.begin(), second.end(), 0.0f);
        RunBlocks(d, second);
        EXPECT_EQ(second, std::vector<float>(second.size(), 0.0f));
        EXPECT_TRUE(d.IsIdle());
        // And it repeats again as before.
        std::vector<float> again(10000, 0.0f);
        again[100] = 1.0f;
        RunBlocks(d, again);
        EXPECT_GT(std::fabs(again[100 + 4410]), 0.01f);
    }
}
