#pragma once

#include "audio/effects/Interpolator.h"
#include "audio/effects/Lfo.h"

// Settings of the tremolo.
class tremolo_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<tremolo_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(tremolo_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.extra = extra;
        spec.depth = depth;
        spec.shape = shape;
        spec.lfo_rate = lfo_rate;
    }

    float extra = 120.0f;  // carried, not read
    float depth = 0.0f;    // 0 no effect .. 1 full
    float shape = 0.0f;    // oscillator shape index (truncated)
    float lfo_rate = 0.01f; // Hz
};

// Scales the signal by an oscillator of selectable shape:
// y = (1 - depth + depth x o) x, o in 0..1. The oscillator runs at the
// settings record's (the stream's) sample rate, so tempo-synced rates stay on the beat
// at 48 kHz. Takes no resets.
//
// Threads: as lfo_user. The oscillator's settings record is built and handed over on
// the control thread when the tremolo's settings record changes.
class tremolo : public lfo_user {
public:
    static constexpr int kRampSamples = 1000;

    tremolo() = default;
    explicit tremolo(const tremolo_spec& spec) { SetSpec(&spec); }

    void OnNoteDurationChanged() override;
    // Oscillator kind for a shape index: 0 -> 4, 1 -> 2, 2 -> 3, 3 -> 3, 4 -> 1, others -> 2.
    static int KindForShape(int shape);
    int Shape() const { return m_shape; }

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    float m_depth = 0.0f;
    interpolator m_depthRamp;
    int m_shape = 0;
};
