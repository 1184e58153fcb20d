/*
 * Captures the stereo input and replays it at a speed set by an oscillator, so the sound slows as
 * the oscillator falls from 1 to 0. A rise of the oscillator starts a cycle, where chance decides
 * whether to replay and whether to capture anew. Spec changes feed the oscillator's rate and the
 * level and probabilities that ProcessSamples reads for each frame.
 */
#include "audio/effects/Braker.h"

#include <algorithm>
#include <cmath>

braker::braker() : m_left(kFrames, 0.0f), m_right(kFrames, 0.0f)
{
    numerator = 32;
    denominator = 1;
    lfo_spec oscillator;
    oscillator.kind = lfo_spec::kSawtooth;
    oscillator.rate = 0.1;
    Oscillator().SetSpec(&oscillator);
    braker_spec defaults;
    SetSpec(&defaults);
}

template <class Change>
void braker::ChangeSpec(Change change)
{
    braker_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<braker_spec*>(current.get()))
            typed->CopyTo(spec);
    // The change is made on a copy of the current spec, so the other fields keep their values;
    // without a matching spec it starts from the defaults.
    change(spec);
    SetSpec(&spec);
}

void braker::SetParam3(float x)
{
    ChangeSpec([&](braker_spec& spec) { spec.hold_probability = x; });
}

void braker::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    const double beats = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    if (beats <= 0.0)
        return;
    // For example, 32 beats at tempo 120 last 32 * 60 / 120 = 16 seconds, which gives a cycle_rate
    // of 0.0625.
    ChangeSpec([&](braker_spec& spec) { spec.cycle_rate = static_cast<float>(1.0 / (beats * 60.0 / tempo)); });
}

void braker::OnSpecChanged()
{
    auto* spec = dynamic_cast<braker_spec*>(CurrentSpec());
    if (!spec)
        return;
    auto current = Oscillator().GetSpec();
    auto* currentLfo = dynamic_cast<lfo_spec*>(current.get());
    lfo_spec next;
    if (currentLfo)
        currentLfo->CopyTo(next);
    next.sample_rate = spec->sample_rate; // the stream's rate, so cycles stay on the beat
    next.rate = spec->cycle_rate * 0.5;
    if (!currentLfo || *currentLfo != next)
        Oscillator().SetSpec(&next);
}

void braker::ApplySpec()
{
    auto* spec = dynamic_cast<braker_spec*>(CurrentSpec());
    if (!spec)
        return;
    m_levelRamp.Start(&m_level, std::isfinite(spec->brake_level) ? spec->brake_level : 0.0f, kRampSteps);
    m_playProbability = std::isfinite(spec->play_probability) ? spec->play_probability : 0.0f;
    m_holdProbability = std::isfinite(spec->hold_probability) ? spec->hold_probability : 0.0f;
}

void braker::ProcessSamples(float* samples, int count)
{
    if (m_left.empty() || m_right.empty())
        return;
    const float* oscillator = OscillatorValues();
    const bool retrigger = IsEnabled();
    for (int i = 0; i < count / 2; ++i) {
        m_levelRamp.Step();
        const float level = m_level;
        // The dry signal stays at full gain up to level 0.5, then falls to 0 at level 1; level
        // 0.75 gives 0.5.
        const float g = level < 0.5f ? 1.0f : 1.0f - 2.0f * (level - 0.5f);
        const float o = oscillator[i];
        const float d = o - m_previous;
        // Enabling arms the latch, so the next cycle captures and plays without drawing chances.
        if (retrigger && !m_lastRetrigger)
            m_latch = true;
        m_lastRetrigger = retrigger;
        if (d > 0.0f) {
            if (m_latch) {
                m_playing = true;
                m_newCapture = true;
                m_latch = false;
            } else {
                const float r1 = static_cast<float>(m_random.Next() >> 17);
                const float r2 = static_cast<float>(m_random.Next() >> 17);
                // A probability of 0 never plays, as no draw lies below 0; 0.5 gives a limit of
                // 16383.5.
                m_playing = m_playProbability * 32767.0f > r1;
                m_newCapture = r2 > m_holdProbability * 32767.0f;
            }
            // Restarting at 0 overwrites the old capture; otherwise a held one stays available for
            // another replay.
            if (m_newCapture)
                m_captured = 0;
            if (m_playing)
                m_position = 0.0;
        }
        m_difference = d;
        float& left = samples[2 * i];
        float& right = samples[2 * i + 1];
        const float inLeft = std::isfinite(left) ? left : 0.0f;
        const float inRight = std::isfinite(right) ? right : 0.0f;
        if (m_captured < kFrames) {
            m_left[static_cast<size_t>(m_captured)] = inLeft;
            m_right[static_cast<size_t>(m_captured)] = inRight;
        }
        bool replayed = false;
        if (m_playing) {
            const float s = std::clamp(o, 0.0f, 1.0f);
            // The last quarter of the speed range fades out, so a replay that has almost stopped
            // does not hang on one sample value: s = 0.1 gives 0.4.
            const float fade = s < 0.25f ? 4.0f * s : 1.0f;
            const double q = m_position + s;
            const int index = static_cast<int>(q);
            // The replay ends where it would run past what was captured or
            // past the buffer. At full speed it runs level with the capture
            // (one frame ahead of the newest captured one): reads stay on
            // the newest frame then.
            const int newest = std::min(m_captured, kFrames - 1);
            if (index > newest + 1 || index + 1 >= kFrames) {
                m_playing = false;
            } else {
                const double f = q - index;
                const size_t a = static_cast<size_t>(std::min(index, newest));
                const size_t b = static_cast<size_t>(std::min(index + 1, newest));
                left = static_cast<float>((m_left[a] + (m_left[b] - m_left[a]) * f) * level * fade + g * inLeft);
                right = static_cast<float>((m_right[a] + (m_right[b] - m_right[a]) * f) * level * fade + g * inRight);
                m_position = q;
                replayed = true;
            }
        }
        if (!replayed) {
            // With a play probability of exactly 0 the dry gain still applies, so level 1 silences
            // the input; otherwise frames without replay pass at full gain.
            if (m_playProbability == 0.0f) {
                left = g * inLeft;
                right = g * inRight;
            } else {
                left = inLeft;
                right = inRight;
            }
        }
        // Counting after the replay keeps m_captured equal to the newest frame's index above; at
        // kFrames capturing stops until a new capture resets it.
        if (m_captured <= kFrames - 1)
            ++m_captured;
        m_previous = o;
    }
}
