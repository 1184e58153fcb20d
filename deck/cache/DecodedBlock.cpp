#include "deck/cache/DecodedBlock.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

template <typename T>
void SizeFresh(ZeroedArray<T>& array, size_t count)
{
    ZeroedArray<T> fresh;
    fresh.resize(count);
    array.swap(fresh);
}

} // namespace

CDecodedBlock& CDecodedBlock::Allocate(int32_t blockIndex, int32_t maxFrames, int32_t analysisFrameCount)
{
    const size_t frameCount = static_cast<size_t>(std::max(0, maxFrames));
    const size_t recordCount = static_cast<size_t>(std::max(0, analysisFrameCount));
    // Fresh zero pages: nothing is touched until the reader fills the block.
    SizeFresh(left, frameCount);
    SizeFresh(right, frameCount);
    SizeFresh(histograms, 2 * recordCount);
    SizeFresh(frameRecordsA, recordCount);
    SizeFresh(frameRecordsB, recordCount);
    analysisFrames = static_cast<int32_t>(recordCount);
    frames = static_cast<int32_t>(frameCount);
    index.store(blockIndex, std::memory_order_release);
    partial.store(false, std::memory_order_release);
    framesRead = 0;
    silenceKind = SilenceKind::kNotFilled;
    firstSoundFrame = 0;
    return *this;
}

void CDecodedBlock::Free()
{
    ZeroedArray<CAmplitudeHistogram>().swap(histograms);
    ZeroedArray<CSpectralRecord>().swap(frameRecordsA);
    ZeroedArray<CFluxRecord>().swap(frameRecordsB);
    ZeroedArray<float>().swap(left);
    ZeroedArray<float>().swap(right);
}

void CDecodedBlock::CopyFrom(const CDecodedBlock& source)
{
    if (&source == this)
        return;
    const size_t n = static_cast<size_t>(std::max(0, std::min({frames, source.MaxFrames(), MaxFrames()})));
    if (n > 0) {
        std::memcpy(left.data(), source.left.data(), n * sizeof(float));
        std::memcpy(right.data(), source.right.data(), n * sizeof(float));
    }
    const size_t records = static_cast<size_t>(std::max(0, analysisFrames));
    const size_t h = std::min({2 * records, histograms.size(), source.histograms.size()});
    std::copy_n(source.histograms.begin(), h, histograms.begin());
    const size_t r = std::min({records, frameRecordsA.size(), source.frameRecordsA.size()});
    std::copy_n(source.frameRecordsA.begin(), r, frameRecordsA.begin());
    std::copy_n(source.frameRecordsB.begin(), std::min(r, source.frameRecordsB.size()), frameRecordsB.begin());
    const bool sourcePartial = source.IsPartial();
    partial.store(sourcePartial, std::memory_order_relaxed);
    silenceKind = source.silenceKind;
    firstSoundFrame = source.firstSoundFrame;
    framesRead = sourcePartial ? source.framesRead : source.frames;
}

void CDecodedBlock::MarkEmpty(const std::atomic<bool>* audioReading)
{
    // Sequentially consistent with the audio thread's flag store and index
    // load: either the audio thread sees the empty index, or this thread
    // sees its flag and waits for its copy to end.
    index.store(kEmpty, std::memory_order_seq_cst);
    if (audioReading == nullptr)
        return;
    while (audioReading->load(std::memory_order_seq_cst))
        std::this_thread::yield();
}
