#pragma once

#include <cstddef>

// Zero-filled memory for large arrays. Big requests are mapped straight
// from the system, so their pages cost nothing until first written (a
// deck's cache can be sized at start-up and filled only when a song loads);
// small ones come from the heap, cleared.
//
// FreeZeroPages must get the same byte count (and map threshold) the
// memory was asked with. Mapped requests of 2 MB and more start on a 2 MB
// boundary (see AdviseLargeZeroPages).
namespace platform {

// Requests of at least this many bytes get pages of their own by default.
constexpr size_t kZeroPagesMapThreshold = 2 * 1024;
// The size of a large page on the systems we run on.
constexpr size_t kLargePageBytes = 2 * 1024 * 1024;

void* AllocateZeroPages(size_t bytes, size_t mapThreshold = kZeroPagesMapThreshold);
void FreeZeroPages(void* memory, size_t bytes, size_t mapThreshold = kZeroPagesMapThreshold);
// Makes a whole request (the memory, byte count and threshold it was
// asked with) zero again. Of mapped requests, the pages in memory are
// cleared in place and the others given back to the system (they read as
// zeros and cost nothing until written).
void ClearZeroPages(void* memory, size_t bytes, size_t mapThreshold = kZeroPagesMapThreshold);

// Brings in the pages under [memory, memory + bytes) in one call, ready to
// be written, so that the first writes do not stop at every page. The
// pages at both ends are taken whole: the range must lie in pages of its
// own (a request at or above the map threshold, or a piece of one). What
// the pages hold does not change; other threads may use them meanwhile.
// False where the system cannot do it: the pages then come in one by one
// on their first write, as without the call.
bool PrepareZeroPages(void* memory, size_t bytes);

// Brings in the pages under [memory, memory + bytes) and writes a zero at
// the start of each, for fresh memory that no other thread uses yet (the
// caller hands it over afterwards, e.g. by joining the thread that ran
// this). Prepared pages can still stop the first write to each of them
// where the system maps them to the machine lazily (a virtual machine with
// its own page tables), at several microseconds a page; once written they
// do not.
void TouchZeroPages(void* memory, size_t bytes);

// Asks for large pages under the whole pages of [memory, memory + bytes),
// for memory every use fills from end to end: one large page then costs
// the system far less than the hundreds of small ones it replaces. Worth
// it only where all of it will be written. Without large pages nothing
// changes.
void AdviseLargeZeroPages(void* memory, size_t bytes);

} // namespace platform
