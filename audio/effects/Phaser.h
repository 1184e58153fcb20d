#pragma once

#include "audio/effects/Filter.h"
#include "audio/effects/Interpolator.h"
#include "audio/effects/Lfo.h"

#include <array>
#include <vector>

// Settings of the phaser.
class phaser_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<phaser_spec>();
        CopyTo(*copy);
        return copy;
    }
    // Copies every field but `extra` and `max_frequency`.
    void CopyTo(phaser_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.feedback = feedback;
        spec.wet_level = wet_level;
        spec.lfo_rate = lfo_rate;
        spec.dry_level = dry_level;
        spec.quality = quality;
        spec.stages = stages;
        spec.lfo_phase = lfo_phase;
    }

    float feedback = 0.75f; // loop gain 0.765 + 0.135 feedback
    float wet_level = 0.8f;
    float lfo_rate = 1.0f;
    float dry_level = 1.0f;
    float quality = 0.1f;
    float extra = 80.0f;           // not read
    uint32_t max_frequency = 18000; // not read
    uint32_t stages = 12;          // at most kMaxStages
    float lfo_phase = 0.0f;
};

// A chain of up to 12 second-order all-pass sections sharing one centre
// frequency that a sine oscillator sweeps, with feedback from the chain's
// output to its input, a 120 Hz high-pass on the processed signal and
// wet and dry levels gliding over 200 samples. Coefficients come from the
// whole-hertz sine and cosine tables. A chain whose state turns
// non-finite is reset.
//
// Threads: as lfo_user; Retrigger on the control thread only sets flags
// and the oscillator's pending settings record.
class phaser : public lfo_user, public ResettableState {
public:
    static constexpr int kMaxStages = 12;
    static constexpr int kBlock = 3072;
    static constexpr int kRampSamples = 200;

    explicit phaser(const phaser_spec& spec = phaser_spec());

    void Retrigger(bool on) override;
    void SetParam1(float x) override; // wet = x, dry = 1 - x
    void SetParam2(float) override {}
    void SetParam3(float) override {}
    void OnNoteDurationChanged() override;
    void ResetState() override;

    int Stages() const { return static_cast<int>(m_stages); }
    float UpperLimit() const { return m_upperLimit; }
    // The centre frequency of the last processed sample (whole hertz).
    int CurrentFrequency() const { return m_frequency; }
    // Whether section j holds any state (for tests).
    bool SectionIsSilent(int j) const;

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    void ClearSections(int from);
    void ProcessPiece(float* samples, const float* oscillator, int count);

    float m_k = 0.0f;
    float m_wet = 0.0f;
    float m_y = 0.0f;
    std::array<float, kMaxStages> m_x1{}, m_x2{}, m_y1{}, m_y2{};
    float m_dry = 0.0f;
    uint32_t m_stages = kMaxStages;
    float m_quality = 0.5f;
    float m_range = 0.0f;
    float m_upperLimit = 22000.0f;
    float m_offset = 1000.0f;
    uint32_t m_rate = 44100;
    int m_frequency = 0;
    bool m_lastRetrigger = false;
    filter m_highPass;
    interpolator m_wetRamp, m_dryRamp;
    std::vector<float> m_processed;
};
