// The running program finds a controller through the device layer: the
// test-only TARVEX_MIDI_SCRIPT plugs a MixTrack Pro into the fake MIDI
// backend, the program switches to that controller's mode (the layout dump's
// "#mode" line) and back to the disconnected mode when it is unplugged. The
// sound device is an ALSA file PCM.
#include "tests/app/XvfbSession.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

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

// The program on a private X server with a controller script for the fake
// MIDI backend, an ALSA file PCM for sound, its layout dumped on SIGUSR1
// and the bytes it writes to controllers listed in a file.
class ControllerProgram {
public:
    ControllerProgram(XvfbSession& session, std::string log, const std::string& script,
                      std::map<std::string, std::string> environment = {})
        : m_session(session), m_log(std::move(log)), m_dump(session.Home() / "layout.txt"),
          m_written(session.Home() / "written.txt")
    {
        soundtest::WriteAsoundrc(session.Home());
        const auto scriptFile = session.Home() / "controller.txt";
        std::ofstream(scriptFile) << script;
        environment["TARVEX_MIDI_SCRIPT"] = scriptFile.string();
        environment["TARVEX_MIDI_WRITTEN"] = m_written.string();
        environment["TARVEX_DUMP_LAYOUT"] = m_dump.string();
        environment["TARVEX_AUDIO_DEVICE"] = "ctrl_sim2";
        m_pid = session.StartProgram(m_log, environment);
    }

    bool Started() const { return m_pid > 0; }
    // The first dump comes with the first frame.
    bool FirstFrame() const { return XvfbSession::WaitFor([&] { return Exists(m_dump); }, 60s); }
    // Asks for a fresh dump of the layout; false when none came.
    bool Dumped() const
    {
        std::filesystem::remove(m_dump);
        ::kill(m_pid, SIGUSR1);
        return XvfbSession::WaitFor([&] { return Exists(m_dump); }, 5s);
    }
    int Mode() const { return DumpedMode(m_dump); }
    bool ModeIs(int mode) const { return Dumped() && Mode() == mode; }
    bool DumpHas(const std::function<bool(const std::string&)>& match) const
    {
        std::ifstream in(m_dump);
        for (std::string line; std::getline(in, line);)
            if (match(line))
                return true;
        return false;
    }
    std::string Written() const { return testsupport::ReadText(m_written); }
    std::vector<std::vector<uint8_t>> Packets() const { return testsupport::WrittenMIDIPackets(Written()); }
    bool WroteAPacket(const std::vector<uint8_t>& bytes) const
    {
        const auto all = Packets();
        return std::find(all.begin(), all.end(), bytes) != all.end();
    }
    std::string Log() const { return m_session.ReadLog(m_log); }
    // Asks the program to leave; its exit status.
    int Stop() const
    {
        ::kill(m_pid, SIGTERM);
        return XvfbSession::WaitExit(m_pid, 60s);
    }

private:
    static bool Exists(const std::filesystem::path& path) { return std::filesystem::exists(path); }

    XvfbSession& m_session;
    std::string m_log;
    std::filesystem::path m_dump;
    std::filesystem::path m_written;
    pid_t m_pid = -1;
};

TEST(ProgramController, APluggedControllerSwitchesTheModeAndUnpluggingSwitchesBack)
{
    REQUIRE_TOOL("Xvfb");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const ControllerProgram program(session, "controller.log",
                                    "wait 3000\nplug MixTrack Pro\nwait 6000\nunplug MixTrack Pro\nwait 600000\n");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.FirstFrame()) << program.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.ModeIs(849); }, 30s))
        << "MixTrack Pro's mode; last " << program.Mode() << "\n" << program.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.ModeIs(837); }, 30s))
        << "disconnected again; last " << program.Mode() << "\n" << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

// The running program gives a plugged controller its row's own document: a
// DDJ-SB's PLAY A (note 0x0B on channel 1, which no other row's document
// binds on that channel) starts deck 0 and deck 0's pause comes from PLAY A again.
TEST(ProgramController, APluggedDDJSBPlaysDeckZeroWithItsOwnMapping)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("sox");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const std::string track = (session.Home() / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "60", "sine",
                                       "440", "vol", "-12dB"})
                  .status,
              0);
    const auto press = session.Home() / "press";
    const auto again = session.Home() / "again";
    std::ostringstream script;
    script << "wait 1000\nplug PIONEER DDJ-SB\nwaitfile " << press.string()
           << "\nin PIONEER DDJ-SB 90 0b 7f\nin PIONEER DDJ-SB 90 0b 00\nwaitfile " << again.string()
           << "\nin PIONEER DDJ-SB 90 0b 7f\nin PIONEER DDJ-SB 90 0b 00\nwait 600000\n";
    const ControllerProgram program(session, "ddjsb.log", script.str(), {{"TARVEX_LOAD_DECK", "0:" + track}});
    ASSERT_TRUE(program.Started());
    auto deckZeroPlays = [&] { return program.DumpHas([](const std::string& line) { return line == "#state 0\tplaying"; }); };
    ASSERT_TRUE(program.FirstFrame()) << program.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.ModeIs(864); }, 30s))
        << "the DDJ-SB's mode; last " << program.Mode() << "\n" << program.Log();
    auto deckZeroHoldsTheTrack = [&] {
        return program.DumpHas([&](const std::string& line) { return line.rfind("#deck 0\t" + track + "\t", 0) == 0; });
    };
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Dumped() && deckZeroHoldsTheTrack(); }, 30s)) << program.Log();
    EXPECT_FALSE(deckZeroPlays());
    std::ofstream(press) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Dumped() && deckZeroPlays(); }, 30s)) << program.Log();
    // The PLAY lamp and its SHIFT copy light.
    const std::vector<uint8_t> lit{0x90, 0x0B, 0x7F, 0x90, 0x47, 0x7F};
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.WroteAPacket(lit); }, 10s)) << program.Written();
    std::ofstream(again) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Dumped() && !deckZeroPlays(); }, 30s)) << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    testsupport::ExpectWholeMIDIMessages(session.Home(), program.Packets());
}

// The controllers served over MIDI alone reach the running program through
// their USB ids: a plugged Twitch switches the screen to its mode, gets its
// start-up byte and is asked for its firmware version until it answers;
// unplugged, the program is back without a controller.
TEST(ProgramController, APluggedTwitchSwitchesToItsModeAndIsAskedForItsVersion)
{
    REQUIRE_TOOL("Xvfb");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const auto answer = session.Home() / "answer";
    const auto leave = session.Home() / "leave";
    std::ostringstream script;
    const auto wrong = session.Home() / "wrong";
    // First a reply of the wrong length, then one cut short by the whole
    // version report that follows it.
    script << "wait 1000\nplug Twitch\nwaitfile " << wrong.string()
           << "\nin Twitch f0 00 20 29 00 70 00 f7\nwaitfile " << answer.string()
           << "\nin Twitch f0 00 20 29 00 70 00\nin Twitch f0 00 20 29 00 70 00 00 00 20 f7\nwaitfile "
           << leave.string() << "\nunplug Twitch\nwait 600000\n";
    const ControllerProgram program(session, "twitch.log", script.str());
    ASSERT_TRUE(program.Started());
    const std::vector<uint8_t> startUp{0xB7, 0x00, 0x01};
    const std::vector<uint8_t> versionRequest{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0xF7};
    ASSERT_TRUE(program.FirstFrame()) << program.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.ModeIs(845); }, 30s))
        << "the Twitch's mode; last " << program.Mode() << "\n" << program.Log();
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return program.WroteAPacket(startUp) && program.WroteAPacket(versionRequest); }, 30s))
        << program.Log();
    const auto asked = [&] {
        const auto all = program.Packets();
        return std::count(all.begin(), all.end(), versionRequest);
    };
    // A reply of the wrong length: a log line, no version on the setup
    // screen, and the version is asked for again.
    const auto firstAsks = asked();
    std::ofstream(wrong) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return program.Log().find("was not a version report") != std::string::npos; }, 30s))
        << program.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return asked() > firstAsks; }, 30s)) << program.Log();
    ASSERT_TRUE(program.Dumped());
    EXPECT_TRUE(program.DumpHas([](const std::string& line) { return line == "#text Firmware Version\t"; }))
        << program.Log();
    std::ofstream(answer) << "1\n";
    // The part cut short is dropped with a log line; the whole report
    // shows its version (32) on the setup screen.
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            return program.Dumped() &&
                   program.DumpHas([](const std::string& line) { return line == "#text Firmware Version\t0x00000020"; });
        },
        30s))
        << program.Log();
    EXPECT_NE(program.Log().find("system-exclusive message cut short"), std::string::npos) << program.Log();
    // Answered, the asking stops: no request in 11 s (it asks every 5 s
    // until answered).
    std::this_thread::sleep_for(3s);
    const auto before = asked();
    std::this_thread::sleep_for(11s);
    EXPECT_EQ(asked(), before) << program.Log();
    std::ofstream(leave) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.ModeIs(837); }, 30s))
        << "disconnected again; last " << program.Mode() << "\n" << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    testsupport::ExpectWholeMIDIMessages(session.Home(), program.Packets());
}

// A plugged Xone:DX is asked for its version at once and answers with a
// control change on channel 1 (major 1, minor 10): the setup screen shows
// "1.10" in "Firmware Version".
TEST(ProgramController, APluggedXoneDXShowsTheVersionItReports)
{
    REQUIRE_TOOL("Xvfb");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    const auto answer = session.Home() / "answer";
    const ControllerProgram program(session, "xonedx.log",
                                    "wait 1000\nplug Allen&Heath Xone:DX\nwaitfile " + answer.string() +
                                        "\nin Allen&Heath Xone:DX b0 01 0a\nwait 600000\n");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.FirstFrame()) << program.Log();
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.ModeIs(842); }, 30s))
        << "the Xone:DX's mode; last " << program.Mode() << "\n" << program.Log();
    const std::vector<uint8_t> versionRequest{0xF0, 0x00, 0x00, 0x1A, 0x0A, 0xF7};
    // The report answers the request (a control change long after it is a
    // fader's, not a version).
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.WroteAPacket(versionRequest); }, 30s)) << program.Log();
    std::ofstream(answer) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            return program.Dumped() &&
                   program.DumpHas([](const std::string& line) { return line == "#text Firmware Version\t1.10"; });
        },
        30s))
        << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

} // namespace
