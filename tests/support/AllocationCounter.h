#pragma once

#include <cstddef>

// Counts heap allocations made on threads marked real-time
// (platform::RealtimeScope / MarkRealtimeThread). Tests reset it after a
// warm-up, run thousands of callbacks and expect zero.
namespace testsupport {

void ResetRealtimeAllocations();
std::size_t RealtimeAllocations();

} // namespace testsupport
