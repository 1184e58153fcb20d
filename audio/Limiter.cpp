#include "audio/Limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

float* CLimiter::Process(float* buffer, int frames)
{
    float gain = m_gain;
    bool hit = false;
    for (int i = 0; i < frames; ++i) {
        gain = gain * 0.9999f + 0.0001f;
        if (std::fabs(gain) < std::numeric_limits<float>::min())
            gain = 0.0f;
        // A non-finite sample (a broken effect upstream) is silence: it
        // must neither pass as NaN nor pull the gain down to nothing.
        for (int c = 0; c < 2; ++c)
            if (!std::isfinite(buffer[2 * i + c]))
                buffer[2 * i + c] = 0.0f;
        const float left = std::fabs(buffer[2 * i]);
        const float right = std::fabs(buffer[2 * i + 1]);
        if (gain * left > 1.0f) {
            gain = 1.0f / left;
            hit = true;
        }
        if (gain * right > 1.0f) {
            gain = 1.0f / right;
            hit = true;
        }
        buffer[2 * i] = std::clamp(buffer[2 * i] * gain, -1.0f, 1.0f);
        buffer[2 * i + 1] = std::clamp(buffer[2 * i + 1] * gain, -1.0f, 1.0f);
    }
    m_gain = gain;
    if (hit) {
        m_hitBlocks.fetch_add(1, std::memory_order_relaxed);
        if (m_indicator)
            m_indicator->Light();
    }
    return buffer;
}
