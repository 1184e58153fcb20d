#pragma once

#include <atomic>
#include <memory>

// The object `slot` points at, made with `make` (a callable returning a
// std::unique_ptr<T>) when the slot is still empty. Any thread may call it:
// of two callers that make one at once, one's object is kept and the other's
// dropped, and both get the kept one. The owner of the slot deletes what it
// holds.
template <typename T, typename Make>
T& MadeOnFirstUse(std::atomic<T*>& slot, Make make)
{
    T* held = slot.load(std::memory_order_acquire);
    if (held)
        return *held;
    std::unique_ptr<T> made = make();
    if (slot.compare_exchange_strong(held, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *made.release();
    return *held; // another thread made it first
}

template <typename T>
T& MadeOnFirstUse(std::atomic<T*>& slot)
{
    return MadeOnFirstUse(slot, [] { return std::make_unique<T>(); });
}
