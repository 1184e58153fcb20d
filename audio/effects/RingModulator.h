#pragma once

#include "audio/effects/Filter.h"
#include "audio/effects/Interpolator.h"
#include "audio/effects/Lfo.h"

// Settings of the ring modulator.
class ringmod_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<ringmod_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(ringmod_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.carrier_frequency = carrier_frequency;
        spec.mix = mix;
        spec.mod_rate = mod_rate;
    }

    float carrier_frequency = 1.0f; // Hz; also sets the input low-pass
    float mix = 1.0f;               // share of the modulated signal
    float mod_rate = 0.01f;         // Hz of the sweep of the carrier
};

// Low-passes the input (cutoff 20000 Hz - carrier) and multiplies it by a
// carrier between half and full level whose frequency a slow sine sweeps
// between 0 and the carrier frequency. The carrier is a phase accumulator
// whose rate is set directly for every sample at the stream's rate. Takes
// no resets. The mix glides over 1000 samples after the first settings.
//
// Threads: as lfo_user; the input filter's and the sweep's settings are
// handed over on the control thread when the effect's settings change.
class ringmod : public lfo_user {
public:
    static constexpr int kRampSamples = 1000;

    ringmod() = default;
    // Sets the mix, the input filter and the carrier from `settings record`, without
    // making it the pending settings record: audio passes unchanged until SetSpec.
    explicit ringmod(const ringmod_spec& spec);

    void SetParam1(float x) override; // mix = x
    void SetParam2(float x) override; // carrier_frequency = 8 x + 66
    void SetParam3(float x) override; // the sweep's minimum = 1 - 0.5 x, directly
    void OnNoteDurationChanged() override;

    float CarrierFrequency() const { return m_carrierFrequency; }

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    template <class Change>
    void ChangeSpec(Change change);
    void GiveInputFilter(const ringmod_spec& spec);

    float m_mix = 1.0f;
    float m_carrierFrequency = 100.0f;
    filter m_input;
    double m_phase = 0.0;
    uint32_t m_rate = 44100;
    interpolator m_mixRamp;
    bool m_applied = false;
};
