/*
 * Splits one knob between two filter chains and crossfades when it changes sides. SetKnob turns
 * the position into cutoff, mix and q records and hands them to the stages, while Process reads
 * the stored position and runs the side it belongs to. The other side is left idle; both run only
 * in the piece where the knob has crossed the centre.
 */
#include "audio/SweepFilter.h"

#include "audio/effects/EffectHelpers.h"

#include <algorithm>
#include <cstring>

sweep_filter::sweep_filter(uint32_t sampleRate)
    : m_lowStages{stereo_filter(sampleRate), stereo_filter(sampleRate)},
      m_highStages{stereo_filter(sampleRate), stereo_filter(sampleRate)},
      m_low(kMaxFloats, 0.0f),
      m_high(kMaxFloats, 0.0f)
{
    m_lowPass.sample_rate = sampleRate;
    m_lowPass.type = filter_spec::kLowPass;
    m_lowPass.cutoff = 20000.0f;
    m_lowPass.mix = 0.0f;
    m_lowPass.q = 1.38f;
    m_highPass.sample_rate = sampleRate;
    m_highPass.type = filter_spec::kHighPass;
    m_highPass.cutoff = 20.0f;
    m_highPass.mix = 0.0f;
    m_highPass.q = 1.38f;
    BuildLogTable128(m_lowTable, 80.0, 17000.0);
    BuildLogTable128(m_highTable, 60.0, 17000.0);
    HandSpecs();
}

void sweep_filter::HandSpecs()
{
    for (auto& stage : m_lowStages)
        SetStereoSpec(stage, &m_lowPass, &m_lowPass);
    for (auto& stage : m_highStages)
        SetStereoSpec(stage, &m_highPass, &m_highPass);
}

void sweep_filter::SetKnob(float v)
{
    float a = 2.0f * v;
    if (a < 1.0f) {
        m_knob.store(v, std::memory_order_relaxed);
        const double c = m_lowTable[static_cast<int>(a * 127.0f) & 127];
        m_lowPass.cutoff = std::clamp(static_cast<float>(c), 1.0f, 22000.0f);
        m_highPass.cutoff = std::clamp(static_cast<float>(m_highTable[0]), 1.0f, 22000.0f);
        // Towards the centre the mix falls to 0, so the change of sides happens where neither
        // filter is strong: v = 0.475 gives a = 0.95 and a mix of 0.5.
        if (a >= 0.9f) {
            m_highPass.mix = 0.0f;
            m_lowPass.mix = 1.0f - (a - 0.9f) / 0.1f;
        } else {
            m_lowPass.mix = 1.0f;
        }
        // Between 80 and 120 q rises linearly and meets the constants at both ends; c = 100 gives
        // 0.5 * 0.98 + 0.4 = 0.89.
        double q;
        if (c <= 80.0)
            q = 0.4;
        else if (c >= 120.0)
            q = 1.38;
        else
            q = (c - 80.0) / 40.0 * 0.98 + 0.4;
        m_lowPass.q = static_cast<float>(std::clamp(q, 0.01, 100.0));
    } else if (a <= 2.0f) {
        m_knob.store(v, std::memory_order_relaxed);
        a -= 1.0f;
        const double c = m_highTable[static_cast<int>(a * 127.0f) & 127];
        m_highPass.cutoff = std::clamp(static_cast<float>(c), 1.0f, 22000.0f);
        if (a <= 0.1f) {
            m_lowPass.mix = 0.0f;
            m_highPass.mix = 1.0f - (0.1f - a) / 0.1f;
        } else {
            m_highPass.mix = 1.0f;
        }
        m_highPass.q = c > 15000.0 ? 0.4f : 1.38f;
    }
    // A position above 1 matches neither branch, so the stored knob and the records keep their
    // values.
    HandSpecs();
}

void sweep_filter::Process(float* floats, int count)
{
    while (count > 0) {
        const int n = std::min(count, kMaxFloats);
        ProcessPiece(floats, n);
        floats += n;
        count -= n;
    }
}

void sweep_filter::ProcessPiece(float* out, int count)
{
    const float knob = m_knob.load(std::memory_order_relaxed);
    const bool wasLow = m_previousKnob < 0.5f;
    const bool isLow = knob < 0.5f;
    std::memcpy(m_low.data(), out, sizeof(float) * static_cast<size_t>(count));
    std::memcpy(m_high.data(), out, sizeof(float) * static_cast<size_t>(count));
    // The side being entered filters the whole piece although only its tail is heard, so its
    // stages have already run when the next piece relies on them alone.
    for (int s = 0; s < 2; ++s) {
        if (wasLow) {
            m_lowStages[s].ProcessFloats(m_low.data(), count);
            if (!isLow)
                m_highStages[s].ProcessFloats(m_high.data(), count);
        } else {
            m_highStages[s].ProcessFloats(m_high.data(), count);
            if (isLow)
                m_lowStages[s].ProcessFloats(m_low.data(), count);
        }
    }
    const float* from = wasLow ? m_low.data() : m_high.data();
    const float* to = wasLow ? m_high.data() : m_low.data();
    std::memcpy(out, from, sizeof(float) * static_cast<size_t>(count));
    // Only the last 127 floats fade, or the whole piece if it is shorter. The old side's weight
    // goes from 1 down to 1/d, and the next piece continues on the new side.
    if (wasLow != isLow) {
        const int d = std::min(count, kCrossFloats);
        float weight = 1.0f;
        for (int i = count - d; i < count; ++i) {
            out[i] = from[i] * weight + to[i] * (1.0f - weight);
            weight -= 1.0f / static_cast<float>(d);
        }
    }
    // Stored after each piece, so the later pieces of a long block do not fade again.
    m_previousKnob = knob;
}
