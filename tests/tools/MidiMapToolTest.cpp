// midimap: MIDI bytes from a script through a mapping document, the UserIO
// messages and output packets printed.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

std::string MidiMap()
{
    return (testsupport::BinaryDir() / "tools" / "midimap").string();
}

TEST(MidiMapTool, PrintsTheUserIOMessagesAndOutputOfAScript)
{
    // The inner block closes both files, so their text is on disk before the tool reads them.
    testsupport::TempDir dir;
    {
        std::ofstream mapping(dir / "map.xml");
        mapping << R"(<midi>
            <Control userio_event="kPitchSlider" deck_id="1" channel="1" event_type="Control Change" control="7"
                     complement_control="39"/>
            <Control userio_event="kRecordGain" channel="1" event_type="Control Change" control="21"
                     data_type="Relative 2's Complement"/>
            <Output userio_event="kPlay"><On event_type="Note On" channel="1" control="11" value="127"/>
                                         <Off event_type="Note On" channel="1" control="11" value="0"/></Output>
        </midi>)";
        std::ofstream script(dir / "script.txt");
        // Hex 07 and 27 are controls 7 and 39, the pair bound to the pitch slider; hex 15 is
        // control 21.
        script << "at 500\nin b0 07 40 b0 27 00  # a 14-bit pair\nwait 10\nin b0 15 7d\n"
                  "value kPlay 0 1\nflush\nalloff\n";
    }
    const auto result =
        testsupport::RunCommand({MidiMap(), (dir / "map.xml").string(), "--script-file", (dir / "script.txt").string()});
    ASSERT_EQ(result.status, 0);
    // The pair gives one message: 0x40 * 128 + 0 = 8192 out of 2^14 - 1 = 16383. The relative
    // control's 0x7d is printed raw as 125, not as -3. The wait moves the time from 500 to 510. In
    // the packets 0b is control 11, with 7f for on and 00 for off.
    EXPECT_EQ(result.output, "loaded 1 output bindings\n"
                             "500 userio kPitchSlider deck_set 0 deck 1 value 8192 range 16383\n"
                             "510 userio kRecordGain deck_set 0 deck 0 value 125 range 127\n"
                             "510 out 90 0b 7f\n"
                             "510 out 90 0b 00\n");
}

TEST(MidiMapTool, RefusesABadScriptLineAndADocumentThatDoesNotParse)
{
    testsupport::TempDir dir;
    {
        // This document is valid though empty, so the first run can fail only through its script.
        std::ofstream(dir / "map.xml") << "<midi/>";
        std::ofstream(dir / "bad.xml") << "<midi><Control";
        // 1ff is 511, more than a MIDI byte can hold.
        std::ofstream(dir / "script.txt") << "in 1ff\n";
    }
    EXPECT_EQ(testsupport::RunCommand({MidiMap(), (dir / "map.xml").string(), "--script-file",
                                       (dir / "script.txt").string()})
                  .status,
              2);
    // The script is the bad one again, yet the status is 1: the broken document decides the result
    // before the script does.
    EXPECT_EQ(testsupport::RunCommand({MidiMap(), (dir / "bad.xml").string(), "--script-file",
                                       (dir / "script.txt").string()})
                  .status,
              1);
    // With no arguments at all the tool gives the status of a bad command line.
    EXPECT_EQ(testsupport::RunCommand({MidiMap()}).status, 2);
}

} // namespace
