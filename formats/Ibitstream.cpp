/*
 * Walks an MPEG audio stream frame by frame over a random-access byte source. The constructor
 * places the position after a leading ID3v2 tag. FindHeader then moves it just past the next valid
 * header, ReadFrameBytes loads the bytes that follow, and GetBits consumes them. The position is
 * shared by these steps, so they must run in that order for each frame.
 */
#include "formats/Ibitstream.h"

#include <cstring>

size_t CMemoryByteSource::ReadAt(int64_t pos, uint8_t* dst, size_t n)
{
    // Checked first so that the subtraction below cannot wrap.
    if (pos < 0 || uint64_t(pos) >= m_size)
        return 0;
    const size_t available = m_size - size_t(pos);
    if (n > available)
        n = available;
    std::memcpy(dst, m_data + pos, n);
    return n;
}

Ibitstream::Ibitstream(IMpegByteSource& source) : m_source(source)
{
    uint8_t tag[10];
    if (m_source.ReadAt(0, tag, 10) == 10 && tag[0] == 'I' && tag[1] == 'D' && tag[2] == '3') {
        // Each size byte carries seven bits: 00 00 02 01 is 2 * 128 + 1 = 257, so audio starts at
        // 267 with the 10-byte tag header.
        const int64_t size = (int64_t(tag[6] & 0x7F) << 21) | (int64_t(tag[7] & 0x7F) << 14) |
                             (int64_t(tag[8] & 0x7F) << 7) | int64_t(tag[9] & 0x7F);
        m_audioStart = 10 + size;
    }
    m_position = m_audioStart;
    m_open = true;
}

bool Ibitstream::FindHeader(uint32_t& word, int64_t start)
{
    if (start > 0) {
        m_position = start;
        m_splitStart = false;
    }
    uint8_t b[4];
    if (m_source.ReadAt(m_position, b, 4) != 4)
        return false;
    uint32_t h = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    // Throughout the loop h holds the four bytes at m_position; each step shifts in the byte at
    // offset 4 and advances by one.
    while (!m_check.IsValidHeader(h)) {
        // Slide one byte.
        uint8_t next;
        if (m_source.ReadAt(m_position + 4, &next, 1) != 1) {
            m_position += 4;
            return false;
        }
        h = (h << 8) | next;
        ++m_position;
    }
    // A frame too short to hold a tag at offset 36 (the last frame of a
    // low-rate stream can be) is simply not an information frame.
    uint8_t tag[4];
    m_infoFrame = m_source.ReadAt(m_position + 36, tag, 4) == 4 &&
                  (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "VBRI", 4) == 0);
    if (!m_haveFirstHeader) {
        m_haveFirstHeader = true;
        m_firstHeader = h & 0xFFFF0CC0u; // sync, version, rate, mode
    }
    m_headerPosition = m_position;
    m_position += 4;
    // The counter starts at -1, so the first header found is frame 0.
    ++m_frameNumber;
    word = h;
    return true;
}

bool Ibitstream::ReadFrameBytes(int n)
{
    m_bitIndex = 0;
    m_frameBytes = 0;
    if (n < 0 || n > kFrameBufferBytes)
        return false;
    const size_t got = m_source.ReadAt(m_position, m_frame, size_t(n));
    // Clears the rest of the buffer, so a short read leaves no bytes of the previous frame. It
    // returns false, but the bytes obtained stay readable.
    std::memset(m_frame + got, 0, sizeof(m_frame) - got);
    m_position += int64_t(got);
    m_frameBytes = int(got);
    return got == size_t(n);
}

uint32_t Ibitstream::GetBits(int n)
{
    const int limit = m_frameBytes * 8;
    if (n <= 0 || m_bitIndex >= limit)
        return 0;
    // The buffer is zero-padded past the frame, so 8 bytes can always be
    // loaded from a byte inside it.
    const uint8_t* p = m_frame + (m_bitIndex >> 3);
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i)
        w = (w << 8) | p[i];
    // The left shift drops bits already read and the right shift keeps the top n. With m_bitIndex
    // 5 and n 4, this yields bits 5 to 8. An offset of up to 7 plus 32 bits fits in the 64 loaded.
    const uint32_t value = uint32_t((w << (m_bitIndex & 7)) >> (64 - n));
    m_bitIndex += n;
    if (m_bitIndex > limit)
        m_bitIndex = limit;
    return value;
}

void Ibitstream::SeekToFrame(int64_t position, int32_t frameNumber)
{
    // The next FindHeader increments this to frameNumber. Until ReadFrameBytes runs again, GetBits
    // returns 0.
    m_frameNumber = frameNumber - 1;
    m_frameBytes = 0;
    m_bitIndex = 0;
    m_position = position;
}
