#pragma once

#include <cstdint>

// The program's clocks. Every time stamp and interval of the program is the
// millisecond clock: 32-bit unsigned, wrapping, differences taken unsigned
// (now - then). Safe to call from any thread, the audio thread included.
namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t GetMilliseconds();

// High-resolution counter and its ticks per second (nanoseconds here).
uint64_t GetHighResolutionCounter();
uint64_t GetHighResolutionFrequency();

// Tests: replace the millisecond clock (nullptr restores the real one), or
// shift the real one so that it reads `value` now (to start near the wrap).
using MillisecondSource = uint32_t (*)();
void SetMillisecondSourceForTesting(MillisecondSource source);
void SetMillisecondClockForTesting(uint32_t value);

} // namespace platform
