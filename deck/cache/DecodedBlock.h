#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ZeroPageArena.h"

// Per analysis frame: band energies (the spectral record, record set A) or
// band rises (the flux record, record set B) with the onset facts.
struct CAnalysisFrameRecord {
    float left[8];
    float right[8];
    uint8_t onset;
    int32_t onsetDistance;  // analysis frames to the nearest onset start
    int32_t onsetStrength;
    int32_t zeroCrossing;   // spectral record only: samples from mid-frame
};
using CSpectralRecord = CAnalysisFrameRecord;
using CFluxRecord = CAnalysisFrameRecord;

// What the silence test found in a block's samples.
enum class SilenceKind : int32_t {
    kNotFilled = 0, // the test has not run on the block's data yet
    kSilent = 1,    // every sample of both channels has magnitude 0.001 or less
    kSound = 2,     // a louder sample exists; firstSoundFrame is the first
};

// Sentinels of onsetDistance.
constexpr int32_t kNoOnsetBefore = -2147483647;
constexpr int32_t kNoOnsetAfter = 2147483647;

// Amplitude histogram: 72 bins over -1..1 of both channels, with the mean
// relative position (0..1) of the samples that fell in each bin.
struct CAmplitudeHistogram {
    static constexpr int kBins = 72;
    uint16_t counts[kBins];
    float positions[kBins];
};

// CDecodedBlock: one block of decoded audio (two float channels) and its
// per-frame analysis, owned by a cache's ring slot or marker window.
//
// Threads: only the cache's reader thread writes samples and records, and
// only after the block was marked empty; `index` publishes a finished block
// (store release after the data, load acquire before reading it) and is
// read again after a copy so a copy of a block that changed is dropped. The
// audio thread only reads samples of blocks whose index matches.
class CDecodedBlock {
public:
    static constexpr int32_t kEmpty = INT32_MIN; // 0x80000000: holds nothing

    CDecodedBlock() = default;
    CDecodedBlock(const CDecodedBlock&) = delete;
    CDecodedBlock& operator=(const CDecodedBlock&) = delete;

    // Sizes every array once; frames = maxFrames; flags and results cleared.
    // The arrays get zero pages of their own, or are carved from `arena`
    // (which must outlive the block; BytesFor says how much one block takes).
    CDecodedBlock& Allocate(int32_t index, int32_t maxFrames, int32_t analysisFrames);
    CDecodedBlock& Allocate(int32_t index, int32_t maxFrames, int32_t analysisFrames, CZeroPageArena& arena);
    // The same in two steps, so that a cache can carve the records of all
    // its blocks (which every song fills) apart from their channels (which
    // a song below the highest rate fills in part): the records, then the
    // channels and the state.
    CDecodedBlock& AllocateRecords(int32_t analysisFrames, CZeroPageArena& arena);
    CDecodedBlock& AllocateChannels(int32_t index, int32_t maxFrames, CZeroPageArena& arena);
    // Arena bytes one block of these sizes takes.
    static size_t BytesFor(int32_t maxFrames, int32_t analysisFrames);
    // Releases the arrays (harmless twice).
    void Free();
    // Brings in, in a call or two, the pages the first `frameCount` frames
    // of both channels and all analysis records will be written to, so
    // that filling a fresh block does not stop at each page. Cheap once
    // done; the contents do not change. Called by the block's writer.
    void PreparePages(int32_t frameCount);
    // Samples (this block's frames), histograms, both record sets, partial,
    // silence facts; framesRead = the source's when partial, else its frames.
    // The index is not copied.
    void CopyFrom(const CDecodedBlock& source);

    // Marks the block empty and then waits while the audio thread is inside
    // a read of its cache (`audioReading`, may be null), so nothing reads the
    // old data once the caller starts overwriting it. Never on the audio
    // thread.
    void MarkEmpty(const std::atomic<bool>* audioReading);
    // Publishes the finished data under index k.
    void Publish(int32_t k) { index.store(k, std::memory_order_release); }

    int32_t Index() const { return index.load(std::memory_order_acquire); }
    bool Holds(int32_t k) const { return Index() == k; }
    bool IsPartial() const { return partial.load(std::memory_order_acquire); }
    int32_t MaxFrames() const { return static_cast<int32_t>(left.size()); }

    CZeroedSpan<CAmplitudeHistogram> histograms;  // 2 x analysisFrames
    CZeroedSpan<CSpectralRecord> frameRecordsA;   // analysisFrames
    CZeroedSpan<CFluxRecord> frameRecordsB;       // analysisFrames
    CZeroedSpan<float> left;                      // maxFrames
    CZeroedSpan<float> right;                     // maxFrames
    int32_t analysisFrames = 0;
    int32_t frames = 0;
    std::atomic<int32_t> index{kEmpty};
    std::atomic<bool> partial{false};
    int32_t framesRead = 0;
    SilenceKind silenceKind = SilenceKind::kNotFilled;
    int32_t firstSoundFrame = 0;

private:
    void ResetState(int32_t blockIndex);

    int32_t m_preparedFrames = -1; // frames PreparePages covered; -1: nothing yet (writer's thread)
};
