/*
 * Turns a requested run of an AIFF song's frames into interleaved floats, reading the bytes from
 * disk at each request. The constructor copies the song's parsed Format and opens a file of its
 * own, so the song must have been parsed before its reader is made. Whatever cannot be read comes
 * out as silence, since ReadRawFrames has no way to report an error.
 */
#include "formats/AiffBufferReader.h"

#include "core/TextConversion.h"
#include "formats/PcmConversion.h"
#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <cstring>

CAiffBufferReader::CAiffBufferReader(CAiffInfo* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CCachedBufferReader(song, cache, raisePriority), m_aiff(song)
{
    if (song != nullptr) {
        m_format = song->GetFormat();
        if (song->HasPath()) {
            m_file = platform::RandomAccessFile::Open(WideToUtf8(song->GetPath()));
            if (m_file != nullptr) {
                song->IncrementOpenFileCount();
                m_holdsOpenCount = true;
            }
        }
    }
}

CAiffBufferReader::~CAiffBufferReader()
{
    // Stopped first, so that no read can still be using the file released next.
    StopThread();
    m_file.reset();
    if (m_holdsOpenCount && m_aiff != nullptr)
        m_aiff->DecrementOpenFileCount();
}

void CAiffBufferReader::ReadRawFrames(float* buffer, int32_t firstFrame, int32_t count)
{
    const int32_t outChannels = WindowChannels();
    if (buffer == nullptr || count <= 0 || outChannels <= 0)
        return;
    std::fill(buffer, buffer + size_t(count) * size_t(outChannels), 0.0f);
    if (firstFrame < 0 || m_file == nullptr || !m_format.commFound || !m_format.ssndFound || m_format.channels == 0)
        return;
    // Rounds up to whole bytes: 12-bit samples take 2, and 0 bits give 0, which is refused below.
    const int width = (m_format.bitsPerSample + 7) / 8;
    if (width < 1 || width > 3)
        return;
    const int64_t frameBytes = int64_t(m_format.channels) * width;
    // Clips the request to the song's end: 1000 frames from frame 43600 of 44100 leave 500, and a
    // start past the end leaves 0.
    const int64_t frames = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(m_format.frameCount) - firstFrame));
    if (frames == 0)
        return;
    const size_t bytes = size_t(frames * frameBytes);
    if (m_bytes.size() < bytes)
        m_bytes.resize(bytes);
    const int64_t got = m_file->ReadAt(m_format.dataOffset + int64_t(firstFrame) * frameBytes, m_bytes.data(), bytes);
    // m_bytes is reused between calls, so after a short or failed read its tail would replay old
    // samples.
    if (got < int64_t(bytes))
        std::memset(m_bytes.data() + std::max<int64_t>(got, 0), 0, bytes - size_t(std::max<int64_t>(got, 0)));
    const pcm::ByteOrder order = m_format.littleEndian ? pcm::kLittleEndian : pcm::kBigEndian;
    // Channels the file lacks stay at 0; surplus ones are skipped because frame advances by the
    // full frameBytes.
    const int channels = std::min<int>(outChannels, m_format.channels);
    const uint8_t* frame = m_bytes.data();
    for (int64_t f = 0; f < frames; ++f, frame += frameBytes) {
        float* out = buffer + f * outChannels;
        for (int c = 0; c < channels; ++c) {
            const uint8_t* sample = frame + c * width;
            switch (width) {
            case 1: out[c] = pcm::Signed8(sample[0]); break;
            case 2: out[c] = pcm::Signed16(sample, order); break;
            default: out[c] = pcm::Signed24(sample, order); break;
            }
        }
    }
}
