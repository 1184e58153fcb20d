#pragma once

#include <atomic>
#include <cstdint>

// The random generator an effect owns for its decisions on the audio thread
// (play this cycle or not, start a fresh capture). Each object has its own
// state, so no two effects share a sequence and no call touches a
// process-wide generator or a lock: xorshift32, seeded at construction
// (control thread) from a process-wide counter, then used by the audio
// thread only.
class CEffectRandom {
public:
    CEffectRandom() : m_state(NextSeed()) {}
    explicit CEffectRandom(uint32_t seed) : m_state(seed ? seed : 0x9E3779B9u) {}

    uint32_t Next()
    {
        uint32_t x = m_state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        m_state = x;
        return x;
    }
    // Uniform in [0, 1).
    float NextUnit() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }
    // True with the given probability (0..1).
    bool Chance(float probability) { return NextUnit() < probability; }

private:
    static uint32_t NextSeed()
    {
        static std::atomic<uint32_t> counter{0x2545F491u};
        uint32_t seed = counter.fetch_add(0x9E3779B9u, std::memory_order_relaxed) * 2654435761u;
        return seed ? seed : 1u;
    }

    uint32_t m_state;
};
