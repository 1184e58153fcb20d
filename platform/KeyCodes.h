#pragma once

#include <cstdint>

// Keyboard codes as the program uses them: keys are named by position with
// their set-1 scan codes (0x10 Q, 0x1E A, 0x2C Z, 0x48 up arrow ...), except
// the numeric-keypad digits with Num Lock on, which arrive as the virtual
// key codes 96..105. Extended keys (arrows, Delete, right Ctrl ...) report
// their scan code without the extended flag.
namespace platform {

// Modifier word bits.
constexpr uint16_t kModifierRightButton = 0x0080;
constexpr uint16_t kModifierShift = 0x0200;
constexpr uint16_t kModifierCapsLock = 0x0400;
constexpr uint16_t kModifierAlt = 0x0800;
constexpr uint16_t kModifierCtrl = 0x1000;
constexpr uint16_t kModifierPress = 0x2000;
constexpr uint16_t kModifierRelease = 0x4000;

constexpr uint32_t kKeypadDigitBase = 96; // virtual key of keypad 0

// Keys the program's views name.
constexpr uint32_t kKeyEscape = 0x01;
constexpr uint32_t kKeyBackspace = 0x0E;
constexpr uint32_t kKeyTab = 0x0F;
constexpr uint32_t kKeyEnter = 0x1C;
constexpr uint32_t kKeyHome = 0x47;
constexpr uint32_t kKeyUp = 0x48;
constexpr uint32_t kKeyPageUp = 0x49;
constexpr uint32_t kKeyLeft = 0x4B;
constexpr uint32_t kKeyRight = 0x4D;
constexpr uint32_t kKeyEnd = 0x4F;
constexpr uint32_t kKeyDown = 0x50;
constexpr uint32_t kKeyPageDown = 0x51;
constexpr uint32_t kKeyDelete = 0x53;

// Translates a USB HID usage (the position code SDL calls a scancode) into
// the program's key code; 0 for keys the program has no code for.
// `numLock` decides whether keypad digits are digits (96..105) or their
// navigation keys (scan codes).
uint32_t KeyCodeFromUsbUsage(uint32_t usage, bool numLock);

// The modifier word for the given key and button state.
uint16_t ComposeModifierWord(bool shift, bool capsLockOn, bool alt, bool ctrl, bool rightButton);

} // namespace platform
