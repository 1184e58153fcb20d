/*
 * Turns the spacing of taps into a tempo with a three-state machine. Tap drives it from idle
 * through the first tap to measuring, and Run sends it back to idle when the taps stop. The last
 * tempo stays readable after that, until the next tap calls Reset.
 */
#include "audio/TapTempo.h"

#include "platform/Clock.h"

#include <cmath>

CTapTempoControl::CTapTempoControl() : CTask(u"CTapTempoControl") {}

CTapTempoControl::~CTapTempoControl()
{
    Stop();
}

void CTapTempoControl::Reset()
{
    m_tapState = 0;
    m_previousTap = 0;
    m_lastTapTime = 0;
    m_tempo = 0.0;
    m_interval = 0.0;
    m_upperInterval = 0.0;
    m_lowerInterval = 0.0;
    m_filledValues = 0;
    m_valueIndex = 0;
    m_tapCount = 0;
    m_values.fill(0.0f);
    m_active = true;
}

void CTapTempoControl::Tap()
{
    const uint32_t now = platform::GetMilliseconds();
    switch (m_tapState) {
    case 0:
        Reset();
        m_previousTap = now;
        m_tapState = 1;
        break;
    case 1:
        m_lastTapTime = now;
        m_interval = static_cast<uint32_t>(now - m_previousTap);
        m_previousTap = now;
        // The second tap only picks the range; its own interval adds no value to the mean.
        ChooseRange(m_interval);
        Start();
        m_tapState = 2;
        break;
    default:
        m_lastTapTime = now;
        m_interval = static_cast<uint32_t>(now - m_previousTap);
        m_previousTap = now;
        // A zero interval could never be doubled past the lower bound, so the fold would not end.
        if (m_interval > 0.0)
            AddInterval();
        break;
    }
}

void CTapTempoControl::ChooseRange(double x)
{
    if (x <= 400.0) {
        m_upperInterval = 500.0;
        m_lowerInterval = 250.0;
    } else if (x < 600.0) {
        m_upperInterval = 750.0;
        m_lowerInterval = 375.0;
    } else if (x < 800.0) {
        m_upperInterval = 1000.0;
        m_lowerInterval = 500.0;
    } else {
        m_upperInterval = 1500.0;
        m_lowerInterval = 750.0;
    }
}

void CTapTempoControl::AddInterval()
{
    // The upper bound is twice the lower, so folding ends inside the range: with 500 to 1000, a
    // gap of 1200 becomes 600, which is 100 BPM.
    while (m_interval > m_upperInterval)
        m_interval *= 0.5;
    while (m_interval <= m_lowerInterval)
        m_interval *= 2.0;
    m_values[size_t(m_valueIndex)] = static_cast<float>(60000.0 / m_interval);
    m_valueIndex = (m_valueIndex + 1) % kValues;
    double sum = 0.0;
    for (int i = 0; i <= m_filledValues; ++i)
        sum += m_values[size_t(i)];
    m_tempo = sum / (m_filledValues + 1);
    if (m_filledValues < kValues - 1)
        ++m_filledValues;
    ++m_tapCount;
}

float CTapTempoControl::GetPriority(uint32_t)
{
    return m_active && m_tapState != 0 ? 1.0f : 0.0f;
}

void CTapTempoControl::Run()
{
    // A tempo of 0 would make the limit divide by zero; at 120 BPM the limit is 2500 ms.
    if (!m_active || m_tapState != 2 || !(m_tempo > 0.0))
        return;
    const auto limit = static_cast<uint32_t>(std::trunc(60000.0 / m_tempo * kTimeoutBeats));
    if (static_cast<uint32_t>(platform::GetMilliseconds() - m_lastTapTime) > limit) {
        m_tapState = 0;
        Stop();
    }
}
