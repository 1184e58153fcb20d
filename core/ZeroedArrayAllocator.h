#pragma once

#include "platform/ZeroPages.h"

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator for large arrays of plain records that start out zero. Big
// arrays are mapped as untouched zero pages, and elements made without a
// value are left as they are (already zero). Sizing a multi-megabyte array
// therefore costs no page touching until the array is really written: the
// decks' caches are sized at start-up but filled only when a song loads.
//
// Only for trivially constructible types whose all-zero bytes are the
// value-initialised value (floats, integers, arrays of them).
template <typename T>
class CZeroedArrayAllocator {
    static_assert(std::is_trivially_default_constructible<T>::value && std::is_trivially_destructible<T>::value,
                  "zeroed arrays hold plain records only");

public:
    using value_type = T;

    CZeroedArrayAllocator() noexcept = default;
    template <typename U>
    CZeroedArrayAllocator(const CZeroedArrayAllocator<U>&) noexcept {}

    T* allocate(size_t count)
    {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        void* memory = platform::AllocateZeroPages(count * sizeof(T));
        if (!memory)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t count) noexcept { platform::FreeZeroPages(memory, count * sizeof(T)); }

    // Elements made without a value keep the zero bytes they were given;
    // elements made from a value are copied as usual.
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const CZeroedArrayAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const CZeroedArrayAllocator<U>&) const noexcept { return false; }
};

// A growable array on that allocator. Grow it only from empty: elements
// added to a used array after a shrink would keep their old bytes.
template <typename T>
using ZeroedArray = std::vector<T, CZeroedArrayAllocator<T>>;
