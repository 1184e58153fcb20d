#pragma once

#include <array>
#include <cstdint>
#include <vector>

// CGainAnalyser: the loudness of one song for its automatic gain. The
// overview builder feeds it every decoded block once (left and right floats
// in -1..1); each channel runs through the equal-loudness filters of
// ReplayGain (a 10th-order Yule-Walker filter, then a 2nd-order Butterworth
// high pass, with the published coefficients of the song's rate), the mean
// square of each 50 ms block is kept, and the result is -18 dB minus the
// average level of the blocks between the 95th and 96th percentile. Rates
// outside the table (8 kHz to 48 kHz) give no result.
//
// Threads: only the builder thread that owns it. Feed allocates nothing.
class CGainAnalyser {
public:
    static constexpr int kHistory = 10;

    // Not started (the builder does this for every new song).
    void Reset() { m_started = false; }
    // Nothing when started. Otherwise chooses the rate's filters and block
    // length N = rate x 0.05 rounded up, and keeps length / N + 5 block
    // levels; stays not started for an unsupported rate, a length below 1
    // or a feed length below 1.
    void Start(double sampleRate, int64_t lengthSamples, int32_t largestFeed);
    // n samples of each channel; more than the feed length it was started
    // for stops the analyser for this song.
    void Feed(const float* left, const float* right, int32_t n);
    // The gain in dB, 0 when there is no result.
    double GetResult();

    bool IsStarted() const { return m_started; }
    bool IsUnsupported() const { return m_unsupported; }
    int32_t GetBlockLength() const { return m_blockLength; }
    int32_t GetStoredBlocks() const { return m_stored; }
    // The result of stored block levels: sorted, the levels from index
    // count x 0.95 (whole) while below count x 0.96, averaged in dB,
    // subtracted from -18; 0 for no levels or an empty window.
    static double PercentileGain(std::vector<double> levels);
    // Block length N of a rate, 0 when the rate is not in the table.
    static int32_t BlockLengthForRate(double sampleRate);

private:
    void FilterChannel(int channel, int32_t n);

    bool m_started = false;
    bool m_unsupported = false;
    int m_row = -1;
    int32_t m_blockLength = 0;
    int32_t m_capacity = 0;
    std::vector<double> m_levels;
    int32_t m_stored = 0;
    double m_sum = 0.0;
    int64_t m_count = 0;
    int64_t m_feeds = 0;
    int32_t m_feedLength = 0;
    // Per channel: input, after the Yule-Walker filter, after the high pass;
    // each kHistory values of the previous call, then the feed.
    std::array<std::vector<float>, 2> m_input;
    std::array<std::vector<float>, 2> m_yule;
    std::array<std::vector<float>, 2> m_output;
};
