// The jog wheels of the built-in mappings: a full turn of a row's wheel, in
// the chart's own encoding, comes to exactly one revolution of the row's
// platter resolution, each way (the platter controller divides the signed
// steps of kPlatterRelative by that resolution).
#include "audio/BuiltInMappingTexts.h"
#include "audio/HardwareControllerTable.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "tests/control/MIDITestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using miditest::MIDITest;

std::string DocumentText(const char* name)
{
    for (const SBuiltInMappingText* text = kBuiltInMappingTexts; text->name; ++text)
        if (std::strcmp(text->name, name) == 0)
            return std::string(text->text, text->length);
    return {};
}

struct SJogCase {
    const char* document;
    // One wheel message (or 14-bit pair) and the counts it carries.
    std::vector<uint8_t> forward;
    std::vector<uint8_t> back;
    int32_t countsPerMessage;
};

TEST_F(MIDITest, AFullJogTurnIsOneRevolutionOfTheRowsResolution)
{
    const SJogCase cases[] = {
        // Two's complement in 14 bits (MSB, then LSB): +30 is 0/30, -30 is 16354 = 127/98.
        {"08e4-0161-pioneer-ddj-ergo", {0xB0, 0x01, 0x00, 0xB0, 0x21, 0x1E}, {0xB0, 0x01, 0x7F, 0xB0, 0x21, 0x62}, 30},
        // 64 +/- ticks.
        {"08e4-0190-pioneer-ddj-sb", {0xB0, 0x21, 0x41}, {0xB0, 0x21, 0x3F}, 1},
        {"08e4-016f-pioneer-ddj-wego", {0xB1, 0x22, 0x44}, {0xB1, 0x22, 0x3C}, 4},
        {"26ad-629c-reloop-terminal-mix-2", {0xB0, 0x27, 0x42}, {0xB0, 0x28, 0x3E}, 2},
        {"200c-102f-reloop-terminal-mix-4", {0xB1, 0x28, 0x41}, {0xB1, 0x27, 0x3F}, 1},
        {"26ad-6df4-reloop-terminal-mix-8", {0xB0, 0x07, 0x41}, {0xB0, 0x07, 0x3F}, 1},
        {"26ad-726f-reloop-beatmix-2", {0xB1, 0x60, 0x48}, {0xB1, 0x60, 0x38}, 8},
        {"26ad-7270-reloop-beatmix-4", {0xB4, 0x70, 0x41}, {0xB4, 0x60, 0x3F}, 1},
        {"154e-5019-denon-mc2000", {0xB1, 0x51, 0x43}, {0xB1, 0x51, 0x3D}, 3},
        // Wheel 0x51 with VINYL on, 0x52 with it off; deck 2 on channel 3.
        {"154e-5021-denon-mc6000mk2", {0xB2, 0x51, 0x41}, {0xB2, 0x52, 0x3F}, 1},
    };
    for (const SJogCase& c : cases) {
        unsigned vid = 0, pid = 0;
        ASSERT_EQ(std::sscanf(c.document, "%4x-%4x-", &vid, &pid), 2);
        const CHardwareControllerInfo* row = FindControllerByUsbId(vid, pid);
        ASSERT_NE(row, nullptr) << c.document;
        const std::string text = DocumentText(c.document);
        ASSERT_FALSE(text.empty()) << c.document;
        CMIDIInputManager input(1, u"Controller");
        ASSERT_TRUE(input.LoadBuiltInMappingText(text)) << c.document;
        ASSERT_EQ(row->platterResolution % c.countsPerMessage, 0) << c.document;
        const int32_t messages = row->platterResolution / c.countsPerMessage;
        for (const auto* bytes : {&c.forward, &c.back}) {
            miditest::StartRecordingUserIO();
            for (int32_t i = 0; i < messages; ++i)
                for (size_t at = 0; at < bytes->size(); at += 3)
                    input.Dispatch(miditest::Record({(*bytes)[at], (*bytes)[at + 1], (*bytes)[at + 2]}));
            miditest::StopRecordingUserIO();
            int64_t counts = 0;
            size_t seen = 0;
            for (const auto& sent : miditest::TakeUserIO()) {
                if (sent.id != kPlatterRelative)
                    continue;
                UserIO_IntMessageData message;
                message.value = sent.value;
                message.range = sent.range;
                counts += GetSignedRelativeValue(message);
                ++seen;
            }
            EXPECT_EQ(seen, size_t(messages)) << c.document;
            EXPECT_EQ(static_cast<double>(counts) / row->platterResolution, bytes == &c.forward ? 1.0 : -1.0)
                << c.document;
        }
    }
}

} // namespace
