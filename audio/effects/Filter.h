#pragma once

#include "audio/effects/Interpolator.h"
#include "audio/effects/Processor.h"

#include <cstdint>

// Settings of a biquad filter.
class filter_spec : public processor_spec {
public:
    enum Type { kLowPass = 0, kHighPass = 1, kAllPass = 2, kBandPass = 3, kPeaking = 4 };

    // A filter of `type` at `cutoff` hertz and `q`, at the stream's `rate`.
    static filter_spec Make(uint32_t rate, Type type, float cutoff, float q)
    {
        filter_spec spec;
        spec.sample_rate = rate;
        spec.type = type;
        spec.cutoff = cutoff;
        spec.q = q;
        return spec;
    }

    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<filter_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(filter_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.type = type;
        spec.gain = gain;
        spec.unused = unused;
        spec.mix = mix;
        spec.band = band;
        spec.cutoff = cutoff;
        spec.q = q;
        spec.upper_frequency = upper_frequency;
    }

    int32_t type = kLowPass;
    float gain = 1.0f; // linear peak gain A of the peaking type
    float unused = 1.0f;
    float mix = 1.0f; // share of the filtered signal
    int32_t band = 0;
    float cutoff = 3000.0f;
    float q = 0.5f;
    float upper_frequency = 6000.0f;
};

// One-channel biquad (audio EQ cookbook formulas) whose cutoff and mix
// glide over 300 samples to each new settings record. Frequencies are whole hertz at
// its settings' sample rate.
//
// Threads: as processor (setters on the control thread, processing on the
// audio thread).
class filter : public processor, public ResettableState {
public:
    static constexpr int kRampSamples = 300;

    filter();
    explicit filter(const filter_spec& spec);

    // Cutoff from the 20..20000 Hz table entry trunc(x x 127) mod 128.
    void SetParam1(float x) override;
    // q = x x 2.9 + 0.1, within 0.01..100.
    void SetParam2(float x) override;
    void SetParam3(float) override {}
    void ResetState() override;
    // Settled, nothing waiting and an empty history: a silent block would
    // come out silent and leave the state as it is.
    bool IsIdle() const override;
    // Every remembered input and output is smaller than `level` in size.
    bool HistoryBelow(double level) const;

    // Working state (audio thread; tests read it between blocks).
    float CurrentCutoff() const { return m_cutoff; }
    float CurrentMix() const { return m_mix; }
    const filter_spec& AppliedSpec() const { return m_applied; }

protected:
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    void ComputeCoefficients();
    template <class Change>
    void ChangeSpec(Change change);

    double m_logTable[128];
    double m_a1 = 0, m_a2 = 0, m_b0 = 1, m_b1 = 0, m_b2 = 0;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
    float m_mix = 1.0f;
    float m_cutoff = 1000.0f;
    float m_q = 1.0f;
    interpolator m_mixRamp, m_cutoffRamp, m_qRamp;
    filter_spec m_applied;
};

// Two filters as a stereo effect.
class stereo_filter : public stereo_processor, public UsesNoteDuration, public ResettableState {
public:
    explicit stereo_filter(uint32_t sampleRate = StreamSampleRate());
    void OnNoteDurationChanged() override {}
    void ResetState() override;
    filter* LeftFilter() const { return static_cast<filter*>(Left()); }
    filter* RightFilter() const { return static_cast<filter*>(Right()); }

protected:
    void ProcessSamples(float* samples, int count) override;
};
