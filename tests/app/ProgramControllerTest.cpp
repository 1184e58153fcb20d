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

// The running program gives a plugged controller its row's own document: a
// DDJ-SB's PLAY A (note 0x0B on channel 1, which no other row's document
// binds on that channel) starts deck 0 and deck 0's pause comes from PLAY A again.
TEST(ProgramController, APluggedDDJSBPlaysDeckZeroWithItsOwnMapping)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("sox");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    soundtest::WriteAsoundrc(session.Home());
    const std::string track = (session.Home() / "tone.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "60", "sine",
                                       "440", "vol", "-12dB"})
                  .status,
              0);
    const auto press = session.Home() / "press";
    const auto again = session.Home() / "again";
    const auto script = session.Home() / "controller.txt";
    std::ofstream(script) << "wait 1000\nplug PIONEER DDJ-SB\nwaitfile " << press.string()
                          << "\nin PIONEER DDJ-SB 90 0b 7f\nin PIONEER DDJ-SB 90 0b 00\nwaitfile " << again.string()
                          << "\nin PIONEER DDJ-SB 90 0b 7f\nin PIONEER DDJ-SB 90 0b 00\nwait 600000\n";
    const auto dump = session.Home() / "layout.txt";
    const auto written = session.Home() / "written.txt";
    const pid_t pid = session.StartProgram("ddjsb.log", {{"TARVEX_MIDI_SCRIPT", script.string()},
                                                        {"TARVEX_MIDI_WRITTEN", written.string()},
                                                        {"TARVEX_DUMP_LAYOUT", dump.string()},
                                                        {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"},
                                                        {"TARVEX_LOAD_DECK", "0:" + track}});
    ASSERT_GT(pid, 0);
    auto dumped = [&] {
        std::filesystem::remove(dump);
        ::kill(pid, SIGUSR1);
        return XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 5s);
    };
    auto deckZeroPlays = [&] {
        std::ifstream in(dump);
        for (std::string line; std::getline(in, line);)
            if (line == "#state 0\tplaying")
                return true;
        return false;
    };
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 60s)) << session.ReadLog("ddjsb.log");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return dumped() && DumpedMode(dump) == 864; }, 30s))
        << "the DDJ-SB's mode; last " << DumpedMode(dump) << "\n" << session.ReadLog("ddjsb.log");
    auto deckZeroHoldsTheTrack = [&] {
        std::ifstream in(dump);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("#deck 0\t" + track + "\t", 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return dumped() && deckZeroHoldsTheTrack(); }, 30s))
        << session.ReadLog("ddjsb.log");
    EXPECT_FALSE(deckZeroPlays());
    std::ofstream(press) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return dumped() && deckZeroPlays(); }, 30s)) << session.ReadLog("ddjsb.log");
    // The PLAY lamp and its SHIFT copy light.
    const std::vector<uint8_t> lit{0x90, 0x0B, 0x7F, 0x90, 0x47, 0x7F};
    auto writtenText = [&] {
        std::ifstream in(written);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    auto lampLit = [&] {
        const auto packets = testsupport::WrittenMIDIPackets(writtenText());
        return std::find(packets.begin(), packets.end(), lit) != packets.end();
    };
    EXPECT_TRUE(XvfbSession::WaitFor(lampLit, 10s)) << writtenText();
    std::ofstream(again) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return dumped() && !deckZeroPlays(); }, 30s)) << session.ReadLog("ddjsb.log");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(pid, 60s), 0) << session.ReadLog("ddjsb.log");
    testsupport::ExpectWholeMIDIMessages(session.Home(), testsupport::WrittenMIDIPackets(writtenText()));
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
    soundtest::WriteAsoundrc(session.Home());
    const auto answer = session.Home() / "answer";
    const auto leave = session.Home() / "leave";
    const auto script = session.Home() / "controller.txt";
    std::ofstream(script) << "wait 1000\nplug Twitch\nwaitfile " << answer.string()
                          << "\nin Twitch f0 00 20 29 00 70 00 00 00 20 f7\nwaitfile " << leave.string()
                          << "\nunplug Twitch\nwait 600000\n";
    const auto dump = session.Home() / "layout.txt";
    const auto written = session.Home() / "written.txt";
    const pid_t pid = session.StartProgram("twitch.log", {{"TARVEX_MIDI_SCRIPT", script.string()},
                                                         {"TARVEX_MIDI_WRITTEN", written.string()},
                                                         {"TARVEX_DUMP_LAYOUT", dump.string()},
                                                         {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}});
    ASSERT_GT(pid, 0);
    auto modeIs = [&](int mode) {
        std::filesystem::remove(dump);
        ::kill(pid, SIGUSR1);
        return XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 5s) && DumpedMode(dump) == mode;
    };
    auto packets = [&] {
        std::ifstream in(written);
        std::stringstream text;
        text << in.rdbuf();
        return testsupport::WrittenMIDIPackets(text.str());
    };
    const std::vector<uint8_t> startUp{0xB7, 0x00, 0x01};
    const std::vector<uint8_t> versionRequest{0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0xF7};
    auto has = [&](const std::vector<uint8_t>& bytes) {
        const auto all = packets();
        return std::find(all.begin(), all.end(), bytes) != all.end();
    };
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return std::filesystem::exists(dump); }, 60s)) << session.ReadLog("twitch.log");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return modeIs(845); }, 30s))
        << "the Twitch's mode; last " << DumpedMode(dump) << "\n" << session.ReadLog("twitch.log");
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return has(startUp) && has(versionRequest); }, 30s))
        << session.ReadLog("twitch.log");
    std::ofstream(answer) << "1\n";
    // Answered (32: up to date), the asking stops: no request in 11 s (it
    // asks every 5 s until answered).
    std::this_thread::sleep_for(3s);
    const auto asked = [&] {
        const auto all = packets();
        return std::count(all.begin(), all.end(), versionRequest);
    };
    const auto before = asked();
    std::this_thread::sleep_for(11s);
    EXPECT_EQ(asked(), before) << session.ReadLog("twitch.log");
    std::ofstream(leave) << "1\n";
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return modeIs(837); }, 30s))
        << "disconnected again; last " << DumpedMode(dump) << "\n" << session.ReadLog("twitch.log");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(XvfbSession::WaitExit(pid, 60s), 0) << session.ReadLog("twitch.log");
    testsupport::ExpectWholeMIDIMessages(session.Home(), packets());
}

} // namespace
