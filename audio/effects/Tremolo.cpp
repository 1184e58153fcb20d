/*
 * Turns tremolo settings into an oscillator and scales samples by its output. A tempo change
 * rewrites only the rate in a copy of the current settings; a settings change rebuilds the
 * oscillator's record from shape and rate, while depth goes separately through a ramp that the
 * sample loop steps.
 */
#include "audio/effects/Tremolo.h"

#include <cmath>

int tremolo::KindForShape(int shape)
{
    switch (shape) {
    case 0:
        return lfo_spec::kSquare;
    case 1:
        return lfo_spec::kTriangle;
    case 2:
    case 3:
        return lfo_spec::kSawtooth;
    case 4:
        return lfo_spec::kSine;
    default:
        return lfo_spec::kTriangle;
    }
}

namespace {

// Truncates, so 2.9 gives 2; non-finite or huge values give 0 because converting them to int would
// be undefined.
int ShapeIndex(float shape) { return std::isfinite(shape) && std::fabs(shape) < 1e6f ? static_cast<int>(shape) : 0; }

} // namespace

void tremolo::OnNoteDurationChanged()
{
    const float tempo = GetTempo() > 0.0f ? GetTempo() : 120.0f;
    const double beats = denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    if (beats <= 0.0)
        return;
    tremolo_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<tremolo_spec*>(current.get()))
            typed->CopyTo(spec);
    // Half a beat at 120 BPM lasts 0.25 s, giving 4 Hz.
    spec.lfo_rate = static_cast<float>(1.0 / (beats * 60.0 / tempo));
    SetSpec(&spec);
}

void tremolo::OnSpecChanged()
{
    auto* spec = dynamic_cast<tremolo_spec*>(CurrentSpec());
    if (!spec)
        return;
    const int shape = ShapeIndex(spec->shape);
    auto current = Oscillator().GetSpec();
    auto* currentLfo = dynamic_cast<lfo_spec*>(current.get());
    lfo_spec next;
    if (!currentLfo) {
        // The first settings record always starts the square.
        next.kind = lfo_spec::kSquare;
        next.phase = 0.0;
    } else {
        currentLfo->CopyTo(next);
        // Shapes 2 and 3 share the sawtooth kind; only this starting phase separates them.
        next.phase = shape == 2 ? 1.0 : 0.0;
        next.kind = KindForShape(shape);
    }
    next.sample_rate = spec->sample_rate;
    next.rate = spec->lfo_rate;
    next.minimum = 0.0;
    next.maximum = 1.0;
    // A depth-only change leaves the records equal, so the oscillator is not handed new settings.
    if (!currentLfo || *currentLfo != next)
        Oscillator().SetSpec(&next);
}

void tremolo::ApplySpec()
{
    auto* spec = dynamic_cast<tremolo_spec*>(CurrentSpec());
    if (!spec)
        return;
    m_shape = ShapeIndex(spec->shape);
    const float depth = std::isfinite(spec->depth) ? spec->depth : 0.0f;
    m_depthRamp.Start(&m_depth, depth, kRampSamples);
}

void tremolo::ProcessSamples(float* x, int count)
{
    const float* oscillator = OscillatorValues();
    for (int i = 0; i < count; ++i) {
        m_depthRamp.Step();
        const float in = std::isfinite(x[i]) ? x[i] : 0.0f;
        // At depth 0.5 the gain runs from 0.5 to 1.
        x[i] = (1.0f - m_depth + m_depth * oscillator[i]) * in;
    }
}
