#include "audio/TapTempo.h"

#include "platform/Clock.h"

void CSimpleTapTempo::Tap()
{
    const uint32_t now = platform::GetMilliseconds();
    if (m_timing) {
        const uint32_t interval = now - m_lastTap;
        if (interval > kRestartMs || interval == 0) {
            Reset();
        } else {
            m_intervals[m_next] = interval;
            m_next = (m_next + 1) % kMaxIntervals;
            if (m_count < kMaxIntervals)
                ++m_count;
            double sum = 0;
            for (int i = 0; i < m_count; ++i)
                sum += m_intervals[i];
            m_tempo = 60000.0 / (sum / m_count);
        }
    }
    m_timing = true;
    m_lastTap = now;
}

void CSimpleTapTempo::Reset()
{
    m_timing = false;
    m_count = 0;
    m_next = 0;
    m_tempo = 0.0;
}
