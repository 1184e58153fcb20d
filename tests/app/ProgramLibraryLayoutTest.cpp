// The library's column layouts ("window.pref") and layout settings in the
// running program: a layout written by iconv is the library view's at the
// start and is what iconv reads back after the exit; the stored font size
// is clamped, shown and written back; the setup screen's art mode button
// shows the art column after the fixed columns, and the mode is not kept.
#include "core/SettingsStore.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLibraryRecord = "[begin record]\n[name]All...\n[rsort]artist\n[artist]120\n[song]0\n[end record]\n";

struct Columns {
    std::vector<std::string> ids; // in order
    std::vector<std::string> cells; // "id:width:fixed"
    std::string sort;
    std::string descending;
};

Columns ReadColumns(const ProgramScreen& screen)
{
    Columns columns;
    const std::vector<std::string> fields = screen.DumpFields("#columns");
    if (fields.size() < 4)
        return columns;
    std::istringstream cells(fields[1]);
    for (std::string cell; cells >> cell;) {
        columns.cells.push_back(cell);
        columns.ids.push_back(cell.substr(0, cell.find(':')));
    }
    columns.sort = fields[2];
    columns.descending = fields[3];
    return columns;
}

// Mode, font size and art step from the dump.
std::vector<std::string> ReadLayoutSettings(const ProgramScreen& screen)
{
    std::vector<std::string> fields = screen.DumpFields("#librarylayout");
    if (!fields.empty())
        fields.erase(fields.begin());
    return fields;
}

uint32_t StoredFontSize(ProgramScreen& screen)
{
    testsupport::ScopedEnvironment env;
    env.Set("XDG_CONFIG_HOME", (screen.Session().Home() / ".config").string());
    uint32_t size = 0;
    return ReadSettingDword(u"Library_Font_Size", size) ? size : 0;
}

TEST(ProgramLibraryLayout, ColumnLayoutsAndTheFontSizeLastAcrossARestartAndTheArtModeShowsTheArtColumn)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("iconv");
    ProgramScreen screen(1280, 800);
    const fs::path library = screen.Session().Home() / "library";
    fs::create_directories(library);
    std::ofstream(library / "record.txt") << kLibraryRecord;
    ASSERT_EQ(testsupport::RunCommand({"sh", "-c",
                                       "iconv -f UTF-8 -t UTF-16BE '" + (library / "record.txt").string() + "' > '" +
                                           (library / "window.pref").string() + "'"})
                  .status,
              0);
    fs::remove(library / "record.txt");
    {
        testsupport::ScopedEnvironment env;
        env.Set("XDG_CONFIG_HOME", (screen.Session().Home() / ".config").string());
        ASSERT_EQ(WriteSettingDword(u"Library_Font_Size", 100), 0);
    }
    const std::map<std::string, std::string> environment = {{"TARVEX_LIBRARY_ROOT", library.string()}};
    ASSERT_TRUE(screen.Start(environment)) << screen.Log();

    // The stored layout: the leading columns, artist fixed at 120 px, then
    // the song; reverse-sorted by artist. The stored size 100 reads as 37.
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && !ReadColumns(screen).ids.empty(); }, 20s));
    Columns columns = ReadColumns(screen);
    EXPECT_EQ(columns.ids, (std::vector<std::string>{"65", "66", "7", "6"}));
    ASSERT_EQ(columns.cells.size(), 4u);
    EXPECT_EQ(columns.cells[2], "7:120:1");
    EXPECT_EQ(columns.cells[3].substr(columns.cells[3].size() - 2), ":0");
    EXPECT_EQ(columns.sort, "7");
    EXPECT_EQ(columns.descending, "1");
    EXPECT_EQ(ReadLayoutSettings(screen), (std::vector<std::string>{"0", "37", "3"}));

    // The setup screen's ART button: mode 4, the art column right after the
    // fixed leading columns.
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Library Layout Classic With Art Button")) << screen.Log();
    screen.Click(screen.Get("Library Layout Classic With Art Button"));
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && !ReadLayoutSettings(screen).empty() && ReadLayoutSettings(screen)[0] == "4"; },
        20s));
    EXPECT_EQ(ReadColumns(screen).ids, (std::vector<std::string>{"65", "66", "67", "7", "6"}));

    // The exit writes the library's record as iconv reads it (the art
    // column is no saved column) and the clamped font size.
    ASSERT_EQ(screen.Stop(), 0) << screen.Log();
    const auto text = testsupport::RunCommand({"iconv", "-f", "UTF-16BE", "-t", "UTF-8", (library / "window.pref").string()});
    ASSERT_EQ(text.status, 0);
    EXPECT_NE(text.output.find(kLibraryRecord), std::string::npos) << text.output;
    EXPECT_EQ(StoredFontSize(screen), 37u);
    for (const auto& entry : fs::directory_iterator(library))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // Started again: the same columns and size; the mode is back at 0.
    // (The first run's dump goes first: the start waits for a new one.)
    fs::remove(screen.DumpPath());
    ASSERT_TRUE(screen.Start(environment)) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && !ReadColumns(screen).ids.empty(); }, 20s));
    EXPECT_EQ(ReadColumns(screen).cells[2], "7:120:1");
    EXPECT_EQ(ReadLayoutSettings(screen), (std::vector<std::string>{"0", "37", "3"}));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
