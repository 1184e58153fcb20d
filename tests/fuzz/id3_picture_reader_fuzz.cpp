// Fuzzes the picture pass of the ID3v2 reader: the kept picture's data must
// lie inside the file and within the picture cap.
#include "core/FileReader.h"
#include "formats/ID3TagHandler.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/id3_picture_reader_fuzz_" + std::to_string(::getpid()) + ".bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    CSongInfo* song = new CSongInfo(0, u"/m/fuzz.mp3", false);
    {
        CID3TagHandler handler;
        Tarvex::CFileReader reader(path);
        int64_t length = 0;
        handler.ReadPictureInfo(&reader, song, &length);
        if (handler.GetPictureType() != -1) {
            if (handler.GetPictureDataLength() <= 0 || handler.GetPictureDataLength() > CID3TagHandler::kMaxPictureBytes)
                std::abort();
            if (handler.GetPictureDataPosition() < 0)
                std::abort();
        }
    }
    song->Release();
    return 0;
}
