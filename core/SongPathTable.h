#pragma once

#include "core/NameHashTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// CSongPathTable: song records by their full path, at most one record a
// path. Open addressing over two arrays: the records themselves (no entry
// is made per record, and no copy of the key: a record's path is read from
// the record, CHashedPathItem::GetHashedPath) and beside them 32 bits of
// each record's path hash, so a probe reads a record only when its hash
// matches. Linear probing; a removal shifts the records behind it back, so
// no slot is ever left marked as deleted. The table holds no references.
//
// A record's path must stay unchanged while the record is in the table (a
// record that moves is taken out, given its new path, and added again).
//
// Threads: not locked; its owner locks around every use.
template <class T>
class CSongPathTable {
public:
    CSongPathTable() = default;
    CSongPathTable(const CSongPathTable&) = delete;
    CSongPathTable& operator=(const CSongPathTable&) = delete;

    int32_t GetCount() const { return static_cast<int32_t>(m_count); }
    size_t GetCapacity() const { return m_capacity; }

    // The record held under the path, or null.
    T* Find(std::u16string_view path) const
    {
        if (m_count == 0)
            return nullptr;
        const uint32_t hash = HashOf(path);
        for (size_t i = Home(hash);; i = Following(i)) {
            if (m_hashes[i] == 0)
                return nullptr;
            if (m_hashes[i] == hash && PathOf(m_records[i]) == path)
                return m_records[i];
        }
    }

    // The record held under the song's path when there is one (nothing
    // changes); otherwise the song is added and null returned. A null song
    // is neither found nor added.
    T* FindOrAdd(T* song)
    {
        if (!song)
            return nullptr;
        const std::u16string_view path = PathOf(song);
        const uint32_t hash = HashOf(path);
        size_t i = 0;
        if (m_capacity != 0) {
            for (i = Home(hash); m_hashes[i] != 0; i = Following(i)) {
                if (m_hashes[i] == hash && PathOf(m_records[i]) == path)
                    return m_records[i];
            }
        }
        if (m_count + 1 > MaxCount(m_capacity)) {
            Rehash(m_capacity == 0 ? kFirstCapacity : 2 * m_capacity);
            for (i = Home(hash); m_hashes[i] != 0;)
                i = Following(i);
        }
        m_hashes[i] = hash;
        m_records[i] = song;
        ++m_count;
        return nullptr;
    }

    // Takes out the record held under the song's path (whichever record
    // that is); false when none is.
    bool RemoveByPath(const T* song)
    {
        if (!song || m_count == 0)
            return false;
        const std::u16string_view path = PathOf(song);
        const uint32_t hash = HashOf(path);
        size_t i = Home(hash);
        for (;; i = Following(i)) {
            if (m_hashes[i] == 0)
                return false;
            if (m_hashes[i] == hash && PathOf(m_records[i]) == path)
                break;
        }
        // Shift back each record of the run behind the hole whose home does
        // not lie between the hole and itself, so every record stays
        // reachable from its home without a gap.
        for (size_t j = Following(i);; j = Following(j)) {
            if (m_hashes[j] == 0)
                break;
            const size_t home = Home(m_hashes[j]);
            const bool reachable = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (reachable)
                continue;
            m_hashes[i] = m_hashes[j];
            m_records[i] = m_records[j];
            i = j;
        }
        m_hashes[i] = 0;
        m_records[i] = nullptr;
        --m_count;
        return true;
    }

    // Room for `count` records without growing (the slots are made now).
    void Reserve(size_t count)
    {
        if (count > MaxCount(m_capacity))
            Rehash(std::max(kFirstCapacity, count + count / 4 + 1));
    }

    // Forgets every record; the slots are freed.
    void RemoveAll()
    {
        m_hashes.reset();
        m_records.reset();
        m_capacity = 0;
        m_count = 0;
    }

private:
    static constexpr size_t kFirstCapacity = 16;

    // At most four records in five slots: a probe then reads a few hashes.
    static size_t MaxCount(size_t capacity) { return capacity - capacity / 5; }

    static std::u16string_view PathOf(const T* song)
    {
        const CHashedPathItem& record = *song;
        return record.GetHashedPath();
    }
    // 0 marks an empty slot, so no path hashes to it.
    static uint32_t HashOf(std::u16string_view path)
    {
        const auto hash = static_cast<uint32_t>(NameTableHash(path));
        return hash != 0 ? hash : 1;
    }
    // The first slot of a hash: its high bits scaled to the capacity.
    size_t Home(uint32_t hash) const { return static_cast<size_t>((uint64_t(hash) * m_capacity) >> 32); }
    size_t Following(size_t i) const { return i + 1 == m_capacity ? 0 : i + 1; }

    void Rehash(size_t capacity)
    {
        std::unique_ptr<uint32_t[]> hashes = std::move(m_hashes);
        std::unique_ptr<T*[]> records = std::move(m_records);
        const size_t old = m_capacity;
        m_hashes = std::make_unique<uint32_t[]>(capacity);
        m_records = std::make_unique<T*[]>(capacity);
        m_capacity = capacity;
        for (size_t k = 0; k < old; ++k) {
            if (hashes[k] == 0)
                continue;
            size_t i = Home(hashes[k]);
            while (m_hashes[i] != 0)
                i = Following(i);
            m_hashes[i] = hashes[k];
            m_records[i] = records[k];
        }
    }

    std::unique_ptr<uint32_t[]> m_hashes; // 0: empty
    std::unique_ptr<T*[]> m_records;
    size_t m_capacity = 0;
    size_t m_count = 0;
};
