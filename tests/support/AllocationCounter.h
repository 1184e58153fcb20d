#pragma once

#include <cstddef>

// Counts heap allocations made on threads marked real-time
// (platform::RealtimeScope / MarkRealtimeThread). Tests reset it after a
// warm-up, run thousands of callbacks and expect zero.
namespace testsupport {

void ResetRealtimeAllocations();
std::size_t RealtimeAllocations();

// The largest single allocation through operator new on any thread since
// the last reset: parsers of hostile files are checked against a bound.
void ResetLargestAllocation();
std::size_t LargestAllocation();

} // namespace testsupport
