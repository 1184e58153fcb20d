/*
 * Sends one channel through a chain of all-pass sections with feedback, then high-passes the
 * result and mixes it with the input. Settings are stored on the control thread, which also
 * updates the oscillator, and are loaded into members on the audio thread before a block. Each
 * block is cut into pieces that fit the preallocated work buffer, and the section histories and
 * the fed-back output carry over from piece to piece.
 */
#include "audio/effects/Phaser.h"

#include "audio/effects/EffectHelpers.h"

#include <algorithm>
#include <cmath>

phaser::phaser(const phaser_spec& spec)
    : m_upperLimit(22000.0f * static_cast<float>(spec.sample_rate) / 44100.0f),
      m_offset(1000.0f * static_cast<float>(spec.sample_rate) / 44100.0f),
      m_highPass(filter_spec::Make(spec.sample_rate, filter_spec::kHighPass, 120.0f, 1.0f)),
      m_processed(kBlock, 0.0f)
{
    ClearSections(0);
    SetSpec(&spec);
}

// Each call with on = true requests a reset, but the oscillator restarts only on a change from off
// to on. The calls on, on, off, on give three requests and two restarts.
void phaser::Retrigger(bool on)
{
    if (on)
        RequestReset();
    if (on && !m_lastRetrigger)
        Oscillator().Retrigger(true);
    m_lastRetrigger = on;
}

void phaser::SetParam1(float x)
{
    phaser_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<phaser_spec*>(current.get()))
            typed->CopyTo(spec);
    spec.wet_level = x;
    spec.dry_level = 1.0f - x;
    SetSpec(&spec);
}

void phaser::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    const double beats = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    if (beats <= 0.0)
        return;
    phaser_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<phaser_spec*>(current.get()))
            typed->CopyTo(spec);
    // A fraction of 3/4 at tempo 90 lasts 0.75 * 60 / 90 = 0.5 s, which gives 2 Hz.
    spec.lfo_rate = static_cast<float>(1.0 / (beats * 60.0 / tempo));
    SetSpec(&spec);
}

void phaser::OnSpecChanged()
{
    auto* spec = dynamic_cast<phaser_spec*>(CurrentSpec());
    if (!spec)
        return;
    auto current = Oscillator().GetSpec();
    auto* currentLfo = dynamic_cast<lfo_spec*>(current.get());
    lfo_spec next;
    next.sample_rate = spec->sample_rate;
    next.kind = lfo_spec::kSine;
    next.rate = spec->lfo_rate;
    // ProcessPiece adds 1 to the oscillator value, so this range scales m_range by 0.05 to 1. At
    // 44100 Hz the sweep runs from 0.05 * 20050 + 1000 = 2002.5 Hz to 21050 Hz.
    next.minimum = -0.95;
    next.maximum = 0.0;
    next.phase = 0.0;
    if (currentLfo) {
        // Carried over so that restart alone cannot make the comparison below differ.
        next.restart = currentLfo->restart;
        if (currentLfo->phase != spec->lfo_phase)
            next.phase = spec->lfo_phase;
    }
    if (!currentLfo || *currentLfo != next)
        Oscillator().SetSpec(&next);
}

void phaser::ClearSections(int from)
{
    for (int j = std::max(from, 0); j < kMaxStages; ++j)
        m_x1[j] = m_x2[j] = m_y1[j] = m_y2[j] = 0.0f;
}

// Comparing with exact zero works because ProcessPiece sets section outputs smaller than 1e-10 to
// zero.
bool phaser::SectionIsSilent(int j) const
{
    return m_x1[j] == 0.0f && m_x2[j] == 0.0f && m_y1[j] == 0.0f && m_y2[j] == 0.0f;
}

void phaser::ApplySpec()
{
    auto* spec = dynamic_cast<phaser_spec*>(CurrentSpec());
    if (!spec)
        return;
    auto level = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    // The default feedback of 0.75 gives 0.86625; the loop gain passes 1 once feedback exceeds
    // about 1.74.
    m_k = level(spec->feedback) * 0.135f + 0.765f;
    m_wetRamp.Start(&m_wet, level(spec->wet_level), kRampSamples);
    m_dryRamp.Start(&m_dry, level(spec->dry_level), kRampSamples);
    m_stages = std::min<uint32_t>(spec->stages, kMaxStages);
    // The fallback keeps the division by m_quality in ProcessPiece away from zero.
    m_quality = std::isfinite(spec->quality) && spec->quality > 0.0f ? spec->quality : 0.1f;
    m_rate = spec->sample_rate;
    const float rate = static_cast<float>(m_rate);
    m_range = rate * 0.5f - rate / 44100.0f * 2000.0f;
    m_offset = rate / 44100.0f * 1000.0f;
    // Sections that drop out lose their history, so going from 12 stages to 4 and back does not
    // replay old samples.
    ClearSections(static_cast<int>(m_stages));
}

void phaser::ResetState()
{
    ClearSections(0);
    m_highPass.ResetState();
}

void phaser::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    const float* oscillator = OscillatorValues();
    // A count of 7000 is handled as 3072, 3072 and 856; a piece must not exceed kBlock, the size
    // of m_processed.
    for (int at = 0; at < count; at += kBlock)
        ProcessPiece(samples + at, oscillator + at, std::min(kBlock, count - at));
}

void phaser::ProcessPiece(float* samples, const float* oscillator, int count)
{
    const int length = static_cast<int>(m_rate / 2);
    const int stages = static_cast<int>(m_stages);
    for (int i = 0; i < count; ++i) {
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        float u = x + m_k * m_y;
        float f = (oscillator[i] + 1.0f) * m_range + m_offset;
        // Written as a negation so that NaN is caught too; it would slip past the later
        // comparisons and reach the cast to int.
        if (!(f >= 0.0f))
            f = 0.0f;
        if (f >= static_cast<float>(length))
            f = static_cast<float>(length - 1);
        if (f > m_upperLimit)
            f = m_upperLimit;
        if (f < 0.1f)
            f = 0.1f;
        const int hz = static_cast<int>(f);
        m_frequency = hz;
        float cosw, sinw;
        TrigAtFrequency(m_rate, hz, cosw, sinw);
        const float alpha = sinw / (2.0f * m_quality);
        // After division by 1 + alpha, an all-pass section has a1 = b1, a2 = b0 and b2 = 1, so two
        // numbers describe it and all stages share them.
        const float b0 = (1.0f - alpha) / (1.0f + alpha);
        const float b1 = -2.0f * cosw / (1.0f + alpha);
        for (int j = 0; j < stages; ++j) {
            float out = b0 * u + b1 * m_x1[j] + m_x2[j] - b1 * m_y1[j] - b0 * m_y2[j];
            if (out > -1e-10f && out < 1e-10f)
                out = 0.0f;
            m_x2[j] = m_x1[j];
            m_x1[j] = u;
            m_y2[j] = m_y1[j];
            m_y1[j] = out;
            u = out;
        }
        // This output feeds the next sample's input. With no stages, u is still the input and must
        // not be fed back.
        m_y = stages > 0 ? u : 0.0f;
        if (!std::isfinite(m_y)) {
            // A runaway loop (feedback setting far above 1): start clean.
            ClearSections(0);
            m_y = 0.0f;
        }
        m_processed[i] = m_y / (m_k + 1.0f);
    }
    // The loop above leaves samples untouched, so the mix below can still read the dry input.
    m_highPass.ProcessFloats(m_processed.data(), count);
    for (int i = 0; i < count; ++i) {
        m_wetRamp.Step();
        m_dryRamp.Step();
        const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
        // Multiplying by m_k + 1 undoes the division made before the high-pass, which therefore
        // runs on the scaled-down signal.
        const float out = m_wet * (m_k + 1.0f) * m_processed[i] + m_dry * x;
        samples[i] = std::isfinite(out) ? out : 0.0f;
    }
}
