/*
 * Turns the system's processor times into a smoothed load and paints it as a segmented bar. Each
 * Run takes one sample into a ring, averages the ring, moves m_value toward that average and
 * raises m_peak. ShownEnds then converts the level into pixel edges, which both Draw and
 * ShownChanged use, so a repaint is asked for only when an edge, the rectangle or the segments
 * have changed.
 */
#include "gui/toolkit/GUICPUMeter.h"

#include "gui/toolkit/GUIDrawing.h"
#include "platform/Clock.h"
#include "platform/SystemTimes.h"

#include <algorithm>
#include <cmath>

// ---- tracker ----

CGUITracker::CGUITracker()
{
    SetResizable(true, false);
    m_rect = CBigRect(0, 4, 0, 8);
    m_segments[0] = Segment{0x000000, 0.0f, true};
}

// Starts must ascend, because ShownEnds stops at the first segment that starts at or above the
// level. Segments beyond kMaxSegments are dropped.
void CGUITracker::SetSegments(std::initializer_list<Segment> segments)
{
    m_segmentCount = 0;
    for (const Segment& segment : segments) {
        if (m_segmentCount == kMaxSegments)
            break;
        m_segments[static_cast<size_t>(m_segmentCount++)] = segment;
    }
    m_drawn = false; // new colours
}

void CGUITracker::ReleasePeak(uint32_t now)
{
    // The unsigned difference stays right when the millisecond counter wraps.
    if (m_peak >= m_value && now - m_peakTime > kPeakHoldMs)
        m_peak = -1.0f;
}

CGUITracker::SegmentEnds CGUITracker::ShownEnds() const
{
    const float level = m_showPeak && m_peak > m_value ? m_peak : m_value;
    const int32_t width = m_rect.right - m_rect.left;
    SegmentEnds ends;
    ends.fill(-1);
    for (int i = 0; i < m_segmentCount && level > m_segments[static_cast<size_t>(i)].start; ++i) {
        const Segment& segment = m_segments[static_cast<size_t>(i)];
        float end = i + 1 < m_segmentCount ? m_segments[static_cast<size_t>(i + 1)].start : 1.0f;
        // With the meter's segments, level 0.5 and width 100, the first edge is 50 + 2 = 52 and
        // the second segment is not reached. At 0.9 the first segment runs to its full end, and
        // the unclipped second one fills the bar to 97 + 2 = 99.
        if (segment.clipToValue && level <= end)
            end = level;
        const int32_t e = std::max(0, std::min(width - 3, static_cast<int32_t>(std::trunc(width * end))));
        ends[static_cast<size_t>(i)] = e + 2;
    }
    return ends;
}

bool CGUITracker::ShownChanged() const
{
    return !m_drawn || !(m_drawnRect == m_rect) || m_drawnEnds != ShownEnds();
}

void CGUITracker::Update()
{
    ReleasePeak(platform::GetMilliseconds());
    if (ShownChanged())
        SetDirty(true);
}

void CGUITracker::Draw()
{
    ReleasePeak(platform::GetMilliseconds());
    SetDrawColor(ToRGB(kBackground));
    FillRectCurrentColor(m_rect);
    const SegmentEnds ends = ShownEnds();
    int32_t x0 = 0;
    for (int i = 0; i < m_segmentCount && ends[static_cast<size_t>(i)] >= 0; ++i) {
        const int32_t x1 = ends[static_cast<size_t>(i)];
        SetDrawColor(ToRGB(m_segments[static_cast<size_t>(i)].color));
        FillRectCurrentColor(CBigRect(m_rect.top, m_rect.bottom, m_rect.left + x0, m_rect.left + x1));
        x0 = x1;
    }
    // ShownChanged compares against these values, so they must be the edges just painted.
    m_drawnEnds = ends;
    m_drawnRect = m_rect;
    m_drawn = true;
    m_dirty = false;
}

// ---- CPU meter ----

CGUICPUMeter::CGUICPUMeter()
{
    SetSegments({Segment{0x00D000, 0.0f, true}, Segment{0xFF0000, 0.8f, false}});
    m_peakRefreshThreshold = 0.9f;
    m_showPeak = true;
    m_lastSample = platform::GetMilliseconds();
    m_taskAdded = CTask::Start();
}

CGUICPUMeter::~CGUICPUMeter()
{
    if (m_taskAdded)
        CTask::Stop();
}

void CGUICPUMeter::DetachFromParent(CGUILayoutContainer* parent)
{
    // Sampling goes on while the meter is off the screen.
    CGUIElement::DetachFromParent(parent);
}

void CGUICPUMeter::AttachToParent(CGUILayoutContainer* parent) { CGUIElement::AttachToParent(parent); }

float CGUICPUMeter::GetPriority(uint32_t now) { return now - m_lastSample > kSampleIntervalMs ? 1.0f : 0.0f; }

// The times are running totals, so the load comes from the difference to the previous reading; the
// first call has none and returns 0. With idle 30, kernel 50 and user 30 the total is 80 and the
// load 50 / 80 = 0.625. A failed reading returns 0 and keeps the old totals.
float CGUICPUMeter::TakeSample()
{
    platform::SystemTimes times;
    if (!platform::GetSystemTimes(times))
        return 0.0f;
    float load = 0.0f;
    if (m_haveTimes) {
        // Kernel time includes the idle time.
        const double idle = static_cast<double>(times.idle - m_idle);
        const double kernel = static_cast<double>(times.kernel - m_kernel);
        const double user = static_cast<double>(times.user - m_user);
        const double total = kernel + user;
        if (total > 0.0)
            load = static_cast<float>(std::clamp((total - idle) / total, 0.0, 1.0));
    }
    m_idle = times.idle;
    m_kernel = times.kernel;
    m_user = times.user;
    m_haveTimes = true;
    return load;
}

void CGUICPUMeter::Run()
{
    const float sample = TakeSample();
    const uint32_t now = platform::GetMilliseconds();
    m_lastSample = now;
    m_ring[m_ringIndex] = sample;
    m_ringIndex = (m_ringIndex + 1) % kRingSize;
    float sum = 0.0f;
    for (float entry : m_ring)
        sum += entry;
    const float average = sum / static_cast<float>(kRingSize);
    // A tenth of the distance per sample: from 0 toward a steady average of 0.5 the value goes
    // 0.05, then 0.095.
    m_value += (average - m_value) * 0.1f;
    // A steady load is reached, not approached forever from one side.
    if (std::fabs(average - m_value) < kSettled)
        m_value = average;
    if (m_value > m_peak) {
        m_peak = m_value;
        // A lower peak keeps the old time stamp, so ReleasePeak below drops it at once if that
        // stamp is more than 5 s old.
        if (m_value >= m_peakRefreshThreshold)
            m_peakTime = now;
    }
    m_lastRun = now;
    ReleasePeak(now);
    if (IsDirty() || ShownChanged())
        RunDrawStep();
}
