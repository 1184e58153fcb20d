// A header click on a long track list in the running program on a private X
// server. The library holds more tracks than a list sorts on the GUI thread
// (the sort runs on a worker and a later tick shows its order): it starts
// sorted by title descending as its stored layout says, a click on the title
// header sorts it ascending and a second click descending again. The rows
// the layout dump lists are those of the file names (the untagged tracks'
// titles) in the order `sort` gives them.
#include "library/songs/ColumnVocabulary.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// More than kWorkerSortRows (4,096).
constexpr int kLongListTracks = 4300;

// The first rows the dump lists (it lists 200 at most).
std::vector<std::string> FirstRows(const std::vector<std::string>& paths)
{
    return std::vector<std::string>(paths.begin(), paths.begin() + long(std::min<size_t>(200, paths.size())));
}

// The library view's sort column and direction from the dump's "#columns".
std::string SortState(const ProgramScreen& screen)
{
    const std::vector<std::string> fields = screen.DumpFields("#columns\t");
    return fields.size() >= 4 ? fields[2] + " " + fields[3] : std::string();
}

TEST(ProgramTrackListSort, AHeaderClickOnALongListSortsItsRowsByTitleOneWayThenTheOther)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("iconv");
    REQUIRE_TOOL("sort");
    ProgramScreen screen(1280, 800);
    const fs::path home = screen.Session().Home();
    const fs::path music = home / "Music";
    const fs::path library = home / "Library";
    fs::create_directories(music);
    fs::create_directories(library);
    // Short untagged tracks named by eight random lower-case letters, each
    // name once.
    uint32_t seed = 97;
    std::set<std::string> names;
    while (names.size() < size_t(kLongListTracks)) {
        std::string name;
        for (int i = 0; i < 8; ++i)
            name += char('a' + ((seed = seed * 1664525u + 1013904223u) >> 8) % 26);
        names.insert(name);
    }
    {
        const fs::path tone = home / "tone.wav";
        ASSERT_TRUE(testsupport::WriteSine(tone, 0.02, 440));
        std::ofstream list(home / "names.txt");
        for (const std::string& name : names) {
            fs::copy_file(tone, music / (name + ".wav"));
            list << (music / (name + ".wav")).string() << '\n';
        }
    }
    EXPECT_EQ(testsupport::LibInspect({"import", library.string(), music.string()}),
              std::to_string(kLongListTracks) + "\n");
    const testsupport::CommandResult sorted =
        testsupport::RunCommand({"sh", "-c", "LC_ALL=C sort '" + (home / "names.txt").string() + "'"});
    ASSERT_EQ(sorted.status, 0);
    std::vector<std::string> ascending;
    std::istringstream lines(sorted.output);
    for (std::string line; std::getline(lines, line);)
        ascending.push_back(line);
    ASSERT_EQ(ascending.size(), size_t(kLongListTracks));
    const std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    // The library view sorted by title descending, the title column 300
    // pixels wide.
    std::ofstream(home / "record.txt")
        << "[begin record]\n[name]All...\n[rsort]song\n[song]300\n[artist]200\n[album]200\n[end record]\n";
    ASSERT_EQ(testsupport::RunCommand({"sh", "-c",
                                       "iconv -f UTF-8 -t UTF-16BE '" + (home / "record.txt").string() + "' > '" +
                                           (library / "window.pref").string() + "'"})
                  .status,
              0);

    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    const std::string title = std::to_string(kColumnTitle);
    auto shows = [&](const std::vector<std::string>& order, const std::string& state) {
        return XvfbSession::WaitFor(
            [&] { return screen.Refresh() && SortState(screen) == state && screen.ShownRows() == FirstRows(order); },
            60s);
    };
    ASSERT_TRUE(shows(descending, title + " 1"))
        << "sort " << SortState(screen) << ", first row " << (screen.ShownRows().empty() ? "-" : screen.ShownRows()[0])
        << "\n"
        << screen.Log();

    // The title header, inside the song title (the fixed icon columns take
    // the first 32 pixels).
    const std::vector<std::string> view = screen.DumpFields("#shownview\t");
    ASSERT_EQ(view.size(), 8u);
    const Rect viewRect = ParseRect(view[2]);
    const int header = std::stoi(view[7]);
    const int x = viewRect.left + 32 + 100;
    const int y = viewRect.top + header / 2;
    screen.Click(x, y);
    EXPECT_TRUE(shows(ascending, title + " 0"))
        << "sort " << SortState(screen) << ", first row " << (screen.ShownRows().empty() ? "-" : screen.ShownRows()[0]);
    screen.Click(x, y);
    EXPECT_TRUE(shows(descending, title + " 1"))
        << "sort " << SortState(screen) << ", first row " << (screen.ShownRows().empty() ? "-" : screen.ShownRows()[0]);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
