// The deckrender tool: a deck's real engine rendering sox-made Ogg files,
// the output read back with sox and ffprobe and measured with numpy; the
// command line and the script refusing hostile input with a clear error.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

const std::string& Tool()
{
    static const std::string path = (testsupport::BinaryDir() / "tools" / "deckrender").string();
    return path;
}

// Runs deckrender with the arguments; its standard error is returned with
// its standard output.
testsupport::CommandResult Render(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", Tool()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

class DeckRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testsupport::TempDir;
        if (!testsupport::HaveTool("sox"))
            return;
        // A 1 kHz sine; 440 Hz then 880 Hz, three seconds each.
        RunCommand({"sox", "-n", "-r", "44100", "-c", "2", (*s_dir / "sine.ogg").string(), "synth", "5", "sine",
                    "1000", "gain", "-6"});
        RunCommand({"sox", "-n", "-r", "44100", "-c", "2", (*s_dir / "a.wav").string(), "synth", "3", "sine", "440",
                    "gain", "-6"});
        RunCommand({"sox", "-n", "-r", "44100", "-c", "2", (*s_dir / "b.wav").string(), "synth", "3", "sine", "880",
                    "gain", "-6"});
        RunCommand({"sox", (*s_dir / "a.wav").string(), (*s_dir / "b.wav").string(),
                    (*s_dir / "two.ogg").string()});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL(testsupport::SystemPython());
    }

    static std::string In(const std::string& name) { return (*s_dir / name).string(); }
    std::string Out(const std::string& name) const { return (m_out / name).string(); }

    // Peak frequencies (Hz) of the left channel of a WAV file, one per
    // [from, to) window in seconds: Hann window, 16 x zero padding,
    // parabolic interpolation of the log magnitude. sox reads the file.
    std::vector<double> Peaks(const std::string& wav, const std::vector<std::pair<double, double>>& windows)
    {
        const std::string raw = Out("peaks.f32");
        EXPECT_EQ(RunCommand({"sox", wav, "-t", "f32", "-e", "floating-point", "-b", "32", raw}).status, 0);
        std::ostringstream script;
        script << "import sys, numpy as np\n"
                  "x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
                  "for a, b in [";
        for (const auto& w : windows)
            script << "(" << w.first << "," << w.second << "),";
        script << "]:\n"
                  "    s = x[int(a * 44100):int(b * 44100)]\n"
                  "    n = 16 * len(s)\n"
                  "    m = np.log(np.abs(np.fft.rfft(s * np.hanning(len(s)), n)) + 1e-30)\n"
                  "    k = int(np.argmax(m))\n"
                  "    d = 0.5 * (m[k - 1] - m[k + 1]) / (m[k - 1] - 2 * m[k] + m[k + 1])\n"
                  "    print((k + d) * 44100.0 / n)\n";
        const std::string path = Out("peaks.py");
        std::ofstream(path) << script.str();
        const auto result = RunCommand({testsupport::SystemPython(), path, raw});
        EXPECT_EQ(result.status, 0) << result.output;
        std::istringstream in(result.output);
        std::vector<double> peaks;
        for (double f; in >> f;)
            peaks.push_back(f);
        return peaks;
    }

    // A numpy figure of the left channel (the script sees x and prints).
    double Measure(const std::string& wav, const std::string& body)
    {
        const std::vector<double> figures = MeasureAll(wav, body);
        return figures.empty() ? std::nan("") : figures[0];
    }
    // The numbers the script prints, in order.
    std::vector<double> MeasureAll(const std::string& wav, const std::string& body)
    {
        const std::string raw = Out("measure.f32");
        EXPECT_EQ(RunCommand({"sox", wav, "-t", "f32", "-e", "floating-point", "-b", "32", raw}).status, 0);
        const std::string path = Out("measure.py");
        std::ofstream(path) << "import sys, numpy as np\n"
                               "x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
                            << body << "\n";
        const auto result = RunCommand({testsupport::SystemPython(), path, raw});
        EXPECT_EQ(result.status, 0) << result.output;
        std::istringstream in(result.output);
        std::vector<double> figures;
        for (double v; in >> v;)
            figures.push_back(v);
        return figures;
    }

    static testsupport::TempDir* s_dir;
    testsupport::TempDir m_outDir;
    const std::filesystem::path& m_out = m_outDir.Path();
};

testsupport::TempDir* DeckRenderTest::s_dir = nullptr;

TEST_F(DeckRenderTest, PitchMovesASineByTheRatioAndTheFileReadsBack)
{
    REQUIRE_TOOL("ffprobe");
    const std::string wav = Out("pitched.wav");
    const auto run = Render({In("sine.ogg"), wav, "--rate", "44100", "--script", "pitch 1.06; play; wait 3000"});
    ASSERT_EQ(run.status, 0) << run.output;
    // Nothing on standard error: no warning that the render waited on a lock.
    EXPECT_EQ(run.output, "");

    const auto info = [&](const char* what) { return RunCommand({"sox", "--i", what, wav}).output; };
    EXPECT_EQ(info("-r"), "44100\n");
    EXPECT_EQ(info("-c"), "2\n");
    EXPECT_EQ(info("-s"), "132300\n");
    EXPECT_EQ(info("-e"), "Floating Point PCM\n");
    EXPECT_EQ(info("-b"), "32\n");
    const auto probe = RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=codec_name,sample_rate,channels,duration_ts", "-of", "csv=p=0", wav});
    EXPECT_EQ(probe.output, "pcm_f32le,44100,2,132300\n");

    const std::vector<double> peaks = Peaks(wav, {{0.5, 3.0}});
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0], 1060.0, 0.5);
}

// Controller actions through the UserIO hub, as a mapping sends them: play
// twice changes nothing, play-pause alternates, the pitch fader at full
// with the 8 % range plays 1080 Hz and the range presses make it 1160,
// 1500 and 1080 Hz; key lock keeps 1 kHz at that speed.
TEST_F(DeckRenderTest, ControllerActionsPlayPitchAndLockTheDeck)
{
    const std::string wav = Out("userio.wav");
    const auto run = Render({In("sine.ogg"), wav, "--script",
                             "userio kPlay; wait 500; userio kPlay; wait 500; userio kPlayPause; wait 1000;"
                             "userio kPlayPause; wait 500; userio kPitchSlider 0 1.0; wait 500;"
                             "userio kPitchRange; wait 500; userio kPitchRange; wait 500; userio kPitchRange;"
                             "wait 500; userio kKeylock; wait 500"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<double> peaks =
        Peaks(wav, {{0.05, 0.95}, {2.05, 2.45}, {2.55, 2.95}, {3.05, 3.45}, {3.55, 3.95}, {4.05, 4.45}, {4.55, 4.95}});
    ASSERT_EQ(peaks.size(), 7u);
    const double expected[] = {1000.0, 1000.0, 1080.0, 1160.0, 1500.0, 1080.0, 1000.0};
    for (size_t i = 0; i < peaks.size(); ++i)
        EXPECT_NEAR(peaks[i], expected[i], 1.0) << i;
    // The second play kept it running; play-pause stopped it (braking) and
    // started it again.
    EXPECT_GT(Measure(wav, "print(np.sqrt(np.mean(x[int(0.9 * 44100):int(1.0 * 44100)] ** 2)))"), 0.3);
    EXPECT_LT(Measure(wav, "print(np.max(np.abs(x[int(1.5 * 44100):int(1.9 * 44100)])))"), 1e-4);
}

// The touch strip seeks by a fraction of the track: 1.0 is its end (then
// silence), 1.01 is ignored.
TEST_F(DeckRenderTest, TheStripSeeksToTheEndAndIgnoresValuesBeyondIt)
{
    const std::string wav = Out("strip.wav");
    const auto run = Render({In("sine.ogg"), wav, "--script",
                             "userio kPlay; wait 500; userio kTouchSeek 0 1.01; wait 500;"
                             "userio kTouchSeek 0 1.0; wait 500"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_GT(Measure(wav, "print(np.sqrt(np.mean(x[int(0.6 * 44100):int(1.0 * 44100)] ** 2)))"), 0.3);
    EXPECT_LT(Measure(wav, "print(np.max(np.abs(x[int(1.1 * 44100):])))"), 1e-6);
}

// At rate 1.0 the samples are read as they are: the output of a 19 kHz
// tone, which any interpolation filter would dull, is the input through the
// deck's two documented filters, sample for sample.
TEST_F(DeckRenderTest, RateOneReadsTheSamplesWithoutInterpolation)
{
    const std::string input = Out("high.wav");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "24", input, "synth",
                          "3", "sine", "19000", "gain", "-6"})
                  .status,
              0);
    const std::string wav = Out("rate1.wav");
    const auto run = Render({input, wav, "--rate", "44100", "--script", "play; wait 2500"});
    ASSERT_EQ(run.status, 0) << run.output;
    // The cache's check filter on the decoded samples, then the deck's output
    // filter (started on the first sample), as documented, run by numpy
    // over the input.
    const std::string raw = Out("input.f32");
    ASSERT_EQ(RunCommand({"sox", input, "-t", "f32", "-e", "floating-point", "-b", "32", raw}).status, 0);
    const double worst = Measure(wav, "u = np.fromfile('" + raw + "', dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
                                      "r = 44100.0\n"
                                      "k1 = np.arctan(98.79474005490447 / r) / np.pi\n"
                                      "k2 = np.arctan(987.9474005490447 / r) / np.pi\n"
                                      "k3 = np.arctan(9879.474005490447 / r) / np.pi\n"
                                      "a, b, w = 0.0, 0.0, []\n"
                                      "for v in u[:len(x)]:\n"
                                      "    a = (a + k2 * v) * (1 - k1)\n"
                                      "    t = 2 * (v + a)\n"
                                      "    b = (b + k3 * t) * (1 - k3)\n"
                                      "    w.append(0.25 * t + 0.75 * b)\n"
                                      "c1 = np.arctan(987.9474005490447 / r) / np.pi\n"
                                      "c3 = np.arctan(39517.89602196179 / r) / np.pi\n"
                                      "y1, y2, out = w[0], 0.0, []\n"
                                      "for v in w:\n"
                                      "    y1 = y1 * (1 - c1) + v * c1\n"
                                      "    h = (v - y1) * 0.5\n"
                                      "    y2 = y2 * (1 - c3) + h * c3\n"
                                      "    out.append((h - 0.75 * y2) * 4.0)\n"
                                      "print(np.max(np.abs(np.array(out) - x)))");
    EXPECT_LT(worst, 1e-4) << "largest difference from the filtered input";
}

TEST_F(DeckRenderTest, Mp3TrackPlaysThroughItsFrameScan)
{
    REQUIRE_TOOL("lame");
    const std::string mp3 = Out("sine.mp3");
    ASSERT_EQ(RunCommand({"lame", "--quiet", "-b", "192", In("a.wav"), mp3}).status, 0);
    const std::string wav = Out("mp3.wav");
    const auto run = Render({mp3, wav, "--script", "pitch 1.06; play; wait 1500"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<double> peaks = Peaks(wav, {{0.2, 1.5}});
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0], 440.0 * 1.06, 0.5);
}

// AAC in MP4 and as a raw ADTS stream play on a deck like any track.
TEST_F(DeckRenderTest, AacTracksPlayInMp4AndAsRawStreams)
{
    REQUIRE_TOOL("ffmpeg");
    for (const char* name : {"sine.m4a", "sine.aac"}) {
        SCOPED_TRACE(name);
        const std::string aac = Out(name);
        ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", In("a.wav"), "-c:a", "aac", "-b:a", "192k", aac}).status,
                  0);
        const std::string wav = Out("aac.wav");
        const auto run = Render({aac, wav, "--script", "pitch 1.06; play; wait 1500"});
        ASSERT_EQ(run.status, 0) << run.output;
        const std::vector<double> peaks = Peaks(wav, {{0.2, 1.5}});
        ASSERT_EQ(peaks.size(), 1u);
        EXPECT_NEAR(peaks[0], 440.0 * 1.06, 0.5);
    }
}

TEST_F(DeckRenderTest, KeyLockKeepsThePitchOfTheRecording)
{
    const std::string wav = Out("keylock.wav");
    const auto run =
        Render({In("sine.ogg"), wav, "--script", "pitch 1.06; play; wait 1000; keylock on; wait 1000; pitch 1.2; wait 2000"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<double> peaks = Peaks(wav, {{0.2, 1.0}, {1.2, 2.0}, {2.2, 4.0}});
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_NEAR(peaks[0], 1060.0, 0.5);
    EXPECT_NEAR(peaks[1], 1000.0, 2.0);
    EXPECT_NEAR(peaks[2], 1000.0, 2.0);
    // The head's jumps are cross-faded and the reader keeps up with the
    // head: no silent frame after the first (the output filter starts at 0).
    const double longestSilence = Measure(wav, "z = (x[1:] == 0).astype(np.int8)\n"
                                               "e = np.diff(np.concatenate(([0], z, [0])))\n"
                                               "r = np.nonzero(e == -1)[0] - np.nonzero(e == 1)[0]\n"
                                               "print(r.max() if r.size else 0)");
    EXPECT_LE(longestSilence, 1.0);
}

// Key lock on a 1 kHz sine at 0.92 and 1.08: the head's jumps join like
// waveforms, so no spurious component comes near the tone (the benchmark
// shows the real figure, far below this bound) and the level never dips.
TEST_F(DeckRenderTest, KeyLockJumpsLeaveAPureToneClean)
{
    const std::string input = Out("sine1k.wav");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "24", input, "synth", "8", "sine", "1000",
                          "gain", "-6"})
                  .status,
              0);
    for (const char* pitch : {"0.92", "1.08"}) {
        SCOPED_TRACE(pitch);
        const std::string wav = Out(std::string("keylock") + pitch + ".wav");
        const auto run = Render({input, wav, "--rate", "44100", "--script",
                                 std::string("keylock on; pitch ") + pitch + "; play; wait 7000"});
        ASSERT_EQ(run.status, 0) << run.output;
        // 1..6 s (several jumps), 4-term Blackman-Harris window; every
        // component more than 10 Hz from the tone counts as spurious.
        const double spur = Measure(wav, "s = x[44100:6 * 44100]\n"
                                         "n = len(s)\n"
                                         "k = np.arange(n)\n"
                                         "w = 0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n)"
                                         " - 0.01168 * np.cos(6 * np.pi * k / n)\n"
                                         "X = np.abs(np.fft.rfft(s * w))\n"
                                         "f = np.fft.rfftfreq(n, 1 / 44100.0)\n"
                                         "tone = f[np.argmax(X)]\n"
                                         "print(20 * np.log10(X[np.abs(f - tone) > 10].max() / X.max()))");
        EXPECT_LT(spur, -50.0) << "strongest spurious component, dBc";
        // Level over windows of five periods (220.5 samples: 221 at most
        // 0.01 dB off) against the median.
        const double dip = Measure(wav, "s = x[44100:6 * 44100]\n"
                                        "m = 441\n"
                                        "e = np.sqrt(np.mean(s[:len(s) // m * m].reshape(-1, m) ** 2, axis=1))\n"
                                        "print(20 * np.log10(np.median(e) / e.min()))");
        EXPECT_LT(dip, 0.1) << "deepest level dip, dB";
    }
}

TEST_F(DeckRenderTest, SeekJumpsIntoTheSecondTone)
{
    const std::string wav = Out("seek.wav");
    // 48 kHz output: the 440 Hz and 880 Hz tones keep their pitch.
    const auto run = Render({In("two.ogg"), wav, "--rate", "48000", "--block", "64", "--script",
                             "play\nwait 1000   # first tone\nseek 4000\nwait 1000"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(RunCommand({"sox", "--i", "-s", wav}).output, "96000\n");
    const std::string raw = Out("seek.f32");
    ASSERT_EQ(RunCommand({"sox", wav, "-t", "f32", raw}).status, 0);
    const std::string path = Out("seek.py");
    std::ofstream(path) << "import sys, numpy as np\n"
                           "x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
                           "def peak(s):\n"
                           "    n = 16 * len(s)\n"
                           "    return np.argmax(np.abs(np.fft.rfft(s * np.hanning(len(s)), n))) * 48000.0 / n\n"
                           "print(peak(x[4800:45600]), peak(x[52800:93600]))\n";
    const auto result = RunCommand({testsupport::SystemPython(), path, raw});
    ASSERT_EQ(result.status, 0) << result.output;
    double first = 0, second = 0;
    std::istringstream(result.output) >> first >> second;
    EXPECT_NEAR(first, 440.0, 2.0);
    EXPECT_NEAR(second, 880.0, 2.0);
}

TEST_F(DeckRenderTest, PauseBrakesToAStandstill)
{
    const std::string wav = Out("pause.wav");
    const auto run = Render({In("sine.ogg"), wav, "--script", "play; wait 500; pause; wait 1000"});
    ASSERT_EQ(run.status, 0) << run.output;
    // The brake ramp lasts 0.4 s: the last 0.5 s hold (next to) nothing.
    const double ratio = Measure(wav, "print(np.sqrt(np.mean(x[-22050:] ** 2)) / np.sqrt(np.mean(x[4410:22050] ** 2)))");
    EXPECT_LT(ratio, 0.01);
}

TEST_F(DeckRenderTest, WaitEndRendersTheWholeTrack)
{
    const std::string wav = Out("whole.wav");
    const auto run = Render({In("sine.ogg"), wav});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string frames = RunCommand({"sox", "--i", "-s", wav}).output;
    const long count = std::stol(frames.empty() ? "0" : frames);
    // Five seconds, to the block that crosses the end.
    EXPECT_GE(count, 220500);
    EXPECT_LT(count, 220500 + 64);
}

// A seek far beyond the decoded audio while the reader is held back: the
// deck plays the audio it left on (from the cache's snapshot) instead of
// silence, and the old audio fades out over 64 blocks of 32 frames by the
// engine's weight table, walked in 16.16 steps, computed here by numpy. Held
// back longer than the fade, the old audio plays on until the new audio is
// decoded. A jump to a hot cue, whose audio is decoded, fades within one
// block. The track: 35 s of 440 Hz, then 35 s of 880 Hz (sox).
TEST_F(DeckRenderTest, AJumpBeyondTheDecodedAudioPlaysTheOldAudioOnThenCrossFades)
{
    const std::string a = Out("a440.wav"), b = Out("b880.wav"), track = Out("two-tones.wav");
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", a, "synth", "35", "sine", "440", "gain",
                          "-6"}).status, 0);
    ASSERT_EQ(RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", b, "synth", "35", "sine", "880", "gain",
                          "-6"}).status, 0);
    ASSERT_EQ(RunCommand({"sox", a, b, track}).status, 0);
    // x: the left channel; j: the first frame after the jump; old and new:
    // 440 and 880 Hz sinusoids fitted to the output before the jump and
    // well after it, extended over any frames.
    const std::string common =
        "B = 32\n"
        "def fit(f, lo, hi):\n"
        "    def basis(s, e):\n"
        "        t = 2 * np.pi * f * np.arange(s, e) / 44100.0\n"
        "        return np.stack([np.cos(t), np.sin(t)], 1)\n"
        "    c = np.linalg.lstsq(basis(lo, hi), x[lo:hi], rcond=None)[0]\n"
        "    return lambda s, e: basis(s, e) @ c\n"
        "def longest_zero_run(v):\n"
        "    run = best = 0\n"
        "    for z in np.abs(v) < 1e-6:\n"
        "        run = run + 1 if z else 0\n"
        "        best = max(best, run)\n"
        "    return best\n"
        "k = np.arange(4096)\n"
        "table = np.where(k < 3584, 1.0, np.cos((k - 3584) * np.pi / 512) * 0.5 + 0.5)\n";
    struct Case {
        int hold;
        std::string check;
    };
    const Case cases[] = {
        // Released by the reader at block 20: the fade runs its 64 blocks.
        {20, "j = 132300\n"
             "old, new = fit(440, j - 4000, j), fit(880, j + 64 * B + 1000, j + 64 * B + 8000)\n"
             "c = (1 << 22) // B\n"
             "w = np.concatenate([table[((64 - n) * (1 << 22) + c // 2 + np.arange(B) * c) >> 16]\n"
             "                    for n in range(64, 0, -1)])\n"
             "fade = w * old(j, j + 64 * B) + (1 - w) * new(j, j + 64 * B)\n"
             "o = x[j:j + 56 * B]\n"
             "p = old(j, j + 56 * B)\n"
             "print(longest_zero_run(x[2000:]), np.dot(o, p) / np.sqrt(np.dot(o, o) * np.dot(p, p)),\n"
             "      np.max(np.abs(fade - x[j:j + 64 * B])), np.max(np.abs(new(j + 64 * B, j + 96 * B) - x[j + 64 * B:j + 96 * B])),\n"
             "      np.max(np.abs(x[j - 2000:j])))\n"},
        // Held past the fade: the old audio goes on to block 100.
        {100, "j = 132300\n"
              "old, new = fit(440, j - 4000, j), fit(880, j + 140 * B, j + 140 * B + 8000)\n"
              "o = x[j:j + 100 * B]\n"
              "p = old(j, j + 100 * B)\n"
              "print(longest_zero_run(x[2000:]), np.dot(o, p) / np.sqrt(np.dot(o, o) * np.dot(p, p)),\n"
              "      np.max(np.abs(o - p)), np.max(np.abs(new(j + 140 * B, j + 180 * B) - x[j + 140 * B:j + 180 * B])),\n"
              "      np.max(np.abs(x[j - 2000:j])))\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reader held back " + std::to_string(c.hold) + " blocks");
        const std::string wav = Out("bridge.wav");
        const auto run = Render({track, wav, "--hold-reader", std::to_string(c.hold), "--script",
                                 "play; wait 3000; seek 60000; wait 1000"});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, ""); // no wait on a lock in the render
        const std::vector<double> f = MeasureAll(wav, common + c.check);
        ASSERT_EQ(f.size(), 5u);
        const double zeros = f[0], correlation = f[1], fadeError = f[2], newError = f[3], peak = f[4];
        ASSERT_GT(peak, 0.3);
        EXPECT_EQ(zeros, 0) << "longest run of silent frames";
        EXPECT_GT(correlation, 0.9999) << "the old audio goes on after the jump";
        EXPECT_LT(fadeError, 2e-3 * peak) << "old audio and fade against numpy's weights";
        EXPECT_LT(newError, 2e-3 * peak) << "the new audio after the fade";
    }

    // A hot cue set at 36 s, where the tool lets the reader decode it: the
    // jump fades the old tone out within its first block.
    const std::string wav = Out("hotcue.wav");
    const auto run = Render({track, wav, "--hold-reader", "20", "--script",
                             "seek 36000; hotcue 1 set; seek 33000; play; wait 500; hotcue 1 press; wait 500"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<double> f = MeasureAll(wav, common + "j = 22050\n"
                                                           "old = fit(440, j - 4000, j)\n"
                                                           "left = fit(440, j + B, j + B + 4000)\n"
                                                           "print(longest_zero_run(x[2000:]), abs(x[j] - old(j, j + 1)[0]),\n"
                                                           "      np.max(np.abs(left(j + B, j + B + 200))), np.max(np.abs(x[j - 2000:j])))\n");
    ASSERT_EQ(f.size(), 4u);
    const double zeros = f[0], firstFrame = f[1], oldAfterOneBlock = f[2], peak = f[3];
    ASSERT_GT(peak, 0.3);
    EXPECT_EQ(zeros, 0);
    EXPECT_LT(firstFrame, 0.01) << "the jump's first frame is the old tone's next";
    EXPECT_LT(oldAfterOneBlock, 0.01) << "the old tone is gone after one block";
}

TEST(DeckRenderCommandLineTest, HostileInputGetsAClearErrorAndNoOutput)
{
    testsupport::TempDir dir;
    const std::string out = (dir / "out.wav").string();
    const std::string missing = (dir / "missing.ogg").string();
    {
        std::ofstream(dir / "text.ogg") << "this is not an Ogg file\n";
        std::ofstream(dir / "notes.txt") << "hello\n";
        std::ofstream big(dir / "big.txt");
        big << std::string((1 << 20) + 1, ' ');
        std::ofstream many(dir / "many.txt");
        for (int i = 0; i < 100001; ++i)
            many << "play\n";
    }
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::string in = missing; // script errors are found before the input is opened
    const std::vector<Case> cases = {
        {{}, 2, "usage: deckrender"},
        {{in}, 2, "usage: deckrender"},
        {{in, out, "extra"}, 2, "usage: deckrender"},
        {{in, out, "--rate"}, 2, "--rate takes a whole number"},
        {{in, out, "--rate", "0"}, 2, "--rate takes a whole number"},
        {{in, out, "--rate", "44100.5"}, 2, "--rate takes a whole number"},
        {{in, out, "--rate", "999999999999999999999"}, 2, "--rate takes a whole number"},
        {{in, out, "--block", "0"}, 2, "--block takes a whole number"},
        {{in, out, "--block", "-32"}, 2, "--block takes a whole number"},
        {{in, out, "--hold-reader", "0"}, 2, "--hold-reader takes a whole number"},
        {{in, out, "--hold-reader", "100001"}, 2, "--hold-reader takes a whole number"},
        {{in, out, "--volume", "3"}, 2, "unknown option \"--volume\""},
        {{in, out, "--script", "play", "--script", "play"}, 2, "give one --script"},
        {{in, out, "--script-file", (dir / "none.txt").string()}, 2, "cannot read the script file"},
        {{in, out, "--script-file", (dir / "big.txt").string()}, 2, "longer than 1 MiB"},
        {{in, out, "--script-file", (dir / "many.txt").string()}, 2, "line 100001: more than 100000 actions"},
        {{in, out, "--script", "jump 3"}, 2, "script line 1: unknown action \"jump\""},
        {{in, out, "--script", "play\n\npitch"}, 2, "script line 3: \"pitch\" takes one number"},
        {{in, out, "--script", "pitch 1 2"}, 2, "\"pitch\" takes one number"},
        {{in, out, "--script", "pitch -1"}, 2, "plain decimal number, not \"-1\""},
        {{in, out, "--script", "pitch nan"}, 2, "plain decimal number, not \"nan\""},
        {{in, out, "--script", "pitch inf"}, 2, "plain decimal number, not \"inf\""},
        {{in, out, "--script", "pitch 0x10"}, 2, "plain decimal number, not \"0x10\""},
        {{in, out, "--script", "pitch 1e3"}, 2, "plain decimal number, not \"1e3\""},
        {{in, out, "--script", "pitch 1.2.3"}, 2, "plain decimal number"},
        {{in, out, "--script", "pitch 20.5"}, 2, "\"pitch 20.5\" is outside 0..20"},
        {{in, out, "--script", "seek 1" + std::string(40, '0')}, 2, "plain decimal number"},
        {{in, out, "--script", "gain 5"}, 2, "is outside 0..4"},
        {{in, out, "--script", "blocks 1.5"}, 2, "\"blocks\" takes a whole number"},
        {{in, out, "--script", "keylock maybe"}, 2, "\"keylock\" takes on or off"},
        {{in, out, "--script", "play now"}, 2, "\"play\" takes nothing after it"},
        {{in, out, "--script", "wait 3600001"}, 2, "outside 0..3600000"},
        {{in, out, "--script", "wait 3600000; wait 1"}, 2, "renders more than one hour"},
        {{in, out, "--script", "play;\n\x01"}, 2, "script line 2: unexpected control character 0x01"},
        {{in, out, "--script", "userio kNoSuchMessage"}, 2, "takes a UserIO message name"},
        {{in, out, "--script", "userio kLoadSong"}, 2, "takes a UserIO message name"},
        {{in, out, "--script", "userio kPlay 4"}, 2, "takes a deck 0..3"},
        {{in, out, "--script", "userio kPitchSlider 0 -1"}, 2, "takes a plain decimal value"},
        {{in, out, "--script", "userio kPlay 0 1 2 3"}, 2, "\"userio\" takes a message name"},
        {{in, out, "--script", "userio kCuePoint 0 1 1024"}, 2, "takes a property 0..1023"},
        {{in, out, "--script", "userio kCuePoint 0 1 1.5"}, 2, "takes a property 0..1023"},
        {{in, out, "--script", "play \xC3\xA9"}, 2, "script line 1: unexpected non-ASCII byte"},
        {{missing, out, "--script", "play # comment; pitch 99\n"}, 1, "no such file"},
        {{(dir / "notes.txt").string(), out}, 1, "not a supported file"},
        {{(dir / "text.ogg").string(), out}, 1, "deckrender: "},
        {{(dir / "text.ogg").string(), (dir / "no" / "folder" / "out.wav").string()}, 1, "cannot create"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += " " + a.substr(0, 60);
        const auto result = Render(c.arguments);
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << shown << "\n" << result.output;
        EXPECT_FALSE(std::filesystem::exists(out)) << shown;
    }
    // Nothing half written is left beside the output.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

} // namespace
