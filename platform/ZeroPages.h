#pragma once

#include <cstddef>

// Zero-filled memory for large arrays. Big requests are mapped straight
// from the system, so their pages cost nothing until first written (a
// deck's cache can be sized at start-up and filled only when a song loads);
// small ones come from the heap, cleared.
//
// FreeZeroPages must get the same byte count the memory was asked with.
namespace platform {

void* AllocateZeroPages(size_t bytes);
void FreeZeroPages(void* memory, size_t bytes);

} // namespace platform
