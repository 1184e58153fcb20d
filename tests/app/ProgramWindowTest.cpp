// The real program on a private X server: one window, one instance, the
// screen-size check, the tick rate and orderly exits.
#include "gui/screens/BuiltInLayout.h"
#include "tests/app/XvfbSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace std::chrono_literals;

#define REQUIRE_X_TOOLS()                 \
    REQUIRE_TOOL("Xvfb");                 \
    REQUIRE_TOOL("xwininfo");             \
    REQUIRE_TOOL("xdotool")

std::pair<int, int> WindowSize(const XvfbSession& session, const std::string& id)
{
    const auto result = session.Tool({"xdotool", "getwindowgeometry", "--shell", id});
    int width = 0, height = 0;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("WIDTH=", 0) == 0)
            width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0)
            height = std::stoi(line.substr(7));
    }
    return {width, height};
}

size_t CountLines(const std::string& log, const std::string& prefix)
{
    size_t count = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0)
            ++count;
    return count;
}

} // namespace

TEST(ProgramWindow, OneWindowOneInstanceAndOrderlyExitOnSigterm)
{
    REQUIRE_X_TOOLS();
    REQUIRE_TOOL("ldd");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());

    const pid_t first = session.StartProgram("first.log");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 15s))
        << session.ReadLog("first.log");
    const auto windows = session.ProgramWindows();
    const auto [width, height] = WindowSize(session, windows.front());
    EXPECT_GE(width, 1024);
    EXPECT_GE(height, 700);
    // Libraries a feature opens when it is first used are not linked: the
    // HTTPS post library, PortAudio (opened on the sound-device preloading
    // thread), RtMidi (the first MIDI port list), libevent's TLS part and
    // OpenSSL (the first https connection). Those not used yet are not
    // loaded: no post, no https connection (the analytics endpoint of the
    // test is plain http) and no controller to list MIDI ports for.
    {
        // What the loader maps at start, dependencies of dependencies too.
        const auto linked = session.Tool({"ldd", (testsupport::BinaryDir() / "app" / "tarvex").string()});
        EXPECT_NE(linked.output.find("libSDL2"), std::string::npos) << linked.output;
        for (const char* library : {"libcurl", "libportaudio", "libjack", "libdb-", "librtmidi", "libevent_openssl",
                                    "libssl.so", "libcrypto.so"})
            EXPECT_EQ(linked.output.find(library), std::string::npos) << library << " is linked";
        std::ifstream maps("/proc/" + std::to_string(first) + "/maps");
        const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        EXPECT_NE(mapped.find("libc.so"), std::string::npos);
        for (const char* library : {"libcurl", "libgnutls", "librtmidi", "libevent_openssl", "libssl.so",
                                    "libcrypto.so"})
            EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is loaded";
    }

    // A second start finds the first and leaves at once, with no window
    // (the bound is generous for loaded, sanitized test machines).
    const pid_t second = session.StartProgram("second.log");
    EXPECT_EQ(XvfbSession::WaitExit(second, 10s), 0);
    EXPECT_EQ(session.ProgramWindows().size(), 1u);

    // Let the tick run, then end the first one with SIGTERM: the orderly exit.
    ::usleep(2000000);
    // Once the first frame is out, the window manager is told the window's
    // minimum size.
    // minimum size (xprop comes with xwininfo).
    const auto hints = session.Tool({"xprop", "-id", windows.front(), "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.output.find("minimum size: 1024 by 700"), std::string::npos) << hints.output;
    ::kill(first, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(first, 10s), 0);
    const std::string log = session.ReadLog("first.log");
    EXPECT_NE(log.find("start-up: create CSyncManager"), std::string::npos) << log;
    EXPECT_NE(log.find("start-up: create CMetadataManager"), std::string::npos) << log;
    EXPECT_NE(log.find("shutdown: UnloadBaseManagers"), std::string::npos) << log;

    // The tick ran: about 62.5 a second over the two seconds waited. A
    // loaded machine may deliver fewer, never more than the run allows.
    const size_t ticksAt = log.find("ticks: ");
    ASSERT_NE(ticksAt, std::string::npos);
    const double ticks = std::stod(log.substr(ticksAt + 7));
    EXPECT_GT(ticks, 10.0);
    EXPECT_LT(ticks, 60 * 62.5); // bounded by the whole run, start-up included

    // A killed instance does not block the next start.
    const pid_t third = session.StartProgram("third.log");
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 15s));
    ::kill(third, SIGKILL);
    XvfbSession::WaitExit(third, 5s);
    const pid_t fourth = session.StartProgram("fourth.log");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 15s));
    ::kill(fourth, SIGINT);
    EXPECT_EQ(XvfbSession::WaitExit(fourth, 10s), 0);
}

TEST(ProgramWindow, TooSmallScreenShowsTheMessageAndCreatesNoManager)
{
    REQUIRE_X_TOOLS();
    XvfbSession session(1024, 699);
    ASSERT_TRUE(session.Running());
    const pid_t program = session.StartProgram("small.log");
    ASSERT_GT(program, 0);
    const std::string message = "Tarvex DJ zarno requires a minimum screen resolution of 1024 x 700";
    // Generous deadlines: on a loaded machine the program under the
    // sanitizers may take many seconds to show its box and to end.
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ReadLog("small.log").find(message) != std::string::npos; },
                                     60s))
        << session.ReadLog("small.log");
    // The message box waits for the user: dismiss it with a key (again
    // until it ends: a key sent before the box maps is lost). It is the
    // top-level window with the program's title and no window class.
    int status = -1;
    XvfbSession::WaitFor(
        [&] {
            const auto tree = session.Tool({"xwininfo", "-root", "-children"});
            std::istringstream lines(tree.output);
            std::string line;
            while (std::getline(lines, line)) {
                if (line.find("\"Tarvex DJ zarno\": ()") == std::string::npos)
                    continue;
                std::istringstream words(line);
                std::string id;
                words >> id;
                session.Tool({"xdotool", "key", "--window", id, "Return"});
            }
            status = XvfbSession::WaitExit(program, 300ms);
            return status >= 0;
        },
        90s);
    if (status < 0) {
        ::kill(program, SIGKILL);
        XvfbSession::WaitExit(program, 10s);
    }
    EXPECT_EQ(status, 1) << "a refused screen is a failed start\n" << session.ReadLog("small.log");
    const std::string log = session.ReadLog("small.log");
    EXPECT_EQ(CountLines(log, "start-up: "), 0u) << log;
}

// A display that cannot be reached is no display: the program says so and
// ends, instead of running with a window drawn in memory that no one sees.
TEST(ProgramWindow, AnUnreachableDisplayEndsTheStartWithItsMessage)
{
    REQUIRE_X_TOOLS();
    XvfbSession session(1024, 700); // for the program's HOME
    ASSERT_TRUE(session.Running());
    for (const char* display : {"", ":", "unix:/nonexistent/display/0"}) {
        SCOPED_TRACE(std::string("DISPLAY=") + display);
        const std::string log = "unreachable.log";
        std::filesystem::remove(session.Home() / log);
        const pid_t program = session.StartProgram(log, {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}});
        ASSERT_GT(program, 0);
        const int status = XvfbSession::WaitExit(program, 60s);
        if (status < 0) {
            ::kill(program, SIGKILL);
            XvfbSession::WaitExit(program, 10s);
        }
        const std::string text = session.ReadLog(log);
        EXPECT_EQ(status, 1) << text;
        EXPECT_NE(text.find("No display to open the window on."), std::string::npos) << text;
        EXPECT_EQ(CountLines(text, "start-up: "), 0u) << text;
    }
}

TEST(ProgramWindow, ExactMinimumScreenStartsNormally)
{
    REQUIRE_X_TOOLS();
    XvfbSession session(1024, 700);
    ASSERT_TRUE(session.Running());
    const pid_t program = session.StartProgram("exact.log");
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 15s))
        << session.ReadLog("exact.log");
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 10s), 0);
    EXPECT_GT(CountLines(session.ReadLog("exact.log"), "start-up: "), 0u);
}

// Without a sound output the log says so once, in our words; what ALSA and
// JACK print while the devices are probed reaches it only when tracing.
// The HOME's ALSA configuration adds a device whose open fails, so ALSA
// has something to say on any machine, and the preview is pointed at a
// device that does not exist, so no output opens on any machine.
TEST(ProgramWindow, WithoutASoundOutputTheLogSaysSoOnceAndHoldsNoLibraryNoise)
{
    REQUIRE_X_TOOLS();
    XvfbSession session(1024, 700);
    ASSERT_TRUE(session.Running());
    {
        std::ofstream asoundrc(session.Home() / ".asoundrc");
        asoundrc << "pcm.tarvex_broken { type plug slave.pcm \"tarvex_missing\" }\n";
    }
    auto run = [&](const std::string& logName, const std::string& trace) {
        const pid_t program = session.StartProgram(
            logName, {{"TARVEX_TRACE", trace}, {"TARVEX_PREVIEW_DEVICE", "tarvex_missing"}});
        EXPECT_TRUE(XvfbSession::WaitFor([&] { return session.ProgramWindows().size() == 1; }, 30s))
            << session.ReadLog(logName);
        // The preview starts right after the screen is built.
        XvfbSession::WaitFor([&] { return CountLines(session.ReadLog(logName), "No sound output") > 0; }, 20s);
        ::kill(program, SIGTERM);
        EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog(logName);
        return session.ReadLog(logName);
    };

    const std::string quiet = run("quiet.log", "0");
    EXPECT_EQ(CountLines(quiet, "No sound output: no output device named tarvex_missing;"), 1u) << quiet;
    std::string lower = quiet;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("alsa"), std::string::npos) << quiet;
    EXPECT_EQ(lower.find("jack"), std::string::npos) << quiet;
    EXPECT_EQ(lower.find("pcm"), std::string::npos) << quiet;

    // Tracing, ALSA's words come through, marked as its own.
    const std::string traced = run("traced.log", "1");
    EXPECT_EQ(CountLines(traced, "No sound output: "), 1u) << traced;
    EXPECT_EQ(traced.find("ALSA lib"), std::string::npos) << traced;
    std::istringstream lines(traced);
    std::string line;
    bool routed = false;
    while (std::getline(lines, line))
        routed = routed || (line.rfind("alsa: ", 0) == 0 && line.find("tarvex_missing") != std::string::npos);
    EXPECT_TRUE(routed) << traced;
}

// SIGTERM runs the exit steps and ends with status 0 also when the layout
// has no "Exit Yes" (the forced exit starts the sequence by itself).
TEST(ProgramWindow, SigtermRunsTheExitStepsWithoutAnExitYesElement)
{
    REQUIRE_X_TOOLS();
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    std::string document = BuiltInLayoutDocument();
    const size_t at = document.find("<CGUIButton id=\"Exit Yes\"");
    ASSERT_NE(at, std::string::npos);
    document.erase(at, document.find("/>", at) + 2 - at);
    ASSERT_EQ(document.find("\"Exit Yes\""), std::string::npos);
    const std::filesystem::path layout = session.Home() / "layout.xml";
    std::ofstream(layout) << document;

    const std::filesystem::path dump = session.Home() / "rects.txt";
    const pid_t program = session.StartProgram(
        "program.log",
        {{"TARVEX_TRACE", "1"}, {"TARVEX_LAYOUT_FILE", layout.string()}, {"TARVEX_DUMP_LAYOUT", dump.string()}});
    ASSERT_GT(program, 0);
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 15s))
        << session.ReadLog("program.log");
    // The screens were built from that document.
    std::stringstream rects;
    rects << std::ifstream(dump).rdbuf();
    EXPECT_NE(rects.str().find("Exit No"), std::string::npos) << rects.str();
    EXPECT_EQ(rects.str().find("Exit Yes"), std::string::npos);
    ::kill(program, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(program, 10s), 0);
    const std::string log = session.ReadLog("program.log");
    const size_t first = log.find("exit: 1 stop input");
    const size_t last = log.find("exit: 15 shutdown");
    const size_t order = log.find("shutdown: delete");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_LT(first, last);
    EXPECT_LT(last, order);
    EXPECT_EQ(log.find("could not be read"), std::string::npos) << log;
}

// Without a session bus (no address, no bus socket in the runtime folder),
// opening the display starts no other program when there is no launcher
// that could start a bus; where one is installed it is still asked. Seen
// from the faults of the program's waited-for children (/proc stat).
TEST(ProgramWindow, WithNoSessionBusOpeningTheDisplayRunsALauncherOnlyWhereOneExists)
{
    REQUIRE_X_TOOLS();
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "a session bus address is set for the tests";
    if (::access("/usr/bin/dbus-launch", X_OK) == 0)
        GTEST_SKIP() << "the bus launcher is installed where the bus library always finds it";
    XvfbSession session(1024, 700);
    ASSERT_TRUE(session.Running());
    const std::filesystem::path marker = session.Home() / "launcher-ran";
    const std::filesystem::path withLauncher = session.Home() / "with-launcher";
    const std::filesystem::path withoutLauncher = session.Home() / "without-launcher";
    std::filesystem::create_directories(withLauncher);
    std::filesystem::create_directories(withoutLauncher);
    {
        std::ofstream launcher(withLauncher / "dbus-launch");
        launcher << "#!/bin/sh\n: > '" << marker.string() << "'\nexit 1\n";
    }
    std::filesystem::permissions(withLauncher / "dbus-launch", std::filesystem::perms::owner_all);

    struct Case {
        const char* name;
        std::filesystem::path path;
        bool launcherRuns;
    };
    for (const Case& c : {Case{"without", withoutLauncher, false}, Case{"with", withLauncher, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(marker);
        const std::string log = std::string(c.name) + ".log";
        const pid_t program = session.StartProgram(log, {{"PATH", c.path.string()}});
        ASSERT_GT(program, 0);
        ASSERT_TRUE(XvfbSession::WaitFor(
            [&] { return session.ReadLog(log).find("first full frame:") != std::string::npos; }, 60s))
            << session.ReadLog(log);
        // Fields after the command's closing parenthesis: state is the
        // first, cminflt the ninth.
        std::ifstream statFile("/proc/" + std::to_string(program) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 9; ++i)
            fields >> field;
        const long long childFaults = std::stoll(field);
        ::kill(program, SIGTERM);
        EXPECT_EQ(XvfbSession::WaitExit(program, 20s), 0) << session.ReadLog(log);
        EXPECT_EQ(std::filesystem::exists(marker), c.launcherRuns);
        if (c.launcherRuns)
            EXPECT_GT(childFaults, 0);
        else
            EXPECT_EQ(childFaults, 0);
    }
}
