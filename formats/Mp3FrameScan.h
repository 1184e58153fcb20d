#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/Ibitstream.h"
#include "formats/MpegHeaderCheck.h"

// Frame offsets found by a running scan, in chunks of 4,096 so offsets
// already found never move while the scan goes on.
class CFrameOffsetList {
public:
    static constexpr int kChunkSize = 4096;

    void Append(int32_t offset);
    int32_t Count() const;
    // Copies every offset, in order, into one array.
    std::vector<int32_t> ToVector() const;
    void Free() { m_chunks.clear(); }

private:
    struct Chunk {
        int32_t offsets[kChunkSize];
        int32_t used = 0;
    };
    std::vector<std::unique_ptr<Chunk>> m_chunks;
};

// The scan's header acceptance: the header test and, besides, a known rate,
// a bitrate that is neither free format nor reserved, and a known layer.
bool IsAcceptedFrameHeader(CMpegHeaderCheck& check, uint32_t word);

// Frames a stream start must show before it is believed: the header itself
// and the ones after it, each found exactly where the previous frame ends.
constexpr int kMp3StreamStartFrames = 4;

// True when an accepted frame header at position starts a run of
// kMp3StreamStartFrames frames whose headers agree (MpegHeadersAgree) and
// whose lengths chain, or a shorter such run that ends exactly with the data
// (the end of the file, a 128-byte ID3v1 tag that closes it, or a last frame
// cut by the end). A chance sync word in PCM, text or other data passes the
// header test now and then; a chain of agreeing frames it does not.
bool IsMpegStreamStart(IMpegByteSource& source, CMpegHeaderCheck& check, int64_t position);

// Corrupt texts the frame scan gives the song record.
extern const char kMp3TextNoValidFrames[];
extern const char kMp3TextInvalidAudioData[];
extern const char kMp3TextMultipleLayers[];

// The frame scan of an MP3 file, run in steps: tests every 4 bytes for a
// frame header (sliding by one byte where none is), indexes each accepted
// frame's offset (a frame that does not follow the previous one exactly, the
// first among them, is accepted only where IsMpegStreamStart holds), counts
// the frames' versions, rates, layers and modes, and at the end takes the
// majority of each. The song record drives it from its reader's thread;
// one object is used by one thread at a time.
class CMp3FrameScan {
public:
    // Starts a scan of the source's audio, which begins at audioStart (after
    // the ID3v2 tag).
    void Start(IMpegByteSource& source, int64_t audioStart);

    // Scans until n more frames were accepted or the end was reached.
    // Returns true when the scan is complete. The source must stay valid
    // while the scan runs.
    bool Step(int n);

    bool IsComplete() const { return m_complete; }
    // Scan position / file size, 0..1.
    float Progress() const;

    // Results, valid once complete.
    const std::vector<int32_t>& Offsets() const { return m_offsets; }
    int32_t FrameCount() const { return m_frameCount; }
    int Mpeg1Flag() const { return m_mpeg1; }
    int RateIndex() const { return m_rateIndex; }
    int Layer() const { return m_layer; }
    int ChannelMode() const { return m_channelMode; }
    bool Stereo() const { return m_stereo; }
    uint32_t TotalSamples() const { return m_totalSamples; }
    int32_t Size() const { return m_size; }
    double AverageBitrate() const { return m_averageBitrate; }
    double SampleRate() const { return m_sampleRate; }
    int32_t SamplesPerFrame() const { return MpegSamplesPerFrame(m_layer, m_mpeg1 == 1); }

    // Corrupt texts in the order they were found (the song record keeps
    // the first); empty for a sound file.
    const std::vector<std::string>& CorruptTexts() const { return m_corruptTexts; }

private:
    bool ReadWord(int64_t at, uint32_t& word);
    void Finish();

    IMpegByteSource* m_source = nullptr;
    std::unique_ptr<CMpegHeaderCheck> m_check;
    CFrameOffsetList m_list;
    std::vector<int32_t> m_offsets;
    int64_t m_fileSize = 0;
    int64_t m_position = 0;
    int64_t m_lastAccepted = 0; // position after the last accepted header, 0 = none
    int32_t m_lastLength = 0;
    uint32_t m_versionCount[2] = {};
    uint32_t m_rateCount[4] = {};
    uint32_t m_layerCount[4] = {};
    uint32_t m_singleCount = 0, m_otherModeCount = 0;
    uint32_t m_modeCount[4] = {};
    double m_bitrateSum = 0;
    int32_t m_frameCount = 0;
    int m_mpeg1 = 0, m_rateIndex = 0, m_layer = 0, m_channelMode = 0;
    bool m_stereo = false;
    uint32_t m_totalSamples = 0;
    int32_t m_size = 0;
    double m_averageBitrate = 0, m_sampleRate = 0;
    bool m_complete = false;
    bool m_started = false;
    std::vector<std::string> m_corruptTexts;
};

// Display texts of a song's audio facts.
std::string FormatMp3BitrateText(double bitsPerSecond);   // "%.1fkbps"
std::string FormatMp3SizeText(int32_t bytes);             // "%03.1fMB"
std::string FormatMp3SampleRateText(double rate);         // "%.1fk"
