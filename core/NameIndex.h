#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>

// CNameIndex: the first position of each name in a fixed table of names, found
// in constant time instead of a scan. Names compare by exact code units; where
// a name repeats, the first position is kept, as a scan in table order would
// find. The index keeps views of the table's texts: the table must outlive it.
//
// Threads: built once (a function-local static, or before other threads read
// it), then only read.
class CNameIndex {
public:
    static constexpr size_t kAbsent = static_cast<size_t>(-1);

    CNameIndex() = default;
    // `nameAt(i)` gives the i-th name of the table (null for a row without one).
    template <class NameAt>
    CNameIndex(size_t count, NameAt nameAt)
    {
        m_first.reserve(count);
        for (size_t i = 0; i < count; ++i)
            if (const char16_t* name = nameAt(i))
                m_first.emplace(std::u16string_view(name), i);
    }

    // The first position of `name`, or kAbsent.
    size_t Find(std::u16string_view name) const
    {
        const auto found = m_first.find(name);
        return found == m_first.end() ? kAbsent : found->second;
    }

private:
    std::unordered_map<std::u16string_view, size_t> m_first;
};
