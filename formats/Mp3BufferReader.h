#pragma once

#include "formats/BufferReader.h"
#include "formats/MpegDecoder.h"
#include "formats/MpegSampleReader.h"

#include <memory>

class CMp3Info;
class CMpegFileSource;

// CMp3BufferReader: decodes an MP3 song planar, straight into the blocks,
// sample-exact through the song's frame index. A read that does not continue
// the previous one seeks to the frame that holds its first sample. After
// every seek decision the decoder's stream must stand where the index says
// the next frame begins; when it does not, the song is marked corrupt, the
// decoder closed and the song rescanned.
//
// Threads: constructed and destroyed by the owner (GUI thread or a tool);
// OnThreadStart, PrepareBuffers and ReadFrames run on the reader's worker
// thread (OnThreadStart takes the song's file lock, only ever tried, so a
// stop request ends its wait), or PrepareBuffers and ReadFrames on the
// owner's thread when no worker runs. The decoder is opened (and its file
// and buffers allocated) in PrepareBuffers, never in ReadFrames.
class CMp3BufferReader : public CBufferReader {
public:
    CMp3BufferReader(CMp3Info* song, VAdariroDodAzadoz* cache, bool raisePriority);
    ~CMp3BufferReader() override;

    // Completes the song's frame index from the index stored in its tag
    // (then only the first frame is searched for); when there is none, or
    // it cannot be used, the song is rescanned.
    void OnThreadStart() override;
    bool PrepareBuffers() override;
    // count frames from firstFrame; zeros past the end and while the song is
    // not ready or no decoder is open (then count is returned); 0 when the
    // index and the stream disagree.
    int32_t ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count) override;

    bool IsDecoderOpen() const { return m_opened; }
    int32_t GetSeekCount() const { return m_samples.SeekCount(); }

private:
    class CIndex : public IMpegFrameIndex {
    public:
        explicit CIndex(CMp3Info* song) : m_song(song) {}
        int32_t FrameCount() override;
        int64_t FrameOffset(int32_t k) override;

    private:
        CMp3Info* m_song;
    };
    class CSink : public IMpegCorruptionSink {
    public:
        explicit CSink(CMp3Info* song) : m_song(song) {}
        void SetCorrupt(const char* text) override;

    private:
        CMp3Info* m_song;
    };

    void CloseDecoder();

    CMp3Info* m_mp3;
    CIndex m_index;
    CSink m_sink;
    std::unique_ptr<CMpegDecoder> m_decoder;
    std::unique_ptr<CMpegFileSource> m_source;
    CMpegSampleReader m_samples;
    bool m_opened = false;
};
