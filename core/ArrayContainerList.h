#pragma once

#include "core/Lock.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// CArrayContainerList: a growable array of item pointers with a grow step
// and a cursor. It never owns its items. The array grows by one grow step
// when an insert finds it full and shrinks by one grow step when a removal
// leaves a whole step free (never below one step, never below the count).
//
// Threads: not locked by itself; CArrayContainerListMultiThreaded is the
// form shared between threads, locked by its users around every use.
class CArrayContainerListBase {
public:
    explicit CArrayContainerListBase(int32_t growStep);
    virtual ~CArrayContainerListBase() = default;
    CArrayContainerListBase(const CArrayContainerListBase&) = delete;
    CArrayContainerListBase& operator=(const CArrayContainerListBase&) = delete;

    // Back to an empty array of one grow step; the items are not touched.
    virtual void RemoveAll();

    int32_t GetCount() const { return m_count; }
    int32_t GetCapacity() const { return static_cast<int32_t>(m_items.size()); }
    int32_t GetGrowStep() const { return m_growStep; }
    int32_t GetCursor() const { return m_cursor; }
    bool IsEmpty() const { return m_count == 0; }

    // Makes room for count + delta items: up one grow step when that does
    // not fit, down one step when a whole step would stay free.
    void Grow(int32_t delta);

protected:
    void* FirstItem();
    void* NextItem();
    void* PreviousItem();
    void* LastItem();
    void* GetAtItem(int32_t index) const;
    void* FindItem(const void* item);
    int32_t IndexOfItem(const void* item) const;
    bool InsertAfterItem(void* item, int32_t index);
    bool RemoveItem(const void* item);
    bool RemoveAtIndex(int32_t index);
    void CopyToBase(CArrayContainerListBase& other) const;

    void** Data() { return m_items.data(); }

private:
    void Reallocate(int32_t capacity);

    std::vector<void*> m_items; // size() is the capacity; slots >= count are null
    int32_t m_growStep;
    int32_t m_count = 0;
    int32_t m_cursor = 0;
};

template <class T>
class CArrayContainerList : public CArrayContainerListBase {
public:
    explicit CArrayContainerList(int32_t growStep) : CArrayContainerListBase(growStep) {}

    T* First() { return Cast(FirstItem()); }
    T* Next() { return Cast(NextItem()); }
    T* Previous() { return Cast(PreviousItem()); }
    T* Last() { return Cast(LastItem()); }
    T* GetAt(int32_t index) const { return Cast(GetAtItem(index)); }
    T* operator[](int32_t index) const { return GetAt(index); }
    // The item when present (the cursor moves to it), else null.
    T* Find(const T* item) { return Cast(FindItem(item)); }
    // Index of the first occurrence, -1 when absent or null.
    int32_t IndexOf(const T* item) const { return IndexOfItem(item); }
    // Puts item at index + 1 (index -1: at the front, count - 1: at the
    // end). False for a null item or an index outside -1 .. count - 1.
    bool InsertAfter(T* item, int32_t index) { return InsertAfterItem(ToVoid(item), index); }
    bool Add(T* item) { return InsertAfter(item, GetCount() - 1); }
    // Removes the first occurrence and closes the gap; false when absent.
    bool Remove(const T* item) { return RemoveItem(item); }
    bool RemoveAt(int32_t index) { return RemoveAtIndex(index); }

    // The other list gets a copy of the items, count, capacity and grow step.
    virtual void CopyTo(CArrayContainerList& other) const { CopyToBase(other); }

    // Sorts the items with compare(a, b) -> negative, 0 or positive. The
    // comparison is passed per call, so lists may be sorted on several
    // threads at once; items that compare equal keep their order.
    template <class Compare>
    void Sort(Compare compare)
    {
        void** items = Data();
        std::stable_sort(items, items + GetCount(), [&compare](void* a, void* b) {
            return compare(static_cast<T*>(a), static_cast<T*>(b)) < 0;
        });
    }

private:
    static T* Cast(void* item) { return static_cast<T*>(item); }
    static void* ToVoid(T* item) { return const_cast<void*>(static_cast<const void*>(item)); }
};

// The array list that carries its own lock (grow step 10).
// Threads: any thread may use it while holding its lock (Enter/Leave or
// std::lock_guard); the list never takes the lock itself.
template <class T>
class CArrayContainerListMultiThreaded : public CArrayContainerList<T>, public CLock {
public:
    CArrayContainerListMultiThreaded() : CArrayContainerList<T>(10) {}
};
