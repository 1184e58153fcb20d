// Parses arbitrary bytes as a CD table of contents and as a cue sheet: no
// read past the bytes, at most 99 tracks, every track numbered 1..99 with
// a length above 0, cue tracks in order.
#include "formats/AudioCDToc.h"
#include "platform/CdDrive.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size); // exact size, so ASan sees an overrun
    const std::vector<AudioCDTrack> tracks = ParseAudioCDToc(bytes.data(), bytes.size());
    if (tracks.size() > 99)
        std::abort();
    for (const AudioCDTrack& track : tracks)
        if (track.number < 1 || track.number > 99 || track.lengthSectors <= 0 || track.startSector < 0)
            std::abort();

    std::string file;
    std::vector<platform::CdCueTrack> cue;
    if (platform::ParseCdCueSheet(std::string(data, data + size), file, cue)) {
        if (file.empty() || cue.empty() || cue.size() > 99)
            std::abort();
        for (size_t i = 0; i < cue.size(); ++i)
            if (cue[i].number < 1 || cue[i].number > 99 || cue[i].lba < 0 ||
                (i > 0 && (cue[i].number <= cue[i - 1].number || cue[i].lba < cue[i - 1].lba)))
                std::abort();
    }
    return 0;
}
