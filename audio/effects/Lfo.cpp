/*
 * Generates low-frequency control waves and runs them alongside the effects they drive. ApplySpec
 * turns a settings record into the step, scale and offset of one waveform, and ProcessSamples
 * writes values of the selected kind, keeping the position in that waveform's own state between
 * blocks. A restart travels as a flag in the record and is cleared once applied. The lfo_user part
 * fills a buffer from its oscillator for a chunk, then lets the subclass process the same chunk.
 */
#include "audio/effects/Lfo.h"

#include <algorithm>
#include <cmath>

// Ignores its argument and sends the current settings with the restart flag raised, so the wave's
// state is rewound in ApplySpec and not by the caller.
void lfo::Retrigger(bool)
{
    lfo_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<lfo_spec*>(current.get()))
            typed->CopyTo(spec);
    spec.restart = 1;
    SetSpec(&spec);
}

void lfo::BuildSine(double rate, uint32_t sampleRate)
{
    const double period = sampleRate / rate;
    m_sine.period = period;
    m_sine.delta = 2.0 * M_PI / period;
    m_sine.sinDelta = std::sin(m_sine.delta);
    m_sine.cosDelta = std::cos(m_sine.delta);
    // A new rate alone keeps the current angle, so the wave goes on without a jump. A new sample
    // rate, the first build included, sets the angle to one step.
    if (sampleRate != m_sine.builtRate) {
        m_sine.builtRate = sampleRate;
        m_sine.count = 1;
        m_sine.sinTheta = m_sine.sinDelta;
        m_sine.cosTheta = m_sine.cosDelta;
    }
}

double lfo::NextTriangle()
{
    const double value = m_triangle.amplitude * m_triangle.phase + m_triangle.offset;
    m_triangle.phase += m_triangle.step;
    // The overshoot is folded back rather than cut off, which keeps the period exact: with a step
    // of 0.2, phase 0.9 goes to 1.1, becomes 0.9 again and then falls.
    if (m_triangle.phase > 1.0) {
        m_triangle.phase = 1.0 - (m_triangle.phase - 1.0);
        m_triangle.step = -m_triangle.step;
    } else if (m_triangle.phase < 0.0) {
        m_triangle.phase = -m_triangle.phase;
        m_triangle.step = -m_triangle.step;
    }
    return value;
}

void lfo::BuildTriangle(double rate, double phase, uint32_t sampleRate)
{
    const double period = sampleRate / rate;
    m_triangle.sampleRate = sampleRate;
    m_triangle.step = 2.0 / period;
    phase = std::min(phase, 1.0);
    if (phase > 0.0) {
        // Walks on from the present phase, so the wave lands on the requested one after a restart:
        // 0.25 at 1 Hz and 44100 Hz is 11025 steps, half way up.
        const long advance = static_cast<long>(phase * period);
        for (long i = 0; i < advance; ++i)
            NextTriangle();
    }
}

void lfo::BuildSawtooth(double rate, double phase, uint32_t sampleRate)
{
    m_saw.sampleRate = sampleRate;
    m_saw.period = static_cast<float>(sampleRate / rate);
    m_saw.step = 1.0 / m_saw.period;
    m_saw.value = 1.0;
    m_saw.counter = 0;
    if (phase > 0.0) {
        phase = std::min(phase, 1.0);
        while (phase > 0.0) {
            if (m_saw.value > 1.0)
                m_saw.value -= 1.0;
            else if (m_saw.counter > m_saw.period - m_saw.ramp)
                m_saw.value -= m_saw.amplitude / m_saw.ramp;
            else
                m_saw.value += m_saw.step;
            m_saw.counter = m_saw.counter > m_saw.period ? 0 : m_saw.counter + 1;
            phase -= m_saw.step;
        }
    }
}

void lfo::ApplySpec()
{
    auto* spec = dynamic_cast<lfo_spec*>(CurrentSpec());
    if (!spec)
        return;
    const uint32_t s = spec->sample_rate;
    m_sampleRate = s;
    m_range = spec->maximum - spec->minimum;
    m_minimum = spec->minimum;
    m_kind = spec->kind;
    if (spec->restart > 0) {
        m_sine.cosTheta = 1.0;
        m_sine.sinTheta = 0.0;
        m_sine.count = 0;
        m_triangle.phase = 0.0;
        m_saw.value = 0.0;
        m_saw.counter = 0;
        m_square.counter = 0;
        spec->restart = 0;
    }
    const double r = spec->rate > 0.0 ? spec->rate : 0.1;
    const double p = spec->phase;
    switch (m_kind) {
    case lfo_spec::kSine:
        BuildSine(r, s);
        m_sine.amplitude = m_range;
        m_sine.offset = m_minimum;
        break;
    case lfo_spec::kTriangle:
    case lfo_spec::kSquaredTriangle:
        BuildTriangle(r, p, s);
        m_triangle.amplitude = m_range;
        m_triangle.offset = m_minimum;
        break;
    case lfo_spec::kSawtooth:
        BuildSawtooth(r, p, s);
        m_saw.amplitude = m_range;
        m_saw.offset = m_minimum;
        break;
    case lfo_spec::kSquare:
        m_square.sampleRate = s;
        m_square.counter = 0;
        m_square.period = static_cast<float>(s / r);
        m_square.amplitude = m_range;
        m_square.offset = m_minimum;
        break;
    default:
        BuildSine(r, s);
        m_sine.amplitude = 2.0 * m_range;
        m_sine.offset = m_minimum;
        break;
    }
}

double lfo::NextSine()
{
    const double value = (0.5 + 0.5 * m_sine.cosTheta) * m_sine.amplitude + m_sine.offset;
    // Rotates the angle by delta with the addition formulas. Both results need the old pair, so
    // neither is stored until both are known.
    const double c = m_sine.cosTheta * m_sine.cosDelta - m_sine.sinTheta * m_sine.sinDelta;
    const double s = m_sine.sinTheta * m_sine.cosDelta + m_sine.cosTheta * m_sine.sinDelta;
    ++m_sine.count;
    // Rounding can push the cosine past 1 in size; a fresh pair from delta x count is back on the
    // unit circle.
    if (c < -1.0 || c > 1.0) {
        const double theta = m_sine.delta * m_sine.count;
        m_sine.cosTheta = std::cos(theta);
        m_sine.sinTheta = std::sin(theta);
    } else {
        m_sine.cosTheta = c;
        m_sine.sinTheta = s;
    }
    return value;
}

void lfo::ProcessSamples(float* out, int count)
{
    switch (m_kind) {
    case lfo_spec::kNegativeSine:
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<float>(-std::fabs(NextSine()));
        break;
    case lfo_spec::kTriangle:
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<float>(NextTriangle());
        break;
    case lfo_spec::kSquaredTriangle:
        for (int i = 0; i < count; ++i) {
            double v = NextTriangle();
            if (m_range != 0.0) {
                // Squares the position within the range, so the wave lingers near its minimum: for
                // 1 to 3, a value of 2 is half way and becomes 1.5. A zero range would divide by
                // zero here.
                const double unit = (v - m_minimum) / m_range;
                v = unit * unit * m_range + m_minimum;
            }
            out[i] = static_cast<float>(v);
        }
        break;
    case lfo_spec::kSawtooth:
        for (int i = 0; i < count; ++i) {
            out[i] = static_cast<float>(m_saw.amplitude * m_saw.value + m_saw.offset);
            m_saw.value -= 1.0 / m_saw.period;
            if (m_saw.value < 0.0)
                m_saw.value += 1.0;
        }
        break;
    case lfo_spec::kSquare: {
        const float half = m_square.period / 2.0f;
        const int ramp = m_square.ramp;
        for (int i = 0; i < count; ++i) {
            const float c = static_cast<float>(m_square.counter);
            double v;
            // At 1 Hz, 44100 Hz and a range of 0 to 1 the level is 1 up to counter 21608, slides
            // down over 441 samples, stays at 0 and climbs back from 43659; last carries the slope
            // from sample to sample.
            if (c < half - ramp)
                v = 1.0;
            else if (c < half)
                v = m_square.last - m_square.amplitude / ramp;
            else if (c < m_square.period - ramp)
                v = 1.0 - m_square.amplitude;
            else
                v = m_square.last + m_square.amplitude / ramp;
            m_square.last = v;
            out[i] = static_cast<float>(v);
            ++m_square.counter;
            if (static_cast<float>(m_square.counter) > m_square.period)
                m_square.counter = 0;
        }
        break;
    }
    default:
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<float>(NextSine());
        break;
    }
}

lfo_user::lfo_user() : m_values(kChunk, 0.0f)
{
    numerator = 32;
    denominator = 1;
}

void lfo_user::Retrigger(bool on)
{
    // Restarts on the change from off to on; a repeated on leaves a running sweep alone.
    if (on && !m_enabled)
        m_lfo.Retrigger(true);
    m_enabled = on;
}

void lfo_user::ProcessFloats(float* samples, int count)
{
    if (!HasSpec())
        return;
    ApplyPendingSpec();
    while (samples && count > 0) {
        // The buffer holds kChunk values, so 12000 samples run as 5000, 5000 and 2000. Generate
        // has to come first, since ProcessSamples reads value i of this chunk for sample i.
        const int n = std::min(count, kChunk);
        m_lfo.Generate(m_values.data(), n);
        ProcessSamples(samples, n);
        samples += n;
        count -= n;
    }
}
