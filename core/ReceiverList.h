#pragma once

#include "core/Lock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The receiver list of one message id (application bus) or one UserIO slot,
// and the snapshot a send takes of it.
//
// A send copies the receivers under the list's lock and calls them after
// releasing it, so a receiver may register, unregister or send again without
// deadlock. Each copied receiver is pinned by an in-flight count. Removing a
// receiver waits until no other thread is still about to call it, so once
// Remove returns the receiver is never called again from another thread and
// may be destroyed. On the removing thread itself the documented rule holds:
// a receiver unregistered during a send on the same thread is still called
// in that send (it must stay alive until that send ends).
//
// Threads: Add and Remove from any non-real-time thread (Remove may wait for
// a receiver running on another thread, so it must not be called while
// holding a lock that such a receiver takes). Snapshots from any thread; on
// a real-time thread the caller tries the lock (CReceiverSnapshot::TryTake)
// and nothing is allocated unless a list holds more than
// CReceiverSnapshot::kInlineCount receivers.
class CReceiverList {
public:
    struct Entry {
        explicit Entry(void* r) : receiver(r) {}
        void* const receiver;
        // One reference for the list, one per snapshot holding the entry,
        // one for a remover while it waits.
        std::atomic<int32_t> references{1};
        // 0 while listed; else the tag of the thread that removed it.
        std::atomic<uintptr_t> removedBy{0};
    };

    CReceiverList() = default;
    ~CReceiverList();
    CReceiverList(const CReceiverList&) = delete;
    CReceiverList& operator=(const CReceiverList&) = delete;

    CLock& Lock() { return m_lock; }

    // False when the receiver is already listed (or null).
    bool Add(void* receiver);
    // False when it was not listed.
    bool Remove(void* receiver);
    // Drops every entry (teardown; no receiver is called).
    void Clear();
    bool Contains(const void* receiver);
    size_t Count();
    // First receiver, or null. Caller holds Lock().
    Entry* FirstLocked() const { return m_entries.empty() ? nullptr : m_entries.front(); }
    const std::vector<Entry*>& EntriesLocked() const { return m_entries; }

    static void Release(Entry* entry);
    static uintptr_t ThisThreadTag();

private:
    CLock m_lock;
    std::vector<Entry*> m_entries; // registration order
};

// The receivers of one send, held for the duration of the send. Lives on
// the sender's stack; frames of nested sends on one thread are chained so
// that a Remove on this thread knows which pins are its own.
class CReceiverSnapshot {
public:
    static constexpr size_t kInlineCount = 16;

    CReceiverSnapshot();
    ~CReceiverSnapshot();
    CReceiverSnapshot(const CReceiverSnapshot&) = delete;
    CReceiverSnapshot& operator=(const CReceiverSnapshot&) = delete;

    // Copies (and pins) every receiver of the list; caller holds its lock.
    void TakeLocked(const CReceiverList& list);
    // Copies only the first receiver; caller holds the lock.
    void TakeFirstLocked(const CReceiverList& list);

    size_t Count() const { return m_count; }
    // The receiver at i, or null when it was removed by another thread since
    // the copy was taken (it must not be called then).
    void* ReceiverToCall(size_t i) const;
    // Drops the pin on entry i once its call has returned, so a remover on
    // another thread waits only for that one call, not for the whole send.
    void Done(size_t i);

    // Pins this thread holds on an entry (used by Remove).
    static int32_t PinsOnThisThread(const CReceiverList::Entry* entry);

private:
    void Push(CReceiverList::Entry* entry);
    CReceiverList::Entry* At(size_t i) const { return i < kInlineCount ? m_inline[i] : m_overflow[i - kInlineCount]; }
    CReceiverList::Entry*& Slot(size_t i) { return i < kInlineCount ? m_inline[i] : m_overflow[i - kInlineCount]; }

    CReceiverList::Entry* m_inline[kInlineCount];
    std::vector<CReceiverList::Entry*> m_overflow;
    size_t m_count = 0;
    CReceiverSnapshot* m_outer;
};
