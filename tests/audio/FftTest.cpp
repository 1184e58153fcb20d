/*
 * Checks real FFTs of both kinds against known spectra, numpy's rfft and their own inverses. The
 * free functions transform a buffer in place and rely on tables, which the fixture builds for
 * exponents 9 and 11 before each of its tests. The class transforms are planned for one size at
 * construction, report a refused size through IsValid, and are filled through Input before Forward
 * runs and the result is read. Signals come from seeded generators, and the numpy references are
 * computed in a Python run on the same samples widened to double.
 */
#include "audio/dsp/Fft.h"
#include "audio/dsp/RealFft.h"
#include "tests/audio/NumpyCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <utility>
#include <vector>

namespace {

class FftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Exponents 9 and 11 are the 512- and 2048-point sizes. A fatal failure in SetUp keeps the
        // test body from running, so no transform is tried without its tables.
        ASSERT_EQ(FftInitTables(9), 0);
        ASSERT_EQ(FftInitTables(11), 0);
    }
};

std::vector<float> RandomSignal(size_t n, unsigned seed)
{
    // The fixed seed makes a failing run repeatable: the same n and seed give the same samples
    // again.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(generator);
    return v;
}

// numpy's rfft in the packed layout: X0, X[N/2], then re/im of X[1..N/2-1].
std::vector<double> NumpyPackedRfft(const std::vector<float>& input)
{
    std::vector<double> in(input.begin(), input.end()), out;
    const bool ok = audiotest::RunNumpy(
        "X = np.fft.rfft(data)\n"
        "n = len(data)\n"
        "packed = [X[0].real, X[n//2].real]\n"
        "for k in range(1, n//2):\n"
        "    packed += [X[k].real, X[k].imag]\n"
        "print(' '.join(repr(float(v)) for v in packed))\n",
        in, out);
    // ASSERT cannot be used in a function that returns a value, so a failed run is only recorded
    // here; the callers then stop on the size of the result.
    EXPECT_TRUE(ok);
    return out;
}

} // namespace

TEST_F(FftTest, InitTablesRefusesLargeExponentAndBuildsOnce)
{
    EXPECT_EQ(FftInitTables(32), 1);
    EXPECT_EQ(FftCosTable(32), nullptr);
    // Kept to show that a second call for the same exponent succeeds and leaves the table at the
    // same address, so pointers already taken stay usable.
    const float* before = FftCosTable(9);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(FftInitTables(9), 0);
    EXPECT_EQ(FftCosTable(9), before);
    // Half exponents 4 and 5 serve the 512- and 2048-point transforms.
    ASSERT_NE(FftBitReverseTable(4), nullptr);
    // These are three-bit reversals: index 1 is 001 and becomes 100, which is 4; index 3 is 011
    // and becomes 110, which is 6.
    const uint16_t expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(FftBitReverseTable(4)[i], expected[i]);
    EXPECT_FLOAT_EQ(FftCosTable(9)[0], 1.0f);
    // Entry 128 of the 512-point table is a quarter turn: cos(2 pi * 128 / 512) = cos(pi / 2) = 0.
    EXPECT_FLOAT_EQ(FftCosTable(9)[128], 0.0f);
}

TEST_F(FftTest, ConstantGivesDcOnly)
{
    std::vector<float> x(512, 1.0f);
    ASSERT_TRUE(FftRealForward512(x.data()));
    // The forward transform is unscaled, so 512 ones add up to 512 in slot 0. The loop below
    // starts at slot 1, which holds the real N/2 bin.
    EXPECT_NEAR(x[0], 512.0f, 1e-3);
    for (size_t i = 1; i < x.size(); ++i)
        EXPECT_NEAR(x[i], 0.0f, 1e-3) << i;
}

TEST_F(FftTest, CosineLandsInItsBin)
{
    std::vector<float> x(512);
    for (int j = 0; j < 512; ++j)
        x[j] = static_cast<float>(std::cos(2.0 * M_PI * 8 * j / 512));
    ASSERT_TRUE(FftRealForward512(x.data()));
    // Starts at 1 because slots 0 and 1 hold two separate real bins, not the real and imaginary
    // part of one.
    for (int k = 1; k < 256; ++k) {
        const double magnitude = std::hypot(x[2 * k], x[2 * k + 1]);
        // A unit cosine splits evenly between bin 8 and its mirror image, which is not stored,
        // leaving 512 / 2 = 256 here.
        EXPECT_NEAR(magnitude, k == 8 ? 256.0 : 0.0, 1e-3) << k;
    }
}

TEST_F(FftTest, MatchesNumpyRfftOnRandomInput)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    struct Case {
        int points;
        bool (*transform)(float*);
    };
    for (const Case& c : {Case{512, FftRealForward512}, Case{2048, FftRealForward2048}}) {
        const auto input = RandomSignal(static_cast<size_t>(c.points), static_cast<unsigned>(c.points));
        const auto reference = NumpyPackedRfft(input);
        ASSERT_EQ(reference.size(), input.size());
        auto x = input;
        ASSERT_TRUE(c.transform(x.data()));
        double error = 0, norm = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            // Summing squared errors and dividing by the reference's energy gives a relative
            // error, so one limit fits both sizes.
            error += (x[i] - reference[i]) * (x[i] - reference[i]);
            norm += reference[i] * reference[i];
        }
        EXPECT_LT(std::sqrt(error / norm), 1e-5) << c.points << " points";
    }
}

TEST_F(FftTest, ForwardThenInverseReturnsTheInput)
{
    const auto input = RandomSignal(2048, 7);
    auto x = input;
    ASSERT_TRUE(FftRealForward2048(x.data()));
    // The result is compared without dividing by 2048, so the inverse must do the whole scaling
    // itself.
    ASSERT_TRUE(FftRealInverse2048(x.data()));
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], input[i], 1e-5) << i;
}

TEST_F(FftTest, GeneralSizesRoundTrip)
{
    for (int n : {4, 6, 8, 10, 12}) {
        ASSERT_NE(FftInitTables(n), 1);
        const auto input = RandomSignal(size_t(1) << n, static_cast<unsigned>(n));
        auto x = input;
        // The general functions take the exponent, not the length: n = 4 means 16 points and n =
        // 12 means 4096.
        ASSERT_TRUE(FftRealForward(x.data(), n));
        // DC term is the plain sum.
        double sum = 0;
        for (float v : input)
            sum += v;
        EXPECT_NEAR(x[0], sum, 1e-3);
        ASSERT_TRUE(FftRealInverse(x.data(), n));
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(x[i], input[i], 1e-5) << n << ":" << i;
    }
}

// The analysis transform (FFTW) against numpy's rfft, at the window size and
// at both ends of the sizes it plans; a size it cannot plan is refused.
TEST(RealFftTest, ForwardMatchesNumpy)
{
    for (const int n : {16, 512, 4096}) {
        SCOPED_TRACE(n);
        CRealFft fft(n);
        ASSERT_TRUE(fft.IsValid());
        ASSERT_EQ(fft.Size(), n);
        const std::vector<float> x = RandomSignal(static_cast<size_t>(n), 11u + static_cast<unsigned>(n));
        std::copy(x.begin(), x.end(), fft.Input());
        fft.Forward();
        const std::vector<double> expected = NumpyPackedRfft(x);
        ASSERT_EQ(expected.size(), static_cast<size_t>(n));
        const std::complex<float>* X = fft.Output();
        // Unscaled bins grow with the size, and so does the allowance: 0.00016 for 16 points,
        // 0.04096 for 4096.
        const double tolerance = 1e-5 * n;
        EXPECT_NEAR(X[0].real(), expected[0], tolerance);
        // Output holds whole complex bins up to n/2, while the packed reference keeps the real
        // part of bin n/2 in slot 1.
        EXPECT_NEAR(X[n / 2].real(), expected[1], tolerance);
        for (int k = 1; k < n / 2; ++k) {
            EXPECT_NEAR(X[k].real(), expected[static_cast<size_t>(2 * k)], tolerance) << "bin " << k;
            EXPECT_NEAR(X[k].imag(), expected[static_cast<size_t>(2 * k + 1)], tolerance) << "bin " << k;
        }
    }
    // 8 and 131072 lie outside the planned range and 500 is no power of two. Construction still
    // completes, so callers must ask IsValid.
    for (const int bad : {0, 8, 500, 131072})
        EXPECT_FALSE(CRealFft(bad).IsValid()) << bad;
}

// The paired transform gives each channel the power spectrum numpy's rfft
// gives it alone, including a silent second channel and a tone that sits in
// one channel only; a size it cannot plan is refused.
TEST(RealFftPairTest, PowerOfEachChannelMatchesNumpy)
{
    const double pi = 3.14159265358979323846;
    for (const int n : {16, 512}) {
        SCOPED_TRACE(n);
        std::vector<float> tone(static_cast<size_t>(n));
        // Five whole cycles fit the window, so the tone stays in bin 5. With n = 16 its power
        // there is (0.8 * 16 / 2)^2 = 40.96.
        for (int i = 0; i < n; ++i)
            tone[static_cast<size_t>(i)] = static_cast<float>(0.8 * std::sin(2 * pi * 5.0 * i / n));
        const std::vector<std::pair<std::vector<float>, std::vector<float>>> pairs = {
            {RandomSignal(static_cast<size_t>(n), 3u), RandomSignal(static_cast<size_t>(n), 4u)},
            {RandomSignal(static_cast<size_t>(n), 5u), std::vector<float>(static_cast<size_t>(n), 0.0f)},
            {std::vector<float>(static_cast<size_t>(n), 0.0f), tone},
        };
        CRealFftPair fft(n);
        ASSERT_TRUE(fft.IsValid());
        ASSERT_EQ(fft.Size(), n);
        // One object serves all three pairs, so anything left over from an earlier pair would show
        // up in the silent channels.
        for (const auto& pair : pairs) {
            for (int i = 0; i < n; ++i) {
                // The channels are interleaved by frame: the first at even positions, the second
                // at odd ones.
                fft.Input()[2 * i] = pair.first[static_cast<size_t>(i)];
                fft.Input()[2 * i + 1] = pair.second[static_cast<size_t>(i)];
            }
            fft.Forward();
            const int bins = n / 2 + 1;
            std::vector<float> first(static_cast<size_t>(bins)), second(static_cast<size_t>(bins));
            fft.Power(0, bins, first.data(), second.data());
            std::vector<double> in(pair.first.begin(), pair.first.end()), expected;
            // Both channels go to Python as one array, which the script cuts in half again; the
            // powers come back joined the same way.
            in.insert(in.end(), pair.second.begin(), pair.second.end());
            ASSERT_TRUE(audiotest::RunNumpy("n = len(data) // 2\n"
                                            "p = np.concatenate([np.abs(np.fft.rfft(data[:n])) ** 2,"
                                            " np.abs(np.fft.rfft(data[n:])) ** 2])\n"
                                            "print(' '.join(repr(float(v)) for v in p))\n",
                                            in, expected));
            ASSERT_EQ(expected.size(), static_cast<size_t>(2 * bins));
            for (int k = 0; k < bins; ++k) {
                const double a = expected[static_cast<size_t>(k)];
                const double b = expected[static_cast<size_t>(bins + k)];
                // The relative part allows for rounding in loud bins; the fixed part sets the
                // limit where the power is near zero, as in a silent channel.
                EXPECT_NEAR(first[static_cast<size_t>(k)], a, 1e-4 * n + 1e-5 * a) << "bin " << k;
                EXPECT_NEAR(second[static_cast<size_t>(k)], b, 1e-4 * n + 1e-5 * b) << "bin " << k;
            }
            // A part of the range lands at the start of the outputs.
            float one = -1.0f, other = -1.0f;
            // The range is half open, so 5 to 6 writes exactly one value to each output. The
            // starting -1 can be no power, so an unwritten output would be noticed.
            fft.Power(5, 6, &one, &other);
            EXPECT_EQ(one, first[5]);
            EXPECT_EQ(other, second[5]);
            // Every range gives the very values of the whole one, whichever
            // bins it computes four at a time and which one by one.
            for (const int from : {0, 1, 2, 3, 7}) {
                // Tries every length from 0 to 9 that fits, then steps by 5 to keep the number of
                // ranges small.
                for (int end = from; end <= bins; end += (end < from + 9 ? 1 : 5)) {
                    std::vector<float> a(static_cast<size_t>(bins), -1.0f), b(static_cast<size_t>(bins), -1.0f);
                    fft.Power(from, end, a.data(), b.data());
                    for (int k = from; k < end; ++k) {
                        ASSERT_EQ(a[static_cast<size_t>(k - from)], first[static_cast<size_t>(k)]) << from << ".." << end;
                        ASSERT_EQ(b[static_cast<size_t>(k - from)], second[static_cast<size_t>(k)]) << from << ".." << end;
                    }
                    // The full range leaves no slot after it, and reading a[bins] would run past
                    // the vector.
                    if (end - from < bins) { // nothing written past the range
                        EXPECT_EQ(a[static_cast<size_t>(end - from)], -1.0f) << from << ".." << end;
                    }
                }
            }
        }
    }
    for (const int bad : {0, 8, 500, 131072})
        EXPECT_FALSE(CRealFftPair(bad).IsValid()) << bad;
}
