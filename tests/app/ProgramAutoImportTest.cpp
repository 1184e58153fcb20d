// The running program at start: music left in "Auto Import" joins the
// library (files moved, songs and crates saved at exit, read back by
// libinspect), and the disc in the drive (a disc image) becomes its CD.
#include "tests/app/XvfbSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ProgramAutoImport, MusicInAutoImportJoinsTheLibraryAtStart)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("sox");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path library = session.Home() / "Library";
    const fs::path watched = library / "Auto Import";
    fs::create_directories(watched / "Set 1");
    for (const char* name : {"a.wav", "Set 1/b.wav"})
        ASSERT_TRUE(testsupport::WriteSine(watched / name, 0.2, 440));
    std::ofstream(watched / "notes.txt") << "stays";
    std::ofstream(session.Home() / "disc.bin", std::ios::binary) << std::string(2352 * 75, '\0');
    std::ofstream(session.Home() / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const fs::path trace = session.Home() / "messages.txt";

    const pid_t program = session.StartProgram("autoimport.log", {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                                  {"TARVEX_CD_IMAGE", (session.Home() / "disc.cue").string()},
                                                                  {"TARVEX_TRACE_MESSAGES", trace.string()}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("autoimport.log");
    const fs::path latest = library / "Imported" / "Latest Import";
    EXPECT_TRUE(fs::exists(latest / "a.wav"));
    EXPECT_TRUE(fs::exists(library / "Imported" / "Set 1" / "b.wav"));
    EXPECT_TRUE(fs::exists(watched / "notes.txt"));
    EXPECT_FALSE(fs::exists(watched / "a.wav"));
    const fs::path crates = library / "Subcrates";
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return fs::exists(crates / "Latest Import.crate") && fs::exists(crates / "Set 1.crate"); }, 30s));
    const std::vector<unsigned char> messages = testsupport::ReadFileBytes(trace);
    EXPECT_NE(std::string(messages.begin(), messages.end()).find("bus kAddAudioCD"), std::string::npos);
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("autoimport.log");

    const std::string tracks = testsupport::LibInspect({"tracks", library.string()});
    EXPECT_NE(tracks.find((latest / "a.wav").string()), std::string::npos) << tracks;
    EXPECT_NE(tracks.find((library / "Imported" / "Set 1" / "b.wav").string()), std::string::npos) << tracks;
    EXPECT_NE(testsupport::LibInspect({"dump", (crates / "Latest Import.crate").string()}).find("a.wav"),
              std::string::npos);
    EXPECT_NE(testsupport::LibInspect({"dump", (crates / "Set 1.crate").string()}).find("b.wav"), std::string::npos);
}

} // namespace
