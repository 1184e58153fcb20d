// Reads arbitrary bytes as an iTunes library file, whole and a byte at a
// time: the two reads agree, no track is taken (no drive is known here),
// and nothing is read past the bytes or kept past the import.
#include "library/iTunesImporter.h"

#include "ChunkWalkFuzz.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteFuzzInput("itunes_library_fuzz", "xml", data, size);
    if (path.empty())
        return 0;
    const std::u16string wide(path.begin(), path.end());
    CiTunesImporter whole, bytes;
    const bool a = whole.Import(wide);
    const bool b = bytes.Import(wide, size < 4096 ? 1 : 7);
    if (a != b || !whole.GetTracks().empty())
        std::abort();
    if (a && whole.GetPlaylists().size() != bytes.GetPlaylists().size())
        std::abort();
    std::remove(path.c_str());
    return 0;
}
