#include "platform/HeapLargePages.h"

#include "platform/ZeroPages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// The heap is grown with blocks under the C library's smallest threshold
// for mapping a request on its own (128 KB), so each comes from the heap.
constexpr size_t kPieceBytes = 120 * 1024;
constexpr size_t kMaxPieces = 256;
// Room for the allocator's words at the head of a block (a free block's
// size and list links) and at the end of the one before.
constexpr uintptr_t kHeaderRoom = 64;

// The blocks that stay allocated for good: the last one closes the grown
// space (freeing it would join the space to the heap's top, which the
// allocator then trims); those that start below the first large page keep
// the rest of the start-up out of the small pages there.
[[maybe_unused]] void* g_kept[kMaxPieces];
size_t g_keptCount = 0;

// The system's setting is "always", "madvise" or "never", the chosen one in
// brackets.
bool LargePagesOffered()
{
    std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (file == nullptr)
        return false;
    char text[128] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[length] = '\0';
    return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
}

} // namespace

bool PrepareHeapLargePages(size_t bytes)
{
#if defined(TARVEX_SANITIZED) || !defined(__GLIBC__)
    (void)bytes;
    return false;
#else
    if (bytes == 0 || g_keptCount != 0 || !LargePagesOffered())
        return false;
    const uintptr_t top = reinterpret_cast<uintptr_t>(sbrk(0));
    const uintptr_t heapSize = mallinfo2().arena;
    if (top == static_cast<uintptr_t>(-1) || heapSize == 0 || heapSize > top)
        return false;
    const uintptr_t heapStart = top - heapSize;
    // The space: whole large pages above everything allocated so far (the
    // block headers just below `first` stay out of it).
    const uintptr_t first = (top + kHeaderRoom + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const uintptr_t last = first + ((bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1));

    // Blocks until one starts beyond the space: it stays, and so do those
    // that end well below it (their pages are never written, so they cost
    // address space only; the start-up then goes straight into the space).
    // The others go back as one free block whose header lies below the
    // space.
    void** pieces = g_kept;
    size_t count = 0;
    bool grown = false;
    while (count < kMaxPieces) {
        void* piece = std::malloc(kPieceBytes);
        if (piece == nullptr)
            break;
        pieces[count++] = piece;
        const uintptr_t at = reinterpret_cast<uintptr_t>(piece);
        if (at < heapStart || at >= reinterpret_cast<uintptr_t>(sbrk(0)))
            break; // not from the heap (a mapping): give up
        if (at >= last + kHeaderRoom) {
            grown = true;
            break;
        }
    }
    if (!grown) {
        for (size_t i = 0; i < count; ++i)
            std::free(pieces[i]);
        return false;
    }
    // The closing block shrinks to a few bytes; the rest joins the top.
    void* end = std::realloc(pieces[count - 1], 16);
    for (size_t i = 0; i + 1 < count; ++i) {
        if (reinterpret_cast<uintptr_t>(pieces[i]) + kPieceBytes + kHeaderRoom <= first)
            g_kept[g_keptCount++] = pieces[i];
        else
            std::free(pieces[i]);
    }
    g_kept[g_keptCount++] = end;

    // Nothing in the space is in use now, but the allocator wrote a word
    // at the head of each block there: those small pages would keep the
    // kernel from putting large pages over them. Dropping them leaves the
    // space empty for large pages, which then come in at once: a first
    // write later, from whichever thread (the audio thread's first block
    // included), finds its page there.
    void* begin = reinterpret_cast<void*>(first);
    const size_t length = last - first;
    if (madvise(begin, length, MADV_DONTNEED) != 0 || madvise(begin, length, MADV_HUGEPAGE) != 0)
        return false;
    // Clearing the pages takes the kernel a few milliseconds: a thread of
    // its own does it while the start goes on. A page the start writes
    // before the thread reached it comes in whole by that write.
    try {
        std::thread([begin, length] { PrepareZeroPages(begin, length); }).detach();
    } catch (const std::system_error&) {
        PrepareZeroPages(begin, length);
    }
    return true;
#endif
}

} // namespace platform
