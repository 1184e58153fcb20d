/*
 * Drives the flanger and phaser with repeatable white noise and checks delay times, glides, stage
 * limits, notch movement and stereo settings. Noise is processed in place in blocks, so tests that
 * need the input keep a copy of it. Checks of settled behaviour first run a warm-up buffer,
 * because levels glide to new values instead of jumping. Where no exact answer exists, input and
 * output are sent to numpy for a correlation or spectrogram measurement.
 */
#include "audio/effects/StereoEffects.h"
#include "tests/audio/NumpyCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Linear congruential generator: the same seed gives the same noise, so tests can compare runs
// exactly. Results lie from -0.5 up to but not including 0.5.
std::vector<float> WhiteNoise(int n, uint32_t seed)
{
    std::vector<float> x(n);
    for (float& v : x) {
        // Unsigned arithmetic wraps at 2^32 by definition, which supplies the generator's modulus.
        seed = seed * 1664525u + 1013904223u;
        // Uses the upper 24 bits, as the low bits of such a generator repeat quickly and a float
        // holds 24 bits exactly.
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

// Processes in place, with a shorter last block when the length is not a multiple: 4000 samples
// run as seven blocks of 512 and one of 416.
void RunBlocks(processor& p, std::vector<float>& x, int block = 512)
{
    for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block))
        p.ProcessFloats(x.data() + at, static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - at)));
}

} // namespace

// With depth 0 the flanger's copy sits at the base delay (numpy
// cross-correlation of the added copy with the input).
TEST(Flanger, DepthZeroHoldsTheBaseDelayWithinFifteenMilliseconds)
{
    struct Case {
        uint32_t rate;
        float ms;
        int lag, maximum;
    };
    // Lags are the delay in samples, rounded down and capped at 15 ms: 5 ms at 44100 is 220.5, so
    // 220. A request for 20 ms stops at 661 (661.5 rounded down), or at 720 for 48000.
    for (const Case& c : {Case{44100, 1.0f, 44, 661}, Case{44100, 20.0f, 661, 661}, Case{48000, 1.0f, 48, 720},
                          Case{48000, 20.0f, 720, 720}, Case{44100, 5.0f, 220, 661}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.ms << " ms");
        flanger_spec spec;
        spec.sample_rate = c.rate;
        spec.delay_ms = c.ms;
        spec.depth = 0.0f;
        spec.feedback = 0.0f;
        // The oscillator keeps running, so the test also shows that with depth 0 it cannot move
        // the delay.
        spec.lfo_rate = 3.0f;
        flanger f(spec);
        // Longer than the level glide at either rate, so the gains are steady before the
        // measurement starts.
        std::vector<float> warm = WhiteNoise(4000, 1);
        RunBlocks(f, warm);
        const auto input = WhiteNoise(16384, 2);
        auto x = input;
        RunBlocks(f, x);
        EXPECT_EQ(f.MaximumDelay(), static_cast<float>(c.maximum));
        EXPECT_EQ(f.BaseDelay(), static_cast<float>(c.lag));
        std::vector<double> data;
        for (size_t i = 0; i < input.size(); ++i) {
            data.push_back(input[i]);
            // Subtracting the input leaves only the delayed copy, which holds because the dry
            // signal passes at unity gain.
            data.push_back(x[i] - input[i]);
        }
        std::vector<double> lag;
        // Finds the shift at which the copy lines up best with the input. The range of 0 to 799
        // covers the longest expected lag, 720.
        ASSERT_TRUE(audiotest::RunNumpy(R"(
d = data.reshape(-1, 2); x, wet = d[:, 0], d[:, 1]
c = [np.dot(wet[k:], x[:len(x) - k]) for k in range(0, 800)]
print(int(np.argmax(c)))
)",
                                        data, lag));
        ASSERT_EQ(lag.size(), 1u);
        EXPECT_EQ(lag[0], c.lag);
    }
}

TEST(Flanger, WetGainZeroReturnsTheInputOnceTheLevelHasGlided)
{
    flanger_spec spec;
    spec.sample_rate = 44100;
    spec.wet_gain = 0.0f;
    flanger f(spec);
    // 2000 samples is exactly the glide length at 44100, so the wet gain has just reached zero and
    // the output must match bit for bit.
    std::vector<float> warm = WhiteNoise(2000, 3);
    RunBlocks(f, warm);
    EXPECT_EQ(f.WetGain(), 0.0f);
    const auto input = WhiteNoise(10000, 4);
    auto x = input;
    RunBlocks(f, x);
    EXPECT_EQ(x, input);
}

TEST(Flanger, LevelsGlideOverTwoThousandSamplesAtEitherRate)
{
    for (uint32_t rate : {44100u, 48000u}) {
        flanger_spec spec;
        spec.sample_rate = rate;
        spec.wet_gain = 0.0f;
        flanger f(spec);
        // The glide is fixed in time, so its length scales with the rate: 2000 samples at 44100
        // and 2176.87, rounded to 2177, at 48000. One sample short of that the gain must still be
        // above zero.
        const int expected = static_cast<int>(rate / 44100.0f * 2000.0f + 0.5f);
        std::vector<float> x(static_cast<size_t>(expected - 1), 0.0f);
        RunBlocks(f, x);
        EXPECT_GT(f.WetGain(), 0.0f) << rate;
        std::vector<float> one(1, 0.0f);
        RunBlocks(f, one);
        EXPECT_EQ(f.WetGain(), 0.0f) << rate;
    }
}

TEST(Phaser, StagesAboveTwelveActAsTwelve)
{
    // The first record keeps its defaults, which give twelve stages. Exact equality of the outputs
    // shows that the thirteenth stage has no effect at all.
    phaser_spec twelve, thirteen;
    thirteen.stages = 13;
    phaser a(twelve), b(thirteen);
    auto x = WhiteNoise(8000, 5);
    auto y = x;
    RunBlocks(a, x);
    RunBlocks(b, y);
    EXPECT_EQ(b.Stages(), 12);
    EXPECT_EQ(x, y);
}

TEST(Phaser, WetZeroDryOneReturnsTheInput)
{
    phaser_spec spec;
    spec.wet_level = 0.0f;
    spec.dry_level = 1.0f;
    phaser p(spec);
    std::vector<float> warm = WhiteNoise(200, 6);
    RunBlocks(p, warm);
    const auto input = WhiteNoise(10000, 7);
    auto x = input;
    RunBlocks(p, x);
    EXPECT_EQ(x, input);
}

TEST(Phaser, LoweringTheStagesClearsTheUnusedSections)
{
    phaser p;
    auto x = WhiteNoise(1000, 8);
    RunBlocks(p, x);
    // A phaser without given settings runs twelve stages, so noise must have left a trace in each
    // section.
    for (int j = 0; j < 12; ++j)
        EXPECT_FALSE(p.SectionIsSilent(j)) << j;
    phaser_spec four;
    four.stages = 4;
    p.SetSpec(&four);
    x = WhiteNoise(1000, 9);
    // The new stage count is checked after another buffer has run. Sections 0 to 3 are then in
    // use, while 4 to 11 must hold no old signal that could return if the count were raised again.
    RunBlocks(p, x);
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(p.SectionIsSilent(j), j >= 4) << j;
}

TEST(Phaser, UpperLimitComesFromTheConstructionRate)
{
    phaser_spec at44, at48;
    at44.sample_rate = 44100;
    at48.sample_rate = 48000;
    // The limit scales with the rate: 22000 Hz at 44100 becomes about 23945.6 Hz at 48000, still
    // below half the rate.
    EXPECT_FLOAT_EQ(phaser(at44).UpperLimit(), 22000.0f);
    EXPECT_FLOAT_EQ(phaser(at48).UpperLimit(), 22000.0f * 48000.0f / 44100.0f);
}

// On white noise the notches move at the oscillator's rate: the numpy
// spectrogram of output over input repeats with the LFO period.
TEST(Phaser, NotchesMoveAtTheSetRate)
{
    for (float rate : {0.5f, 1.25f}) {
        SCOPED_TRACE(rate);
        phaser_spec spec;
        spec.sample_rate = 44100; // the measurement below is at 44.1 kHz
        spec.lfo_rate = rate;
        phaser p(spec);
        // Eight seconds hold four oscillator periods at 0.5 Hz and ten at 1.25 Hz, enough for the
        // repetition to show.
        const auto input = WhiteNoise(44100 * 8, 10);
        auto x = input;
        RunBlocks(p, x);
        // The rate leads the data, followed by input and output pairs, the layout the script
        // unpacks.
        std::vector<double> data = {rate};
        for (size_t i = 0; i < input.size(); ++i) {
            data.push_back(input[i]);
            data.push_back(x[i]);
        }
        std::vector<double> period;
        // The log ratio cancels the noise's own spectrum, and removing each bin's mean leaves only
        // what moves. The best autocorrelation lag is then the period. Searching from 0.5 to 1.6
        // periods keeps out lag zero and the double period, which would also match: at 0.5 Hz that
        // means 1.0 to 3.2 s around the expected 2 s.
        ASSERT_TRUE(audiotest::RunNumpy(R"(
rate = data[0]; d = data[1:].reshape(-1, 2)
n, hop = 1024, 256
frames = (len(d) - n) // hop
w = np.hanning(n)
def spec(s):
    return np.array([np.abs(np.fft.rfft(w * s[i * hop:i * hop + n])) for i in range(frames)])
ratio = np.log(spec(d[:, 1]) + 1e-9) - np.log(spec(d[:, 0]) + 1e-9)
ratio = ratio[:, 5:400] # about 200 Hz .. 17 kHz
ratio -= ratio.mean(axis=0)
lags = np.arange(int(0.5 / rate * 44100 / hop), int(1.6 / rate * 44100 / hop))
score = [np.sum(ratio[l:] * ratio[:frames - l]) / (frames - l) for l in lags]
print(lags[int(np.argmax(score))] * hop / 44100)
)",
                                        data, period));
        ASSERT_EQ(period.size(), 1u);
        EXPECT_NEAR(period[0], 1.0 / rate, 0.04 / rate);
    }
}

TEST(StereoPhaser, KeepsTwoGivenSpecsAndFallsBackToIdenticalDefaults)
{
    phaser_spec left, right;
    // 0.234375 is 15/64, which a float holds exactly.
    right.lfo_phase = 0.234375f;
    right.quality = 0.3f;
    stereo_processor_spec stereo(&left, &right);
    stereo_phaser kept(&stereo);
    auto l = kept.LeftPhaser()->GetSpec();
    auto r = kept.RightPhaser()->GetSpec();
    EXPECT_EQ(dynamic_cast<phaser_spec&>(*l).lfo_phase, 0.0f);
    EXPECT_EQ(dynamic_cast<phaser_spec&>(*r).lfo_phase, 0.234375f);
    EXPECT_EQ(dynamic_cast<phaser_spec&>(*r).quality, 0.3f);

    flanger_spec wrongClass;
    stereo_processor_spec wrong(&wrongClass, &wrongClass);
    // Two kinds of unsuitable record: a stereo record holding the wrong class, and a single phaser
    // record in place of a stereo one. The casts give both list entries one common type, which the
    // loop needs.
    for (const processor_spec* spec : {static_cast<const processor_spec*>(&wrong), static_cast<const processor_spec*>(&left)}) {
        stereo_phaser fallback(spec);
        auto a = fallback.LeftPhaser()->GetSpec();
        auto b = fallback.RightPhaser()->GetSpec();
        // Casting to a reference throws if the type is wrong, so the test fails without reading a
        // foreign record.
        auto& pa = dynamic_cast<phaser_spec&>(*a);
        auto& pb = dynamic_cast<phaser_spec&>(*b);
        EXPECT_EQ(pa.lfo_phase, pb.lfo_phase);
        EXPECT_EQ(pa.quality, 0.1f);
        EXPECT_EQ(pb.quality, 0.1f);
        EXPECT_EQ(pa.stages, 12u);
    }
    // The stereo phaser's two channels stay apart in the output.
    std::vector<float> noise(2 * 8192);
    const auto mono = WhiteNoise(8192, 12);
    // Both channels receive the same samples, so any difference in the output must come from the
    // two settings records.
    for (size_t i = 0; i < mono.size(); ++i)
        noise[2 * i] = noise[2 * i + 1] = mono[i];
    kept.ProcessFloats(noise.data(), static_cast<int>(noise.size()));
    bool differ = false;
    for (size_t i = 0; i < mono.size(); ++i)
        differ = differ || noise[2 * i] != noise[2 * i + 1];
    EXPECT_TRUE(differ);
}
