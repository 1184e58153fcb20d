// midireplay: the real MIDI manager and device layer on the fake backend,
// driven by a script with a fake clock.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Runs the built midireplay as a child process on small scripts and checks its exit status and the
// lines it prints. Each test writes its script into a temporary folder of its own, lets the tool
// run to its end and then searches the captured output. Order in time is checked as order in the
// text, by comparing the offsets that find() returns once the lines are known to be there. The
// start-up test instead splits the lines into times and bytes and hands the bytes to a Python MIDI
// parser.
std::string MidiReplay()
{
    return (testsupport::BinaryDir() / "tools" / "midireplay").string();
}

TEST(MidiReplayTool, PlugsPlaysAndUnplugsAController)
{
    testsupport::TempDir dir;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // script before the tool starts.
    std::ofstream(dir / "script.txt") << "wait 100\nplug MixTrack Pro\nwait 100\n"
                                         "in MixTrack Pro 90 3b 7f   # deck A's play\n"
                                         "wait 50\nunplug MixTrack Pro\nwait 100\n";
    const auto result = testsupport::RunCommand({MidiReplay(), (dir / "script.txt").string()});
    ASSERT_EQ(result.status, 0);
    const std::string& out = result.output;
    const size_t mode = out.find("message kChangeModeRequest 849\n");
    const size_t light = out.find("out MixTrack Pro: 90 3b 00\n");
    const size_t play = out.find("userio kPlayPause deck_set 0 deck 0 value 127\n");
    const size_t unplugged = out.find("Some devices were unplugged, Cleaning up...\n");
    // The search begins at the unplug line, so a kDisconnectedMode message printed earlier does
    // not count.
    const size_t disconnected = out.find("message kDisconnectedMode 1\n", unplugged);
    // npos is the largest size_t, so a missing line would pass as "later" in EXPECT_LT; the
    // offsets must be real before they are compared.
    ASSERT_NE(mode, std::string::npos) << out;
    ASSERT_NE(light, std::string::npos) << out;
    ASSERT_NE(play, std::string::npos) << out;
    ASSERT_NE(unplugged, std::string::npos) << out;
    EXPECT_NE(disconnected, std::string::npos) << out;
    EXPECT_LT(mode, play);
    EXPECT_LT(play, unplugged);
}

// The MixTrack Pro's sync notes reach kBeatSync of their decks;
// "waitfile" goes on once its file exists.
TEST(MidiReplayTool, SyncNotesSendBeatSyncAfterTheAwaitedFile)
{
    testsupport::TempDir dir;
    // The cue file exists before the tool starts, so "waitfile" can go on to the two notes after
    // it.
    std::ofstream(dir / "cue") << "1\n";
    std::ofstream(dir / "script.txt") << "plug MixTrack Pro\nwait 100\nwaitfile " << (dir / "cue").string()
                                      << "\nin MixTrack Pro 90 40 7f\nin MixTrack Pro 90 47 7f\n";
    const auto result = testsupport::RunCommand({MidiReplay(), (dir / "script.txt").string()});
    ASSERT_EQ(result.status, 0) << result.output;
    // Note 40 belongs to deck 0 and note 47 to deck 1; the output must keep the script's order.
    const size_t a = result.output.find("userio kBeatSync deck_set 0 deck 0 value 127\n");
    const size_t b = result.output.find("userio kBeatSync deck_set 0 deck 1 value 127\n");
    ASSERT_NE(a, std::string::npos) << result.output;
    ASSERT_NE(b, std::string::npos) << result.output;
    EXPECT_LT(a, b);
}

TEST(MidiReplayTool, BeatMixStartUpWaitsTwoSecondsAndEveryByteStreamIsMIDI)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "script.txt") << "plug BeatMix2\nwait 3000\n";
    const auto result = testsupport::RunCommand({MidiReplay(), (dir / "script.txt").string()});
    ASSERT_EQ(result.status, 0);
    // "TIME out DEVICE: HEX ..." lines: the start-up messages at least 2,000 ms
    // after the plug's scan, before any light.
    std::istringstream lines(result.output);
    std::string line;
    std::vector<std::pair<uint32_t, std::string>> outs;
    uint32_t modeTime = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        uint32_t time = 0;
        std::string kind;
        // A line that does not begin with a number fails the first extraction, which leaves time 0
        // and kind empty, so it is not taken for an "out" line.
        words >> time >> kind;
        // The text after the first colon is kept with its leading space, which is why the expected
        // strings below begin with one.
        if (kind == "out")
            outs.emplace_back(time, line.substr(line.find(':') + 1));
        if (line.find("kChangeModeRequest") != std::string::npos)
            modeTime = time;
    }
    // Guards front(), outs[0] and outs[8] below against a short list.
    ASSERT_GE(outs.size(), 10u) << result.output;
    EXPECT_GE(outs.front().first, 1000u + 2000u);
    EXPECT_EQ(outs[0].second, " 91 30 00");
    // The message holds three whole SysEx, f0 0a 00 f7, f0 0b 00 f7 and f0 7e 7f 06 01 f7, after a
    // lone f7; these are the 3 counted at the end.
    EXPECT_EQ(outs[8].second, " f7 f0 0a 00 f7 f0 0b 00 f7 f0 7e 7f 06 01 f7") << "one raw message";
    EXPECT_GT(modeTime, 0u);

    const auto listing = dir / "bytes.txt";
    {
        // The inner scope closes the listing before Python opens it.
        std::ofstream out(listing);
        for (const auto& o : outs)
            out << o.second << "\n";
    }
    // Each line is parsed on its own, so a SysEx split over two "out" lines would not be counted.
    const char* script = R"(
import sys, mido
sysex = 0
for line in open(sys.argv[1]):
    data = [int(x, 16) for x in line.split()]
    for m in mido.parse_all(data):
        if m.type == 'sysex':
            sysex += 1
print(sysex)
)";
    const auto parsed = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, listing.string()});
    // A failed import of mido also ends the script with a non-zero status, so the status is looked
    // at before the count.
    REQUIRE_TOOL_PRESENT(parsed.status == 0, "python3-mido");
    EXPECT_EQ(parsed.output, "3\n") << "the three SysEx of the start-up message parse whole";
}

TEST(MidiReplayTool, RefusesABadScript)
{
    testsupport::TempDir dir;
    std::ofstream(dir / "script.txt") << "plug No Such Controller\n";
    EXPECT_EQ(testsupport::RunCommand({MidiReplay(), (dir / "script.txt").string()}).status, 2);
    EXPECT_EQ(testsupport::RunCommand({MidiReplay()}).status, 2);
    // A posted message whose data is a pointer is refused before anything
    // runs (it used to end the tool with a crash); the message names the
    // line (tests/control/MIDIReplayScriptTest.cpp).
    std::ofstream(dir / "post.txt") << "plug MixTrack Pro\nwait 100\npost kEffectsParameterA2 100\n";
    EXPECT_EQ(testsupport::RunCommand({MidiReplay(), (dir / "post.txt").string()}).status, 2);
}

} // namespace

// A test mapping's play and cue lights follow deck 0: with a track loaded
// the cue light is lit at its cue point, and the play press lights play.
TEST(MidiReplayToolDecks, PlayAndCueLightsOfDeckZeroReachTheController)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir / "sine.ogg").string();
    ASSERT_TRUE(testsupport::WriteSine(track, 3, 1000));
    // Note On on channel 1 is status byte 90, control 59 is 3b and 51 is 33, so the cue's On goes
    // out as 90 33 7f and the play's Off as 90 3b 00.
    std::ofstream(dir / "map.xml") << R"(<midi>
    <Control userio_event="kPlayPause" deck_id="0" channel="1" event_type="Note On" control="59"/>
    <Control userio_event="kCue" deck_id="0" channel="1" event_type="Note On" control="51"/>
    <Output userio_event="kPlay" deck_id="0">
        <On event_type="Note On" channel="1" control="59" value="127"/>
        <Off event_type="Note On" channel="1" control="59" value="0"/>
    </Output>
    <Output userio_event="kCue" deck_id="0">
        <On event_type="Note On" channel="1" control="51" value="127"/>
        <Off event_type="Note On" channel="1" control="51" value="0"/>
    </Output>
</midi>)";
    std::ofstream(dir / "script.txt") << "plug MixTrack Pro\nwait 200\n"
                                         "in MixTrack Pro 90 3b 7f\nin MixTrack Pro 90 3b 00\nwait 200\n";
    const auto result = testsupport::RunCommand({MidiReplay(), (dir / "script.txt").string(), "--mapping",
                                                 (dir / "map.xml").string(), "--load", track});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    const size_t cueOn = out.find("out MixTrack Pro: 90 33 7f\n");
    const size_t press = out.find("userio kPlayPause deck_set 0 deck 0 value 127\n");
    const size_t playOn = out.find("out MixTrack Pro: 90 3b 7f\n");
    ASSERT_NE(cueOn, std::string::npos) << out;
    ASSERT_NE(press, std::string::npos) << out;
    ASSERT_NE(playOn, std::string::npos) << out;
    EXPECT_LT(cueOn, press);
    // find() gave the first play-on line of the whole output, so this also shows that the play
    // light was not lit before the press.
    EXPECT_LT(press, playOn);
    // Before the press the play light was off.
    EXPECT_NE(out.rfind("out MixTrack Pro: 90 3b 00\n", press), std::string::npos) << out;
}
