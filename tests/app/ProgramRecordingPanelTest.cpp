// The recording panel in the running program under Xvfb: with a
// controller plugged (the MIDI script) the mix plays into the "ctrl_sim2"
// file PCM; REC opens the panel, its record button records into
// "Recording temp" while the time readout counts, and a name typed into
// the save box with Return saves the recording into "Recording", where the
// library (libinspect, after the exit) and the "Recorded" crate have it.
#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::LibInspect;

long ReadoutMs(const ProgramScreen& screen)
{
    const std::string text = screen.Readout("Mic Display Time");
    return text.empty() || text[0] == '<' ? -1 : std::stol(text);
}

TEST(ProgramRecordingPanel, TheRecordButtonRecordsTheTimeCountsAndSaveFilesTheTrack)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(1280, 800);
    const fs::path home = screen.Session().Home();
    soundtest::WriteAsoundrc(home);
    const fs::path library = home / "Library";
    const fs::path script = home / "controller.txt";
    std::ofstream(script) << "wait 500\nplug MixTrack Pro\nwait 600000\n";
    ASSERT_TRUE(screen.Start({{"TARVEX_LIBRARY_ROOT", library.string()},
                              {"TARVEX_MIDI_SCRIPT", script.string()},
                              {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}}))
        << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::exists(home / "out2.raw"); }, 30s)) << screen.Log();

    screen.Click(screen.Get("Record Panel Button"));
    ASSERT_TRUE(screen.WaitShown("Audio Record Button")) << screen.Log();
    EXPECT_EQ(ReadoutMs(screen), 0);
    const fs::path temp = library / "Recording temp" / "Tarvex Recording 1.aif";
    // The recording's file appears as soon as a click reaches the button (a
    // click on the panel's first frames, before its row is laid out, is
    // lost: it is given again at the button's place in a fresh dump).
    ASSERT_TRUE(XvfbSession::WaitFor(
        [&] {
            if (!screen.Refresh() || screen.Get("Audio Record Button").Width() <= 0)
                return false;
            screen.Click(screen.Get("Audio Record Button"));
            // Long enough on a busy machine: a second press would stop it.
            return XvfbSession::WaitFor([&] { return fs::exists(temp); }, 10s);
        },
        60s))
        << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::file_size(temp) > 54 + 44100; }, 30s)) << screen.Log();
    // The readout follows the recording.
    long first = -1;
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && (first = ReadoutMs(screen)) > 0; }, 20s))
        << screen.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return screen.Refresh() && ReadoutMs(screen) > first; }, 20s))
        << "the time counts on from " << first;

    // Starting gave the save box the keyboard focus: the name and Return.
    screen.Xdotool({"type", "--delay", "20", "set one"});
    screen.Key("Return");
    const fs::path saved = library / "Recording" / "set one.aif";
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return fs::exists(saved); }, 30s)) << screen.Log();
    EXPECT_FALSE(fs::exists(temp));
    const auto soxi = testsupport::RunCommand({"soxi", "-r", saved.string()});
    if (soxi.status == 0) {
        EXPECT_EQ(soxi.output, "44100\n");
    }
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();

    EXPECT_NE(LibInspect({"tracks", library.string()}).find(saved.string()), std::string::npos)
        << LibInspect({"tracks", library.string()});
    const fs::path crate = library / "Subcrates" / "Recorded.crate";
    ASSERT_TRUE(fs::exists(crate));
    EXPECT_NE(LibInspect({"dump", crate.string()}).find("set one.aif"), std::string::npos);
}

} // namespace
