// The deckshot tool: a deck's real cache and reader under the waveform view
// and beat strip, drawn from sox-, lame- and oggenc-made tracks; the PNG is
// read back through ImageMagick and measured with numpy against the audio
// sox decodes.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

// The view's geometry in a default shot (1280 x 92): the strip in rows
// 0..7, the waveform from row 10, its first 11 rows the beat-grid strip;
// the play position's column at x = 640. The cache of a 44.1 kHz deck has
// 28 analysis points in each block of 5159 frames (117 ms), and a column
// covers 2 points at speed 1.
const char kGeometry[] =
    "W, H = 1280, 92\n"
    "TOP, GRID = 10, 11\n"
    "P, S, RATE = 28, 5159, 44100.0\n"
    "PPS = P * RATE / S\n"
    "def column_of(seconds):\n"
    "    return int(seconds * RATE * P / (S * 2))\n"
    "def x_of(seconds, at):\n"
    "    return column_of(seconds) - column_of(at) + W // 2\n"
    "def span(x, at):\n"
    "    c = x - W // 2 + column_of(at)\n"
    "    return int(2 * c * S / P), int((2 * c + 2) * S / P)\n";

const std::string& Tool()
{
    static const std::string path = (testsupport::BinaryDir() / "tools" / "deckshot").string();
    return path;
}

class DeckShotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("convert");
        REQUIRE_TOOL(testsupport::SystemPython());
    }

    std::string Out(const std::string& name) const { return (m_dir.Path() / name).string(); }

    // A click of 5 ms every 0.5 s (120 BPM) for 30 s.
    std::string ClickTrack()
    {
        const std::string one = Out("click1.wav"), track = Out("click.wav");
        EXPECT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", one, "synth", "0.005", "sine",
                              "2000", "gain", "-1", "pad", "0", "0.495"})
                      .status,
                  0);
        EXPECT_EQ(RunCommand({"sox", one, track, "repeat", "59"}).status, 0);
        return track;
    }

    testsupport::CommandResult Shoot(const std::string& in, const std::string& png, const std::string& script)
    {
        return RunCommand({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", Tool(), in, png, "--script", script});
    }

    // Runs the numpy body with `img` (H x W x 3 ints) of the PNG and `x`
    // (the left channel of `audio`, when given) defined; returns its output.
    std::string Measure(const std::string& png, const std::string& audio, const std::string& body)
    {
        const std::string rgb = Out("shot.rgb");
        EXPECT_EQ(RunCommand({"convert", png, "-depth", "8", "rgb:" + rgb}).status, 0);
        std::ostringstream script;
        script << "import sys, numpy as np\n" << kGeometry
               << "img = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(H, W, 3).astype(np.int64)\n"
                  "rgb = (img[:, :, 0] << 16) | (img[:, :, 1] << 8) | img[:, :, 2]\n";
        std::vector<std::string> argv{testsupport::SystemPython(), Out("measure.py"), rgb};
        if (!audio.empty()) {
            const std::string raw = Out("audio.f32");
            EXPECT_EQ(RunCommand({"sox", audio, "-t", "f32", "-e", "floating-point", "-b", "32", "-c", "2", raw})
                          .status,
                      0);
            script << "x = np.fromfile(sys.argv[2], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n";
            argv.push_back(raw);
        }
        script << body << "\n";
        std::ofstream(Out("measure.py")) << script.str();
        const auto result = RunCommand(argv);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    testsupport::TempDir m_dir;
};

TEST_F(DeckShotTest, ClicksAt120BpmSitEvery59Point8PixelsWithTheTenSecondClickOnTheNeedle)
{
    const std::string track = ClickTrack();
    const auto shot = Shoot(track, Out("click.png"), "seek 10000");
    ASSERT_EQ(shot.status, 0) << shot.output;
    // Bright columns: clicks light many rows of the waveform; the needle's
    // three columns are left out.
    const std::string out = Measure(Out("click.png"), track,
                                    "view = rgb[TOP + GRID:, :]\n"
                                    "lit = (view != 0).sum(axis=0)\n"
                                    "lit[639:642] = 0\n"
                                    "xs = np.where(lit > 8)[0]\n"
                                    "groups = np.split(xs, np.where(np.diff(xs) > 2)[0] + 1)\n"
                                    "centres = np.array([g.mean() for g in groups])\n"
                                    "d = np.diff(centres)\n"
                                    "d = d[d < 90]\n"  // across the needle two periods meet
                                    "print(len(centres), np.median(d), d.min(), d.max())\n"
                                    "period = 0.5 * PPS / 2\n"
                                    "phase = (centres - 640.0 + period / 2) % period - period / 2\n"
                                    "print(np.abs(phase).max())\n"
                                    "# column heights against numpy's RMS over the same spans\n"
                                    "heights, rms = [], []\n"
                                    "for c in range(W):\n"
                                    "    if 638 <= c <= 642: continue\n"
                                    "    a, b = span(c, 10.0)\n"
                                    "    if a < 0 or b > len(x): continue\n"
                                    "    heights.append(lit[c]); rms.append(np.sqrt(np.mean(x[a:b] ** 2)))\n"
                                    "print(np.corrcoef(heights, rms)[0, 1])\n");
    std::istringstream in(out);
    double count = 0, median = 0, low = 0, high = 0, phase = 99, correlation = 0;
    in >> count >> median >> low >> high >> phase >> correlation;
    EXPECT_GE(count, 18) << out;
    EXPECT_NEAR(median, 59.8, 1.0) << out;
    EXPECT_NEAR(low, 59.8, 1.0) << out;
    EXPECT_NEAR(high, 59.8, 1.0) << out;
    EXPECT_LE(phase, 1.0) << out; // every click, the one at 10 s included, on the 0.5 s grid from the needle
    EXPECT_GT(correlation, 0.9) << out;
}

TEST_F(DeckShotTest, ABeatGridWrittenWithTagdumpPutsLinesOnTheClicks)
{
    const std::string track = ClickTrack();
    const std::string tagdump = (testsupport::BinaryDir() / "tools" / "tagdump").string();
    const auto written = RunCommand({tagdump, "--write", track, "beatgrid=0:120"});
    ASSERT_EQ(written.status, 0) << written.output;
    const auto shot = Shoot(track, Out("grid.png"), "seek 10000");
    ASSERT_EQ(shot.status, 0) << shot.output;
    // Row 0 of the view: every beat has a line or a tick there, grey.
    const std::string out = Measure(Out("grid.png"), "",
                                    "row = rgb[TOP, :]\n"
                                    "lines = np.where((row == 0x808080) | (row == 0xD0D0D0))[0]\n"
                                    "expected = [x_of(0.5 * k, 10.0) for k in range(60)]\n"
                                    "expected = [e for e in expected if 0 <= e < W and not 638 <= e <= 642]\n"
                                    "hits = [e for e in expected if np.abs(lines - e).min() <= 1]\n"
                                    "stray = [l for l in lines if min(abs(l - e) for e in expected) > 1]\n"
                                    "full = (rgb[TOP:, :] == rgb[TOP, :]).all(axis=0) & (rgb[TOP, :] != 0)\n"
                                    "print(len(expected), len(hits), len(stray), full.sum())\n");
    std::istringstream in(out);
    int expected = 0, hits = -1, stray = -1, full = 0;
    in >> expected >> hits >> stray >> full;
    EXPECT_GE(expected, 18) << out;
    EXPECT_EQ(hits, expected) << out;
    EXPECT_EQ(stray, 0) << out;
    EXPECT_GE(full, 4) << out; // bar starts are full lines
}

struct CutCase {
    const char* name;
    std::vector<std::string> encode; // {program, args...}; IN and OUT substituted
    const char* extension;
};

TEST_F(DeckShotTest, CutMp3AndOggShowTheirDecodedPartThenEmptyColumns)
{
    const std::string sine = Out("sine.wav");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", sine, "synth", "10", "sine", "440",
                          "gain", "-6"})
                  .status,
              0);
    const std::vector<CutCase> cases = {
        {"mp3", {"lame", "--quiet", "-b", "128", "IN", "OUT"}, ".mp3"},
        {"ogg", {"oggenc", "--quiet", "-q", "4", "-o", "OUT", "IN"}, ".ogg"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!testsupport::HaveTool(c.encode[0])) {
            REQUIRE_TOOL(c.encode[0]);
            continue;
        }
        const std::string whole = Out(std::string("whole") + c.extension);
        const std::string cut = Out(std::string("cut") + c.extension);
        std::vector<std::string> argv = c.encode;
        for (auto& a : argv)
            a = a == "IN" ? sine : (a == "OUT" ? whole : a);
        ASSERT_EQ(RunCommand(argv).status, 0);
        ASSERT_EQ(RunCommand({"sh", "-c", "head -c $(( $(stat -c %s \"$0\") / 2 )) \"$0\" > \"$1\"", whole, cut})
                      .status,
                  0);
        const std::string png = Out(std::string("cut-") + c.name + ".png");
        const auto shot = Shoot(cut, png, "seek 3000");
        ASSERT_EQ(shot.status, 0) << shot.output;
        EXPECT_EQ(shot.output.find("Sanitizer"), std::string::npos) << shot.output;
        // Before the start and after the decoded part: empty columns; the
        // decoded part around the needle: drawn.
        const std::string out = Measure(png, "",
                                        "view = rgb[TOP + GRID:, :]\n"
                                        "empty = (view == 0x111111).all(axis=0)\n"
                                        "print(int(empty[:x_of(0.0, 3.0) - 1].all()),\n"
                                        "      int(empty[x_of(7.0, 3.0):].all()),\n"
                                        "      int((~empty[x_of(0.5, 3.0):x_of(2.5, 3.0)]).all()))\n");
        EXPECT_EQ(out, "1 1 1\n");
    }
}

TEST_F(DeckShotTest, AOneSecondTrackLeavesBothEndsEmpty)
{
    const std::string track = Out("short.wav");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "1", "sine", "300"})
                  .status,
              0);
    const auto shot = Shoot(track, Out("short.png"), "seek 500");
    ASSERT_EQ(shot.status, 0) << shot.output;
    const std::string out = Measure(Out("short.png"), "",
                                    "view = rgb[TOP + GRID:, :]\n"
                                    "empty = (view == 0x111111).all(axis=0)\n"
                                    "left, right = x_of(0.0, 0.5), x_of(1.0, 0.5)\n"
                                    "print(int(empty[:left - 1].all()), int(empty[right + 1:].all()),\n"
                                    "      int((~empty[left + 2:635]).all()))\n");
    EXPECT_EQ(out, "1 1 1\n");
}

TEST_F(DeckShotTest, RefusesBadArguments)
{
    EXPECT_EQ(RunCommand({Tool()}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), "a.wav", "b.png", "--size", "10x10"}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), "a.wav", "b.png", "--script", "fly away"}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), Out("missing.wav"), Out("b.png")}).status, 1);
}

} // namespace
