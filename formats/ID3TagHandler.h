#pragma once

#include "core/FileReader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSongInfo;
class CID3V2GenreFormatter;

// CID3TagHandler: the ID3v2 tag reader and writer of the formats that keep
// their tags in ID3v2 (the tag at the start of an MP3 file, the "id3 " and
// "ID3 " chunks of WAV and AIFF). It reads the standard frames into the song
// record, the program's own analysis items (GEOB frames described
// "Tarvex ...") and the gain frame, and writes them back, keeping the frames
// it does not produce.
//
// Versions are one word, major x 256 + minor: 0x0200, 0x0300, 0x0400.
//
// Every length taken from a file is checked against what remains of its
// frame and tag before use; frame bodies are read into buffers capped at
// kMaxFrameRead, pictures are refused above kMaxPictureBytes.
//
// Threads: no lock of its own; one thread at a time (the thread reading or
// writing the song's tags).
class CID3TagHandler {
public:
    static constexpr int kTextBufferSize = 256;
    static constexpr int64_t kMaxPictureBytes = 16 * 1024 * 1024;
    static constexpr int64_t kMaxFrameRead = 4 * 1024 * 1024;
    static constexpr int kOverviewRows = 240;
    static constexpr int kOverviewRowBytes = 16;
    static constexpr int kOverviewBytes = kOverviewRows * kOverviewRowBytes;

    // Frame indices of FrameIdFor.
    enum FrameIndex {
        kTitle = 0, kArtist, kAlbum, kGenre, kComment, kGrouping, kRemixer, kLabel, kComposer,
        kYear, kBpm, kBpm100, kGain, kGeob, kUserText, kProgramBpm, kProgramGain, kKey, kPicture
    };

    CID3TagHandler();
    ~CID3TagHandler();
    CID3TagHandler(const CID3TagHandler&) = delete;
    CID3TagHandler& operator=(const CID3TagHandler&) = delete;

    // Clears every field (the genre formatter pointer is dropped without
    // being deleted: used at construction).
    void Reset();
    // Deletes the genre formatter.
    void Release();

    // ---- Reading.
    bool ParseTagHeader(Tarvex::CFileReader* file, int64_t* bytesRead, int* version, int* flags, int64_t* size,
                        int64_t* totalLength, int64_t* framesEnd);
    bool ReadFrameHeader(Tarvex::CFileReader& reader, int64_t& bytesRead, int version, uint32_t& id, int64_t& size,
                         int& flags, int& firstByte);
    // Reads the tag at the file's position into the song (which may be
    // null); *tagLength must be 0 on entry and is the tag's total length on
    // return, with the file at the tag's end.
    bool ReadTags(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength);
    // Locates the kept picture only.
    void ReadPictureInfo(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength);
    // Reads every Overview item of version 1.5 into the song's overview
    // (made when the song has none and its format has overviews).
    void ReadOverview(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength);
    // Before a write: the song's overview, when every row is built, becomes
    // the rows to write (0x00 as 0x01, 0xFF as 0xFE); otherwise the rows the
    // file holds are kept as they are.
    void TakeOverviewFrom(CSongInfo* song);
    // Finds the first Offsets_ item of version 1.2, keeps its payload and
    // hands it to ApplyFrameOffsets; true when one was found and taken.
    bool ReadFrameOffsets(Tarvex::CFileReader* file, CSongInfo* song, int64_t* tagLength);
    // For an MP3 song: its stored-index reader on the payload (true when the
    // song took it); any other song skips the payload (false).
    static bool ApplyFrameOffsets(CSongInfo* song, const uint8_t* payload, size_t length);
    bool ReadId3v1(Tarvex::CFileReader& file, CSongInfo* song);
    // The tag's total length when one starts at the file's position (the file
    // is then after it), else 0 and the file where it was.
    int64_t SkipTag(Tarvex::CFileReader& file);

    // ---- Text helpers.
    // The 16-bit units or bytes up to the first zero (unit) within length.
    static std::u16string DecodeText(const uint8_t* bytes, size_t length, int encoding);
    // As the frame text buffer keeps it: at most 254 bytes (UTF-16) or 255.
    static std::u16string DecodeFrameText(const uint8_t* bytes, size_t length, int encoding);
    static float ParseBpmText(const std::u16string& text);
    // "(17)" -> the ID3v1 genre name; "(x)Text" -> "Text"; empty -> none.
    static std::optional<std::u16string> DecodeId3v1Genre(const std::string& text);
    static const char* Id3v1GenreName(int index); // null outside 0..147
    static uint32_t FrameIdFor(int version, int index);
    static bool IsKnownFrameId(uint32_t id);
    // Encodes as ISO-8859-1 (encoding 0, cut to 255 characters above 256)
    // or UTF-16 with FF FE (encoding 1, cut to 126 characters above 254).
    static std::vector<uint8_t> EncodeText(const std::u16string& text, int& encoding);

    // ---- Writing (the file is a stdio stream opened for reading and
    // writing, positioned at the tag's start).
    bool WriteTagInPlace(std::FILE* file, CSongInfo* song);
    bool WriteTagInPlaceOrGrow(std::FILE* file, CSongInfo* song, int64_t* newLength);
    // A complete new tag at the output's position, keeping the input tag's
    // other frames; the input (may be null) is left where its audio begins.
    bool WriteNewTag(std::FILE* output, std::FILE* input, CSongInfo* song);
    bool WriteId3v1(std::FILE* file, CSongInfo* song);
    // The 128-byte ID3v1 block of the song.
    static std::vector<uint8_t> BuildId3v1(CSongInfo* song);
    // The frames the program produces, appended to out (measured only when
    // out is null); returns the byte count.
    int64_t BuildFrames(std::vector<uint8_t>* out, CSongInfo* song, int version);
    // The old tag's frames to keep (frames: the raw frames area).
    int64_t CopyOtherFrames(std::vector<uint8_t>* out, const uint8_t* frames, size_t framesLength, int version,
                            bool keepOverview, bool keepOffsets, bool keepMarkers, bool replacePicture,
                            bool* overran);

    // ---- In-place item updates (file at the tag's start; true when written).
    // Each change is written with one positioned write and synced, so a
    // process stopped at any moment leaves the old bytes or the new ones.
    bool UpdateGainInPlace(std::FILE* file, double gainDb);
    bool UpdateOverviewInPlace(std::FILE* file);
    bool UpdateMarkersInPlace(std::FILE* file, CSongInfo* song);
    bool UpdateMarkers2InPlace(std::FILE* file, CSongInfo* song);
    // Markers_ and Markers2 together, in one write of the span holding
    // both; true when both were written (a found item that fits is written
    // even when the other is absent or does not fit).
    bool UpdateMarkerItemsInPlace(std::FILE* file, CSongInfo* song);

    // ---- Item payloads (shared with the tests and the other containers).
    static std::vector<uint8_t> BuildMarkersPayload(CSongInfo* song);
    static std::vector<uint8_t> BuildBeatGridPayload(CSongInfo* song);
    static std::vector<uint8_t> BuildAutotagsPayload(CSongInfo* song);
    // The GEOB body (encoding byte, envelope, payload) of an item.
    static std::vector<uint8_t> BuildGeobBody(const char* name, int major, int minor, const std::vector<uint8_t>& payload);
    // Reads one Markers_ payload of the given version (0x0205, 0x0203,
    // 0x0202, 0x0104) into the song.
    static void ReadMarkersPayload(const uint8_t* payload, size_t length, int itemVersion, CSongInfo* song, bool merge);
    static void ReadBeatGridPayload(const uint8_t* payload, size_t length, CSongInfo* song);
    static void EncodeSevenBit(std::vector<uint8_t>& out, uint32_t value, int bytes);
    static uint32_t DecodeSevenBit(const uint8_t* bytes, int count);
    // The gain frame body for the version (RVA2 or RVAD/RVA).
    static std::vector<uint8_t> BuildGainBody(int version, double gainDb);

    // ---- State of the last read.
    bool IsTagWritable() const { return !m_tagNotWritable; }
    bool IsTagUnsynchronised() const { return m_tagUnsynchronised; }
    bool HasId3v1() const { return m_id3v1Found; }
    bool HasOverviewItem() const { return m_overviewFound; }
    bool IsOverviewValid() const { return m_overviewValid; }
    // The 3,840 overview bytes (240 rows of 16) read or to be written; empty
    // when none.
    std::vector<uint8_t>& OverviewRows() { return m_overviewRows; }
    const std::vector<uint8_t>& FrameOffsetsPayload() const { return m_frameOffsets; }
    int GetLastVersion() const { return m_lastVersion; }
    bool FoundStandardBpm() const { return m_standardBpmFound; }
    bool FoundBpm100() const { return m_bpm100Found; }
    bool FoundFractionalBpm() const { return m_fractionalBpmFound; }
    bool FoundProgramBpm() const { return m_programBpmFound; }
    float GetProgramBpm() const { return m_programBpm; }
    bool FoundProgramGain() const { return m_programGainFound; }
    float GetProgramGain() const { return m_programGain; }
    // Picture kept by the last read: type -1 when none.
    int GetPictureType() const { return m_pictureType; }
    const std::string& GetPictureMime() const { return m_pictureMime; }
    int64_t GetPictureFramePosition() const { return m_pictureFramePosition; }
    int64_t GetPictureDataPosition() const { return m_pictureDataPosition; }
    int64_t GetPictureDataLength() const { return m_pictureDataLength; }
    CID3V2GenreFormatter* GetGenreFormatter() { return m_genreFormatter; }

private:
    struct FrameInfo;
    template <typename Handler>
    bool WalkFrames(Tarvex::CFileReader* file, int64_t* tagLength, bool removeUnsynch, bool pictureFlags,
                    Handler&& handler);
    void HandleFrame(const FrameInfo& frame, const std::vector<uint8_t>& body, CSongInfo* song, bool& markersRead,
                     bool& commentSeen);
    void HandleGeob(const FrameInfo& frame, const std::vector<uint8_t>& body, CSongInfo* song, bool& markersRead);
    void HandlePicture(const FrameInfo& frame, const std::vector<uint8_t>& body, CSongInfo* song);
    void HandleGain(const FrameInfo& frame, const std::vector<uint8_t>& body, CSongInfo* song);
    void ApplyBpmChoice(CSongInfo* song);
    void ResetReadState();
    bool ReadOldTag(std::FILE* file, int64_t start, std::vector<uint8_t>& tag, int& version, int& flags,
                    int64_t& headerBytes, int64_t& totalLength, int64_t& framesEnd);
    bool WriteTagInPlaceImpl(std::FILE* file, CSongInfo* song, bool mayGrow, int64_t* newLength);
    // Reads the tag at the file's position for patching bytes in place and
    // leaves the position where it was; false when there is no tag to
    // patch there (none, damaged, or unsynchronised: its positions are not
    // the file's).
    bool ReadTagForPatching(std::FILE* file, int64_t& start, std::vector<uint8_t>& tag, int& version,
                            int64_t& headerBytes, int64_t& framesEnd);
    // Finds a GEOB item of the name and version in the tag at the file's
    // position; payload offset (absolute) and length.
    bool FindItemInPlace(std::FILE* file, const char* name, int major, int minor, int64_t& payloadStart,
                         int64_t& payloadLength);

    uint8_t m_text[kTextBufferSize + 4] = {};
    bool m_standardBpmFound = false;
    int m_standardBpm = 0;
    // The rows read, into the song's overview.
    void DeliverOverview(CSongInfo* song);

    bool m_overviewFound = false;
    bool m_overviewValid = false;
    bool m_id3v1Found = false;
    bool m_tagNotWritable = false;
    bool m_tagUnsynchronised = false;
    bool m_frameUnsynchronised = false;
    bool m_bpm100Found = false;
    float m_bpm100 = 0.0f;
    bool m_fractionalBpmFound = false;
    float m_fractionalBpm = 0.0f;
    bool m_programBpmFound = false;
    float m_programBpm = 0.0f;
    bool m_programGainFound = false;
    float m_programGain = 0.0f;
    float m_thirdAutotagsValue = 0.0f;
    int m_lastVersion = 0;
    int m_pictureType = -1;
    std::string m_pictureMime;
    int64_t m_pictureFramePosition = -1;
    int64_t m_pictureDataPosition = -1;
    int64_t m_pictureDataLength = 0;
    std::vector<uint8_t> m_overviewRows;
    std::vector<uint8_t> m_frameOffsets;
    CID3V2GenreFormatter* m_genreFormatter = nullptr;
};
