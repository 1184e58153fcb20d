// A controller's hot cue and loop pads through the deckrender tool: a click
// on every beat at 120 BPM over a slow sweep (sox, oggenc, its tempo written
// by tagdump), the pads sent as UserIO messages through the hub, the output
// read back by sox and measured with numpy.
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

class DeckRenderPadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testsupport::TempDir;
        if (!testsupport::HaveTool("sox") || !testsupport::HaveTool("oggenc"))
            return;
        const auto path = [](const char* name) { return (*s_dir / name).string(); };
        MakeClicksOverSweep(s_dir->Path(), 40);
        s_tempoWritten = RunCommand({ToolPath("tagdump"), "--write", path("beats.ogg"), "bpm=120"}).status == 0;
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
        ASSERT_TRUE(s_tempoWritten) << "tagdump did not write the tempo";
    }

    std::string Out(const std::string& name) const { return (m_outDir / name).string(); }

    // Renders the click track with the script; the output's path.
    std::string Render(const std::string& name, const std::string& script)
    {
        const std::string wav = Out(name);
        const auto run = RunCommand({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath("deckrender"),
                                     (*s_dir / "beats.ogg").string(), wav, "--script", script});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, "") << "no warning, no lock waited on";
        return wav;
    }

    // Runs numpy over the left channels of the renders (x0, x1, ...).
    std::vector<double> Numpy(const std::vector<std::string>& wavs, const std::string& body)
    {
        return MeasureRendersWithNumpy(m_outDir, wavs,
                                       // Seconds from t to the first click (the sweep stays below 0.3).
                                       "def click_after(x, t):\n"
                                       "    s = np.abs(x[int(t * R):int((t + 0.6) * R)])\n"
                                       "    return float(np.argmax(s > 0.35)) / R\n",
                                       body);
    }

    static testsupport::TempDir* s_dir;
    static bool s_tempoWritten;
    testsupport::TempDir m_out;
    const std::filesystem::path& m_outDir = m_out.Path();
};

testsupport::TempDir* DeckRenderPadsTest::s_dir = nullptr;
bool DeckRenderPadsTest::s_tempoWritten = false;

// Hot cue 1 pressed at 10.2 s while playing stores the cue there; pressed
// at 30 s it jumps back: the next click comes as long after the press as
// it did after the store (0.3 s: the cue sits 0.2 s past a beat).
TEST_F(DeckRenderPadsTest, AHotCueSetAtTenSecondsAndTriggeredAtThirtyPutsTheNextClickWhereTheCueDoes)
{
    const std::string wav = Render("cue.wav", "play; wait 10200; userio kCuePoint 0 1 0; userio kCuePoint 0 0 0;"
                                              "wait 19800; userio kCuePoint 0 1 0; wait 100; userio kCuePoint 0 0 0;"
                                              "wait 2000");
    const std::vector<double> clicks =
        Numpy({wav}, "print(click_after(x0, 10.2)); print(click_after(x0, 30.0)); print(click_after(x0, 29.5))");
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_NEAR(clicks[0], 0.3, 0.002);
    EXPECT_NEAR(clicks[1], clicks[0], 0.002) << "the jump lands on the cue";
    EXPECT_NEAR(clicks[2], 0.0, 0.002) << "before the jump the track ran on its beat";
}

// The 4-beat auto loop pad (kAutoLoopSpecific, property 6: 2^6 / 16 beats)
// at 120 BPM repeats the track every 2.000 s: the autocorrelation between
// 1.2 and 2.8 s peaks at 88200 frames, where the loop's audio matches itself,
// while the straight play before it does not repeat at all.
TEST_F(DeckRenderPadsTest, AFourBeatAutoLoopRepeatsEveryTwoSeconds)
{
    const std::string wav =
        Render("loop.wav", "play; wait 5000; userio kAutoLoopSpecific 0 1 6; userio kAutoLoopSpecific 0 0 6;"
                           "wait 8000");
    const std::vector<double> figures = Numpy({wav}, R"(
def autocorrelation(x, a, b):
    s = x[int(a * R):int(b * R)]
    n = len(s)
    f = np.fft.rfft(s, 2 * n)
    ac = np.fft.irfft(f * np.conj(f))[:n] / (n - np.arange(n))
    lag = int(1.2 * R) + int(np.argmax(ac[int(1.2 * R):int(2.8 * R)]))
    return lag, ncorr(s[:-lag], s[lag:])
lag, c = autocorrelation(x0, 6, 13)
print(lag); print(c)
s = x0[int(0.5 * R):int(4.9 * R)]
print(ncorr(s[:-88200], s[88200:]))
)");
    ASSERT_EQ(figures.size(), 3u);
    EXPECT_NEAR(figures[0], 88200.0, 2.0);
    EXPECT_GT(figures[1], 0.999);
    EXPECT_LT(figures[2], 0.5) << "the sweep does not repeat without the loop";
}

// During a loop roll the first slot pad halves it (a UserIO kLoopHalf sent
// on, with its release); when the roll ends the deck plays on where the
// track would have been: the render matches a straight one from there on.
TEST_F(DeckRenderPadsTest, ReleasingARollResumesWhereTheTrackWouldHaveBeen)
{
    const std::string rolled =
        Render("roll.wav", "play; wait 3000; roll 1; wait 600; userio kLoopSlotSelect 0 1 0; wait 300;"
                           "userio kLoopSlotSelect 0 0 0; wait 600; roll off; wait 2000");
    const std::string straight = Render("straight.wav", "play; wait 6500");
    const std::vector<double> figures = Numpy({rolled, straight}, R"(
def lag_to_straight(a, b):
    s = x0[int(a * R):int(b * R)]
    best, lag = -2.0, 0
    for l in range(-200, 201):
        c = ncorr(s, x1[int(a * R) + l:int(b * R) + l])
        if c > best: best, lag = c, l
    return lag, best
lag, c = lag_to_straight(4.6, 6.4)
print(lag); print(c)
print(lag_to_straight(3.7, 4.4)[1])
)");
    ASSERT_EQ(figures.size(), 3u);
    EXPECT_EQ(figures[0], 0.0);
    EXPECT_GT(figures[1], 0.999);
    EXPECT_LT(figures[2], 0.5) << "while rolling the deck did not play on";
}

} // namespace
