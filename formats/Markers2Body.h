#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CSongInfo;

// The Markers2 body: the program's binary record of a track's cue points,
// loops, track colour and beat-grid lock, shared by every container, and its
// base64 text form (libb64's block coder, a line feed every 72 characters,
// no '=' padding, one 0x00 encoded after the body and one after the text).
//
// Body: version 1, 1; then entries "NAME\0", big-endian 32-bit payload
// length, payload: COLOR, CUE (0..31), LOOP (0..8), BPMLOCK; unknown entries
// are kept on the song and written back after BPMLOCK.
//
// Threads: no lock of its own; runs on the thread reading or writing the
// song's tags.

// Builds the body into out (length = out.size(); one 0x00 is kept beyond it
// in capacity terms by the text builder). Fails, building nothing, when
// maxLength is not -1 and the body would be longer.
bool BuildMarkers2Body(CSongInfo* song, long maxLength, std::vector<uint8_t>& out);
// The base64 text with its terminating 0x00 (out.size() counts it). Fails,
// with out empty, when maxLength is not -1 and the length exceeds it.
bool BuildMarkers2Text(CSongInfo* song, long maxLength, std::vector<uint8_t>& out);
// Decodes the text and applies the body; false when nothing decodes.
bool ParseMarkers2Text(CSongInfo* song, const uint8_t* text, size_t length, bool merge);
// Applies the body; always true (faults mark the song corrupt).
bool ParseMarkers2Body(CSongInfo* song, const uint8_t* bytes, size_t length, bool merge);
