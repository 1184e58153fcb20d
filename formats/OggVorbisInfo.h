#pragma once

#include "library/songs/SongInfo.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct OggVorbis_File;

// COggVorbisInfo: the song record of an Ogg Vorbis file. Reads the stream's
// rate, channels, length, nominal bit rate and its Vorbis comments (the
// song texts and the program's own analysis keys) with vorbisfile, and makes
// the format's buffer reader and tag writer.
//
// Threads: ReadSongInfo, OpenFile, CloseFile and ReadOverviewFromTags run on
// the thread that reads the song's tags; the record's own decoder state is
// never shared with a reader (each reader opens its own). The base record's
// contract holds for the rest.
class COggVorbisInfo : public CSongInfo {
public:
    // Set on a file that opens but is no seekable Ogg Vorbis stream (garbage,
    // cut inside its headers): by ReadSongInfo as the corrupt text and the
    // unsupported reason (a deck then refuses the song), and by a reader
    // whose stream will not open.
    static constexpr const char16_t* kNotPlayableText = u"Corrupt file: This ogg is completely invalid and is not playable";

    COggVorbisInfo(uint16_t volumeKey, const char16_t* path);
    ~COggVorbisInfo() override;

    // ---- Format slots.
    void ReadSongInfo() override;
    CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority) override;
    CTagWriter* CreateTagWriter() override;
    // Opens the file with vorbisfile (closing an open one first) and counts
    // the open; false when it does not open, is not Ogg Vorbis or cannot seek.
    bool OpenFile() override;
    void CloseFile() override;
    // The stored overview needs an overview object on the record, which this
    // build's song record does not have yet: nothing is read.
    void ReadOverviewFromTags() override;

    // The comments of the open stream's current link as "KEY=value" UTF-8
    // texts; empty when no file is open.
    std::vector<std::string> GetOpenComments();

private:
    static int64_t FileSizeOf(const char16_t* path);
    void SetSizeAndText(int64_t bytes);
    std::unique_ptr<OggVorbis_File> m_decoder;
    bool m_open = false;
    // The last OpenFile found a readable file that vorbisfile refused.
    bool m_notOggVorbis = false;
};
