// The controllers served over MIDI alone, plugged by their USB ids in the
// running controller layer: midireplay runs tests/tools/controllers/NAME.replay
// on the fake backend and clock with a track on deck 0 (the Twitch with the
// pads of twitch-pads.xml), and every timed line it prints (mode messages,
// UserIO messages, bytes written to the controller) must equal NAME.golden.
// Every byte stream must parse with python3-mido into whole messages. To
// write a golden file from a run, set TARVEX_WRITE_GOLDEN=1 (never in CI)
// and read it against the replay's comments before committing it.
#include "tests/support/TestSupport.h"
#include "tests/tools/MidiReplayOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::filesystem::path Folder() { return testsupport::SourceDir() / "tests" / "tools" / "controllers"; }

using testsupport::ReadText;

struct SCase {
    const char* name;
    const char* mapping; // "" for none
};

class MidiReplayController : public ::testing::TestWithParam<SCase> {};

TEST_P(MidiReplayController, TheLinesEqualTheGoldenFile)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir / "sine.ogg").string();
    ASSERT_TRUE(testsupport::WriteSine(track, 3, 1000));
    std::vector<std::string> command = {(testsupport::BinaryDir() / "tools" / "midireplay").string(),
                                        (Folder() / (std::string(GetParam().name) + ".replay")).string(), "--load",
                                        track};
    if (*GetParam().mapping) {
        command.push_back("--mapping");
        command.push_back((Folder() / GetParam().mapping).string());
    }
    const auto result = testsupport::RunCommand(command);
    ASSERT_EQ(result.status, 0) << result.output;

    const std::string timed = testsupport::ReplayTimedLines(result.output);
    const auto written = testsupport::WrittenMIDIPackets(timed);
    EXPECT_FALSE(written.empty()) << result.output;
    testsupport::ExpectWholeMIDIMessages(dir.Path(), written);

    const std::filesystem::path golden = Folder() / (std::string(GetParam().name) + ".golden");
    const char* write = std::getenv("TARVEX_WRITE_GOLDEN");
    if (write && std::strcmp(write, "1") == 0 && !testsupport::RunningInCI()) {
        std::ofstream(golden, std::ios::binary) << timed;
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(timed, ReadText(golden)) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Controllers, MidiReplayController,
                         ::testing::Values(SCase{"twitch", "twitch-pads.xml"}, SCase{"xone-dx", ""},
                                           SCase{"ddj-s1", ""}, SCase{"vfx-1", ""},
                                           SCase{"mixtrack-pro", ""}),
                         [](const ::testing::TestParamInfo<SCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
