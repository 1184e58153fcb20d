#pragma once

#include "audio/effects/Filter.h"
#include "audio/effects/Interpolator.h"
#include "audio/effects/Processor.h"

#include <cstdint>
#include <vector>

// Settings of the delay line.
class delay_spec : public processor_spec {
public:
    // At the stream's rate: a 0.1 s delay in an 8 s line.
    delay_spec() : delay_spec(StreamSampleRate()) {}
    explicit delay_spec(uint32_t rate);

    std::unique_ptr<processor_spec> Clone() const override
    {
        auto copy = std::make_unique<delay_spec>();
        CopyTo(*copy);
        return copy;
    }
    void CopyTo(delay_spec& spec) const
    {
        CopyBaseTo(spec);
        spec.delay_samples = delay_samples;
        spec.max_delay_samples = max_delay_samples;
        spec.feedback = feedback;
        spec.extra = extra;
        spec.dry_level = dry_level;
        spec.send_level = send_level;
        spec.wet_level = wet_level;
        spec.filter_frequency = filter_frequency;
    }
    // delay = min(ms, max_ms), both in samples at this settings record's rate (truncated).
    void SetDelayMs(double maxMs, double ms);

    uint32_t delay_samples = 4410;
    uint32_t max_delay_samples = 352800;
    float feedback = 0.5f;
    float extra = 1.0f; // carried, not read
    float dry_level = 0.5f;
    float send_level = 1.0f;
    float wet_level = 0.5f;
    float filter_frequency = 3000.0f; // centre of the feedback band-pass
};

// The longest tempo-synced delay.
constexpr double kMaxNoteDelayMs = 32000.0;

// For settings records the effect lists fill themselves: the delay of a note of
// numerator / denominator beats at `tempo`, at most 32 s.
void SetDelayFromNote(delay_spec& spec, float tempo, int numerator, int denominator);

// A tempo-syncable delay line with feedback, dry, send and wet levels
// (each ramped over 1000 samples) and an optional band-pass in the feedback
// path (the echo). The line is allocated once, at construction, for 48 s
// at the constructing settings record's rate (or its maximum, if longer); a settings record whose
// maximum the line cannot hold is limited to the line, and one whose delay
// does not fit is ignored like any other invalid settings record, so the audio thread
// never allocates. A reset stops the repeats at once without clearing the
// line: reads of material written before it return silence. A dying tail
// that stayed below a dead tail's level for a whole line is dropped the
// same way, so the delay goes idle.
//
// Threads: as processor. The feedback filter's settings record is handed over on the
// control thread when the delay's settings record changes.
class delay : public processor, public UsesNoteDuration, public ResettableState {
public:
    static constexpr int kRampSamples = 1000;
    static constexpr double kLineSeconds = 48.0;

    explicit delay(const delay_spec& spec = delay_spec(), bool filterOn = false);

    // dry_level = x (with the filter on, send_level too).
    void SetParam1(float x) override;
    // feedback = 0.9 x.
    void SetParam2(float x) override;
    void SetParam3(float) override {}
    void OnNoteDurationChanged() override;
    void ResetState() override;
    // Settled, nothing waiting, and the line holds nothing that can still
    // be read back (every value written since the last reset, or since a
    // whole line ago, is zero): a silent block would come out silent and
    // change nothing that is ever heard.
    bool IsIdle() const override;

    bool FilterOn() const { return m_filterOn; }
    uint32_t Capacity() const { return m_capacity; }
    uint32_t DelayLength() const { return m_delay; }
    float Dry() const { return m_dry; }
    float Wet() const { return m_wet; }
    float Send() const { return m_send; }
    float Feedback() const { return m_feedback; }

protected:
    void OnSpecChanged() override;
    void ApplySpec() override;
    void ProcessSamples(float* samples, int count) override;

private:
    bool Acceptable(const delay_spec& spec) const;
    template <class Change>
    void ChangeSpec(Change change);

    std::vector<float> m_buffer; // capacity + 1
    bool m_filterOn = false;
    uint32_t m_capacity = 0;
    uint32_t m_delay = 0;
    uint32_t m_write = 0, m_read = 0, m_muteMark = 0, m_muteCountdown = 0;
    // Below this a written value is a dead tail's remainder.
    static constexpr float kDeadTail = 1e-18f;
    // Samples since a non-zero value, and since a value not below the dead
    // tail's level, was last written where it can still be read (both
    // capped at the line's size; a reset makes the whole line unreadable).
    uint32_t m_silentRun = 0, m_faintRun = 0;
    float m_feedback = 0.0f, m_dry = 0.0f, m_send = 0.0f, m_wet = 0.0f;
    filter m_filter;
    interpolator m_dryRamp, m_sendRamp, m_wetRamp, m_feedbackRamp;
};
