// Cues, loops and slip through the deckrender tool: tracks made by sox (a
// click on every beat over a slow sweep, encoded by oggenc, its grid written
// by tagdump; a staircase of tones), the rendered output read back by sox and
// measured with numpy.
#include "tests/support/TestSupport.h"
#include "tests/tools/DeckRenderSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

std::string ToolPath(const char* name)
{
    return (testsupport::BinaryDir() / "tools" / name).string();
}

testsupport::CommandResult Render(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath("deckrender")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunCommand(argv);
}

class DeckRenderLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testsupport::TempDir;
        if (!testsupport::HaveTool("sox") || !testsupport::HaveTool("oggenc"))
            return;
        const auto path = [](const char* name) { return (*s_dir / name).string(); };
        MakeClicksOverSweep(s_dir->Path(), 20);
        s_gridWritten = RunCommand({ToolPath("tagdump"), "--write", path("beats.ogg"), "beatgrid=0:120", "bpm=120"})
                            .status == 0;
        // One second each of 300, 500, 700, 900 and 1100 Hz.
        std::vector<std::string> concat{"sox"};
        for (const char* f : {"300", "500", "700", "900", "1100"}) {
            const std::string tone = path((std::string("tone") + f + ".wav").c_str());
            RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1", "sine", f, "gain", "-6"});
            concat.push_back(tone);
        }
        concat.push_back(path("steps.ogg"));
        RunCommand(concat);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_TOOL("sox");
        REQUIRE_TOOL("oggenc");
        REQUIRE_TOOL(testsupport::SystemPython());
        ASSERT_TRUE(s_gridWritten) << "tagdump did not write the beat grid";
    }

    static std::string In(const std::string& name) { return (*s_dir / name).string(); }
    std::string Out(const std::string& name) const { return (m_out / name).string(); }

    // Renders a script of `in` and returns the output's path.
    std::string RenderScript(const std::string& in, const std::string& name, const std::string& script)
    {
        const std::string wav = Out(name);
        const auto run = Render({In(in), wav, "--script", script});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("waited on a lock"), std::string::npos) << run.output;
        return wav;
    }

    // Runs numpy over the left channels of the WAV files (x0, x1, ...) and
    // the source tracks' decodes by sox (s0, ...); returns what it prints.
    std::vector<double> Numpy(const std::vector<std::string>& wavs, const std::string& body)
    {
        return MeasureRendersWithNumpy(m_out, wavs,
                                       "def peak(s):\n"
                                       "    n = 16 * len(s)\n"
                                       "    m = np.log(np.abs(np.fft.rfft(s * np.hanning(len(s)), n)) + 1e-30)\n"
                                       "    k = int(np.argmax(m))\n"
                                       "    d = 0.5 * (m[k - 1] - m[k + 1]) / (m[k - 1] - 2 * m[k] + m[k + 1])\n"
                                       "    return (k + d) * R / n\n",
                                       body);
    }

    static testsupport::TempDir* s_dir;
    static bool s_gridWritten;
    testsupport::TempDir m_outDir;
    const std::filesystem::path& m_out = m_outDir.Path();
};

testsupport::TempDir* DeckRenderLoopTest::s_dir = nullptr;
bool DeckRenderLoopTest::s_gridWritten = false;

// The lag (frames) of the strongest normalised autocorrelation between 0.25 s
// and 0.75 s within [a, b) seconds, and its value.
const char kAutocorrelation[] =
    "def autocorrelation(x, a, b):\n"
    "    s = x[int(a * R):int(b * R)]\n"
    "    n = len(s)\n"
    "    f = np.fft.rfft(s, 2 * n)\n"
    "    ac = np.fft.irfft(f * np.conj(f))[:n] / (n - np.arange(n))\n"
    "    lag = 11025 + int(np.argmax(ac[11025:33075]))\n"
    "    return lag, ncorr(s[:-lag], s[lag:])\n";

// The lag (frames, within +-200) at which x0 over [a, b) seconds best
// matches the straight render x1, and that normalised correlation.
const char kLagToStraight[] =
    "def lag_to_straight(a, b):\n"
    "    s = x0[int(a * R):int(b * R)]\n"
    "    best, lag = -2.0, 0\n"
    "    for l in range(-200, 201):\n"
    "        c = ncorr(s, x1[int(a * R) + l:int(b * R) + l])\n"
    "        if c > best: best, lag = c, l\n"
    "    return lag, best\n";

TEST_F(DeckRenderLoopTest, OneBeatAutoLoopRepeatsEveryHalfSecondWithoutASharperStepThanTheTrack)
{
    const std::string looped =
        RenderScript("beats.ogg", "loop.wav", "play; wait 2000; autoloop 1; wait 3000; loop off; wait 1000");
    const std::string plain = RenderScript("beats.ogg", "plain.wav", "play; wait 6000");
    const auto v = Numpy({looped, plain}, std::string(kAutocorrelation) +
                                              "lag, c = autocorrelation(x0, 2.6, 4.9)\n"
                                              "plainLag, plainC = autocorrelation(x1, 2.6, 4.9)\n"
                                              "step = np.max(np.abs(np.diff(x0[int(1.9 * R):int(5.1 * R)])))\n"
                                              "plainStep = np.max(np.abs(np.diff(x1[int(1.9 * R):int(5.1 * R)])))\n"
                                              "print(lag, c, plainC, step, plainStep)");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_NEAR(v[0], 22050.0, 1.0);
    EXPECT_GT(v[1], 0.99);  // the loop repeats sample for sample
    EXPECT_LT(v[2], 0.8);   // the track itself does not
    EXPECT_LE(v[3], v[4] * 1.05); // the wraps are cross-faded: no click of their own
}

TEST_F(DeckRenderLoopTest, ReversePlayWrapsAtLoopIn)
{
    const std::string wav = RenderScript("beats.ogg", "reverse.wav",
                                         "play; wait 2000; autoloop 1; wait 600; reverse on; wait 2500");
    const auto v = Numpy({wav}, std::string(kAutocorrelation) +
                                    "lag, c = autocorrelation(x0, 2.8, 5.0)\n"
                                    "print(lag, c, np.sqrt(np.mean(x0[int(4.6 * R):int(5.0 * R)] ** 2)))");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], 22050.0, 1.0);
    EXPECT_GT(v[1], 0.99);
    EXPECT_GT(v[2], 0.05); // still sounding: it never ran back to the start
}

// Tones: 300 Hz 0..1 s, 500 Hz 1..2 s, 700 Hz 2..3 s, 900 Hz 3..4 s.
TEST_F(DeckRenderLoopTest, HotCueWhilePausedIsHeardAtOnceAndReleaseReturnsToIt)
{
    const std::string wav = RenderScript("steps.ogg", "hotcue.wav",
                                         "seek 2800; hotcue 1 set; seek 500; wait 100\n"
                                         "hotcue 1 press; wait 300; hotcue 1 release; wait 100\n"
                                         "play; wait 150");
    const auto v = Numpy({wav}, "first = int(0.1 * R)\n"
                                "print(np.max(np.abs(x0[:first])), np.max(np.abs(x0[first:first + 32])),\n"
                                "      peak(x0[int(0.105 * R):int(0.29 * R)]), peak(x0[int(0.31 * R):int(0.4 * R)]),\n"
                                "      np.sqrt(np.mean(x0[int(0.45 * R):int(0.5 * R)] ** 2)),\n"
                                "      peak(x0[int(0.505 * R):int(0.64 * R)]))");
    ASSERT_EQ(v.size(), 6u);
    EXPECT_LT(v[0], 1e-4);        // paused: silence
    // The first block after the press sounds: the cue's window holds its
    // audio decoded before the press.
    EXPECT_GT(v[1], 0.01);
    EXPECT_NEAR(v[2], 700.0, 5.0); // from the cue at 2.8 s
    EXPECT_NEAR(v[3], 900.0, 5.0); // held on past 3 s
    EXPECT_LT(v[4], 0.01);        // released: paused again
    EXPECT_NEAR(v[5], 700.0, 5.0); // and back at the cue
}

TEST_F(DeckRenderLoopTest, CuePressPreviewsAndReleaseReturnsToTheMainCue)
{
    const std::string wav = RenderScript("steps.ogg", "cue.wav",
                                         "seek 1800; cue set; seek 3500; wait 100\n"
                                         "cue press; wait 300; cue release; wait 100\n"
                                         "play; wait 150");
    const auto v = Numpy({wav}, "print(np.max(np.abs(x0[:int(0.1 * R)])),\n"
                                "      peak(x0[int(0.105 * R):int(0.28 * R)]), peak(x0[int(0.31 * R):int(0.4 * R)]),\n"
                                "      np.sqrt(np.mean(x0[int(0.45 * R):int(0.5 * R)] ** 2)),\n"
                                "      peak(x0[int(0.505 * R):int(0.64 * R)]))");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_LT(v[0], 1e-4);
    EXPECT_NEAR(v[1], 500.0, 5.0); // from the main cue at 1.8 s
    EXPECT_NEAR(v[2], 700.0, 5.0); // on past 2 s while held
    EXPECT_LT(v[3], 0.01);
    EXPECT_NEAR(v[4], 500.0, 5.0); // back at the main cue
}

TEST_F(DeckRenderLoopTest, SlipResumesWhereStraightPlayWouldBe)
{
    const std::string slipped = RenderScript("beats.ogg", "slip.wav",
                                             "play; slip on; wait 2000; autoloop 4; wait 3000; loop off; wait 1000");
    const std::string plain = RenderScript("beats.ogg", "straight.wav", "play; wait 6000");
    const auto v = Numpy({slipped, plain}, std::string(kLagToStraight) + "lag, best = lag_to_straight(5.1, 5.9)\n"
                                           "looped = ncorr(x0[int(4.1 * R):int(4.9 * R)], x1[int(4.1 * R):int(4.9 * R)])\n"
                                           "print(lag, best, looped)");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_LE(std::abs(v[0]), 32.0); // within one block of straight play
    EXPECT_GT(v[1], 0.95);
    EXPECT_LT(v[2], 0.8); // while looping it was elsewhere
}

TEST_F(DeckRenderLoopTest, SlipHotCueReleaseResumesWhereStraightPlayWouldBe)
{
    const std::string slipped = RenderScript("beats.ogg", "slipcue.wav",
                                             "seek 8000; hotcue 1 set; seek 0\n"
                                             "play; slip on; wait 2000; hotcue 1 press; wait 1200; hotcue 1 release\n"
                                             "wait 1500");
    const std::string plain = RenderScript("beats.ogg", "straight2.wav", "play; wait 4700");
    const auto v = Numpy({slipped, plain}, std::string(kLagToStraight) + "lag, best = lag_to_straight(3.6, 4.5)\n"
                                           "held = ncorr(x0[int(2.2 * R):int(3.0 * R)], x1[int(2.2 * R):int(3.0 * R)])\n"
                                           "print(lag, best, held)");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_LE(std::abs(v[0]), 32.0);
    EXPECT_GT(v[1], 0.95);
    EXPECT_LT(v[2], 0.8); // while held it played the cue
}

// A half-beat roll halving after 4 passes: while it runs the deck repeats
// (ever shorter) slices; once it ends the audio lines up with straight play.
TEST_F(DeckRenderLoopTest, RollEndsWhereStraightPlayWouldBe)
{
    const std::string rolled =
        RenderScript("beats.ogg", "roll.wav", "play; wait 2000; roll 0.5 4; wait 2000; roll off; wait 1000");
    const std::string plain = RenderScript("beats.ogg", "straight3.wav", "play; wait 5000");
    const auto v = Numpy({rolled, plain}, std::string(kLagToStraight) + "lag, best = lag_to_straight(4.1, 4.9)\n"
                                          "rolling = ncorr(x0[int(2.6 * R):int(3.9 * R)], x1[int(2.6 * R):int(3.9 * R)])\n"
                                          "print(lag, best, rolling)");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_LE(std::abs(v[0]), 32.0); // within one block of straight play
    EXPECT_GT(v[1], 0.95);
    EXPECT_LT(v[2], 0.8); // while rolling it was elsewhere
}

// Stop at loop end: the deck stands at the loop's start after one pass.
TEST_F(DeckRenderLoopTest, StopAtLoopEndStandsAfterOnePass)
{
    const std::string wav =
        RenderScript("beats.ogg", "stop.wav", "stopatloopend on; play; wait 2000; autoloop 2; wait 2000");
    const auto v = Numpy({wav}, "print(np.sqrt(np.mean(x0[int(2.2 * R):int(2.9 * R)] ** 2)),"
                                " np.max(np.abs(x0[int(3.1 * R):int(4.0 * R)])))");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_GT(v[0], 0.01); // the loop's one pass sounds
    EXPECT_LT(v[1], 1e-4); // then the deck stands (below -80 dB)
}

// A pause in slip mode holds the slip: the deck stands (silent) while the
// shadow runs on, and play goes on where straight play would be. The tones
// of steps.ogg change every second: from 2 s on the track plays 700 Hz.
// Without slip the deck goes on where its brake ramp left it (0.7 s).
TEST_F(DeckRenderLoopTest, PlayAfterAPauseInSlipGoesOnWhereStraightPlayWouldBe)
{
    const std::string slipped =
        RenderScript("steps.ogg", "slippause.wav", "play; slip on; wait 500; pause; wait 1500; play; wait 600");
    const std::string plain = RenderScript("steps.ogg", "plainpause.wav", "play; wait 500; pause; wait 1500; play; wait 600");
    const auto v = Numpy({slipped, plain}, "print(np.max(np.abs(x0[int(1.0 * R):int(1.9 * R)])),\n"
                                           "      peak(x0[int(2.1 * R):int(2.5 * R)]), peak(x1[int(2.35 * R):int(2.55 * R)]))");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_LT(v[0], 1e-4);               // paused: no jump while the pause holds
    EXPECT_NEAR(v[1], 700.0, 5.0);       // track time 2.1..2.5 s
    EXPECT_NEAR(v[2], 500.0, 5.0);       // without slip: 1.05..1.25 s
}

// The censor plays the other way while held and lands where the deck would
// have played to. Playing in reverse from 2.5 s, a censor pressed at 2.2 s
// runs forward for 600 ms (to 2.8 s) and lands at its mirror around 2.2 s,
// 1.6 s, from where the deck plays on backwards (500 Hz). Inside a loop
// from 1 s to 2 s, a censor pressed at 1.2 s and held for 1.2 s lands at
// 2.4 s wrapped into the loop, 1.4 s (500 Hz), not past the loop (700 Hz).
TEST_F(DeckRenderLoopTest, TheCensorLandsAtTheMirrorAndStaysInTheLoop)
{
    const std::string reversed = RenderScript(
        "steps.ogg", "censorreverse.wav", "play; wait 2500; reverse on; wait 300; censor on; wait 600; censor off; wait 400");
    const std::string looped =
        RenderScript("steps.ogg", "censorloop.wav",
                     "seek 1000; play; loop in; wait 1000; loop out; wait 200; censor on; wait 1200; censor off; wait 400");
    const auto v = Numpy({reversed, looped}, "print(peak(x0[int(2.9 * R):int(3.3 * R)]), peak(x0[int(3.45 * R):int(3.75 * R)]),\n"
                                             "      peak(x1[int(2.45 * R):int(2.75 * R)]))");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], 700.0, 5.0); // the censor runs forward from 2.2 s
    EXPECT_NEAR(v[1], 500.0, 5.0); // 1.55..1.25 s after the landing at 1.6 s
    EXPECT_NEAR(v[2], 500.0, 5.0); // 1.45..1.75 s, inside the loop
}

} // namespace
