#pragma once

#include "core/Lock.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// One entry of a CNameHashTable: the item, how many times it was added, and
// the hash the table keeps it under (the low half of NameTableHash(key)).
template <class T>
struct CNameHashEntry {
    T* item = nullptr;
    int32_t references = 0;
    uint32_t hash = 0;
};

// The full hash the name tables spread their keys with (in-process only;
// NameHashKey stays the 10-bit value song records keep).
size_t NameTableHash(std::u16string_view text);

// CNameHashTable: item pointers keyed by wide text (GUI elements by name,
// a song list's entries by path), in chains over a slot array that doubles
// whenever the entries outnumber the slots, so a lookup walks about one
// entry whatever the size. Keys compare by exact code units; a key is held
// by one entry at most (an add of a held key is refused or counted). The
// table never owns its items; it frees its entries and key copies. An entry
// stays at one address while it is in the table. An entry is one block: 40
// bytes, followed by its own copy of the key.
//
// Threads: not locked by itself. Its users lock around use when it is
// shared (BucketLock gives one of 1024 locks by a key's NameHashKey); the
// table's iteration (First, Next, Last) is one position shared by every
// user, and a change of the table ends it.
template <class T>
class CNameHashTable {
public:
    static constexpr uint32_t kBucketCount = kNameHashBucketCount;
    using KeyOf = std::function<std::u16string(const T*)>;
    using Entry = CNameHashEntry<T>;

    CNameHashTable() = default;
    explicit CNameHashTable(KeyOf keyOf) : m_keyOf(std::move(keyOf)) {}
    virtual ~CNameHashTable() { RemoveAll(); }
    CNameHashTable(const CNameHashTable&) = delete;
    CNameHashTable& operator=(const CNameHashTable&) = delete;

    static uint32_t HashKey(std::u16string_view text) { return NameHashKey(text); }
    static uint32_t HashKey(const char16_t* text) { return text ? NameHashKey(text) : 0; }

    void SetKeyFunction(KeyOf keyOf) { m_keyOf = std::move(keyOf); }
    void SetCountDuplicates(bool count) { m_countDuplicates = count; }
    bool CountsDuplicates() const { return m_countDuplicates; }
    int32_t GetCount() const { return m_itemCount; }
    CLock& BucketLock(uint32_t bucket)
    {
        std::call_once(m_locksMade, [this] { m_locks = std::make_unique<CLock[]>(kBucketCount); });
        return m_locks[bucket % kBucketCount];
    }

    // Adds item under keyOf(item). False for a null item or without a key
    // function. A key already held raises that entry's count when the table
    // counts duplicates (true), else the add is refused (false).
    bool Add(T* item)
    {
        if (!item || !m_keyOf)
            return false;
        std::u16string key = m_keyOf(item);
        const size_t hash = NameTableHash(key);
        if (Entry* existing = FindHashed(key, hash)) {
            if (!m_countDuplicates)
                return false;
            ++existing->references;
            ++m_itemCount;
            return true;
        }
        Append(NewNode(item, 1, hash, key));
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
        Node** link = FindLink(key, NameTableHash(key));
        if (!link)
            return false;
        Entry& entry = (*link)->entry;
        if (entry.references > 0)
            --entry.references;
        if (entry.references == 0)
            Unlink(link);
        --m_itemCount;
        return true;
    }

    T* Find(std::u16string_view key) const
    {
        Entry* entry = FindEntry(key);
        return entry ? entry->item : nullptr;
    }
    Entry* FindEntry(std::u16string_view key) const { return FindHashed(key, NameTableHash(key)); }

    T* AnyValue() const
    {
        for (Node* head : m_slots)
            if (head)
                return head->entry.item;
        return nullptr;
    }

    // Iteration over every entry, slot by slot.
    T* First()
    {
        m_iterSlot = 0;
        m_iterNode = nullptr;
        return Advance();
    }
    T* Next()
    {
        if (!m_iterNode)
            return nullptr;
        if (m_iterNode->next) {
            m_iterNode = m_iterNode->next;
            return m_iterNode->entry.item;
        }
        ++m_iterSlot;
        m_iterNode = nullptr;
        return Advance();
    }
    T* Last()
    {
        m_iterNode = nullptr;
        for (size_t i = m_slots.size(); i-- > 0;) {
            if (Node* node = m_slots[i]) {
                while (node->next)
                    node = node->next;
                m_iterSlot = i;
                m_iterNode = node;
                return node->entry.item;
            }
        }
        return nullptr;
    }

    // Frees every entry and key copy; the items are not touched.
    void RemoveAll()
    {
        for (Node*& head : m_slots) {
            while (Node* node = head) {
                head = node->next;
                FreeNode(node);
            }
        }
        m_nodeCount = 0;
        m_itemCount = 0;
        m_iterNode = nullptr;
    }

    // Releases every item once per count it was added with (the items are
    // reference counted, so this may delete them) and frees every entry.
    void DeleteAllValues()
    {
        for (Node*& head : m_slots) {
            while (Node* node = head) {
                if (node->entry.item)
                    node->entry.item->Release();
                if (node->entry.references > 0)
                    --node->entry.references;
                if (node->entry.references == 0) {
                    head = node->next;
                    FreeNode(node);
                    --m_nodeCount;
                }
            }
        }
        m_itemCount = 0;
        m_iterNode = nullptr;
    }

private:
    struct Node {
        Entry entry;
        // The key compared: the copy that follows the node.
        std::u16string_view key;
        Node* next;
    };
    static_assert(sizeof(Node) <= 40, "a node with a short key fits a 48-byte heap block");
    static constexpr size_t kFirstSlotCount = 16;

    // A node in one block, the key's units following it.
    static Node* NewNode(T* item, int32_t references, size_t hash, std::u16string_view key)
    {
        const size_t keyBytes = key.size() * sizeof(char16_t);
        void* block = ::operator new(sizeof(Node) + keyBytes);
        auto* node = new (block) Node{Entry{item, references, static_cast<uint32_t>(hash)}, key, nullptr};
        auto* copy = reinterpret_cast<char16_t*>(static_cast<unsigned char*>(block) + sizeof(Node));
        if (keyBytes != 0)
            std::memcpy(copy, key.data(), keyBytes);
        node->key = std::u16string_view(copy, key.size());
        return node;
    }
    static void FreeNode(Node* node)
    {
        node->~Node();
        ::operator delete(node);
    }

    size_t SlotOf(size_t hash) const { return hash & (m_slots.size() - 1); }

    Entry* FindHashed(std::u16string_view key, size_t hash) const
    {
        if (m_slots.empty())
            return nullptr;
        const auto low = static_cast<uint32_t>(hash);
        for (Node* node = m_slots[SlotOf(low)]; node; node = node->next)
            if (node->entry.hash == low && node->key == key)
                return &node->entry;
        return nullptr;
    }
    Node** FindLink(std::u16string_view key, size_t hash)
    {
        if (m_slots.empty())
            return nullptr;
        const auto low = static_cast<uint32_t>(hash);
        for (Node** link = &m_slots[SlotOf(low)]; *link; link = &(*link)->next)
            if ((*link)->entry.hash == low && (*link)->key == key)
                return link;
        return nullptr;
    }
    // Appends at the end of its chain.
    void Append(Node* node)
    {
        if (m_nodeCount + 1 > m_slots.size())
            Grow();
        Node** link = &m_slots[SlotOf(node->entry.hash)];
        while (*link)
            link = &(*link)->next;
        *link = node;
        ++m_nodeCount;
        m_iterNode = nullptr;
    }
    void Unlink(Node** link)
    {
        Node* node = *link;
        *link = node->next;
        FreeNode(node);
        --m_nodeCount;
        m_iterNode = nullptr;
    }
    void Grow()
    {
        std::vector<Node*> old(m_slots.empty() ? kFirstSlotCount : 2 * m_slots.size(), nullptr);
        old.swap(m_slots);
        // Chains are moved in order.
        std::vector<Node**> tails(m_slots.size());
        for (size_t i = 0; i < tails.size(); ++i)
            tails[i] = &m_slots[i];
        for (Node* node : old) {
            while (node) {
                Node* next = node->next;
                node->next = nullptr;
                Node**& tail = tails[SlotOf(node->entry.hash)];
                *tail = node;
                tail = &node->next;
                node = next;
            }
        }
    }
    T* Advance()
    {
        for (; m_iterSlot < m_slots.size(); ++m_iterSlot) {
            if (Node* node = m_slots[m_iterSlot]) {
                m_iterNode = node;
                return node->entry.item;
            }
        }
        return nullptr;
    }

    std::vector<Node*> m_slots; // a power of two in size, or empty
    size_t m_nodeCount = 0;
    int32_t m_itemCount = 0;
    KeyOf m_keyOf;
    bool m_countDuplicates = false;
    size_t m_iterSlot = 0;
    Node* m_iterNode = nullptr;
    std::once_flag m_locksMade;
    std::unique_ptr<CLock[]> m_locks;
};
