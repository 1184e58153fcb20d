#pragma once

#include <cstdint>

// The 32-band polyphase synthesis filter bank of MPEG audio for one
// channel: a 32-point DCT feeds a ring of 16 matrixed vectors, which the
// standard's window turns into 32 PCM samples per call.
// Used by one decoder on one thread.
class CSynthesisFilter {
public:
    CSynthesisFilter();

    void Reset();

    // Turns 32 subband samples into 32 PCM samples at out (float, full scale
    // 1.0, clamped to -1..+1). Infinite or invalid inputs become 0 and set
    // the corrupt flag.
    void Compute(const float* subbandSamples, float* out);

    bool IsCorrupt() const { return m_corrupt; }

private:
    alignas(32) float m_ring[16][64];
    int m_position = 0;
    bool m_corrupt = false;
};
