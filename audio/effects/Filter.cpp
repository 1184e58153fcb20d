/*
 * Runs a biquad over one channel, or a pair of them over stereo, with settings that arrive as
 * whole records. The parameter setters copy the current record, change one field and hand the copy
 * back through SetSpec. ApplySpec takes a record over and starts ramps from the values now in use;
 * ProcessSamples steps those ramps per sample and recomputes the coefficients when one has moved.
 * The history carries over between blocks until a reset or a runaway output clears it.
 */
#include "audio/effects/Filter.h"

#include "audio/effects/EffectHelpers.h"

#include <algorithm>
#include <cmath>

filter::filter()
{
    BuildLogTable128(m_logTable, 20.0, 20000.0);
}

filter::filter(const filter_spec& spec) : filter() { SetSpec(&spec); }

template <class Change>
void filter::ChangeSpec(Change change)
{
    filter_spec spec;
    if (auto current = GetSpec())
        if (auto* typed = dynamic_cast<filter_spec*>(current.get()))
            typed->CopyTo(spec);
    change(spec);
    SetSpec(&spec);
}

void filter::SetParam1(float x)
{
    // The mask wraps the index into the 128 entries: x = 0.5 gives 63, 1.0 gives 127, and 1.01
    // truncates to 128 and lands on entry 0.
    const int index = static_cast<int>(x * 127.0f) & 127;
    const float cutoff = std::clamp(static_cast<float>(m_logTable[index]), 1.0f, 22000.0f);
    ChangeSpec([cutoff](filter_spec& spec) { spec.cutoff = cutoff; });
}

void filter::SetParam2(float x)
{
    // Over x from 0 to 1 this spans 0.1 to 3.0; the lower clamp keeps q above zero, because
    // ComputeCoefficients divides by it.
    const float q = std::clamp(x * 2.9f + 0.1f, 0.01f, 100.0f);
    ChangeSpec([q](filter_spec& spec) { spec.q = q; });
}

void filter::ResetState() { m_x1 = m_x2 = m_y1 = m_y2 = 0.0; }

bool filter::IsIdle() const
{
    return !IsSpecPending() && !IsResetPending() && m_cutoffRamp.IsDone() && m_mixRamp.IsDone() &&
           m_qRamp.IsDone() && m_x1 == 0.0 && m_x2 == 0.0 && m_y1 == 0.0 && m_y2 == 0.0;
}

bool filter::HistoryBelow(double level) const
{
    // Written as a negated less-than so that a NaN counts as not below the level.
    for (double v : {m_x1, m_x2, m_y1, m_y2})
        if (!(std::fabs(v) < level))
            return false;
    return true;
}

void filter::ApplySpec()
{
    auto* spec = dynamic_cast<filter_spec*>(CurrentSpec());
    if (!spec)
        return;
    spec->CopyTo(m_applied);
    m_cutoffRamp.Start(&m_cutoff, spec->cutoff, kRampSamples);
    m_mixRamp.Start(&m_mix, spec->mix, kRampSamples);
    m_qRamp.Start(&m_q, spec->q, kRampSamples);
}

void filter::ComputeCoefficients()
{
    const uint32_t rate = m_applied.sample_rate;
    const int nyquist = static_cast<int>(rate / 2);
    int hz = static_cast<int>(m_cutoff);
    // Keeps the frequency under half the sample rate: at 8000 Hz a cutoff of 5000 becomes 3999, at
    // 48000 Hz one of 24000 becomes 22000.
    if (hz >= nyquist)
        hz = std::min(22000, nyquist - 1);
    float cosw, sinw;
    TrigAtFrequency(rate, hz, cosw, sinw);
    const double c = cosw, s = sinw;
    const double q = m_applied.q;
    const double alpha = s / (2.0 * q);
    const double gain = m_applied.gain;
    double a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
    switch (m_applied.type) {
    case filter_spec::kLowPass:
        b0 = b2 = (1 - c) / 2;
        b1 = 1 - c;
        a0 = 1 + alpha / gain;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    case filter_spec::kHighPass:
        b0 = b2 = (1 + c) / 2;
        b1 = -(1 + c);
        a0 = 1 + alpha / gain;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    case filter_spec::kAllPass:
        b0 = 1 - alpha;
        b1 = -2 * c;
        b2 = 1 + alpha;
        a0 = 1 + alpha / gain;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    case filter_spec::kBandPass:
        b0 = s / 2;
        b1 = 0;
        b2 = -s / 2;
        a0 = 1 + alpha;
        a1 = -2 * c;
        a2 = 1 - alpha;
        break;
    case filter_spec::kPeaking:
        // At the cutoff the response is (alpha x gain) / (alpha / gain), the square of gain, so a
        // gain of 2 lifts a tone there fourfold.
        b0 = 1 + alpha * gain;
        b1 = -2 * c;
        b2 = 1 - alpha * gain;
        a0 = 1 + alpha / gain;
        a1 = -2 * c;
        a2 = 1 - alpha / gain;
        break;
    default:
        break;
    }
    m_a1 = a1 / a0;
    m_a2 = a2 / a0;
    m_b0 = b0 / a0;
    m_b1 = b1 / a0;
    m_b2 = b2 / a0;
}

void filter::ProcessSamples(float* x, int count)
{
    if (TakeResetRequest())
        ResetState();
    for (int i = 0; i < count; ++i) {
        // The single | lets all three ramps step on every sample; || would hold back the later
        // ones while an earlier one moves.
        const bool moved = m_cutoffRamp.Step() | m_mixRamp.Step() | m_qRamp.Step();
        if (moved)
            ComputeCoefficients();
        const float in = std::isfinite(x[i]) ? x[i] : 0.0f; // a NaN must not stick in the history
        float y = static_cast<float>(m_b0 * in + m_b1 * m_x1 + m_b2 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2);
        // Adding and removing 1e-32 rounds a y below about 3e-40 to exact zero, so a dying tail
        // can reach the 0.0 that IsIdle tests for.
        y += 1e-32f;
        y -= 1e-32f;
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

stereo_filter::stereo_filter(uint32_t sampleRate)
{
    filter_spec defaults;
    defaults.sample_rate = sampleRate;
    SetChannels(std::make_unique<filter>(defaults), std::make_unique<filter>(defaults));
    numerator = 32;
    denominator = 1;
    SetStereoSpec(*this, &defaults, &defaults);
}

void stereo_filter::ResetState() { ResetChannelsIfNeeded(); }

void stereo_filter::ProcessSamples(float* samples, int count)
{
    if (TakeResetRequest())
        ResetState();
    stereo_processor::ProcessSamples(samples, count);
}
