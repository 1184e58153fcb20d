/*
 * Records stereo input into two ring buffers and, at each peak of a sawtooth oscillator, decides
 * whether the coming cycle also plays recorded material. Settings changes and note durations set
 * the oscillator's rate on the control thread, while level, probability and repeat limit are
 * loaded on the audio thread. Write position, loop start and the last oscillator value persist
 * across blocks, so a cycle may span many of them.
 */
#include "audio/effects/Repeater.h"

#include <algorithm>
#include <cmath>

repeater::repeater(bool reverse) : m_left(kFrames, 0.0f), m_right(kFrames, 0.0f), m_reverse(reverse)
{
    // The oscillator must be set up before SetSpec: OnSpecChanged copies its current record and
    // replaces only sample rate and rate, so the sawtooth shape and 0..1 range come from here.
    lfo_spec oscillator;
    oscillator.kind = lfo_spec::kSawtooth;
    oscillator.rate = 0.1;
    oscillator.minimum = 0.0;
    oscillator.maximum = 1.0;
    Oscillator().SetSpec(&oscillator);
    repeater_spec defaults;
    SetSpec(&defaults);
}

void repeater::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    const double beats = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    if (beats <= 0.0)
        return;
    lfo_spec spec;
    if (auto current = Oscillator().GetSpec())
        if (auto* typed = dynamic_cast<lfo_spec*>(current.get()))
            typed->CopyTo(spec);
    // A fraction of 1/4 at tempo 120 lasts 0.125 s, which gives 8 Hz.
    spec.rate = 1.0 / (beats * 60.0 / tempo);
    Oscillator().SetSpec(&spec);
}

void repeater::OnSpecChanged()
{
    auto* spec = dynamic_cast<repeater_spec*>(CurrentSpec());
    if (!spec)
        return;
    auto current = Oscillator().GetSpec();
    auto* currentLfo = dynamic_cast<lfo_spec*>(current.get());
    lfo_spec next;
    if (currentLfo)
        currentLfo->CopyTo(next);
    next.sample_rate = spec->sample_rate;
    next.rate = spec->cycle_rate * 0.5;
    if (!currentLfo || *currentLfo != next)
        Oscillator().SetSpec(&next);
}

void repeater::ApplySpec()
{
    auto* spec = dynamic_cast<repeater_spec*>(CurrentSpec());
    if (!spec)
        return;
    m_levelRamp.Start(&m_level, std::isfinite(spec->repeat_level) ? spec->repeat_level : 0.0f, kRampSteps);
    m_probability = std::isfinite(spec->probability) ? spec->probability : 0.0f;
    // Converting NaN or a value too large for int is undefined, so the value is bounded first; 1e9
    // fits and 2.7 becomes 2. Zero means no limit.
    const float repeats = std::isfinite(spec->max_repeats) ? std::clamp(spec->max_repeats, 0.0f, 1e9f) : 0.0f;
    m_maxRepeats = static_cast<int>(repeats);
}

void repeater::ResetState()
{
    if (m_reverse) {
        // In reverse, the first peak takes this to 1 and the second starts playback, so a full
        // cycle has been recorded before it is read backwards.
        m_reverseCountdown = 2;
        std::fill(m_left.begin(), m_left.end(), 0.0f);
        std::fill(m_right.begin(), m_right.end(), 0.0f);
    }
    m_playing = false;
    m_latch = true;
}

void repeater::ProcessSamples(float* samples, int count)
{
    if (m_left.empty() || m_right.empty())
        return;
    if (TakeResetRequest())
        ResetState();
    const float* oscillator = OscillatorValues();
    const bool retrigger = IsEnabled();
    for (int i = 0; i < count / 2; ++i) {
        // The level moves on every second frame, so a ramp spans twice kRampSteps frames.
        if (m_frame++ & 1)
            m_levelRamp.Step();
        const float level = m_level;
        // The input keeps full gain up to level 0.5, then fades: 0.75 gives 0.5 and 1 gives 0.
        const float g = level < 0.5f ? 1.0f : 1.0f - 2.0f * (level - 0.5f);
        const float o = oscillator[i];
        const float d = o - m_previous;
        if (retrigger && !m_lastRetrigger)
            m_latch = true;
        m_lastRetrigger = retrigger;
        // A rise followed by no rise marks the end of a cycle: values 0.98, 0.99, 0 trigger at the
        // 0.
        if (m_previousDifference > 0.0f && d <= 0.0f) {
            if (m_latch || (m_reverse && m_reverseCountdown > 0)) {
                if (m_reverseCountdown == 1)
                    m_playing = true;
                if (m_reverseCountdown > 0)
                    --m_reverseCountdown;
                m_restart = true;
                m_latch = false;
                m_frozen = false;
                m_passes = 0;
            } else if (m_maxRepeats > 0 && m_passes >= m_maxRepeats) {
                m_restart = true;
                m_passes = 0;
            } else {
                m_restart = false;
                const uint32_t r = m_random.Next() >> 17; // 0..32767
                // Probability 0 never plays; 0.5 compares 16383.5 with r and plays for 0..16383,
                // half of the values.
                m_playing = m_probability * 32767.0f > static_cast<float>(r);
            }
            if (m_restart) {
                m_loopStart = m_write;
                m_frozen = false;
            }
            m_read = m_loopStart;
            // With a limit of 3, the peak that sets a loop start counts as 1 and the next two make
            // it 3, so the fourth peak sets a new start.
            if (m_maxRepeats > 0)
                ++m_passes;
        }
        m_previousDifference = d;
        float& left = samples[2 * i];
        float& right = samples[2 * i + 1];
        const float inLeft = std::isfinite(left) ? left : 0.0f;
        const float inRight = std::isfinite(right) ? right : 0.0f;
        if (!m_frozen) {
            // Stored before the read below, so equal read and write positions yield the current
            // input.
            m_left[static_cast<size_t>(m_write)] = inLeft;
            m_right[static_cast<size_t>(m_write)] = inRight;
        }
        if (m_playing) {
            left = m_left[static_cast<size_t>(m_read)] * level + inLeft * g;
            right = m_right[static_cast<size_t>(m_read)] * level + inRight * g;
        } else {
            left = inLeft;
            right = inRight;
        }
        if (m_reverse) {
            if (--m_read < 0)
                m_read = kFrames - 1;
        } else if (++m_read >= kFrames) {
            m_read = 0;
        }
        if (!m_frozen) {
            // When the write position wraps, recording stops and the buffer keeps its contents
            // until a restart resumes at index 0.
            if (++m_write >= kFrames) {
                m_write = 0;
                m_frozen = true;
            }
        } else if (m_write == 0) {
            m_frozen = true;
        }
        m_previous = o;
    }
}
