#pragma once

#include "platform/ZeroPages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

// CZeroPageArena: one block of untouched zero pages that many arrays are
// carved from. A deck's cache holds hundreds of blocks of five arrays each;
// carving them from one mapping costs one system call at start-up and one
// at exit, where an array each would cost thousands. The pages still cost
// nothing until they are written.
//
// Threads: sized and carved by the owner before the arrays are shared; the
// memory lives as long as the arena, so the owner frees the arrays' users
// first.
class CZeroPageArena {
public:
    static constexpr size_t kAlignment = 64;

    // Room for `bytes` (each carved piece is rounded up to kAlignment; use
    // RoundUp to sum pieces). Throws std::bad_alloc when the system refuses.
    explicit CZeroPageArena(size_t bytes) : m_size(bytes)
    {
        if (m_size > 0) {
            m_memory = static_cast<uint8_t*>(platform::AllocateZeroPages(m_size));
            if (!m_memory)
                throw std::bad_alloc();
        }
    }
    ~CZeroPageArena() { platform::FreeZeroPages(m_memory, m_size); }
    CZeroPageArena(const CZeroPageArena&) = delete;
    CZeroPageArena& operator=(const CZeroPageArena&) = delete;

    static constexpr size_t RoundUp(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

    // The next `bytes` of zero memory, aligned; throws std::bad_alloc when
    // the arena is used up (a sizing fault of the owner).
    void* Carve(size_t bytes)
    {
        const size_t rounded = RoundUp(bytes);
        if (rounded > m_size - m_used)
            throw std::bad_alloc();
        void* piece = m_memory + m_used;
        m_used += rounded;
        return piece;
    }

    // The memory `offset` bytes into the arena (an offset Used() gave).
    void* At(size_t offset) const { return m_memory + offset; }
    size_t Size() const { return m_size; }
    size_t Used() const { return m_used; }
    // Whether the arena has pages of its own (platform::PrepareZeroPages
    // may take pieces of it); a small one lives on the heap.
    bool PageBacked() const { return m_size >= platform::kZeroPagesMapThreshold; }

private:
    uint8_t* m_memory = nullptr;
    size_t m_size = 0;
    size_t m_used = 0;
};

// CZeroedSpan: a fixed-size array of plain records that start out zero,
// either carved from an arena (the arena owns the memory) or given zero
// pages of its own. Sized once; never grows.
template <typename T>
class CZeroedSpan {
    static_assert(std::is_trivially_default_constructible<T>::value && std::is_trivially_destructible<T>::value,
                  "zeroed spans hold plain records only");

public:
    CZeroedSpan() = default;
    ~CZeroedSpan() { Reset(); }
    CZeroedSpan(const CZeroedSpan&) = delete;
    CZeroedSpan& operator=(const CZeroedSpan&) = delete;

    // count records of fresh zero pages of its own.
    void AssignOwned(size_t count)
    {
        Reset();
        if (count == 0)
            return;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        void* memory = platform::AllocateZeroPages(count * sizeof(T));
        if (!memory)
            throw std::bad_alloc();
        m_data = static_cast<T*>(memory);
        m_size = count;
        m_owned = true;
        m_pageBacked = count * sizeof(T) >= platform::kZeroPagesMapThreshold;
    }
    // count records carved from the arena (zero until written).
    void AssignFrom(CZeroPageArena& arena, size_t count)
    {
        Reset();
        if (count == 0)
            return;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        m_data = static_cast<T*>(arena.Carve(count * sizeof(T)));
        m_size = count;
        m_pageBacked = arena.PageBacked();
    }
    // Empty again; own memory is returned.
    void Reset()
    {
        if (m_owned)
            platform::FreeZeroPages(m_data, m_size * sizeof(T));
        m_data = nullptr;
        m_size = 0;
        m_owned = false;
        m_pageBacked = false;
    }

    // Whether the records lie in pages of their own, which
    // platform::PrepareZeroPages may bring in ahead of the first writes.
    bool PageBacked() const { return m_pageBacked; }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }
    const T& back() const { return m_data[m_size - 1]; }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
    bool m_owned = false;
    bool m_pageBacked = false;
};
