/*
 * Removes the low end from interleaved stereo in place, applies the gain and measures the result.
 * Coefficients depend only on the song rate, so they are computed ahead and must match it before
 * samples are processed. Each block loads the chosen channel state, runs it through the frames and
 * stores it back, so consecutive blocks of one state join without a seam.
 */
#include "deck/OutputFilter.h"

#include "core/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

bool IsAllOnes(float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // An exponent of all ones covers both infinities and every NaN; sign and mantissa are ignored.
    return (bits & 0x7f800000u) == 0x7f800000u;
}

float FlushTiny(float v)
{
    // The limit lies far above the denormal range, so a state decaying in silence becomes zero
    // before it gets slow to compute.
    return std::fabs(v) < 2e-32f ? 0.0f : v;
}

} // namespace

void COutputFilter::ComputeCoefficients(double songRate)
{
    if (songRate <= 0.0)
        songRate = 44100.0;
    // atan of a positive ratio stays below pi/2, so each coefficient lies between 0 and 0.5 and
    // the one-pole stages stay stable; at 44100 this one is about 0.0071.
    m_coefficients[0] = static_cast<float>(std::atan(987.9474005490447 / songRate) / M_PI);
    m_coefficients[1] = static_cast<float>(std::atan(9879.474005490447 / songRate) / M_PI);
    m_coefficients[2] = static_cast<float>(std::atan(39517.89602196179 / songRate) / M_PI);
    m_rate = songRate;
    m_requested = false;
}

// The two channels run side by side in the lanes of one vector, each with
// the arithmetic it would have alone.
void COutputFilter::Process(float* samples, int frames, EState state, bool reset, float gain, float* peakSquared)
{
    ChannelFilters& filters = state == EState::kMain ? m_main : m_fading;
    const float c1 = m_coefficients[0];
    const float c3 = m_coefficients[2];
    const Float4 keep1 = {1.0f - c1, 1.0f - c1, 1.0f - c1, 1.0f - c1};
    const Float4 take1 = {c1, c1, c1, c1};
    const Float4 keep3 = {1.0f - c3, 1.0f - c3, 1.0f - c3, 1.0f - c3};
    const Float4 take3 = {c3, c3, c3, c3};
    const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    const Float4 threeQuarters = {0.75f, 0.75f, 0.75f, 0.75f};
    const Float4 four = {4.0f, 4.0f, 4.0f, 4.0f};
    const Float4 scale = {gain, gain, gain, gain};
    Float4 y1 = {filters.channel[0].y1, filters.channel[1].y1, 0.0f, 0.0f};
    Float4 y2 = {filters.channel[0].y2, filters.channel[1].y2, 0.0f, 0.0f};
    if (reset && frames > 0) {
        // With y1 equal to the first sample, h and y2 are practically zero there, so the output
        // starts from silence instead of a step.
        y1 = Float4{samples[0], samples[1], 0.0f, 0.0f};
        y2 = Float4{0.0f, 0.0f, 0.0f, 0.0f};
    }
    float peak[2] = {0.0f, 0.0f};
    for (int i = 0; i < frames; ++i) {
        const Float4 x = {samples[2 * i], samples[2 * i + 1], 0.0f, 0.0f};
        y1 = y1 * keep1 + x * take1;
        const Float4 h = (x - y1) * half;
        y2 = y2 * keep3 + h * take3;
        const Float4 out = (h - threeQuarters * y2) * four * scale;
        for (int ch = 0; ch < 2; ++ch) {
            samples[2 * i + ch] = out[ch];
            peak[ch] = std::max(peak[ch], out[ch] * out[ch]);
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        Filter& f = filters.channel[size_t(ch)];
        // A non-finite state is dropped and the one from before the block kept; otherwise the
        // recursion would carry it into all later blocks.
        if (!IsAllOnes(y1[ch]))
            f.y1 = FlushTiny(y1[ch]);
        if (!IsAllOnes(y2[ch]))
            f.y2 = FlushTiny(y2[ch]);
        if (peakSquared != nullptr)
            peakSquared[ch] = std::max(peakSquared[ch], peak[ch]);
    }
}
