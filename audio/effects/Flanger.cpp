/*
 * Adds to the input a delayed copy of itself whose delay is swept by an oscillator, with feedback
 * through the delay line. A settings record is used in two places: OnSpecChanged passes its rate
 * and phase on to the oscillator's own record, while ApplySpec turns the delay and levels into
 * ramps. ProcessSamples cuts a block into pieces that fit the wet buffer, and ProcessPiece fills
 * that buffer from the line, high-passes it and mixes it in.
 */
#include "audio/effects/Flanger.h"

#include <algorithm>
#include <cmath>

flanger::flanger(const flanger_spec& spec)
    : m_highPass(filter_spec::Make(spec.sample_rate, filter_spec::kHighPass, 100.0f, 1.0f)), m_wet(kWetFrames, 0.0f)
{
    SetSpec(&spec);
    m_rate = spec.sample_rate;
    m_maxDelay = static_cast<float>(static_cast<uint32_t>(kMaxDelayMs * 0.001 * spec.sample_rate));
    m_line.assign(static_cast<size_t>(m_maxDelay) + 1, 0.0f);
}

template <class Change>
void flanger::ChangeSpec(Change change)
{
    flanger_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<flanger_spec*>(current.get()))
            typed->CopyTo(spec);
    change(spec);
    SetSpec(&spec);
}

void flanger::SetParam1(float x)
{
    ChangeSpec([&](flanger_spec& spec) { spec.wet_gain = x; });
}

void flanger::SetParam2(float x)
{
    ChangeSpec([&](flanger_spec& spec) { spec.depth = x; });
}

void flanger::SetParam3(float x)
{
    ChangeSpec([&](flanger_spec& spec) { spec.feedback = 0.9f * x; });
}

void flanger::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    const double beats = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    if (beats <= 0.0)
        return;
    // The note length is one cycle: 32 beats at tempo 120 last 16 s and give 0.0625 Hz, a quarter
    // of a beat gives 8 Hz.
    ChangeSpec([&](flanger_spec& spec) { spec.lfo_rate = static_cast<float>(1.0 / (beats * 60.0 / tempo)); });
}

void flanger::OnSpecChanged()
{
    auto* spec = dynamic_cast<flanger_spec*>(CurrentSpec());
    if (!spec)
        return;
    auto current = Oscillator().GetSpec();
    auto* currentLfo = dynamic_cast<lfo_spec*>(current.get());
    lfo_spec next;
    next.sample_rate = spec->sample_rate;
    next.kind = lfo_spec::kSquaredTriangle;
    next.rate = spec->lfo_rate;
    next.minimum = 0.0;
    next.maximum = 1.0;
    next.phase = spec->lfo_phase;
    next.restart = currentLfo ? currentLfo->restart : 0;
    // An equal record is not sent again, because applying it would turn a falling triangle upward
    // and advance it by the phase once more; a new wet gain thus leaves the sweep alone.
    if (!currentLfo || *currentLfo != next)
        Oscillator().SetSpec(&next);
}

void flanger::ApplySpec()
{
    auto* spec = dynamic_cast<flanger_spec*>(CurrentSpec());
    if (!spec)
        return;
    const double rate = spec->sample_rate;
    const double ms = std::isfinite(spec->delay_ms) ? std::max(spec->delay_ms, 0.0f) : 0.0;
    float base = static_cast<float>(std::min(ms * 0.001 * rate, 1e9));
    base = std::trunc(base);
    if (!(base < m_maxDelay))
        base = std::trunc(m_maxDelay);
    const float s = static_cast<float>(rate) * (1.0f / 44100.0f);
    const int longRamp = static_cast<int>(s * 2000.0f + 0.5f);
    const int shortRamp = static_cast<int>(s * 200.0f + 0.5f);
    auto level = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    auto start = [](interpolator& ramp, float* value, float target, int length) {
        if (length <= 0) {
            *value = target;
            // The value is already at its target, but Start must still replace the old ramp, which
            // would otherwise go on pulling it to the former target.
            ramp.Start(value, target, 1);
        } else {
            ramp.Start(value, target, length);
        }
    };
    start(m_wetRamp, &m_wetGain, level(spec->wet_gain), longRamp);
    start(m_feedbackRamp, &m_feedback, level(spec->feedback), longRamp);
    start(m_depthRamp, &m_depth, std::clamp(level(spec->depth), 0.0f, 1.0f), shortRamp);
    start(m_baseRamp, &m_baseDelay, base, shortRamp);
}

void flanger::ResetState()
{
    std::fill(m_line.begin(), m_line.end(), 0.0f);
    m_write = 0;
}

void flanger::ProcessSamples(float* samples, int count)
{
    if (m_line.empty())
        return;
    if (TakeResetRequest())
        ResetState();
    const float* oscillator = OscillatorValues();
    for (int at = 0; at < count; at += kWetFrames)
        ProcessPiece(samples + at, oscillator + at, std::min(kWetFrames, count - at));
}

void flanger::ProcessPiece(float* samples, const float* oscillator, int count)
{
    const uint32_t length = static_cast<uint32_t>(m_maxDelay + 1.0f);
    bool broken = false;
    for (int i = 0; i < count; ++i) {
        m_feedbackRamp.Step();
        m_depthRamp.Step();
        m_baseRamp.Step();
        const uint32_t w = m_write % length;
        m_write = w;
        const float o = oscillator[i];
        // With a maximum of 661, a base of 44, full depth and an oscillator value of 0.25, d is
        // 617 x 0.25 + 44 = 198.25; at w = 100 that makes p = -98.25, which wraps to 563.75.
        const float d = (m_maxDelay - m_baseDelay) * m_depth * o + m_baseDelay;
        const float frac = d - std::trunc(d);
        float p = static_cast<float>(w) - d;
        if (p < 0.0f)
            p += static_cast<float>(length);
        const uint32_t j = static_cast<uint32_t>(std::max(p, 0.0f)) % length;
        const uint32_t k = j == 0 ? length - 1 : j - 1;
        const double y = m_line[j] + (static_cast<double>(m_line[k]) - m_line[j]) * frac;
        const float in = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        const float v = static_cast<float>(m_feedback * y + in);
        broken = broken || !std::isfinite(v);
        m_line[w] = v;
        m_wet[i] = static_cast<float>(y);
        m_write = w + 1;
    }
    // Wet samples read after the break may be non-finite as well, so the whole piece is silenced
    // on the wet side before the high-pass sees it.
    if (broken) {
        // A runaway feedback: start from a clean line.
        ResetState();
        std::fill_n(m_wet.begin(), count, 0.0f);
    }
    // The high-pass works on the copy taken out of the loop, so low frequencies still circulate in
    // the line through the feedback.
    m_highPass.ProcessFloats(m_wet.data(), count);
    for (int i = 0; i < count; ++i) {
        m_wetRamp.Step();
        const float in = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        const float out = in + m_wet[i] * m_wetGain;
        samples[i] = std::isfinite(out) ? out : in;
    }
}
