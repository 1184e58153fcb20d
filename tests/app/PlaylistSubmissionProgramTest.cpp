// The running program sends a history session to the playlist service
// stand-in on 127.0.0.1 (HTTPS, its certificate trusted through the CA
// file setting): HISTORY, START, the session chosen, Export with the
// service as the format, Enter on the warning; the service receives the
// session, the page opens once in the (fake) browser, and the service's id
// of the session is in the history file after the program ends.

#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "tests/app/HistoryPanelSteps.h"
#include "tests/app/ProgramScreen.h"
#include "tests/online/spins/PlaylistServiceStub.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Waits for a line of the message trace that holds `text`.
bool TraceHas(const ProgramScreen& screen, const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return XvfbSession::WaitFor([&] { return screen.Trace().find(text) != std::string::npos; }, timeout);
}

} // namespace

TEST(PlaylistSubmissionProgram, ExportToTheServiceSendsTheChosenSessionAndOpensItsPageOnce)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("openssl");
    ProgramScreen screen(1280, 800);
    const fs::path home = screen.Session().Home();
    testsupport::TempDir outside; // the service's files and the fake browser
    const fs::path work = outside.Path();
    ASSERT_TRUE(spinstest::MakeCertificate(work / "cert.pem", work / "key.pem", "IP:127.0.0.1"));
    spinstest::PlaylistService service(work / "service", work / "cert.pem", work / "key.pem");
    ASSERT_GT(service.Port(), 0);
    {
        // The program reads the settings under its own HOME.
        testsupport::ScopedEnvironment env;
        env.Set("HOME", home.string());
        env.Set("XDG_CONFIG_HOME", (home / ".config").string());
        WriteSettingString(u"playlist_service_host", u"127.0.0.1");
        WriteSettingString(u"playlist_service_port", Utf8ToWide(service.PortText()));
        WriteSettingString(u"playlist_service_ca_file", Utf8ToWide((work / "cert.pem").string()));
    }
    fs::create_directories(work / "bin");
    std::ofstream(work / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '"
                                             << (work / "browser.txt").string() << "'\n";
    fs::permissions(work / "bin" / "xdg-open", fs::perms::owner_all);
    const fs::path library = home / "library";
    fs::create_directories(library);
    const std::map<std::string, std::string> env = {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                    {"TARVEX_TRACE_MESSAGES", screen.TracePath().string()},
                                                    {"PATH", (work / "bin").string() + ":" + std::getenv("PATH")}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(historysteps::OpenWithNewSession(screen)) << screen.Log() << screen.Trace();

    // The session's row (under today's period row) chosen, Export pressed
    // with the service as the format, the warning answered yes.
    ASSERT_TRUE(historysteps::OpenSubmitWarning(screen)) << screen.Trace();
    screen.Key("Return");
    ASSERT_TRUE(screen.WaitForTrace("bus kSubmitVoDorizPopupYes data 1")) << screen.Trace();

    // The service got the session; the submission finished.
    ASSERT_TRUE(service.WaitForRequests(1)) << screen.Log();
    ASSERT_TRUE(TraceHas(screen, "bus kFinishedSubmission ")) << screen.Trace();
    const auto sent = testsupport::RunCommand(
        {testsupport::SystemPython(), "-c",
         "import sys, zlib, xml.etree.ElementTree as E\n"
         "r = E.fromstring(zlib.decompress(open(sys.argv[1], 'rb').read()).rstrip(b'\\0'))\n"
         "print(r.tag, len(r.findall('session')), r.find('session').get('history_id'))",
         service.BodyFiles().at(0).string()});
    ASSERT_EQ(sent.status, 0) << sent.output;
    EXPECT_EQ(sent.output.rfind("tarvexSMSRequest 1 ", 0), 0u) << sent.output;
    const std::string historyId = sent.output.substr(std::string("tarvexSMSRequest 1 ").size());
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::exists(work / "browser.txt"); }, std::chrono::seconds(10)));
    EXPECT_EQ(analyticstest::ReadText(work / "browser.txt"), "1|https://playlists.example/set/1\n");
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();

    // The service's id of the session is in the history file (UTF-16,
    // big-endian, as the library's records keep text).
    std::string utf16;
    for (char c : "svc-" + historyId.substr(0, historyId.size() - 1)) {
        utf16 += '\0';
        utf16 += c;
    }
    EXPECT_NE(analyticstest::ReadText(library / "History" / "history.database").find(utf16), std::string::npos);
}
