// Fuzzes the Markers2 text parser (base64 of the body) and checks that
// what it applied builds again into a text that parses.
#include "formats/Markers2Body.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSongInfo* song = new CSongInfo(0, u"/m/fuzz.mp3", false);
    ParseMarkers2Text(song, data, size, size > 0 && (data[0] & 1));
    std::vector<uint8_t> text;
    if (!BuildMarkers2Text(song, -1, text) || text.empty() || text.back() != 0)
        std::abort();
    CSongInfo* again = new CSongInfo(0, u"/m/fuzz2.mp3", false);
    if (!ParseMarkers2Text(again, text.data(), text.size(), false))
        std::abort();
    again->Release();
    song->Release();
    return 0;
}
