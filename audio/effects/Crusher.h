#pragma once

#include "audio/effects/Interpolator.h"
#include "audio/effects/Processor.h"

#include <cstdint>

// Settings of the bit crusher. `crush` drives both the bit depth and the
// hold: 0..0.5 lowers the depth from 24 to 1 bit at the longest hold,
// 0.5..1 keeps 1 bit and shortens the hold.
class crusher_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<crusher_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(crusher_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.extra = extra;
        spec.crush = crush;
        spec.intensity = intensity;
        spec.mix = mix;
        spec.offset = offset;
        spec.extra2 = extra2;
    }

    float extra = 0.0f; // carried, not read
    float crush = 0.5f;
    float intensity = 1.0f; // scales the bit reduction and the hold
    float mix = 1.0f;       // share of the crushed signal
    float offset = 1.0f;    // added before rounding down, in steps
    float extra2 = 0.0f;    // carried, not read
};

// Reduces resolution (quantisation steps) and rate (each computed value is
// held for H further samples), then blends with the input. The mix glides
// over kRampSamples after the first settings record.
//
// Threads: as processor.
class crusher : public processor {
public:
    static constexpr int kRampSamples = 1000;

    crusher() = default;
    explicit crusher(const crusher_spec& spec) { SetSpec(&spec); }

    // The values computed for the current settings record (audio thread; for tests).
    int Bits() const { return m_bits; }
    int Hold() const { return m_hold; }

protected:
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    float m_depthFactor = 1.0f; // a1
    float m_crush = 0.5f;
    float m_intensity = 1.0f;
    float m_offset = 1.0f;
    float m_held = 0.0f;
    int16_t m_counter = 0;
    float m_mix = 1.0f;
    float m_holdFactor = 1.0f; // h
    interpolator m_mixRamp;
    bool m_applied = false;
    int m_bits = 24;
    int m_hold = 1;
};
