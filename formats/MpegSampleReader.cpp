#include "formats/MpegSampleReader.h"

#include <algorithm>
#include <cstring>

CMpegSampleReader::CMpegSampleReader(CMpegDecoder& decoder, IMpegFrameIndex& index)
    : m_decoder(decoder), m_index(index)
{
}

int32_t CMpegSampleReader::DecodeOne(float* left, float* right)
{
    const int32_t s = m_decoder.GetSamplesPerFrame();
    const int channels = m_decoder.IsSingleChannel() ? 1 : 2;
    if (!m_decoder.IsEndOfStream()) {
        const int32_t n = m_decoder.DecodeFrame(left, right) / channels;
        if (n == s)
            return s;
    }
    std::memset(left, 0, sizeof(float) * size_t(s));
    if (right)
        std::memset(right, 0, sizeof(float) * size_t(s));
    return s;
}

void CMpegSampleReader::CopyBuffered(float*& left, float*& right, int32_t& remaining)
{
    const int32_t k = std::min(remaining, std::max(0, m_buffered - m_readIndex));
    if (k > 0) {
        std::memcpy(left, m_left + m_readIndex, sizeof(float) * size_t(k));
        if (right)
            std::memcpy(right, m_right + m_readIndex, sizeof(float) * size_t(k));
        left += k;
        if (right)
            right += k;
        remaining -= k;
        m_readIndex += k;
    }
    if (m_readIndex >= m_buffered)
        m_buffered = m_readIndex = 0;
}

bool CMpegSampleReader::Deliver(float* left, float* right, int32_t count)
{
    const int32_t s = m_decoder.GetSamplesPerFrame();
    int32_t remaining = count;
    CopyBuffered(left, right, remaining);
    while (remaining >= s) {
        DecodeOne(left, right);
        left += s;
        if (right)
            right += s;
        remaining -= s;
    }
    if (remaining == 0)
        return true;
    m_buffered = DecodeOne(m_left, right ? m_right : nullptr);
    m_readIndex = 0;
    CopyBuffered(left, right, remaining);
    return remaining == 0;
}

int32_t CMpegSampleReader::Read(float* left, float* right, int64_t first, int32_t count)
{
    if (count <= 0)
        return 0;
    if (m_decoder.IsSingleChannel())
        right = nullptr;
    if (!m_decoder.IsOpen() || m_index.FrameCount() <= 0) {
        std::memset(left, 0, sizeof(float) * size_t(count));
        if (right)
            std::memset(right, 0, sizeof(float) * size_t(count));
        return count;
    }
    m_lostSync = false;
    const int32_t s = m_decoder.GetSamplesPerFrame();
    // A read that continues the previous one goes on from the frame it
    // left buffered, also when the decoder has already read past the last
    // frame: decoding that frame again after a seek would start it from
    // empty filters (and, in layer III, without its reservoir).
    const bool bufferedLeft = m_buffered > m_readIndex;
    if (first != m_position || (m_decoder.IsEndOfStream() && !bufferedLeft)) {
        if (first < 0 || first / s >= m_index.FrameCount()) {
            // No frame holds these samples (the index has no offset to
            // seek to): zeros, and the next read seeks.
            std::memset(left, 0, sizeof(float) * size_t(count));
            if (right)
                std::memset(right, 0, sizeof(float) * size_t(count));
            m_buffered = m_readIndex = 0;
            m_position = -1;
            return count;
        }
        const int32_t k = int32_t(first / s);
        ++m_seekCount;
        m_decoder.Seek(m_index.FrameOffset(k), k);
        m_position = int64_t(s) * k;
        m_buffered = DecodeOne(m_left, m_right);
        m_readIndex = int32_t(first - m_position);
        m_position = first;
    }
    // The frame the decoder decodes next must start where the index says.
    const int64_t next = (m_buffered - m_readIndex - 1 + m_position + s) / s;
    if (next < m_index.FrameCount() && m_index.FrameOffset(int32_t(next)) != m_decoder.GetCurrentHeaderPosition()) {
        m_lostSync = true;
        m_position = -1;
        return 0;
    }
    if (Deliver(left, right, count))
        m_position += count;
    return count;
}
