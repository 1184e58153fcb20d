#pragma once

#include <string>

// The machine's power source, read from /sys/class/power_supply (or a fake
// root in tests): whether mains power is on and the battery's charge.
namespace platform {

struct PowerStatus {
    // 0 on battery, 1 on mains, 255 unknown.
    int acLineStatus = 255;
    // 0..100, 255 unknown.
    int batteryPercent = 255;
};

// False when nothing could be read (no power supply entries: a desktop or a
// container); the status then stays unknown.
bool ReadPowerStatus(PowerStatus& status, const std::string& root = "/sys/class/power_supply");

} // namespace platform
