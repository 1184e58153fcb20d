// The per-block waveform analysis of CBufferReader: band energies, onsets
// and their carry across neighbouring blocks, amplitude histograms, silence
// and the zero-crossing onset positions.

#include "formats/BufferReader.h"

#include "audio/dsp/Fft.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

std::once_flag g_fftTablesOnce;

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
    std::call_once(g_fftTablesOnce, [] { FftInitTables(9); });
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
}

void CBufferReader::BuildSpectralBands(CSpectralRecord* records, int32_t frameCount, const float* left, const float* right,
                                       int32_t samples)
{
    if (records == nullptr || frameCount <= 0)
        return;
    if (left == nullptr || right == nullptr || samples <= kWindowSize) {
        std::memset(records, 0, sizeof(CSpectralRecord) * static_cast<size_t>(frameCount));
        return;
    }
    const float* w = AnalysisWindow();
    float buffer[kWindowSize];
    for (int32_t j = 0; j < frameCount; ++j) {
        int32_t start = static_cast<int32_t>(static_cast<int64_t>(j) * samples / frameCount);
        if (start + kWindowSize >= samples)
            start = samples - kWindowSize;
        CSpectralRecord& record = records[j];
        for (int channel = 0; channel < 2; ++channel) {
            const float* x = (channel == 0 ? left : right) + start;
            for (int i = 0; i < 256; ++i) {
                buffer[i] = w[256 + i] * x[256 + i];
                buffer[256 + i] = w[i] * x[i];
            }
            FftRealForward512(buffer);
            double energy[kBandCount] = {};
            for (int k = 1; k <= 255; ++k) {
                const int32_t band = BandOfBin(k);
                if (band < 0 || band >= kBandCount)
                    continue; // no band (above 44.1 kHz, or below the first band at low rates)
                const double re = buffer[2 * k];
                const double im = buffer[2 * k + 1];
                energy[band] += re * re + im * im;
            }
            float* out = channel == 0 ? record.left : record.right;
            for (int b = 0; b < kBandCount; ++b) {
                const double v = energy[b] > 0.0 ? 0.1 * std::log(energy[b]) : 0.0;
                out[b] = v > 0.0 ? static_cast<float>(v) : 0.0f;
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
    // Frames 8 and later against the eight frames before them.
    for (int32_t j = 0; j < frameCount; ++j) {
        CFluxRecord& out = flux[j];
        std::memset(&out, 0, sizeof(out));
        if (j < 8)
            continue;
        double sum = 0.0;
        for (int channel = 0; channel < 2; ++channel) {
            for (int b = 0; b < kBandCount; ++b) {
                float peak = 0.0f;
                for (int back = 1; back <= 8; ++back) {
                    const CSpectralRecord& r = records[j - back];
                    peak = std::max(peak, channel == 0 ? r.left[b] : r.right[b]);
                }
                const float e = channel == 0 ? records[j].left[b] : records[j].right[b];
                float rise = e - peak;
                if (!(rise > 0.0f))
                    rise = 0.0f;
                (channel == 0 ? out.left : out.right)[b] = rise;
                sum += static_cast<double>(rise) * rise;
            }
        }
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

void CBufferReader::BuildAmplitudeHistograms(CAmplitudeHistogram* histograms, int32_t frameCount, const float* left,
                                             const float* right, int32_t samples)
{
    if (histograms == nullptr || frameCount <= 0)
        return;
    const int32_t total = 2 * frameCount;
    std::memset(histograms, 0, sizeof(CAmplitudeHistogram) * static_cast<size_t>(total));
    if (left == nullptr || right == nullptr || samples <= 0)
        return;
    uint32_t counts[CAmplitudeHistogram::kBins] = {};
    float sums[CAmplitudeHistogram::kBins] = {};
    int32_t current = 0;
    int32_t position = 0;
    int64_t previousKey = 0;
    auto binOf = [](float x) {
        const double v = (static_cast<double>(x) + 1.0) * 36.0;
        if (!(v > 0.0))
            return 0;
        if (v >= 71.0)
            return 71;
        return static_cast<int>(v);
    };
    for (int32_t k = 0; k < samples && current < total; ++k) {
        CAmplitudeHistogram& h = histograms[current];
        for (const float* channel : {left, right}) {
            const float x = channel[k];
            if (!std::isfinite(x))
                continue; // a bad sample counts nowhere
            const int bin = binOf(x);
            ++h.counts[bin];
            ++counts[bin];
            sums[bin] += static_cast<float>(position);
        }
        const int64_t key = (1 + 2 * static_cast<int64_t>(frameCount) * k) / samples;
        if (key != previousKey || k == samples - 1) {
            for (int bin = 0; bin < CAmplitudeHistogram::kBins; ++bin) {
                float sum = sums[bin];
                if (position != 0 && sum != 0.0f)
                    sum /= static_cast<float>(position);
                if (counts[bin] != 0 && sum != 0.0f)
                    sum /= static_cast<float>(counts[bin]);
                h.positions[bin] = sum;
                counts[bin] = 0;
                sums[bin] = 0.0f;
            }
            ++current;
            position = 0;
        } else {
            ++position;
        }
        previousKey = key;
    }
}

void CBufferReader::TestSilence(CDecodedBlock* block, int32_t samples)
{
    const int32_t n = std::min(samples, block->MaxFrames());
    for (int32_t i = 0; i < n; ++i) {
        if (std::fabs(static_cast<double>(block->left[static_cast<size_t>(i)])) > 0.001 ||
            std::fabs(static_cast<double>(block->right[static_cast<size_t>(i)])) > 0.001) {
            block->silenceKind = SilenceKind::kSound;
            block->firstSoundFrame = i;
            return;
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
    for (int32_t j = 0; j < frames; ++j) {
        const int32_t lo = static_cast<int32_t>(static_cast<int64_t>(j) * n / frames);
        const int32_t hi = static_cast<int32_t>(static_cast<int64_t>(j + 1) * n / frames);
        const int32_t middle = (lo + hi) / 2;
        CSpectralRecord& record = block->frameRecordsA[static_cast<size_t>(j)];
        record.zeroCrossing = p - middle;
        g *= 0.6f;
        for (int32_t i = lo; i < hi; ++i) {
            const float next = (left[i] + right[i]) * 0.1f + c * 0.9f;
            if (c <= 0.0f && next > 0.0f && next - c > g) {
                record.zeroCrossing = i - middle;
                g = next - c;
                p = i;
            }
            c = next;
        }
    }
    if (!std::isfinite(c))
        c = 0.0f;
    m_crossLevel = c;
    // Relative to the next block; kept far from the int32 limit.
    m_crossPosition = std::max(p - n, -1000000000);
    m_crossStrength = g;
}
