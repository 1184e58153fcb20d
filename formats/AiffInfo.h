#pragma once

#include "formats/ID3TagHandler.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <memory>

namespace Tarvex {
class CFileReader;
}

// CAiffInfo: the song record of an AIFF or AIFF-C ("FORM" of type "AIFF" or
// "AIFC") file with uncompressed PCM ("NONE" and "twos" big-endian, "sowt"
// little-endian). Reads the "COMM" and "SSND" chunks and the tags of an
// "ID3 " chunk (a whole ID3v2 tag, through the record's own tag handler);
// makes the format's buffer reader and tag writer.
//
// Every size taken from the file is checked against what remains before it
// is used; a sample rate that is not finite, not above 0 or above 96 kHz is
// refused.
//
// Threads: as the WAV record: ReadSongInfo, OpenFile, CloseFile,
// ReadTagLayout and ReadOverviewFromTags run on the thread that reads the
// song's tags, except that ReadTagLayout (a reader of its own) may run on
// the picture thread beside OpenFile and CloseFile; the tag handler belongs
// to that thread, and to the song writer's thread while it writes the song.
class CAiffInfo : public CSongInfo {
public:
    static constexpr const char16_t* kTextChunksMissing = u"Corrupt file: This aiff file has required chunks missing";
    static constexpr const char16_t* kTextRateUnsupported =
        u"Unsupported file: This file has a sampling rate greater than 96kHz";
    static constexpr double kMaxSampleRate = 96000.0;

    // The audio facts of the COMM and SSND chunks.
    struct Format {
        bool aiffC = false;
        bool commFound = false;
        bool ssndFound = false;
        bool littleEndian = false;
        uint16_t channels = 0;
        uint32_t frameCount = 0;
        uint16_t bitsPerSample = 0;
        double sampleRate = 0.0;
        int64_t dataOffset = 0;
    };

    CAiffInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded);
    ~CAiffInfo() override;

    void ReadSongInfo() override;
    CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority) override;
    CTagWriter* CreateTagWriter() override;
    bool OpenFile() override;
    void CloseFile() override;
    bool IsTaggedFormat() override { return true; }
    bool ReadTagLayout() override;
    void ReadOverviewFromTags() override;

    const Format& GetFormat() const { return m_format; }
    CID3TagHandler& GetTagHandler() { return m_tagHandler; }

    // The 80-bit IEEE 754 extended float of a COMM chunk (big-endian) as a
    // double: infinity for an exponent of all ones, 0 for zero.
    static double ExtendedToDouble(const uint8_t bytes[10]);
    // Finds the "ID3 " chunk of a FORM file of type AIFF or AIFC (a pad byte
    // skipped at odd offsets): its header offset and stored size; false when
    // there is none.
    static bool FindId3Chunk(Tarvex::CFileReader& file, int64_t& headerOffset, int64_t& size);

private:
    void ParseChunks(Tarvex::CFileReader& file);

    std::unique_ptr<Tarvex::CFileReader> m_file;
    Format m_format;
    int64_t m_fileSize = 0;
    CID3TagHandler m_tagHandler;
};
