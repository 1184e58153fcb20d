#pragma once

#include "audio/dsp/AudioProcessingComponent.h"

#include <atomic>

// A live device input (microphone, aux, line or phono inputs). The callback
// points it at the device's de-interleaved input channels (or an interleaved
// source) before each run. Samples that are not finite enter as silence.
//
// Threads: the channel pointers are set and read on the audio thread; the
// silent flag may be set from any thread.
class CInput : public CAudioProcessingComponent {
public:
    void SetChannels(const float* left, const float* right)
    {
        m_left = left;
        m_right = right;
    }
    void SetInterleavedSource(const float* source) { m_interleaved = source; }
    void SetSilent(bool silent) { m_silent.store(silent, std::memory_order_relaxed); }
    bool IsSilent() const { return m_silent.load(std::memory_order_relaxed); }

    float* Process(float* buffer, int frames) override;

private:
    const float* m_left = nullptr;
    const float* m_right = nullptr;
    const float* m_interleaved = nullptr;
    std::atomic<bool> m_silent{false};
};
