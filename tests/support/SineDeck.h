#pragma once

#include "audio/DeckAudioSource.h"

#include <cmath>

namespace testsupport {

// A deck that plays a steady sine: the stand-in for a deck engine in mixer
// tests and benchmarks. Its cache is always half full and never needs waking.
class SineDeck : public CDeckAudioSource {
public:
    SineDeck(double frequency, double rate, float amplitude)
        : m_step(2.0 * M_PI * frequency / rate), m_amplitude(amplitude)
    {
    }

    void RenderBlock(float* out, int frames) override
    {
        for (int i = 0; i < frames; ++i) {
            const float v = m_amplitude * static_cast<float>(std::sin(m_phase));
            out[2 * i] = v;
            out[2 * i + 1] = v;
            m_phase += m_step;
            if (m_phase > 2.0 * M_PI)
                m_phase -= 2.0 * M_PI;
        }
    }
    bool HasDecodedAudioCache() const override { return true; }
    float GetCacheFillRatio() const override { return 0.5f; }
    bool WakeBufferReader(int) override { return true; }

private:
    double m_step;
    float m_amplitude;
    double m_phase = 0.0;
};

} // namespace testsupport
