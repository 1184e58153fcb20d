#include "deck/OutputFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

bool IsAllOnes(float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

float FlushTiny(float v)
{
    return std::fabs(v) < 2e-32f ? 0.0f : v;
}

} // namespace

void COutputFilter::ComputeCoefficients(double songRate)
{
    if (songRate <= 0.0)
        songRate = 44100.0;
    m_coefficients[0] = static_cast<float>(std::atan(987.9474005490447 / songRate) / kPi);
    m_coefficients[1] = static_cast<float>(std::atan(9879.474005490447 / songRate) / kPi);
    m_coefficients[2] = static_cast<float>(std::atan(39517.89602196179 / songRate) / kPi);
    m_rate = songRate;
    m_requested = false;
}

void COutputFilter::Process(float* samples, int frames, EState state, bool reset, float gain, float* peakSquared)
{
    ChannelFilters& filters = state == EState::kMain ? m_main : m_fading;
    const float c1 = m_coefficients[0];
    const float c3 = m_coefficients[2];
    for (int ch = 0; ch < 2; ++ch) {
        Filter& f = filters.channel[size_t(ch)];
        float y1 = f.y1;
        float y2 = f.y2;
        if (reset && frames > 0) {
            y1 = samples[ch];
            y2 = 0.0f;
        }
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i) {
            const float x = samples[2 * i + ch];
            y1 = y1 * (1.0f - c1) + x * c1;
            const float h = (x - y1) * 0.5f;
            y2 = y2 * (1.0f - c3) + h * c3;
            const float out = (h - 0.75f * y2) * 4.0f * gain;
            samples[2 * i + ch] = out;
            peak = std::max(peak, out * out);
        }
        if (!IsAllOnes(y1))
            f.y1 = FlushTiny(y1);
        if (!IsAllOnes(y2))
            f.y2 = FlushTiny(y2);
        if (peakSquared != nullptr)
            peakSquared[ch] = std::max(peakSquared[ch], peak);
    }
}
