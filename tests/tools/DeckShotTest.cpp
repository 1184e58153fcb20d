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

    testsupport::CommandResult Shoot(const std::string& in, const std::string& png, const std::string& script,
                                     std::vector<std::string> more = {})
    {
        std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", Tool(), in, png, "--script", script};
        argv.insert(argv.end(), more.begin(), more.end());
        return RunCommand(argv);
    }

    // Runs the numpy body with `img` (H x W x 3 ints) of the PNG and `x`
    // (the left channel of `audio`, when given) defined; returns its output.
    // `size` replaces the default shot's W and H.
    std::string Measure(const std::string& png, const std::string& audio, const std::string& body,
                        const std::string& size = "")
    {
        const std::string rgb = Out("shot.rgb");
        EXPECT_EQ(RunCommand({"convert", png, "-depth", "8", "rgb:" + rgb}).status, 0);
        std::ostringstream script;
        script << "import sys, numpy as np\n" << kGeometry << size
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

// The slicer in the program's first colour profile: its 8-beat domain
// from 8 s to 12 s is marked by full lines at its first two and its last
// column, the slice being played is tinted orange over the waveform, and a
// triggered slice moves the tint; the slicer's ghost playhead runs on in
// time where the play position left it.
TEST_F(DeckShotTest, TheSlicerShowsItsDomainItsSliceAndItsGhostPlayhead)
{
    const std::string track = ClickTrack();
    const std::string tagdump = (testsupport::BinaryDir() / "tools" / "tagdump").string();
    ASSERT_EQ(RunCommand({tagdump, "--write", track, "beatgrid=0:120", "bpm=120"}).status, 0);
    const char kColumns[] =
        "view = rgb[TOP + GRID:, :]\n"
        "r, g, b = (view >> 16) & 255, (view >> 8) & 255, view & 255\n"
        "def cols(mask):\n"
        "    c = np.where(mask.mean(axis=0) > 0.8)[0]\n"
        "    return [len(c), int(c.min()) if len(c) else -1, int(c.max()) if len(c) else -1]\n"
        "ends, ghost = view == 0xCC6600, view == 0x886644\n"
        "tint = (r > 0x70) & (b < 0x50) & (r > g + 0x20) & ~ends & ~ghost\n"
        "out = cols(ends) + cols(tint) + cols(ghost)\n"
        "print(' '.join(str(v) for v in out))\n";
    struct Shot {
        const char* script;
        double sliceStart; // seconds after the domain's start
        bool ghostAhead;   // the ghost playhead right of the needle
    };
    const Shot shots[] = {{"seek 10000; slicer on; play; wait 300", 2.0, false},
                          {"seek 10000; slicer on; play; wait 300; slice 1; wait 400", 0.5, true}};
    const double pixelsPerSecond = 44100.0 * 28 / (5159 * 2);
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.script);
        const auto made = Shoot(track, Out("slicer.png"), shot.script, {"--profile", "0"});
        ASSERT_EQ(made.status, 0) << made.output;
        std::istringstream in(Measure(Out("slicer.png"), "", kColumns));
        int endings = 0, endFirst = 0, endLast = 0, tinted = 0, tintFirst = 0, tintLast = 0, ghosts = 0,
            ghostFirst = 0, ghostLast = 0;
        in >> endings >> endFirst >> endLast >> tinted >> tintFirst >> tintLast >> ghosts >> ghostFirst >> ghostLast;
        EXPECT_EQ(endings, 3) << "domain start, start + 1 and end - 1";
        EXPECT_NEAR(endLast - endFirst, 4.0 * pixelsPerSecond - 1.0, 2.0);
        EXPECT_GT(tinted, 40);
        EXPECT_NEAR(tintFirst - endFirst, shot.sliceStart * pixelsPerSecond, 2.5);
        EXPECT_NEAR(tintLast - tintFirst + 1, 0.5 * pixelsPerSecond, 2.5);
        if (shot.ghostAhead) {
            EXPECT_EQ(ghosts, 1);
            EXPECT_GT(ghostFirst, 1280 / 2 + 10);
        }
    }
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

// The track overview of a track quiet for a minute and loud for the next,
// on a 600 x 60 strip: the loud half's band holds clearly more filled cells,
// the change falls on column 300 (where the second minute starts), and the
// one tick column is 299, in which the first minute ends.
TEST_F(DeckShotTest, TheOverviewOfAQuietThenLoudTrackChangesAtItsMiddleWithTheMinuteTickBeforeIt)
{
    const std::string quiet = Out("quiet.wav"), loud = Out("loud.wav"), track = Out("quietloud.wav");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", quiet, "synth", "60", "pinknoise", "gain",
                          "-45"})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", loud, "synth", "60", "pinknoise", "gain",
                          "-3"})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"sox", quiet, loud, track}).status, 0);
    const auto shot = Shoot(track, Out("overview.png"), "", {"--size", "600x60", "--overview"});
    ASSERT_EQ(shot.status, 0) << shot.output;
    // Rows 12..47 lie between the arrowheads' reach from both edges. A tick
    // column is lightened over its whole thickness (every channel 67 or
    // more); the band's empty cells keep the strip's colour.
    const std::string out = Measure(Out("overview.png"), "",
                                    "mid = img[12:48, :, :]\n"
                                    "tick = (mid.min(axis=2) >= 67).all(axis=0)\n"
                                    "values, counts = np.unique(rgb[12:48, 10:290], return_counts=True)\n"
                                    "bg = values[np.argmax(counts)]\n"
                                    "filled = (rgb[12:48, :] != bg).sum(axis=0)\n"
                                    "ticks = [c for c in range(10, 590) if tick[c]]\n"
                                    "keep = ~tick\n"
                                    "q = filled[10:290][keep[10:290]]\n"
                                    "l = filled[310:590][keep[310:590]]\n"
                                    "threshold = (np.median(q) + np.median(l)) / 2\n"
                                    "change = -1\n"
                                    "for c in range(250, 350):\n"
                                    "    run = [filled[k] for k in range(c, c + 6) if keep[k]]\n"
                                    "    if keep[c] and all(v >= threshold for v in run):\n"
                                    "        change = c\n"
                                    "        break\n"
                                    "print(q.sum(), l.sum(), change, ' '.join(map(str, ticks)))\n",
                                    "W, H = 600, 60\n");
    std::istringstream in(out);
    long quietCells = 0, loudCells = 0, change = -1, tick = -1;
    in >> quietCells >> loudCells >> change >> tick;
    EXPECT_LT(2 * quietCells, loudCells) << out;
    EXPECT_NEAR(change, 300, 2) << out;
    EXPECT_EQ(tick, 299) << out;
    long another = -1;
    EXPECT_FALSE(in >> another) << "only one tick column: " << out;
}

// An overview item written into an MP3's tag by mutagen whose first 120
// rows hold bytes above the 216-colour palette (250) and whose last 120
// hold white (215): the overview draws the bad cells empty, the good ones
// white, and nothing else.
TEST_F(DeckShotTest, OverviewCellsAbove215FromTheFileDrawEmpty)
{
    REQUIRE_TOOL("lame");
    const std::string wav = Out("tone.wav"), mp3 = Out("tone.mp3");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "sine", "440", "gain",
                          "-6"})
                  .status,
              0);
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
    const auto written = RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys\n"
         "from mutagen.id3 import ID3, GEOB, ID3NoHeaderError\n"
         "try:\n"
         "    tags = ID3(sys.argv[1])\n"
         "except ID3NoHeaderError:\n"
         "    tags = ID3()\n"
         "rows = bytes((250 if r < 120 else 215) for r in range(240) for k in range(16))\n"
         "tags.add(GEOB(encoding=0, mime='application/octet-stream', filename='', desc='Tarvex Overview',\n"
         "              data=b'\\x01\\x05' + rows))\n"
         "tags.save(sys.argv[1])\n",
         mp3});
    ASSERT_EQ(written.status, 0) << written.output;
    const auto shot = Shoot(mp3, Out("bad.png"), "", {"--size", "600x60", "--overview"});
    ASSERT_EQ(shot.status, 0) << shot.output;
    // The band's middle rows (clear of the arrowheads), columns away from the
    // halves' meeting and the ticks: the bad half the strip's colour, the good
    // half white.
    const std::string out = Measure(Out("bad.png"), "",
                                    "band = rgb[14:46, :]\n"
                                    "bg = rgb[30, 5]\n"
                                    "print(int((band[:, 10:290] == bg).all()), int((band[:, 310:590] == 0xFFFFFF).all()))\n",
                                    "W, H = 600, 60\n");
    EXPECT_EQ(out, "1 1\n");
}

TEST_F(DeckShotTest, RefusesBadArguments)
{
    EXPECT_EQ(RunCommand({Tool()}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), "a.wav", "b.png", "--size", "10x10"}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), "a.wav", "b.png", "--script", "fly away"}).status, 2);
    EXPECT_EQ(RunCommand({Tool(), Out("missing.wav"), Out("b.png")}).status, 1);
}

} // namespace
