// Fuzzes the aiff chunk walk through a whole file (ChunkWalkFuzz.h).
#include "ChunkWalkFuzz.h"
#include "formats/AiffInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzChunkWalk<CAiffInfo>("form_walk_fuzz", "aiff", data, size);
}
