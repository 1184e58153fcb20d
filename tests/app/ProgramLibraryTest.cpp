// The running program and its library: a library made by the headless
// import loads at start-up and is saved again, compacted, at exit; a folder
// dropped on the window is imported.
#include "tests/app/XvfbSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string LibInspect(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {(testsupport::BinaryDir() / "tools" / "libinspect").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testsupport::CommandResult result = testsupport::RunCommand(argv);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// The "path" values of libinspect's track list, in order.
std::vector<std::string> TrackPaths(const std::string& json)
{
    std::vector<std::string> paths;
    for (size_t at = json.find("\"path\":\""); at != std::string::npos; at = json.find("\"path\":\"", at + 1)) {
        const size_t start = at + 8;
        paths.push_back(json.substr(start, json.find('"', start) - start));
    }
    return paths;
}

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
    for (const char* name : {"a.wav", "Sub/b.wav", "Sub/c.wav"}) {
        const auto made = testsupport::RunCommand(
            {"sox", "-n", "-r", "44100", "-c", "2", (music / name).string(), "synth", "0.2", "sine", "440"});
        ASSERT_EQ(made.status, 0) << made.output;
    }
    EXPECT_EQ(LibInspect({"import", library.string(), music.string()}), "3\n");
    const fs::path file = library / "database V2";
    ASSERT_TRUE(fs::exists(file));
    const std::vector<std::string> before = TrackPaths(LibInspect({"tracks", library.string()}));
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
    EXPECT_EQ(TrackPaths(LibInspect({"tracks", library.string()})), before);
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
    for (const char* name : {"a.wav", "Sub/b.wav", "Sub/c.aiff"}) {
        const auto made = testsupport::RunCommand(
            {"sox", "-n", "-r", "44100", "-c", "2", (music / name).string(), "synth", "0.2", "sine", "440"});
        ASSERT_EQ(made.status, 0) << made.output;
    }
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
        std::vector<std::string> paths = TrackPaths(LibInspect({"tracks", library.string()}));
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return stored().size() == expected.size(); }, 30s))
        << session.ReadLog("drop.log");
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("drop.log");
    EXPECT_EQ(stored(), expected);
}

} // namespace
