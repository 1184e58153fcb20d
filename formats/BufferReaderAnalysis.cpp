// The per-block waveform analysis of CBufferReader: band energies, onsets
// and their carry across neighbouring blocks, amplitude histograms, silence
// and the zero-crossing onset positions.

#include "formats/BufferReader.h"

#include "audio/dsp/RealFft.h"
#include "core/Float4.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <cstring>
#include <limits>

namespace {

const std::array<float, 512>& WindowTable()
{
    static const std::array<float, 512> table = [] {
        std::array<float, 512> w{};
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < 512; ++i) {
            const double s = std::sin(i * pi / 512.0);
            w[static_cast<size_t>(i)] = static_cast<float>(s * s);
        }
        return w;
    }();
    return table;
}

// Order of two (distance, strength) assignments: smaller |d| / s wins; a
// strength of 0 or less never divides and counts as infinitely far.
double Remoteness(int32_t distance, int32_t strength)
{
    if (strength <= 0)
        return std::numeric_limits<double>::infinity();
    return std::fabs(static_cast<double>(distance)) / strength;
}

void StoreAssignment(CDecodedBlock* block, int32_t j, int32_t distance, int32_t strength)
{
    block->frameRecordsA[static_cast<size_t>(j)].onsetDistance = distance;
    block->frameRecordsA[static_cast<size_t>(j)].onsetStrength = strength;
    block->frameRecordsB[static_cast<size_t>(j)].onsetDistance = distance;
    block->frameRecordsB[static_cast<size_t>(j)].onsetStrength = strength;
}

void StoreStrength(CDecodedBlock* block, int32_t j, int32_t strength)
{
    block->frameRecordsA[static_cast<size_t>(j)].onsetStrength = strength;
    block->frameRecordsB[static_cast<size_t>(j)].onsetStrength = strength;
}

bool OnsetAt(const CDecodedBlock* block, int32_t j)
{
    return block->frameRecordsB[static_cast<size_t>(j)].onset != 0;
}

} // namespace

const float* CBufferReader::AnalysisWindow()
{
    return WindowTable().data();
}

void CBufferReader::PrepareSpectrumTables()
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    WindowTable();
    double rate = m_song != nullptr ? m_song->GetSampleRate() : 0.0;
    if (!(rate > 0.0))
        rate = 44100.0;
    m_sampleRate = rate;
    if (rate == m_tableRate)
        return;
    m_tableRate = rate;
    for (int k = 1; k <= 255; ++k)
        m_bandTable[static_cast<size_t>(k - 1)] = static_cast<int32_t>(std::floor(std::log2(k * rate / 44100.0) + 0.0001));
    // The bins of each band: the band grows with the bin, so a band is the
    // run from its first bin to the first bin of a later band.
    for (int b = 0; b < kBandCount; ++b) {
        m_bandFirst[static_cast<size_t>(b)] = 0;
        m_bandEnd[static_cast<size_t>(b)] = 0;
    }
    for (int k = 255; k >= 1; --k) {
        const int32_t band = BandOfBin(k);
        if (band < 0 || band >= kBandCount)
            continue;
        if (m_bandEnd[static_cast<size_t>(band)] == 0)
            m_bandEnd[static_cast<size_t>(band)] = k + 1;
        m_bandFirst[static_cast<size_t>(band)] = k;
    }
}

namespace {

// Sum of p[first..end) in eight running lanes (which the compiler keeps in
// vector registers), then the lanes.
float SumRange(const float* p, int32_t first, int32_t end)
{
    float lanes[8] = {};
    int32_t k = first;
    for (; k + 8 <= end; k += 8)
        for (int lane = 0; lane < 8; ++lane)
            lanes[lane] += p[k + lane];
    float sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; k < end; ++k)
        sum += p[k];
    return sum;
}

} // namespace

void CBufferReader::BuildSpectralBands(CSpectralRecord* records, int32_t frameCount, const float* left, const float* right,
                                       int32_t samples)
{
    if (records == nullptr || frameCount <= 0)
        return;
    if (m_fft == nullptr)
        m_fft = std::make_unique<CRealFftPair>(kWindowSize);
    if (left == nullptr || right == nullptr || samples <= kWindowSize || !m_fft->IsValid()) {
        std::memset(records, 0, sizeof(CSpectralRecord) * static_cast<size_t>(frameCount));
        return;
    }
    const float* w = AnalysisWindow();
    float* input = m_fft->Input();
    alignas(16) float powerLeft[kWindowSize / 2];
    alignas(16) float powerRight[kWindowSize / 2];
    for (int32_t j = 0; j < frameCount; ++j) {
        int32_t start = static_cast<int32_t>(static_cast<int64_t>(j) * samples / frameCount);
        if (start + kWindowSize >= samples)
            start = samples - kWindowSize;
        CSpectralRecord& record = records[j];
        // Both channels windowed into one transform. The window is applied
        // in place; the energy of a bin does not depend on where the block
        // starts within the transform.
        const float* l = left + start;
        const float* r = right + start;
        for (int i = 0; i < kWindowSize; i += 4) {
            const Float4 window = Load4(w + i);
            const Float4 wl = window * Load4(l + i);
            const Float4 wr = window * Load4(r + i);
            Store4(input + 2 * i, __builtin_shufflevector(wl, wr, 0, 4, 1, 5));
            Store4(input + 2 * i + 4, __builtin_shufflevector(wl, wr, 2, 6, 3, 7));
        }
        m_fft->Forward();
        m_fft->Power(0, kWindowSize / 2, powerLeft, powerRight);
        // Equal channels (a mono source) keep equal bands.
        const bool same = std::memcmp(l, r, sizeof(float) * kWindowSize) == 0;
        for (int channel = 0; channel < 2; ++channel) {
            float* out = channel == 0 ? record.left : record.right;
            if (channel == 1 && same) {
                std::copy_n(record.left, kBandCount, record.right);
                break;
            }
            const float* power = channel == 0 ? powerLeft : powerRight;
            for (int b = 0; b < kBandCount; ++b) {
                // Bins outside every band (above 44.1 kHz, or below the
                // first band at low rates) count nowhere.
                const float energy = SumRange(power, m_bandFirst[static_cast<size_t>(b)], m_bandEnd[static_cast<size_t>(b)]);
                const float v = energy > 0.0f ? 0.1f * std::log(energy) : 0.0f;
                out[b] = v > 0.0f ? v : 0.0f;
            }
        }
        record.onset = 0;
        record.onsetDistance = 0;
        record.onsetStrength = 0;
    }
}

void CBufferReader::RunFluxEdge(CSpectralRecord* records, CFluxRecord* flux, int32_t frameCount,
                                const CSpectralRecord* history)
{
    // Rises and flags of frames 0..7 against the eight records before them.
    static const CSpectralRecord kZero{};
    auto energyAt = [&](int32_t j) -> const CSpectralRecord& {
        if (j >= 0)
            return records[j];
        return history != nullptr ? history[8 + j] : kZero;
    };
    const int32_t edge = std::min<int32_t>(8, frameCount);
    for (int32_t j = 0; j < edge; ++j) {
        double sum = 0.0;
        CFluxRecord& out = flux[j];
        for (int channel = 0; channel < 2; ++channel) {
            for (int b = 0; b < kBandCount; ++b) {
                float peak = 0.0f;
                for (int back = 1; back <= 8; ++back) {
                    const CSpectralRecord& r = energyAt(j - back);
                    peak = std::max(peak, channel == 0 ? r.left[b] : r.right[b]);
                }
                const float e = channel == 0 ? records[j].left[b] : records[j].right[b];
                float rise = e - peak;
                if (!(rise > 0.0f))
                    rise = 0.0f; // also a rise that is not a number
                (channel == 0 ? out.left : out.right)[b] = rise;
                sum += static_cast<double>(rise) * rise;
            }
        }
        const uint8_t onset = sum > 0.04 ? 1 : 0;
        out.onset = onset;
        records[j].onset = onset;
        out.onsetStrength = 0;
        records[j].onsetStrength = 0;
    }
    // Gap filling over the edge and the frame after it.
    bool previous = false;
    bool armed = false;
    for (int32_t j = 0; j < std::min<int32_t>(9, frameCount); ++j) {
        const bool onset = flux[j].onset != 0;
        if (onset && armed) {
            flux[j - 1].onset = 1;
            records[j - 1].onset = 1;
            armed = false;
        } else {
            armed = previous && !onset;
        }
        previous = flux[j].onset != 0;
    }
}

void CBufferReader::ComputeSpectralFlux(CSpectralRecord* records, CFluxRecord* flux, int32_t frameCount, int32_t blockIndex)
{
    if (records == nullptr || flux == nullptr || frameCount <= 0)
        return;
    // Frames 8 and later against the eight frames before them: per band
    // the rise over the loudest of those eight (0 when none, or not a
    // number), the onset when the rises' squares sum above 0.04.
    for (int32_t j = 0; j < frameCount; ++j) {
        CFluxRecord& out = flux[j];
        std::memset(&out, 0, sizeof(out));
        if (j < 8)
            continue;
        float peakLeft[kBandCount] = {};
        float peakRight[kBandCount] = {};
        for (int back = 1; back <= 8; ++back) {
            const CSpectralRecord& r = records[j - back];
            for (int b = 0; b < kBandCount; ++b) {
                peakLeft[b] = peakLeft[b] < r.left[b] ? r.left[b] : peakLeft[b];
                peakRight[b] = peakRight[b] < r.right[b] ? r.right[b] : peakRight[b];
            }
        }
        for (int b = 0; b < kBandCount; ++b) {
            const float riseLeft = records[j].left[b] - peakLeft[b];
            const float riseRight = records[j].right[b] - peakRight[b];
            out.left[b] = riseLeft > 0.0f ? riseLeft : 0.0f;
            out.right[b] = riseRight > 0.0f ? riseRight : 0.0f;
        }
        double sum = 0.0;
        for (int b = 0; b < kBandCount; ++b)
            sum += static_cast<double>(out.left[b]) * out.left[b];
        for (int b = 0; b < kBandCount; ++b)
            sum += static_cast<double>(out.right[b]) * out.right[b];
        const uint8_t onset = sum > 0.04 ? 1 : 0;
        const double scaled = std::min(sum * 100.0, 2147483647.0);
        out.onset = onset;
        records[j].onset = onset;
        out.onsetStrength = static_cast<int32_t>(scaled);
        records[j].onsetStrength = out.onsetStrength;
    }
    bool previous = false;
    bool armed = false;
    for (int32_t j = 8; j < frameCount; ++j) {
        const bool onset = flux[j].onset != 0;
        if (onset && armed) {
            flux[j - 1].onset = 1;
            records[j - 1].onset = 1;
            armed = false;
        } else {
            armed = previous && !onset;
        }
        previous = flux[j].onset != 0;
    }

    // The edge: history from the block before (cache), or from the block
    // this reader analysed before (no cache).
    const CSpectralRecord* history = nullptr;
    std::array<CSpectralRecord, 8> kept{};
    if (m_cache != nullptr) {
        const CDecodedBlock* before = m_cache->FindBlock(blockIndex - 1);
        if (before != nullptr && before->analysisFrames >= 8 && before->analysisFrames == frameCount) {
            std::copy_n(before->frameRecordsA.data() + (frameCount - 8), 8, kept.data());
            history = kept.data();
        }
    } else if (m_historyValid) {
        kept = m_history;
        history = kept.data();
    }
    RunFluxEdge(records, flux, frameCount, history);
    if (m_cache == nullptr) {
        if (frameCount >= 8) {
            std::copy_n(records + (frameCount - 8), 8, m_history.data());
            m_historyValid = true;
        }
        return;
    }
    // A later neighbour already decoded gets its edge recomputed against
    // this block.
    CDecodedBlock* after = m_cache->FindBlock(blockIndex + 1);
    if (after != nullptr && after->analysisFrames == frameCount && frameCount >= 8)
        RunFluxEdge(after->frameRecordsA.data(), after->frameRecordsB.data(), frameCount, records + (frameCount - 8));
}

void CBufferReader::ComputeSegmentPeaks(CDecodedBlock* block, int32_t blockIndex)
{
    const int32_t frames = block->analysisFrames;
    if (frames <= 0)
        return;
    CDecodedBlock* after = m_cache != nullptr ? m_cache->FindBlock(blockIndex + 1) : nullptr;
    if (after != nullptr && after->analysisFrames != frames)
        after = nullptr;
    int32_t carried = after != nullptr ? after->frameRecordsB[0].onsetStrength : 0;
    bool laterOnset = after != nullptr && OnsetAt(after, 0);
    for (int32_t j = frames - 1; j >= 0; --j) {
        const CFluxRecord& r = block->frameRecordsB[static_cast<size_t>(j)];
        double sum = 0.0;
        for (int b = 0; b < kBandCount; ++b)
            sum += static_cast<double>(r.left[b]) + r.right[b];
        const int32_t x = static_cast<int32_t>(std::clamp(100.0 * sum, 0.0, 2147483647.0));
        const bool onset = r.onset != 0;
        if (!onset && laterOnset)
            carried = 0;
        const int32_t value = std::max(x, carried);
        StoreStrength(block, j, value);
        carried = value;
        laterOnset = onset;
    }
    CDecodedBlock* before = m_cache != nullptr ? m_cache->FindBlock(blockIndex - 1) : nullptr;
    if (before == nullptr || before->analysisFrames != frames)
        return;
    bool seen = false;
    for (int32_t j = frames - 1; j >= 0; --j) {
        const int32_t stored = before->frameRecordsB[static_cast<size_t>(j)].onsetStrength;
        if (OnsetAt(before, j)) {
            carried = std::max(stored, carried);
            StoreStrength(before, j, carried);
            laterOnset = true;
            seen = true;
            continue;
        }
        if (laterOnset) {
            if (seen)
                break;
            carried = 0;
        }
        carried = std::max(stored, carried);
        StoreStrength(before, j, carried);
        laterOnset = false;
    }
}

void CBufferReader::AssignNearestOnsets(CDecodedBlock* block, int32_t blockIndex)
{
    ComputeSegmentPeaks(block, blockIndex);
    const int32_t frames = block->analysisFrames;
    if (frames <= 0)
        return;
    CDecodedBlock* before = m_cache != nullptr ? m_cache->FindBlock(blockIndex - 1) : nullptr;
    if (before != nullptr && before->analysisFrames != frames)
        before = nullptr;
    CDecodedBlock* after = m_cache != nullptr ? m_cache->FindBlock(blockIndex + 1) : nullptr;
    if (after != nullptr && after->analysisFrames != frames)
        after = nullptr;

    // 1. Forward: distance to the onset start before (d <= 0).
    int32_t d;
    int32_t s;
    bool previousOnset;
    if (before != nullptr) {
        const CFluxRecord& last = before->frameRecordsB[static_cast<size_t>(frames - 1)];
        d = last.onsetDistance == kNoOnsetBefore ? kNoOnsetBefore : last.onsetDistance - 1;
        s = last.onsetStrength;
        previousOnset = last.onset != 0;
    } else {
        d = kNoOnsetBefore;
        s = block->frameRecordsB[0].onsetStrength;
        previousOnset = false;
    }
    for (int32_t j = 0; j < frames; ++j) {
        const bool onset = OnsetAt(block, j);
        if (onset && !previousOnset) {
            d = 0;
            s = block->frameRecordsB[static_cast<size_t>(j)].onsetStrength;
        }
        StoreAssignment(block, j, d, s);
        if (d != kNoOnsetBefore)
            --d;
        previousOnset = onset;
    }
    // 2. Carry forward into the later blocks the cache holds.
    bool carrying = d != kNoOnsetBefore;
    for (int32_t k = blockIndex + 1; carrying; ++k) {
        CDecodedBlock* later = m_cache != nullptr ? m_cache->FindBlock(k) : nullptr;
        if (later == nullptr || later->analysisFrames != frames || k == blockIndex)
            break;
        for (int32_t j = 0; j < frames; ++j) {
            if (d == kNoOnsetBefore) {
                carrying = false;
                break;
            }
            const CFluxRecord& r = later->frameRecordsB[static_cast<size_t>(j)];
            if (r.onsetDistance >= 0 && !(Remoteness(r.onsetDistance, r.onsetStrength) > Remoteness(d, s))) {
                carrying = false;
                break;
            }
            StoreAssignment(later, j, d, s);
            --d;
        }
        if (k - blockIndex > 4096)
            break;
    }

    // 3. Backward: distance to the onset start after (d >= 0).
    if (after != nullptr) {
        const CFluxRecord& first = after->frameRecordsB[0];
        d = first.onsetDistance == kNoOnsetAfter ? kNoOnsetAfter : first.onsetDistance + 1;
        s = first.onsetStrength;
    } else {
        d = kNoOnsetAfter;
        s = block->frameRecordsB[static_cast<size_t>(frames - 1)].onsetStrength;
    }
    for (int32_t j = frames - 1; j >= 0; --j) {
        const bool onset = OnsetAt(block, j);
        const bool onsetBefore = j > 0 ? OnsetAt(block, j - 1) : (before != nullptr && OnsetAt(before, frames - 1));
        if (onset && !onsetBefore) {
            d = 0;
            s = block->frameRecordsB[static_cast<size_t>(j)].onsetStrength;
        }
        const CFluxRecord& r = block->frameRecordsB[static_cast<size_t>(j)];
        if (Remoteness(d, s) < Remoteness(r.onsetDistance, r.onsetStrength))
            StoreAssignment(block, j, d, s);
        if (d != kNoOnsetAfter)
            ++d;
    }
    // 4. Carry backward into the earlier blocks while strictly better.
    for (int32_t k = blockIndex - 1; d != kNoOnsetAfter && blockIndex - k <= 4096; --k) {
        CDecodedBlock* earlier = m_cache != nullptr ? m_cache->FindBlock(k) : nullptr;
        if (earlier == nullptr || earlier->analysisFrames != frames)
            break;
        bool stop = false;
        for (int32_t j = frames - 1; j >= 0; --j) {
            const CFluxRecord& r = earlier->frameRecordsB[static_cast<size_t>(j)];
            if (!(Remoteness(d, s) < Remoteness(r.onsetDistance, r.onsetStrength))) {
                stop = true;
                break;
            }
            StoreAssignment(earlier, j, d, s);
            ++d;
        }
        if (stop)
            break;
    }
}

namespace {

constexpr int32_t kSampleChunk = 256;

// The bin a sample that is not a finite number goes to: one past the 72
// counted ones, never read back.
constexpr int32_t kNoBin = CAmplitudeHistogram::kBins;

// The histogram bin of one sample: (x + 1) x 36 in double precision cut to
// 0..71.
int32_t AmplitudeBin(float x)
{
    const double v = (static_cast<double>(x) + 1.0) * 36.0;
    return v >= 71.0 ? 71 : (v > 0.0 ? static_cast<int32_t>(v) : 0);
}

// Histogram bins of n samples (AmplitudeBin), kNoBin for a sample that is
// not a finite number; also widens [*low, *high] to the counted bins met.
// Four samples at a time in single precision: between -1 and 73 its
// (x + 1) x 36 is within 1e-5 of the double one, so where it lies more
// than 2^-16 from a whole number both have the same whole part and cut to
// the same bin (beyond that range both cut alike). When any value lies
// closer than that, the samples are binned again one by one in double
// precision.
void AmplitudeBins(const float* x, int32_t n, int32_t* bins, int32_t* low, int32_t* high)
{
    const Int4 none = {kNoBin, kNoBin, kNoBin, kNoBin};
    Int4 lo = none;
    Int4 hi = {-1, -1, -1, -1};
    Int4 doubtful = {};
    const Float4 top = {71.0f, 71.0f, 71.0f, 71.0f};
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 v = Load4(x + i);
        const Float4 scaled = (v + 1.0f) * 36.0f;
        doubtful |= __builtin_convertvector(scaled + 0x1p-16f, Int4) != __builtin_convertvector(scaled - 0x1p-16f, Int4);
        Int4 bin = __builtin_convertvector(scaled < top ? scaled : top, Int4);
        bin &= ~(bin >> 31); // below 0 (and beyond the range of an int) to 0
        const Int4 finite = (reinterpret_cast<Int4>(v) & 0x7F800000) != 0x7F800000;
        const Int4 counted = (bin & finite) | (none & ~finite);
        std::memcpy(bins + i, &counted, sizeof(counted));
        lo = counted < lo ? counted : lo;
        hi = (bin & finite) > hi ? (bin & finite) : hi;
    }
    int32_t l = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    int32_t h = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
    if ((doubtful[0] | doubtful[1] | doubtful[2] | doubtful[3]) != 0) {
        i = 0;
        l = kNoBin;
        h = -1;
    }
    for (; i < n; ++i) {
        if (x[i] - x[i] == 0.0f) {
            bins[i] = AmplitudeBin(x[i]);
            l = std::min(l, bins[i]);
            h = std::max(h, bins[i]);
        } else {
            bins[i] = kNoBin;
        }
    }
    *low = std::min(*low, l);
    *high = std::max(*high, h);
}

// Count and sum of positions of one bin in one 64-bit word: the count from
// bit 40 up, the sum below it. A histogram of fewer than 2^20 samples keeps
// each sum below 2^40 (and a count below 2^24), so the words of both
// channels add without a carry from one part into the other.
constexpr int kCountShift = 40;
constexpr uint64_t kOneCount = uint64_t{1} << kCountShift;
constexpr uint64_t kSumMask = kOneCount - 1;
constexpr int64_t kMaxPackedSamples = int64_t{1} << 20;

} // namespace

void CBufferReader::BuildAmplitudeHistograms(CAmplitudeHistogram* histograms, int32_t frameCount, const float* left,
                                             const float* right, int32_t samples)
{
    if (histograms == nullptr || frameCount <= 0)
        return;
    const int32_t total = 2 * frameCount;
    auto clear = [histograms](int32_t from, int32_t end) {
        if (end > from)
            std::memset(histograms + from, 0, sizeof(CAmplitudeHistogram) * static_cast<size_t>(end - from));
    };
    if (left == nullptr || right == nullptr || samples <= 0) {
        clear(0, total);
        return;
    }
    // Histogram h takes the samples k from the one after the last sample of
    // h - 1 up to the first whose key (1 + 2 frameCount k) / samples
    // differs from the key before it (or the last sample).
    const int64_t keyStep = 2 * static_cast<int64_t>(frameCount);
    auto keyOf = [&](int64_t k) { return (1 + keyStep * k) / samples; };
    // The counts and sums go to kLanes words per bin and channel, sample i
    // to lane i mod kLanes, so that an update does not wait for the one
    // before it (neighbouring samples mostly share a bin); the lanes and
    // channels are added when the histogram closes. The sums of positions
    // are whole numbers far below 2^24, which floats hold exactly, so
    // adding them as integers changes nothing.
    constexpr int kLanes = 2;
    uint64_t packed[2 * kLanes][kNoBin + 1] = {};
    uint32_t counts[kNoBin + 1] = {};
    int64_t sums[kNoBin + 1] = {};
    int32_t binsLeft[kSampleChunk];
    int32_t binsRight[kSampleChunk];
    int32_t current = 0;
    int64_t previousKey = 0;
    int32_t k = 0;
    while (k < samples && current < total) {
        // The first sample whose key is above the one before.
        int64_t last = ((previousKey + 1) * samples - 1 + keyStep - 1) / keyStep;
        last = std::clamp<int64_t>(last, k, samples - 1);
        CAmplitudeHistogram& h = histograms[current];
        const bool isPacked = last + 1 - k < kMaxPackedSamples;
        int32_t low = kNoBin;
        int32_t high = -1;
        int32_t position = 0;
        for (int32_t from = k; from <= last; from += kSampleChunk) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(kSampleChunk, last + 1 - from));
            AmplitudeBins(left + from, n, binsLeft, &low, &high);
            AmplitudeBins(right + from, n, binsRight, &low, &high);
            if (isPacked) {
                int32_t i = 0;
                for (; i + kLanes <= n; i += kLanes, position += kLanes) {
                    for (int lane = 0; lane < kLanes; ++lane) {
                        const uint64_t add = kOneCount | static_cast<uint32_t>(position + lane);
                        packed[2 * lane][binsLeft[i + lane]] += add;
                        packed[2 * lane + 1][binsRight[i + lane]] += add;
                    }
                }
                for (; i < n; ++i, ++position) {
                    packed[0][binsLeft[i]] += kOneCount | static_cast<uint32_t>(position);
                    packed[1][binsRight[i]] += kOneCount | static_cast<uint32_t>(position);
                }
            } else {
                for (int32_t i = 0; i < n; ++i, ++position) {
                    ++counts[binsLeft[i]];
                    sums[binsLeft[i]] += position;
                    ++counts[binsRight[i]];
                    sums[binsRight[i]] += position;
                }
            }
        }
        // The sample that closed the histogram counted at the position
        // before the reset. Bins outside [low, high] are cleared (a block's
        // histograms are written over, not cleared first).
        const int32_t closing = position - 1;
        const int32_t below = std::min(low, int32_t{CAmplitudeHistogram::kBins});
        const int32_t above = std::max(high + 1, below);
        std::fill(h.counts, h.counts + below, uint16_t{0});
        std::fill(h.positions, h.positions + below, 0.0f);
        std::fill(h.counts + above, h.counts + CAmplitudeHistogram::kBins, uint16_t{0});
        std::fill(h.positions + above, h.positions + CAmplitudeHistogram::kBins, 0.0f);
        for (int bin = low; bin <= high; ++bin) {
            uint32_t count;
            int64_t sumOfPositions;
            if (isPacked) {
                uint64_t all = 0;
                for (int lane = 0; lane < 2 * kLanes; ++lane) {
                    all += packed[lane][bin];
                    packed[lane][bin] = 0;
                }
                count = static_cast<uint32_t>(all >> kCountShift);
                sumOfPositions = static_cast<int64_t>(all & kSumMask);
            } else {
                count = counts[bin];
                sumOfPositions = sums[bin];
                counts[bin] = 0;
                sums[bin] = 0;
            }
            float sum = static_cast<float>(sumOfPositions);
            if (closing != 0 && sum != 0.0f)
                sum /= static_cast<float>(closing);
            if (count != 0 && sum != 0.0f)
                sum /= static_cast<float>(count);
            h.counts[bin] = static_cast<uint16_t>(count);
            h.positions[bin] = sum;
        }
        ++current;
        previousKey = keyOf(last);
        k = static_cast<int32_t>(last) + 1;
    }
    clear(current, total);
}

void CBufferReader::TestSilence(CDecodedBlock* block, int32_t samples)
{
    const int32_t n = std::min(samples, block->MaxFrames());
    const float* left = block->left.data();
    const float* right = block->right.data();
    // A chunk at a time without a branch per sample; the first loud sample
    // is then looked for in the chunk that has one. Above 0.001 is at or
    // above 0.001f, the first float past it.
    for (int32_t from = 0; from < n; from += kSampleChunk) {
        const int32_t count = std::min(kSampleChunk, n - from);
        int32_t loud = 0;
        for (int32_t i = 0; i < count; ++i)
            loud |= (std::fabs(left[from + i]) >= 0.001f) | (std::fabs(right[from + i]) >= 0.001f);
        if (loud == 0)
            continue;
        for (int32_t i = from; i < from + count; ++i) {
            if (std::fabs(left[i]) >= 0.001f || std::fabs(right[i]) >= 0.001f) {
                block->silenceKind = SilenceKind::kSound;
                block->firstSoundFrame = i;
                return;
            }
        }
    }
    block->silenceKind = SilenceKind::kSilent;
    block->firstSoundFrame = 0;
}

void CBufferReader::TrackZeroCrossings(CDecodedBlock* block)
{
    const int32_t n = block->frames;
    const int32_t frames = block->analysisFrames;
    if (n <= 0 || frames <= 0)
        return;
    float c = m_crossLevel;
    int32_t p = m_crossPosition;
    float g = m_crossStrength;
    const float* left = block->left.data();
    const float* right = block->right.data();
    float mix[kSampleChunk];
    for (int32_t j = 0; j < frames; ++j) {
        const int32_t lo = static_cast<int32_t>(static_cast<int64_t>(j) * n / frames);
        const int32_t hi = static_cast<int32_t>(static_cast<int64_t>(j + 1) * n / frames);
        const int32_t middle = (lo + hi) / 2;
        CSpectralRecord& record = block->frameRecordsA[static_cast<size_t>(j)];
        record.zeroCrossing = p - middle;
        g *= 0.6f;
        for (int32_t from = lo; from < hi; from += kSampleChunk) {
            const int32_t count = std::min(kSampleChunk, hi - from);
            for (int32_t i = 0; i < count; ++i)
                mix[i] = (left[from + i] + right[from + i]) * 0.1f;
            for (int32_t i = 0; i < count; ++i) {
                const float next = mix[i] + c * 0.9f;
                if (c <= 0.0f && next > 0.0f && next - c > g) {
                    record.zeroCrossing = from + i - middle;
                    g = next - c;
                    p = from + i;
                }
                c = next;
            }
        }
    }
    if (!std::isfinite(c))
        c = 0.0f;
    m_crossLevel = c;
    // Relative to the next block; kept far from the int32 limit.
    m_crossPosition = std::max(p - n, -1000000000);
    m_crossStrength = g;
}
