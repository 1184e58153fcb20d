#pragma once

#include "audio/effects/EffectRandom.h"
#include "audio/effects/Interpolator.h"
#include "audio/effects/Lfo.h"
#include "audio/effects/Repeater.h"

#include <vector>

// Settings of the braker (tape stop).
class braker_spec : public processor_spec {
public:
    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<braker_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(braker_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.extra = extra;
        spec.brake_level = brake_level;
        spec.play_probability = play_probability;
        spec.hold_probability = hold_probability;
        spec.extra2 = extra2;
        spec.cycle_rate = cycle_rate;
    }

    float extra = 120.0f;         // carried, not read
    float brake_level = 0.0f;     // above 0.5 it also lowers the dry level
    float play_probability = 1.0f;
    float hold_probability = 0.0f; // chance to keep the current capture
    float extra2 = 0.0f;          // carried, not read
    float cycle_rate = 0.01f;     // brake cycles per second
};

// Keeps capturing the stereo input and, when its oscillator cycle begins,
// may replay the capture from its start at the oscillator's value as speed
// (slowing down as it falls, fading below a quarter). A replay ends (the
// frame passes dry) when its next read would pass the captured length or
// the buffer. Decisions come from the object's own seeded generator.
// Processes whole interleaved blocks; takes no resets.
//
// Threads: as lfo_user.
class braker : public lfo_user, public SeedableEffect {
public:
    static constexpr int kFrames = 705600;
    static constexpr int kRampSteps = 200;

    braker();

    void SetParam1(float) override {}
    void SetParam2(float) override {}
    void SetParam3(float x) override; // hold_probability = x
    void OnNoteDurationChanged() override;
    void SeedRandom(uint32_t seed) override { m_random = CEffectRandom(seed); }

    bool IsPlaying() const { return m_playing; }
    int CaptureLength() const { return m_captured; }
    double ReplayPosition() const { return m_position; }

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    template <class Change>
    void ChangeSpec(Change change);

    float m_level = 0.0f;
    interpolator m_levelRamp;
    float m_previous = 0.0f;
    float m_difference = 0.0f;
    float m_playProbability = 1.0f;
    float m_holdProbability = 0.0f;
    bool m_playing = false, m_newCapture = false, m_latch = false, m_lastRetrigger = false;
    int m_captured = 0;
    double m_position = 0.0;
    std::vector<float> m_left, m_right;
    CEffectRandom m_random;
};
