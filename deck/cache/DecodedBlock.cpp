/*
 * Manages the memory and the state of one block of decoded audio and its analysis records. The
 * arrays come from pages of their own or from a shared arena, where records and channels can be
 * carved at different times. A writer empties the block with MarkEmpty, fills or copies the
 * arrays, and publishes the index last. A reader without a lock relies on that index to tell
 * whether the samples are the ones it wants.
 */
#include "deck/cache/DecodedBlock.h"

#include "platform/ZeroPages.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

size_t Count(int32_t n)
{
    return static_cast<size_t>(std::max(0, n));
}

} // namespace

// Rounds the five arrays up one by one, because they are carved one by one. The sum has to follow
// AllocateRecords and AllocateChannels: an array added there but not here would leave the arena
// too small.
size_t CDecodedBlock::BytesFor(int32_t maxFrames, int32_t analysisFrames)
{
    const size_t frames = Count(maxFrames);
    const size_t records = Count(analysisFrames);
    return 2 * CZeroPageArena::RoundUp(frames * sizeof(float)) +
           CZeroPageArena::RoundUp(2 * records * sizeof(CAmplitudeHistogram)) +
           CZeroPageArena::RoundUp(records * sizeof(CSpectralRecord)) + CZeroPageArena::RoundUp(records * sizeof(CFluxRecord));
}

CDecodedBlock& CDecodedBlock::Allocate(int32_t blockIndex, int32_t maxFrames, int32_t analysisFrameCount)
{
    const size_t frameCount = Count(maxFrames);
    const size_t recordCount = Count(analysisFrameCount);
    // Fresh zero pages: nothing is touched until the reader fills the block.
    left.AssignOwned(frameCount);
    right.AssignOwned(frameCount);
    histograms.AssignOwned(2 * recordCount);
    frameRecordsA.AssignOwned(recordCount);
    frameRecordsB.AssignOwned(recordCount);
    ResetState(blockIndex);
    return *this;
}

CDecodedBlock& CDecodedBlock::Allocate(int32_t blockIndex, int32_t maxFrames, int32_t analysisFrameCount,
                                       CZeroPageArena& arena)
{
    // The records first, then the channels: the records and the start of
    // the left channel (the part a song below the highest rate fills) are
    // one run of pages for PreparePages.
    AllocateRecords(analysisFrameCount, arena);
    return AllocateChannels(blockIndex, maxFrames, arena);
}

CDecodedBlock& CDecodedBlock::AllocateRecords(int32_t analysisFrameCount, CZeroPageArena& arena)
{
    const size_t recordCount = Count(analysisFrameCount);
    histograms.AssignFrom(arena, 2 * recordCount);
    frameRecordsA.AssignFrom(arena, recordCount);
    frameRecordsB.AssignFrom(arena, recordCount);
    return *this;
}

CDecodedBlock& CDecodedBlock::AllocateChannels(int32_t blockIndex, int32_t maxFrames, CZeroPageArena& arena)
{
    const size_t frameCount = Count(maxFrames);
    left.AssignFrom(arena, frameCount);
    right.AssignFrom(arena, frameCount);
    ResetState(blockIndex);
    return *this;
}

// Takes both counts from the sizes of the spans, so it has to run after the arrays are in place.
// The -1 makes the next PreparePages start over, records included.
void CDecodedBlock::ResetState(int32_t blockIndex)
{
    analysisFrames = static_cast<int32_t>(frameRecordsA.size());
    frames = static_cast<int32_t>(left.size());
    index.store(blockIndex, std::memory_order_release);
    partial.store(false, std::memory_order_release);
    framesRead = 0;
    silenceKind = SilenceKind::kNotFilled;
    firstSoundFrame = 0;
    m_preparedFrames = -1;
}

// Covers only what earlier calls left out: after a call for 4000 frames, one for 5000 adds frames
// 4000 to 4999 of both channels, and one for 3000 returns at once. The first call takes the
// records too, even for 0 frames, since 0 is above -1.
void CDecodedBlock::PreparePages(int32_t frameCount)
{
    const int32_t wanted = std::clamp(frameCount, 0, MaxFrames());
    if (wanted <= m_preparedFrames)
        return;
    struct Range {
        const uint8_t* begin;
        const uint8_t* end;
    };
    Range ranges[5];
    int n = 0;
    auto add = [&](const auto& span, size_t first, size_t end) {
        if (span.PageBacked() && end > first)
            ranges[n++] = {reinterpret_cast<const uint8_t*>(span.data() + first),
                           reinterpret_cast<const uint8_t*>(span.data() + end)};
    };
    if (m_preparedFrames < 0) {
        add(histograms, 0, histograms.size());
        add(frameRecordsA, 0, frameRecordsA.size());
        add(frameRecordsB, 0, frameRecordsB.size());
    }
    const size_t from = Count(m_preparedFrames);
    add(left, from, Count(wanted));
    add(right, from, Count(wanted));
    // Records and channels may be carved far apart or in either order, so the addresses decide
    // which pieces are neighbours.
    std::sort(ranges, ranges + n, [](const Range& a, const Range& b) { return a.begin < b.begin; });
    // Pieces carved one after the other (only the alignment between them)
    // go in one call.
    for (int i = 0; i < n;) {
        Range run = ranges[i++];
        while (i < n && ranges[i].begin >= run.end &&
               static_cast<size_t>(ranges[i].begin - run.end) < CZeroPageArena::kAlignment)
            run.end = ranges[i++].end;
        platform::PrepareZeroPages(const_cast<uint8_t*>(run.begin), static_cast<size_t>(run.end - run.begin));
    }
    m_preparedFrames = wanted;
}

void CDecodedBlock::Free()
{
    histograms.Reset();
    frameRecordsA.Reset();
    frameRecordsB.Reset();
    left.Reset();
    right.Reset();
}

// The caller empties this block before the copy and publishes it afterwards. This block's own
// frames limits how many samples are taken, so it has to be set for the song first; samples past
// that count keep their old values. A block copied onto itself returns early, because memcpy does
// not allow overlap.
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
    // Ends only once the audio side lowers its flag, so a read that raised it has to lower it on
    // every path out.
    while (audioReading->load(std::memory_order_seq_cst))
        std::this_thread::yield();
}
