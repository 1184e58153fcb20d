#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class CSongInfo;

// The program's analysis and marker items in an MP4 file: the children of
// the "data" atom of its freeform atom (formats/QtMetaDataManager.h). Each
// item's payload is a 44-byte envelope (the body of the ID3v2 GEOB frame of
// the same item without its encoding byte: MIME type, empty file name,
// "Tarvex " and the item word, version major and minor) followed by the
// item's own bytes; numbers are big-endian.
//
// Readers never read past the payload: an item too short for its fixed
// fields, or whose texts end outside it, is ignored.
//
// Threads: plain functions over a song; the caller holds whatever the song
// record's contract asks.
namespace qtitems {

constexpr size_t kEnvelopeBytes = 44;
constexpr size_t kMarkerRecordBytes = 19;
constexpr int kMarkerRecords = 14;
constexpr size_t kMarkers2Block = 512;

struct Item {
    const char* type; // the atom's four letters
    std::vector<uint8_t> bytes;
};

constexpr size_t kOverviewBytes = 240 * 16;

// The items of the song a full write puts in the file, in order: "over"
// (when the song has an overview), "anal", "gain" (when the song has a BPM
// and an auto gain), "mark", "mrkr" (when a Markers2 text can be built),
// "grid", "rvad", "vida".
std::vector<Item> BuildItems(CSongInfo* song);

std::vector<uint8_t> Envelope(const char* word, int major, int minor);
// "over" (version 1.5): the 240 rows of the song's overview, 16 bytes each,
// every 0x00 written as 0x01 and every 0xFF as 0xFE; none when the song has
// no overview.
std::optional<std::vector<uint8_t>> BuildOverview(CSongInfo* song);
std::vector<uint8_t> BuildAnalysis(CSongInfo* song);
std::vector<uint8_t> BuildAutotags(CSongInfo* song);
std::vector<uint8_t> BuildMarkers(CSongInfo* song);
std::optional<std::vector<uint8_t>> BuildMarkers2(CSongInfo* song);
// The "mrkr" item of a Markers2 text (its 0x00 counted): zeros follow so
// that text and zeros fill a multiple of 512 bytes (1 to 512 zeros).
std::vector<uint8_t> Markers2Item(const std::vector<uint8_t>& text);
std::vector<uint8_t> BuildBeatGrid(CSongInfo* song);
std::vector<uint8_t> BuildRelVolAd(CSongInfo* song);
std::vector<uint8_t> BuildVideoAssoc(CSongInfo* song);

// Each reader applies a whole item payload (envelope included).
// Into the song's overview (nothing when it has none, or when the payload
// does not hold all 240 rows); the song's overview counts as complete when
// every row has a byte above 1.
void ReadOverview(CSongInfo* song, const std::vector<uint8_t>& item);
void ReadAnalysis(CSongInfo* song, const std::vector<uint8_t>& item);
void ReadAutotags(CSongInfo* song, const std::vector<uint8_t>& item);
void ReadMarkers(CSongInfo* song, const std::vector<uint8_t>& item);
void ReadMarkers2(CSongInfo* song, const std::vector<uint8_t>& item);
void ReadBeatGrid(CSongInfo* song, const std::vector<uint8_t>& item);
void ReadRelVolAd(CSongInfo* song, const std::vector<uint8_t>& item);
void ReadVideoAssoc(CSongInfo* song, const std::vector<uint8_t>& item);

} // namespace qtitems
