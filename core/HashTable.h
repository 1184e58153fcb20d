#pragma once

#include "core/LinkedContainerList.h"

#include <cstdint>
#include <functional>
#include <memory>

// One entry of a CHashTable: the item and how many times it was added
// (duplicates count only when the table counts them).
template <class T>
struct CHashTableEntry {
    int32_t references = 0;
    T* item = nullptr;
};

// CHashTable: item pointers in 1024 buckets, placed by a hash callback and
// matched by a compare callback. The table never owns its items; it frees
// the entries it makes. The buckets are made on first use.
//
// Threads: not locked by itself. Each bucket is a locked list whose lock
// (BucketLock) users take around their use when several threads share the
// table.
template <class T>
class CHashTable {
public:
    static constexpr uint32_t kBucketCount = 1024;
    using Compare = std::function<bool(const T*, const T*)>;       // true when equal
    using Hash = std::function<uint32_t(const T*, uint32_t)>;      // item, bucket count -> bucket
    using Entry = CHashTableEntry<T>;

    CHashTable() = default;
    CHashTable(Hash hash, Compare compare) : m_compare(std::move(compare)), m_hash(std::move(hash)) {}
    virtual ~CHashTable()
    {
        m_compare = nullptr;
        m_hash = nullptr;
        RemoveAll();
    }
    CHashTable(const CHashTable&) = delete;
    CHashTable& operator=(const CHashTable&) = delete;

    void SetCallbacks(Hash hash, Compare compare)
    {
        m_hash = std::move(hash);
        m_compare = std::move(compare);
    }
    void SetCountDuplicates(bool count) { m_countDuplicates = count; }
    bool CountsDuplicates() const { return m_countDuplicates; }
    int32_t GetCount() const { return m_itemCount; }

    void Init()
    {
        if (m_buckets)
            return;
        m_buckets = std::make_unique<CLinkedContainerList<Entry>[]>(kBucketCount);
        for (uint32_t i = 0; i < kBucketCount; ++i)
            m_buckets[i].SetRefuseDuplicates(false);
    }

    // False for a null item or without a hash callback. An item equal to
    // one held is counted when the table counts duplicates (true), else
    // refused (false).
    bool Add(T* item)
    {
        if (!item || !m_hash)
            return false;
        Init();
        CLinkedContainerList<Entry>& bucket = m_buckets[BucketOf(item)];
        if (Entry* entry = FindIn(bucket, item)) {
            if (!m_countDuplicates)
                return false;
            ++entry->references;
            ++m_itemCount;
            return true;
        }
        Entry* entry = new Entry;
        entry->references = 1;
        entry->item = item;
        bucket.AddTail(entry);
        ++m_itemCount;
        return true;
    }

    // Lowers the matching entry's count, freeing it at 0. False when no
    // entry matches or a callback is missing.
    bool Remove(const T* item)
    {
        if (!item || !m_hash || !m_compare || !m_buckets)
            return false;
        CLinkedContainerList<Entry>& bucket = m_buckets[BucketOf(item)];
        Entry* entry = FindIn(bucket, item);
        if (!entry)
            return false;
        if (entry->references > 0)
            --entry->references;
        if (entry->references == 0) {
            bucket.Remove(entry);
            delete entry;
        }
        --m_itemCount;
        return true;
    }

    Entry* FindEntry(const T* item) const
    {
        if (!item || !m_hash || !m_compare || !m_buckets)
            return nullptr;
        return FindIn(m_buckets[BucketOf(item)], item);
    }
    T* Find(const T* item) const
    {
        Entry* entry = FindEntry(item);
        return entry ? entry->item : nullptr;
    }

    // Frees every entry; the items are not touched.
    void RemoveAll()
    {
        if (!m_buckets)
            return;
        for (uint32_t i = 0; i < kBucketCount; ++i) {
            CLinkedContainerList<Entry>& bucket = m_buckets[i];
            while (Entry* entry = bucket.First()) {
                bucket.Remove(entry);
                delete entry;
            }
        }
        m_itemCount = 0;
    }

    CLock& BucketLock(uint32_t bucket)
    {
        Init();
        return m_buckets[bucket % kBucketCount];
    }

private:
    uint32_t BucketOf(const T* item) const { return m_hash(item, kBucketCount) % kBucketCount; }

    Entry* FindIn(const CLinkedContainerList<Entry>& bucket, const T* item) const
    {
        if (!m_compare)
            return nullptr;
        return bucket.FindIf([this, item](Entry* entry) { return m_compare(entry->item, item); });
    }

    std::unique_ptr<CLinkedContainerList<Entry>[]> m_buckets;
    int32_t m_itemCount = 0;
    Compare m_compare;
    Hash m_hash;
    bool m_countDuplicates = false;
};
