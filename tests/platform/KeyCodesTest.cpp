#include "platform/KeyCodes.h"

#include <gtest/gtest.h>

using platform::KeyCodeFromUsbUsage;

TEST(KeyCodes, PositionsMapToSetOneScanCodes)
{
    struct Case {
        const char* key;
        uint32_t usage;
        uint32_t code;
    };
    // Usages from the USB HID keyboard page; codes are the PC set-1 scan
    // codes of the same key positions.
    const Case cases[] = {
        {"Esc", 41, 0x01},   {"Q", 20, 0x10},      {"A", 4, 0x1E},      {"Z", 29, 0x2C},
        {"Space", 44, 0x39}, {"F1", 58, 0x3B},     {"F12", 69, 0x58},   {"Up", 82, 0x48},
        {"Down", 81, 0x50},  {"Left", 80, 0x4B},   {"Right", 79, 0x4D}, {"Delete", 76, 0x53},
        {"Return", 40, 0x1C}, {"Tab", 43, 0x0F},   {"1", 30, 0x02},     {"0", 39, 0x0B},
        {"X", 27, 0x2D},     {"N", 17, 0x31},      {"LShift", 225, 0x2A}, {"RCtrl", 228, 0x1D},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyCodeFromUsbUsage(c.usage, true), c.code) << c.key;
    EXPECT_EQ(KeyCodeFromUsbUsage(0, true), 0u);
    EXPECT_EQ(KeyCodeFromUsbUsage(300, true), 0u);
}

TEST(KeyCodes, KeypadDigitsAreVirtualKeysOnlyWithNumLock)
{
    // Keypad 1..9 are usages 89..97, keypad 0 is 98.
    for (uint32_t digit = 1; digit <= 9; ++digit)
        EXPECT_EQ(KeyCodeFromUsbUsage(88 + digit, true), 96 + digit) << digit;
    EXPECT_EQ(KeyCodeFromUsbUsage(98, true), 96u);

    // Without Num Lock they are the navigation keys of the same position.
    EXPECT_EQ(KeyCodeFromUsbUsage(96, false), 0x48u); // keypad 8 = up
    EXPECT_EQ(KeyCodeFromUsbUsage(90, false), 0x50u); // keypad 2 = down
    EXPECT_EQ(KeyCodeFromUsbUsage(92, false), 0x4Bu); // keypad 4 = left
    EXPECT_EQ(KeyCodeFromUsbUsage(98, false), 0x52u); // keypad 0 = insert
}

TEST(KeyCodes, ModifierWordBits)
{
    EXPECT_EQ(platform::ComposeModifierWord(false, false, false, false, false), 0);
    EXPECT_EQ(platform::ComposeModifierWord(true, false, false, false, false), 0x0200);
    EXPECT_EQ(platform::ComposeModifierWord(false, true, false, false, false), 0x0400);
    EXPECT_EQ(platform::ComposeModifierWord(false, false, true, false, false), 0x0800);
    EXPECT_EQ(platform::ComposeModifierWord(false, false, false, true, false), 0x1000);
    EXPECT_EQ(platform::ComposeModifierWord(false, false, false, false, true), 0x0080);
    EXPECT_EQ(platform::ComposeModifierWord(true, false, true, true, true), 0x1A80);
}
