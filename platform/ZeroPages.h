#pragma once

#include <cstddef>

// Zero-filled memory for large arrays. Big requests are mapped straight
// from the system, so their pages cost nothing until first written (a
// deck's cache can be sized at start-up and filled only when a song loads);
// small ones come from the heap, cleared.
//
// FreeZeroPages must get the same byte count (and map threshold) the
// memory was asked with.
namespace platform {

// Requests of at least this many bytes get pages of their own by default.
constexpr size_t kZeroPagesMapThreshold = 2 * 1024;

void* AllocateZeroPages(size_t bytes, size_t mapThreshold = kZeroPagesMapThreshold);
void FreeZeroPages(void* memory, size_t bytes, size_t mapThreshold = kZeroPagesMapThreshold);

} // namespace platform
