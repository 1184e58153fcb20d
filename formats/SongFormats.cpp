/*
 * Maps a path to a file kind by its ending, and a kind to a new song record. The ending tests for
 * WAV, Ogg and AIFF share HasEnding, which joins PathEndsWith with the dot-file test.
 * CreateSongInfoForPath relies on SongFileKindForPath for its choice, so both always agree on what
 * counts as a track.
 */
#include "formats/SongFormats.h"

#include "formats/AudioCDInfo.h"

#include "formats/AiffInfo.h"
#include "formats/Mp3Info.h"
#include "formats/OggVorbisInfo.h"
#include "formats/QtInfo.h"
#include "formats/WaveInfo.h"
#include "library/songs/SongInfo.h"

#include <initializer_list>

namespace {

// True when the path is longer than four characters and ends in one of the
// (lower-case) endings, compared without case, and is not a dot-file.
bool HasEnding(const char16_t* path, std::initializer_list<const char16_t*> endings)
{
    if (path == nullptr)
        return false;
    const size_t length = PathLength(path);
    // A bare ".wav" is four units long and stops here.
    if (length <= 4)
        return false;
    // The first ending that matches settles the answer, which is then whatever the dot-file test
    // says.
    for (const char16_t* ending : endings)
        if (PathEndsWith(path, length, ending))
            return IsNotDotFile(path);
    return false;
}

} // namespace

size_t PathLength(const char16_t* path)
{
    size_t n = 0;
    // Counts UTF-16 units, not characters; a null path gives 0.
    while (path != nullptr && path[n] != 0)
        ++n;
    return n;
}

bool PathEndsWith(const char16_t* path, size_t length, const char16_t* ending)
{
    if (path == nullptr || ending == nullptr)
        return false;
    // Because 0 means "measure it", a caller cannot ask about an empty prefix of a longer path.
    if (length == 0)
        length = PathLength(path);
    const size_t n = PathLength(ending);
    // Without this test the unsigned subtraction below would wrap and tail would point outside the
    // path.
    if (n > length)
        return false;
    const char16_t* tail = path + (length - n);
    for (size_t i = 0; i < n; ++i) {
        // Only A to Z of the path are folded, and the ending is compared as given. For "a.WAV" and
        // ".wav" the tail starts at index 5 - 4 = 1, and 'W' (87) becomes 'w' (119).
        const char16_t c = tail[i] >= u'A' && tail[i] <= u'Z' ? char16_t(tail[i] + 32) : tail[i];
        if (c != ending[i])
            return false;
    }
    return true;
}

bool IsWaveFile(const char16_t* path)
{
    return HasEnding(path, {u".wav"});
}

bool IsOggFile(const char16_t* path)
{
    return HasEnding(path, {u".ogg"});
}

bool IsAiffFile(const char16_t* path)
{
    // ".aiff" needs its own entry, since a path ending in it does not end in ".aif".
    return HasEnding(path, {u".aif", u".aiff", u".aifc"});
}

int32_t SongFileKindForPath(const char16_t* path)
{
    // A CD track ("cdrom:sr0/Track 1") is made by its drive, never as a file.
    std::string driveName;
    int32_t trackNumber = 0;
    // Tested before any ending, so a track path is turned away whatever its last characters are.
    // The parsed drive and number are not used.
    if (CAudioCDInfo::ParseTrackPath(path, driveName, trackNumber))
        return CSongInfo::kFileKindNone;
    if (IsMp3File(path))
        return CSongInfo::kFileKindMp3;
    if (IsWaveFile(path))
        return CSongInfo::kFileKindWave;
    if (IsOggFile(path))
        return CSongInfo::kFileKindOggVorbis;
    if (IsAiffFile(path))
        return CSongInfo::kFileKindAiff;
    if (IsQuickTimeImportable(path, false, false))
        return CSongInfo::kFileKindQuickTime;
    return CSongInfo::kFileKindNone;
}

CSongInfo* CreateSongInfoForPath(uint16_t volumeKey, const char16_t* path, bool stampDateAdded)
{
    // A path of no known kind falls to the default and gives null, so callers must check the
    // result.
    switch (SongFileKindForPath(path)) {
    case CSongInfo::kFileKindMp3:
        return new CMp3Info(volumeKey, path, stampDateAdded);
    case CSongInfo::kFileKindWave:
        return new CWaveInfo(volumeKey, path, stampDateAdded);
    case CSongInfo::kFileKindOggVorbis:
        // This constructor is called without stampDateAdded, so the flag has no effect for Ogg
        // files.
        return new COggVorbisInfo(volumeKey, path);
    case CSongInfo::kFileKindAiff:
        return new CAiffInfo(volumeKey, path, stampDateAdded);
    case CSongInfo::kFileKindQuickTime:
        return new CQtInfo(volumeKey, path, stampDateAdded);
    default:
        return nullptr;
    }
}

// Each record starts with a null path and no request to stamp the date added.
CSongInfo* CreateSongInfoForKind(uint16_t volumeKey, int32_t kind)
{
    switch (kind) {
    case CSongInfo::kFileKindMp3:
        return new CMp3Info(volumeKey, nullptr, false);
    case CSongInfo::kFileKindWave:
        return new CWaveInfo(volumeKey, nullptr, false);
    case CSongInfo::kFileKindOggVorbis:
        return new COggVorbisInfo(volumeKey, nullptr);
    case CSongInfo::kFileKindAiff:
        return new CAiffInfo(volumeKey, nullptr, false);
    case CSongInfo::kFileKindQuickTime:
        return new CQtInfo(volumeKey, nullptr, false);
    default:
        return nullptr;
    }
}
