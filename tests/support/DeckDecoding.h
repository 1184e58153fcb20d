#pragma once

// Whether a deck engine's song is decoded from its first block to its last
// (the reader is woken on each look): the file PCMs of the sound tests do
// not pace the output, so a test that wants the song heard as it is waits
// for this before it plays the deck.
#include "core/Lock.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"

#include <mutex>

namespace testsupport {

// A sample slot's cache keeps a window around the play position: its last,
// partial block may wait until the play position nears it.
enum class ELastBlock { kIncluded, kLeftOut };

inline bool IsWhollyDecoded(CTurntableDecoder* engine, ELastBlock last = ELastBlock::kIncluded)
{
    VAdariroDodAzadoz* cache = engine ? engine->GetCache() : nullptr;
    if (!cache || !cache->IsSongApplied() || cache->GetFramesPerBlock() <= 0)
        return false;
    if (CBufferReader* reader = engine->GetReader())
        reader->Wake();
    std::lock_guard<CLock> guard(cache->Lock());
    const int32_t end = last == ELastBlock::kIncluded ? cache->GetLastBlock() : cache->GetLastBlock() - 1;
    for (int32_t k = 0; k <= end; ++k)
        if (!cache->FindBlock(k))
            return false;
    return true;
}

} // namespace testsupport
