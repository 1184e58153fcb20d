#pragma once

#include <cstddef>

// Large pages under the heap the start-up fills. Before the first frame
// the program's heap grows to megabytes in thousands of small steps, each
// first write to a new page stopping in the kernel; on large pages a few
// stops cover it all.
//
// Threads: call first in main, before any other thread starts.
namespace platform {

// Grows the heap by `bytes` of whole large pages above what it holds, as
// free heap the blocks allocated next come from, and brings the pages in
// on a short-lived thread of its own (no first write there stops for a
// page once it is done, within milliseconds). Blocks that stay allocated for good count in
// the heap's in-use bytes: a small one that ends the space (so that it is
// not handed back to the system) and those between the heap's top and the
// space, less than one large page in all, whose pages are never written
// (address space only). False where the system offers no large pages or
// the allocator is not the C library's (sanitized builds): nothing is
// changed then.
bool PrepareHeapLargePages(size_t bytes);

} // namespace platform
