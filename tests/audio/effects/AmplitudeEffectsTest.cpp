/*
 * Runs sample buffers through the bit crusher and the tremolo, mono and stereo, and checks the
 * results against hand-derived values or a numpy computation. ProcessFloats overwrites its buffer,
 * so tests that need the input afterwards copy it first. Settings enter through a spec, at
 * construction or by SetSpec, and a block is run before the output or the oscillator kind is read.
 * The numpy checks pass parameters and samples as one flat list of doubles and read printed
 * numbers back in a fixed order.
 */
#include "audio/effects/StereoEffects.h"
#include "tests/audio/NumpyCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Deterministic test signal in [-1, 1). Multiplying by the prime 7919 modulo n scatters the ramp's
// steps, so neighbouring samples differ and a wrongly timed hold shows up; values repeat only if n
// is a multiple of 7919.
std::vector<float> Ramp(int n)
{
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = -1.0f + 2.0f * static_cast<float>((i * 7919) % n) / static_cast<float>(n);
    return x;
}

// With mix left at 1 the output is the crushed signal alone, so the quantiser can be checked
// without any dry part.
crusher_spec CrusherSpec(float crush, float intensity, float mix = 1.0f)
{
    crusher_spec spec;
    spec.crush = crush;
    spec.intensity = intensity;
    spec.mix = mix;
    return spec;
}

} // namespace

TEST(Crusher, DefaultsQuantiseToTwoLevelsHeldForFortyOneSamples)
{
    crusher c(crusher_spec{});
    const auto input = Ramp(1000);
    auto x = input;
    c.ProcessFloats(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(c.Bits(), 1);
    EXPECT_EQ(c.Hold(), 40);
    for (size_t i = 0; i < x.size(); ++i) {
        // The first 40 samples give the initial held 0; then a new value at
        // 40, 81, 122, ... from the input at that sample.
        float expected = 0.0f;
        if (i >= 40) {
            // Integer division rounds down to the start of the current hold: i = 80 gives 40, i =
            // 81 gives 81. At 1 bit the step is floor(x + 1) * 0.25, hence 0 for negative input
            // and 0.25 otherwise.
            const size_t taken = 40 + (i - 40) / 41 * 41;
            expected = input[taken] < 0.0f ? 0.0f : 0.25f;
        }
        ASSERT_EQ(x[i], expected) << i;
    }
}

TEST(Crusher, MatchesAnIndependentNumpyModelAcrossTheKnob)
{
    // The script expects crush, intensity and offset ahead of the samples, and prints bits and
    // hold ahead of the output.
    const char* script = R"(
crush, intensity, offset = data[0], data[1], data[2]
x = data[3:].astype(np.float32)
a = (2 * crush if crush < 0.5 else 1.0) * intensity
h = 2 * (1 - crush) if crush > 0.5 else 1.0
bits = int(12 - 11 * a) if a > 0 else 24
m = 2.0 ** (bits - 1)
k = 1 - 0.75 ** bits
hold = int(h * intensity * 39 + 1)
q = np.floor(x.astype(np.float64) * m + offset) / m * k
# a new value at samples hold, 2 hold + 1, ...; the initial held value is 0
idx = np.arange(len(x))
taken = np.where(idx >= hold, hold + (idx - hold) // (hold + 1) * (hold + 1), -1)
y = np.where(taken >= 0, q[np.maximum(taken, 0)], 0.0)
print(bits, hold, *np.clip(y, -1, 1))
)";
    struct Case {
        float crush, intensity;
        int bits, hold;
    };
    // Truncation decides several rows. Crush 0.4 at intensity 0.5 gives a = 0.4, so 12 - 4.4 = 7.6
    // becomes 7 bits, and 0.5 * 39 + 1 = 20.5 becomes a hold of 20. Crush 0 skips the formula and
    // gives 24 bits.
    for (const Case& c : {Case{0.0f, 1.0f, 24, 40}, Case{0.25f, 1.0f, 6, 40}, Case{0.5f, 1.0f, 1, 40},
                          Case{0.75f, 1.0f, 1, 20}, Case{1.0f, 1.0f, 1, 1}, Case{0.0f, 0.0f, 24, 1},
                          Case{0.4f, 0.5f, 7, 20}}) {
        SCOPED_TRACE(testing::Message() << "crush " << c.crush << " intensity " << c.intensity);
        crusher effect(CrusherSpec(c.crush, c.intensity));
        auto x = Ramp(600);
        // The samples must be copied here, before ProcessFloats replaces them with the output. The
        // third value, 1.0, is the offset added before the floor.
        std::vector<double> input = {c.crush, c.intensity, 1.0};
        input.insert(input.end(), x.begin(), x.end());
        effect.ProcessFloats(x.data(), static_cast<int>(x.size()));
        std::vector<double> reference;
        ASSERT_TRUE(audiotest::RunNumpy(script, input, reference));
        // Checked before indexing: the two leading numbers shift each sample's reference by 2.
        ASSERT_EQ(reference.size(), x.size() + 2);
        EXPECT_EQ(effect.Bits(), c.bits);
        EXPECT_EQ(effect.Hold(), c.hold);
        EXPECT_EQ(reference[0], c.bits);
        EXPECT_EQ(reference[1], c.hold);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(x[i], reference[i + 2], 1e-6) << i;
    }
}

TEST(Crusher, IntensityZeroKeepsTheResolutionAndTakesEveryOtherSample)
{
    crusher c(CrusherSpec(0.5f, 0.0f));
    std::vector<float> x = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    c.ProcessFloats(x.data(), 6);
    const float k = 1.0f - std::pow(0.75f, 24.0f);
    // 2 to the power 23, the scale for 24 bits.
    const float m = 8388608.0f;
    EXPECT_EQ(x[0], 0.0f);
    for (int i : {1, 3, 5}) {
        const float v = 0.1f * static_cast<float>(i + 1);
        EXPECT_FLOAT_EQ(x[i], std::floor(v * m + 1.0f) / m * k);
        // Each taken sample is held for one more; for i = 5 there is no next sample, so the index
        // stays at 5 and the value is compared with itself.
        EXPECT_EQ(x[i + 1 < 6 ? i + 1 : i], x[i]);
    }
}

TEST(Crusher, MixZeroPassesTheInputAndAMixChangeGlides)
{
    crusher c(CrusherSpec(0.5f, 1.0f, 0.0f));
    const auto input = Ramp(500);
    auto x = input;
    c.ProcessFloats(x.data(), 500);
    EXPECT_EQ(x, input);

    // A new mix moves over 1000 samples, never in one jump.
    auto spec = CrusherSpec(0.5f, 1.0f, 1.0f);
    c.SetSpec(&spec);
    std::vector<float> dc(2000, -0.5f); // crushes to 0: output = (1 - mix) x
    c.ProcessFloats(dc.data(), 2000);
    // The first sample already has one step of the glide, mix = 1/1000; sample 499 has 500 steps,
    // so half of the input remains.
    EXPECT_NEAR(dc[0], -0.5f * (1.0f - 1.0f / 1000.0f), 1e-6);
    EXPECT_NEAR(dc[499], -0.25f, 1e-3);
    EXPECT_EQ(dc[1500], 0.0f);
}

TEST(Crusher, NonFiniteInputGivesFiniteOutput)
{
    // Mix 0.5 puts both the dry and the crushed path into the output, so a NaN leaking through
    // either one would be seen.
    crusher c(CrusherSpec(0.0f, 1.0f, 0.5f));
    std::vector<float> x(200, std::numeric_limits<float>::quiet_NaN());
    x[50] = std::numeric_limits<float>::infinity();
    c.ProcessFloats(x.data(), 200);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(StereoBitCrusher, BothChannelsGetTheDefaults)
{
    stereo_bit_crusher s;
    std::vector<float> x(2 * 100);
    for (int i = 0; i < 100; ++i)
        x[2 * i] = x[2 * i + 1] = (i % 2) ? 0.5f : -0.5f;
    // The count is in floats over both interleaved channels, 200 here, not in frames.
    s.ProcessFloats(x.data(), static_cast<int>(x.size()));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(x[2 * i], x[2 * i + 1]);
        // The next value would be taken at frame 122, past the end of the buffer.
        ASSERT_EQ(x[2 * i], i < 40 ? 0.0f : (i < 81 ? 0.0f : 0.25f)) << i; // sample 40 is even, 81 odd
    }
    EXPECT_EQ(s.LeftCrusher()->Bits(), 1);
}

TEST(StereoDefaults, ReplaceBothChannelsAtTheStereoRateAndIgnoreNull)
{
    // Passing null only has to return without crashing.
    SetCrusherStereoDefaults(nullptr);
    SetTremoloStereoDefaults(nullptr);
    stereo_processor_spec spec;
    spec.sample_rate = 48000;
    auto old = CrusherSpec(0.9f, 0.3f);
    spec.SetChannelSpecs(&old, &old);
    SetCrusherStereoDefaults(&spec);
    for (auto* channel : {spec.left.get(), spec.right.get()}) {
        // The cast proves the channel's spec type, and the values differ from the old 0.9 and 0.3,
        // so the defaults really replaced them.
        auto* c = dynamic_cast<crusher_spec*>(channel);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->sample_rate, 48000u);
        EXPECT_EQ(c->crush, 0.5f);
        EXPECT_EQ(c->intensity, 1.0f);
    }
    // The channels hold crusher specs at this point; the call has to change their type as well as
    // their values.
    SetTremoloStereoDefaults(&spec);
    auto* t = dynamic_cast<tremolo_spec*>(spec.right.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sample_rate, 48000u);
    EXPECT_EQ(t->depth, 0.0f);
    EXPECT_EQ(t->lfo_rate, 0.01f);
}

TEST(Tremolo, DepthZeroIsIdentity)
{
    tremolo_spec spec;
    spec.lfo_rate = 5.0f;
    spec.shape = 4;
    tremolo t(spec);
    const auto input = Ramp(12000);
    auto x = input;
    t.ProcessFloats(x.data(), 12000);
    // Exact equality: at depth 0 a running oscillator must not alter even the last bit.
    EXPECT_EQ(x, input);
}

TEST(Tremolo, FirstSpecStartsTheSquareThenTheShapeTableApplies)
{
    tremolo_spec spec;
    spec.shape = 1;
    tremolo t(spec);
    std::vector<float> x(64, 0.0f);
    t.ProcessFloats(x.data(), 64);
    EXPECT_EQ(t.Oscillator().Kind(), lfo_spec::kSquare);
    struct Case {
        int shape, kind;
    };
    // Shapes outside the table, 7 and -1, give the same kind as shape 1, and shapes 2 and 3 share
    // one.
    for (const Case& c : {Case{0, 4}, Case{1, 2}, Case{2, 3}, Case{3, 3}, Case{4, 1}, Case{7, 2}, Case{-1, 2}}) {
        spec.shape = static_cast<float>(c.shape);
        t.SetSpec(&spec);
        t.ProcessFloats(x.data(), 64);
        EXPECT_EQ(t.Oscillator().Kind(), c.kind) << c.shape;
        EXPECT_EQ(tremolo::KindForShape(c.shape), c.kind);
    }
}

// A 2 Hz tremolo on a 1 kHz sine: the envelope repeats every 0.5 s at the
// stream's rate (numpy autocorrelation of the 1 ms envelope).
TEST(Tremolo, TwoHertzGivesAHalfSecondEnvelopeAtEitherRate)
{
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        tremolo_spec spec;
        spec.sample_rate = rate;
        spec.depth = 1.0f;
        spec.lfo_rate = 2.0f;
        tremolo t(spec);
        const int n = static_cast<int>(rate) * 3;
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / rate));
        // Short blocks make the oscillator carry its phase across block edges; the last block is
        // shorter, 204 samples at 44100 Hz.
        for (int at = 0; at < n; at += 512)
            t.ProcessFloats(x.data() + at, std::min(512, n - at));
        std::vector<double> input = {static_cast<double>(rate)};
        input.insert(input.end(), x.begin(), x.end());
        std::vector<double> period;
        // A 1 ms frame spans about one sine cycle, so its maximum follows the envelope. Removing
        // the mean keeps a constant level from swamping the correlation, and lags 300 to 699 shut
        // out the peaks at zero and at two periods. At 44100 Hz a frame is 44 samples, so half a
        // second is about 501 frames, within the tolerance.
        ASSERT_TRUE(audiotest::RunNumpy(R"(
rate = int(data[0]); x = data[1:]
frame = rate // 1000
env = np.abs(x[: len(x) // frame * frame]).reshape(-1, frame).max(axis=1)
env = env - env.mean()
ac = np.correlate(env, env, mode='full')[len(env) - 1:]
lo, hi = 300, 700
print((lo + np.argmax(ac[lo:hi])) / 1000.0)
)",
                                        input, period));
        ASSERT_EQ(period.size(), 1u);
        EXPECT_NEAR(period[0], 0.5, 0.005);
    }
}

TEST(Tremolo, NonFiniteInputGivesFiniteOutput)
{
    tremolo_spec spec;
    spec.depth = 0.5f;
    tremolo t(spec);
    std::vector<float> x(100, std::numeric_limits<float>::quiet_NaN());
    t.ProcessFloats(x.data(), 100);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(StereoTremolo, NoteDurationSetsOneCyclePerNoteAtTheWrapperTempo)
{
    stereo_tremolo s;
    s.SetTempo(120.0f);
    s.SetNoteDuration(1, 4); // a quarter beat at 120 bpm: 0.125 s -> 8 Hz
    for (tremolo* t : {s.LeftTremolo(), s.RightTremolo()}) {
        // No block has run, so GetSpec must already report the new rate. The local keeps the spec
        // alive while typed points into it.
        auto spec = t->GetSpec();
        auto* typed = dynamic_cast<tremolo_spec*>(spec.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_FLOAT_EQ(typed->lfo_rate, 8.0f);
    }
}
