// The crate tree in the running program: folders dropped on the window
// become crates shown in the tree; a double-click on a crate's name, a new
// name typed and Enter rename its file on disk; a crate dragged with the
// mouse (press, 9 pixels, on to the new place, release) changes the order,
// kept in the order file; an unselected row at an odd index shows the odd
// row colour; the crates come back after a restart.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct CrateRow {
    int index = -1;
    int depth = 0;
    std::string name;
    bool selected = false;
    Rect rect;
};

// The "#crate" lines of the last dump, in order.
std::vector<CrateRow> CrateRows(const ProgramScreen& screen)
{
    std::vector<CrateRow> rows;
    for (const std::vector<std::string>& fields : screen.DumpRows("#crate\t")) {
        if (fields.size() != 6)
            continue;
        CrateRow row;
        row.index = std::stoi(fields[1]);
        row.depth = std::stoi(fields[2]);
        row.name = fields[3];
        row.selected = fields[4] == "1";
        std::istringstream numbers(fields[5]);
        numbers >> row.rect.left >> row.rect.top >> row.rect.right >> row.rect.bottom;
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> Names(const std::vector<CrateRow>& rows)
{
    std::vector<std::string> names;
    for (const CrateRow& row : rows)
        names.push_back(row.name);
    return names;
}

CrateRow Find(const std::vector<CrateRow>& rows, const std::string& name)
{
    for (const CrateRow& row : rows) {
        if (row.name == name)
            return row;
    }
    return CrateRow{};
}

TEST(ProgramCrateTree, RenameByDoubleClickDragToReorderAndTheOddRowColour)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("iconv");
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    ProgramScreen screen(1280, 800);
    const fs::path home = screen.Session().Home();
    const fs::path library = home / "Library";
    const fs::path subcrates = library / "Subcrates";
    for (const char* folder : {"Deep House", "Techno"}) {
        fs::create_directories(home / folder);
        for (const char* name : {"a.wav", "b.wav"}) {
            const auto made = testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2",
                                                       (home / folder / name).string(), "synth", "0.2", "sine", "440"});
            ASSERT_EQ(made.status, 0) << made.output;
        }
    }
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && !CrateRows(screen).empty(); }, 30s))
        << screen.Log();
    EXPECT_EQ(Names(CrateRows(screen)), std::vector<std::string>{"All..."});

    // Two folders dropped on the window: two crates with their tracks.
    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    for (const char* folder : {"Deep House", "Techno"}) {
        const auto windows = screen.Session().ProgramWindows();
        ASSERT_EQ(windows.size(), 1u);
        const auto dropped =
            screen.Session().Tool({testsupport::SystemPython(), script, windows.front(), (home / folder).string()});
        ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
        ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::exists(subcrates / (std::string(folder) + ".crate")); }, 30s))
            << folder << screen.Log();
    }
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            return screen.Refresh() &&
                   Names(CrateRows(screen)) == std::vector<std::string>{"All...", "Deep House", "Techno"};
        },
        30s))
        << screen.Log();

    // Double-click the name, type, Enter: the crate's file takes the name.
    CrateRow deep = Find(CrateRows(screen), "Deep House");
    screen.Xdotool({"mousemove", std::to_string(deep.rect.left + 60), std::to_string(deep.rect.CenterY()), "click",
                    "--repeat", "2", "--delay", "80", "1"});
    screen.Xdotool({"sleep", "0.5", "key", "ctrl+a", "type", "--delay", "40", "Soul"});
    screen.Key("Return");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return fs::exists(subcrates / "Soul.crate"); }, 30s)) << screen.Log();
    EXPECT_FALSE(fs::exists(subcrates / "Deep House.crate"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            return screen.Refresh() && Names(CrateRows(screen)) == std::vector<std::string>{"All...", "Soul", "Techno"};
        },
        30s))
        << screen.Log();

    // With "All..." selected, "Soul" is an unselected row at index 1: the
    // odd row colour ("_zarno" or "_dul" profile) right of its name; the
    // even row under it has the plain one.
    CrateRow all = Find(CrateRows(screen), "All...");
    screen.Click(all.rect.left + 60, all.rect.CenterY());
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && Find(CrateRows(screen), "All...").selected; }, 20s));
    CrateRow soul = Find(CrateRows(screen), "Soul");
    CrateRow techno = Find(CrateRows(screen), "Techno");
    ASSERT_EQ(soul.index, 1);
    const int x = soul.rect.right - 30;
    Screenshot shot;
    EXPECT_TRUE(screen.WaitForPixel(x, soul.rect.CenterY(), [](uint32_t c) { return c == 0x111111 || c == 0x222E3C; },
                                    &shot))
        << std::hex << (shot.width > x ? shot.At(x, soul.rect.CenterY()) : 0);
    const uint32_t even = shot.width > x ? shot.At(x, techno.rect.CenterY()) : 1;
    EXPECT_TRUE(even == 0x000000 || even == 0x1E2836) << std::hex << even;

    // Techno dragged onto the upper half of Soul's line: it goes first.
    screen.Xdotool({"mousemove", std::to_string(techno.rect.left + 60), std::to_string(techno.rect.CenterY()),
                    "mousedown", "1"});
    screen.Xdotool({"mousemove_relative", "--", "0", "9"});
    screen.Xdotool({"sleep", "0.3", "mousemove", std::to_string(soul.rect.left + 20), std::to_string(soul.rect.top + 3)});
    screen.Xdotool({"sleep", "0.3", "mousemove", std::to_string(soul.rect.left + 21), std::to_string(soul.rect.top + 4)});
    screen.Xdotool({"sleep", "0.3", "mouseup", "1"});
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            return screen.Refresh() &&
                   Names(CrateRows(screen)) == std::vector<std::string>{"All...", "Techno", "Soul"};
        },
        30s))
        << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();

    // The order file (big-endian UTF-16 lines, read by iconv) keeps it;
    // the next run shows the same crates in the same order.
    const auto order =
        testsupport::RunCommand({"iconv", "-f", "UTF-16BE", "-t", "UTF-8", (library / "neworder.pref").string()});
    ASSERT_EQ(order.status, 0) << order.output;
    EXPECT_NE(order.output.find("[crate]Techno\n[crate]Soul\n"), std::string::npos) << order.output;
    fs::remove(screen.DumpPath());
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            return screen.Refresh() &&
                   Names(CrateRows(screen)) == std::vector<std::string>{"All...", "Techno", "Soul"};
        },
        30s))
        << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
