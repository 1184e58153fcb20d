#pragma once

#include <cstdint>
#include <vector>

// Per player of a manager: two doubles and one byte that sync components
// store and read back. Owned by the player manager.
//
// Threads: no lock. Each entry is written and read by its one player's
// components, on one thread at a time.
class CDeckSyncPool {
public:
    explicit CDeckSyncPool(int32_t playerCount);

    int32_t GetPlayerCount() const { return int32_t(m_first.size()); }
    // An index outside the players stores nothing and reads zeros.
    void Store(int32_t index, double first, double second, uint8_t flag);
    void Read(int32_t index, double& first, double& second, uint8_t& flag) const;

private:
    std::vector<double> m_first;
    std::vector<double> m_second;
    std::vector<uint8_t> m_flag;
};
