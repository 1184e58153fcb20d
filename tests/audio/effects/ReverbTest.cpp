#include "audio/effects/StereoEffects.h"
#include "tests/audio/NumpyCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> Noise(int n, uint32_t seed)
{
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

void RunBlocks(processor& p, std::vector<float>& x, int block = 512)
{
    for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block))
        p.ProcessFloats(x.data() + at, static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - at)));
}

new_fdn_reverb_spec Spec(float size, uint32_t rate = 44100)
{
    new_fdn_reverb_spec spec;
    spec.sample_rate = rate;
    spec.size = size;
    return spec;
}

} // namespace

TEST(Reverb, SizeSetsDampingAndDecayTime)
{
    struct Case {
        float size, damping;
        double decay;
    };
    for (const Case& c : {Case{0.0f, 0.5f, 1.0}, Case{0.5f, 0.08875f, 3.0}, Case{1.0f, 0.03f, 5.0}}) {
        new_fdn_reverb r(Spec(c.size));
        std::vector<float> x(32, 0.0f);
        RunBlocks(r, x);
        EXPECT_NEAR(r.Damping(), c.damping, 1e-6) << c.size;
        EXPECT_DOUBLE_EQ(r.DecayTime(), c.decay) << c.size;
    }
}

TEST(Reverb, LineLengthsAreEveryFifthPrimeFromThe106th)
{
    std::vector<int> primes;
    for (int n = 2; primes.size() < 261; ++n) {
        bool prime = true;
        for (int d = 2; d * d <= n; ++d)
            prime = prime && n % d != 0;
        if (prime)
            primes.push_back(n);
    }
    new_fdn_reverb r(Spec(0.5f));
    std::vector<float> x(32, 0.0f);
    RunBlocks(r, x);
    for (int i = 0; i < new_fdn_reverb::kLines; ++i)
        EXPECT_EQ(r.LineLength(i), primes[static_cast<size_t>(105 + 5 * i)]) << i;
}

TEST(Reverb, MatrixIsAnExactHadamardAndTheFastProductMatchesIt)
{
    const int n = new_fdn_reverb::kLines;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            int dot = 0;
            for (int j = 0; j < n; ++j)
                dot += new_fdn_reverb::MatrixEntry(a, j) * new_fdn_reverb::MatrixEntry(b, j);
            ASSERT_EQ(dot, a == b ? 32 : 0) << a << " " << b;
        }
    EXPECT_EQ(new_fdn_reverb::MatrixEntry(9, 6), -1);   // 9 & 6 = 0: +1, negated
    EXPECT_EQ(new_fdn_reverb::MatrixEntry(9, 7), 1);    // 9 & 7 = 1: -1, negated
    EXPECT_EQ(new_fdn_reverb::MatrixEntry(8, 6), 1);
    for (int trial = 0; trial < 20; ++trial) {
        auto v = Noise(n, 100 + trial);
        std::vector<float> fast = v;
        new_fdn_reverb::MultiplyByMatrix(fast.data());
        for (int k = 0; k < n; ++k) {
            double expected = 0;
            for (int j = 0; j < n; ++j)
                expected += new_fdn_reverb::MatrixEntry(k, j) * static_cast<double>(v[j]);
            ASSERT_NEAR(fast[k], expected, 1e-5) << k;
        }
    }
}

TEST(Reverb, SilenceInIsSilenceOutAndAResetStopsTheTailAtOnce)
{
    new_fdn_reverb r(Spec(1.0f));
    std::vector<float> silence(20000, 0.0f);
    RunBlocks(r, silence);
    for (float v : silence)
        ASSERT_EQ(v, 0.0f);
    auto noise = Noise(20000, 1);
    RunBlocks(r, noise);
    std::vector<float> tail(4000, 0.0f);
    RunBlocks(r, tail);
    float peak = 0.0f;
    for (float v : tail)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 1e-3f); // a tail rings on
    r.RequestReset();
    std::vector<float> after(20000, 0.0f);
    RunBlocks(r, after);
    for (float v : after)
        ASSERT_EQ(v, 0.0f);
}

TEST(Reverb, TheEffectMixReachesFullWeightAfterFiveThousandSamples)
{
    new_fdn_reverb r(Spec(0.5f));
    std::vector<float> x(4999, 0.0f);
    RunBlocks(r, x);
    EXPECT_EQ(r.OutputFade(), 4999u);
    std::vector<float> one(3, 0.0f);
    RunBlocks(r, one);
    EXPECT_EQ(r.OutputFade(), 5000u);
    // The first sample of a new reverb is (nearly) the input.
    new_fdn_reverb fresh(Spec(0.5f));
    std::vector<float> first = {0.5f};
    fresh.ProcessFloats(first.data(), 1);
    EXPECT_NEAR(first[0], 0.5f, 1e-3f);
}

// The impulse response decays the longer the larger the room, and never
// slower than the set time T (the damping of each pass only shortens it):
// numpy Schroeder integration of the wet response, slope fitted from -5 to
// -25 dB.
TEST(Reverb, ImpulseResponseDecayGrowsWithSizeAndStaysWithinTheSetTime)
{
    std::vector<double> measured;
    for (float size : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(size);
        auto spec = Spec(size);
        spec.dry_level = 0.0f;
        spec.wet_level = 1.0f;
        new_fdn_reverb r(spec);
        const double decay = 4.0 * size + 1.0;
        std::vector<float> x(static_cast<size_t>(6000 + 44100 * (decay + 0.5)), 0.0f);
        x[6000] = 1.0f;
        RunBlocks(r, x);
        std::vector<double> input(x.begin() + 6000, x.end());
        std::vector<double> out;
        ASSERT_TRUE(audiotest::RunNumpy(R"(
e = np.cumsum(data[::-1] ** 2)[::-1]
db = 10 * np.log10(e / e[0] + 1e-30)
i5, i25 = np.argmax(db <= -5), np.argmax(db <= -25)
t = np.arange(i5, i25) / 44100.0
slope = np.polyfit(t, db[i5:i25], 1)[0]
print(-60.0 / slope)
)",
                                        input, out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_LT(out[0], decay);
        EXPECT_GT(out[0], 0.1);
        measured.push_back(out[0]);
    }
    ASSERT_EQ(measured.size(), 3u);
    EXPECT_LT(measured[0], measured[1]);
    EXPECT_LT(measured[1], measured[2]);
}

TEST(Reverb, NonFiniteInputGivesFiniteOutput)
{
    new_fdn_reverb r(Spec(1.0f));
    auto x = Noise(8000, 3);
    x[100] = std::nanf("");
    x[200] = 1e30f;
    RunBlocks(r, x);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

// Idle means a silent block would come out silent and leave everything
// as it is: never while the settings, the fades or a tail are still moving.
TEST(Reverb, IdleOnlyOnceSettledAndEveryLineIsEmpty)
{
    stereo_new_fdn_reverb r;
    EXPECT_FALSE(r.IsIdle()); // its settings are not applied yet
    std::vector<float> silence(2 * 4000, 0.0f);
    RunBlocks(r, silence);
    EXPECT_FALSE(r.IsIdle()); // the effect mix is still fading in (5000 samples)
    RunBlocks(r, silence);
    EXPECT_TRUE(r.IsIdle());

    auto noise = Noise(2 * 2000, 2);
    RunBlocks(r, noise);
    std::vector<float> tail(2 * 20000, 0.0f);
    RunBlocks(r, tail);
    EXPECT_FALSE(r.IsIdle()); // a tail rings on, however quietly

    r.SetParam1(0.3f);
    r.RequestReset();
    EXPECT_FALSE(r.IsIdle()); // a reset and new settings wait
    std::vector<float> after(2 * 3000, 0.0f);
    RunBlocks(r, after);
    EXPECT_FALSE(r.IsIdle()); // fading in again after the reset
    RunBlocks(r, after);
    RunBlocks(r, after);
    EXPECT_TRUE(r.IsIdle());
    // Idle really is idle: a silent block comes out silent.
    RunBlocks(r, after);
    for (float v : after)
        ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(r.IsIdle());
}

// Rounding keeps a dying tail circling far below hearing instead of letting
// it reach zero; once every line holds only such a remainder it is dropped:
// the output becomes exactly silent and the reverb idle, well before a
// minute of silence at the default size.
TEST(Reverb, ADeadTailIsDroppedAndTheReverbGoesIdle)
{
    stereo_new_fdn_reverb r;
    auto noise = Noise(2 * 44100, 3);
    RunBlocks(r, noise);
    std::vector<float> second(2 * 44100, 0.0f);
    int idleAfter = 0;
    for (int s = 1; s <= 40 && !idleAfter; ++s) {
        std::fill(second.begin(), second.end(), 0.0f);
        RunBlocks(r, second);
        if (s == 5) { // still ringing, quietly
            float peak = 0.0f;
            for (float v : second)
                peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 0.0f);
        }
        if (r.IsIdle())
            idleAfter = s;
    }
    ASSERT_GT(idleAfter, 5);
    ASSERT_LE(idleAfter, 40);
    std::fill(second.begin(), second.end(), 0.0f);
    RunBlocks(r, second);
    for (float v : second)
        ASSERT_EQ(v, 0.0f);
    // And it rings again as before.
    auto again = Noise(2 * 4000, 4);
    RunBlocks(r, again);
    float peak = 0.0f;
    for (float v : again)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
}
