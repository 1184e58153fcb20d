// The running program with the iTunes library turned on in its settings
// and a smart crate file in its library folder: at start the iTunes
// library is imported into the library, the smart crates refresh after it,
// and at exit the library file holds the iTunes tracks and the smart
// crate's file its new result (both read by libinspect).
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "library/iTunesImporter.h"
#include "platform/Drives.h"
#include "tests/app/XvfbSession.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::LibInspect;

TEST(ProgramSmartCrates, TheITunesLibraryIsImportedAtStartAndASmartCrateRefreshesAfterIt)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xwininfo");
    REQUIRE_TOOL("sox");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const fs::path music = session.Home() / "Tracks";
    const fs::path library = session.Home() / "Library";
    const fs::path itunes = session.Home() / "iTunes Library.xml";
    fs::create_directories(music);
    fs::create_directories(library / "SmartCrates");
    for (const char* name : {"lunar one.wav", "solar.wav", "lunar two.wav"})
        ASSERT_TRUE(testsupport::WriteSine(music / name, 0.2, 440));
    // iTunes knows two of them; "lunar two" is not in iTunes.
    const std::string script = R"PY(
import plistlib, sys, urllib.parse
music, out = sys.argv[1], sys.argv[2]
def track(n, name, artist, file):
    return {"Track ID": n, "Name": name, "Artist": artist, "Kind": "WAV audio file",
            "Location": "file://" + urllib.parse.quote(music + "/" + file)}
library = {"Tracks": {"1": track(1, "Moon", "Lunar Tide", "lunar one.wav"),
                      "2": track(2, "Sun", "Solar", "solar.wav")},
           "Playlists": [{"Name": "Set", "Playlist Persistent ID": "P1",
                          "Playlist Items": [{"Track ID": 2}, {"Track ID": 1}]}]}
with open(out, "wb") as f:
    plistlib.dump(library, f, fmt=plistlib.FMT_XML)
)PY";
    const auto written = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, music.string(), itunes.string()});
    ASSERT_EQ(written.status, 0) << written.output;
    const fs::path smart = library / "SmartCrates" / "Lunar.scrate";
    EXPECT_EQ(LibInspect({"smartcrate-write", smart.string(), "7:cond_con_str:lunar"}), "1\n");
    {
        // The settings the program reads (its own HOME).
        testsupport::ScopedEnvironment env;
        env.Set("HOME", session.Home().string());
        env.Set("XDG_CONFIG_HOME", (session.Home() / ".config").string());
        ASSERT_EQ(WriteSettingDword(CiTunesThreadedTask::kReadLibrarySetting, 1), 0);
        WriteSettingString(CiTunesThreadedTask::kLibraryPathSetting, Utf8ToWide(itunes.string()));
    }

    const pid_t program = session.StartProgram("itunes.log", {{"TARVEX_LIBRARY_ROOT", library.string()}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
        << session.ReadLog("itunes.log");
    // The import and the refresh passes (100 ms apart) while it runs.
    auto imported = [&] {
        if (!fs::exists(library / "database V2"))
            return false;
        const std::string tracks = LibInspect({"tracks", library.string()});
        return tracks.find("lunar one.wav") != std::string::npos && tracks.find("solar.wav") != std::string::npos;
    };
    EXPECT_TRUE(XvfbSession::WaitFor(imported, 30s)) << session.ReadLog("itunes.log");
    ::usleep(2000000);
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog("itunes.log");

    const std::string tracks = LibInspect({"tracks", library.string()});
    for (const char* title : {"\"title\":\"Moon\"", "\"title\":\"Sun\""})
        EXPECT_NE(tracks.find(title), std::string::npos) << title << "\n" << tracks;
    EXPECT_NE(tracks.find("\"itunes\":true"), std::string::npos) << tracks;
    EXPECT_EQ(tracks.find("lunar two.wav"), std::string::npos) << tracks;

    platform::Drive drive;
    const std::string root = platform::FindDriveForPath(library.string(), drive) ? drive.rootText : "/";
    const std::string crate = LibInspect({"smartcrate", smart.string(), "--root", root});
    EXPECT_NE(crate.find("lunar one.wav"), std::string::npos) << crate;
    EXPECT_EQ(crate.find("solar.wav"), std::string::npos) << crate;
    EXPECT_NE(crate.find("\"operator\":\"cond_con_str\",\"value\":\"lunar\""), std::string::npos) << crate;
}

} // namespace
