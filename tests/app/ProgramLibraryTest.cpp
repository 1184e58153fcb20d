// The running program and its library: a library made by the headless
// import loads at start-up and is saved again, compacted, at exit; a folder
// dropped on the window is imported; the play history is read at start and
// kept.
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/DatabaseManager.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Drives.h"
#include "tests/app/XvfbSession.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::LibInspect;

TEST(ProgramLibrary, AnImportedLibraryLoadsAtStartAndIsSavedAgainAtExit)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("sox");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path music = session.Home() / "Tracks";
    const fs::path library = session.Home() / "Library";
    fs::create_directories(music / "Sub");
    for (const char* name : {"a.wav", "Sub/b.wav", "Sub/c.wav"})
        ASSERT_TRUE(testsupport::WriteSine(music / name, 0.2, 440));
    EXPECT_EQ(LibInspect({"import", library.string(), music.string()}), "3\n");
    const fs::path file = library / "database V2";
    ASSERT_TRUE(fs::exists(file));
    const std::vector<std::string> before = testsupport::TrackPathsOf(LibInspect({"tracks", library.string()}));
    ASSERT_EQ(before.size(), 3u);
    struct stat old {};
    ASSERT_EQ(::stat(file.c_str(), &old), 0);

    const pid_t program = session.StartProgram("library.log", {{"TARVEX_LIBRARY_ROOT", library.string()}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("library.log");
    ::usleep(1500000);
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("library.log");

    // Saved at exit: a new file (renamed over the old one) with the same
    // tracks, each once, and nothing but them.
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(testsupport::TrackPathsOf(LibInspect({"tracks", library.string()})), before);
    const std::string dump = LibInspect({"dump", file.string()});
    size_t records = 0;
    for (size_t at = dump.find("\notrk"); at != std::string::npos; at = dump.find("\notrk", at + 1))
        ++records;
    EXPECT_EQ(records, 3u);
    EXPECT_EQ(dump.find("ortk"), std::string::npos);
}

} // namespace

namespace {

// A folder dragged from a file manager onto the window (XDND, as another X
// client sends it) is imported: its tracks reach the library file while the
// program runs and are there, once each, after the exit.
TEST(ProgramLibrary, AFolderDroppedOnTheWindowIsImported)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("sox");
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path music = session.Home() / "Dropped Tracks";
    const fs::path library = session.Home() / "Library";
    fs::create_directories(music / "Sub");
    for (const char* name : {"a.wav", "Sub/b.wav", "Sub/c.aiff"})
        ASSERT_TRUE(testsupport::WriteSine(music / name, 0.2, 440));
    const pid_t program = session.StartProgram("drop.log", {{"TARVEX_LIBRARY_ROOT", library.string()}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("drop.log");
    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    const auto dropped =
        session.Tool({testsupport::SystemPython(), script, session.ProgramWindows().front(), music.string()});
    ASSERT_EQ(dropped.status, 0) << dropped.output << session.ReadLog("drop.log");

    const std::vector<std::string> expected = {(music / "Sub" / "b.wav").string(), (music / "Sub" / "c.aiff").string(),
                                               (music / "a.wav").string()};
    auto stored = [&] {
        if (!fs::exists(library / "database V2"))
            return std::vector<std::string>();
        std::vector<std::string> paths = testsupport::TrackPathsOf(LibInspect({"tracks", library.string()}));
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return stored().size() == expected.size(); }, 30s))
        << session.ReadLog("drop.log");
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("drop.log");
    EXPECT_EQ(stored(), expected);
}

// A folder dropped on the window becomes a crate of its name holding its
// tracks; dropped again while that crate exists, a crate named "crate 1".
// The crates are read again by the next run and kept.
TEST(ProgramLibrary, AFolderDroppedTwiceMakesItsCrateThenANumberedOneKeptAcrossARestart)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("sox");
    const auto xlib = testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"});
    REQUIRE_TOOL_PRESENT(xlib.status == 0, "python3-xlib");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path music = session.Home() / "Deep House";
    const fs::path library = session.Home() / "Library";
    fs::create_directories(music);
    for (const char* name : {"a.wav", "b.wav"})
        ASSERT_TRUE(testsupport::WriteSine(music / name, 0.2, 440));
    const fs::path subcrates = library / "Subcrates";
    auto tracksIn = [&](const char* crate) {
        const fs::path file = subcrates / crate;
        if (!fs::exists(file))
            return size_t(0);
        const std::string dump = LibInspect({"dump", file.string()});
        size_t n = 0;
        for (size_t at = dump.find("\notrk"); at != std::string::npos; at = dump.find("\notrk", at + 1))
            ++n;
        return n;
    };
    const std::string script = (testsupport::SourceDir() / "tests" / "app" / "scripts" / "xdnd_drop.py").string();
    {
        const pid_t program = session.StartProgram("crates.log", {{"TARVEX_LIBRARY_ROOT", library.string()}});
        ASSERT_GT(program, 0);
        ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
            << session.ReadLog("crates.log");
        for (const char* crate : {"Deep House.crate", "crate 1.crate"}) {
            const auto dropped =
                session.Tool({testsupport::SystemPython(), script, session.ProgramWindows().front(), music.string()});
            ASSERT_EQ(dropped.status, 0) << dropped.output << session.ReadLog("crates.log");
            EXPECT_TRUE(XvfbSession::WaitFor([&] { return tracksIn(crate) == 2; }, 30s))
                << crate << session.ReadLog("crates.log");
        }
        ::kill(program, SIGTERM);
        EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("crates.log");
    }
    const std::string order = (library / "neworder.pref").string();
    EXPECT_TRUE(fs::exists(order));

    // The next run reads both crates (kAddedCrate for each) and keeps them.
    const std::string messages = (session.Home() / "messages.txt").string();
    const pid_t program = session.StartProgram(
        "again.log", {{"TARVEX_LIBRARY_ROOT", library.string()}, {"TARVEX_TRACE", "1"}, {"TARVEX_TRACE_MESSAGES", messages}});
    ASSERT_GT(program, 0);
    auto added = [&] {
        std::ifstream in(messages);
        std::ostringstream text;
        text << in.rdbuf();
        size_t n = 0;
        for (size_t at = text.str().find("kAddedCrate"); at != std::string::npos;
             at = text.str().find("kAddedCrate", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return added() >= 2; }, 30s)) << session.ReadLog("again.log");
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("again.log");
    EXPECT_EQ(tracksIn("Deep House.crate"), 2u);
    EXPECT_EQ(tracksIn("crate 1.crate"), 2u);
}

} // namespace

namespace {

// One run of the library in this process: the database manager with the
// drive of the main library folder open, and the history manager.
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
    // The session's entries as its file holds them (each with a reference
    // for the caller), read as a view would: held, waited for, let go.
    std::vector<CSongReviewEntry*> ReadEntries(CSongReviewSession* session)
    {
        history.AcquireSession(session);
        EXPECT_TRUE(XvfbSession::WaitFor(
            [&] {
                DeliverPostedMessages();
                return session->IsLoaded();
            },
            10s));
        std::vector<CSongReviewEntry*> entries = session->CopyEntries();
        history.ReleaseSession(session);
        return entries;
    }
    static constexpr uint16_t kKey = 61;
    CDatabaseManager database;
    CSongReviewManager history;
};

// The running program makes the history manager at its start-up step and
// reads the history at start; a session recorded before is there after its
// run, with its entries.
TEST(ProgramLibrary, TheProgramLoadsTheHistoryAtStartAndKeepsIt)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path library = session.Home() / "Library";
    fs::create_directories(library);
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", library.string());
    uint32_t recorded = 0;
    {
        HistoryRun run(library);
        ASSERT_TRUE(run.WaitForJournal());
        CSongInfo* song = CreateSongInfoForPath(0, u"/music/Recorded.mp3", false);
        song->AddRef();
        song->SetTitle(u"Recorded");
        ASSERT_NE(run.history.AddSongToLiveSession(song, 1), nullptr);
        song->Release();
        recorded = run.history.GetLiveSession()->GetSessionId();
        run.history.EndCurrentSession();
    }

    const std::string messages = (session.Home() / "messages.txt").string();
    const pid_t program = session.StartProgram(
        "history.log", {{"TARVEX_LIBRARY_ROOT", library.string()}, {"TARVEX_TRACE", "1"}, {"TARVEX_TRACE_MESSAGES", messages}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("history.log");
    auto traced = [&] {
        std::ifstream in(messages);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return traced().find("bus kReadSongReviewJournal") != std::string::npos; }, 20s));
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("history.log");
    EXPECT_NE(session.ReadLog("history.log").find("start-up: create CSongReviewManager"), std::string::npos)
        << session.ReadLog("history.log");

    // The next run (this process again) finds the session and its entry.
    HistoryRun next(library);
    ASSERT_TRUE(next.WaitForJournal());
    std::vector<CSongReviewSession*> sessions = next.history.CopySessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->GetSessionId(), recorded);
    std::vector<CSongReviewEntry*> entries = next.ReadEntries(sessions[0]);
    EXPECT_EQ(entries.size(), 1u);
    for (CSongReviewEntry* entry : entries)
        entry->Release();
    for (CSongReviewSession* held : sessions)
        held->Release();
}

// A deck load in the running program is recorded: a track loaded on deck 1
// (TARVEX_LOAD_DECK) and played joins the live session, whose file holds
// the entry while the program runs; after the exit the session has ended
// and a new run reads it with that entry.
TEST(ProgramLibrary, ATrackLoadedOnADeckInTheRunningProgramIsInTheHistoryAfterItsExit)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("sox");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path library = session.Home() / "Library";
    const fs::path track = session.Home() / "Warm Up.wav";
    const auto made = testsupport::RunCommand(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track.string(), "synth", "20", "sine", "330"});
    ASSERT_EQ(made.status, 0) << made.output;
    const pid_t program = session.StartProgram(
        "played.log", {{"TARVEX_LIBRARY_ROOT", library.string()}, {"TARVEX_LOAD_DECK", "0:" + track.string() + ":play"}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("played.log");
    // The entry reaches the session's file while the program runs.
    const fs::path sessions = library / "History" / "Sessions";
    auto entryRecords = [&] {
        std::error_code error;
        for (fs::directory_iterator it(sessions, error), end; !error && it != end; it.increment(error)) {
            const std::string dump = LibInspect({"dump", it->path().string()});
            if (dump.find("\noent") != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(XvfbSession::WaitFor(entryRecords, 30s)) << session.ReadLog("played.log");
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("played.log");

    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", library.string());
    HistoryRun next(library);
    ASSERT_TRUE(next.WaitForJournal());
    std::vector<CSongReviewSession*> held = next.history.CopySessions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0]->HasEndTime()); // ended at the exit
    std::vector<CSongReviewEntry*> entries = next.ReadEntries(held[0]);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(WideToUtf8(entries[0]->GetText(kColumnPath)), track.string());
    EXPECT_EQ(WideToUtf8(entries[0]->GetText(kColumnDeck)), "1");
    for (CSongReviewEntry* entry : entries)
        entry->Release();
    for (CSongReviewSession* each : held)
        each->Release();
}

// Ctrl+N records the mix of a connected controller's device (an ALSA file
// PCM) and Ctrl+N again saves it into "Recording": the file carries its
// title and a "Recorded" comment (mutagen), and it is in the library and
// in the crate "Recorded" that the exit saves (libinspect).
TEST(ProgramLibrary, ARecordingMadeWithCtrlNJoinsTheLibraryAndTheRecordedCrate)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdotool");
    REQUIRE_TOOL(testsupport::SystemPython());
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    soundtest::WriteAsoundrc(session.Home());
    const fs::path library = session.Home() / "Library";
    const fs::path script = session.Home() / "controller.txt";
    std::ofstream(script) << "wait 500\nplug MixTrack Pro\nwait 600000\n";
    const pid_t program = session.StartProgram("recording.log", {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                                {"TARVEX_MIDI_SCRIPT", script.string()},
                                                                {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("recording.log");
    // The device runs once the controller's mode is on.
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::exists(session.Home() / "out2.raw"); }, 30s))
        << session.ReadLog("recording.log");
    // The recording file appears as soon as Ctrl+N reaches the program (a
    // key sent before the window takes input is lost: it is sent again).
    const fs::path temp = library / "Recording temp" / "Tarvex Recording 1.aif";
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            session.Tool({"xdotool", "key", "ctrl+n"});
            return XvfbSession::WaitFor([&] { return fs::exists(temp); }, 3s);
        },
        30s))
        << session.ReadLog("recording.log");
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::file_size(temp) > 54 + 44100; }, 30s))
        << session.ReadLog("recording.log");
    session.Tool({"xdotool", "key", "ctrl+n"});
    const fs::path saved = library / "Recording" / "Tarvex Recording 1.aif";
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::exists(saved); }, 30s)) << session.ReadLog("recording.log");
    ::kill(program, SIGTERM);
    ASSERT_EQ(XvfbSession::WaitExit(program, 60s), 0) << session.ReadLog("recording.log");

    const auto tags = testsupport::RunCommand({testsupport::SystemPython(), "-c", R"PY(
import sys, mutagen.aiff
tags = mutagen.aiff.AIFF(sys.argv[1]).tags
print(tags["TIT2"].text[0])
print([c.text[0] for k, c in tags.items() if k.startswith("COMM")][0][:9])
)PY",
                                               saved.string()});
    EXPECT_EQ(tags.status, 0) << tags.output;
    EXPECT_EQ(tags.output, "Tarvex Recording 1\nRecorded \n");
    const std::vector<std::string> tracks = testsupport::TrackPathsOf(LibInspect({"tracks", library.string()}));
    EXPECT_NE(std::find(tracks.begin(), tracks.end(), saved.string()), tracks.end())
        << LibInspect({"tracks", library.string()});
    const fs::path crate = library / "Subcrates" / "Recorded.crate";
    ASSERT_TRUE(fs::exists(crate));
    EXPECT_NE(LibInspect({"dump", crate.string()}).find("Tarvex Recording 1.aif"), std::string::npos);
}

} // namespace
