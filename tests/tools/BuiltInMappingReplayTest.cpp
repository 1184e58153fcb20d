// Each controller's built-in mapping, played through midireplay: the
// script tests/tools/mappings/NAME.replay sends chart messages of the row's
// controller (NAME is the document's name, audio/mappings/NAME.xml), and
// the UserIO messages they produce must equal NAME.golden line for line.
// A new document joins by adding those two files. To write a golden file
// from a run, set TARVEX_WRITE_GOLDEN=1 (never in CI) and read it against
// the chart before committing it.
#include "audio/BuiltInMappingTexts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

std::filesystem::path Folder() { return testsupport::SourceDir() / "tests" / "tools" / "mappings"; }

// The documents of table rows ("VID-PID-..." names).
std::vector<std::string> RowDocuments()
{
    std::vector<std::string> names;
    for (const SBuiltInMappingText* text = kBuiltInMappingTexts; text->name; ++text) {
        unsigned vid = 0, pid = 0;
        if (std::sscanf(text->name, "%4x-%4x-", &vid, &pid) == 2)
            names.emplace_back(text->name);
    }
    return names;
}

using testsupport::ReadText;

// The "TIME userio ..." lines of a run.
std::string UserIOLines(const std::string& output)
{
    std::istringstream lines(output);
    std::string line, kept;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, 7, "userio ") == 0)
            kept += line + "\n";
    }
    return kept;
}

class BuiltInMappingReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltInMappingReplay, ChartMessagesGiveTheGoldenUserIOMessages)
{
    const std::filesystem::path script = Folder() / (GetParam() + ".replay");
    const std::filesystem::path golden = Folder() / (GetParam() + ".golden");
    ASSERT_TRUE(std::filesystem::exists(script)) << "every row document has a replay script: " << script;
    const auto result = testsupport::RunCommand(
        {(testsupport::BinaryDir() / "tools" / "midireplay").string(), script.string()});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string got = UserIOLines(result.output);
    const char* write = std::getenv("TARVEX_WRITE_GOLDEN");
    if (write && std::strcmp(write, "1") == 0 && !testsupport::RunningInCI()) {
        std::ofstream(golden, std::ios::binary) << got;
        GTEST_SKIP() << "wrote " << golden;
    }
    ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
    EXPECT_FALSE(got.empty()) << result.output;
    EXPECT_EQ(got, ReadText(golden)) << result.output;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltInMappingReplay, ::testing::ValuesIn(RowDocuments()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BuiltInMappingReplay);

// The lamps come back through the row's own output rules: with a track on
// deck 0, the chart's PLAY A press starts it and the chart's PLAY lamp of
// deck A goes out lit (the byte each chart gives for lit).
TEST(BuiltInMappingLamps, ThePlayLampOfDeckALightsWhenItsPlayButtonStartsTheDeck)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir / "sine.ogg").string();
    ASSERT_TRUE(testsupport::WriteSine(track, 3, 1000));
    struct Case {
        const char* row;
        const char* press;
        const char* lit;
    };
    const Case kCases[] = {
        {"MixTrack Pro", "90 3b 7f", "90 3b 64"},    {"MixTrack Pro II", "90 3b 7f", "90 3b 64"},
        {"MixTrack Quad", "91 42 7f", "91 42 7f"},   {"MixDeck Express", "90 3d 7f", "90 33 01"},
        {"N4", "91 11 7f", "91 11 7f"},              {"VCI-100MKII DJ-Controller", "90 22 7f", "90 22 7f"},
        {"Vestax VCI-400", "92 1a 7f", "92 1a 7f"},
    };
    for (const Case& c : kCases) {
        const auto script = dir / "script.txt";
        std::ofstream(script) << "plug " << c.row << "\nwait 200\nin " << c.row << ": " << c.press << "\nwait 200\n";
        const auto result = testsupport::RunCommand({(testsupport::BinaryDir() / "tools" / "midireplay").string(),
                                                     script.string(), "--load", track});
        ASSERT_EQ(result.status, 0) << c.row << "\n" << result.output;
        const std::string& out = result.output;
        const size_t press = out.find(" userio kPlayPause deck_set 0 deck 0 value 127\n");
        ASSERT_NE(press, std::string::npos) << c.row << "\n" << out;
        const std::string lamp = std::string(" out ") + c.row + ": " + c.lit;
        const size_t lit = out.find(lamp, press);
        EXPECT_NE(lit, std::string::npos) << c.row << "\n" << out;
        EXPECT_EQ(out.rfind(lamp, press), std::string::npos) << c.row << ": lit before the press\n" << out;
    }
}

// No script or golden file is left over from a document that is gone.
TEST(BuiltInMappingReplayFiles, EachBelongsToADocument)
{
    const auto documents = RowDocuments();
    const std::set<std::string> names(documents.begin(), documents.end());
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
        const std::string extension = entry.path().extension().string();
        if (entry.path().filename() == "README.md")
            continue;
        EXPECT_TRUE(extension == ".replay" || extension == ".golden") << entry.path();
        EXPECT_TRUE(names.count(entry.path().stem().string())) << entry.path() << " has no document";
    }
}

} // namespace
