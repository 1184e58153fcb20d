#pragma once

#include "audio/effects/EffectHelpers.h"

#include <atomic>
#include <cstdint>

// Second-order Linkwitz-Riley sections at a crossover frequency, for two
// channels, at the stream's sample rate.
class lr_filter {
public:
    virtual ~lr_filter() = default;
    void ProcessStereo(float& left, float& right);
    float ProcessMono(float sample);
    void Clear();

    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

protected:
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    float Run(State& state, float x);
    State m_state[2];
};

class lr2_lpf : public lr_filter {
public:
    lr2_lpf(double crossover, uint32_t sampleRate);
};

class lr2_hpf : public lr_filter {
public:
    lr2_hpf(double crossover, uint32_t sampleRate);
};

// Three-band Linkwitz-Riley crossover with a gain per band. With all gains
// 1 the bands sum back to an all-pass (flat magnitude). New gains glide over
// 64 steps taken every 32 samples.
//
// Threads: SetGains may come from the control thread (targets are atomics,
// picked up at the next step); processing on the audio thread only.
class eq_band_splitter {
public:
    static constexpr int kGainSteps = 64;
    static constexpr int kStepSamples = 32;

    eq_band_splitter(int low, int high, uint32_t sampleRate = StreamSampleRate());

    void SetGains(double low, double mid, double high);
    void ProcessStereo(float* buffer, int frames);
    void ProcessMono(float* samples, int count);
    void ClearState();
    // Gains at their targets with no change waiting, and no sample history:
    // silence in gives silence out and changes nothing (audio thread).
    bool IsSettled() const;

    int LowCrossover() const { return m_low; }
    int HighCrossover() const { return m_high; }
    uint32_t SampleRate() const { return m_rate; }
    double CurrentGain(int band) const { return m_gain[band]; }

private:
    struct Section {
        double a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        float Run(float x);
    };
    struct Channel {
        Section s[6];
    };
    float Sample(Channel& channel, float x) const;
    void StepGains();

    double m_gain[3] = {1.0, 1.0, 1.0};  // low, mid, high
    double m_target[3] = {1.0, 1.0, 1.0};
    int m_low;
    int m_high;
    uint32_t m_rate;
    int m_remaining = 0;
    Channel m_channel[2];
    // Handed over by SetGains: the targets, then a bumped serial.
    std::atomic<double> m_pendingTarget[3] = {{1.0}, {1.0}, {1.0}};
    std::atomic<int> m_pendingSerial{0};
    int m_seenSerial = 0;
};
