// A controller browsing the library of the running program under Xvfb: a
// DDJ-SB plugged through the fake MIDI backend (TARVEX_MIDI_SCRIPT) with a
// user preset, loaded from the setup screen's MIDI page, that adds its
// add-to-prepare button to its own bindings. LOAD with a file selected in
// the focused files panel puts that file on the deck; add-to-prepare with a
// crate's row selected in the crate tree puts the crate's tracks into the
// prepare list and flashes "Prepare Button" on the screen; LOAD with a
// track of an earlier session chosen in the history list puts that track on
// the deck.
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/DatabaseManager.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Drives.h"
#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <chrono>
#include <set>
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

// The library's history in this process, as the program keeps it: a
// session of an earlier run is recorded before the program starts.
struct HistoryRun {
    explicit HistoryRun(const fs::path& library)
    {
        platform::Drive holder;
        const std::string root = platform::FindDriveForPath(library.string(), holder) ? holder.rootText : "/";
        songrecord::SetDatabaseLink(&database);
        SetSongReviewHost(&history);
        database.GetOrCreateDriveContainer(kKey, Utf8ToWide(root), u"main");
    }
    ~HistoryRun()
    {
        database.CloseDrive(kKey, true);
        SetSongReviewHost(nullptr);
        songrecord::SetDatabaseLink(nullptr);
        FreePostedMessages();
    }
    bool WaitForJournal()
    {
        return XvfbSession::WaitFor(
            [&] {
                DeliverPostedMessages();
                return history.GetJournal() != nullptr;
            },
            10s);
    }
    static constexpr uint16_t kKey = 61;
    CDatabaseManager database;
    CSongReviewManager history;
};

// The history view's rows in the last dump: kind (1 entry, 2 session, 3
// period), name, selected and rectangle.
struct HistoryRow {
    int kind = 0;
    std::string name;
    bool selected = false;
    Rect rect;
};

std::vector<HistoryRow> HistoryRows(const ProgramScreen& screen)
{
    std::vector<HistoryRow> rows;
    for (const std::vector<std::string>& fields : screen.DumpRows("#historyrow\t")) {
        if (fields.size() != 6)
            continue;
        HistoryRow row;
        row.kind = std::atoi(fields[1].c_str());
        row.name = fields[2];
        row.selected = fields[4] == "1";
        row.rect = ParseRect(fields[5]);
        rows.push_back(row);
    }
    return rows;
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
    fs::create_directories(home / "Old");
    const std::string fresh = (music / "Fresh" / "fresh.mp3").string();
    const std::string seed = (home / "Seeds" / "seed.mp3").string();
    const std::string old = (home / "Old" / "old.mp3").string();
    for (const std::string& mp3 : {fresh, seed, old})
        ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
    // An earlier run's session: "Old Song" played on deck 1.
    {
        testsupport::ScopedEnvironment env;
        env.Set("TARVEX_LIBRARY_ROOT", library.string());
        fs::create_directories(library);
        HistoryRun run(library);
        ASSERT_TRUE(run.WaitForJournal());
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(old).c_str(), false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        song->SetTitle(u"Old Song");
        ASSERT_NE(run.history.AddSongToLiveSession(song, 1), nullptr);
        run.history.MarkLatestDeckEntryPlayed(0); // deck index 0 is deck number 1
        song->Release();
        run.history.EndCurrentSession();
    }
    // The user's preset: LOAD A as the DDJ-SB's own mapping has it, and a
    // browser button (channel 7, note 0x48) for add-to-prepare.
    std::ofstream(library / "MIDI" / "browse.xml")
        << "<midi>\n"
           "  <Control userio_event=\"kLoadTrack\" deck_id=\"0\" channel=\"7\" event_type=\"Note On\" control=\"70\"/>\n"
           "  <Control userio_event=\"kAddToPrepare\" channel=\"7\" event_type=\"Note On\" control=\"72\"/>\n"
           "</midi>\n";
    soundtest::WriteAsoundrc(home);
    const fs::path load = home / "load", prepare = home / "prepare", again = home / "again";
    const fs::path script = home / "controller.txt";
    std::ofstream(script) << "wait 500\nplug PIONEER DDJ-SB\nwaitfile " << load.string()
                          << "\nin PIONEER DDJ-SB 96 46 7f\nwait 100\nin PIONEER DDJ-SB 96 46 00\nwaitfile "
                          << prepare.string()
                          << "\nin PIONEER DDJ-SB 96 48 7f\nwait 100\nin PIONEER DDJ-SB 96 48 00\nwaitfile "
                          << again.string()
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
    ASSERT_EQ(files.rows, (std::vector<std::string>{"fresh.mp3"}));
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
    std::ofstream(prepare) << "1\n";
    // Screens taken one after another while it blinks.
    bool flashed = false;
    for (const auto end = std::chrono::steady_clock::now() + 10s; !flashed && std::chrono::steady_clock::now() < end;)
        flashed = PixelsOf(screen.Shot(), button) != before;
    EXPECT_TRUE(flashed) << "the prepare button never changed\n" << screen.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && PrepareRows(screen) == std::vector<std::string>{seed}; },
                                     20s))
        << PrepareRows(screen).size() << screen.Log();
    // The flash ends with the button as it was.
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return PixelsOf(screen.Shot(), button) == before; }, 15s));

    // HISTORY: the earlier session's row chosen lists its track; the track
    // chosen gives the history list the keys, and LOAD A takes it.
    screen.Click(screen.Get("Recently Played Button"));
    ASSERT_TRUE(screen.WaitShown("Review Panel")) << screen.Log();
    // SHOW UNPLAYED: every entry of a session is listed.
    ASSERT_TRUE(screen.WaitShown("Show Unplayed Tracks")) << screen.Log();
    screen.Click(screen.Get("Show Unplayed Tracks"));
    std::vector<HistoryRow> rows;
    auto entry = [&] {
        return std::find_if(rows.begin(), rows.end(),
                            [](const HistoryRow& row) { return row.kind == 1 && row.name == "Old Song"; });
    };
    // The period and session rows chosen once each, top down, until the
    // entry shows (all over again when none brought it).
    std::set<std::string> chosen;
    auto listed = [&] {
        std::string text;
        for (const HistoryRow& row : rows)
            text += std::to_string(row.kind) + " " + row.name + "\n";
        return text;
    };
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh())
                return false;
            rows = HistoryRows(screen);
            if (entry() != rows.end())
                return true;
            // Sessions of one day share a name: the n-th of a name is its own.
            std::map<std::string, int> seen;
            for (const HistoryRow& row : rows) {
                const std::string name = std::to_string(row.kind) + " " + row.name;
                const std::string key = name + " " + std::to_string(seen[name]++);
                if (row.kind == 1 || !chosen.insert(key).second)
                    continue;
                screen.Click(row.rect.left + 40, row.rect.CenterY());
                std::this_thread::sleep_for(1s);
                return false;
            }
            chosen.clear();
            return false;
        },
        60s))
        << listed() << screen.Log();
    screen.Click(entry()->rect.left + 40, entry()->rect.CenterY());
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            rows = screen.Refresh() ? HistoryRows(screen) : rows;
            return entry() != rows.end() && entry()->selected;
        },
        20s))
        << screen.Log();
    std::ofstream(again) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && DeckHolds(screen, 0, old); }, 30s))
        << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}
