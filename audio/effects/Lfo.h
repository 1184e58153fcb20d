#pragma once

#include "audio/effects/Processor.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Settings of a low-frequency oscillator.
class lfo_spec : public processor_spec {
public:
    enum Kind { kNegativeSine = 0, kSine = 1, kTriangle = 2, kSawtooth = 3, kSquare = 4, kSquaredTriangle = 5 };

    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<lfo_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(lfo_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.kind = kind;
        spec.rate = rate;
        spec.minimum = minimum;
        spec.maximum = maximum;
        spec.phase = phase;
        spec.restart = restart;
    }
    bool operator==(const lfo_spec& o) const
    {
        return sample_rate == o.sample_rate && kind == o.kind && rate == o.rate && minimum == o.minimum && maximum == o.maximum &&
               phase == o.phase && restart == o.restart;
    }
    bool operator!=(const lfo_spec& o) const { return !(*this == o); }

    int32_t kind = kSine;
    double rate = 0.1;     // Hz
    double minimum = 0.0;
    double maximum = 1.0;
    double phase = 0.0;    // fraction of a cycle
    int32_t restart = 0;
};

// A low-frequency oscillator processor: ProcessSamples writes `count`
// oscillator values (it has no input). Sines come from a rotation
// recurrence, not from a sine call per sample.
//
// Threads: as processor; Retrigger on the control thread hands a restart
// settings record over.
class lfo : public processor {
public:
    lfo() = default;
    void Retrigger(bool on) override;
    // Writes `count` values into out (audio thread).
    void Generate(float* out, int count) { ProcessFloats(out, count); }

    int Kind() const { return m_kind; }

protected:
    void ApplySpec() override;
    void ProcessSamples(float* out, int count) override;

private:
    void BuildSine(double rate, uint32_t sampleRate);
    void BuildTriangle(double rate, double phase, uint32_t sampleRate);
    void BuildSawtooth(double rate, double phase, uint32_t sampleRate);
    double NextSine();
    double NextTriangle();

    double m_range = 1.0;
    double m_minimum = 0.0;
    uint32_t m_sampleRate = 44100;
    int m_kind = lfo_spec::kSine;

    struct {
        double amplitude = 1.0, offset = 0.0;
        double delta = 0.0, sinDelta = 0.0, cosDelta = 1.0;
        double sinTheta = 0.0, cosTheta = 1.0;
        long count = 0;
        uint32_t builtRate = 0;
        double period = 0.0;
    } m_sine;
    struct {
        double step = 0.0, amplitude = 2.0, offset = -1.0, phase = 0.0;
        uint32_t sampleRate = 44100;
    } m_triangle;
    struct {
        double step = 0.0;
        uint32_t sampleRate = 44100;
        double value = 0.0, amplitude = 2.0, offset = -1.0;
        float period = 11025.0f;
        long counter = 0;
        int ramp = 441;
    } m_saw;
    struct {
        uint32_t sampleRate = 44100;
        double last = 0.0, amplitude = 2.0, offset = -1.0;
        float period = 11025.0f;
        long counter = 0;
        int ramp = 441;
    } m_square;
};

// Base of every oscillator-driven effect: runs its oscillator in chunks of
// up to 5000 values ahead of the audio; ProcessSamples of the subclass reads
// value i of Oscillator() for sample i. The oscillator restarts each time
// the effect unit switches the effect on.
//
// Threads: as processor; the oscillator is a separate processor with its
// own lock, so its settings record is applied independently of the effect's.
class lfo_user : public processor, public UsesNoteDuration {
public:
    static constexpr int kChunk = 5000;

    lfo_user();
    void Retrigger(bool on) override;
    void ProcessFloats(float* samples, int count) override;
    lfo& Oscillator() { return m_lfo; }
    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }

protected:
    void ApplySpec() override {}
    void ProcessSamples(float*, int) override {}
    const float* OscillatorValues() const { return m_values.data(); }

private:
    std::vector<float> m_values;
    lfo m_lfo;
    std::atomic<bool> m_enabled{false}; // set by the control thread, read by the audio thread
};
