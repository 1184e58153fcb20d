#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The audio tracks of a CD's table of contents (the bytes of
// platform/CdDrive.h: two length bytes, first and last track, then 8-byte
// entries with the lead-out after the last track).
//
// A data track (control bit 2) is not listed and numbers the audio tracks
// after it one lower, so the first audio track of a mixed-mode disc is 1.
// A track's start is its address in sectors of 1/75 s counted with the
// 2-second lead-in (minutes x 4,500 + seconds x 75 + frames); its length
// runs to the next entry's start (the lead-out's for the last track).
//
// Hostile tables are clamped, never read past: the entries read are those
// that the length bytes and the answer both hold (at most 99 tracks and
// the lead-out) and track numbers stop at 99; a first track of 0 or
// above 99, or a last track before the first, gives no tracks; a table
// without the lead-out after its last track loses that track; an entry
// that starts before the one it follows gives a track of length 0, and
// tracks of length 0 are not listed.
//
// Threads: a plain function; any thread.
struct AudioCDTrack {
    int32_t number = 0;       // 1.. among the audio tracks
    int32_t startSector = 0;  // address, including the 150-sector lead-in
    int32_t lengthSectors = 0;
};

std::vector<AudioCDTrack> ParseAudioCDToc(const uint8_t* bytes, size_t size);
