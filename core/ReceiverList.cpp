/*
 * Lets a send call receivers without holding the list's lock while another thread removes them. A
 * snapshot pins entries under the lock; the sender then asks ReceiverToCall for each index, calls
 * the result and drops the pin with Done. Remove takes the entry off the list, marks it with its
 * thread's tag and waits for the pins of other threads. The entry's reference count decides who
 * deletes it: whichever Release drops the last one.
 */
#include "core/ReceiverList.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {
// Only the address matters: it differs between live threads and is never 0, the value that means
// still listed.
thread_local char t_threadTag;
thread_local CReceiverSnapshot* t_topSnapshot = nullptr;
} // namespace

uintptr_t CReceiverList::ThisThreadTag()
{
    return reinterpret_cast<uintptr_t>(&t_threadTag);
}

void CReceiverList::Release(Entry* entry)
{
    if (entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete entry;
}

CReceiverList::~CReceiverList()
{
    Clear();
}

bool CReceiverList::Add(void* receiver)
{
    if (!receiver)
        return false;
    std::lock_guard<CLock> guard(m_lock);
    for (Entry* entry : m_entries)
        if (entry->receiver == receiver)
            return false;
    m_entries.push_back(new Entry(receiver));
    return true;
}

bool CReceiverList::Remove(void* receiver)
{
    Entry* entry = nullptr;
    {
        std::lock_guard<CLock> guard(m_lock);
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [receiver](Entry* e) { return e->receiver == receiver; });
        if (it == m_entries.end())
            return false;
        entry = *it;
        m_entries.erase(it);
        // Pins are added only under the lock from listed entries, so after the erase the count can
        // only fall.
        entry->removedBy.store(ThisThreadTag(), std::memory_order_seq_cst);
        // The list's reference becomes the remover's while it waits.
    }
    // Wait for the sends of other threads that copied this receiver before
    // it left the list: each either sees the removal and skips it, or is
    // calling it now and finishes first. Pins of this thread's own enclosing
    // sends are not waited for (they run below us on this stack).
    const int32_t own = CReceiverSnapshot::PinsOnThisThread(entry);
    // With one own pin and one of another thread the count is 3: this waits while 3 > 2 and goes
    // on at 2.
    while (entry->references.load(std::memory_order_acquire) > 1 + own)
        std::this_thread::yield();
    // Own pins keep the entry alive past this; the last Done then deletes it.
    Release(entry);
    return true;
}

void CReceiverList::Clear()
{
    std::vector<Entry*> entries;
    {
        std::lock_guard<CLock> guard(m_lock);
        entries.swap(m_entries);
    }
    for (Entry* entry : entries) {
        // Mark before releasing, since Release may delete the entry. Unlike Remove, nothing here
        // waits for running calls.
        entry->removedBy.store(ThisThreadTag(), std::memory_order_seq_cst);
        Release(entry);
    }
}

bool CReceiverList::Contains(const void* receiver)
{
    std::lock_guard<CLock> guard(m_lock);
    for (Entry* entry : m_entries)
        if (entry->receiver == receiver)
            return true;
    return false;
}

size_t CReceiverList::Count()
{
    std::lock_guard<CLock> guard(m_lock);
    return m_entries.size();
}

CReceiverSnapshot::CReceiverSnapshot() : m_outer(t_topSnapshot)
{
    t_topSnapshot = this;
}

CReceiverSnapshot::~CReceiverSnapshot()
{
    for (size_t i = 0; i < m_count; ++i)
        Done(i);
    t_topSnapshot = m_outer;
}

void CReceiverSnapshot::Push(CReceiverList::Entry* entry)
{
    entry->references.fetch_add(1, std::memory_order_relaxed);
    // The 17th entry goes to m_overflow[0].
    if (m_count < kInlineCount)
        m_inline[m_count] = entry;
    else
        m_overflow.push_back(entry);
    ++m_count;
}

void CReceiverSnapshot::TakeLocked(const CReceiverList& list)
{
    for (CReceiverList::Entry* entry : list.EntriesLocked())
        Push(entry);
}

void CReceiverSnapshot::TakeFirstLocked(const CReceiverList& list)
{
    if (CReceiverList::Entry* first = list.FirstLocked())
        Push(first);
}

void CReceiverSnapshot::Done(size_t i)
{
    if (i >= m_count)
        return;
    CReceiverList::Entry*& slot = Slot(i);
    if (CReceiverList::Entry* entry = slot) {
        // An empty slot makes a second Done harmless, as in the destructor, and is no longer
        // counted by PinsOnThisThread.
        slot = nullptr;
        CReceiverList::Release(entry);
    }
}

void* CReceiverSnapshot::ReceiverToCall(size_t i) const
{
    CReceiverList::Entry* entry = At(i);
    if (!entry)
        return nullptr;
    const uintptr_t removedBy = entry->removedBy.load(std::memory_order_seq_cst);
    if (removedBy != 0 && removedBy != CReceiverList::ThisThreadTag())
        return nullptr;
    return entry->receiver;
}

int32_t CReceiverSnapshot::PinsOnThisThread(const CReceiverList::Entry* entry)
{
    int32_t pins = 0;
    // Nested sends may each pin the same entry, so every frame is counted.
    for (const CReceiverSnapshot* s = t_topSnapshot; s; s = s->m_outer)
        for (size_t i = 0; i < s->m_count; ++i)
            if (s->At(i) == entry)
                ++pins;
    return pins;
}
