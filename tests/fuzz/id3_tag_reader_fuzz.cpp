// Fuzzes the ID3v2 tag reader: the input is a file that begins with a tag.
// Every pass over the tag (tags, pictures, overview, frame offsets, tag
// skip) must stay inside the file and leave the reader at the tag's end.
#include "core/FileReader.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/ID3TagHandler.h"
#include "formats/Mp3Info.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/id3_tag_reader_fuzz_" + std::to_string(::getpid()) + ".bin";
    static bool installed = (InstallSongBeatGridHolders(), true);
    (void)installed;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    // An MP3 record, so a stored frame index in the tag reaches its reader.
    CSongInfo* song = new CMp3Info(0, u"/m/fuzz.mp3", false);
    song->AddRef();
    {
        CID3TagHandler handler;
        Tarvex::CFileReader reader(path);
        int64_t length = 0;
        if (handler.ReadTags(&reader, song, &length) && reader.Tell() != length)
            std::abort();
        reader.SeekSet(0);
        length = 0;
        handler.ReadTags(&reader, nullptr, &length);
        reader.SeekSet(0);
        length = 0;
        handler.ReadOverview(&reader, song, &length);
        reader.SeekSet(0);
        length = 0;
        handler.ReadFrameOffsets(&reader, song, &length);
        reader.SeekSet(0);
        handler.SkipTag(reader);
        reader.SeekSet(0);
        handler.ReadId3v1(reader, song);
    }
    song->Release();
    return 0;
}
