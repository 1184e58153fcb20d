#pragma once

#include "audio/effects/EffectRandom.h"
#include "audio/effects/Interpolator.h"
#include "audio/effects/Lfo.h"

#include <vector>

// Settings of the repeater (and of the reverser).
class repeater_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<repeater_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(repeater_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.extra = extra;
        spec.repeat_level = repeat_level;
        spec.probability = probability;
        spec.extra2 = extra2;
        spec.max_repeats = max_repeats;
        spec.extra3 = extra3;
        spec.cycle_rate = cycle_rate;
    }

    float extra = 120.0f;     // carried, not read
    float repeat_level = 0.0f; // above 0.5 it also lowers the dry level
    float probability = 1.0f; // chance that a cycle plays
    float extra2 = 0.0f;      // carried, not read
    float max_repeats = 0.0f; // passes before a new loop start (0: no limit)
    float extra3 = 0.0f;      // carried, not read
    float cycle_rate = 0.01f; // repeat cycles per second
};

// Effects whose random decisions can be seeded (for reproducible renders).
class SeedableEffect {
public:
    virtual ~SeedableEffect() = default;
    virtual void SeedRandom(uint32_t seed) = 0;
};

// Records the interleaved stereo input into two 705,600-frame buffers and,
// once per oscillator cycle, may jump playback back to the loop start (by
// chance, with the set probability, drawn from the object's own
// generator); with the reverse flag it plays the loop backwards (the
// reverser). Recording freezes when the buffers are full. Processes whole
// interleaved blocks.
//
// Threads: as lfo_user; the oscillator's settings record is handed over on the
// control thread.
class repeater : public lfo_user, public ResettableState, public SeedableEffect {
public:
    static constexpr int kFrames = 705600;
    static constexpr int kRampSteps = 200;

    explicit repeater(bool reverse = false);

    void SetParam1(float) override {}
    void SetParam2(float) override {}
    void SetParam3(float) override {}
    void OnNoteDurationChanged() override;
    void ResetState() override;
    void SeedRandom(uint32_t seed) override { m_random = CEffectRandom(seed); }

    bool IsReverse() const { return m_reverse; }
    bool IsPlaying() const { return m_playing; }
    bool IsFrozen() const { return m_frozen; }
    int WriteIndex() const { return m_write; }
    int LoopStart() const { return m_loopStart; }

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    float m_level = 0.0f;
    interpolator m_levelRamp;
    float m_previous = 0.5f;
    float m_previousDifference = 0.1f;
    float m_probability = 1.0f;
    int m_maxRepeats = 0;
    int m_passes = 0;
    bool m_playing = false, m_restart = false, m_latch = false, m_frozen = false, m_lastRetrigger = false;
    int m_read = 0, m_write = 0, m_loopStart = 0;
    std::vector<float> m_left, m_right;
    bool m_reverse = false;
    int m_reverseCountdown = 0;
    int m_frame = 0;
    CEffectRandom m_random;
};
