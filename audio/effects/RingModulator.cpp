/*
 * Multiplies low-passed input by a carrier that stays between half and full level and blends the
 * product with the filtered input. The setters and the note duration change a copy of the settings
 * record and submit it again. OnSpecChanged then passes the dependent settings to the input filter
 * and the oscillator, while ApplySpec loads the values ProcessSamples uses. The carrier phase
 * persists between blocks, so the waveform continues across their borders.
 */
#include "audio/effects/RingModulator.h"

#include <algorithm>
#include <cmath>

ringmod::ringmod(const ringmod_spec& spec)
{
    m_mix = spec.mix;
    m_carrierFrequency = spec.carrier_frequency;
    m_rate = spec.sample_rate;
    GiveInputFilter(spec);
}

template <class Change>
void ringmod::ChangeSpec(Change change)
{
    ringmod_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<ringmod_spec*>(current.get()))
            typed->CopyTo(spec);
    change(spec);
    SetSpec(&spec);
}

void ringmod::SetParam1(float x)
{
    ChangeSpec([&](ringmod_spec& spec) { spec.mix = x; });
}

void ringmod::SetParam2(float x)
{
    ChangeSpec([&](ringmod_spec& spec) { spec.carrier_frequency = 8.0f * x + 66.0f; });
}

void ringmod::SetParam3(float x)
{
    // This edits the oscillator's record directly. OnSpecChanged builds its own with a minimum of
    // 0, so the value set here lasts until that next runs.
    lfo_spec spec;
    if (auto current = Oscillator().GetSpec())
        if (auto* typed = dynamic_cast<lfo_spec*>(current.get()))
            typed->CopyTo(spec);
    spec.minimum = 1.0 - 0.5 * x;
    Oscillator().SetSpec(&spec);
}

void ringmod::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    const double beats = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    if (beats <= 0.0)
        return;
    // One sweep lasts the whole note: 32 beats at 120 beats per minute take 16 s, a rate of 0.0625
    // Hz. An empty note has returned above, which avoids dividing by zero.
    ChangeSpec([&](ringmod_spec& spec) { spec.mod_rate = static_cast<float>(1.0 / (beats * 60.0 / tempo)); });
}

void ringmod::GiveInputFilter(const ringmod_spec& spec)
{
    // Modulation can raise an input frequency by up to the carrier's, so the cutoff leaves that
    // much room below 20000 Hz; a 70 Hz carrier gives 19930 Hz.
    const float cutoff = 20000.0f - spec.carrier_frequency;
    filter_spec low = filter_spec::Make(spec.sample_rate, filter_spec::kLowPass,
                                        std::isfinite(cutoff) ? std::clamp(cutoff, 1.0f, 22000.0f) : 20000.0f, 1.0f);
    m_input.SetSpec(&low);
}

void ringmod::OnSpecChanged()
{
    auto* spec = dynamic_cast<ringmod_spec*>(CurrentSpec());
    if (!spec)
        return;
    GiveInputFilter(*spec);
    auto current = Oscillator().GetSpec();
    auto* currentLfo = dynamic_cast<lfo_spec*>(current.get());
    lfo_spec next;
    next.sample_rate = spec->sample_rate;
    next.kind = lfo_spec::kSine;
    next.rate = spec->mod_rate;
    next.minimum = 0.0;
    next.maximum = 1.0;
    next.phase = 0.0;
    next.restart = 0;
    if (!currentLfo || *currentLfo != next)
        Oscillator().SetSpec(&next);
}

void ringmod::ApplySpec()
{
    auto* spec = dynamic_cast<ringmod_spec*>(CurrentSpec());
    if (!spec)
        return;
    const float mix = std::isfinite(spec->mix) ? spec->mix : 0.0f;
    // On the first settings the mix starts at its target, so the ramp has no distance to cover.
    if (!m_applied)
        m_mix = mix;
    m_mixRamp.Start(&m_mix, mix, kRampSamples);
    m_applied = true;
    m_carrierFrequency = std::isfinite(spec->carrier_frequency) ? spec->carrier_frequency : 0.0f;
    m_rate = spec->sample_rate > 0 ? spec->sample_rate : 44100;
}

void ringmod::ProcessSamples(float* x, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(x[i]))
            x[i] = 0.0f;
    m_input.ProcessFloats(x, count);
    const float* sweep = OscillatorValues();
    const double step = 2.0 * M_PI / m_rate;
    for (int i = 0; i < count; ++i) {
        m_mixRamp.Step();
        // Carrier: a sine between 0.5 and 1.0 at sweep x carrier frequency.
        const double c = 0.75 + 0.25 * std::cos(m_phase);
        // At 44100 Hz a 70 Hz carrier with sweep 1 advances about 0.01 radians per sample, 630
        // samples per cycle.
        m_phase += step * sweep[i] * m_carrierFrequency;
        if (m_phase >= 2.0 * M_PI || m_phase < 0.0)
            m_phase = std::fmod(m_phase, 2.0 * M_PI);
        // A phase that is not finite would stay so through every later addition, so it restarts at
        // 0.
        if (!std::isfinite(m_phase))
            m_phase = 0.0;
        const float in = x[i];
        x[i] = static_cast<float>(in * c * m_mix + in * (1.0f - m_mix));
    }
}
