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

inline bool IsWhollyDecoded(CTurntableDecoder* engine)
{
    VAdariroDodAzadoz* cache = engine ? engine->GetCache() : nullptr;
    if (!cache || !cache->IsSongApplied() || cache->GetFramesPerBlock() <= 0)
        return false;
    if (CBufferReader* reader = engine->GetReader())
        reader->Wake();
    std::lock_guard<CLock> guard(cache->Lock());
    for (int32_t k = 0; k <= cache->GetLastBlock(); ++k)
        if (!cache->FindBlock(k))
            return false;
    return true;
}

} // namespace testsupport
