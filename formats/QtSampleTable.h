#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tarvex {
class CFileReader;
}

// CQtSampleTable: where the AAC access units of a file lie. For an MP4 file
// it reads the first enabled sound track of "moov" (the decoder
// configuration from "stsd"/"esds", the sample sizes of "stsz" or "stz2",
// the chunks of "stsc" with "stco" or "co64", the durations of "stts", the
// first edit of "elst") and the items of the "ilst" list; for a raw ADTS
// stream it builds the same unit list from the frame headers (the
// configuration made from the first header).
//
// One entry point (Open) and a result for every input: a file whose tables
// lie, loop, point past the end or announce huge counts gives a corrupt
// text, never a crash; every count from the file is checked against the
// bytes that hold it, and allocations are capped (kMaxUnits units, item
// values kMaxItemBytes). A unit that lies past the end of the file is kept
// (a cut download) and decodes to silence.
//
// Threads: a plain object, one thread at a time.
class CQtSampleTable {
public:
    static constexpr uint32_t kMaxUnits = 1u << 24;
    static constexpr uint32_t kMaxUnitBytes = 1u << 16;
    static constexpr int64_t kMaxItemBytes = 16 * 1024 * 1024;

    enum class Kind { None, Mp4, Adts };
    struct Unit {
        int64_t offset = 0;
        uint32_t size = 0;
    };
    struct Item {
        uint32_t key = 0;            // the item's type ("\xA9nam", "trkn"...)
        std::vector<uint8_t> value;  // its "data" payload after type and locale
    };

    // Reads the file's tables. False with GetError() set when the file has
    // no AAC track the decoder layer can use.
    bool Open(Tarvex::CFileReader& reader);

    Kind GetKind() const { return m_kind; }
    const std::string& GetError() const { return m_error; }
    const std::vector<uint8_t>& GetConfig() const { return m_config; }
    const std::vector<Unit>& GetUnits() const { return m_units; }
    // Time scale of the track ("mdhd"; the sample rate for ADTS), the sum of
    // its sample durations, and the edit list's start in that scale.
    uint32_t GetTimeScale() const { return m_timeScale; }
    uint64_t GetMediaDuration() const { return m_mediaDuration; }
    int64_t GetEditStart() const { return m_editStart; }
    // Bytes of the units, as a bitrate counts them.
    uint64_t GetDataSize() const { return m_dataSize; }
    // Units that reach past the end of the file.
    uint32_t GetUnitsPastEnd() const { return m_unitsPastEnd; }
    const std::vector<Item>& GetItems() const { return m_items; }

private:
    bool OpenMp4(Tarvex::CFileReader& reader);
    bool OpenAdts(Tarvex::CFileReader& reader);
    bool Fail(const char* why);

    Kind m_kind = Kind::None;
    std::string m_error;
    std::vector<uint8_t> m_config;
    std::vector<Unit> m_units;
    uint32_t m_timeScale = 0;
    uint64_t m_mediaDuration = 0;
    int64_t m_editStart = 0;
    uint64_t m_dataSize = 0;
    uint32_t m_unitsPastEnd = 0;
    std::vector<Item> m_items;
};

// The sample rate an AudioSpecificConfig names (the SBR extension's rate
// when it has one); 0 when the bytes cannot say.
uint32_t ConfigSampleRate(const std::vector<uint8_t>& config);

// True when the bytes begin an ADTS frame header (sync word, layer 0).
bool IsAdtsHeader(const uint8_t* bytes, size_t length);
