// Reads arbitrary bytes as a track's XML sidecar and as its overview file,
// then writes the sidecar over them: reading never fails hard, the written
// sidecar always reads back, and an unreadable one was kept aside.
#include "library/MetadataManager.h"

#include "ChunkWalkFuzz.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteFuzzInput("metadata_sidecar_fuzz", "xml", data, size);
    if (path.empty())
        return 0;
    const std::u16string wide(path.begin(), path.end());
    CSongInfo* song = new CSongInfo(0, u"/m/fuzz.mp3", false);
    song->AddRef();
    CMetadataHandler::ReadOverviewFile(wide, song, true);
    const bool read = CMetadataHandler::ReadMetadataXml(wide, song);
    if (!CMetadataHandler::WriteMetadataXml(wide, song))
        std::abort();
    CSongInfo* again = new CSongInfo(0, u"/m/fuzz.mp3", false);
    again->AddRef();
    if (!CMetadataHandler::ReadMetadataXml(wide, again))
        std::abort();
    // A file that did not read was kept as "<name>.bad" (an empty one too).
    FILE* bad = std::fopen((path + ".bad").c_str(), "rb");
    if (!read && size > 0 && !bad)
        std::abort();
    if (bad)
        std::fclose(bad);
    again->Release();
    song->Release();
    std::remove((path + ".bad").c_str());
    std::remove(path.c_str());
    return 0;
}
