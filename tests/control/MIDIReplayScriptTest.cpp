// Script lines of midireplay and TARVEX_MIDI_SCRIPT: where an input line's
// device name ends and its bytes begin.
#include "control/MIDIReplayScript.h"
#include "core/MessageNames.h"

#include <gtest/gtest.h>

namespace {

TEST(MIDIReplayScript, AnInputLineNamesItsDeviceUpToTheBytesOrAColon)
{
    struct SCase {
        const char* line;
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const SCase cases[] = {
        {"in PIONEER DDJ-SB 90 0b 7f", "PIONEER DDJ-SB", {0x90, 0x0B, 0x7F}},
        {"in Terminal Mix 2: 90 25 7f", "Terminal Mix 2", {0x90, 0x25, 0x7F}},
        {"in Terminal Mix 2:   91 25 00   # a comment", "Terminal Mix 2", {0x91, 0x25, 0x00}},
        {"in MC2000: e0 7f 7f", "MC2000", {0xE0, 0x7F, 0x7F}},
    };
    for (const SCase& c : cases) {
        std::vector<SMIDIReplayStep> steps;
        std::string error;
        ASSERT_TRUE(ParseMIDIReplayScript(c.line, steps, error)) << c.line << ": " << error;
        ASSERT_EQ(steps.size(), 1u) << c.line;
        EXPECT_EQ(steps[0].name, c.name) << c.line;
        EXPECT_EQ(steps[0].bytes, c.bytes) << c.line;
    }
    // Without the colon the "2" is read as the first byte: a different line.
    std::vector<SMIDIReplayStep> steps;
    std::string error;
    ASSERT_TRUE(ParseMIDIReplayScript("in Terminal Mix 2 90 25 7f", steps, error)) << error;
    EXPECT_EQ(steps[0].name, "Terminal Mix");
    for (const char* bad : {"in : 90 25 7f", "in Terminal Mix 2:"}) {
        steps.clear();
        EXPECT_FALSE(ParseMIDIReplayScript(bad, steps, error)) << bad;
    }
}

// The controllers served over MIDI alone plug by their names like the
// table's rows; a post line names an application message, never a UserIO
// one, and carries one number.
TEST(MIDIReplayScript, PlugFindsEveryControllerAndPostNamesAnApplicationMessage)
{
    std::vector<SMIDIReplayStep> steps;
    std::string error;
    ASSERT_TRUE(ParseMIDIReplayScript("plug Twitch\nplug Allen&Heath Xone:DX\nplug PIONEER DDJ-S1\nplug VFX-1\n"
                                      "plug MixTrack Pro\npost kVFXHardwareState 1\npost kChangePioneerThruMode 0\n",
                                      steps, error))
        << error;
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0].path, "usb-vid_1235&pid_0018");
    EXPECT_EQ(steps[1].path, "usb-vid_0a4a&pid_ffdd");
    EXPECT_EQ(steps[2].path, "usb-vid_08e4&pid_015c");
    EXPECT_EQ(steps[3].path, "usb-vid_1aa1&pid_0110");
    EXPECT_EQ(steps[4].path, "usb-vid_15e4&pid_0077");
    EXPECT_EQ(steps[5].kind, SMIDIReplayStep::EKind::Post);
    EXPECT_EQ(steps[5].message, kVFXHardwareState);
    EXPECT_EQ(steps[5].value, 1);
    EXPECT_EQ(steps[6].message, kChangePioneerThruMode);
    EXPECT_EQ(steps[6].value, 0);
    for (const char* bad : {"post kPlayPause 1", "post kVFXHardwareState", "post kVFXHardwareState 1 2",
                            "post kNoSuchMessage 1", "post kUnknown 0", "plug Twitch Mk2"}) {
        steps.clear();
        EXPECT_FALSE(ParseMIDIReplayScript(bad, steps, error)) << bad;
    }
}

// A message whose data the program reads through a pointer (a float, a
// text, a record) is refused with its line named: a number in its place
// would be followed as an address. Messages whose data is a number pass.
TEST(MIDIReplayScript, PostRefusesAMessageWhoseDataIsAPointer)
{
    for (const char* message : {"kEffectsParameterA2", "kEffectsParameterB3", "kEffectSelect", "kAddTask"}) {
        std::vector<SMIDIReplayStep> steps;
        std::string error;
        const std::string script = std::string("plug MixTrack Pro\nwait 10\npost ") + message + " 100\n";
        EXPECT_FALSE(ParseMIDIReplayScript(script, steps, error)) << message;
        EXPECT_NE(error.find("script line 3"), std::string::npos) << error;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    std::vector<SMIDIReplayStep> steps;
    std::string error;
    EXPECT_TRUE(ParseMIDIReplayScript("post kEffectProcessor1Toggle 1\npost kZarnoFXConnected 0\n", steps, error))
        << error;
}

} // namespace
