// Drops onto the library in the running program on a private X server, as
// a file manager drops (XDND) and as the mouse drags inside the window: a
// folder dropped on the crate tree's empty space becomes a crate; a file
// dropped on the main list joins the library and makes no crate; a file
// dropped on a crate row is in the crate's file and there after a restart;
// in a crate sorted by '#' a row dragged with xdotool onto the first row
// moves behind it, and the crate's file (read by iconv) keeps that order;
// a file row of the files panel dragged with xdotool onto the main list
// joins the library.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Rect CrateRow(const ProgramScreen& screen, const std::string& name) { return screen.CrateRowRect(name); }

std::vector<std::string> CrateNames(const ProgramScreen& screen)
{
    std::vector<std::string> names;
    for (const std::vector<std::string>& fields : screen.DumpRows("#crate\t"))
        if (fields.size() == 6)
            names.push_back(fields[3]);
    return names;
}

std::string ShownName(const ProgramScreen& screen)
{
    const std::vector<std::string> fields = screen.DumpFields("#shown\t");
    return fields.size() == 3 ? fields[2] : std::string();
}

// The file names of the main list's rows, in order.
std::vector<std::string> ShownRows(const ProgramScreen& screen)
{
    std::vector<std::string> rows;
    for (const std::string& path : screen.ShownRows())
        rows.push_back(fs::path(path).filename().string());
    return rows;
}

std::vector<std::string> CrateFileOrder(const fs::path& file, const std::vector<std::string>& names)
{
    return testsupport::OrderInUtf16File(file, names);
}

class Dropper {
public:
    explicit Dropper(ProgramScreen& screen) : m_screen(screen) {}
    // Files dropped from another program with the pointer at (x, y).
    void DropAt(int x, int y, const std::vector<std::string>& paths)
    {
        m_screen.Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        const auto windows = m_screen.Session().ProgramWindows();
        ASSERT_EQ(windows.size(), 1u);
        std::vector<std::string> command{testsupport::SystemPython(),
                                         (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string(),
                                         windows.front()};
        command.insert(command.end(), paths.begin(), paths.end());
        const auto dropped = m_screen.Session().Tool(command);
        ASSERT_EQ(dropped.status, 0) << dropped.output << m_screen.Log();
    }

private:
    ProgramScreen& m_screen;
};

TEST(ProgramTrackListDrop, FilesDroppedOnTheListAndACrateAndARowDraggedInACrateSortedByNumber)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("iconv");
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    ProgramScreen screen(1280, 900);
    const fs::path home = screen.Session().Home();
    const fs::path library = home / "Library";
    const fs::path set = home / "Set";
    fs::create_directories(set);
    for (const fs::path& file : {set / "t1.wav", set / "t2.wav", set / "t3.wav", home / "loose.wav", home / "extra.wav"}) {
        const auto made = testsupport::RunCommand(
            {"sox", "-n", "-r", "44100", "-c", "2", file.string(), "synth", "0.2", "sine", "440"});
        ASSERT_EQ(made.status, 0) << made.output;
    }
    const fs::path crateFile = library / "Subcrates" / "Set.crate";
    const std::map<std::string, std::string> env{{"TARVEX_LIBRARY_ROOT", library.string()}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && CrateRow(screen, "All...").right > 0; }, 30s))
        << screen.Log();
    Dropper dropper(screen);

    // The folder on the tree's empty space: the crate "Set" with its tracks.
    const Rect tree = screen.Get("Library Selector Panel");
    dropper.DropAt(tree.left + 40, tree.bottom - 20, {set.string()});
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && CrateRow(screen, "Set").right > 0; }, 30s))
        << screen.Log();

    // A file on the main list (the library's): the library shows it, and no
    // crate is made of it.
    screen.Click(CrateRow(screen, "All..."));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ShownName(screen) == "All..."; }, 20s))
        << screen.Log();
    const Rect list = screen.Get("Main Track List Container");
    dropper.DropAt(list.CenterX(), list.CenterY(), {(home / "loose.wav").string()});
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            const std::vector<std::string> rows = screen.Refresh() ? ShownRows(screen) : std::vector<std::string>{};
            return std::find(rows.begin(), rows.end(), "loose.wav") != rows.end();
        },
        20s))
        << screen.Log();
    const std::vector<std::string> crates = CrateNames(screen);
    EXPECT_EQ(std::count(crates.begin(), crates.end(), "crate 1"), 0) << "the list took the file";

    // A file on the crate's row: in the crate's file.
    const Rect setRow = CrateRow(screen, "Set");
    dropper.DropAt(setRow.left + 50, setRow.CenterY(), {(home / "extra.wav").string()});
    const std::vector<std::string> names{"t1.wav", "t2.wav", "t3.wav", "extra.wav"};
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return CrateFileOrder(crateFile, names).size() == 4; }, 30s))
        << testing::PrintToString(CrateFileOrder(crateFile, names)) << screen.Log();

    // The crate shown, sorted by '#' (the header of the third fixed
    // column): the crate's order.
    screen.Click(CrateRow(screen, "Set"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ShownRows(screen).size() == 4; }, 20s))
        << screen.Log();
    const Rect crateList = screen.Get("Main Track List Container");
    screen.Click(crateList.left + 40, crateList.top + 8);
    const std::vector<std::string> order = CrateFileOrder(crateFile, names);
    ASSERT_EQ(order.size(), 4u);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ShownRows(screen) == order; }, 20s))
        << testing::PrintToString(ShownRows(screen)) << " not " << testing::PrintToString(order);

    // The last row pressed, dragged 9 px and on to the first row: it goes
    // behind the first one.
    const int rowHeight = 17;
    const int firstY = crateList.top + 16 + rowHeight / 2;
    const int lastY = firstY + 3 * rowHeight;
    const int x = crateList.left + 120;
    screen.Click(x, lastY);
    screen.Xdotool({"mousemove", std::to_string(x), std::to_string(lastY), "mousedown", "1", "sleep", "0.2",
                    "mousemove", std::to_string(x), std::to_string(lastY - 9), "sleep", "0.2", "mousemove",
                    std::to_string(x), std::to_string(firstY + 2), "sleep", "0.2", "mousemove", std::to_string(x),
                    std::to_string(firstY), "sleep", "0.3", "mouseup", "1"});
    const std::vector<std::string> moved{order[0], order[3], order[1], order[2]};
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ShownRows(screen) == moved; }, 20s))
        << testing::PrintToString(ShownRows(screen)) << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return CrateFileOrder(crateFile, names) == moved; }, 30s))
        << testing::PrintToString(CrateFileOrder(crateFile, names));
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    EXPECT_EQ(CrateFileOrder(crateFile, names), moved);

    // After a restart the crate holds the file dropped on its row.
    fs::remove(screen.DumpPath());
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && CrateRow(screen, "Set").right > 0; }, 30s))
        << screen.Log();
    screen.Click(CrateRow(screen, "Set"));
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            const std::vector<std::string> rows = screen.Refresh() ? ShownRows(screen) : std::vector<std::string>{};
            return ShownName(screen) == "Set" && rows.size() == 4 &&
                   std::find(rows.begin(), rows.end(), "extra.wav") != rows.end();
        },
        30s))
        << testing::PrintToString(ShownRows(screen)) << screen.Log();
}

TEST(ProgramTrackListDrop, AFilesPanelRowDraggedOntoTheMainListJoinsTheLibrary)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    ProgramScreen screen(1280, 900);
    const fs::path home = screen.Session().Home();
    fs::create_directories(home / "Music");
    fs::create_directories(home / "Documents");
    const fs::path fresh = home / "Music" / "fresh.wav";
    const auto made =
        testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", fresh.string(), "synth", "0.2", "sine", "440"});
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", (home / "Library").string()}})) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && CrateRow(screen, "All...").right > 0; }, 30s))
        << screen.Log();
    EXPECT_TRUE(ShownRows(screen).empty());

    // FILES: the music folder's file in the panel's second column.
    screen.Click(screen.Get("Files Button"));
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh())
                return false;
            for (const std::vector<std::string>& f : screen.DumpRows("#findercol\t")) {
                if (f.size() != 6 || f[1] != "1")
                    continue;
                std::istringstream numbers(f[2]);
                Rect view;
                numbers >> view.left >> view.top >> view.right >> view.bottom;
                rowX = view.left + 40;
                rowY = std::stoi(f[5]) + 8;
            }
            for (const std::vector<std::string>& f : screen.DumpRows("#finderrow\t"))
                if (f.size() == 4 && f[1] == "1" && f[3] == "fresh.wav")
                    return rowX > 0;
            return false;
        },
        20s))
        << screen.Log();

    // The row dragged onto the main list under the panel.
    const Rect list = screen.Get("Main Track List Container");
    ASSERT_GT(list.Height(), 40) << "the list shows under the panel";
    screen.Drag(rowX, rowY, list.CenterX() - rowX, list.CenterY() - rowY);
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && ShownRows(screen) == std::vector<std::string>{"fresh.wav"}; }, 20s))
        << testing::PrintToString(ShownRows(screen)) << screen.Log();
    const std::vector<std::string> crates = CrateNames(screen);
    EXPECT_EQ(std::count(crates.begin(), crates.end(), "crate 1"), 0);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
