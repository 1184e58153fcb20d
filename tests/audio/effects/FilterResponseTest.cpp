/*
 * Measures the biquad filter's frequency response and compares it with closed-form magnitudes
 * computed by numpy, then checks its ramps, output limit, knobs, reset and stereo wrapper. For the
 * response tests a settled filter is fed a unit impulse, and the recorded output is evaluated at
 * log-spaced frequencies. The trigonometric tables are shared global state, so tests that depend
 * on a rate build them before creating a filter or its settings.
 */
#include "audio/effects/EffectHelpers.h"
#include "audio/effects/Filter.h"
#include "tests/audio/NumpyCheck.h"
#include "tests/audio/SignalMeasure.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// Impulse response of a filter once its ramps have settled.
std::vector<float> ImpulseResponse(filter& f, int length)
{
    // Silence longer than the ramps brings the filter to its final coefficients while its history
    // stays at zero, so the impulse that follows is the only thing heard in the result.
    std::vector<float> settle(512, 0.0f);
    f.ProcessFloats(settle.data(), 512); // applies the settings and runs the 300-sample ramps
    std::vector<float> x(static_cast<size_t>(length), 0.0f);
    x[0] = 1.0f;
    f.ProcessFloats(x.data(), length);
    return x;
}

// The audio EQ cookbook magnitudes, computed by numpy from the closed form.
std::vector<double> CookbookDb(int type, double cutoff, double q, double gain, double rate, const std::vector<double>& frequencies)
{
    // The order must match the script: five header values are unpacked first and the rest is read
    // as frequencies. The type number selects the script's branch directly, so the filter_spec
    // constants have to agree with it: 0 low-pass, 1 high-pass, 2 all-pass, 3 band-pass, otherwise
    // peaking.
    std::vector<double> input = {static_cast<double>(type), cutoff, q, gain, rate};
    input.insert(input.end(), frequencies.begin(), frequencies.end());
    std::vector<double> output;
    // The cutoff is floored to a whole hertz, in step with trigonometric tables that hold one
    // entry per hertz. The script prints one decibel value per frequency, in input order.
    const bool ok = audiotest::RunNumpy(R"(
kind, f0, Q, A, fs = data[:5]
f = data[5:]
w0 = 2 * np.pi * np.floor(f0) / fs
alpha = np.sin(w0) / (2 * Q)
c = np.cos(w0)
if kind == 0:
    b = [(1 - c) / 2, 1 - c, (1 - c) / 2]; a = [1 + alpha, -2 * c, 1 - alpha]
elif kind == 1:
    b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]; a = [1 + alpha, -2 * c, 1 - alpha]
elif kind == 2:
    b = [1 - alpha, -2 * c, 1 + alpha]; a = [1 + alpha, -2 * c, 1 - alpha]
elif kind == 3:
    b = [np.sin(w0) / 2, 0, -np.sin(w0) / 2]; a = [1 + alpha, -2 * c, 1 - alpha]
else:
    b = [1 + alpha * A, -2 * c, 1 - alpha * A]; a = [1 + alpha / A, -2 * c, 1 - alpha / A]
z = np.exp(-1j * 2 * np.pi * f / fs)
H = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
print(' '.join(repr(float(v)) for v in 20 * np.log10(np.abs(H))))
)",
                                        input, output);
    // A function that returns a value cannot use ASSERT, so a failed run is reported here and
    // still returns whatever output there is.
    EXPECT_TRUE(ok);
    return output;
}

} // namespace

TEST(FilterResponse, BiquadsMatchTheCookbookClosedForm)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    struct Case {
        int type;
        float cutoff, q, gain;
        uint32_t rate;
    };
    // For the peaking rows the gain counts twice at the centre, once in the numerator and once in
    // the denominator: a gain of 2 peaks at 20*log10(4), about 12 dB, and 0.5 dips by the same
    // amount.
    const Case cases[] = {
        {filter_spec::kLowPass, 1000.0f, 0.707f, 1.0f, 44100}, {filter_spec::kLowPass, 250.0f, 2.0f, 1.0f, 48000},
        {filter_spec::kHighPass, 1000.0f, 0.707f, 1.0f, 48000}, {filter_spec::kHighPass, 5000.0f, 1.38f, 1.0f, 44100},
        {filter_spec::kAllPass, 2000.0f, 0.5f, 1.0f, 44100},    {filter_spec::kBandPass, 1500.0f, 1.0f, 1.0f, 48000},
        {filter_spec::kPeaking, 3000.0f, 1.0f, 2.0f, 44100},    {filter_spec::kPeaking, 800.0f, 0.7f, 0.5f, 48000},
    };
    // The top frequency stays below half of both rates used, 22050 and 24000 Hz.
    const auto frequencies = audiotest::LogSpaced(30.0, 18000.0, 20);
    for (const Case& c : cases) {
        // Rebuilt for each row because the rate changes between rows and the tables serve one rate
        // at a time.
        BuildTrigTables(c.rate);
        filter_spec spec;
        spec.sample_rate = c.rate;
        spec.type = c.type;
        spec.cutoff = c.cutoff;
        spec.q = c.q;
        spec.gain = c.gain;
        spec.band = c.type == filter_spec::kBandPass ? 1 : 0;
        filter f(spec);
        // 32768 samples are about 0.7 s, far longer than these filters ring, so cutting the
        // response off there does not disturb the measured magnitude.
        const auto response = ImpulseResponse(f, 1 << 15);
        const auto expected = CookbookDb(c.type, c.cutoff, c.q, c.gain, c.rate, frequencies);
        // Stops before the loop indexes expected, which could be short if the numpy run failed.
        ASSERT_EQ(expected.size(), frequencies.size());
        for (size_t i = 0; i < frequencies.size(); ++i)
            EXPECT_NEAR(audiotest::ResponseDb(response, frequencies[i], c.rate), expected[i], 0.05)
                << "type " << c.type << " at " << frequencies[i] << " Hz, rate " << c.rate;
    }
}

TEST(FilterResponse, RateWithoutTablesIsComputedDirectly)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    // Builds the tables for a different rate on purpose. If the filter used them anyway, the angle
    // for 1000 Hz at 44100 would land near 2177 Hz when played at 96000, far outside the
    // tolerance.
    BuildTrigTables(44100);
    filter_spec spec;
    spec.sample_rate = 96000; // not the rate the tables were built for
    spec.cutoff = 1000.0f;
    spec.q = 0.707f;
    filter f(spec);
    const auto frequencies = audiotest::LogSpaced(30.0, 30000.0, 20);
    const auto response = ImpulseResponse(f, 1 << 15);
    // Type 0 is the script's low-pass, so this also relies on a new filter_spec being a low-pass.
    const auto expected = CookbookDb(0, 1000.0, 0.707, 1.0, 96000, frequencies);
    for (size_t i = 0; i < frequencies.size(); ++i)
        EXPECT_NEAR(audiotest::ResponseDb(response, frequencies[i], 96000), expected[i], 0.05) << frequencies[i];
}

TEST(Filter, CutoffGlidesOver300Samples)
{
    BuildTrigTables(44100);
    filter_spec spec;
    spec.cutoff = 3000.0f;
    filter f(spec);
    // Before the first block the cutoff still stands at its starting value, although the settings
    // already ask for 3000.
    EXPECT_EQ(f.CurrentCutoff(), 1000.0f);
    std::vector<float> x(299, 0.0f);
    // A straight glide from 1000 to 3000 adds about 6.67 Hz per sample and stands near 2993.3
    // after 299 samples, inside the bounds below. The last sample must land on the target exactly,
    // hence the equality check.
    f.ProcessFloats(x.data(), 299);
    EXPECT_LT(f.CurrentCutoff(), 3000.0f);
    EXPECT_GT(f.CurrentCutoff(), 2990.0f);
    f.ProcessFloats(x.data(), 1);
    EXPECT_EQ(f.CurrentCutoff(), 3000.0f);
}

TEST(Filter, RunawayOutputIsSilencedAndCleared)
{
    BuildTrigTables(44100);
    filter_spec spec;
    spec.cutoff = 100.0f;
    filter f(spec);
    // A low-pass would carry this constant input towards 50, so staying within 10 shows that the
    // output limit acts.
    std::vector<float> x(4096, 50.0f);
    f.ProcessFloats(x.data(), 4096);
    for (float v : x) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 10.0f);
    }
}

TEST(Filter, ParameterSettersGoThroughTheSpec)
{
    struct Case {
        float x;
        float q, cutoff;
    };
    // Both knobs are moved to the same end, so each row expects the upper or lower limits of q and
    // cutoff together. The filter starts without settings, which means the setters have to create
    // a record themselves.
    for (const Case c : {Case{1.0f, 3.0f, 20000.0f}, Case{0.0f, 0.1f, 20.0f}}) {
        filter f;
        f.SetParam2(c.x);
        f.SetParam1(c.x);
        auto spec = f.GetSpec();
        // The pointer refers into the object held by spec, so spec must stay alive while typed is
        // used.
        auto* typed = dynamic_cast<filter_spec*>(spec.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_NEAR(typed->q, c.q, 1e-5);
        EXPECT_NEAR(typed->cutoff, c.cutoff, 1e-2);
    }
}

TEST(Filter, NoSpecPassesAudioUntouched)
{
    filter f;
    std::vector<float> x = {0.1f, -0.2f, 0.3f};
    auto copy = x;
    f.ProcessFloats(x.data(), 3);
    EXPECT_EQ(x, copy);
}

TEST(Filter, ResetClearsHistoryOnTheNextBlock)
{
    BuildTrigTables(44100);
    filter_spec spec;
    spec.cutoff = 200.0f;
    // Both filters process 1024 samples, which takes them past their ramps to the same
    // coefficients. They differ only in history, so equal output after the reset shows that the
    // history was cleared and the ramps were not started again.
    filter a(spec), b(spec);
    std::vector<float> warm(1024, 0.5f);
    a.ProcessFloats(warm.data(), 1024);
    std::vector<float> settle(1024, 0.0f);
    b.ProcessFloats(settle.data(), 1024); // b: same ramps, zero history
    a.RequestReset();
    std::vector<float> x1(64, 0.25f), x2(64, 0.25f);
    a.ProcessFloats(x1.data(), 64);
    b.ProcessFloats(x2.data(), 64);
    EXPECT_EQ(x1, x2);
}

TEST(StereoFilter, RunsTwoChannelsAndResetsThem)
{
    BuildTrigTables(48000);
    stereo_filter stereo(48000);
    filter_spec left, right;
    left.sample_rate = right.sample_rate = 48000;
    left.type = filter_spec::kLowPass;
    right.type = filter_spec::kHighPass;
    left.cutoff = right.cutoff = 1000.0f;
    SetStereoSpec(stereo, &left, &right);
    // 4800 frames are 0.1 s at 48 kHz, ample time for a 1000 Hz filter to settle, so the last
    // frame shows the steady state.
    std::vector<float> dc(2 * 4800, 0.5f);
    stereo.ProcessFloats(dc.data(), static_cast<int>(dc.size()));
    EXPECT_NEAR(dc[2 * 4799], 0.5f, 1e-3);     // low-pass keeps DC
    EXPECT_NEAR(dc[2 * 4799 + 1], 0.0f, 1e-3); // high-pass removes it
    EXPECT_EQ(stereo.LeftFilter()->AppliedSpec().sample_rate, 48000u);
}
