#pragma once

#include "deck/cache/DecodedBlock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CBeatGrid;

// A detected tempo folded into the tempo range of the batch analysis
// panel's range menu (0 " none" 40..185, 1 58..115, 2 68..135, 3 78..155,
// 4 88..175, 5 98..195; any other index is 0): doubled while below the
// range's lowest - 0.5, then halved while at or above its highest + 0.5.
// 0 for a tempo of 0 or less or above 100000.
double FoldBpmIntoRange(double tempo, int rangeIndex);

// CTempoAnalyser: the automatic tempo of one song from the spectral flux
// records of its analysis frames. Every onset votes for the intervals back
// to the onsets before it (up to 832 frames, about 3.5 s) in the bands both
// rose in; the histogram's peaks give candidate bar lengths, the one that
// best explains the other peaks as whole fractions wins, and the tempo is
// folded into a range and tuned from where the onsets fall in the bars.
// Songs longer than 900 s get no tempo.
//
// Threads: only the builder thread that owns it. Feed allocates nothing
// (the tables are made by Start).
class CTempoAnalyser {
public:
    static constexpr int kBins = 832;
    static constexpr int kMaxOnsets = 32000;
    static constexpr int kMaxPeaks = 256;
    static constexpr int kMaxSeconds = 900;
    static constexpr int kRangeCount = 6;

    struct Peak {
        int32_t votes = 0;
        int32_t height = 0;
        float position = 0.0f;
    };
    struct Onset {
        int32_t frame = 0;
        float strength = 0.0f;
    };

    void Reset() { m_started = false; }
    // Nothing when started. The duration is length / rate in whole seconds;
    // 0 or more than 900 leaves it not started.
    void Start(float framesPerSecond, double sampleRate, int64_t lengthSamples);
    void Feed(const CFluxRecord* records, int32_t count);
    // The tempo in BPM folded into the range, or 0.
    double Estimate();
    // Doubles below the range's lowest - 0.5, then halves from highest + 0.5;
    // 0 for a tempo of 0 or less or above 100000.
    double FoldIntoRange(double tempo) const;
    static double FoldIntoRange(double tempo, int rangeIndex) { return FoldBpmIntoRange(tempo, rangeIndex); }
    // Range 0..5 (the batch panel's choice; 0 when nobody answers).
    void SetRangeIndex(int index) { m_range = (index >= 0 && index < kRangeCount) ? index : 0; }
    int GetRangeIndex() const { return m_range; }

    bool IsStarted() const { return m_started; }
    int32_t GetBin(int interval) const { return interval >= 0 && interval < kBins ? m_histogram[size_t(interval)] : 0; }
    int64_t GetTotalVotes() const { return m_totalVotes; }
    const std::vector<Peak>& GetPeaks() const { return m_peaks; }
    const std::vector<Onset>& GetOnsets() const { return m_onsets; }
    void FindPeaks();
    // One fine-tuning pass of a tempo with the given factor.
    double FineTune(double tempo, double factor) const;

private:
    struct Record {
        int32_t frames = 0;
        std::array<uint8_t, 16> bands{};
    };

    bool m_started = false;
    float m_fps = 0.0f;
    int32_t m_duration = 0;
    int m_range = 0;
    int64_t m_frame = 0;
    int32_t m_sinceOnset = 0;
    std::vector<Record> m_records;
    int32_t m_recordIndex = -1;
    std::array<int32_t, kBins> m_histogram{};
    int64_t m_totalVotes = 0;
    std::vector<Onset> m_onsets;
    std::vector<Peak> m_peaks;
};

// CBeatGridCreator: the automatic beat grid: the first onset's time, and a
// grid with one marker there at the song's tempo.
//
// Threads: only the builder thread that owns it.
class CBeatGridCreator {
public:
    void Reset() { m_active = false; }
    // `frameCentreSeconds`: how far into a frame its analysis looks (half
    // the analysis window), added to the first onset's time.
    void Begin(double framesPerSecond, double frameCentreSeconds = 0.0);
    void Feed(const CFluxRecord* records, int32_t count);
    // 0 while the first onset is unknown or the tempo is 0 or less; else 2
    // when the automatic tempo is done, 1 when not.
    int GetGridKind(double songBpm, bool autoTempoDone) const;
    // A new grid: empty for a tempo of 0, else one marker at the first onset
    // with the tempo; one unit is 1 / fps seconds.
    std::unique_ptr<CBeatGrid> MakeGrid(double songBpm) const;

    bool IsActive() const { return m_active; }
    double GetFirstOnsetSeconds() const { return m_firstOnset; }

private:
    bool m_active = false;
    int64_t m_blocks = 0;
    int64_t m_frame = 0;
    double m_fps = 0.0;
    double m_firstOnset = -1.0;
    double m_frameCentre = 0.0;
};
