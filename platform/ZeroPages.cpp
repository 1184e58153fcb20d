#include "platform/ZeroPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14 on; older systems refuse it with EINVAL
#endif

namespace platform {
namespace {

uintptr_t PageSize()
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return page;
}

} // namespace

// Below the threshold the heap serves the request (cleared there); above it
// the request gets pages of its own. A cache block's channels and analysis
// records are a few kilobytes and more, so the default sits under them.
void* AllocateZeroPages(size_t bytes, size_t mapThreshold)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes < mapThreshold)
        return std::calloc(1, bytes);
    if (bytes >= kLargePageBytes) {
        // A mapping of a large page or more starts on a large-page boundary,
        // so that large pages, where asked for, cover it from its first byte.
        // The spare address space before and after is given back at once.
        const uintptr_t page = PageSize();
        const size_t span = bytes + kLargePageBytes;
        void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
            const uintptr_t aligned = (start + kLargePageBytes - 1) & ~uintptr_t(kLargePageBytes - 1);
            const uintptr_t end = (aligned + bytes + page - 1) & ~(page - 1);
            if (aligned > start)
                munmap(raw, aligned - start);
            if (start + span > end)
                munmap(reinterpret_cast<void*>(end), start + span - end);
            return reinterpret_cast<void*>(aligned);
        }
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void FreeZeroPages(void* memory, size_t bytes, size_t mapThreshold)
{
    if (!memory)
        return;
    if (bytes == 0)
        bytes = 1;
    if (bytes < mapThreshold)
        std::free(memory);
    else
        munmap(memory, bytes);
}

void ClearZeroPages(void* memory, size_t bytes, size_t mapThreshold)
{
    if (memory == nullptr)
        return;
    if (bytes == 0)
        bytes = 1;
    if (bytes < mapThreshold) {
        std::memset(memory, 0, bytes);
        return;
    }
    const uintptr_t page = PageSize();
    const size_t pages = (bytes + page - 1) / page;
    auto* const begin = static_cast<uint8_t*>(memory);
    std::vector<unsigned char> resident(pages);
    if (mincore(memory, pages * page, resident.data()) != 0) {
        std::memset(memory, 0, bytes);
        return;
    }
    // Runs of pages alike: in memory, cleared; out (never written, or
    // swapped out), dropped.
    for (size_t first = 0; first < pages;) {
        const bool in = (resident[first] & 1) != 0;
        size_t last = first + 1;
        while (last < pages && ((resident[last] & 1) != 0) == in)
            ++last;
        uint8_t* const from = begin + first * page;
        const size_t length = std::min(last * page, bytes) - first * page;
        if (!in && madvise(from, (last - first) * page, MADV_DONTNEED) == 0) {
            first = last;
            continue;
        }
        std::memset(from, 0, length);
        first = last;
    }
}

bool PrepareZeroPages(void* memory, size_t bytes)
{
    if (memory == nullptr || bytes == 0)
        return true;
    const uintptr_t page = PageSize();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes + page - 1) & ~(page - 1);
    // The kernel fills the pages one after the other without a fault each;
    // a page already there is left as it is.
    return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
}

void AdviseLargeZeroPages(void* memory, size_t bytes)
{
    if (memory == nullptr || bytes == 0)
        return;
    const uintptr_t page = PageSize();
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void TouchZeroPages(void* memory, size_t bytes)
{
    if (memory == nullptr || bytes == 0)
        return;
    PrepareZeroPages(memory, bytes);
    const uintptr_t page = PageSize();
    volatile char* const begin = static_cast<char*>(memory);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(memory) & (page - 1);
    // The first byte, then the first byte of each page after it.
    for (size_t at = 0; at < bytes; at = (at == 0 ? page - offset : at + page))
        begin[at] = 0;
}

} // namespace platform
