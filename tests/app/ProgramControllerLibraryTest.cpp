// A controller browsing the library of the running program under Xvfb: a
// DDJ-SB plugged through the fake MIDI backend (TARVEX_MIDI_SCRIPT) with a
// user preset, loaded from the setup screen's MIDI page, that adds its
// add-to-prepare button to its own bindings. LOAD with a file selected in
// the focused files panel puts that file on the deck; add-to-prepare with a
// crate's row selected in the crate tree puts the crate's tracks into the
// prepare list and flashes "Prepare Button" on the screen; LOAD with the
// history list's row of a track played before chosen puts that track back
// on the deck.
#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Column {
    Rect view;
    bool isCurrent = false;
    int contentTop = 0;
    std::vector<std::string> rows;
    bool present = false;
    int RowX() const { return view.left + 40; }
    int RowY(int row) const { return contentTop + 17 * row + 8; }
};

// The files panel's column of that level in the last dump.
Column FinderColumn(const ProgramScreen& screen, int level)
{
    Column column;
    for (const std::vector<std::string>& f : screen.DumpRows("#findercol\t")) {
        if (f.size() != 6 || std::stoi(f[1]) != level)
            continue;
        std::istringstream numbers(f[2]);
        numbers >> column.view.left >> column.view.top >> column.view.right >> column.view.bottom;
        column.isCurrent = f[4] == "1";
        column.contentTop = std::stoi(f[5]);
        column.present = true;
    }
    for (const std::vector<std::string>& f : screen.DumpRows("#finderrow\t"))
        if (f.size() == 4 && std::stoi(f[1]) == level)
            column.rows.push_back(f[3]);
    return column;
}

bool DeckHolds(const ProgramScreen& screen, int deck, const std::string& path)
{
    for (const std::string& line : screen.DumpLines("#deck " + std::to_string(deck) + "\t"))
        if (line.rfind("#deck " + std::to_string(deck) + "\t" + path + "\t", 0) == 0)
            return true;
    return false;
}

std::vector<std::string> PrepareRows(const ProgramScreen& screen)
{
    std::vector<std::string> rows;
    for (const std::vector<std::string>& f : screen.DumpRows("#preparerow\t"))
        if (f.size() == 2)
            rows.push_back(f[1]);
    return rows;
}

} // namespace

TEST(ProgramControllerLibrary, LoadTakesTheFocusedFileAndAddToPrepareTakesTheCrateAndFlashesTheButton)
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
    fs::create_directories(library / "MIDI");
    const std::string wav = (home / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "20", "sine", "440"}).status,
              0);
    const std::string fresh = (music / "Fresh" / "fresh.mp3").string();
    const std::string seed = (home / "Seeds" / "seed.mp3").string();
    const std::string later = (music / "Fresh" / "later.mp3").string();
    for (const std::string& mp3 : {fresh, seed, later})
        ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
    // The user's preset: LOAD A as the DDJ-SB's own mapping has it, and a
    // browser button (channel 7, note 0x48) for add-to-prepare.
    std::ofstream(library / "MIDI" / "browse.xml")
        << "<midi>\n"
           "  <Control userio_event=\"kLoadTrack\" deck_id=\"0\" channel=\"7\" event_type=\"Note On\" control=\"70\"/>\n"
           "  <Control userio_event=\"kAddToPrepare\" channel=\"7\" event_type=\"Note On\" control=\"72\"/>\n"

           "</midi>\n";
    soundtest::WriteAsoundrc(home);
    const fs::path load = home / "load", prepare = home / "prepare", again = home / "again",
                   history = home / "history";
    const fs::path script = home / "controller.txt";
    std::ofstream(script) << "wait 500\nplug PIONEER DDJ-SB\nwaitfile " << load.string()
                          << "\nin PIONEER DDJ-SB 96 46 7f\nwait 100\nin PIONEER DDJ-SB 96 46 00\nwaitfile "
                          << prepare.string()
                          << "\nin PIONEER DDJ-SB 96 48 7f\nwait 100\nin PIONEER DDJ-SB 96 48 00\nwaitfile "
                          << again.string() << "\nin PIONEER DDJ-SB 96 46 7f\nwait 100\nin PIONEER DDJ-SB 96 46 00\nwaitfile "
                          << history.string()
                          << "\nin PIONEER DDJ-SB 96 46 7f\nwait 100\nin PIONEER DDJ-SB 96 46 00\nwait 600000\n";
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()},
                              {"TARVEX_MIDI_SCRIPT", script.string()},
                              {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}}))
        << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && testsupport::ReadText(screen.DumpPath()).find("#mode 864") != std::string::npos; },
        60s))
        << screen.Log();

    // The folder "Seeds" dropped on the window: the crate "Seeds".
    const std::string drop = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    const auto windows = screen.Session().ProgramWindows();
    ASSERT_EQ(windows.size(), 1u);
    const auto dropped = screen.Session().Tool({testsupport::SystemPython(), drop, windows.front(), (home / "Seeds").string()});
    ASSERT_EQ(dropped.status, 0) << dropped.output << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.CrateRowRect("Seeds").right > 0; }, 30s))
        << screen.Log();

    // The preset: chosen on the MIDI page, Return loads it.
    ASSERT_TRUE(OpenMidiPresetsPage(screen)) << screen.Log();
    const Rect list = screen.Get("Midi Presets List Box");
    screen.Click(list.left + 40, list.top + 1 + 8);
    std::this_thread::sleep_for(300ms);
    screen.Key("Return");
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            return testsupport::ReadText(library / "MIDI" / "AUTO_SAVE.xml").find("kAddToPrepare") != std::string::npos;
        },
        20s))
        << "the preset's bindings saved as the current ones\n"
        << screen.Log();
    screen.Click(screen.Get("Setup Done Button"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && screen.Get("Main Library").shown; }, 20s))
        << screen.Log();

    // FILES, "My Music", Right: "Fresh" and its file; a click on the file
    // gives its column the keys.
    screen.Click(screen.Get("Files Button"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.Get("Files Panel").visible && FinderColumn(screen, 1).present; }, 20s))
        << screen.Log();
    const Column roots = FinderColumn(screen, 0);
    ASSERT_FALSE(roots.rows.empty());
    screen.Click(roots.RowX(), roots.RowY(0));
    screen.Key("Right");
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && FinderColumn(screen, 2).present; }, 20s))
        << screen.Log();
    const Column files = FinderColumn(screen, 2);
    ASSERT_EQ(files.rows, (std::vector<std::string>{"fresh.mp3", "later.mp3"}));
    screen.Click(files.RowX(), files.RowY(0));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && FinderColumn(screen, 2).isCurrent; }, 20s))
        << screen.Log();
    EXPECT_FALSE(DeckHolds(screen, 0, fresh));

    // LOAD A: the file selected in the files panel goes onto deck 0.
    std::ofstream(load) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && DeckHolds(screen, 0, fresh); }, 30s))
        << screen.Log();

    // The prepare panel open (its button on, so the flash is four blinks
    // long), then the crate's row selected in the tree (the tree has the
    // keys): the button adds the crate's tracks to the prepare list and the
    // prepare button flashes.
    screen.Click(screen.Get("Prepare Button"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.DumpFields("#panels\t").size() > 3 && screen.DumpFields("#panels\t")[3] == "prepare"; },
        20s))
        << screen.Log();
    EXPECT_TRUE(PrepareRows(screen).empty());
    screen.Click(screen.CrateRowRect("Seeds"));
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.ShownRows() == std::vector<std::string>{seed}; }, 20s))
        << screen.Log();
    const Rect button = screen.Get("Prepare Button");
    ASSERT_TRUE(button.shown);
    const std::vector<uint32_t> before = PixelsOf(screen.Shot(), button);
    ASSERT_FALSE(before.empty());
    // The button's pixels read every 10 ms by python3-xlib while the
    // button is pressed: the looks it had (one while steady).
    const std::string watch =
        "import sys, time, hashlib\n"
        "from Xlib import display, X\n"
        "root = display.Display().screen().root\n"
        "x, y, w, h, secs = map(int, sys.argv[1:6])\n"
        "seen = set()\n"
        "end = time.time() + secs\n"
        "while time.time() < end:\n"
        "    seen.add(hashlib.md5(root.get_image(x, y, w, h, X.ZPixmap, 0xffffffff).data).hexdigest())\n"
        "    time.sleep(0.01)\n"
        "print(len(seen))\n";
    testsupport::CommandResult looks;
    std::thread watcher([&] {
        looks = screen.Session().Tool({testsupport::SystemPython(), "-c", watch, std::to_string(button.left),
                                       std::to_string(button.top), std::to_string(button.Width()),
                                       std::to_string(button.Height()), "6"});
    });
    std::this_thread::sleep_for(1s);
    std::ofstream(prepare) << "1\n";
    watcher.join();
    EXPECT_GE(std::atoi(looks.output.c_str()), 2) << "the prepare button never changed: " << looks.output
                                                  << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && PrepareRows(screen) == std::vector<std::string>{seed}; },
                                     20s))
        << PrepareRows(screen).size() << screen.Log();
    // The flash ends with the button as it was.
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return PixelsOf(screen.Shot(), button) == before; }, 15s));


    // The files panel's other file onto deck 0, then HISTORY with SHOW
    // UNPLAYED: the live session lists the first file; its row chosen gives
    // the history list the keys, and LOAD A takes its track again.
    screen.Click(screen.Get("Files Button"));
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && FinderColumn(screen, 2).present; }, 20s))
        << screen.Log();
    const Column second = FinderColumn(screen, 2);
    screen.Click(second.RowX(), second.RowY(1));
    std::this_thread::sleep_for(1s);
    std::ofstream(again) << "1\n";
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && DeckHolds(screen, 0, later); }, 30s))
        << screen.Log();
    screen.Click(screen.Get("Recently Played Button"));
    ASSERT_TRUE(screen.WaitShown("Show Unplayed Tracks")) << screen.Log();
    screen.Click(screen.Get("Show Unplayed Tracks"));
    Rect entry;
    auto findEntry = [&] {
        for (const std::vector<std::string>& f : screen.DumpRows("#historyrow\t"))
            if (f.size() == 6 && f[1] == "1" && f[2] == "fresh") {
                entry = ParseRect(f[5]);
                return f[4] == "1" ? 2 : 1;
            }
        return 0;
    };
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && findEntry() > 0; }, 30s)) << screen.Log();
    // One click, and the row seen chosen before another: two clicks closer
    // than the double-click time would open the title for editing, and the
    // edit box, not the list, would then have the keys.
    bool chosen = false;
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
        screen.Click(entry.left + 40, entry.CenterY());
        chosen = XvfbSession::WaitFor([&] { return screen.Refresh() && findEntry() == 2; }, 10s);
    }
    ASSERT_TRUE(chosen) << screen.Log();
    std::ofstream(history) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && DeckHolds(screen, 0, fresh); }, 30s))
        << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}
