/*
 * Turns the settings record into factors, then rounds, holds and blends samples with them.
 * ApplySpec stores the factors and starts the mix ramp; ProcessSamples derives depth and hold from
 * them once per block. The counter and the held value carry over between blocks, so a hold can
 * span a block boundary.
 */
#include "audio/effects/Crusher.h"

#include <algorithm>
#include <cmath>

void crusher::ApplySpec()
{
    auto* spec = dynamic_cast<crusher_spec*>(CurrentSpec());
    if (!spec)
        return;
    m_crush = spec->crush;
    m_depthFactor = m_crush < 0.5f ? 2.0f * m_crush : 1.0f;
    m_holdFactor = m_crush > 0.5f ? 2.0f * (1.0f - m_crush) : 1.0f;
    m_intensity = spec->intensity;
    m_offset = spec->offset;
    if (!m_applied)
        m_mix = spec->mix; // the first settings record starts at its level
    m_mixRamp.Start(&m_mix, spec->mix, kRampSamples);
    m_applied = true;
}

void crusher::ProcessSamples(float* x, int count)
{
    // Out-of-range knobs (an intensity above 1, a non-finite value) stay
    // within 1..24 bits and a hold that the 16-bit counter can count.
    const float a = m_depthFactor * m_intensity;
    // The cast truncates: crush 0.25 at intensity 1 gives a = 0.5, so 6.5 becomes 6 bits and step
    // is 32. Zero, negative and NaN products all fail the test and take 24 bits.
    const int16_t bits = a > 0.0f ? static_cast<int16_t>(std::clamp(12.0f - 11.0f * a, 1.0f, 24.0f)) : 24;
    // 2^(bits - 1) by repeated squaring, in double.
    double m = 1.0, base = 2.0;
    for (int e = std::max(bits - 1, 0); e > 0; e >>= 1) {
        if (e & 1)
            m *= base;
        base *= base;
    }
    const float step = static_cast<float>(m);
    const float loss = 1.0f - std::pow(0.75f, static_cast<float>(bits));
    const float holdLength = m_holdFactor * m_intensity * 39.0f + 1.0f;
    const int hold = std::isfinite(holdLength) ? static_cast<int>(std::clamp(holdLength, 0.0f, 32767.0f)) : 1;
    m_bits = bits;
    m_hold = hold;
    for (int i = 0; i < count; ++i) {
        m_mixRamp.Step();
        const float in = std::isfinite(x[i]) ? x[i] : 0.0f;
        float r;
        // With a hold of 40 the stored value is replayed 40 times before the next is computed. The
        // initial state holds zero, so the crushed signal starts with that many zeros.
        if (m_counter < hold) {
            r = m_held;
            ++m_counter;
        } else {
            const float q = std::floor(in * step + m_offset);
            r = q / step * loss;
            if (!std::isfinite(r))
                r = 0.0f;
            m_held = r;
            m_counter = 0;
        }
        r = std::clamp(r, -1.0f, 1.0f);
        x[i] = (1.0f - m_mix) * in + m_mix * r;
    }
}
