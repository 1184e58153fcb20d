#pragma once

#include "deck/cache/VAdariroDodAzadoz.h"

#include <cstdint>

// Analysis records made up for the waveform views' tests and benchmark: block
// k of a cache is emptied, each of its points n (song-wide) gets what
// `point(n, histograms, record)` writes into its two half-point histograms
// (cleared first) and its spectral record, and the block is stored whole.
namespace testsupport {

template <class Point>
void StoreSyntheticRecords(VAdariroDodAzadoz& cache, int32_t k, Point point)
{
    CDecodedBlock* block = cache.RingBlock(k);
    cache.ReleaseBlock(block);
    const int32_t points = cache.GetAnalysisFramesPerBlock();
    for (int32_t i = 0; i < points; ++i) {
        CAmplitudeHistogram* histograms = &block->histograms[static_cast<size_t>(2 * i)];
        histograms[0] = CAmplitudeHistogram{};
        histograms[1] = CAmplitudeHistogram{};
        point(k * points + i, histograms, block->frameRecordsA[static_cast<size_t>(i)]);
    }
    block->framesRead = cache.GetFramesPerBlock();
    cache.StoreBlock(k, block);
}

} // namespace testsupport
