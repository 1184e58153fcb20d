// The running program finds a controller through the device layer: the
// test-only TARVEX_MIDI_SCRIPT plugs a MixTrack Pro into the fake MIDI
// backend, the program switches to that controller's mode (the layout dump's
// "#mode" line) and back to the disconnected mode when it is unplugged. The
// sound device is an ALSA file PCM.
#include "tests/app/XvfbSession.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

int DumpedMode(const std::filesystem::path& dump)
{
    std::ifstream in(dump);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("#mode ", 0) == 0)
            return std::atoi(line.c_str() + 6);
    return -1;
}

TEST(ProgramController, APluggedControllerSwitchesTheModeAndUnpluggingSwitchesBack)
{
    REQUIRE_TOOL("Xvfb");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    soundtest::WriteAsoundrc(session.Home());
    const auto script = session.Home() / "controller.txt";
    std::ofstream(script) << "wait 3000\nplug MixTrack Pro\nwait 6000\nunplug MixTrack Pro\nwait 600000\n";
    const auto dump = session.Home() / "layout.txt";
    const pid_t pid = session.StartProgram("controller.log", {{"TARVEX_MIDI_SCRIPT", script.string()},
                                                             {"TARVEX_DUMP_LAYOUT", dump.string()},
                                                             {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}});
    ASSERT_GT(pid, 0);
    auto modeIs = [&](int mode) {
        std::filesystem::remove(dump);
        ::kill(pid, SIGUSR1);
        return XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 5s) && DumpedMode(dump) == mode;
    };
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 60s)) << session.ReadLog("controller.log");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return modeIs(849); }, 30s))
        << "MixTrack Pro's mode; last " << DumpedMode(dump) << "\n" << session.ReadLog("controller.log");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return modeIs(837); }, 30s))
        << "disconnected again; last " << DumpedMode(dump) << "\n" << session.ReadLog("controller.log");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(pid, 60s), 0) << session.ReadLog("controller.log");
}

} // namespace
