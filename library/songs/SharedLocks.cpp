#include "library/songs/SharedLocks.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kLockCount = 256; // a power of two

// One lock per cache line, so neighbouring locks held on two threads do not
// slow each other down.
struct alignas(64) PaddedLock {
    CLock lock;
};

size_t LockIndex(const void* owner)
{
    // Records are heap blocks at least 16 bytes apart: the low bits say
    // nothing; a multiplicative hash spreads the rest over the set.
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)) >> 4;
    return static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> 56) & (kLockCount - 1);
}

} // namespace

CLock& RecordLockFor(const void* record)
{
    static PaddedLock locks[kLockCount];
    return locks[LockIndex(record)].lock;
}

CLock& ValueStoreLockFor(const void* store)
{
    static PaddedLock locks[kLockCount];
    return locks[LockIndex(store)].lock;
}
