#pragma once

#include "deck/cache/DecodedBlock.h"
#include "library/songs/SongMarker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct CBufferParameters;

// CDynBufferWindow: a run of consecutive blocks a cache keeps decoded around
// one position of the song (a cue point or a loop end), so that a jump there
// finds its audio ready.
//
// Threads: moved and emptied by the GUI thread and filled by the reader
// thread, both under the cache lock. The audio thread only looks blocks up
// (firstBlock is atomic) and trusts a block whose index matches.
class CDynBufferWindow {
public:
    // windowMs of audio in blocks of the parameters' duration, each block
    // sized maxFrames x analysisFrames; the blocks' arrays are carved from
    // `arena` when one is given (it must outlive the window).
    CDynBufferWindow(int32_t windowMs, const CBufferParameters& parameters, int32_t maxFrames, int32_t analysisFrames,
                     const std::atomic<bool>* audioReading, CZeroPageArena* arena = nullptr);
    // How many blocks such a window holds.
    static int32_t BlockCountFor(int32_t windowMs, const CBufferParameters& parameters);

    // firstBlock from centreMs (empty for -1), emptying every block when it
    // changes.
    void UpdateStart();
    // Centres on a new position, keeping the blocks both ranges share.
    void MoveTo(int32_t centreMs);
    // No position: every block emptied.
    void Clear();
    // Every block emptied, the range kept.
    void InvalidateBlocks();

    bool Covers(int32_t k) const;
    // The block whose place covers k (holding k or not), or null.
    CDecodedBlock* PlaceOf(int32_t k) const;
    // The block holding k, or null.
    CDecodedBlock* Find(int32_t k) const;
    void SetFrames(int32_t frames);

    int32_t CentreMs() const { return m_centreMs; }
    int32_t FirstBlock() const { return m_firstBlock.load(std::memory_order_acquire); }
    int32_t BlockCount() const { return static_cast<int32_t>(m_blocks.size()); }
    int32_t MsPerBlock() const { return m_msPerBlock; }
    CDecodedBlock* BlockAtPlace(int32_t place) const { return m_blocks[static_cast<size_t>(place)].get(); }

private:
    int32_t StartFor(int32_t centreMs) const;

    int32_t m_centreMs = -1;
    std::atomic<int32_t> m_firstBlock{CDecodedBlock::kEmpty};
    int32_t m_msPerBlock = 1;
    std::vector<std::unique_ptr<CDecodedBlock>> m_blocks;
    const std::atomic<bool>* m_audioReading;
};

// CDynBufferCueSlot: a copy of one song marker with window A around its
// start and window B around its end (loops only). Same thread rules as the
// windows.
class CDynBufferCueSlot {
public:
    CDynBufferCueSlot(int32_t windowMs, const CBufferParameters& parameters, int32_t maxFrames, int32_t analysisFrames,
                      const std::atomic<bool>* audioReading, CZeroPageArena* arena = nullptr);

    // Copies the marker (positions in ms) and positions both windows.
    void SetMarker(const CSongMarker* marker);
    void Clear();

    CSongMarker marker;
    CDynBufferWindow windowA;
    CDynBufferWindow windowB;
};
