#pragma once

#include "audio/effects/Interpolator.h"
#include "audio/effects/Lfo.h"

#include <cstdint>

// Settings of the swept filter.
class modulated_filter_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<modulated_filter_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(modulated_filter_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.filter_type = filter_type;
        spec.lfo_rate = lfo_rate;
        spec.sweep_depth = sweep_depth;
        spec.lfo_phase = lfo_phase;
        spec.mix = mix;
        spec.cutoff = cutoff;
        spec.q = q;
        spec.extra = extra;
    }

    uint32_t filter_type = 0; // 0 low-pass, 1 high-pass, 2 all-pass
    float lfo_rate = 1.0f;
    float sweep_depth = 0.5f;
    float lfo_phase = 0.0f;
    float mix = 1.0f;
    float cutoff = 0.5f; // 0..1 position on the sweep tables
    float q = 0.5f;
    uint32_t extra = 2;
};

// A biquad whose cutoff an oscillator sweeps: position = (cutoff - o x depth
// x cutoff) on logarithmic tables (low-pass: 22000 Hz at 0 down to 10 Hz at
// 1; others: 20 Hz up to 22000 Hz). One sweep per note duration.
//
// Threads: as lfo_user. The oscillator's settings record is built and handed over on
// the control thread when the filter's settings record changes, never on the audio
// thread (that would allocate and wait for the oscillator's lock).
class modulated_filter : public lfo_user, public ResettableState {
public:
    static constexpr int kTableSize = 16385;
    static constexpr int kRampSamples = 1000;

    modulated_filter();
    explicit modulated_filter(const modulated_filter_spec& spec);

    void OnNoteDurationChanged() override;
    void ResetState() override;

    // Tables A (20 -> 22000 Hz) and B (22000 -> 10 Hz).
    static const double* TableA();
    static const double* TableB();
    // The frequency of the last processed sample (audio thread).
    double CurrentFrequency() const { return m_frequency; }
    int CurrentType() const { return m_type; }

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    float m_depth = 0.0f;
    float m_cutoff = 0.0f;
    float m_q = 0.5f;
    int m_type = 0;
    uint32_t m_sampleRate = 44100;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
    float m_mix = 0.0f;
    interpolator m_mixRamp, m_cutoffRamp;
    bool m_fadeIn = false;
    double m_frequency = 0.0;
};
