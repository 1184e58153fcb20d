#include "platform/ZeroPages.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {
namespace {

// Below this the heap serves the request (cleared there); above it the
// request gets pages of its own. A cache block's channels and analysis
// records are a few kilobytes and more, so the threshold sits under them.
constexpr size_t kMapThreshold = 2 * 1024;

} // namespace

void* AllocateZeroPages(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes < kMapThreshold)
        return std::calloc(1, bytes);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void FreeZeroPages(void* memory, size_t bytes)
{
    if (!memory)
        return;
    if (bytes == 0)
        bytes = 1;
    if (bytes < kMapThreshold)
        std::free(memory);
    else
        munmap(memory, bytes);
}

} // namespace platform
