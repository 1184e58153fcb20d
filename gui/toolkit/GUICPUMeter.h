#pragma once

#include "gui/toolkit/GUITaskElement.h"

#include <array>
#include <cstdint>

// CGUITracker: a small horizontal bar graph of a value 0..1, drawn as up to
// four coloured segments over a dark fill, with an optional peak that holds
// the bar at its highest recent value for 5 s. The tracker itself never
// sets its value; subclasses do.
//
// CGUICPUMeter: a tracker showing the machine's processor load, sampled
// every 50 ms from the system's idle, kernel and user times, averaged over
// the last 16 samples and smoothed; green up to 80 %, red above; after the
// load passed 90 % the bar holds there for 5 s.
//
// Threads: GUI thread only.
class CGUITracker : public CGUITaskElement {
public:
    static constexpr int kMaxSegments = 4;
    static constexpr uint32_t kPeakHoldMs = 5000;
    static constexpr uint32_t kBackground = 0x181818;

    struct Segment {
        uint32_t color = 0; // 0xRRGGBB
        float start = 0.0f;
        bool clipToValue = true;
    };

    CGUITracker();

    void Draw() override;
    // Every tick the tracker marks itself dirty: each task run redraws it.
    void Update() override { SetDirty(true); }

    void SetSegments(std::initializer_list<Segment> segments);
    float GetValue() const { return m_value; }
    float GetPeak() const { return m_peak; }
    void SetShowPeak(bool on) { m_showPeak = on; }

protected:
    float m_value = 0.0f;
    float m_peak = -1.0f;
    uint32_t m_peakTime = 0;
    bool m_showPeak = true;
    float m_peakRefreshThreshold = 1.0f;
    std::array<Segment, kMaxSegments> m_segments{};
    int m_segmentCount = 1;
};

class CGUICPUMeter : public CGUITracker {
public:
    static constexpr uint32_t kSampleIntervalMs = 50;
    static constexpr size_t kRingSize = 16;
    // The smoothed value snaps to the average once this close.
    static constexpr float kSettled = 1e-5f;

    CGUICPUMeter();
    ~CGUICPUMeter() override;

    // The meter samples from construction to destruction, on the screen or
    // not: attaching and detaching leave its task alone.
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    // 1 once more than 50 ms have passed since the last sample, else 0.
    float GetPriority(uint32_t now) override;
    // One sample, then the drawing step.
    void Run() override;

    // The newest load sample (0..1).
    float GetLastSample() const { return m_ring[(m_ringIndex + kRingSize - 1) % kRingSize]; }

private:
    float TakeSample();

    uint64_t m_idle = 0;
    uint64_t m_kernel = 0;
    uint64_t m_user = 0;
    bool m_haveTimes = false;
    std::array<float, kRingSize> m_ring{};
    size_t m_ringIndex = 0;
    uint32_t m_lastSample = 0;
    bool m_taskAdded = false;
};
