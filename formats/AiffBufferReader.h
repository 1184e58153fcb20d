#pragma once

#include "formats/AiffInfo.h"
#include "formats/CachedBufferReader.h"

#include <memory>
#include <vector>

namespace platform {
class RandomAccessFile;
}

// CAiffBufferReader: delivers an AIFF song's PCM samples through the frame
// window of CCachedBufferReader: the first channel and, when the file has
// more than one, the second (8-bit x / 127, 16-bit x / 32767, 24-bit
// x / 2^23; big-endian, or little-endian for AIFF-C "sowt"); other sample
// widths read as silence. Holds its own file and one count on the song's
// open-file count for its lifetime.
//
// Threads: as CCachedBufferReader.
class CAiffBufferReader : public CCachedBufferReader {
public:
    CAiffBufferReader(CAiffInfo* song, VAdariroDodAzadoz* cache, bool raisePriority);
    ~CAiffBufferReader() override;

    void ReadRawFrames(float* buffer, int32_t firstFrame, int32_t count) override;

private:
    CAiffInfo* m_aiff;
    std::unique_ptr<platform::RandomAccessFile> m_file;
    bool m_holdsOpenCount = false;
    CAiffInfo::Format m_format;
    std::vector<uint8_t> m_bytes;
};
