#pragma once

#include "formats/ID3TagHandler.h"
#include "library/songs/SongInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvex {
class CFileReader;
}

// CWaveInfo: the song record of a WAV (RIFF "WAVE") file with PCM audio.
// Reads the format and length of the first "fmt "/"data" pair, the tags of
// an "id3 " chunk (a whole ID3v2 tag, through the record's own tag handler)
// and, while no such chunk has been read, the texts and the older marker,
// overview and gain items of a "LIST"/"INFO" chunk; makes the format's
// buffer reader and tag writer.
//
// Every size taken from the file is checked against what remains of its
// container before it is used; item texts are capped at kMaxItemBytes.
// Offsets are 64-bit; files of 2 GB or more are refused with the texts
// below.
//
// Threads: ReadSongInfo, OpenFile, CloseFile, LocateEmbeddedPicture and
// ReadOverviewFromTags run on the thread that reads the song's tags, except
// that LocateEmbeddedPicture (a reader of its own) may run on the picture
// thread beside OpenFile and CloseFile; the tag handler belongs to that
// thread, and to the song writer's thread while it writes the song (which it
// defers while the song's file is open). The base record's contract holds
// for the rest.
class CWaveInfo : public CSongInfo {
public:
    static constexpr const char16_t* kTextFileOver2GB = u"Unsupported file : This file is more than 2GB in size";
    static constexpr const char16_t* kTextDataOver2GB =
        u"Unsupported file : This file has data blocks greater than 2GB in size";
    static constexpr const char16_t* kTextNotPcm = u"Unsupported file: This file's data is not in PCM format";
    static constexpr const char16_t* kTextRateOver96k =
        u"Unsupported file: This file has a sampling rate greater than 96kHz";
    static constexpr const char16_t* kTextOver24Bits = u"Unsupported file: This file uses more than 24 bits per sample";
    static constexpr const char16_t* kTextNoValidChunks = u"Corrupt file: This wav contains no valid chunks";
    static constexpr const char16_t* kTextIncomplete = u"Corrupt file: This wav is incomplete";
    static constexpr const char16_t* kTextCorruptBlocks = u"Corrupt file: This file contains corrupt blocks";

    static constexpr int64_t kMax2GB = 0x7FFFFFFF;
    // The most bytes of one INFO item that are read.
    static constexpr int64_t kMaxItemBytes = 64 * 1024;
    static constexpr uint32_t kMaxSampleRate = 96000;

    // One "fmt " chunk completed by the "data" chunk that follows it.
    struct DataSegment {
        uint16_t formatTag = 0;
        uint16_t channels = 0;
        uint32_t sampleRate = 0;
        uint32_t bytesPerSecond = 0;
        uint16_t blockAlign = 0;
        uint16_t bitsPerSample = 0;
        int64_t dataOffset = 0;
        int64_t dataSize = 0;
        // PCM of 1..24 bits that the reader converts; anything else plays
        // silence.
        bool playable = false;
    };

    CWaveInfo(uint16_t volumeKey, const char16_t* path, bool stampDateAdded);
    ~CWaveInfo() override;

    // ---- Format slots.
    void ReadSongInfo() override;
    CBufferReader* CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority) override;
    CTagWriter* CreateTagWriter() override;
    // Opens the file (closing an open one first) and counts the open; a file
    // of 2 GB or more is marked unsupported and not opened.
    bool OpenFile() override;
    void CloseFile() override;
    bool IsTaggedFormat() override { return true; }
    // Forgets the embedded picture, then locates it in the "id3 " chunk.
    bool ReadTagLayout() override;
    // The stored overview: from the "id3 " chunk, else from a "QVOV" item,
    // into the tag handler's rows.
    void ReadOverviewFromTags() override;

    // The first data segment (the one that plays), or null.
    const DataSegment* FirstSegment() const { return m_segments.empty() ? nullptr : &m_segments.front(); }
    const std::vector<DataSegment>& Segments() const { return m_segments; }
    CID3TagHandler& GetTagHandler() { return m_tagHandler; }
    int32_t GetChannelCount() const { return FirstSegment() ? FirstSegment()->channels : 0; }

    // Finds the tag chunk ("id3 ", or "ID3 ") of the RIFF file the reader
    // holds: its data offset and size; false when there is none. The walk
    // descends into "LIST"/"INFO", looks behind the RIFF end for an
    // appended chunk and stays within the file.
    static bool FindTagChunk(Tarvex::CFileReader& file, int64_t& dataOffset, int64_t& dataSize);

private:
    void ParseChunks(Tarvex::CFileReader& file);
    // False: stop the walk.
    bool ParseChunk(Tarvex::CFileReader& file, int64_t containerEnd, bool insideInfo);
    void ReadInfoItem(uint32_t id, const std::vector<uint8_t>& bytes);
    void ReadMarkerItem(const std::string& text);
    bool ReadOverviewItem(const std::vector<uint8_t>& bytes);

    std::unique_ptr<Tarvex::CFileReader> m_file;
    std::vector<DataSegment> m_segments;
    bool m_pendingFormat = false;
    DataSegment m_pending;
    bool m_id3Read = false;
    int64_t m_riffEnd = 0;
    int64_t m_fileSize = 0;
    CID3TagHandler m_tagHandler;
};
