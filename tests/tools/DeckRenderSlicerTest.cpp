// The slicer through the deckrender tool: a chirp whose frequency tells the
// track time it was taken from (500 Hz + 500 Hz per second, made by numpy),
// a 120 BPM grid written by tagdump, the rendered output measured with numpy.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

std::string ToolPath(const char* name) { return (testsupport::BinaryDir() / "tools" / name).string(); }

// Prints, for each output time given, the track time its audio comes from
// (argv[1]: the left channel as raw 32-bit floats, as sox writes it).
const char kTrackTimes[] = R"PY(
import sys, numpy as np
y = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
def source(t):
    a = int(round(t * 44100))
    seg = y[a:a + 512] * np.hanning(512)
    f = np.fft.rfftfreq(1 << 16, 1 / 44100.0)
    peak = f[np.argmax(np.abs(np.fft.rfft(seg, 1 << 16)))]
    return (peak - 500) / 500 - 256 / 44100.0
print(' '.join('%.3f' % source(float(t)) for t in sys.argv[2:]))
)PY";

// A chirp of `seconds` (500 Hz + 500 Hz per second) with a 120 BPM grid
// written by tagdump; empty when it could not be made.
std::string MakeChirp(const testsupport::TempDir& dir, int seconds)
{
    const std::string track = (dir / "chirp.wav").string();
    const auto made = RunCommand({testsupport::SystemPython(), "-c", R"PY(
import sys, numpy as np, wave
t = np.arange(int(sys.argv[2]) * 44100) / 44100.0
y = (0.5 * np.sin(2 * np.pi * (500 * t + 250 * t * t)) * 32767).astype('<i2')
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(np.repeat(y, 2).tobytes())
w.close()
)PY",
                                  track, std::to_string(seconds)});
    if (made.status != 0 ||
        RunCommand({ToolPath("tagdump"), "--write", track, "beatgrid=0:120", "bpm=120"}).status != 0)
        return std::string();
    return track;
}

TEST(DeckRenderSlicer, ATriggeredSliceIsHeardFromTheNextHalfSliceBoundary)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = MakeChirp(dir, 16);
    ASSERT_FALSE(track.empty());

    // The domain is beats 0..8 (0..4 s) in slices of 0.5 s. Slice 3 pressed
    // at 1.1 s is heard from 1.25 s, the next boundary of half a slice,
    // from its start at 1.5 s; when the slicer position reaches slice 3 at
    // 1.5 s the play position joins it again. The jump may fade over 64
    // blocks (46 ms) from the audio it leaves when the reader has not
    // decoded the slice yet, so the first probe after it is at 1.30 s.
    const std::string out = (dir / "out.wav").string();
    const auto rendered = RunCommand({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath("deckrender"), track, out,
                                      "--script", "play; slicer on; wait 1100; slice 3; wait 1000"});
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const std::string left = (dir / "left.f32").string();
    const auto leftChannel = [&] {
        return RunCommand({"sox", out, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", left, "remix", "1"})
                   .status == 0;
    };
    ASSERT_TRUE(leftChannel());
    const std::vector<std::string> times = {"0.5", "1.0", "1.2", "1.235", "1.30", "1.35", "1.45", "1.6", "2.0"};
    const std::vector<double> expected = {0.5, 1.0, 1.2, 1.235, 1.55, 1.6, 1.7, 1.6, 2.0};
    std::vector<std::string> argv = {testsupport::SystemPython(), "-c", kTrackTimes, left};
    argv.insert(argv.end(), times.begin(), times.end());
    const auto measured = RunCommand(argv);
    ASSERT_EQ(measured.status, 0) << measured.output;
    std::istringstream in(measured.output);
    for (size_t i = 0; i < times.size(); ++i) {
        double source = -1.0;
        in >> source;
        EXPECT_NEAR(source, expected[i], 0.01) << "output time " << times[i];
    }

    // Without the slicer the same script plays straight through.
    const auto plain = RunCommand({ToolPath("deckrender"), track, out, "--script", "play; wait 1100; slice 3; wait 1000"});
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_TRUE(leftChannel());
    argv = {testsupport::SystemPython(), "-c", kTrackTimes, left, "1.26", "1.45"};
    const auto straight = RunCommand(argv);
    ASSERT_EQ(straight.status, 0);
    std::istringstream in2(straight.output);
    double a = 0, b = 0;
    in2 >> a >> b;
    EXPECT_NEAR(a, 1.26, 0.01);
    EXPECT_NEAR(b, 1.45, 0.01);
}

// A controller's slice pads through the hub: with four slices of the
// eight-beat domain (1 s each) the seventh pad (index 6) plays slice 2,
// track time 2..3 s, from the next half-slice boundary.
TEST(DeckRenderSlicer, WithFourSlicesTheSeventhPadPlaysSliceTwo)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = MakeChirp(dir, 8);
    ASSERT_FALSE(track.empty());

    // Pressed and let go at 0.3 s: heard from 0.5 s, at track time 2.0 s;
    // at 1.0 s the slicer position enters slice 1 and the deck joins it.
    const std::string out = (dir / "out.wav").string();
    const auto rendered = RunCommand({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath("deckrender"), track, out,
                                      "--script",
                                      "play; slicer on; slices 4; wait 300; userio kSlice7 0 1; userio kSlice7 0 0; "
                                      "wait 1200"});
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const std::string left = (dir / "left.f32").string();
    ASSERT_EQ(RunCommand({"sox", out, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", left, "remix", "1"}).status,
              0);
    const std::vector<std::string> times = {"0.2", "0.45", "0.6", "0.75", "0.9", "1.2"};
    const std::vector<double> expected = {0.2, 0.45, 2.1, 2.25, 2.4, 1.2};
    std::vector<std::string> argv = {testsupport::SystemPython(), "-c", kTrackTimes, left};
    argv.insert(argv.end(), times.begin(), times.end());
    const auto measured = RunCommand(argv);
    ASSERT_EQ(measured.status, 0) << measured.output;
    std::istringstream in(measured.output);
    for (size_t i = 0; i < times.size(); ++i) {
        double source = -1.0;
        in >> source;
        EXPECT_NEAR(source, expected[i], 0.01) << "output time " << times[i];
    }
}

TEST(DeckRenderSlicer, BadSlicerActionsAreRefused)
{
    testsupport::TempDir dir;
    const std::string track = (dir / "t.wav").string();
    REQUIRE_TOOL("sox");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "1", "sine", "440"}).status,
              0);
    for (const char* script : {"slicer maybe", "slice 64", "slice 1.5", "hold", "slice -1", "slices 0", "slices 2.5"}) {
        const auto result = RunCommand({ToolPath("deckrender"), track, (dir / "o.wav").string(), "--script", script});
        EXPECT_EQ(result.status, 2) << script;
        EXPECT_FALSE(std::filesystem::exists(dir / "o.wav")) << script;
    }
}

} // namespace
