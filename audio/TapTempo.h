#pragma once

#include <cstdint>

// A tap-tempo measurer: the first tap starts timing, each later tap
// measures the interval; the tempo is 0 until two taps.
// Threads: the control thread that delivers the taps.
class CTapTempo {
public:
    virtual ~CTapTempo() = default;
    virtual void Tap() = 0;
    virtual void Reset() = 0;
    // Beats per minute, 0 until two taps.
    virtual double MeasuredTempo() const = 0;
};

// The measurer an insert uses unless given another: the mean of the last
// intervals (up to eight) on the millisecond clock; a pause of more than two
// seconds starts a new sequence.
class CSimpleTapTempo : public CTapTempo {
public:
    static constexpr uint32_t kRestartMs = 2000;
    static constexpr int kMaxIntervals = 8;

    void Tap() override;
    void Reset() override;
    double MeasuredTempo() const override { return m_tempo; }

private:
    uint32_t m_lastTap = 0;
    bool m_timing = false;
    uint32_t m_intervals[kMaxIntervals] = {};
    int m_count = 0;
    int m_next = 0;
    double m_tempo = 0.0;
};
