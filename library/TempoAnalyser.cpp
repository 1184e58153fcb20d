/*
 * Turns a song's flux records into a tempo and into a beat grid with one marker. In the tempo
 * part, Start clears the votes and sizes the tables, Feed collects onsets and votes for the
 * distances between them, and Estimate picks a bar length from the peaks of the votes, folds it
 * into a range and tunes it. Start also sets the range back to 0, so SetRangeIndex has to be
 * called after it. The grid part keeps its own frame count from Begin on and gets the tempo as an
 * argument. Both count frames across Feed calls, so the blocks must come in order and without
 * gaps.
 */
#include "library/TempoAnalyser.h"

#include "deck/beatgrid/BeatGrid.h"

#include <algorithm>
#include <cmath>

namespace {

struct TempoRange {
    double lowest;
    double highest;
};
constexpr TempoRange kRanges[CTempoAnalyser::kRangeCount] = {{40, 185}, {58, 115}, {68, 135},
                                                              {78, 155}, {88, 175}, {98, 195}};

constexpr int kFirstCandidateBin = 37;
constexpr int kLastCandidateBin = 821;
constexpr int kPeakNeighbourhood = 30;
constexpr int kPeakMinDistance = 15;
// Shortest distance taken as a whole bar. Together with the last candidate bin it spans about one
// octave: at 240 frames per second, 411 frames are 240 * 240 / 411 = 140 BPM and 821 frames are 70
// BPM. Other tempos are reached by folding.
constexpr float kFirstBarCandidate = 411.0f;
constexpr double kDefaultSecondsPerFrame = 0.0041780045351473925;

double RoundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

} // namespace

// ---- Tempo -----------------------------------------------------------------------------

void CTempoAnalyser::Start(float framesPerSecond, double sampleRate, int64_t lengthSamples)
{
    if (m_started)
        return;
    m_frame = 0;
    m_sinceOnset = 0;
    m_totalVotes = 0;
    m_histogram.fill(0);
    m_peaks.clear();
    m_onsets.clear();
    m_range = 0;
    m_recordIndex = -1;
    const int64_t duration = sampleRate > 0 ? int64_t(double(lengthSamples) / sampleRate) : 0;
    if (duration <= 0 || duration > kMaxSeconds)
        return;
    // Room for 128 onsets per second: a song of 300 s gets 38400 records. A table of the same
    // duration is kept uncleared, since Feed writes each record before it reads it.
    if (m_duration != int32_t(duration) || m_records.empty()) {
        m_duration = int32_t(duration);
        m_records.assign(size_t(m_duration) * 128, Record{});
    }
    m_onsets.reserve(kMaxOnsets);
    m_peaks.reserve(kMaxPeaks);
    m_fps = framesPerSecond;
    m_started = true;
}

void CTempoAnalyser::Feed(const CFluxRecord* records, int32_t count)
{
    if (!m_started || records == nullptr)
        return;
    const int32_t recordLimit = int32_t(m_records.size());
    for (int32_t f = 0; f < count; ++f) {
        const CFluxRecord& flux = records[f];
        ++m_sinceOnset;
        if (flux.onset != 0) {
            if (int32_t(m_onsets.size()) < kMaxOnsets)
                m_onsets.push_back({int32_t(m_frame), float(flux.onsetStrength)});
            // The first onset has no gap behind it, so it only starts the count and stores no
            // record.
            if (m_recordIndex < 0) {
                m_sinceOnset = 0;
                m_recordIndex = 0;
            } else {
                const int32_t n = m_recordIndex;
                if (n >= recordLimit)
                    return;
                Record& record = m_records[size_t(n)];
                record.frames = m_sinceOnset;
                for (int b = 0; b < 8; ++b) {
                    record.bands[size_t(b)] = flux.left[b] > 0.0f ? 1 : 0;
                    record.bands[size_t(b + 8)] = flux.right[b] > 0.0f ? 1 : 0;
                }
                int64_t interval = m_sinceOnset;
                // Walks back through the stored gaps while interval grows into the total distance.
                // With a last gap of 120 frames and one of 100 before it, the votes go to bins 120
                // and 220. Each matching band adds one vote, so a step gives at most 16. The limit
                // on interval also keeps the histogram index in range.
                for (int32_t m = n; m >= 1 && interval < kBins; --m) {
                    const Record& earlier = m_records[size_t(m)];
                    for (int b = 0; b < 16; ++b) {
                        const float value = b < 8 ? flux.left[b] : flux.right[b - 8];
                        if (value > 0.0f && earlier.bands[size_t(b)] == 1) {
                            ++m_histogram[size_t(interval)];
                            ++m_totalVotes;
                        }
                    }
                    interval += m_records[size_t(m - 1)].frames;
                }
                m_recordIndex = n + 1;
                m_sinceOnset = 0;
            }
        }
        ++m_frame;
    }
}

void CTempoAnalyser::FindPeaks()
{
    m_peaks.clear();
    // Bins outside the table read as 0, so the windows below need no checks at the ends.
    auto bin = [&](int i) { return i >= 0 && i < kBins ? m_histogram[size_t(i)] : 0; };
    for (int c = kFirstCandidateBin; c <= kLastCandidateBin; ++c) {
        const int32_t count = bin(c);
        if (count == 0)
            continue;
        bool highest = true;
        // A candidate must not be lower than any bin within 30 of it. Equal bins all pass and are
        // merged by the distance test further down.
        for (int i = c - kPeakNeighbourhood; i <= c + kPeakNeighbourhood && highest; ++i)
            if (i < kBins && bin(i) > count)
                highest = false;
        if (!highest)
            continue;
        Peak peak;
        for (int i = c - 3; i <= c + 3; ++i)
            peak.votes += bin(i);
        peak.height = count + std::max(bin(c - 1), bin(c + 1));
        int lo = c;
        int hi = c;
        // Widens the window evenly, at most 14 bins to each side, and stops where the counts rise
        // again on both sides at once, which is where neighbouring peaks begin.
        for (int step = 0; step < 14; ++step) {
            if (bin(lo - 1) > bin(lo) && bin(hi + 1) > bin(hi))
                break;
            --lo;
            ++hi;
        }
        double weighted = 0.0;
        double total = 0.0;
        for (int i = lo; i <= hi; ++i) {
            weighted += double(i) * bin(i);
            total += bin(i);
        }
        // The weighted mean gives a position between bins, which makes the tempo finer than whole
        // frames allow.
        peak.position = total > 0 ? float(weighted / total) : float(c);
        // Of two peaks less than 15 frames apart the one with more votes stays; on a tie it is the
        // earlier one.
        if (!m_peaks.empty() && peak.position - m_peaks.back().position < kPeakMinDistance) {
            if (peak.votes > m_peaks.back().votes)
                m_peaks.back() = peak;
        } else {
            m_peaks.push_back(peak);
            if (int(m_peaks.size()) >= kMaxPeaks)
                break;
        }
    }
}

double CTempoAnalyser::Estimate()
{
    if (!m_started || m_totalVotes < 1)
        return 0.0;
    FindPeaks();
    int winner = -1;
    int64_t bestV = 0, bestH = 0, bestN = 0;
    for (size_t k = 0; k < m_peaks.size(); ++k) {
        const float e = m_peaks[k].position;
        if (e < kFirstBarCandidate)
            continue;
        int64_t v = 0, h = 0, n = 0;
        // Tests the peak as a bar by dividing it into eighths and adding up the peaks that lie
        // within 2% of a whole number of them. For a bar of 480 an eighth is 60: a peak at 121 has
        // ratio 2.02 and counts, one at 150 has 2.5 and does not. The candidate itself matches at
        // 8, so its own votes are included.
        const double beat = e / 8.0;
        for (size_t q = 0; q <= k; ++q) {
            const double ratio = m_peaks[q].position / beat;
            for (int j = 1; j <= 15; ++j) {
                if (ratio > j / 1.02 && ratio < j * 1.02) {
                    v += m_peaks[q].votes;
                    h += m_peaks[q].height;
                    ++n;
                    break;
                }
            }
        }
        if (v < 1)
            v = h = n = 0;
        if (winner < 0 || v > bestV) {
            winner = int(k);
            bestV = v;
            bestH = h;
            bestN = n;
        }
    }
    if (winner < 0)
        return 0.0;
    // A bar is four beats, hence 4 * 60 = 240: 480 frames at 240 frames per second last 2 s, which
    // is 120 BPM.
    double tempo = 240.0 * m_fps / m_peaks[size_t(winner)].position;
    tempo = FoldIntoRange(tempo);
    // The passes go from a short span in the middle of the song to the whole of it. A small tempo
    // error adds up over many bars and could round to the wrong bar count, so the short spans
    // correct it first.
    for (double factor : {0.25, 0.5, 1.0})
        tempo = FineTune(tempo, factor);
    const double total = double(m_totalVotes);
    // The tempo is given only when the winner has over 3% of the votes, over 1.9% by height, and
    // is backed by over a tenth of the peaks.
    const bool confident = bestV / total > 0.03 && double(bestN) / double(m_peaks.size()) > 0.1 && bestH / total > 0.019;
    return confident ? tempo : 0.0;
}

double CTempoAnalyser::FoldIntoRange(double tempo) const { return FoldIntoRange(tempo, m_range); }

double FoldBpmIntoRange(double tempo, int rangeIndex)
{
    // Written as a negated test so that NaN also gives 0.
    if (!(tempo > 0.0) || tempo > 100000.0)
        return 0.0;
    const TempoRange range = kRanges[(rangeIndex >= 0 && rangeIndex < CTempoAnalyser::kRangeCount) ? rangeIndex : 0];
    // With its half BPM margins every range spans at least a factor of two, so halving cannot drop
    // below the lower limit again. In range 1, 174 becomes 87 and 57 becomes 114.
    while (tempo < range.lowest - 0.5)
        tempo *= 2.0;
    while (tempo >= range.highest + 0.5)
        tempo /= 2.0;
    return tempo;
}

double CTempoAnalyser::FineTune(double tempo, double factor) const
{
    if (tempo == 0.0)
        return 0.0;
    if (m_onsets.empty())
        return tempo;
    const double bar = double(m_fps) * 60.0 / tempo * 4.0;
    const int64_t lastBar = int64_t(m_onsets.back().frame / bar);
    const int64_t barCount = lastBar + 1;
    // Needs at least four bars. The upper limit ties the size of the tables to the number of
    // onsets: 100 onsets allow 1424 bars.
    if (barCount <= 3 || barCount > int64_t(m_onsets.size()) * 4 + 1024)
        return tempo;

    struct Bar {
        int32_t strongest = -1; // onset index
        double level = -1.0;
        double phase = 0.0;
    };
    std::vector<Bar> bars(static_cast<size_t>(barCount));
    std::vector<int32_t> onsetsInBar(static_cast<size_t>(barCount), 0);
    for (size_t i = 0; i < m_onsets.size(); ++i) {
        const double position = m_onsets[i].frame / bar;
        const int64_t index = int64_t(position);
        if (index < 0 || index >= barCount)
            continue;
        Bar& b = bars[size_t(index)];
        // On equal strength the later onset wins. The phase is its place within the bar, from 0 up
        // to 1.
        if (b.strongest < 0 || m_onsets[i].strength >= m_onsets[size_t(b.strongest)].strength) {
            b.strongest = int32_t(i);
            b.phase = position - double(index);
        }
        // Adds the strongest strength so far, not the onset's own: strengths of 2, 5 and 3 add 2,
        // 5 and 5.
        b.level += m_onsets[size_t(b.strongest)].strength;
        ++onsetsInBar[size_t(index)];
    }
    double levelSum = 0.0;
    for (size_t i = 0; i < bars.size(); ++i) {
        if (onsetsInBar[i] > 0)
            bars[i].level /= onsetsInBar[i];
        levelSum += bars[i].level;
    }
    // lastBar is at least 3 here, so the division is defined. Bars with a level below this
    // threshold are left out of the alignment.
    const double threshold = 0.5 * (levelSum / double(lastBar));

    std::vector<size_t> kept;
    for (size_t i = 0; i < bars.size(); ++i)
        if (bars[i].strongest >= 0 && !(bars[i].level < threshold))
            kept.push_back(i);

    struct Group {
        double phase;
        int32_t members;
    };
    std::vector<Group> groups;
    for (size_t i : kept) {
        bool joined = false;
        for (Group& g : groups) {
            // Compared with the phase of the group's first bar, which does not move as others
            // join.
            if (std::fabs(bars[i].phase - g.phase) < 0.01) {
                ++g.members;
                joined = true;
                break;
            }
        }
        if (!joined)
            groups.push_back({bars[i].phase, 1});
    }
    const Group* best = nullptr;
    // A phase seen in a single bar proves nothing, so a group needs two. On a tie the later group
    // wins.
    for (const Group& g : groups)
        if (g.members >= 2 && (best == nullptr || g.members >= best->members))
            best = &g;
    if (best == nullptr)
        return tempo;

    std::vector<double> aligned; // bar positions of the strongest onsets
    for (size_t i : kept)
        if (std::fabs(bars[i].phase - best->phase) < 0.01)
            aligned.push_back(double(i) + bars[i].phase);
    const int32_t m = int32_t(aligned.size());
    const int32_t w = m / 2;
    // Takes a span around the middle: with 40 aligned onsets, factor 0.25 gives indices 15 to 25
    // and factor 1 gives 0 to 39.
    const int32_t s = std::max(0, w - int32_t(w * factor));
    const int32_t r = std::min(m - 1, w + int32_t(w * factor));
    if (s == r || m == 0)
        return tempo;
    const double b = aligned[size_t(s)];
    const double a = aligned[size_t(r)];
    // Onsets at the same phase should lie a whole number of bars apart, so the tempo is scaled
    // until they do: 20.01 bars at 120 BPM become 20 at 119.94. The two come from different bars
    // and are over 0.98 apart, so the rounded count is at least 1.
    if (b >= 0 && a > 0 && a > b)
        tempo = tempo * RoundHalfAway(a - b) / (a - b);
    return tempo;
}

// ---- Beat grid ------------------------------------------------------------------------

void CBeatGridCreator::Begin(double framesPerSecond, double frameCentreSeconds)
{
    m_frameCentre = frameCentreSeconds;
    m_active = true;
    m_blocks = 0;
    m_frame = 0;
    m_fps = framesPerSecond;
    // Negative means that no onset has been seen yet.
    m_firstOnset = -1.0;
}

void CBeatGridCreator::Feed(const CFluxRecord* records, int32_t count)
{
    if (!m_active || records == nullptr)
        return;
    ++m_blocks;
    for (int32_t f = 0; f < count; ++f) {
        // Only the first onset sets the time: frame 480 at 240 frames per second with a centre of
        // 0.02 s gives 2.02 s.
        if (records[f].onset != 0 && m_firstOnset < 0 && m_fps > 0)
            m_firstOnset = double(m_frame) / m_fps + m_frameCentre;
        ++m_frame;
    }
}

int CBeatGridCreator::GetGridKind(double songBpm, bool autoTempoDone) const
{
    if (m_firstOnset < 0 || !(songBpm > 0))
        return 0;
    return autoTempoDone ? 2 : 1;
}

std::unique_ptr<CBeatGrid> CBeatGridCreator::MakeGrid(double songBpm) const
{
    double unit = m_fps > 0 ? 1.0 / m_fps : 0.0;
    // Without a usable frame rate the grid still gets a unit above zero.
    if (!(unit > 0))
        unit = kDefaultSecondsPerFrame;
    auto grid = std::make_unique<CBeatGrid>();
    if (songBpm == 0.0 || m_firstOnset < 0)
        grid->InitEmpty(unit);
    else
        grid->InitWithMarker(unit, m_firstOnset, songBpm);
    return grid;
}
