#pragma once

#include "formats/BufferReader.h"

#include <memory>

struct OggVorbis_File;
class COggVorbisInfo;

// COggVorbisBufferReader: decodes an Ogg Vorbis song with vorbisfile,
// planar, straight into the blocks (one channel for a mono song, the first
// two of a wider stream). Holds its own file and decoder state and one count
// on the song's open-file count while its stream is open.
//
// Threads: constructed and destroyed by the owner (GUI thread or a tool);
// ReadFrames runs on the reader's worker thread, or on the owner's thread
// when no worker runs. The decoder state is touched by one thread at a time.
class COggVorbisBufferReader : public CBufferReader {
public:
    COggVorbisBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority);
    ~COggVorbisBufferReader() override;

    // count frames from firstFrame. Returns count when all arrived; else the
    // rest is zero-filled and the result is 0 (also when the seek failed or
    // no stream is open).
    int32_t ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count) override;

    bool IsStreamOpen() const { return m_decoder != nullptr; }
    // Decoding holes met so far (each one a notice, not the end).
    int32_t GetHoleCount() const { return m_holes; }

private:
    bool OpenStream();
    void CloseStream();

    std::unique_ptr<OggVorbis_File> m_decoder;
    bool m_holdsOpenCount = false;
    int32_t m_holes = 0;
};
