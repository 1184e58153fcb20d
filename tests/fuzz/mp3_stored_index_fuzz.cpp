// Fuzz target of the MP3 frame index stored in the tag: the input is the
// item's payload, then (when the song takes it) the same bytes are searched
// for the first frame. A taken item must hold its count within the payload,
// give rate, mode and layer values the tables know, and yield offsets that
// never go backwards.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "formats/Ibitstream.h"
#include "formats/Mp3Info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMp3Info* song = new CMp3Info(0, u"/nonexistent/fuzz.mp3", false);
    song->AddRef();
    if (song->ReadStoredFrameIndex(data, size)) {
        const int32_t count = song->GetFrameCount();
        if (count < 0 || 57 + 2 * size_t(count) > size)
            std::abort();
        if (song->GetLayer() > 3 || song->GetRateIndex() > 2 || song->GetChannelMode() > 3 ||
            !(song->GetSampleRate() > 0.0) || !std::isfinite(song->GetSampleRate()))
            std::abort();
        CMemoryByteSource source(data, size);
        int64_t position = 0, fileSize = 0;
        int calls = 0;
        while (song->FindFirstFrame(source, position, fileSize))
            if (++calls > 1000000)
                std::abort();
        for (int32_t k = 1; k < count && song->IsFrameIndexComplete(); ++k)
            if (song->GetFrameOffset(k) < song->GetFrameOffset(k - 1))
                std::abort();
    }
    song->Release();
    return 0;
}
