#pragma once

#include "audio/dsp/AudioProcessingComponent.h"

#include <atomic>
#include <cstdint>

// The hold indicator a limiter lights when it works. Light() is called on
// the audio thread: it must only set lock-free fields (the GUI reads them
// when it draws).
class CLimiterIndicator {
public:
    virtual ~CLimiterIndicator() = default;
    virtual void Light() = 0;
};

// Keeps the output within full scale: the gain drops at once to what the
// loudest sample needs and recovers towards 1 with a time constant of 10,000
// frames. Audio thread only, except the indicator and the hit count, which
// others may read.
class CLimiter : public CAudioProcessingComponent {
public:
    void SetIndicator(CLimiterIndicator* indicator) { m_indicator = indicator; }
    float GetGain() const { return m_gain; }
    // Blocks in which the limiter reduced the gain.
    uint32_t HitBlocks() const { return m_hitBlocks.load(std::memory_order_relaxed); }

    float* Process(float* buffer, int frames) override;

private:
    float m_gain = 1.0f;
    CLimiterIndicator* m_indicator = nullptr;
    std::atomic<uint32_t> m_hitBlocks{0};
};
