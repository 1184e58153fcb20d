#pragma once

#include <cmath>
#include <complex>
#include <vector>

// Small measurement helpers for the DSP tests.
namespace audiotest {

// Magnitude in dB of the DFT of a (long, decayed) impulse response at f Hz.
inline double ResponseDb(const std::vector<float>& impulseResponse, double f, double rate)
{
    std::complex<double> sum = 0;
    const double w = -2.0 * M_PI * f / rate;
    for (size_t n = 0; n < impulseResponse.size(); ++n)
        sum += static_cast<double>(impulseResponse[n]) * std::polar(1.0, w * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

inline std::vector<double> LogSpaced(double from, double to, int count)
{
    std::vector<double> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[i] = from * std::pow(to / from, i / static_cast<double>(count - 1));
    return v;
}

// Interleaved stereo sine, the same on both channels.
inline std::vector<float> StereoSine(double f, double rate, int frames, float amplitude = 0.5f, long start = 0)
{
    std::vector<float> b(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        b[2 * i] = b[2 * i + 1] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * f * static_cast<double>(start + i) / rate));
    return b;
}

// RMS of the left channel of interleaved frames [from, to).
inline double LeftRms(const std::vector<float>& b, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(b[2 * i]) * b[2 * i];
    return std::sqrt(sum / (to - from));
}

} // namespace audiotest
