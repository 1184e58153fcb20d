// Fuzzes the readers of the program's GEOB items (Markers_ in its versions,
// BeatGrid) and, through a whole tag, every item the frame loop dispatches
// (Analysis, Overview, Autotags, Markers2, VidAssoc, VidEffex, Offsets_).
#include "core/FileReader.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/ID3TagHandler.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// Feeds the bytes after a two-byte header to the payload readers directly, then wraps them as one
// GEOB frame in a tag file and reads that into the same song. In the first byte, bits 0-1 pick the
// Markers_ version, bit 2 a reader flag, bit 4 a minor version and bits 5-6 the encoding; the
// second byte picks the item name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (InstallSongBeatGridHolders(), true);
    (void)installed;
    // The process id keeps parallel fuzz processes from overwriting each other's file.
    static const std::string path = "/tmp/id3_geob_items_fuzz_" + std::to_string(::getpid()) + ".bin";
    if (size < 2)
        return 0;
    static const char* const kNames[] = {"Analysis", "Overview", "Autotags", "Markers_", "Markers2",
                                         "VidAssoc", "VidEffex", "BeatGrid", "Offsets_"};
    static const int kVersions[] = {0x0205, 0x0203, 0x0202, 0x0104};
    const uint8_t* payload = data + 2;
    const size_t length = size - 2;
    CSongInfo* song = new CSongInfo(0, u"/m/fuzz.mp3", false);
    CID3TagHandler::ReadMarkersPayload(payload, length, kVersions[data[0] & 3], song, data[0] & 4);
    CID3TagHandler::ReadBeatGridPayload(payload, length, song);
    // The same bytes as the payload of one item in a 2.3 tag.
    const int index = data[1] % 9;
    const int major = index == 3 ? 2 : 1;
    // Items with no fixed minor version here take 0 or 1 from bit 4.
    const int minor = index == 1 ? 5 : index == 3 ? 5 : index == 4 ? 1 : index == 8 ? 2 : (data[0] >> 4) & 1;
    std::vector<uint8_t> body = CID3TagHandler::BuildGeobBody(kNames[index], major, minor,
                                                              std::vector<uint8_t>(payload, payload + length));
    // The first byte of a GEOB body is its text encoding; overwriting it tries all four values, 0
    // to 3.
    body[0] = (data[0] >> 5) & 3;
    std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 'G', 'E', 'O', 'B'};
    const uint32_t n = uint32_t(body.size());
    // A 2.3 frame size is a plain big-endian number, followed by two zero flag bytes.
    tag.insert(tag.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0});
    tag.insert(tag.end(), body.begin(), body.end());
    // The tag size leaves out the ten-byte header and is stored seven bits to a byte: 300 becomes
    // 00 00 02 2C, whereas a frame size of 300 is 00 00 01 2C.
    const uint32_t tagSize = uint32_t(tag.size() - 10);
    tag[6] = (tagSize >> 21) & 0x7F;
    tag[7] = (tagSize >> 14) & 0x7F;
    tag[8] = (tagSize >> 7) & 0x7F;
    tag[9] = tagSize & 0x7F;
    // Four bytes of seven bits hold sizes below 2^28 only.
    if (tagSize < (1u << 28)) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file) {
            std::fwrite(tag.data(), 1, tag.size(), file);
            std::fclose(file);
            CID3TagHandler handler;
            Tarvex::CFileReader reader(path);
            int64_t tagLength = 0;
            handler.ReadTags(&reader, song, &tagLength);
        }
    }
    song->Release();
    return 0;
}
