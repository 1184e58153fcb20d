/*
 * Walks a table of contents entry by entry and derives an audio track's length from the start of
 * the entry behind it, so the last entry held serves as an end mark and not as a track. The bounds
 * are settled before the loop, which makes no size checks of its own.
 */
#include "formats/AudioCDToc.h"

#include <algorithm>

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr size_t kEntryBytes = 8;
constexpr int32_t kMaxTracks = 99;

// An address of 3:10:20 gives 13,500 + 750 + 20 = 14,270.
int32_t EntryStart(const uint8_t* entry) { return int32_t(entry[5]) * 4500 + int32_t(entry[6]) * 75 + int32_t(entry[7]); }

} // namespace

std::vector<AudioCDTrack> ParseAudioCDToc(const uint8_t* bytes, size_t size)
{
    std::vector<AudioCDTrack> tracks;
    if (bytes == nullptr || size < kHeaderBytes)
        return tracks;
    const size_t declared = size_t(bytes[0]) << 8 | bytes[1];
    // The declared length leaves out its own two bytes. Three tracks and the lead-out declare 34,
    // so 36 bytes are held, 4 entries fit and count becomes 3.
    const size_t held = std::min(size, declared + 2);
    if (held < kHeaderBytes)
        return tracks;
    const size_t entries = std::min<size_t>((held - kHeaderBytes) / kEntryBytes, size_t(kMaxTracks) + 1);
    const int32_t first = bytes[2];
    const int32_t last = std::min<int32_t>(bytes[3], kMaxTracks);
    if (first < 1 || last < first || entries < 2)
        return tracks;
    // Tracks whose entry and following entry (the next track or the
    // lead-out) are both in the answer.
    const int32_t count = std::min<int32_t>({last - first + 1, kMaxTracks, int32_t(entries) - 1});

    int32_t dataTracks = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* entry = bytes + kHeaderBytes + size_t(i) * kEntryBytes;
        const uint8_t* next = entry + kEntryBytes;
        // The control bits are the upper half of the byte: 0x14 is audio, 0x44 is data.
        const bool data = (entry[1] >> 4 & 0x4) != 0;
        if (data) {
            ++dataTracks;
            continue;
        }
        AudioCDTrack track;
        // An audio track dropped below for length 0 still uses up its number.
        track.number = first + i - dataTracks;
        track.startSector = EntryStart(entry);
        track.lengthSectors = std::max(0, EntryStart(next) - track.startSector);
        if (track.lengthSectors > 0)
            tracks.push_back(track);
    }
    return tracks;
}
