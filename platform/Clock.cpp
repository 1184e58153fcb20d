/*
 * Derives a wrapping 32-bit millisecond clock and a nanosecond counter from the system's monotonic
 * clock, which setting the wall clock does not move; tests can replace or shift the milliseconds
 * only.
 */
#include "platform/Clock.h"

#include <atomic>
#include <time.h>

namespace platform {

namespace {
std::atomic<MillisecondSource> g_millisecondSource{nullptr};
std::atomic<uint32_t> g_offset{0};

uint64_t MonotonicNanoseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t RealMilliseconds()
{
    return static_cast<uint32_t>(MonotonicNanoseconds() / 1000000ull);
}
} // namespace

uint32_t GetMilliseconds()
{
    // A replacement source is returned as it is, without the offset.
    if (MillisecondSource source = g_millisecondSource.load(std::memory_order_acquire))
        return source();
    return RealMilliseconds() + g_offset.load(std::memory_order_relaxed);
}

uint64_t GetHighResolutionCounter() { return MonotonicNanoseconds(); }
uint64_t GetHighResolutionFrequency() { return 1000000000ull; }

void SetMillisecondSourceForTesting(MillisecondSource source)
{
    g_millisecondSource.store(source, std::memory_order_release);
}

void SetMillisecondClockForTesting(uint32_t value)
{
    // Unsigned wrap makes smaller values work: 5 wanted at reading 8 stores 2^32 - 3, and the sum
    // wraps to 5.
    g_offset.store(value - RealMilliseconds(), std::memory_order_relaxed);
}

} // namespace platform
