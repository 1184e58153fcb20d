#pragma once

#include "core/Task.h"

#include <array>
#include <cstdint>

// A tap-tempo measurer: taps in, a tempo (BPM) out.
// Threads: the control thread that delivers the taps.
class CTapTempo {
public:
    virtual ~CTapTempo() = default;
    virtual void Tap() = 0;
    virtual void Reset() = 0;
    // Beats per minute, 0 until a tempo was measured.
    virtual double MeasuredTempo() const = 0;
};

// CTapTempoControl: the first two taps fix the octave of plausible beat
// intervals, every further tap adds one tempo value (its interval folded
// into that octave), and the tempo is the mean of the last ten values. As a
// task it ends the measurement after five beats without a tap; the next
// tap starts a new one. Times are differences of the wrapping millisecond
// clock, taken unsigned, so a wrap between two taps changes nothing.
//
// Threads: GUI thread (taps, the task list's Run).
class CTapTempoControl : public CTask, public CTapTempo {
public:
    static constexpr int kValues = 10;
    static constexpr int kTimeoutBeats = 5;

    CTapTempoControl();
    ~CTapTempoControl() override;

    void Tap() override;
    void Reset() override;
    double MeasuredTempo() const override { return m_tempo; }

    float GetPriority(uint32_t now) override;
    void Run() override;

    int32_t GetTapState() const { return m_tapState; }
    double GetUpperInterval() const { return m_upperInterval; }
    double GetLowerInterval() const { return m_lowerInterval; }
    int32_t GetTapCount() const { return m_tapCount; }

private:
    void ChooseRange(double interval);
    void AddInterval();

    int32_t m_tapState = 0; // 0 idle, 1 first tap taken, 2 measuring
    uint32_t m_previousTap = 0;
    uint32_t m_lastTapTime = 0;
    double m_tempo = 0.0;
    double m_interval = 0.0;
    double m_upperInterval = 0.0;
    double m_lowerInterval = 0.0;
    int32_t m_filledValues = 0; // stored values - 1, at most 9
    int32_t m_valueIndex = 0;
    int32_t m_tapCount = 0;
    std::array<float, kValues> m_values{};
    bool m_active = true;
};
