// Fuzzes the Markers2 body parser; a body built from the result must read
// back into the same body (the write-then-read round trip is the identity).
#include "formats/Markers2Body.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSongInfo* song = new CSongInfo(0, u"/m/fuzz.mp3", false);
    ParseMarkers2Body(song, data, size, size > 0 && (data[0] & 0x80));
    std::vector<uint8_t> body;
    if (!BuildMarkers2Body(song, -1, body))
        std::abort();
    CSongInfo* again = new CSongInfo(0, u"/m/fuzz2.mp3", false);
    ParseMarkers2Body(again, body.data(), body.size(), false);
    std::vector<uint8_t> second;
    BuildMarkers2Body(again, -1, second);
    if (second != body)
        std::abort();
    again->Release();
    song->Release();
    return 0;
}
