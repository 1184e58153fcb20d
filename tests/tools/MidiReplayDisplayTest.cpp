// The MixDeck-family displays in the running controller layer: midireplay
// plugs the row's device on the fake backend with a track on deck 0 and
// the fake clock, runs tests/tools/displays/NAME.replay with the buttons
// of display-buttons.xml, and every timed line it prints (bytes written to
// the controller, UserIO and mode messages) must equal NAME.golden. The
// track's texts are written by vorbiscomment; every byte stream must parse
// with python3-mido into whole messages. To write a golden file from a run,
// set TARVEX_WRITE_GOLDEN=1 (never in CI) and read it against the display
// tables before committing it.
#include "tests/support/TestSupport.h"
#include "tests/tools/MidiReplayOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::filesystem::path Folder() { return testsupport::SourceDir() / "tests" / "tools" / "displays"; }

using testsupport::ReadText;

class MidiReplayDisplay : public ::testing::TestWithParam<std::string> {};

TEST_P(MidiReplayDisplay, TheDisplayBytesEqualTheGoldenFile)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("vorbiscomment");
    testsupport::TempDir dir;
    const std::string track = (dir / "abcdefghijklmnopqrstuvwxyz.ogg").string();
    ASSERT_TRUE(testsupport::WriteSine(track, 3, 1000));
    ASSERT_EQ(testsupport::RunCommand({"vorbiscomment", "-w", "-t", "TITLE=The Thirty Character Title!", "-t",
                                       "ARTIST=Artist", track})
                  .status,
              0);
    const auto result = testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "midireplay").string(),
                                                 (Folder() / (GetParam() + ".replay")).string(), "--mapping",
                                                 (Folder() / "display-buttons.xml").string(), "--load", track});
    ASSERT_EQ(result.status, 0) << result.output;

    const std::string timed = testsupport::ReplayTimedLines(result.output);
    const auto written = testsupport::WrittenMIDIPackets(timed);
    EXPECT_GT(written.size(), 50u) << result.output;
    testsupport::ExpectWholeMIDIMessages(dir.Path(), written);

    const std::filesystem::path golden = Folder() / (GetParam() + ".golden");
    const char* write = std::getenv("TARVEX_WRITE_GOLDEN");
    if (write && std::strcmp(write, "1") == 0 && !testsupport::RunningInCI()) {
        std::ofstream(golden, std::ios::binary) << timed;
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(timed, ReadText(golden)) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Displays, MidiReplayDisplay, ::testing::Values("mixdeck", "mixdeck-quad", "mixdeck-express"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param)
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

} // namespace
