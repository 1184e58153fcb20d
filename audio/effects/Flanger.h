#pragma once

#include "audio/effects/Filter.h"
#include "audio/effects/Interpolator.h"
#include "audio/effects/Lfo.h"

#include <vector>

// Settings of the flanger.
class flanger_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<flanger_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(flanger_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.lfo_rate = lfo_rate;
        spec.delay_ms = delay_ms;
        spec.feedback = feedback;
        spec.depth = depth;
        spec.wet_gain = wet_gain;
        spec.lfo_phase = lfo_phase;
        spec.extra = extra;
    }

    float lfo_rate = 1.0f;  // Hz
    float delay_ms = 1.0f;  // base delay
    float feedback = 0.5f;
    float depth = 1.0f;     // share of base..maximum the sweep covers
    float wet_gain = 1.0f;
    float lfo_phase = 0.0f; // fraction of a cycle
    float extra = 0.0f;     // carried, not read
};

// A short modulated delay (at most 15 ms): the oscillator sweeps the read
// position between the base delay and the line's maximum; the delayed
// signal is fed back, high-passed at 100 Hz and added to the unchanged
// input. Levels glide over 2000 samples and the sweep over 200 (at
// 44.1 kHz; both scale with the rate). A line whose state turns
// non-finite (a feedback above 1) is cleared.
//
// Threads: as lfo_user; the oscillator's settings record is handed over on the
// control thread when the flanger's settings record changes.
class flanger : public lfo_user, public ResettableState {
public:
    static constexpr int kWetFrames = 3072;
    static constexpr double kMaxDelayMs = 15.0;

    explicit flanger(const flanger_spec& spec = flanger_spec());

    void SetParam1(float x) override; // wet_gain = x
    void SetParam2(float x) override; // depth = x
    void SetParam3(float x) override; // feedback = 0.9 x
    void OnNoteDurationChanged() override;
    void ResetState() override;

    float MaximumDelay() const { return m_maxDelay; }
    float BaseDelay() const { return m_baseDelay; }
    float WetGain() const { return m_wetGain; }

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    template <class Change>
    void ChangeSpec(Change change);
    void ProcessPiece(float* samples, const float* oscillator, int count);

    float m_feedback = 0.5f;
    float m_depth = 0.5f;
    std::vector<float> m_line;
    uint32_t m_write = 0;
    float m_wetGain = 1.0f;
    float m_baseDelay = 220.0f;
    float m_maxDelay = 0.0f;
    uint32_t m_rate = 44100;
    interpolator m_feedbackRamp, m_depthRamp, m_baseRamp, m_wetRamp;
    filter m_highPass;
    std::vector<float> m_wet;
};
