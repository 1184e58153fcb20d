#include "platform/KeyCodes.h"

namespace platform {

namespace {

// USB HID keyboard usages (page 7) -> set-1 scan codes.
struct UsageCode {
    uint16_t usage;
    uint16_t scanCode;
};

constexpr UsageCode kUsageTable[] = {
    // Letters a..z are usages 4..29.
    {4, 0x1E}, {5, 0x30}, {6, 0x2E}, {7, 0x20}, {8, 0x12}, {9, 0x21}, {10, 0x22}, {11, 0x23},
    {12, 0x17}, {13, 0x24}, {14, 0x25}, {15, 0x26}, {16, 0x32}, {17, 0x31}, {18, 0x18}, {19, 0x19},
    {20, 0x10}, {21, 0x13}, {22, 0x1F}, {23, 0x14}, {24, 0x16}, {25, 0x2F}, {26, 0x11}, {27, 0x2D},
    {28, 0x15}, {29, 0x2C},
    // Digits 1..9, 0.
    {30, 0x02}, {31, 0x03}, {32, 0x04}, {33, 0x05}, {34, 0x06}, {35, 0x07}, {36, 0x08}, {37, 0x09},
    {38, 0x0A}, {39, 0x0B},
    {40, 0x1C}, // Return
    {41, 0x01}, // Escape
    {42, 0x0E}, // Backspace
    {43, 0x0F}, // Tab
    {44, 0x39}, // Space
    {45, 0x0C}, // -
    {46, 0x0D}, // =
    {47, 0x1A}, // [
    {48, 0x1B}, // ]
    {49, 0x2B}, // backslash
    {50, 0x2B}, // non-US #
    {51, 0x27}, // ;
    {52, 0x28}, // '
    {53, 0x29}, // `
    {54, 0x33}, // ,
    {55, 0x34}, // .
    {56, 0x35}, // /
    {57, 0x3A}, // Caps Lock
    // F1..F12.
    {58, 0x3B}, {59, 0x3C}, {60, 0x3D}, {61, 0x3E}, {62, 0x3F}, {63, 0x40}, {64, 0x41}, {65, 0x42},
    {66, 0x43}, {67, 0x44}, {68, 0x57}, {69, 0x58},
    {71, 0x46}, // Scroll Lock
    {72, 0x45}, // Pause
    {73, 0x52}, // Insert
    {74, 0x47}, // Home
    {75, 0x49}, // Page Up
    {76, 0x53}, // Delete
    {77, 0x4F}, // End
    {78, 0x51}, // Page Down
    {79, 0x4D}, // Right
    {80, 0x4B}, // Left
    {81, 0x50}, // Down
    {82, 0x48}, // Up
    {83, 0x45}, // Num Lock
    {84, 0x35}, // keypad /
    {85, 0x37}, // keypad *
    {86, 0x4A}, // keypad -
    {87, 0x4E}, // keypad +
    {88, 0x1C}, // keypad Enter
    {99, 0x53}, // keypad .
    {100, 0x56}, // non-US backslash
    {224, 0x1D}, // left Ctrl
    {225, 0x2A}, // left Shift
    {226, 0x38}, // left Alt
    {228, 0x1D}, // right Ctrl
    {229, 0x36}, // right Shift
    {230, 0x38}, // right Alt
};

// Keypad 1..9, 0 are usages 89..98; their navigation scan codes.
constexpr uint16_t kKeypadScanCodes[10] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52};

} // namespace

uint32_t KeyCodeFromUsbUsage(uint32_t usage, bool numLock)
{
    if (usage >= 89 && usage <= 98) {
        const uint32_t index = usage - 89; // keypad 1 .. 9, then 0
        if (numLock)
            return kKeypadDigitBase + (index == 9 ? 0 : index + 1);
        return kKeypadScanCodes[index];
    }
    for (const UsageCode& entry : kUsageTable)
        if (entry.usage == usage)
            return entry.scanCode;
    return 0;
}

uint16_t ComposeModifierWord(bool shift, bool capsLockOn, bool alt, bool ctrl, bool rightButton)
{
    uint16_t word = 0;
    if (shift)
        word |= kModifierShift;
    if (capsLockOn)
        word |= kModifierCapsLock;
    if (alt)
        word |= kModifierAlt;
    if (ctrl)
        word |= kModifierCtrl;
    if (rightButton)
        word |= kModifierRightButton;
    return word;
}

} // namespace platform
