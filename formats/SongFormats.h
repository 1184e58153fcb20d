#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSongInfo;

// Path tests of the supported formats and the order in which a path picks
// its format. Each test answers false for a null path or a path of four
// characters or fewer, compares the ending without case and ends with
// IsNotDotFile (no file name that begins with ".").
//
// Threads: plain functions over their arguments; any thread.
bool IsWaveFile(const char16_t* path);  // ".wav"
bool IsOggFile(const char16_t* path);   // ".ogg"
bool IsAiffFile(const char16_t* path);  // ".aif", ".aiff" or ".aifc"

// True when the first `length` characters of the path (all of it for 0)
// end in the lower-case ending, compared without case (no dot-file test).
bool PathEndsWith(const char16_t* path, size_t length, const char16_t* ending);
size_t PathLength(const char16_t* path);
// IsMp3File (".mp3") lives with the MP3 record (formats/Mp3Info.h).

// The file kind (CSongInfo::kFileKind...) a path is opened as, trying in
// order MP3, WAV, Ogg Vorbis, AIFF and last the QuickTime types (.m4a, .aac
// while the library imports AAC files: formats/QtInfo.h); kFileKindNone when
// the path is no track. A CD
// track path (formats/AudioCDInfo.h) is never a file: kFileKindNone.
int32_t SongFileKindForPath(const char16_t* path);

// A new song record of the path's format (the caller owns the reference
// the record is born with), or null when the path is no track or its
// format's record is not part of this build yet.
CSongInfo* CreateSongInfoForPath(uint16_t volumeKey, const char16_t* path, bool stampDateAdded);
// A new song record of a file kind (CSongInfo::kFileKind...) without a path
// yet, as the library files name them; null when the kind's record is not
// part of this build yet.
CSongInfo* CreateSongInfoForKind(uint16_t volumeKey, int32_t kind);

// The display texts of a record: formats/SongInfoText.h, formats/LengthText.h.
