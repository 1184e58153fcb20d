/*
 * Moves a channel's gain towards a target in fixed steps per frame. Duck and Release set the steps
 * and target, and Process follows them and publishes the gain it reached.
 */
#include "audio/DuckingFader.h"

#include <algorithm>

void CDuckingFader::Duck(unsigned sampleRate)
{
    const double level = GetDuckLevel();
    // At 48000 Hz and level 0.1 this is 960 frames, a step of -0.9 / 960 per frame. The minimum of
    // 1 avoids dividing by zero.
    const int frames = std::max(1, static_cast<int>(0.02 * sampleRate));
    SetDownStep((level - 1.0) / frames);
    SetTarget(level);
}

void CDuckingFader::Release(unsigned sampleRate)
{
    if (GetCurrentGain() == 1.0)
        return;
    const double level = GetDuckLevel();
    const int frames = std::max(1, static_cast<int>(0.35 * sampleRate));
    SetUpStep((1.0 - level) / frames);
    SetHoldCount(static_cast<int>(0.235 * sampleRate));
    SetTarget(1.0);
}

float* CDuckingFader::Process(float* buffer, int frames)
{
    const double target = GetTarget();
    const double down = m_downStep.load(std::memory_order_relaxed);
    const double up = m_upStep.load(std::memory_order_relaxed);
    const int holdAtStart = m_holdCount.load(std::memory_order_relaxed);
    int hold = holdAtStart;
    double gain = m_current;
    for (int i = 0; i < frames; ++i) {
        // A step that would overshoot lands exactly on the target, so the comparison with 1.0 in
        // Release can succeed after a full rise.
        if ((target > gain && gain + up > target) || (target < gain && gain + down < target)) {
            gain = target;
        } else if (target > gain) {
            if (hold > 0)
                --hold;
            else
                gain += up;
        } else if (target < gain) {
            gain += down;
        }
        const float g = static_cast<float>(gain);
        buffer[2 * i] *= g;
        buffer[2 * i + 1] *= g;
    }
    m_current = gain;
    m_currentView.store(gain, std::memory_order_relaxed);
    // Keep a hold count the owner set meanwhile.
    int expected = holdAtStart;
    m_holdCount.compare_exchange_strong(expected, hold, std::memory_order_relaxed);
    return buffer;
}
