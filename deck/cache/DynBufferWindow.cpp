/*
 * Keeps short runs of blocks decoded around marked positions of a song. A window maps block index
 * k to place k - first, and a block counts as present only if its own index also says k. Moving a
 * window shifts the blocks that both ranges share, so they need no second decode, and empties the
 * rest for the reader to fill. A cue slot pairs two windows, one at the marker's start and one at
 * the end of a loop.
 */
#include "deck/cache/DynBufferWindow.h"

#include "deck/cache/BufferParameters.h"

#include <algorithm>
#include <cmath>

// Rounds to the nearest block using the exact block duration: 4000 ms at 60000 / 512 = 117.1875 ms
// is 34.1, so 34 blocks. The cache calls it before any window exists, to size the arena they are
// carved from.
int32_t CDynBufferWindow::BlockCountFor(int32_t windowMs, const CBufferParameters& parameters)
{
    const double msPerBlockExact = parameters.blockCount > 0 ? static_cast<double>(parameters.spanMs) / parameters.blockCount : 0.0;
    const int32_t count = msPerBlockExact > 0.0 ? static_cast<int32_t>(std::trunc(windowMs / msPerBlockExact + 0.5)) : 0;
    return std::max(0, count);
}

CDynBufferWindow::CDynBufferWindow(int32_t windowMs, const CBufferParameters& parameters, int32_t maxFrames,
                                   int32_t analysisFrames, const std::atomic<bool>* audioReading, CZeroPageArena* arena)
    : m_audioReading(audioReading)
{
    const int32_t count = BlockCountFor(windowMs, parameters);
    // At least 1, because StartFor divides by it.
    m_msPerBlock = std::max(1, parameters.MillisecondsPerBlock());
    m_blocks.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        auto block = std::make_unique<CDecodedBlock>();
        if (arena)
            block->Allocate(CDecodedBlock::kEmpty, maxFrames, analysisFrames, *arena);
        else
            block->Allocate(CDecodedBlock::kEmpty, maxFrames, analysisFrames);
        m_blocks.push_back(std::move(block));
    }
}

// With 117 ms per block and 34 blocks, a centre of 10000 ms lies in block 85 and the window starts
// at 68. Near the start of the song the result stops at 0, so the centre is then not in the
// middle.
int32_t CDynBufferWindow::StartFor(int32_t centreMs) const
{
    if (centreMs == -1)
        return CDecodedBlock::kEmpty;
    return std::max(0, centreMs / m_msPerBlock - BlockCount() / 2);
}

void CDynBufferWindow::InvalidateBlocks()
{
    for (auto& block : m_blocks)
        block->MarkEmpty(m_audioReading);
}

void CDynBufferWindow::UpdateStart()
{
    const int32_t start = StartFor(m_centreMs);
    if (start == FirstBlock())
        return;
    // Emptied before the start moves: under a new start the same place stands for another index.
    InvalidateBlocks();
    m_firstBlock.store(start, std::memory_order_release);
}

// With 34 blocks and a start going from 68 to 70, place 0 takes the data of place 2, and the last
// two places are emptied. Ranges that share nothing, or an unchanged start, go through
// UpdateStart, which keeps the blocks if the start stays.
void CDynBufferWindow::MoveTo(int32_t centreMs)
{
    const int32_t oldFirst = FirstBlock();
    const int32_t newFirst = StartFor(centreMs);
    const int32_t n = BlockCount();
    const bool overlap = oldFirst != CDecodedBlock::kEmpty && newFirst != CDecodedBlock::kEmpty && newFirst != oldFirst &&
                         newFirst < oldFirst + n && oldFirst < newFirst + n;
    if (!overlap) {
        m_centreMs = centreMs;
        UpdateStart();
        return;
    }
    // Shift the shared blocks' data to their new places; copy in the order
    // that never overwrites a source before it is read.
    const int32_t shift = newFirst - oldFirst;
    auto moveOne = [&](int32_t place) {
        const int32_t from = place + shift;
        CDecodedBlock& destination = *m_blocks[static_cast<size_t>(place)];
        if (from < 0 || from >= n) {
            destination.MarkEmpty(m_audioReading);
            return;
        }
        CDecodedBlock& source = *m_blocks[static_cast<size_t>(from)];
        // Read before the destination is emptied and compared with the index the place will stand
        // for, so a source that was never filled leaves its destination empty.
        const int32_t k = source.Index();
        destination.MarkEmpty(m_audioReading);
        if (k == newFirst + place) {
            destination.CopyFrom(source);
            destination.Publish(k);
        }
    };
    if (shift > 0) {
        for (int32_t place = 0; place < n; ++place)
            moveOne(place);
    } else {
        for (int32_t place = n - 1; place >= 0; --place)
            moveOne(place);
    }
    m_centreMs = centreMs;
    // Set last. Until then a lookup with the old start meets blocks whose index does not match,
    // which is a miss and not wrong audio.
    m_firstBlock.store(newFirst, std::memory_order_release);
}

void CDynBufferWindow::Clear()
{
    m_centreMs = -1;
    InvalidateBlocks();
    m_firstBlock.store(CDecodedBlock::kEmpty, std::memory_order_release);
}

bool CDynBufferWindow::Covers(int32_t k) const
{
    const int32_t first = FirstBlock();
    return first != CDecodedBlock::kEmpty && k >= first && k - first < BlockCount();
}

CDecodedBlock* CDynBufferWindow::PlaceOf(int32_t k) const
{
    const int32_t first = FirstBlock();
    if (first == CDecodedBlock::kEmpty || k < first || k - first >= BlockCount())
        return nullptr;
    return m_blocks[static_cast<size_t>(k - first)].get();
}

CDecodedBlock* CDynBufferWindow::Find(int32_t k) const
{
    CDecodedBlock* block = PlaceOf(k);
    return block != nullptr && block->Holds(k) ? block : nullptr;
}

// Kept within the allocated size, since CopyFrom takes its sample count from frames.
void CDynBufferWindow::SetFrames(int32_t frames)
{
    for (auto& block : m_blocks)
        block->frames = std::min(frames, block->MaxFrames());
}

CDynBufferCueSlot::CDynBufferCueSlot(int32_t windowMs, const CBufferParameters& parameters, int32_t maxFrames,
                                     int32_t analysisFrames, const std::atomic<bool>* audioReading,
                                     CZeroPageArena* arena)
    : windowA(windowMs, parameters, maxFrames, analysisFrames, audioReading, arena),
      windowB(windowMs, parameters, maxFrames, analysisFrames, audioReading, arena)
{
}

// Both windows are settled on every path, so a marker that changes from loop to plain cue also
// empties window B. A start or end of -1 means no position.
void CDynBufferCueSlot::SetMarker(const CSongMarker* source)
{
    if (source == nullptr) {
        Clear();
        return;
    }
    marker = *source;
    if (marker.kind != CSongMarker::kNone && marker.start != -1) {
        windowA.MoveTo(marker.start);
        // Kind 2 has no name of its own; a marker read from tags may carry it.
        if ((marker.kind == 2 || marker.kind == CSongMarker::kLoop) && marker.end != -1)
            windowB.MoveTo(marker.end);
        else
            windowB.Clear();
    } else {
        windowA.Clear();
        windowB.Clear();
    }
}

void CDynBufferCueSlot::Clear()
{
    marker.Clear();
    windowA.Clear();
    windowB.Clear();
}
