#pragma once

#include "audio/AudioBuffer.h"
#include "audio/dsp/AudioProcessingComponent.h"

#include <atomic>
#include <vector>

// A tap in one chain that is the source of another: Process copies the
// signal into the tap, Run (the reading chain) hands the tap out. A tap not
// refreshed since the last read reads as silence when clearWhenStale is set.
//
// Threads: Process and Run on the audio thread. SetMute and Clear may come
// from the control thread: they only request that the audio thread zero the
// tap, so the tap is never written by two threads.
class CSend : public CAudioProcessingComponent {
public:
    explicit CSend(int capacityFrames = audio::kMaxCallbackFrames);

    void SetClearWhenStale(bool on) { m_clearWhenStale = on; }

    float* Process(float* buffer, int frames) override;
    // Returns a buffer holding at least `frames` frames: the tap, or, when
    // more frames are asked than the tap holds, `buffer` with the tap copied
    // in and silence after it.
    float* Run(float* buffer, int frames) override;
    void SetMute(bool on) override;
    void Clear() { m_clearRequested.store(true, std::memory_order_release); }

private:
    void ApplyClearRequest();
    void ZeroTap();

    std::vector<float> m_tap;
    int m_capacityFrames;
    int m_tapFrames = 0;
    bool m_clearWhenStale = false;
    int m_freshness = 0;
    std::atomic<bool> m_clearRequested{false};
};
