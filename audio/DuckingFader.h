#pragma once

#include "audio/dsp/AudioProcessingComponent.h"

#include <atomic>

// Lowers a channel while the microphone talks over it: the gain falls by
// the down step per frame to the target, and rises by the up step after
// holding for the hold count.
//
// Threads: the owner (mixer talk-over, control thread) sets target, steps
// and hold count; Process runs on the audio thread. All are atomics read
// once per block.
class CDuckingFader : public CAudioProcessingComponent {
public:
    void SetDuckLevel(double level) { m_duckLevel.store(level, std::memory_order_relaxed); }
    double GetDuckLevel() const { return m_duckLevel.load(std::memory_order_relaxed); }
    void SetTarget(double target) { m_target.store(target, std::memory_order_relaxed); }
    double GetTarget() const { return m_target.load(std::memory_order_relaxed); }
    void SetDownStep(double step) { m_downStep.store(step, std::memory_order_relaxed); }
    void SetUpStep(double step) { m_upStep.store(step, std::memory_order_relaxed); }
    void SetHoldCount(int frames) { m_holdCount.store(frames, std::memory_order_relaxed); }
    int GetHoldCount() const { return m_holdCount.load(std::memory_order_relaxed); }
    double GetCurrentGain() const { return m_currentView.load(std::memory_order_relaxed); }

    // The talk-over moves: duck within 20 ms, release over 350 ms after a
    // hold of 235 ms, all at the stream's rate. A release is skipped when the
    // gain already sits at 1.
    void Duck(unsigned sampleRate);
    void Release(unsigned sampleRate);

    float* Process(float* buffer, int frames) override;

private:
    std::atomic<double> m_duckLevel{0.1};
    double m_current = 1.0;
    std::atomic<double> m_currentView{1.0};
    std::atomic<double> m_target{1.0};
    std::atomic<double> m_downStep{0.0};
    std::atomic<double> m_upStep{0.0};
    std::atomic<int> m_holdCount{0};
};
