// The files panel in the running program on a private X server: FILES
// opens it above the track list with the user's music folder, documents
// folder and the drives as roots; a click and the Right key walk into the
// music folder; a file row dragged with xdotool onto the main list adds
// the track to the library, and onto a crate row of the tree (a crate made
// by dropping a folder on the window) puts it into the crate, which still
// holds it after a restart (the crate file, read as UTF-16BE by Python,
// names it).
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

struct Column {
    Rect view;
    int current = -1;
    bool isCurrent = false;
    int contentTop = 0;
    std::vector<std::string> rows;
    bool present = false;
    // The window point in the middle of a row's text.
    int RowX() const { return view.left + 40; }
    int RowY(int row) const { return contentTop + 17 * row + 8; }
};

Column FinderColumn(const ProgramScreen& screen, int level)
{
    Column column;
    for (const std::vector<std::string>& f : screen.DumpRows("#findercol\t")) {
        if (f.size() != 6 || std::stoi(f[1]) != level)
            continue;
        std::istringstream numbers(f[2]);
        numbers >> column.view.left >> column.view.top >> column.view.right >> column.view.bottom;
        column.current = std::stoi(f[3]);
        column.isCurrent = f[4] == "1";
        column.contentTop = std::stoi(f[5]);
        column.present = true;
    }
    for (const std::vector<std::string>& f : screen.DumpRows("#finderrow\t")) {
        if (f.size() == 4 && std::stoi(f[1]) == level)
            column.rows.push_back(f[3]);
    }
    return column;
}

bool Holds(const std::vector<std::string>& rows, const std::string& path)
{
    return std::find(rows.begin(), rows.end(), path) != rows.end();
}

TEST(ProgramFilesPanel, FilesOpensThePanelAndAFileDraggedOntoACrateStaysInIt)
{
    REQUIRE_SCREEN_TOOLS();
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    ProgramScreen screen(1280, 900);
    const fs::path home = screen.Session().Home();
    const fs::path library = home / "Library";
    const fs::path music = home / "Music";
    fs::create_directories(music / "Fresh");
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Seeds");
    const std::string wav = (home / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "2", "sine", "440"}).status,
              0);
    const std::string fresh = (music / "Fresh" / "fresh.mp3").string();
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, fresh}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, (home / "Seeds" / "seed.mp3").string()})
                  .status,
              0);
    const std::map<std::string, std::string> env = {{"TARVEX_LIBRARY_ROOT", library.string()}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    // The folder "Seeds" dropped on the window: the crate "Seeds".
    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    const auto windows = screen.Session().ProgramWindows();
    ASSERT_EQ(windows.size(), 1u);
    const auto dropped = screen.Session().Tool(
        {testsupport::SystemPython(), script, windows.front(), (home / "Seeds").string()});
    ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.CrateRowRect("Seeds").right > 0; }, 30s))
        << screen.Log();
    EXPECT_FALSE(screen.Get("Files Panel").visible);

    // FILES: the panel above the track list, the roots in column 0 and the
    // music folder in column 1.
    const Rect listBefore = screen.Get("Main Track List Container");
    screen.Click(screen.Get("Files Button"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Get("Files Panel").visible && FinderColumn(screen, 1).present; }, 20s))
        << screen.Log();
    EXPECT_EQ(screen.DumpFields("#panels\t")[1], "files");
    const Rect panel = screen.Get("Files Panel");
    EXPECT_EQ(panel.top, listBefore.top);
    EXPECT_GT(screen.Get("Main Track List Container").top, panel.bottom);
    Column roots = FinderColumn(screen, 0);
    ASSERT_GE(roots.rows.size(), 2u);
    EXPECT_EQ(roots.rows[0], "My Music");
    EXPECT_EQ(roots.rows[1], "My Documents");
    EXPECT_GT(roots.rows.size(), 2u) << "the drives the library announced follow";
    EXPECT_EQ(FinderColumn(screen, 1).rows, (std::vector<std::string>{"Fresh"}));
    EXPECT_FALSE(FinderColumn(screen, 2).present);

    // A click on "My Music", then Right: into the music folder, its
    // "Fresh" folder current and shown in the next column.
    screen.Click(roots.RowX(), roots.RowY(0));
    screen.Key("Right");
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && FinderColumn(screen, 2).present; }, 20s))
        << screen.Log();
    EXPECT_TRUE(FinderColumn(screen, 1).isCurrent);
    EXPECT_EQ(FinderColumn(screen, 2).rows, (std::vector<std::string>{"fresh.mp3"}));

    // The file row dragged onto the main list showing the library: the
    // track joins the library.
    const Column files = FinderColumn(screen, 2);
    screen.Click(screen.CrateRowRect("All..."));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.DumpFields("#shown\t").size() == 3 &&
                                                   screen.DumpFields("#shown\t")[2] == "All..."; },
                                     20s))
        << screen.Log();
    EXPECT_FALSE(Holds(screen.ShownRows(), fresh));
    const Rect list = screen.Get("Main Track List Container");
    screen.Drag(files.RowX(), files.RowY(0), list.CenterX() - files.RowX(), list.CenterY() - files.RowY(0));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && Holds(screen.ShownRows(), fresh); }, 20s))
        << screen.ShownRows().size() << screen.Log();

    // And onto the crate "Seeds".
    const Rect seeds = screen.CrateRowRect("Seeds");
    screen.Drag(files.RowX(), files.RowY(0), seeds.CenterX() - files.RowX(), seeds.CenterY() - files.RowY(0));
    screen.Click(seeds);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && Holds(screen.ShownRows(), fresh); }, 20s))
        << screen.ShownRows().size() << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    const auto named = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys\nprint('fresh.mp3' in open(sys.argv[1], 'rb').read().decode('utf-16-be', 'replace'))",
         (library / "Subcrates" / "Seeds.crate").string()});
    EXPECT_EQ(named.output, "True\n") << named.output;

    fs::remove(screen.DumpPath());
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.CrateRowRect("Seeds").right > 0; }, 30s))
        << screen.Log();
    screen.Click(screen.CrateRowRect("Seeds"));
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && Holds(screen.ShownRows(), fresh); }, 20s))
        << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
