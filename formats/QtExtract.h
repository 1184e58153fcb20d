#pragma once

#include "formats/QtSampleTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSongInfo;

namespace Tarvex {
class CFileReader;
}
namespace platform {
class AacDecoder;
}

// The decoding layer of MP4/M4A and raw ADTS AAC files. The program's
// callers know it by the entry points of a movie toolkit (a status record
// filled at start-up, a movie opener that also reads the tags and the
// bitrate, an extractor that turns a movie into blocks of float samples);
// here it finds the access units through the file's own tables
// (formats/QtSampleTable.h) and decodes them with the platform's AAC
// decoder (platform/AacDecoder.h).
//
// Output: at most 2 channels (more are downmixed), planar 32-bit floats at
// the stream's own rate, starting after the encoder's priming that the edit
// list names and counting every access unit in full (the frames ffmpeg
// delivers for the file). Seeks are frame-exact: the decoder restarts two
// access units before each run of kUnitsPerRun units, so every sample comes
// out the same whatever order the blocks are read in.
//
// Threads: one extractor belongs to one thread at a time (the song record's
// while it reads tags, or a buffer reader's worker).
namespace QTVNX {

// The status record of the decoding layer, filled once before any thread
// starts. Here the layer is always present; tests inject "not initialised".
struct QuickTimeStatus {
    bool initialised = false;
    bool version7OrLater = false;
    bool moviesEntered = false;
};
const QuickTimeStatus& DetectQuickTime();
// Replaces the status record (tests only); null restores the detected one.
void SetQuickTimeStatusForTesting(const QuickTimeStatus* status);
inline bool IsQuickTimeAvailable() { return DetectQuickTime().initialised; }

constexpr double kMaxSampleRate = 96000.0;

class CQtExtractor {
public:
    CQtExtractor();
    virtual ~CQtExtractor();
    CQtExtractor(const CQtExtractor&) = delete;
    CQtExtractor& operator=(const CQtExtractor&) = delete;

    virtual bool OpenForExtraction(const std::u16string& path) = 0;
    virtual int32_t ReadFrames(float* left, float* right, int64_t start, int32_t count) = 0;
    virtual void Close() = 0;
    virtual double GetSampleRate() = 0;
    virtual double GetLengthInFrames() = 0;
    virtual double GetDataSize() = 0;
    virtual bool IsMono() = 0;
    // Fills the song's tag columns from the file's items and its bitrate.
    virtual void ReadMetadata(CSongInfo* song);
    // Opens the file's tables and the decoder. False when the layer is not
    // initialised or older than version 7; true when a movie is already
    // open. A file that does not open still answers true: callers learn it
    // from HasMovie and GetError.
    virtual bool OpenMovie(const std::u16string& path);

    bool HasMovie() const { return m_opened; }
    const std::string& GetError() const { return m_error; }
    double GetDurationSeconds() const { return m_duration; }
    CQtSampleTable::Kind GetKind() const { return m_table.GetKind(); }
    const CQtSampleTable& GetTable() const { return m_table; }
    // Units of the stream that lie past the end of the file or are too
    // large (they decode as silence).
    uint32_t GetDamagedUnits() const { return m_table.GetUnitsPastEnd(); }

protected:
    bool m_opened = false;
    std::string m_error;
    double m_duration = 0.0;
    CQtSampleTable m_table;
    std::unique_ptr<Tarvex::CFileReader> m_reader;
    // The stream as the decoder delivers it.
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    uint32_t m_framesPerUnit = 0;
    int64_t m_skipFrames = 0;
};

class QtExtract : public CQtExtractor {
public:
    // Units decoded from one restart of the decoder (after two units of
    // pre-roll).
    static constexpr int64_t kUnitsPerRun = 64;
    static constexpr int kPreRollUnits = 2;

    QtExtract();
    ~QtExtract() override;

    bool OpenForExtraction(const std::u16string& path) override;
    // Zero-fills both buffers, then delivers count frames from start (right
    // stays zero for a mono stream). Returns the frames delivered: fewer at
    // the end of the stream, 0 when not ready. A unit that does not decode
    // is silence (counted in GetDecodeErrors).
    int32_t ReadFrames(float* left, float* right, int64_t start, int32_t count) override;
    void Close() override;
    double GetSampleRate() override;
    double GetLengthInFrames() override;
    double GetDataSize() override;
    bool IsMono() override { return m_channels == 1; }
    bool OpenMovie(const std::u16string& path) override;

    bool IsReady() const { return m_ready; }
    int64_t GetPosition() const { return m_position; }
    uint32_t GetDecodeErrors() const { return m_decodeErrors; }
    // Times the decoder restarted away from the next unit (tests).
    uint32_t GetSeekCount() const { return m_seeks; }

private:
    bool RestartDecoder();
    bool DecodeUnit(int64_t unit, bool keep);
    bool LoadUnit(int64_t unit);

    std::unique_ptr<platform::AacDecoder> m_decoder;
    bool m_ready = false;
    int64_t m_position = 0;
    int64_t m_nextUnit = -1;    // the unit the decoder state follows on
    int64_t m_decodedUnit = -1; // the unit whose samples are held
    std::vector<float> m_unitSamples; // interleaved, m_channels per frame
    std::vector<uint8_t> m_unitBytes;
    uint32_t m_decodeErrors = 0;
    uint32_t m_seeks = 0;
};

} // namespace QTVNX
