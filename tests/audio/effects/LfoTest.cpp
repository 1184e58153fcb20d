/*
 * Checks the low-frequency oscillator's waveforms and the classes that are driven by it: the
 * modulated filter, the lfo_user base class and a stereo wrapper. An lfo_user runs its oscillator
 * ahead for a chunk of samples and then processes that chunk, while tempo and note duration are
 * turned into the oscillator's rate. Small classes defined here expose the chunk sizes and the
 * passing of note durations to both channels.
 */
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/Lfo.h"
#include "audio/effects/ModulatedFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Uses a new oscillator for each call and asks for a restart, so sample 0 is the start of the
// wave.
std::vector<float> Generate(int kind, double rate, int count, double minimum = 0.0, double maximum = 1.0, uint32_t sampleRate = 44100)
{
    lfo oscillator;
    lfo_spec spec;
    spec.sample_rate = sampleRate;
    spec.kind = kind;
    spec.rate = rate;
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.restart = 1;
    oscillator.SetSpec(&spec);
    // The fill value lies outside the ranges the tests expect, so a sample that was never written
    // fails the check.
    std::vector<float> out(static_cast<size_t>(count), -99.0f);
    oscillator.Generate(out.data(), count);
    return out;
}

} // namespace

TEST(Lfo, SquareHoldsRampsOver441SamplesAndReturns)
{
    // 10 Hz at 44.1 kHz: period 4410, half 2205.
    const auto v = Generate(lfo_spec::kSquare, 10.0, 4410);
    // The high half holds 1 for 1764 samples and spends its last 441 falling. At index 1984 the
    // ramp has taken 221 of 441 steps, giving about 0.499, and at 2204 it reaches 0. The low half
    // mirrors this and is back at 1 by sample 4409.
    for (int i = 0; i < 2205 - 441; ++i)
        ASSERT_EQ(v[i], 1.0f) << i;
    EXPECT_NEAR(v[2205 - 441 + 220], 1.0f - 221.0f / 441.0f, 1e-4);
    EXPECT_NEAR(v[2204], 0.0f, 1e-4);
    for (int i = 2205; i < 4410 - 441; ++i)
        ASSERT_NEAR(v[i], 0.0f, 1e-4) << i;
    EXPECT_NEAR(v[4409], 1.0f, 1e-3);
}

TEST(Lfo, ShapesAtTheirEndPoints)
{
    const int period = 4410; // 10 Hz at 44.1 kHz
    struct Case {
        int kind;
        int sample;
        float value;
    };
    const Case cases[] = {
        {lfo_spec::kSine, 0, 1.0f},              // restarted: top of the cosine
        {lfo_spec::kSine, period / 2, 0.0f},     // bottom at half a period
        {lfo_spec::kSine, period / 4, 0.5f},
        {lfo_spec::kTriangle, 0, 0.0f},
        {lfo_spec::kTriangle, period / 2, 1.0f},
        {lfo_spec::kTriangle, period - 1, 0.0f},
        {lfo_spec::kSquaredTriangle, period / 4, 0.25f},
        {lfo_spec::kSawtooth, 1, 1.0f - 1.0f / period},
        {lfo_spec::kSawtooth, period / 2, 0.5f},
        {lfo_spec::kNegativeSine, 0, -2.0f},     // -|2 x range sine|
        {lfo_spec::kNegativeSine, period / 2, 0.0f},
    };
    for (const Case& c : cases) {
        const auto v = Generate(c.kind, 10.0, period);
        // The tolerance covers an offset of a sample or so: the triangle moves about 0.00045 per
        // sample, so its last sample need not be exactly 0.
        EXPECT_NEAR(v[c.sample], c.value, 2e-3) << "kind " << c.kind << " sample " << c.sample;
    }
    // A range moves the wave: sine between 0.2 and 0.6.
    const auto v = Generate(lfo_spec::kSine, 10.0, period, 0.2, 0.6);
    EXPECT_NEAR(*std::max_element(v.begin(), v.end()), 0.6f, 1e-4);
    EXPECT_NEAR(*std::min_element(v.begin(), v.end()), 0.2f, 1e-4);
}

TEST(Lfo, PeriodFollowsTheStreamRate)
{
    // The same 1 Hz sine at 48 kHz reaches its bottom at 24000 samples.
    const auto v = Generate(lfo_spec::kSine, 1.0, 48000, 0.0, 1.0, 48000);
    EXPECT_NEAR(v[24000], 0.0f, 1e-6);
    EXPECT_NEAR(v[12000], 0.5f, 1e-4);
}

TEST(Lfo, LongRunsStayOnTheUnitCircle)
{
    // About 45 seconds at 44.1 kHz, long enough for rounding errors that add up from sample to
    // sample to push the wave out of its range.
    const auto v = Generate(lfo_spec::kSine, 3.7, 2000000);
    // A prime stride makes the checks fall on varying phases of the wave.
    for (size_t i = 0; i < v.size(); i += 997) {
        ASSERT_LE(v[i], 1.0f + 1e-5f);
        ASSERT_GE(v[i], -1e-5f);
    }
}

TEST(ModulatedFilter, TablesAtTheirEndPoints)
{
    const double* a = modulated_filter::TableA();
    const double* b = modulated_filter::TableB();
    EXPECT_NEAR(a[0], 20.0, 1e-9);
    // Index 16384 is itself valid, so each table has at least 16385 entries. The first rises and
    // the second falls.
    EXPECT_NEAR(a[16384], 22000.0, 1e-6);
    EXPECT_NEAR(b[0], 22000.0, 1e-6);
    EXPECT_NEAR(b[16384], 10.0, 1e-9);
}

TEST(ModulatedFilter, LowPassSitsOrSweepsBetweenTheTableEnds)
{
    BuildTrigTables(44100);
    struct Case {
        float cutoff, depth;
        double lowest, highest;
    };
    // For the low-pass a higher cutoff setting means a lower frequency: 1 sits at 10 Hz and 0 at
    // 22000 Hz. Full depth sweeps the whole span.
    for (const Case c : {Case{1.0f, 0.0f, 10.0, 10.0}, Case{0.0f, 0.0f, 22000.0, 22000.0}, Case{1.0f, 1.0f, 10.0, 22000.0}}) {
        modulated_filter_spec spec;
        spec.filter_type = 0;
        spec.cutoff = c.cutoff;
        spec.sweep_depth = c.depth;
        spec.lfo_rate = 100.0f; // one cycle per 441 samples
        modulated_filter f(spec);
        // Blocks of a single sample let the test read the frequency after each step of the sweep.
        std::vector<float> x(1, 0.0f);
        for (int i = 0; i < 1000; ++i) // the cutoff ramp
            f.ProcessFloats(x.data(), 1);
        double lowest = 1e9, highest = 0;
        // 441 readings make one full cycle, so both extremes are seen wherever the sweep happens
        // to start.
        for (int i = 0; i < 441; ++i) {
            f.ProcessFloats(x.data(), 1);
            lowest = std::min(lowest, f.CurrentFrequency());
            highest = std::max(highest, f.CurrentFrequency());
        }
        EXPECT_NEAR(lowest, c.lowest, c.lowest * 0.01) << c.cutoff << "/" << c.depth;
        EXPECT_NEAR(highest, c.highest, c.highest * 0.01) << c.cutoff << "/" << c.depth;
    }
}

TEST(ModulatedFilter, NoteDurationSetsOneSweepPerNote)
{
    modulated_filter f{modulated_filter_spec()};
    f.SetTempo(120.0f);
    f.SetNoteDuration(1, 2); // half a beat at 120 BPM: 0.25 s
    auto spec = f.GetSpec();
    EXPECT_NEAR(static_cast<modulated_filter_spec*>(spec.get())->lfo_rate, 4.0f, 1e-5);
    // The new rate has to reach the oscillator's own record as well, since a change in the
    // filter's settings alone would not alter the sweep.
    auto oscillator = f.Oscillator().GetSpec();
    ASSERT_NE(oscillator, nullptr);
    EXPECT_NEAR(static_cast<lfo_spec*>(oscillator.get())->rate, 4.0, 1e-5);
}

TEST(ModulatedFilter, ResetFadesTheNextBlockIn)
{
    BuildTrigTables(44100);
    modulated_filter_spec spec;
    spec.mix = 0.0f; // dry, so the fade is all that shows
    modulated_filter f(spec);
    std::vector<float> x(100, 1.0f);
    f.ProcessFloats(x.data(), 100);
    f.RequestReset();
    std::vector<float> y(100, 1.0f);
    f.ProcessFloats(y.data(), 100);
    // Sample i of this 100-sample block is scaled by i/100, so the fade starts from silence and
    // stands at one half at index 50.
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_NEAR(y[50], 0.5f, 1e-6);
}

namespace {

// Records the size of each chunk it is handed and leaves the audio alone.
class counting_lfo_user : public lfo_user {
public:
    std::vector<int> chunks;
    void OnNoteDurationChanged() override {}

protected:
    void ProcessSamples(float*, int count) override { chunks.push_back(count); }
};

} // namespace

TEST(LfoUser, RunsTheOscillatorAheadInChunksOf5000)
{
    counting_lfo_user user;
    lfo_spec spec;
    user.SetSpec(&spec); // any settings record lets it run
    std::vector<float> x(12000, 0.0f);
    user.ProcessFloats(x.data(), 12000);
    // The chunk limit holds however large the caller's block is: 12000 splits into two full chunks
    // and a remainder of 2000.
    EXPECT_EQ(user.chunks, (std::vector<int>{5000, 5000, 2000}));
}

TEST(LfoUser, RetriggerRestartsTheOscillatorOnlyWhenSwitchedOn)
{
    counting_lfo_user user;
    // No settings were given before this call, so the oscillator record read next exists because
    // of the retrigger.
    user.Retrigger(true);
    auto first = user.Oscillator().GetSpec();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<lfo_spec*>(first.get())->restart, 1);
    user.Retrigger(true); // already on: nothing new
    EXPECT_TRUE(user.IsEnabled());
    user.Retrigger(false);
    EXPECT_FALSE(user.IsEnabled());
}

namespace {

// A stereo swept filter as the effect lists build it.
class stereo_swept : public stereo_processor, public UsesNoteDuration {
public:
    stereo_swept()
    {
        modulated_filter_spec spec;
        // The channels must be in place before settings are sent, because SetStereoSpec is meant
        // for both of them.
        SetChannels(std::make_unique<modulated_filter>(spec), std::make_unique<modulated_filter>(spec));
        SetStereoSpec(*this, &spec, &spec);
    }
    // Passes the stored note duration on to the channels, which own the oscillators.
    void OnNoteDurationChanged() override { PassNoteDurationToChannels(numerator, denominator); }
};

} // namespace

TEST(StereoWrapper, NoteDurationReachesBothChannels)
{
    stereo_swept stereo;
    // The tempo is set on each channel directly and before the note duration, so that the rate can
    // be worked out when the duration arrives.
    stereo.Left()->SetTempo(60.0f);
    stereo.Right()->SetTempo(60.0f);
    stereo.SetNoteDuration(2, 1); // two beats at 60 BPM: one sweep per 2 s
    for (processor* channel : {stereo.Left(), stereo.Right()}) {
        auto spec = channel->GetSpec();
        EXPECT_NEAR(static_cast<modulated_filter_spec*>(spec.get())->lfo_rate, 0.5f, 1e-6);
    }
}
