// Vorbis comment lists as an Ogg file may carry them (lines of the input,
// "KEY=value") applied to a song record: texts, gain, analysis version,
// markers in every version, Markers2 and the beat grid. The song's comments
// are then rebuilt for writing and applied again, and the markers and beat
// grid parsers also read the whole input as one value. Nothing may crash,
// leak or read out of bounds, and no beat grid may exceed 128 entries.
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/OggVorbisComments.h"
#include "formats/OggVorbisInfo.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (InstallSongBeatGridHolders(), true);
    (void)installed;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> comments;
    size_t start = 0;
    while (start <= input.size() && comments.size() < 256) {
        const size_t end = input.find('\n', start);
        comments.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    COggVorbisInfo* song = new COggVorbisInfo(0, u"/nonexistent/fuzz.ogg");
    song->AddRef();
    ApplyVorbisComments(song, comments);
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        if (holder->GetStoredCount() > kMaxCommentBeatGridEntries)
            std::abort();
    BuildVorbisComments(song, comments);
    ApplyVorbisComments(song, comments);

    ApplyMarkersText(song, input, false);
    ApplyMarkersText(song, input, true);
    std::vector<CBeatGridEntry> entries;
    ParseBeatGridText(input, entries);
    if (entries.size() > kMaxCommentBeatGridEntries)
        std::abort();
    (void)ParseHexWord(input.data(), input.size());
    song->Release();
    return 0;
}
