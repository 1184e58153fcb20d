#pragma once

#include "core/Lock.h"

#include <cstdint>

// CLinkedContainerList: a doubly linked list of item pointers with one
// cursor. It never owns its items: removing an item frees only the node the
// list made for it.
//
// Threads: the list does not lock itself. A list shared between threads is
// locked by its users (it is a CLock: Enter/Leave or std::lock_guard) around
// every operation and every walk. The cursor is the list's single iteration
// position, so two walks of the same list must not interleave.
class CLinkedContainerListBase : public CLock {
public:
    CLinkedContainerListBase() = default;
    ~CLinkedContainerListBase();
    CLinkedContainerListBase(const CLinkedContainerListBase&) = delete;
    CLinkedContainerListBase& operator=(const CLinkedContainerListBase&) = delete;

    int32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // True after construction: AddHead/AddTail refuse an item already held.
    bool RefusesDuplicates() const { return m_refuseDuplicates; }
    void SetRefuseDuplicates(bool refuse) { m_refuseDuplicates = refuse; }

    // Thread id of an owner that wants to record one (0 when none).
    uint32_t GetOwnerThread() const { return m_ownerThread; }
    void SetOwnerThread(uint32_t thread) { m_ownerThread = thread; }

    // Removes every node (head first); the items are not touched.
    void RemoveAll();

protected:
    void* FirstItem();
    void* NextItem();
    void* PreviousItem();
    void* LastItem();
    void* AtItem(int32_t n);
    void* CurrentItem() const;
    void* FindItem(const void* item) const;
    bool AddHeadItem(void* item);
    bool AddTailItem(void* item);
    bool MoveAfterItem(void* item, const void* after);
    bool RemoveItem(const void* item);
    // First item, from the head, for which match(item, context) is true;
    // the cursor is not used.
    void* FindIfItem(bool (*match)(void* item, void* context), void* context) const;

private:
    struct Node {
        void* item;
        Node* next;
        Node* prev;
    };

    Node* FindNode(const void* item) const;
    void Unlink(Node* node);

    bool m_refuseDuplicates = true;
    int32_t m_count = 0;
    Node* m_head = nullptr;
    Node* m_cursor = nullptr;
    Node* m_tail = nullptr;
    uint32_t m_ownerThread = 0;
};

// The typed list: CLinkedContainerList<CMessageReceiver> holds
// CMessageReceiver pointers.
//
// Cursor rules: First/Last/At/Next/Previous move the cursor; AddHead on an
// empty list puts it on the new node; AddTail and Find leave it. Remove of
// the head puts it on the new head, of the tail (not also the head) on the
// new tail, of any other node under the cursor on that node's previous
// node, so a walk that removes its current middle item continues with Next.
template <class T>
class CLinkedContainerList : public CLinkedContainerListBase {
public:
    T* First() { return Cast(FirstItem()); }
    T* Next() { return Cast(NextItem()); }
    T* Previous() { return Cast(PreviousItem()); }
    T* Last() { return Cast(LastItem()); }
    // n-th item from the head (n <= 0 gives the head); null past the end.
    T* At(int32_t n) { return Cast(AtItem(n)); }
    T* Current() const { return Cast(CurrentItem()); }
    // The item when some node holds it, else null; the cursor stays.
    T* Find(const T* item) const { return Cast(FindItem(item)); }
    bool Contains(const T* item) const { return item && FindItem(item) != nullptr; }

    // Walks without touching the cursor (so it may run inside another walk
    // of the same list): the first item, from the head, for which
    // match(item) is true, or null. match must not change the list.
    template <class Match>
    T* FindIf(Match match) const
    {
        return Cast(FindIfItem(
            [](void* item, void* context) { return bool((*static_cast<Match*>(context))(Cast(item))); },
            &match));
    }
    // Calls visit(item) for every item from the head, without the cursor.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        FindIf([&visit](T* item) {
            visit(item);
            return false;
        });
    }

    // A null item adds nothing and returns true; a duplicate is refused
    // (false) while RefusesDuplicates().
    bool AddHead(T* item) { return AddHeadItem(ToVoid(item)); }
    bool AddTail(T* item) { return AddTailItem(ToVoid(item)); }
    // Moves item after `after` (to the head when after is null). False when
    // item is null or equal to after, or when after is not in the list (the
    // item then stays removed).
    bool MoveAfter(T* item, const T* after) { return MoveAfterItem(ToVoid(item), after); }
    // Removes the first node holding item; false when none does.
    bool Remove(const T* item) { return RemoveItem(item); }

private:
    static T* Cast(void* item) { return static_cast<T*>(item); }
    static void* ToVoid(T* item) { return const_cast<void*>(static_cast<const void*>(item)); }
};
