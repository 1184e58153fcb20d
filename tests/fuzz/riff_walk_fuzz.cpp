// Fuzzes the wav chunk walk through a whole file (ChunkWalkFuzz.h).
#include "ChunkWalkFuzz.h"
#include "formats/WaveInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzChunkWalk<CWaveInfo>("riff_walk_fuzz", "wav", data, size);
}
