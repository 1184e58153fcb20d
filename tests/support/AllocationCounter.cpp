/*
 * Replaces the global operator new and delete so that allocations pass through one function, which
 * updates two atomic counters and then calls malloc. A test resets a counter, runs its work and
 * reads the counter back; both are shared by all threads.
 */
#include "tests/support/AllocationCounter.h"

#include "platform/RealtimeThread.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace testsupport {
namespace {
std::atomic<std::size_t> g_realtimeAllocations{0};
std::atomic<std::size_t> g_largestAllocation{0};
}

void ResetRealtimeAllocations() { g_realtimeAllocations.store(0); }
std::size_t RealtimeAllocations() { return g_realtimeAllocations.load(); }
void ResetLargestAllocation() { g_largestAllocation.store(0); }
std::size_t LargestAllocation() { return g_largestAllocation.load(); }

} // namespace testsupport

namespace {
void* CountedAllocate(std::size_t size)
{
    if (platform::IsRealtimeThread())
        testsupport::g_realtimeAllocations.fetch_add(1, std::memory_order_relaxed);
    // A failed exchange reloads largest, so the loop ends once another thread has stored a bigger
    // value: with size 100 and 64 seen, a concurrent 200 stops it.
    std::size_t largest = testsupport::g_largestAllocation.load(std::memory_order_relaxed);
    while (size > largest &&
           !testsupport::g_largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which would end in bad_alloc below. The size is raised after
    // recording, so an empty request is not recorded as one byte.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The sanitizers replace malloc, not operator new, so counting here works
// in every build.
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would terminate the program.
    try { return CountedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return CountedAllocate(size); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
