// Batch analysis in the running program on a private X server: a library
// holding a sox click track at 200 BPM (lame, imported by libinspect) is
// analysed from the setup screen's library page with the panel's run
// button, and mutagen reads the tempo folded into the " none" range (40 to
// 185 BPM), 100, from the file's tag.
#include "tests/app/ProgramScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(ProgramBatchAnalysis, TheRunButtonAnalysesTheLibraryAndTheTempoReachesTheTag)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL(testsupport::SystemPython());
    ProgramScreen screen(1280, 1024);
    const std::filesystem::path music = screen.Session().Home() / "Tracks";
    const std::filesystem::path library = screen.Session().Home() / "Library";
    std::filesystem::create_directories(music);
    const std::string d = music.string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", d + "/beat.wav",
                                       "synth", "0.010", "square", "2000", "vol", "0.7", "pad", "0", "0.29"})
                  .status,
              0);
    ASSERT_EQ(
        testsupport::RunCommand({"sox", "-D", d + "/beat.wav", d + "/clicks.wav", "repeat", "79", "pad", "0.5", "0"})
            .status,
        0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "192", d + "/clicks.wav", d + "/clicks.mp3"}).status,
              0);
    std::filesystem::remove(d + "/beat.wav");
    std::filesystem::remove(d + "/clicks.wav");
    const auto imported = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "libinspect").string(), "import", library.string(), d});
    ASSERT_EQ(imported.status, 0) << imported.output;

    const std::string script = (screen.Session().Home() / "bpm.py").string();
    std::ofstream(script) << "import sys\nfrom mutagen.id3 import ID3\n"
                             "try:\n    print(ID3(sys.argv[1])['TBPM'].text[0])\nexcept Exception:\n    print(0)\n";
    auto taggedBpm = [&] {
        const auto read = testsupport::RunCommand({testsupport::SystemPython(), script, d + "/clicks.mp3"});
        return read.status == 0 ? std::atof(read.output.c_str()) : -1.0;
    };
    EXPECT_EQ(taggedBpm(), 0.0) << "no tempo before the analysis";

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Config Button")) << screen.Log();
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup")) << screen.Log();
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Library Setup Button"));
    ASSERT_TRUE(screen.WaitShown("Batch Analyser Run Button")) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Batch Analyser Overall Progress")) << screen.Log();
    EXPECT_TRUE(screen.Get("BPM Range Menu").shown) << "auto BPM is on at the first start";
    screen.Click(screen.Get("Batch Analyser Run Button"));

    double bpm = 0.0;
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return (bpm = taggedBpm()) > 0.0; }, 120s)) << screen.Log();
    EXPECT_NEAR(bpm, 100.0, 0.5);
    ASSERT_TRUE(screen.Refresh()) << "the program answers";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
