// Scratching and the platter modes through the deckrender tool: sox makes
// a linear sweep (each stretch of it belongs to one track time) and a 1 kHz
// sine; numpy finds where the rendered audio came from by cross-correlation
// with the source, and its frequency by FFT.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

std::string ToolPath(const char* name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// argv: the source and the render as raw left-channel floats, then output
// times; prints for each the track time (s) the 2048 frames from there
// match best in the source, and the correlation (1 = the same wave).
const char kSourceTimes[] = R"PY(
import sys, numpy as np
s = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
y = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64)
out = []
for t in sys.argv[3:]:
    a = int(round(float(t) * 44100)); w = y[a:a + 2048]
    c = np.correlate(s, w, 'valid'); k = int(np.argmax(c))
    r = c[k] / np.sqrt(np.sum(w * w) * np.sum(s[k:k + 2048] ** 2) + 1e-30)
    out.append('%.5f %.4f' % (k / 44100.0, r))
print(' '.join(out))
)PY";

// argv: raw left-channel floats, then pairs of output times; prints the
// peak frequency of each span, and the RMS of the first difference (how
// much the wave still moves).
const char kSpans[] = R"PY(
import sys, numpy as np
y = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
out = []
for i in range(2, len(sys.argv), 2):
    x = y[int(float(sys.argv[i]) * 44100):int(float(sys.argv[i + 1]) * 44100)]
    n = len(x); m = 1 << 20
    s = np.abs(np.fft.rfft(x * np.hanning(n), m)); k = int(np.argmax(s[1:-1])) + 1
    a, b, c = np.log(s[k - 1:k + 2] + 1e-30); p = 0.5 * (a - c) / (a - 2 * b + c)
    out.append('%.3f %.6f' % ((k + p) * 44100.0 / m, np.sqrt(np.mean(np.diff(x) ** 2))))
print(' '.join(out))
)PY";

class DeckRenderPlatter : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(testsupport::SystemPython());
        REQUIRE_TOOL("sox");
    }

    std::string Make(const char* name, const char* synth)
    {
        const std::string path = (dir / name).string();
        const auto made = RunCommand({"sh", "-c", std::string("sox -n -r 44100 -c 2 -b 16 \"$0\" synth ") + synth, path});
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }

    std::string Raw(const std::string& wav, const char* name)
    {
        const std::string raw = (dir / name).string();
        const auto done = RunCommand({"sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", raw, "remix", "1"});
        EXPECT_EQ(done.status, 0) << done.output;
        return raw;
    }

    std::string Render(const std::string& track, const std::string& script)
    {
        const std::string out = (dir / "out.wav").string();
        const auto rendered = RunCommand({ToolPath("deckrender"), track, out, "--script", script});
        EXPECT_EQ(rendered.status, 0) << rendered.output;
        return out;
    }

    std::vector<double> Python(const char* program, std::vector<std::string> args)
    {
        args.insert(args.begin(), {testsupport::SystemPython(), "-c", program});
        return testsupport::RunForNumbers(args);
    }

    testsupport::TempDir dir;
};

// A touch after 1 s stops the audio within a block; a scratch of +0.1
// platter units 200 ms later moves it 180 ms on; a release at 1.5 s brings
// it back: at once, or over a ramp of 300 ms (which moves it 150 ms).
TEST_F(DeckRenderPlatter, TouchScratchAndReleaseMoveTheAudio)
{
    const std::string sweep = Make("sweep.wav", "10 sine 200:4000");
    const std::string source = Raw(sweep, "source.f32");
    struct Case {
        const char* release;
        double rampMove; // track seconds the release ramp moves
        double rampTime;
    };
    for (const Case& c : {Case{"release", 0.0, 0.0}, Case{"release 300", 0.15, 0.3}}) {
        const std::string out = Render(
            sweep, std::string("play; wait 1000; touch; wait 200; scratch 0.1; wait 300; ") + c.release + "; wait 1200");
        const std::string left = Raw(out, "left.f32");
        // The wave stands still from one block (32 frames) after the touch.
        const auto spans = Python(kSpans, {left, "0.9", "0.99", "1.00073", "1.2"});
        ASSERT_EQ(spans.size(), 4u);
        EXPECT_LT(spans[3], spans[1] * 0.02) << c.release;
        const double settled = 1.5 + c.rampTime;
        std::vector<std::string> args = {source, left, "0.5", "0.95"};
        const std::vector<double> after = {settled + 0.1, settled + 0.4, settled + 0.8};
        for (double t : after)
            args.push_back(std::to_string(t));
        const auto times = Python(kSourceTimes, args);
        ASSERT_EQ(times.size(), 10u);
        EXPECT_NEAR(times[0], 0.5, 0.001);
        EXPECT_NEAR(times[2], 0.95, 0.001);
        for (size_t i = 0; i < after.size(); ++i) {
            // 1 s played, 0.18 s scratched, the ramp's move, then straight on.
            const double expected = 1.0 + 0.18 + c.rampMove + (after[i] - settled);
            EXPECT_NEAR(times[4 + 2 * i], expected, 0.002) << c.release << " at " << after[i];
            EXPECT_GT(times[5 + 2 * i], 0.99);
        }
    }
}

// A controller's jog wheel through the hub (5000 ticks a turn): turned by
// ten steps of 50 ticks while the deck plays untouched, it nudges the deck
// 0.18 s on, played out as a short change of speed; touched, the same turn scratches the
// standing deck 0.18 s on (let go 300 ms later).
TEST_F(DeckRenderPlatter, AControllersJogWheelNudgesAndScratches)
{
    const std::string sweep = Make("sweep.wav", "10 sine 200:4000");
    const std::string source = Raw(sweep, "source.f32");
    std::string turn;
    for (int i = 0; i < 10; ++i)
        turn += "userio kPlatterRelative 0 50; ";
    struct Case {
        const char* what;
        std::string script;
        double track; // track seconds at output 2.2 s
    };
    const Case cases[] = {
        {"nudge", turn + "wait 1300", 2.38},
        {"scratch", "userio kPlatterTouch 0 1; " + turn + "wait 300; userio kPlatterTouch 0 0; release; wait 1000", 2.08},
    };
    for (const Case& c : cases) {
        const std::string out = Render(sweep, "play; wait 1000; " + c.script);
        const auto times = Python(kSourceTimes, {source, Raw(out, "left.f32"), "0.9", "2.2"});
        ASSERT_EQ(times.size(), 4u) << c.what;
        EXPECT_NEAR(times[0], 0.9, 0.001) << c.what;
        EXPECT_NEAR(times[2], c.track, 0.002) << c.what;
        EXPECT_GT(times[3], 0.99) << c.what;
    }
}

// Relative mode: a platter at 1.0 and then at 0.5 plays the 1 kHz sine at
// 1000 and 500 Hz; back in internal mode the deck keeps the 0.5.
TEST_F(DeckRenderPlatter, RelativeModePlaysAtThePlattersSpeed)
{
    const std::string sine = Make("sine.wav", "10 sine 1000");
    const std::string out =
        Render(sine, "mode relative; platter 1; wait 1000; platter 0.5; wait 1500; mode internal; platter off; wait 800");
    const auto spans = Python(kSpans, {Raw(out, "left.f32"), "0.2", "0.95", "1.3", "2.45", "2.6", "3.2"});
    ASSERT_EQ(spans.size(), 6u);
    EXPECT_NEAR(spans[0], 1000.0, 10.0);
    EXPECT_NEAR(spans[2], 500.0, 5.0);
    EXPECT_NEAR(spans[4], 500.0, 5.0);
}

// Key lock keeps the 1 kHz sine at 1 kHz while the platter turns at the
// speed it settled at, and is bypassed while the speed is far from that
// reference: right after the platter goes from 1.0 to 1.3 the sine sounds
// at 1.3 kHz, until the 1.3 has become the steady speed (the mean of the
// last 1000 blocks' rates, which no longer spread by 0.2); then key lock
// holds 1 kHz again.
TEST_F(DeckRenderPlatter, KeyLockIsBypassedWhileThePlatterSpeedIsFarFromItsReference)
{
    const std::string sine = Make("sine.wav", "10 sine 1000");
    const std::string out = Render(sine, "keylock on; mode relative; platter 1; wait 2000; platter 1.3; wait 2500");
    const auto spans = Python(kSpans, {Raw(out, "left.f32"), "1.0", "1.9", "2.15", "2.6", "3.4", "4.4"});
    ASSERT_EQ(spans.size(), 6u);
    EXPECT_NEAR(spans[0], 1000.0, 10.0);
    EXPECT_NEAR(spans[2], 1300.0, 13.0); // bypassed: the pitch follows the speed
    EXPECT_NEAR(spans[4], 1000.0, 10.0); // held again at the new reference
}

// During a scratch's release ramp the key lock is bypassed: released at
// 1.3 s over 1.5 s, the deck runs at (t - 1.3) / 1.5, so from 2.3 s to 2.5 s
// (0.67..0.8 of its speed) the sine sounds at about 733 Hz, not at the
// 1 kHz key lock would hold; after the ramp it holds 1 kHz again.
TEST_F(DeckRenderPlatter, KeyLockIsBypassedDuringAReleaseRamp)
{
    const std::string sine = Make("sine.wav", "10 sine 1000");
    const std::string out = Render(sine, "keylock on; play; wait 1000; touch; wait 300; release 1500; wait 2200");
    const auto spans = Python(kSpans, {Raw(out, "left.f32"), "0.3", "0.9", "2.3", "2.5", "3.0", "3.4"});
    ASSERT_EQ(spans.size(), 6u);
    EXPECT_NEAR(spans[0], 1000.0, 10.0);
    EXPECT_NEAR(spans[2], 1000.0 * (2.4 - 1.3) / 1.5, 25.0);
    EXPECT_NEAR(spans[4], 1000.0, 10.0);
}

// Absolute mode follows the platter's position: a needle drop to 3 s is
// heard from 3 s. In relative mode the same jump (beyond 1.8 s) moves
// nothing.
TEST_F(DeckRenderPlatter, AbsoluteModeFollowsTheNeedleAndRelativeModeIgnoresAJump)
{
    const std::string sweep = Make("sweep.wav", "10 sine 200:4000");
    const std::string source = Raw(sweep, "source.f32");
    struct Case {
        const char* mode;
        double expected; // the track time at 0.8 s of output
    };
    for (const Case& c : {Case{"absolute", 3.3}, Case{"relative", 0.8}}) {
        const std::string out =
            Render(sweep, std::string("mode ") + c.mode + "; platter 1; wait 500; needle 3000; wait 500");
        const auto times = Python(kSourceTimes, {source, Raw(out, "left.f32"), "0.3", "0.8"});
        ASSERT_EQ(times.size(), 4u);
        EXPECT_NEAR(times[0], 0.3, 0.003) << c.mode;
        EXPECT_NEAR(times[2], c.expected, 0.003) << c.mode;
    }
}

TEST_F(DeckRenderPlatter, BadPlatterActionsAreRefused)
{
    const std::string sine = Make("t.wav", "1 sine 440");
    for (const char* script : {"touch 1", "scratch", "scratch x", "scratch 101", "scratch --1", "release -5",
                               "platter", "platter 21", "platter 1 51", "platter 1 -2", "mode vinyl", "needle -1",
                               "jog 3", "jog 5 c1", "jog 3 c128", "jog 3 p16384", "jog 4 s10001", "jog 3 c-1",
                               "jog 3 x1", "jog 3 c", "jog 3 touched"}) {
        const auto result = RunCommand({ToolPath("deckrender"), sine, (dir / "o.wav").string(), "--script", script});
        EXPECT_EQ(result.status, 2) << script;
        EXPECT_FALSE(std::filesystem::exists(dir / "o.wav")) << script;
    }
}

} // namespace
