#pragma once

#include <cstdint>

// The local time zone (TZ, else the system's).
//
// Threads: any thread but the audio thread.
namespace platform {

// The zone's standard offset from UTC in seconds (east positive), without
// any daylight-saving part, in the year of `time` (seconds since 1970).
int64_t StandardUtcOffsetSeconds(int64_t time);

} // namespace platform
