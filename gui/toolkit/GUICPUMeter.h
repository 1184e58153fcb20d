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
    // Every tick the tracker lets an expired peak go and marks itself dirty
    // when drawing would change its pixels; a bar that looks the same is
    // not drawn again.
    void Update() override;

    void SetSegments(std::initializer_list<Segment> segments);
    float GetValue() const { return m_value; }
    float GetPeak() const { return m_peak; }
    void SetShowPeak(bool on) { m_showPeak = on; }

protected:
    // A peak held longer than kPeakHoldMs (or below the value) is let go.
    void ReleasePeak(uint32_t now);
    // Whether drawing now would give other pixels than the last drawing
    // (true before the first).
    bool ShownChanged() const;

    float m_value = 0.0f;
    float m_peak = -1.0f;
    uint32_t m_peakTime = 0;
    bool m_showPeak = true;
    float m_peakRefreshThreshold = 1.0f;
    std::array<Segment, kMaxSegments> m_segments{};
    int m_segmentCount = 1;

private:
    // The right edge of each segment drawn for the level shown now, in
    // pixels from the left; -1 for segments not drawn.
    using SegmentEnds = std::array<int32_t, kMaxSegments>;
    SegmentEnds ShownEnds() const;

    SegmentEnds m_drawnEnds{};
    CBigRect m_drawnRect;
    bool m_drawn = false;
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
    // One sample, then the drawing step when the bar's pixels change.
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
