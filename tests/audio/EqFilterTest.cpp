/*
 * Feeds impulses and sines through the band splitter, the equaliser and the swept filter, and
 * compares levels, gains and switch states with worked-out values. The splitter's response comes
 * from an impulse, while component levels come from the root mean square of a stretch of sine. The
 * splitter's gains and the filter's on/off switch move as audio runs, not at the moment of the
 * call, so a test must process enough frames before it measures. The splitter takes mono samples;
 * the components take interleaved stereo.
 */
#include "audio/EQComponent.h"
#include "audio/effects/EqBandSplitter.h"
#include "audio/FilterComponent.h"
#include "audio/effects/EffectHelpers.h"
#include "tests/audio/SignalMeasure.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

// The impulse passes through the splitter in place, so the result also depends on gains and filter
// state left by earlier calls. `length` must be at least 1, and long enough for the low-frequency
// ringing to die away.
std::vector<float> SplitterImpulseResponse(eq_band_splitter& splitter, int length)
{
    std::vector<float> x(static_cast<size_t>(length), 0.0f);
    x[0] = 1.0f;
    splitter.ProcessMono(x.data(), length);
    return x;
}

// Runs a component over `frames` of a sine in blocks, returning the output.
std::vector<float> RunSine(CAudioProcessingComponent& component, double f, double rate, int frames, int block = 32)
{
    auto signal = audiotest::StereoSine(f, rate, frames);
    // Blocks are counted in frames but the buffer holds two floats per frame, hence the doubled
    // offset. The last block is cut short when `frames` is not a multiple of `block`.
    for (int done = 0; done < frames; done += block)
        component.Process(signal.data() + 2 * done, std::min(block, frames - done));
    return signal;
}

} // namespace

TEST(EqBandSplitter, UnityGainsAreFlatWithinOneHundredthDb)
{
    for (uint32_t rate : {44100u, 48000u}) {
        // No gains are set here: the test relies on a new splitter starting with its three bands
        // at 1, so that their sum must be flat.
        eq_band_splitter splitter(300, 4000, rate);
        const auto response = SplitterImpulseResponse(splitter, 1 << 15);
        for (double f : audiotest::LogSpaced(20.0, 20000.0, 20))
            EXPECT_NEAR(audiotest::ResponseDb(response, f, rate), 0.0, 0.01) << f << " Hz at " << rate;
    }
}

TEST(EqBandSplitter, CrossoversSitAtTheirFrequencyAtTheStreamRate)
{
    // The low band alone is the Linkwitz-Riley low-pass of the low crossover
    // (times an all-pass): -6.02 dB exactly at the crossover, at any rate.
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
        eq_band_splitter splitter(300, 4000, rate);
        splitter.SetGains(1, 0, 0);
        // The 4096 silent samples are 128 gain steps, twice the 64 a glide takes. Without them the
        // impulse would pass while the mid and high gains were still falling, and the response
        // would not be that of the low band alone.
        std::vector<float> settle(4096, 0.0f);
        splitter.ProcessMono(settle.data(), 4096);
        const auto response = SplitterImpulseResponse(splitter, 1 << 16);
        EXPECT_NEAR(audiotest::ResponseDb(response, 300.0, rate), -6.02, 0.05) << rate;
    }
}

TEST(EqBandSplitter, GainsGlideOver64StepsOf32Samples)
{
    eq_band_splitter splitter(300, 4000);
    splitter.SetGains(0, 1, 1);
    std::vector<float> x(32, 0.0f);
    splitter.ProcessMono(x.data(), 32); // one step at sample 0
    EXPECT_NEAR(splitter.CurrentGain(0), 63.0 / 64.0, 1e-12);
    // These 62 calls bring the total to 63 steps, which leaves the gain near 1/64. The 64th step
    // must then land on exactly 0, with no rounding residue.
    for (int call = 1; call < 63; ++call)
        splitter.ProcessMono(x.data(), 32);
    EXPECT_GT(splitter.CurrentGain(0), 0.0);
    splitter.ProcessMono(x.data(), 32);
    EXPECT_EQ(splitter.CurrentGain(0), 0.0);
}

TEST(EqComponent, KillsEachBand)
{
    struct Case {
        int band;
        double probe;      // Hz
        double maximumDb;  // level of the probe after the kill
        double otherProbe; // a frequency the kill leaves alone
    };
    // The mid probe is the geometric mean of the default crossovers, sqrt(300 * 4000) = 1095 Hz,
    // so it lies equally many octaves from both. The low and high probes lie well outside the
    // crossovers, 40 Hz against 300 and 16000 Hz against 4000.
    const Case cases[] = {
        {CEQComponent::kLow, 40.0, -30.0, 15000.0},
        {CEQComponent::kMid, 1095.0, -10.0, 40.0},
        {CEQComponent::kHigh, 16000.0, -20.0, 40.0},
    };
    const double rate = 48000;
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        // The named file does not exist in the fresh directory, so the equaliser falls back to
        // crossovers at 300 and 4000 Hz, which the probes assume.
        CEQComponent eq(48000, (dir / "none.txt").string());
        eq.OnBandMessage(c.band, 0.0f);
        EXPECT_EQ(eq.Gain(c.band), 0.0);
        auto out = RunSine(eq, c.probe, rate, 24000);
        // Measuring starts at frame 12000, long after the 64 * 32 = 2048 samples of the gain
        // glide. The divisor is the level of a sine of amplitude 0.5, about 0.354, so an untouched
        // signal reads 0 dB.
        EXPECT_LT(20 * std::log10(audiotest::LeftRms(out, 12000, 24000) / (0.5 / std::sqrt(2.0))), c.maximumDb) << c.band;
        auto other = RunSine(eq, c.otherProbe, rate, 24000);
        EXPECT_NEAR(20 * std::log10(audiotest::LeftRms(other, 12000, 24000) / (0.5 / std::sqrt(2.0))), 0.0, 0.5) << c.band;
    }
}

TEST(EqComponent, KnobGainsAndBoostRange)
{
    testsupport::TempDir dir;
    CEQComponent eq(44100, (dir / "none.txt").string());
    // Without boost the gain is twice the knob: 0.75 gives 1.5.
    eq.OnBandMessage(CEQComponent::kHigh, 0.75f);
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kHigh), 1.5);
    // Switching the range recomputes the gain from the knob position already held. Above the
    // centre the boost range runs from 1 to 4, so 0.75 gives 1 + 3 * 0.25 / 0.5 = 2.5.
    eq.OnEqGainMessage(true);
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kHigh), 2.5);
    eq.OnBandMessage(CEQComponent::kMid, 0.75f);
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kMid), 2.5);
    eq.OnBandMessage(CEQComponent::kLow, 1.0f);
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kLow), 4.0); // +12 dB
    // Below the centre the boost range changes nothing: 0.25 still gives 2 * 0.25 = 0.5.
    eq.OnBandMessage(CEQComponent::kLow, 0.25f);
    EXPECT_DOUBLE_EQ(eq.Gain(CEQComponent::kLow), 0.5);
}

TEST(EqComponent, SilenceBeforeTheFirstSignalIsNotProcessed)
{
    testsupport::TempDir dir;
    CEQComponent eq(44100, (dir / "none.txt").string());
    // A constant signal lies wholly in the low band, so with that band killed any processing would
    // change the samples. Exact equality shows that they were passed over.
    eq.OnBandMessage(CEQComponent::kLow, 0.0f);
    std::vector<float> quiet(64, 0.0004f);
    eq.Process(quiet.data(), 32);
    for (float v : quiet)
        EXPECT_EQ(v, 0.0004f);
}

TEST(EqCrossoverFile, ValuesAreClampedOrFallBackToDefaults)
{
    struct Case {
        const char* text; // nullptr: no file
        uint32_t rate;
        int low, high;
    };
    // The low value is raised to at least 20, the high one is held to half the rate less 1: 44100
    // / 2 - 1 = 22049. A missing second number takes its own default, but a pair that is reversed,
    // equal or negative loses both values.
    const Case cases[] = {
        {nullptr, 44100, 300, 4000},     {"500,250\n", 44100, 300, 4000}, {"200,5000\n", 44100, 200, 5000},
        {"250", 44100, 250, 4000},       {"abc", 44100, 300, 4000},       {"10,30000", 44100, 20, 22049},
        {"10,30000", 48000, 20, 23999},  {"100,100", 44100, 300, 4000},   {"-5,-1", 44100, 300, 4000},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const auto path = dir / "eq.txt";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        if (c.text)
            std::ofstream(path) << c.text;
        const EqCrossovers crossovers = ReadEqCrossovers(path.string(), c.rate);
        EXPECT_EQ(crossovers.low, c.low) << (c.text ? c.text : "(none)");
        EXPECT_EQ(crossovers.high, c.high) << (c.text ? c.text : "(none)");
    }
    testsupport::TempDir dir;
    std::ofstream(dir / "eq.txt") << "200,5000";
    CEQComponent eq(48000, (dir / "eq.txt").string());
    EXPECT_EQ(eq.Splitter(0).LowCrossover(), 200);
    EXPECT_EQ(eq.Splitter(1).HighCrossover(), 5000);
    EXPECT_EQ(eq.Splitter(0).SampleRate(), 48000u);
}

TEST(SweepFilter, KnobEndsAndCentre)
{
    struct Case {
        float knob;
        float lowCutoff, lowQ, lowMix;
        float highCutoff, highQ, highMix;
    };
    // The low-pass mix is 1 at both ends and 0 at the centre, while the high-pass mix reaches 1
    // only at the top. One filter object takes the cases in turn, so nothing may linger from the
    // knob position before.
    const Case cases[] = {
        {0.0f, 80.0f, 0.4f, 1.0f, 60.0f, 1.38f, 0.0f},
        {1.0f, 80.0f, 0.4f, 1.0f, 17000.0f, 0.4f, 1.0f},
        {0.5f, 80.0f, 0.4f, 0.0f, 60.0f, 1.38f, 0.0f},
    };
    sweep_filter sweep;
    for (const Case& c : cases) {
        sweep.SetKnob(c.knob);
        EXPECT_NEAR(sweep.LowPassSpec().cutoff, c.lowCutoff, 1e-2) << c.knob;
        EXPECT_NEAR(sweep.LowPassSpec().q, c.lowQ, 1e-5) << c.knob;
        EXPECT_NEAR(sweep.LowPassSpec().mix, c.lowMix, 1e-5) << c.knob;
        EXPECT_NEAR(sweep.HighPassSpec().cutoff, c.highCutoff, 1e-1) << c.knob;
        EXPECT_NEAR(sweep.HighPassSpec().q, c.highQ, 1e-5) << c.knob;
        EXPECT_NEAR(sweep.HighPassSpec().mix, c.highMix, 1e-5) << c.knob;
    }
    // The low-pass Q rises continuously between 80 and 120 Hz.
    sweep.SetKnob(0.0f);
    const float knob = 0.0138f; // table entry 3: about 91 Hz
    sweep.SetKnob(knob);
    // The index truncates: 2 * 0.0138 * 127 = 3.505 gives entry 3. The Q formula holds between 80
    // and 120 Hz, so the bounds are asserted first; at 91 Hz it gives 11 / 40 * 0.98 + 0.4, about
    // 0.67.
    const double c = sweep.LowPassTable()[static_cast<int>(2 * knob * 127)];
    ASSERT_GT(c, 80.0);
    ASSERT_LT(c, 120.0);
    EXPECT_NEAR(sweep.LowPassSpec().q, (c - 80) / 40 * 0.98 + 0.4, 1e-5);
}

TEST(FilterComponent, SwitchesOnAndOffWithA2000FrameFade)
{
    const double rate = 44100;
    CFilterComponent filter(44100);
    filter.OnKnobMessage(0.1f); // deep low-pass, switches the filter on
    EXPECT_EQ(filter.SwitchStateView(), CFilterComponent::kSwitchingOn);
    auto out = RunSine(filter, 5000.0, rate, 4096);
    const double dry = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(audiotest::LeftRms(out, 0, 64) / dry, 1.0, 0.1);      // starts dry
    EXPECT_LT(audiotest::LeftRms(out, 2048, 4096) / dry, 0.01);      // ends filtered
    EXPECT_TRUE(filter.IsOn());
    EXPECT_EQ(filter.ActiveOutputValue(), 1);

    filter.OnActiveMessage(false, true); // toggle: fade back to dry
    out = RunSine(filter, 5000.0, rate, 4096);
    // The filtered sine is almost silent at this knob position, so the level is practically the
    // dry share of the mix. The window is centred on frame 1000 of 2000, where that share is one
    // half.
    EXPECT_NEAR(audiotest::LeftRms(out, 960, 1040) / dry, 0.5, 0.05); // halfway at frame 1000
    EXPECT_FALSE(filter.IsOn());
    auto dryAfter = audiotest::StereoSine(5000.0, rate, 96, 0.5f, 4096);
    auto processed = dryAfter;
    filter.Process(processed.data(), 96);
    EXPECT_EQ(processed, dryAfter); // off: untouched
}

TEST(FilterComponent, DeadZoneSwitchesItselfOff)
{
    CFilterComponent filter(48000);
    filter.OnKnobMessage(0.8f);
    RunSine(filter, 100.0, 48000, 2048);
    ASSERT_TRUE(filter.IsOn());
    filter.OnKnobMessage(0.49f); // inside 0.48..0.52 while on: fade out
    // 1984 frames are 62 blocks, just short of the 2000-frame fade. The next block takes the count
    // to 2016, and the filter must report off by its end.
    RunSine(filter, 100.0, 48000, 1984);
    EXPECT_TRUE(filter.IsOn());
    RunSine(filter, 100.0, 48000, 32);
    EXPECT_FALSE(filter.IsOn()); // after 2000 frames
    filter.OnKnobMessage(0.51f); // off and in the dead zone: stays off
    RunSine(filter, 100.0, 48000, 4096);
    EXPECT_FALSE(filter.IsOn());
}

TEST(FilterComponent, LongCallbacksRunInPieces)
{
    CFilterComponent filter(44100);
    filter.OnKnobMessage(0.9f);
    const int frames = 3 * CFilterComponent::kScratchFrames + 100;
    // The whole length goes in as a single call, and the extra 100 frames make the last piece a
    // partial one.
    auto out = RunSine(filter, 1000.0, 44100, frames, frames);
    EXPECT_TRUE(filter.IsOn());
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    testsupport::TempDir dir;
    CEQComponent eq(44100, (dir / "none.txt").string());
    eq.OnToggleSuperFilter(1);
    out = RunSine(eq, 1000.0, 44100, 4 * CEQComponent::kScratchFrames, 4 * CEQComponent::kScratchFrames);
    EXPECT_TRUE(eq.IsSuperFilterActive());
}

TEST(EqComponent, SuperFilterModeLetsTheLowKnobDriveTheSweep)
{
    testsupport::TempDir dir;
    CEQComponent eq(44100, (dir / "none.txt").string());
    eq.OnToggleSuperFilter(1);
    RunSine(eq, 1000.0, 44100, 2048);
    // What follows depends on the mode being active: outside it, the low knob would set the low
    // gain instead of the sweep position.
    ASSERT_TRUE(eq.IsSuperFilterActive());
    eq.OnBandMessage(CEQComponent::kLow, 0.0f);
    EXPECT_EQ(eq.SweepFilter().GetKnob(), 0.0f);
    EXPECT_EQ(eq.Gain(CEQComponent::kLow), 1.0);
    eq.OnBandMessage(CEQComponent::kMid, 0.25f); // mid knob sets the low gain
    EXPECT_EQ(eq.Gain(CEQComponent::kLow), 0.5);
    eq.OnToggleSuperFilter(0);
    RunSine(eq, 1000.0, 44100, 2048);
    EXPECT_FALSE(eq.IsSuperFilterActive());
}

TEST(SweepFilter, CrossingTheCentreWithinABlockCrossfadesTheLast127Floats)
{
    BuildTrigTables(44100);
    sweep_filter moved(44100), kept(44100);
    moved.SetKnob(0.3f);
    kept.SetKnob(0.3f);
    auto warm = audiotest::StereoSine(440.0, 44100, 512);
    auto warmCopy = warm;
    // `Process` of the sweep filter counts floats, not frames: 1024 is the 512 stereo frames. This
    // run gives the two filters the same history, so any later difference comes from the knob
    // alone.
    moved.Process(warm.data(), 1024);
    kept.Process(warmCopy.data(), 1024);
    moved.SetKnob(0.7f); // low-pass side to high-pass side
    auto a = audiotest::StereoSine(440.0, 44100, 512, 0.5f, 512);
    auto b = a;
    moved.Process(a.data(), 1024);
    kept.Process(b.data(), 1024);
    // The first 897 floats must match bit for bit, which means the old setting is still in force
    // there. As 127 is odd, the crossfade starts in the middle of a frame, at its right sample.
    for (int i = 0; i < 1024 - 127; ++i)
        ASSERT_EQ(a[i], b[i]) << i;
    int differing = 0;
    for (int i = 1024 - 127; i < 1024; ++i)
        differing += a[i] != b[i];
    // The bound is below 127 because single samples of the two outputs may coincide, above all
    // where the crossfade has barely begun.
    EXPECT_GT(differing, 100);
}
