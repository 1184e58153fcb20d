/*
 * Wraps a component's work in bypass, metering and mute, and hands its peak level to a reader. The
 * audio thread keeps each channel's largest squared sample in an atomic until ReadPeakLevel takes
 * and resets it, so neither side needs a lock.
 */
#include "audio/dsp/AudioProcessingComponent.h"

#include <cmath>

float* CAudioProcessingComponent::Run(float* buffer, int frames) { return RunComponent(*this, buffer, frames); }

float* RunComponent(CAudioProcessingComponent& component, float* buffer, int frames)
{
    float* result = buffer;
    if (!component.IsBypassed())
        result = component.Process(buffer, frames);
    if (component.IsMetering())
        component.Meter(result, frames);
    // Mute only selects the returned pointer, so a muted component still processes and is metered.
    return component.IsMuted() ? buffer : result;
}

void CAudioProcessingComponent::Meter(const float* buffer, int frames)
{
    float largest[2] = {0.0f, 0.0f};
    if (buffer) {
        for (int i = 0; i < frames; ++i) {
            const float l = buffer[2 * i] * buffer[2 * i];
            const float r = buffer[2 * i + 1] * buffer[2 * i + 1];
            if (l > largest[0])
                largest[0] = l;
            if (r > largest[1])
                largest[1] = r;
        }
    }
    for (int c = 0; c < 2; ++c) {
        // Exact silence becomes -9999, which beats -10000 but loses to any non-zero square, and
        // keeps zero out of the logarithm.
        const float value = (frames <= 0 || largest[c] == 0.0f) ? kSilenceSeen : largest[c];
        if (value > m_heldPeak[c].load(std::memory_order_relaxed))
            m_heldPeak[c].store(value, std::memory_order_relaxed);
    }
}

float CAudioProcessingComponent::ReadChannel(int channel)
{
    const float held = m_heldPeak[channel].exchange(kNothingHeld, std::memory_order_relaxed);
    if (held <= kSilenceSeen)
        return held;
    // The held value is a square, hence the factor 10: a peak of 0.5 is held as 0.25 and reads
    // about -6 dB.
    return 10.0f * std::log10(held);
}

float CAudioProcessingComponent::ReadPeakLevel(int channel)
{
    m_metering.store(true, std::memory_order_relaxed);
    if (channel == 0 || channel == 1)
        return ReadChannel(channel);
    if (channel == 2) {
        const float left = ReadChannel(0);
        const float right = ReadChannel(1);
        return left > right ? left : right;
    }
    return kNothingHeld;
}
