#pragma once

#include "core/LinkedContainerList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The 10-bit hash of the name tables: for each UTF-16 code unit c,
// h = (rotate-left-10(h) xor c) & 1023. Empty text gives 0. Song records
// cache NameHashKey(path) as their bucket when their path is set.
constexpr uint32_t kNameHashBucketCount = 1024;
uint32_t NameHashKey(std::u16string_view text);

// What a record kept in a path table offers it: its path and the bucket it
// cached from NameHashKey(path). Song records implement this.
class CHashedPathItem {
public:
    virtual const std::u16string& GetHashedPath() const = 0;
    virtual uint32_t GetHashedPathBucket() const = 0;

protected:
    ~CHashedPathItem() = default;
};

// One entry of a CNameHashTable: the item, an own copy of its key, and how
// many times it was added.
template <class T>
struct CNameHashEntry {
    T* item = nullptr;
    std::u16string key;
    int32_t references = 0;
};

// CNameHashTable: item pointers in 1024 buckets keyed by wide text (GUI
// elements by name, songs by path). Keys compare by exact code units. The
// table never owns its items; it frees its entries and key copies.
//
// Threads: not locked by itself. Its users lock around use when it is
// shared (a bucket's lock is BucketLock); the table's iteration (First,
// Next) is one position shared by every user.
template <class T>
class CNameHashTable {
public:
    static constexpr uint32_t kBucketCount = kNameHashBucketCount;
    using KeyOf = std::function<std::u16string(const T*)>;
    using Entry = CNameHashEntry<T>;

    CNameHashTable() : m_buckets(std::make_unique<CLinkedContainerList<Entry>[]>(kBucketCount))
    {
        for (uint32_t i = 0; i < kBucketCount; ++i)
            m_buckets[i].SetRefuseDuplicates(false);
    }
    explicit CNameHashTable(KeyOf keyOf) : CNameHashTable() { m_keyOf = std::move(keyOf); }
    virtual ~CNameHashTable() { RemoveAll(); }
    CNameHashTable(const CNameHashTable&) = delete;
    CNameHashTable& operator=(const CNameHashTable&) = delete;

    static uint32_t HashKey(std::u16string_view text) { return NameHashKey(text); }
    static uint32_t HashKey(const char16_t* text) { return text ? NameHashKey(text) : 0; }

    void SetKeyFunction(KeyOf keyOf) { m_keyOf = std::move(keyOf); }
    void SetCountDuplicates(bool count) { m_countDuplicates = count; }
    bool CountsDuplicates() const { return m_countDuplicates; }
    int32_t GetCount() const { return m_itemCount; }
    CLock& BucketLock(uint32_t bucket) { return m_buckets[bucket % kBucketCount]; }

    // Adds item under keyOf(item). False for a null item or without a key
    // function. A key already held raises that entry's count when the table
    // counts duplicates (true), else the add is refused (false).
    bool Add(T* item)
    {
        if (!item || !m_keyOf)
            return false;
        std::u16string key = m_keyOf(item);
        CLinkedContainerList<Entry>& bucket = m_buckets[HashKey(key)];
        if (Entry* existing = FindIn(bucket, key)) {
            if (!m_countDuplicates)
                return false;
            ++existing->references;
            ++m_itemCount;
            return true;
        }
        bucket.AddTail(new Entry{item, std::move(key), 1});
        ++m_itemCount;
        return true;
    }

    // Lowers the count of the entry under keyOf(item), freeing it at 0.
    // False when no entry has that key.
    bool Remove(const T* item)
    {
        if (!item || !m_keyOf)
            return false;
        const std::u16string key = m_keyOf(item);
        CLinkedContainerList<Entry>& bucket = m_buckets[HashKey(key)];
        Entry* entry = FindIn(bucket, key);
        if (!entry)
            return false;
        if (entry->references > 0)
            --entry->references;
        if (entry->references == 0)
            FreeEntry(bucket, entry);
        --m_itemCount;
        return true;
    }

    T* Find(std::u16string_view key) const
    {
        Entry* entry = FindEntry(key);
        return entry ? entry->item : nullptr;
    }
    Entry* FindEntry(std::u16string_view key) const { return FindIn(m_buckets[HashKey(key)], key); }

    T* AnyValue() const
    {
        for (uint32_t i = 0; i < kBucketCount; ++i) {
            if (Entry* entry = m_buckets[i].FindIf([](Entry*) { return true; }))
                return entry->item;
        }
        return nullptr;
    }

    // Iteration over every entry, bucket by bucket.
    T* First()
    {
        for (m_iterBucket = 0; m_iterBucket < kBucketCount; ++m_iterBucket) {
            if (Entry* entry = m_buckets[m_iterBucket].First())
                return entry->item;
        }
        return nullptr;
    }
    T* Next()
    {
        if (m_iterBucket >= kBucketCount)
            return nullptr;
        if (Entry* entry = m_buckets[m_iterBucket].Next())
            return entry->item;
        while (++m_iterBucket < kBucketCount) {
            if (Entry* entry = m_buckets[m_iterBucket].First())
                return entry->item;
        }
        return nullptr;
    }
    T* Last()
    {
        for (uint32_t i = kBucketCount; i-- > 0;) {
            if (Entry* entry = m_buckets[i].Last()) {
                m_iterBucket = i;
                return entry->item;
            }
        }
        m_iterBucket = kBucketCount;
        return nullptr;
    }

    // Frees every entry and key copy; the items are not touched.
    void RemoveAll()
    {
        for (uint32_t i = 0; i < kBucketCount; ++i) {
            CLinkedContainerList<Entry>& bucket = m_buckets[i];
            while (Entry* entry = bucket.First())
                FreeEntry(bucket, entry);
        }
        m_itemCount = 0;
    }

    // Releases every item once per count it was added with (the items are
    // reference counted, so this may delete them) and frees every entry.
    void DeleteAllValues()
    {
        for (uint32_t i = 0; i < kBucketCount; ++i) {
            CLinkedContainerList<Entry>& bucket = m_buckets[i];
            while (Entry* entry = bucket.First()) {
                if (entry->item)
                    entry->item->Release();
                if (entry->references > 0)
                    --entry->references;
                if (entry->references == 0)
                    FreeEntry(bucket, entry);
            }
        }
        m_itemCount = 0;
    }

    // Song tables: the bucket is the one the record cached from its path.
    // AddSongByPath appends without a duplicate check (count 0).
    bool AddSongByPath(T* song)
    {
        if (!song)
            return false;
        const CHashedPathItem& record = *song;
        m_buckets[record.GetHashedPathBucket() % kBucketCount].AddTail(
            new Entry{song, record.GetHashedPath(), 0});
        ++m_itemCount;
        return true;
    }
    // Removes the entry under the song's path; false when there is none.
    bool RemoveSongByPath(const T* song)
    {
        if (!song)
            return false;
        const CHashedPathItem& record = *song;
        CLinkedContainerList<Entry>& bucket = m_buckets[record.GetHashedPathBucket() % kBucketCount];
        Entry* entry = FindIn(bucket, record.GetHashedPath());
        if (!entry)
            return false;
        FreeEntry(bucket, entry);
        --m_itemCount;
        return true;
    }
    T* FindSongRecord(const T* song) const
    {
        if (!song)
            return nullptr;
        const CHashedPathItem& record = *song;
        Entry* entry = FindIn(m_buckets[record.GetHashedPathBucket() % kBucketCount], record.GetHashedPath());
        return entry ? entry->item : nullptr;
    }
    T* FindSongByPath(std::u16string_view path) const { return Find(path); }

private:
    static Entry* FindIn(const CLinkedContainerList<Entry>& bucket, std::u16string_view key)
    {
        return bucket.FindIf([key](Entry* entry) { return entry->key == key; });
    }
    static void FreeEntry(CLinkedContainerList<Entry>& bucket, Entry* entry)
    {
        bucket.Remove(entry);
        delete entry;
    }

    std::unique_ptr<CLinkedContainerList<Entry>[]> m_buckets;
    int32_t m_itemCount = 0;
    KeyOf m_keyOf;
    bool m_countDuplicates = false;
    uint32_t m_iterBucket = 0;
};
