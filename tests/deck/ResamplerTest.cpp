#include "deck/Resampler.h"

#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

template <class T>
void WriteArray(const std::filesystem::path& path, const std::vector<T>& values)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

// Runs a numpy script with the temp folder as its argument; returns its last
// printed number.
double RunNumpy(const testsupport::TempDir& dir, const std::string& script)
{
    const auto path = dir / "check.py";
    std::ofstream(path) << script;
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), path.string(), dir.Path().string()});
    EXPECT_EQ(result.status, 0) << result.output;
    std::istringstream in(result.output);
    double value = NAN;
    in >> value;
    return value;
}

struct Rendered {
    std::vector<double> positions;
    std::vector<float> out;
};

Rendered Render(CResampler& resampler, const std::vector<float>& source, double start, double step, int frames)
{
    Rendered r;
    for (int i = 0; i < frames; ++i)
        r.positions.push_back(start + i * step);
    r.out.assign(2 * size_t(frames), 0.0f);
    resampler.Process(source.data(), source.data(), 0, frames, r.positions.data(), r.out.data(), 0.0);
    return r;
}

std::vector<float> Sine(double hz, int frames)
{
    std::vector<float> x(size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = float(std::sin(2.0 * kPi * hz * i / 44100.0));
    return x;
}

} // namespace

TEST(Resampler, CutOffFollowsSpeed)
{
    struct Case {
        double speed;
        int step;
    } cases[] = {
        {1.0, 397},  // floor(0.97 x 410)
        {0.5, 397},
        {0.0, 397},
        {2.0, 192},  // floor(0.47 x 410)
        {4.0, 90},   // floor(0.22 x 410)
        {40.0, 0},   // 0.025 - 0.03 < 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(CResampler::SincStepForSpeed(c.speed), c.step) << c.speed;
}

TEST(Resampler, TablesHoldSincAndHannWindow)
{
    CResampler resampler;
    EXPECT_EQ(resampler.GetKind(), CResampler::kTableSinc);
    const auto& sinc = resampler.SincTable();
    const auto& window = resampler.WindowTable();
    ASSERT_EQ(sinc.size(), 4102u);
    ASSERT_EQ(window.size(), 4102u);
    EXPECT_EQ(sinc[0], 1.0f);
    EXPECT_NEAR(sinc[410], 0.0f, 1e-6);  // first zero crossing
    EXPECT_NEAR(sinc[205], 2.0 / kPi, 1e-6);
    EXPECT_EQ(window[0], 1.0f);
    EXPECT_NEAR(window[2050], 0.5f, 1e-6);
    EXPECT_NEAR(window[4100], 0.0f, 1e-6);
}

TEST(Resampler, StraightCopyIsSilentWhenThePositionStands)
{
    CResampler resampler;
    resampler.SetKind(CResampler::kStraightCopy);
    const std::vector<float> left = {1, 2, 3, 4}, right = {-1, -2, -3, -4};
    std::vector<float> out(8, 7.0f);
    const std::vector<double> standing = {100.5, 100.6, 100.5, 100.5};
    resampler.Process(left.data(), right.data(), 0, 4, standing.data(), out.data(), 0.0);
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));
    const std::vector<double> moving = {100.5, 101.5, 102.5, 103.5};
    resampler.Process(left.data(), right.data(), 0, 4, moving.data(), out.data(), 0.0);
    EXPECT_EQ(out, (std::vector<float>{1, -1, 2, -2, 3, -3, 4, -4}));
}

TEST(Resampler, UnknownKindRendersSilence)
{
    CResampler resampler;
    resampler.SetKind(9);
    const auto source = Sine(1000.0, 64);
    const auto r = Render(resampler, source, 20.25, 1.0, 8);
    EXPECT_EQ(r.out, std::vector<float>(16, 0.0f));
}

TEST(Resampler, SingleFrameCallsStayFinite)
{
    const auto source = Sine(1000.0, 128);
    for (int kind = 0; kind <= 4; ++kind) {
        CResampler resampler;
        resampler.SetKind(kind);
        const auto r = Render(resampler, source, 50.3, 1.0, 1);
        EXPECT_TRUE(std::isfinite(r.out[0]) && std::isfinite(r.out[1])) << kind;
        if (kind == CResampler::kTableSinc || kind == CResampler::kCubic) {
            EXPECT_NEAR(r.out[0], std::sin(2.0 * kPi * 1000.0 * 50.3 / 44100.0), 1e-3) << kind;
        }
    }
    // A single-frame call keeps the speed of the call before it.
    CResampler resampler;
    Render(resampler, source, 20.0, 4.0, 10);
    std::vector<double> one = {50.0};
    EXPECT_DOUBLE_EQ(resampler.EstimateSpeed(1, one.data()), 4.0);
}

TEST(Resampler, JitteredEnvelopeKeepsUpperLeftAndLowerRight)
{
    const auto source = Sine(3000.0, 4096);
    CResampler envelope, plain;
    envelope.SetKind(CResampler::kJitteredEnvelope);
    // Slow play: spread 0.1 x (1 - 0.5) frames around each point.
    const auto slow = Render(envelope, source, 100.0, 0.5, 2000);
    const auto slowPlain = Render(plain, source, 100.0, 0.5, 2000);
    double spreadSum = 0.0;
    for (size_t i = 0; i < 2000; ++i) {
        EXPECT_GE(slow.out[2 * i], slow.out[2 * i + 1]);
        spreadSum += slow.out[2 * i] - slow.out[2 * i + 1];
    }
    EXPECT_GT(spreadSum, 0.0);
    EXPECT_NE(slow.out, slowPlain.out);
    // At speed 1 and above there is no spread: the same as kind 1.
    const auto fast = Render(envelope, source, 100.25, 1.5, 1500);
    const auto fastPlain = Render(plain, source, 100.25, 1.5, 1500);
    EXPECT_EQ(fast.out, fastPlain.out);
}

// A call whose points lie whole frames apart between two source frames (the
// key-lock head at the source's rate) is summed eight points side by side
// with weights made once: every sample is the one a call of that point
// alone gives, to the bit. So is every other call (points closer or further
// apart, near the start, with an offset).
TEST(Resampler, TableSincCallsMatchPointByPointCalls)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = noise(random);
        right[i] = noise(random);
    }
    struct Case {
        double start;
        double step;
        int frames;
        double offset;
    } cases[] = {
        {1000.3, 1.0, 32, 0.0},        // the key-lock head: eight at a time
        {1000.7, 1.0, 37, 0.0},        // and a remainder
        {1000.0, 1.0, 5, 0.0},         // on whole frames, fewer than eight
        {2000.25, 1.0, 64, 0.125},     // an offset (audio from a snapshot)
        {12.5, 1.0, 32, -10.0},        // points before frame 4: one at a time
        {1000.3, 1.0001, 32, 0.0},     // not quite whole frames apart
        {1000.3, 0.92, 32, 0.0},       // slower
        {1000.3, 2.5, 32, 0.0},        // faster: another cut-off
    };
    for (const Case& c : cases) {
        std::vector<double> positions;
        for (int i = 0; i < c.frames; ++i)
            positions.push_back(c.start + i * c.step);
        CResampler block, single;
        std::vector<float> together(2 * size_t(c.frames)), alone(2 * size_t(c.frames));
        block.Process(left.data(), right.data(), -40, c.frames, positions.data(), together.data(), c.offset);
        // A single point keeps the speed of the call before it.
        single.EstimateSpeed(c.frames, positions.data());
        for (int i = 0; i < c.frames; ++i)
            single.Process(left.data(), right.data(), -40, 1, &positions[size_t(i)], &alone[2 * size_t(i)], c.offset);
        EXPECT_EQ(together, alone) << c.start << " step " << c.step << " frames " << c.frames;
    }
}

TEST(Resampler, ProcessAllocatesNothingOnTheAudioThread)
{
    const auto source = Sine(440.0, 8192);
    std::vector<double> positions(2048);
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = 20.0 + i * 0.75;
    std::vector<float> out(2 * positions.size());
    for (int kind = 0; kind <= 4; ++kind) {
        CResampler resampler;
        resampler.SetKind(kind);
        testsupport::ResetRealtimeAllocations();
        {
            platform::RealtimeScope scope;
            for (int block = 0; block < 20; ++block)
                resampler.Process(source.data(), source.data(), 0, int(positions.size()), positions.data(),
                                  out.data(), 0.0);
        }
        EXPECT_EQ(testsupport::RealtimeAllocations(), 0u) << kind;
    }
}

TEST(ResamplerPeer, TableSincAtSpeedOneReproducesA1kHzSine)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const auto source = Sine(1000.0, 8192);
    CResampler resampler;
    // Several sub-frame phases, each at speed 1.
    std::vector<double> positions;
    std::vector<float> out;
    for (double phase : {0.0, 0.1, 0.25, 0.37, 0.5, 0.75, 0.9}) {
        const auto r = Render(resampler, source, 1000.0 + phase, 1.0, 1000);
        positions.insert(positions.end(), r.positions.begin(), r.positions.end());
        out.insert(out.end(), r.out.begin(), r.out.end());
    }
    WriteArray(dir / "positions.f64", positions);
    WriteArray(dir / "out.f32", out);
    const double errorDb = RunNumpy(dir, R"(
import sys, numpy as np
d = sys.argv[1]
p = np.fromfile(d + '/positions.f64', dtype=np.float64)
y = np.fromfile(d + '/out.f32', dtype=np.float32).reshape(-1, 2).astype(np.float64)
ref = np.sin(2 * np.pi * 1000.0 * p / 44100.0)
worst = -1e9
for block in range(len(p) // 1000):
    s = slice(block * 1000, block * 1000 + 1000)
    for ch in range(2):
        e = y[s, ch] - ref[s]
        worst = max(worst, 20 * np.log10(np.sqrt(np.mean(e * e)) / np.sqrt(np.mean(ref[s] ** 2))))
print(worst)
)");
    RecordProperty("error_db", std::to_string(errorDb));
    EXPECT_LT(errorDb, -80.0);
}

TEST(ResamplerPeer, TableSincAtStepTwoDamps15kHzBy40dB)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const auto source = Sine(15000.0, 16384);
    CResampler resampler;
    const auto r = Render(resampler, source, 200.3, 2.0, 6000);
    WriteArray(dir / "out.f32", r.out);
    const double levelDb = RunNumpy(dir, R"(
import sys, numpy as np
y = np.fromfile(sys.argv[1] + '/out.f32', dtype=np.float32).reshape(-1, 2).astype(np.float64)
# Input sine RMS is 1/sqrt(2).
print(max(20 * np.log10(np.sqrt(np.mean(y[:, ch] ** 2)) * np.sqrt(2.0)) for ch in range(2)))
)");
    RecordProperty("level_db", std::to_string(levelDb));
    EXPECT_LE(levelDb, -40.0);
}

// The pass band away from speed 1: the kernel is centred on the read point
// (no delay), so the output at position p is compared with sin(2 pi f p / fs)
// itself. At step 2 the cut-off falls to 0.47 of the source's Nyquist
// frequency (about 10.4 kHz) and at step 0.5 it stays at 0.97; 1 kHz lies
// deep in the pass band either way. The bounds (error RMS over the sine's
// RMS, each channel, each sub-frame phase) are -60 dB at step 2 and -75 dB at
// step 0.5: -60 dB is a gain error of 0.009 dB or a phase error of 0.001
// rad, so a kernel that damps or shifts the pass band fails.
TEST(ResamplerPeer, TableSincKeepsA1kHzSineAtStepsTwoAndAHalf)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    const auto source = Sine(1000.0, 16384);
    struct Case {
        double step;
        double boundDb;
    } cases[] = {{2.0, -60.0}, {0.5, -75.0}};
    for (const Case& c : cases) {
        const double step = c.step;
        SCOPED_TRACE(step);
        testsupport::TempDir dir;
        CResampler resampler;
        std::vector<double> positions;
        std::vector<float> out;
        for (double phase : {0.0, 0.1, 0.25, 0.37, 0.5, 0.75, 0.9}) {
            const auto r = Render(resampler, source, 1000.0 + phase, step, 3000);
            positions.insert(positions.end(), r.positions.begin(), r.positions.end());
            out.insert(out.end(), r.out.begin(), r.out.end());
        }
        WriteArray(dir / "positions.f64", positions);
        WriteArray(dir / "out.f32", out);
        const double errorDb = RunNumpy(dir, R"(
import sys, numpy as np
d = sys.argv[1]
p = np.fromfile(d + '/positions.f64', dtype=np.float64)
y = np.fromfile(d + '/out.f32', dtype=np.float32).reshape(-1, 2).astype(np.float64)
ref = np.sin(2 * np.pi * 1000.0 * p / 44100.0)
worst = -1e9
for block in range(len(p) // 3000):
    s = slice(block * 3000, block * 3000 + 3000)
    for ch in range(2):
        e = y[s, ch] - ref[s]
        worst = max(worst, 20 * np.log10(np.sqrt(np.mean(e * e)) / np.sqrt(np.mean(ref[s] ** 2))))
print(worst)
)");
        std::printf("step %g: error %.1f dB\n", step, errorDb);
        RecordProperty(step > 1.0 ? "error_db_step_2" : "error_db_step_0_5", std::to_string(errorDb));
        EXPECT_LT(errorDb, c.boundDb);
    }
}

TEST(ResamplerPeer, CubicMatchesTheClosedFormulaOnRandomData)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_real_distribution<double> where(20.0, 4000.0);
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = sample(random);
        right[i] = sample(random);
    }
    const int64_t base = 1000; // element k is source frame 1000 + k
    std::vector<double> positions(3000);
    for (double& p : positions)
        p = where(random) + base;
    std::vector<float> out(2 * positions.size());
    CResampler resampler;
    resampler.SetKind(CResampler::kCubic);
    resampler.Process(left.data(), right.data(), base, int(positions.size()), positions.data(), out.data(), -0.5);
    WriteArray(dir / "left.f32", left);
    WriteArray(dir / "right.f32", right);
    WriteArray(dir / "positions.f64", positions);
    WriteArray(dir / "out.f32", out);
    const double worst = RunNumpy(dir, R"(
import sys, numpy as np
d = sys.argv[1]
L = np.fromfile(d + '/left.f32', dtype=np.float32).astype(np.float64)
R = np.fromfile(d + '/right.f32', dtype=np.float32).astype(np.float64)
p = np.fromfile(d + '/positions.f64', dtype=np.float64) - 0.5
y = np.fromfile(d + '/out.f32', dtype=np.float32).reshape(-1, 2).astype(np.float64)
n = np.floor(p); f = p - n; k = n.astype(np.int64) - 1000
worst = 0.0
for ch, x in enumerate((L, R)):
    a, b, c, e = x[k - 1], x[k], x[k + 1], x[k + 2]
    ref = (1.5*b - 0.5*a - 1.5*c + 0.5*e) * f**3 + (a - 2.5*b + 2*c - 0.5*e) * f**2 + (0.5*c - 0.5*a) * f + b
    worst = max(worst, np.max(np.abs(ref - y[:, ch])))
print(worst)
)");
    std::ostringstream figure;
    figure << worst;
    RecordProperty("worst_difference", figure.str());
    EXPECT_LT(worst, 1e-5);
}

TEST(ResamplerPeer, DirectSincAtSpeedOneReproducesA1kHzSine)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir dir;
    const auto source = Sine(1000.0, 8192);
    CResampler resampler;
    resampler.SetKind(CResampler::kDirectSinc);
    const auto r = Render(resampler, source, 1000.3, 1.0, 2000);
    WriteArray(dir / "positions.f64", r.positions);
    WriteArray(dir / "out.f32", r.out);
    const double errorDb = RunNumpy(dir, R"(
import sys, numpy as np
d = sys.argv[1]
p = np.fromfile(d + '/positions.f64', dtype=np.float64)
y = np.fromfile(d + '/out.f32', dtype=np.float32).reshape(-1, 2)[:, 0].astype(np.float64)
ref = np.sin(2 * np.pi * 1000.0 * p / 44100.0)
print(20 * np.log10(np.sqrt(np.mean((y - ref) ** 2)) / np.sqrt(np.mean(ref ** 2))))
)");
    RecordProperty("error_db", std::to_string(errorDb));
    EXPECT_LT(errorDb, -60.0);
}
