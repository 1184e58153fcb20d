#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/Ibitstream.h"
#include "formats/Layer3Decoder.h"
#include "formats/MpegHeader.h"
#include "formats/SynthesisFilter.h"

// Where the decoder reports damaged data: the song record marks itself
// corrupt with the text (it keeps the first text it is given).
class IMpegCorruptionSink {
public:
    virtual ~IMpegCorruptionSink() = default;
    virtual void SetCorrupt(const char* text) = 0;
};

// Decodes the frames of an MPEG audio stream (layers I, II and III) to
// planar 32-bit float PCM, one frame per call, for the MP3 buffer reader.
// Frames that cannot be decoded become a frame of silence, so later frames
// keep the positions the frame index gives them. A decoder is used by one
// reader thread at a time.
class CMpegDecoder {
public:
    // Longest frame in samples per channel; DecodeFrame's arrays hold this.
    static constexpr int kMaxFrameSamples = 1152;

    CMpegDecoder() = default;
    ~CMpegDecoder() { Close(); }
    CMpegDecoder(const CMpegDecoder&) = delete;
    CMpegDecoder& operator=(const CMpegDecoder&) = delete;

    // Opens the stream with the file's facts from the frame scan: layer,
    // samples per frame, channel mode, MPEG-1 flag (1) or MPEG-2 (0) and
    // sampling-rate index. The first header is read at firstFrameOffset
    // (0: the start of the audio, after an ID3v2 tag). The source and the
    // sink must outlive the decoder (or the next Close).
    bool Open(IMpegByteSource& source, int fileLayer, int samplesPerFrame, int channelMode, int mpeg1Flag,
              int rateIndex, int64_t firstFrameOffset, IMpegCorruptionSink* sink = nullptr);

    // Decodes the frame whose header was read last and reads the next
    // header. Returns the samples written over both channels (0 at the end
    // of the stream). A frame that cannot be decoded is written as
    // samples-per-frame zeros per channel. right may be null for a
    // single-channel file, which writes left only.
    int32_t DecodeFrame(float* left, float* right);

    // Positions the stream at the frame that starts at filePosition. The
    // synthesis filters (and the layer III reservoir and overlap) start
    // empty there.
    bool Seek(int64_t filePosition, int32_t frameNumber);

    void Close();

    bool IsOpen() const { return m_stream != nullptr; }
    bool IsEndOfStream() const { return m_endOfStream; }
    // File position of the header that the next DecodeFrame decodes.
    int64_t GetCurrentHeaderPosition() const { return m_stream ? m_stream->GetHeaderPosition() : 0; }
    int32_t GetFrameNumber() const { return m_stream ? m_stream->GetFrameNumber() : 0; }
    bool IsSingleChannel() const { return m_singleChannel; }
    int32_t GetSamplesPerFrame() const { return m_samplesPerFrame; }

    // Set only around reads for the overview builder: then layer III frames
    // whose data lies before the reservoir are counted as errors.
    void SetCountUnderflows(bool on) { m_countUnderflows = on; }

    // What the last DecodeFrame got from the frame itself before any
    // silence was put in its place: the sample count, 0 when the frame was
    // skipped, -1 when its layer III data lay before the reservoir.
    int32_t GetLastFrameResult() const { return m_lastFrameResult; }

    // The first corrupt text this decoder gave since Open (empty: none).
    const std::string& GetCorruptText() const { return m_corruptText; }

private:
    void MarkCorrupt(const char* text);
    int32_t DecodeLayer1(float* left, float* right);
    int32_t DecodeLayer2(float* left, float* right);

    IMpegCorruptionSink* m_sink = nullptr;
    std::unique_ptr<Ibitstream> m_stream;
    std::unique_ptr<CMpegHeader> m_header;
    std::unique_ptr<CSynthesisFilter> m_filters[2];
    std::unique_ptr<CLayer3Decoder> m_layer3;
    CCrc16* m_crc = nullptr;
    int m_channelMode = 0;
    int m_fileLayer = 0;
    int m_samplesPerFrame = 0;
    int m_fileVersionBit = 1;
    int m_fileRateIndex = 0;
    bool m_singleChannel = false;
    bool m_endOfStream = false;
    bool m_markedCorrupt = false;
    uint32_t m_errorCount = 0;
    int32_t m_lastFrameResult = 0;
    bool m_countUnderflows = false;
    std::string m_corruptText;
};
