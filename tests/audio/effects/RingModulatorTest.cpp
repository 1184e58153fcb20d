/*
 * Feeds noise, a constant level and non-finite samples through the ring modulator and compares the
 * result with a plain filter, the untouched input or numbers measured by numpy. A ringmod built
 * from a spec still needs SetSpec before it alters audio, so the tests that expect an effect call
 * both. The last test covers how a stereo modulated filter picks its two channel specs.
 */
#include "audio/effects/StereoEffects.h"
#include "tests/audio/NumpyCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<float> Noise(int n, uint32_t seed)
{
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 and subtracting
        // 0.5 gives values from -0.5 up to just below 0.5.
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

void RunBlocks(processor& p, std::vector<float>& x)
{
    for (size_t at = 0; at < x.size(); at += 256)
        p.ProcessFloats(x.data() + at, static_cast<int>(std::min<size_t>(256, x.size() - at)));
}

} // namespace

TEST(RingModulator, MixZeroIsTheLowPassAlone)
{
    ringmod_spec spec;
    spec.sample_rate = 44100;
    spec.carrier_frequency = 5000.0f;
    spec.mix = 0.0f;
    ringmod r(spec);
    r.SetSpec(&spec);
    filter_spec low;
    low.sample_rate = 44100;
    low.type = filter_spec::kLowPass;
    low.cutoff = 15000.0f;
    low.q = 1.0f;
    filter reference(low);
    const auto input = Noise(20000, 1);
    auto x = input, y = input;
    RunBlocks(r, x);
    RunBlocks(reference, y);
    // The comparison is exact, so the reference filter must keep the same type, cutoff, q and
    // block size as the path it stands for.
    EXPECT_EQ(x, y);
}

TEST(RingModulator, PassesAudioUntilASpecIsSet)
{
    ringmod_spec spec;
    ringmod r(spec);
    const auto input = Noise(1000, 2);
    auto x = input;
    RunBlocks(r, x);
    EXPECT_EQ(x, input);
}

// The carrier runs at the set frequency at the stream's rate (numpy zero
// crossings of the modulated DC level).
TEST(RingModulator, CarrierRunsAtItsFrequencyAtEitherRate)
{
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        ringmod_spec spec;
        spec.sample_rate = rate;
        spec.carrier_frequency = 100.0f;
        spec.mod_rate = 0.001f;
        ringmod r(spec);
        r.SetSpec(&spec);
        std::vector<float> x(rate, 0.5f);
        RunBlocks(r, x);
        // The rate travels as the first number, which the script splits off again. The first 2000
        // output samples are left out of the measurement.
        std::vector<double> input = {static_cast<double>(rate)};
        input.insert(input.end(), x.begin() + 2000, x.end());
        std::vector<double> out;
        // The level 0.5 swings between 0.25 and 0.5, so subtracting the middle, 0.375, turns each
        // carrier period into one upward zero crossing. N crossings enclose N - 1 periods, hence
        // the len(up) - 1.
        ASSERT_TRUE(audiotest::RunNumpy(R"(
rate = data[0]; x = data[1:] - 0.375
up = np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0]
print((len(up) - 1) / ((up[-1] - up[0]) / rate), x.min() + 0.375, x.max() + 0.375)
)",
                                        input, out));
        ASSERT_EQ(out.size(), 3u);
        EXPECT_NEAR(out[0], 100.0, 1.0);
        EXPECT_NEAR(out[1], 0.25, 0.01); // half level
        EXPECT_NEAR(out[2], 0.5, 0.01);  // full level
    }
}

TEST(RingModulator, KnobsSetMixCarrierAndSweepMinimum)
{
    ringmod r(ringmod_spec{});
    r.SetSpec(&static_cast<const ringmod_spec&>(ringmod_spec{}));
    r.SetParam1(0.25f);
    r.SetParam2(0.5f);
    r.SetParam3(0.5f);
    auto spec = r.GetSpec();
    auto& typed = dynamic_cast<ringmod_spec&>(*spec);
    EXPECT_EQ(typed.mix, 0.25f);
    EXPECT_EQ(typed.carrier_frequency, 70.0f);
    auto sweep = r.Oscillator().GetSpec();
    EXPECT_EQ(dynamic_cast<lfo_spec&>(*sweep).minimum, 0.75);
}

TEST(RingModulator, NonFiniteInputGivesFiniteOutput)
{
    stereo_ringmod s;
    std::vector<float> x(512, std::numeric_limits<float>::quiet_NaN());
    s.ProcessFloats(x.data(), 512);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(StereoModulatedFilter, KeepsTwoGivenSpecsAndFallsBackToIdenticalDefaults)
{
    modulated_filter_spec left, right;
    right.lfo_phase = 0.234375f;
    right.filter_type = 1;
    stereo_processor_spec stereo(&left, &right);
    stereo_modulated_filter kept(&stereo);
    auto r = static_cast<processor*>(kept.Right())->GetSpec();
    EXPECT_EQ(dynamic_cast<modulated_filter_spec&>(*r).filter_type, 1u);
    // A single channel spec is not a stereo pair, so it is not used for either side: both channels
    // get defaults.
    stereo_modulated_filter fallback(&left);
    auto a = fallback.Left()->GetSpec();
    auto b = fallback.Right()->GetSpec();
    EXPECT_EQ(dynamic_cast<modulated_filter_spec&>(*a).filter_type, 0u);
    EXPECT_EQ(dynamic_cast<modulated_filter_spec&>(*b).lfo_phase, 0.0f);

    stereo_processor_spec defaults;
    // Set before the call, because the channel specs it creates are expected to take over this
    // rate.
    defaults.sample_rate = 48000;
    SetModulatedFilterStereoDefaults(&defaults);
    SetRingmodStereoDefaults(nullptr);
    EXPECT_EQ(dynamic_cast<modulated_filter_spec&>(*defaults.left).sample_rate, 48000u);
}
