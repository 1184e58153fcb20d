// The library area in the running program on a private X server, with a
// HOME of its own: the bar between the crate tree and the track list
// dragged with xdotool lands in the settings file at the exit (read by
// Python's csv module) and after a restart its three dots stand at the new
// place; a crate selected in the tree shows its tracks in the main list,
// the art band shows the red cover of its track, and PREPARE opens the
// prepare list above the track list.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool IsRed(uint32_t rgb) { return (rgb >> 16) > 0xE0 && ((rgb >> 8) & 0xFF) < 0x30 && (rgb & 0xFF) < 0x30; }

// Two tracks tagged by mutagen: "plain" without a picture, imported into
// the library, and "red" with a solid red cover (ImageMagick) in the folder
// "Reds", which becomes a crate when it is dropped on the window.
void MakeLibrary(const fs::path& home, fs::path& library, fs::path& reds, fs::path& plain)
{
    library = home / "Library";
    const fs::path music = home / "Tracks";
    fs::create_directories(music / "Reds");
    fs::create_directories(music / "plain");
    const std::string d = music.string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", d + "/tone.wav", "synth", "3", "sine",
                                       "440"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", d + "/tone.wav", d + "/tone.mp3"}).status, 0);
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "300x300", "xc:red", d + "/red.jpg"}).status, 0);
    const auto tagged = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, shutil\nfrom mutagen.id3 import ID3, APIC, TIT2\nd = sys.argv[1]\n"
         "shutil.copy(d + '/tone.mp3', d + '/Reds/red.mp3')\nshutil.copy(d + '/tone.mp3', d + '/plain/plain.mp3')\n"
         "t = ID3()\nt.add(TIT2(encoding=3, text='red'))\n"
         "t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=open(d + '/red.jpg', 'rb').read()))\n"
         "t.save(d + '/Reds/red.mp3', v2_version=4)\n"
         "t = ID3()\nt.add(TIT2(encoding=3, text='plain'))\nt.save(d + '/plain/plain.mp3', v2_version=4)\n",
         d});
    ASSERT_EQ(tagged.status, 0) << tagged.output;
    const std::string inspect = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    const auto run = testsupport::RunCommand({inspect, "import", library.string(), (music / "plain").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    reds = music / "Reds" / "red.mp3";
    plain = music / "plain" / "plain.mp3";
}

// The "#panels" line: files, history, prepare, hardware, vertical and
// horizontal divider positions, layout mode.
std::vector<std::string> Panels(const ProgramScreen& screen) { return screen.DumpFields("#panels\t"); }

// The name of the tree row whose list the main panel shows.
std::string ShownName(const ProgramScreen& screen)
{
    const std::vector<std::string> fields = screen.DumpFields("#shown\t");
    return fields.size() == 3 ? fields[2] : std::string();
}

TEST(ProgramLibraryArea, TheDraggedDividerIsStoredAndItsDotsStandThereAfterARestart)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("convert");
    ProgramScreen screen(1280, 900);
    fs::path library, reds, plain;
    MakeLibrary(screen.Session().Home(), library, reds, plain);
    const std::map<std::string, std::string> env = {{"TARVEX_LIBRARY_ROOT", library.string()}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Library Selector Panel")) << screen.Log();
    const Rect area = screen.Get("Main Library");
    const Rect tree = screen.Get("Library Selector Panel");
    ASSERT_EQ(Panels(screen).size(), 8u);
    EXPECT_EQ(Panels(screen)[5], "200") << "the default position";
    EXPECT_EQ(tree.right, area.left + 196);
    // Press on the bar (4 px right of the tree), drag 150 px right.
    screen.Drag(tree.right + 4, area.CenterY(), 150, 0);
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Get("Library Selector Panel").right == tree.right + 150; }, 20s))
        << screen.Get("Library Selector Panel").right << screen.Log();
    EXPECT_EQ(screen.Get("Main Track List Container").left, tree.right + 158);
    EXPECT_EQ(Panels(screen)[5], "350");
    // The horizontal bar's place, kept inside the area's height.
    const long long horizontal = std::stoll(Panels(screen)[6]);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
    EXPECT_EQ(SettingsFileDword(screen.Session(), "Library_Divider_Width"), 350);
    EXPECT_EQ(SettingsFileDword(screen.Session(), "Library_Divider_Height"), horizontal);

    fs::remove(screen.DumpPath());
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(screen.WaitShown("Library Selector Panel")) << screen.Log();
    const Rect moved = screen.Get("Library Selector Panel");
    EXPECT_EQ(moved.right, area.left + 346);
    // The bar's three 2 x 2 black dots down its middle, the bar's colour
    // between them.
    const int x = moved.right + 4 - 1;
    const int y = area.top + area.Height() / 2 - 8;
    Screenshot shot;
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            shot = screen.Shot();
            return shot.width > 0 && shot.At(x, y) == 0 && shot.At(x + 1, y + 1) == 0 && shot.At(x, y + 8) == 0 &&
                   shot.At(x + 1, y + 17) == 0;
        },
        20s))
        << std::hex << (shot.width ? shot.At(x, y) : 1) << screen.Log();
    EXPECT_NE(shot.At(x, y + 4), 0u);
    EXPECT_EQ(shot.At(x, y + 4), shot.At(x - 3, y + 30)) << "the bar is one colour";
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

TEST(ProgramLibraryArea, ACrateShowsItsTracksAndCoverAndPrepareOpensAboveTheList)
{
    REQUIRE_SCREEN_TOOLS();
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("convert");
    ProgramScreen screen(1280, 1024);
    fs::path library, reds, plain;
    MakeLibrary(screen.Session().Home(), library, reds, plain);
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()}})) << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.ShownRows().size() == 1; }, 30s))
        << screen.Log();
    // The folder dropped on the window: the crate "Reds" with its track.
    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    const auto windows = screen.Session().ProgramWindows();
    ASSERT_EQ(windows.size(), 1u);
    const auto dropped =
        screen.Session().Tool({testsupport::SystemPython(), script, windows.front(), reds.parent_path().string()});
    ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.CrateRowRect("Reds").right > 0; }, 30s))
        << screen.DumpLines("#crate\t").size() << " tree rows" << screen.Log();
    // "All...": the library's list in the main panel.
    screen.Click(screen.CrateRowRect("All..."));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ShownName(screen) == "All..."; }, 20s))
        << ShownName(screen) << screen.Log();
    const std::vector<std::string> all = screen.ShownRows();
    EXPECT_NE(std::find(all.begin(), all.end(), plain.string()), all.end());

    // The art band: switched on from the setup screen.
    screen.Click(screen.Get("Config Button"));
    ASSERT_TRUE(screen.WaitShown("Tabbed Setup")) << screen.Log();
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Display Setup Button"));
    ASSERT_TRUE(screen.WaitShown("Display Album Art Button")) << screen.Log();
    screen.Click(screen.Get("Display Album Art Button"));
    ASSERT_TRUE(screen.Refresh());
    screen.Click(screen.Get("Setup Done Button"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Get("Library Album Art").visible && screen.Get("Deck Panel A").shown; },
        20s))
        << screen.Log();

    // The crate's row: its one track in the main list.
    screen.Click(screen.CrateRowRect("Reds"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.ShownRows() == std::vector<std::string>{reds.string()}; }, 20s))
        << screen.ShownRows().size() << screen.Log();
    EXPECT_EQ(ShownName(screen), "Reds");
    // Its first row selected: the band shows its red cover.
    const Rect rows = screen.Get("Main Track List Container");
    screen.Click(rows.left + 60, rows.top + 1 + 15 + 8);
    const Rect art = screen.Get("Library Album Art");
    Screenshot shot;
    EXPECT_TRUE(screen.WaitForPixel(art.CenterX(), art.CenterY(), IsRed, &shot))
        << std::hex << (shot.width ? shot.At(art.CenterX(), art.CenterY()) : 0) << screen.Log();

    // PREPARE: the prepare list opens above the track list, the horizontal
    // bar between them.
    const Rect before = screen.Get("Main Track List Container");
    screen.Click(screen.Get("Prepare Button"));
    ASSERT_TRUE(screen.WaitShown("Prepare Panel")) << screen.Log();
    const Rect prepare = screen.Get("Prepare Panel");
    const Rect list = screen.Get("Main Track List Container");
    EXPECT_EQ(Panels(screen)[3], "prepare");
    EXPECT_EQ(prepare.top, before.top);
    EXPECT_EQ(prepare.left, list.left);
    EXPECT_EQ(list.top, prepare.bottom + 8);
    EXPECT_GT(list.top, before.top);
    // Again: closed, the list reaches the top.
    screen.Click(screen.Get("Prepare Button"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Get("Main Track List Container").top == before.top; }, 20s))
        << screen.Log();
    EXPECT_FALSE(screen.Get("Prepare Panel").visible);
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}

} // namespace
