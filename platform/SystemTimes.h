#pragma once

#include <cstdint>
#include <string>

// The machine's processor times since boot, summed over every processor, in
// 100-ns units: idle (waiting for input and output included), kernel (with
// interrupts and the idle time, as the load formula wants it) and user
// (with niced work). Read from the first line of /proc/stat.
//
// Threads: any thread.
namespace platform {

struct SystemTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};

// False when the times cannot be read (the out values are then untouched).
bool GetSystemTimes(SystemTimes& times);

// Parses the text of /proc/stat (only its "cpu" line is read) with the
// kernel's clock ticks per second; false for a text without a whole line.
bool ParseSystemTimes(const std::string& text, long ticksPerSecond, SystemTimes& times);

// Tests: replace the source (null restores /proc/stat).
using SystemTimesSource = bool (*)(SystemTimes& times);
void SetSystemTimesSourceForTesting(SystemTimesSource source);

} // namespace platform
