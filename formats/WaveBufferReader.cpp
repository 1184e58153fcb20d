/*
 * Turns a stretch of a WAV song's data into interleaved floats. The constructor opens the file and
 * tries to copy the song's first segment; if the song's information is not ready yet, each
 * ReadInterleaved call tries again until it succeeds. After that, reads use only the copy, so
 * later changes to the song's segment list do not reach them.
 */
#include "formats/WaveBufferReader.h"

#include "core/TextConversion.h"
#include "formats/PcmConversion.h"
#include "platform/RandomAccessFile.h"

#include <algorithm>
#include <cstring>

CWaveBufferReader::CWaveBufferReader(CWaveInfo* song, VAdariroDodAzadoz* cache, bool raisePriority)
    : CBufferReader(song, cache, raisePriority), m_wave(song)
{
    if (song != nullptr && song->HasPath()) {
        m_file = platform::RandomAccessFile::Open(WideToUtf8(song->GetPath()));
        if (m_file != nullptr) {
            song->IncrementOpenFileCount();
            m_holdsOpenCount = true;
        }
    }
    TakeSegment();
}

CWaveBufferReader::~CWaveBufferReader()
{
    // The worker may be inside ReadInterleaved, so it must end before the file is released.
    StopThread();
    m_file.reset();
    if (m_holdsOpenCount && m_wave != nullptr)
        m_wave->DecrementOpenFileCount();
}

bool CWaveBufferReader::TakeSegment()
{
    if (m_haveSegment)
        return true;
    if (m_wave == nullptr || !m_wave->IsInformationReady() || m_wave->FirstSegment() == nullptr)
        return false;
    m_segment = *m_wave->FirstSegment();
    m_haveSegment = true;
    return true;
}

int32_t CWaveBufferReader::ReadInterleaved(float* buffer, int32_t firstFrame, int32_t count)
{
    if (buffer == nullptr || firstFrame < 0 || count <= 0 || m_file == nullptr || !TakeSegment())
        return 0;
    const CWaveInfo::DataSegment& s = m_segment;
    const int outChannels = s.channels > 1 ? 2 : 1;
    // Zeroing the whole output first makes the early returns below, and the frames past the data,
    // silent.
    std::fill(buffer, buffer + size_t(count) * size_t(outChannels), 0.0f);
    const int width = (s.bitsPerSample + 7) / 8;
    if (!s.playable || width < 1 || width > 3 || s.blockAlign == 0)
        return count;
    const int64_t frameBytes = s.blockAlign;
    const int64_t framesInData = s.dataSize / frameBytes;
    // With 1000 frames of data, 256 asked from frame 900 give 100; from frame 1200 the difference
    // is -200 and becomes 0.
    const int64_t frames = std::max<int64_t>(0, std::min<int64_t>(count, framesInData - firstFrame));
    if (frames == 0)
        return count;
    const size_t bytes = size_t(frames * frameBytes);
    // The buffer only grows, so repeated reads of one size allocate once.
    if (m_bytes.size() < bytes)
        m_bytes.resize(bytes);
    const int64_t got = m_file->ReadAt(s.dataOffset + int64_t(firstFrame) * frameBytes, m_bytes.data(), bytes);
    // Bytes the file no longer holds read as zeros.
    if (got < int64_t(bytes))
        std::memset(m_bytes.data() + std::max<int64_t>(got, 0), 0, bytes - size_t(std::max<int64_t>(got, 0)));
    const uint8_t* frame = m_bytes.data();
    for (int64_t f = 0; f < frames; ++f, frame += frameBytes) {
        float* out = buffer + f * outChannels;
        for (int c = 0; c < outChannels; ++c) {
            // Frames are frameBytes apart, which may be more than the samples need; channels after
            // the second are stepped over.
            const uint8_t* sample = frame + c * width;
            switch (width) {
            case 1: out[c] = pcm::Unsigned8(sample[0]); break;
            case 2: out[c] = pcm::Signed16(sample, pcm::kLittleEndian); break;
            default: out[c] = pcm::Signed24(sample, pcm::kLittleEndian); break;
            }
        }
    }
    return count;
}
