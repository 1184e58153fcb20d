// Sync through the deckrender tool with two decks: click tracks at 120 and
// 126 BPM made by sox and encoded by oggenc, each with a grid written by
// tagdump; the clicks of both outputs found with numpy.
#include "tests/support/TestSupport.h"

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

class DeckRenderSyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testsupport::TempDir;
        if (!testsupport::HaveTool("sox") || !testsupport::HaveTool("oggenc"))
            return;
        s_made = true;
        // A 10 ms click on every beat, 20 s: 0.5 s and 60 / 126 s apart.
        for (const auto& [name, pad, bpm] : {std::tuple<const char*, const char*, const char*>{"a", "0.49", "120"},
                                             {"b", "0.466190476", "126"}}) {
            const std::string wav = Path(std::string(name) + ".wav");
            const std::string ogg = Path(std::string(name) + ".ogg");
            RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.01", "sine", "1000",
                        "gain", "-3", "pad", "0", pad, "repeat", "41"});
            RunCommand({"oggenc", "-Q", "-q", "6", wav, "-o", ogg});
            s_made = s_made && RunCommand({ToolPath("tagdump"), "--write", ogg, std::string("beatgrid=0:") + bpm,
                                           std::string("bpm=") + bpm})
                                       .status == 0;
        }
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
        ASSERT_TRUE(s_made) << "the tracks or their grids were not made";
    }
    static std::string Path(const std::string& name) { return (*s_dir / name).string(); }
    std::string Out(const std::string& name) const { return (m_out.Path() / name).string(); }

    // Renders deck 0 (a.ogg) and deck 1 (b.ogg); then prints, for deck 1's
    // clicks from `from` seconds on, its tempo from their spacing and the
    // largest distance (ms) of one to deck 0's nearest click.
    std::vector<double> RenderAndMeasure(const std::string& script, double from)
    {
        const std::string out0 = Out("deck0.wav"), out1 = Out("deck1.wav");
        const auto run = RunCommand({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", ToolPath("deckrender"), Path("a.ogg"),
                                     out0, "--load1", Path("b.ogg"), "--out1", out1, "--script", script});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("waited on a lock"), std::string::npos) << run.output;
        std::vector<std::string> argv{testsupport::SystemPython(), Out("measure.py")};
        std::ostringstream code;
        code << "import sys, numpy as np\nR = 44100\n"
                "def clicks(p):\n"
                "    x = np.abs(np.fromfile(p, dtype='<f4').reshape(-1, 2)[:, 0])\n"
                "    on = np.flatnonzero((x[1:] > 0.1) & (np.maximum.accumulate(x[:-1][::-1])[::-1] >= 0))\n"
                "    out, last = [], -R\n"
                "    for i in on:\n"
                "        if i - last > R // 10: out.append(i)\n"
                "        last = i\n"
                "    return np.array(out, dtype=float) / R\n"
                "a, b = clicks(sys.argv[1]), clicks(sys.argv[2])\n"
                "b = b[b >= " << from << "]\n"
                "slope = np.polyfit(np.arange(len(b)), b, 1)[0]\n"
                "far = max(np.min(np.abs(a - t)) for t in b) * 1000.0\n"
                "print(60.0 / slope, far, len(b))\n";
        std::ofstream(Out("measure.py")) << code.str();
        for (const std::string& wav : {out0, out1}) {
            const std::string raw = wav + ".f32";
            EXPECT_EQ(RunCommand({"sox", wav, "-t", "f32", "-e", "floating-point", "-b", "32", raw}).status, 0);
            argv.push_back(raw);
        }
        return testsupport::RunForNumbers(argv);
    }

    static testsupport::TempDir* s_dir;
    static bool s_made;
    testsupport::TempDir m_out;
};

testsupport::TempDir* DeckRenderSyncTest::s_dir = nullptr;
bool DeckRenderSyncTest::s_made = false;

TEST_F(DeckRenderSyncTest, BeatSyncPutsDeckOnesClicksOnDeckZerosWithinFiveMs)
{
    const auto v = RenderAndMeasure("play; deck 1; seek 200; play; wait 500; beatsync; wait 4500", 3.0);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], 120.0, 0.1);
    EXPECT_LT(v[1], 5.0);
    EXPECT_GE(v[2], 4.0);
}

// Sync pressed while deck 1 stands: no phase snap (the snap is taken only
// when both decks play), so tempo sync leaves the phase where it is.
TEST_F(DeckRenderSyncTest, TempoSyncMatchesTheTempoAndLeavesThePhase)
{
    const auto v = RenderAndMeasure("play; deck 1; seek 200; sync; wait 500; play; wait 4500", 3.0);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], 120.0, 0.1);
    EXPECT_GT(v[1], 50.0); // a fifth of a second off, as it started
}

TEST_F(DeckRenderSyncTest, WithoutSyncDeckOneKeepsItsOwnTempo)
{
    const auto v = RenderAndMeasure("play; deck 1; seek 200; play; wait 5000", 3.0);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], 126.0, 0.1);
}

} // namespace
