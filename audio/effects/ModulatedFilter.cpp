/*
 * Filters one channel through a second-order section whose frequency is looked up anew for each
 * sample from the cutoff and the oscillator's value. On the control thread, storing settings also
 * passes a matching sine record to the oscillator. On the audio thread those settings are copied
 * into members before a block is processed. The filter history lives on the audio thread and
 * carries over between blocks, so a reset is only requested elsewhere and carried out there.
 */
#include "audio/effects/ModulatedFilter.h"

#include "audio/effects/EffectHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Entry i is from * (to / from)^(i / 16384), so equal steps of i are equal frequency ratios. The
// extra entry at 16384 holds the far end itself: for 20 to 22000 Hz, index 8192 gives about 663
// Hz.
std::vector<double> MakeTable(double from, double to)
{
    std::vector<double> table(modulated_filter::kTableSize);
    const double low = std::log10(from);
    const double span = std::log10(to) - low;
    for (int i = 0; i < modulated_filter::kTableSize; ++i)
        table[i] = std::pow(10.0, i / 16384.0 * span + low);
    return table;
}

} // namespace

const double* modulated_filter::TableA()
{
    static const std::vector<double> table = MakeTable(20.0, 22000.0);
    return table.data();
}

const double* modulated_filter::TableB()
{
    static const std::vector<double> table = MakeTable(22000.0, 10.0);
    return table.data();
}

modulated_filter::modulated_filter()
{
    // Building both static tables here keeps their allocation and the pow calls off the audio
    // thread.
    TableA();
    TableB();
}

modulated_filter::modulated_filter(const modulated_filter_spec& spec) : modulated_filter() { SetSpec(&spec); }

void modulated_filter::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    const double beats = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    if (beats <= 0.0)
        return;
    modulated_filter_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<modulated_filter_spec*>(current.get()))
            typed->CopyTo(spec);
    // A fraction of 1/2 at tempo 120 lasts 0.5 * 60 / 120 = 0.25 s, which gives 4 Hz.
    spec.lfo_rate = static_cast<float>(1.0 / (beats * 60.0 / tempo));
    SetSpec(&spec);
}

void modulated_filter::ResetState()
{
    m_x1 = m_x2 = m_y1 = m_y2 = 0.0;
    m_fadeIn = true;
}

void modulated_filter::OnSpecChanged()
{
    auto* spec = dynamic_cast<modulated_filter_spec*>(CurrentSpec());
    if (!spec)
        return;
    lfo_spec next;
    next.sample_rate = spec->sample_rate;
    next.kind = lfo_spec::kSine;
    next.rate = spec->lfo_rate;
    next.minimum = 0.0;
    next.maximum = 1.0;
    next.phase = 0.0;
    next.restart = 0;
    auto current = Oscillator().GetSpec();
    auto* currentLfo = dynamic_cast<lfo_spec*>(current.get());
    if (currentLfo && currentLfo->phase != spec->lfo_phase)
        next.phase = spec->lfo_phase;
    // A record equal to the current one is not handed over again.
    if (!currentLfo || *currentLfo != next)
        Oscillator().SetSpec(&next);
}

void modulated_filter::ApplySpec()
{
    auto* spec = dynamic_cast<modulated_filter_spec*>(CurrentSpec());
    if (!spec)
        return;
    m_type = static_cast<int>(spec->filter_type);
    m_q = spec->q;
    m_depth = spec->sweep_depth;
    m_sampleRate = spec->sample_rate;
    m_mixRamp.Start(&m_mix, spec->mix, kRampSamples);
    m_cutoffRamp.Start(&m_cutoff, spec->cutoff, kRampSamples);
}

void modulated_filter::ProcessSamples(float* x, int count)
{
    if (TakeResetRequest())
        ResetState();
    if (m_fadeIn) {
        // For a block of 4 samples the gains are 0, 0.25, 0.5 and 0.75, so the first block after a
        // reset starts from silence.
        for (int i = 0; i < count; ++i)
            x[i] *= static_cast<float>(i) / static_cast<float>(count);
        m_fadeIn = false;
    }
    const double* tableA = TableA();
    const double* tableB = TableB();
    const float* oscillator = OscillatorValues();
    const int nyquist = static_cast<int>(m_sampleRate / 2);
    for (int i = 0; i < count; ++i) {
        m_mixRamp.Step();
        m_cutoffRamp.Step();
        const double o = oscillator[i];
        // With cutoff 0.5 and depth 0.5, o = 0 gives index 8192 and o = 1 gives 4096; on table B
        // these are about 469 Hz and 3200 Hz.
        const double position = (m_cutoff - o * m_depth * m_cutoff) * 16384.0;
        const int index = std::clamp(static_cast<int>(position), 0, kTableSize - 1);
        m_frequency = m_type != 0 ? tableA[index] : tableB[index];
        const int hz = static_cast<int>(m_frequency);
        // Type 5 has no case below, so the identity coefficients pass the sample through. At 44100
        // Hz the limit is 22050, above both tables; at 32000 Hz it is 16000 and can be reached.
        if (hz >= nyquist)
            m_type = 5;
        float cosw, sinw;
        TrigAtFrequency(m_sampleRate, hz, cosw, sinw);
        const double c = cosw, s = sinw;
        const double alpha = s / (2.0 * m_q);
        double a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
        switch (m_type) {
        case 0:
            b0 = b2 = (1 - c) / 2;
            b1 = 1 - c;
            a0 = 1 + alpha;
            a1 = -2 * c;
            a2 = 1 - alpha;
            break;
        case 1:
            b0 = b2 = (1 + c) / 2;
            b1 = -(1 + c);
            a0 = 1 + alpha;
            a1 = -2 * c;
            a2 = 1 - alpha;
            break;
        case 2:
            b0 = 1 - alpha;
            b1 = -2 * c;
            b2 = 1 + alpha;
            a0 = 1 + alpha;
            a1 = -2 * c;
            a2 = 1 - alpha;
            break;
        default:
            break;
        }
        const float in = std::isfinite(x[i]) ? x[i] : 0.0f; // a NaN must not stick in the history
        float y = static_cast<float>((b0 * in + b1 * m_x1 + b2 * m_x2 - a1 * m_y1 - a2 * m_y2) / a0);
        // A y too small to change 1e-32f in float arithmetic becomes exactly zero, so a decaying
        // tail ends. Compiler options that reorder float maths could cancel the pair.
        y += 1e-32f;
        y -= 1e-32f;
        // An output beyond 10 in size counts as a blow-up: the history is dropped and this
        // sample's wet part is silent.
        if (y > 10.0f || y < -10.0f) {
            m_x1 = m_x2 = m_y1 = m_y2 = 0.0;
            y = 0.0f;
        }
        x[i] = (1.0f - m_mix) * in + m_mix * y;
        m_x2 = m_x1;
        m_x1 = in;
        m_y2 = m_y1;
        m_y1 = y;
    }
}
