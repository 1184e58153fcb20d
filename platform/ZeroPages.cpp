#include "platform/ZeroPages.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {

// Below the threshold the heap serves the request (cleared there); above it
// the request gets pages of its own. A cache block's channels and analysis
// records are a few kilobytes and more, so the default sits under them.
void* AllocateZeroPages(size_t bytes, size_t mapThreshold)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes < mapThreshold)
        return std::calloc(1, bytes);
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

} // namespace platform
