#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/MpegHeaderCheck.h"

// Random-access bytes of an MPEG audio file. The decoder reads through this
// so it works on memory and on files alike.
class IMpegByteSource {
public:
    virtual ~IMpegByteSource() = default;
    virtual int64_t Size() const = 0;
    // Copies up to n bytes at pos into dst; returns how many were copied.
    virtual size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) = 0;
};

// A byte source over a caller's buffer, which must outlive it.
class CMemoryByteSource : public IMpegByteSource {
public:
    CMemoryByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int64_t Size() const override { return int64_t(m_size); }
    size_t ReadAt(int64_t pos, uint8_t* dst, size_t n) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

// The MPEG audio bitstream: finds frame headers (sliding byte by byte over
// anything that is not one, which is how decoding resynchronises after
// damaged data), holds the current frame's bytes and reads bits from them.
// Used by one decoder on one thread.
class Ibitstream {
public:
    // Frame buffer size: more than the longest frame the header test admits
    // (1,729 bytes: layer II, 384 kbit/s, 32 kHz, padded). Longer frames are
    // refused.
    static constexpr int kFrameBufferBytes = 1732;

    // Opens the stream on the source; an ID3v2 tag at the start is skipped.
    explicit Ibitstream(IMpegByteSource& source);

    bool IsOpen() const { return m_open; }

    // Finds the next valid header at or after the current position (or at
    // start, when start > 0). Returns the header word; the position is then
    // just after its 4 bytes.
    bool FindHeader(uint32_t& word, int64_t start);

    // Reads the n bytes after the header into the frame buffer.
    bool ReadFrameBytes(int n);

    // The next n bits (n <= 32) of the frame buffer, most significant first;
    // zeros past the bytes read.
    uint32_t GetBits(int n);

    int32_t GetFrameNumber() const { return m_frameNumber; }
    int64_t GetFileSize() const { return m_source.Size(); }
    int64_t GetFilePosition() const { return m_position; }
    int64_t GetHeaderPosition() const { return m_headerPosition; }
    int64_t GetAudioStart() const { return m_audioStart; }
    bool IsInfoFrame() const { return m_infoFrame; }
    bool IsSplitStart() const { return m_splitStart; }

    // Sets the frame counter to frameNumber - 1 and the position; the caller
    // reads the header there.
    void SeekToFrame(int64_t position, int32_t frameNumber);

    const uint8_t* FrameBytes() const { return m_frame; }
    int FrameByteCount() const { return m_frameBytes; }
    int BitsRead() const { return m_bitIndex; }

private:
    IMpegByteSource& m_source;
    uint8_t m_frame[kFrameBufferBytes + 8] = {};
    int m_frameBytes = 0;
    int m_bitIndex = 0;
    int32_t m_frameNumber = -1;
    int64_t m_position = 0;
    int64_t m_headerPosition = 0;
    int64_t m_audioStart = 0;
    CMpegHeaderCheck m_check;
    bool m_infoFrame = false;
    bool m_open = false;
    bool m_splitStart = false;
    bool m_haveFirstHeader = false;
    uint32_t m_firstHeader = 0;
};
