#pragma once

#include <array>

// COutputFilter: the filter-and-gain stage of a deck's output: a gentle
// high-pass made of two one-pole stages per channel, then the gain, with
// the squared peak of what comes out. It keeps two filter states: the main
// one, and the one the old fragment of a cross-faded jump is filtered on
// with.
//
// Threads: audio thread only, with the engine lock held.
class COutputFilter {
public:
    enum class EState { kMain, kFading };

    COutputFilter() { ComputeCoefficients(44100.0); }

    // Whether the coefficients must be made for a song rate first.
    bool NeedsCoefficients(double songRate) const { return m_requested || songRate != m_rate; }
    void RequestCoefficients() { m_requested = true; }
    void ComputeCoefficients(double songRate);

    // The fading state starts from the main one's.
    void CopyMainToFading() { m_fading = m_main; }

    // Filters and scales interleaved stereo in place; `reset` starts the
    // state from the first frame (a declick); the squared peaks per channel
    // are raised in `peakSquared` when given.
    void Process(float* samples, int frames, EState state, bool reset, float gain, float* peakSquared);

private:
    struct Filter {
        float y1 = 0.0f;
        float y2 = 0.0f;
    };
    struct ChannelFilters {
        std::array<Filter, 2> channel{};
    };

    std::array<float, 3> m_coefficients{};
    bool m_requested = true;
    double m_rate = 0.0;
    ChannelFilters m_main;
    ChannelFilters m_fading;
};
