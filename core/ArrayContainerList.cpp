/*
 * Implements the untyped pointer array beneath the typed list templates. Inserts and removals keep
 * the items packed at the front, with null in the unused slots, and pass through Grow, which picks
 * the capacity and lets Reallocate move the items. The cursor is a plain index that inserts and
 * removals do not adjust, so a walk with NextItem that changes the list must allow for shifted
 * items.
 */
#include "core/ArrayContainerList.h"

#include <cstring>

CArrayContainerListBase::CArrayContainerListBase(int32_t growStep)
    // A step below 1 could never make room; treat it as 1.
    : m_items(static_cast<size_t>(std::max<int32_t>(growStep, 1)), nullptr),
      m_growStep(std::max<int32_t>(growStep, 1))
{
}

void CArrayContainerListBase::RemoveAll()
{
    // assign sets the size to one step, giving up the larger capacity; otherwise clearing the
    // slots is enough.
    if (GetCapacity() > m_growStep)
        m_items.assign(static_cast<size_t>(m_growStep), nullptr);
    else
        std::fill(m_items.begin(), m_items.end(), nullptr);
    m_count = 0;
    m_cursor = 0;
}

void CArrayContainerListBase::Reallocate(int32_t capacity)
{
    std::vector<void*> items(static_cast<size_t>(capacity), nullptr);
    std::copy(m_items.begin(), m_items.begin() + std::min(m_count, capacity), items.begin());
    m_items.swap(items);
}

void CArrayContainerListBase::Grow(int32_t delta)
{
    // The sum is taken in 64 bits so that a large delta can not overflow before the comparison.
    const int64_t needed = static_cast<int64_t>(m_count) + delta;
    int64_t capacity = GetCapacity();
    if (needed > capacity) {
        // With step 10 and 10 items in 10 slots, Grow(1) needs 11 and goes to 20; a larger delta
        // may take several steps.
        while (needed > capacity)
            capacity += m_growStep;
    } else if (capacity > m_growStep && needed <= capacity - m_growStep
               && m_count <= capacity - m_growStep) {
        // Shrink one step, but never below the items still held.
        capacity -= m_growStep;
    }
    if (capacity != GetCapacity())
        Reallocate(static_cast<int32_t>(capacity));
}

void* CArrayContainerListBase::FirstItem()
{
    m_cursor = 0;
    return GetAtItem(0);
}

void* CArrayContainerListBase::NextItem()
{
    // The cursor moves even past the end, where GetAtItem answers null; it is not clamped, so
    // stepping back takes as many calls.
    ++m_cursor;
    return GetAtItem(m_cursor);
}

void* CArrayContainerListBase::PreviousItem()
{
    --m_cursor;
    return GetAtItem(m_cursor);
}

void* CArrayContainerListBase::LastItem()
{
    m_cursor = std::max(m_count - 1, 0);
    return GetAtItem(m_cursor);
}

void* CArrayContainerListBase::GetAtItem(int32_t index) const
{
    if (index < 0 || index >= m_count)
        return nullptr;
    return m_items[static_cast<size_t>(index)];
}

int32_t CArrayContainerListBase::IndexOfItem(const void* item) const
{
    if (!item)
        return -1;
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_items[static_cast<size_t>(i)] == item)
            return i;
    }
    return -1;
}

void* CArrayContainerListBase::FindItem(const void* item)
{
    const int32_t index = IndexOfItem(item);
    if (index < 0)
        return nullptr;
    m_cursor = index;
    return m_items[static_cast<size_t>(index)];
}

bool CArrayContainerListBase::InsertAfterItem(void* item, int32_t index)
{
    if (!item || index < -1 || index > m_count - 1)
        return false;
    // Grow may replace the storage, so the item pointer must be fetched after it.
    Grow(1);
    void** items = m_items.data();
    const int32_t at = index + 1;
    // memmove is needed because the ranges overlap. At the end of the list it moves 0 bytes.
    std::memmove(items + at + 1, items + at, sizeof(void*) * static_cast<size_t>(m_count - at));
    items[at] = item;
    ++m_count;
    return true;
}

bool CArrayContainerListBase::RemoveAtIndex(int32_t index)
{
    if (index < 0 || index >= m_count)
        return false;
    void** items = m_items.data();
    std::memmove(items + index, items + index + 1,
                 sizeof(void*) * static_cast<size_t>(m_count - index - 1));
    --m_count;
    items[m_count] = nullptr;
    // The count is already lowered here. With step 10 and capacity 20, 11 remaining items keep the
    // 20 slots, and 10 remaining items shrink the array to 10.
    Grow(-1);
    return true;
}

bool CArrayContainerListBase::RemoveItem(const void* item)
{
    // An absent or null item gives index -1, which RemoveAtIndex refuses.
    return RemoveAtIndex(IndexOfItem(item));
}

void CArrayContainerListBase::CopyToBase(CArrayContainerListBase& other) const
{
    if (&other == this)
        return;
    other.m_items = m_items;
    other.m_growStep = m_growStep;
    other.m_count = m_count;
    other.m_cursor = 0;
}
