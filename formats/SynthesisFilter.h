#pragma once

#include <cstdint>

// The 32-band polyphase synthesis filter bank of MPEG audio for one
// channel: a 32-point DCT feeds a history of matrixed vectors, which the
// standard's window turns into 32 PCM samples per time slot.
// Used by one decoder on one thread.
class CSynthesisFilter {
public:
    // Most time slots one Compute call takes (a layer II frame's 36).
    static constexpr int kMaxSlots = 36;

    CSynthesisFilter();

    void Reset();

    // Turns `slots` time slots of 32 subband samples each into 32 PCM
    // samples each at out (float, full scale 1.0, clamped to -1..+1), slot
    // after slot. Infinite or invalid inputs become 0 and set the corrupt
    // flag. slots is at most kMaxSlots.
    void Compute(const float (*subbandSamples)[32], int slots, float* out);

    bool IsCorrupt() const { return m_corrupt; }

private:
    // The matrixed vectors V[0..63] by value and time: the lower halves
    // V[0..31] and the upper halves V[32..63], entry [j][t] for the vector
    // of time t. The 15 before m_count are the window's history; each call
    // appends its slots, and the history moves to the front when the rows
    // are full.
    static constexpr int kHistory = 128;
    alignas(32) float m_lower[32][kHistory];
    alignas(32) float m_upper[32][kHistory];
    int m_count = 15;
    bool m_corrupt = false;

    void MatrixFour(const float (*subbandSamples)[32], int slots, int now);
    void WindowFour(int slots, int now, float* out);
};
