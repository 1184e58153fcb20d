/*
 * Keeps three parallel arrays with one slot per player; Store and Read both check the index
 * against the size fixed at construction.
 */
#include "deck/DeckSyncPool.h"

#include <algorithm>

// A negative count becomes 0 before the conversion to size_t, which would otherwise turn it into a
// huge size.
CDeckSyncPool::CDeckSyncPool(int32_t playerCount)
    : m_first(size_t(std::max(playerCount, 0)), 0.0),
      m_second(size_t(std::max(playerCount, 0)), 0.0),
      m_flag(size_t(std::max(playerCount, 0)), 0)
{
}

void CDeckSyncPool::Store(int32_t index, double first, double second, uint8_t flag)
{
    if (index < 0 || index >= GetPlayerCount())
        return;
    m_first[size_t(index)] = first;
    m_second[size_t(index)] = second;
    m_flag[size_t(index)] = flag;
}

void CDeckSyncPool::Read(int32_t index, double& first, double& second, uint8_t& flag) const
{
    if (index < 0 || index >= GetPlayerCount()) {
        first = second = 0.0;
        flag = 0;
        return;
    }
    first = m_first[size_t(index)];
    second = m_second[size_t(index)];
    flag = m_flag[size_t(index)];
}
