#pragma once

#include <atomic>

// Adds to an atomic double without a lock: any thread, any number of
// writers; a reader sees every sum whole.
inline void AddToAtomic(std::atomic<double>& value, double delta)
{
    double old = value.load(std::memory_order_relaxed);
    while (!value.compare_exchange_weak(old, old + delta, std::memory_order_relaxed)) {
    }
}
