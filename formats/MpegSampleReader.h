#pragma once

#include <cstdint>

#include "formats/MpegDecoder.h"

// The frame index as the sample reader sees it: the number of frames and
// the file offset of frame k.
class IMpegFrameIndex {
public:
    virtual ~IMpegFrameIndex() = default;
    virtual int32_t FrameCount() = 0;
    virtual int64_t FrameOffset(int32_t k) = 0;
};

// Sample-exact reads of an MPEG audio file through its frame index: the
// core of the MP3 buffer reader's ReadFrames. A read that continues the
// previous one decodes on; any other read seeks to the frame that holds its
// first sample and skips the samples before it. After a seek the layer III
// reservoir and the filters start empty, so callers read a pre-roll before
// a discontinuity when they need the output bit-identical to a sequential
// decode. A frame that does not decode becomes a frame of silence, so every
// later frame stays where the index puts it. After each seek decision the
// reader checks that the decoder's stream stands where the index says the
// next frame begins.
// Used by one reader thread at a time, as the decoder is.
class CMpegSampleReader {
public:
    CMpegSampleReader(CMpegDecoder& decoder, IMpegFrameIndex& index);

    // Reads count samples per channel starting at sample frame first into
    // left (and right for two channels; right may be null for one).
    // Returns count, with zeros past the end of the stream; 0 when the
    // index and the stream disagree (then LostSynchronisation is true and
    // the next read seeks).
    int32_t Read(float* left, float* right, int64_t first, int32_t count);

    bool LostSynchronisation() const { return m_lostSync; }
    int32_t SeekCount() const { return m_seekCount; }
    // Forgets the position, so the next read seeks.
    void Invalidate() { m_position = -1; }

private:
    int32_t DecodeOne(float* left, float* right);
    bool Deliver(float* left, float* right, int32_t count);
    void CopyBuffered(float*& left, float*& right, int32_t& remaining);

    CMpegDecoder& m_decoder;
    IMpegFrameIndex& m_index;
    float m_left[CMpegDecoder::kMaxFrameSamples] = {};
    float m_right[CMpegDecoder::kMaxFrameSamples] = {};
    int32_t m_buffered = 0;
    int32_t m_readIndex = 0;
    int64_t m_position = -1;
    int32_t m_seekCount = 0;
    bool m_lostSync = false;
};
