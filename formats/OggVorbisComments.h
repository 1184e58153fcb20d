#pragma once

#include "deck/beatgrid/BeatGrid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSongInfo;

// The Vorbis comment keys the program reads and writes in Ogg Vorbis files
// and the text forms of its own analysis values: hexadecimal words (eight
// upper-case digits), parenthesised decimal groups for markers and the beat
// grid, the overview as hexadecimal rows. Comments are "KEY=value" UTF-8
// texts; keys compare without case.
//
// Threads: no state of its own; runs on the thread reading or writing the
// song's tags (the beat-grid holder is used under its own lock).

// At most this many beat-grid entries are taken from a comment.
constexpr uint32_t kMaxCommentBeatGridEntries = 128;
// Characters of the overview text: two words and 240 rows of 16 bytes.
constexpr size_t kOverviewTextLength = 16 + 240 * 16 * 2;

std::string FormatHexWord(uint32_t value);
// The value of the first eight characters (fewer available count as "0");
// each pair gives one byte, a character that is not 0-9 or A-F counts as 0.
uint32_t ParseHexWord(const char* text, size_t available);
uint32_t ParseHexByte(const char* text, size_t available);

// The value of the first comment that is longer than the key, has "=" right
// after it and begins with it without case.
std::optional<std::string> FindComment(const std::vector<std::string>& comments, const std::string& key);
// Removes every comment longer than the prefix that begins with it (no case).
void RemoveComments(std::vector<std::string>& comments, const std::string& prefix);

// Markers text of version 2.5: cues 0..4, loop slots 0..8, track colour.
std::string BuildMarkersText(CSongInfo* song);
// Applies a markers text (versions 2.5, 2.2, 1.4; others change nothing).
// keepMarkers: a Markers2 comment was read before, so the groups do not clear
// their markers first.
void ApplyMarkersText(CSongInfo* song, const std::string& value, bool keepMarkers);

std::string BuildBeatGridText(const std::vector<CBeatGridEntry>& entries);
// Entries of a version 1.0 text; false for another version. The count comes
// from the text, capped at 128 and at the groups present.
bool ParseBeatGridText(const std::string& value, std::vector<CBeatGridEntry>& entries);

// The overview text of 240 rows (bytes beyond `rows` are 0).
std::string BuildOverviewText(const std::vector<uint8_t>& rows);
// The 3,840 row bytes of an overview text (version words 1 and 5, then two
// hex digits a byte); none when the text is not one, is cut short, or has a
// row with no byte above 1.
std::optional<std::vector<uint8_t>> ParseOverviewText(const std::string& value);

// Stores an overview text's rows in the song's overview (when the song has
// one and no deck is building it); false when nothing was stored.
bool ApplyOverviewText(CSongInfo* song, const std::string& value);
// The same with the first "TARVEX_OVERVIEW" comment of a list.
bool ApplyOverviewComment(CSongInfo* song, const std::vector<std::string>& comments);
// Applies a comment list to the song (texts, gain, analysis version,
// markers, Markers2, beat grid, video keys); unknown keys are ignored.
void ApplyVorbisComments(CSongInfo* song, const std::vector<std::string>& comments);
// Edits a file's comment list for writing the song: the program's keys are
// replaced, every other comment stays in its order.
void BuildVorbisComments(CSongInfo* song, std::vector<std::string>& comments);
