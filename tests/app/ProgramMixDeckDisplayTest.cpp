// A MixDeck plugged into the running program (through the fake MIDI
// backend) shows the decks on its display: deck 0's line carries the file
// name of the track loaded at start, deck 1's says "No Track", and the
// track's time reaches the time fields. The bytes are the program's own
// output to the device (TARVEX_MIDI_WRITTEN); they parse with python3-mido.
#include "tests/app/ProgramScreen.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

using testsupport::ReadText;

TEST(ProgramMixDeckDisplay, APluggedMixDeckShowsTheLoadedTrackOnItsDisplay)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("vorbiscomment");
    ProgramScreen screen(1280, 800);
    const auto home = screen.Session().Home();
    const std::string track = (home / "abcdefghijklmnopqrstuvwxyz.ogg").string();
    ASSERT_TRUE(testsupport::WriteSine(track, 3, 1000));
    ASSERT_EQ(testsupport::RunCommand({"vorbiscomment", "-w", "-t", "TITLE=The Thirty Character Title!", track}).status,
              0);
    soundtest::WriteAsoundrc(home);
    const auto script = home / "controller.txt";
    std::ofstream(script) << "wait 500\nplug Numark MIXDECK\nwait 600000\n";
    const auto written = home / "written.txt";
    ASSERT_TRUE(screen.Start({{"TARVEX_MIDI_SCRIPT", script.string()},
                              {"TARVEX_MIDI_WRITTEN", written.string()},
                              {"TARVEX_LOAD_DECK", "0:" + track},
                              {"TARVEX_AUDIO_DEVICE", "ctrl_sim2"}}))
        << screen.Log();
    // "abcdefghijkl" on deck 0's line, "No Track" on deck 1's; the elapsed
    // and song lights of deck 0 on, its time frame showing.
    const std::string deck0 = "out Numark MIXDECK: f0 00 01 3f 00 40 02 00 0c 61 62 63 64 65 66 67 68 69 6a 6b 6c f7\n";
    const std::string deck1 = "out Numark MIXDECK: f0 00 01 3f 00 40 22 00 0c 4e 6f 20 54 72 61 63 6b 20 20 20 20 f7\n";
    const std::string songLight = "out Numark MIXDECK: b0 31 7f\n";
    const std::string timeFrame = "out Numark MIXDECK: b0 24 03\n";
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] {
            const std::string text = ReadText(written);
            return text.find(deck0) != std::string::npos && text.find(deck1) != std::string::npos &&
                   text.find(songLight) != std::string::npos && text.find(timeFrame) != std::string::npos;
        },
        60s))
        << ReadText(written) << screen.Log();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();

    const auto packets = testsupport::WrittenMIDIPackets(ReadText(written));
    EXPECT_GT(packets.size(), 60u);
    testsupport::ExpectWholeMIDIMessages(home, packets);
}

} // namespace
