#pragma once

#include "formats/BufferReader.h"
#include "formats/WaveInfo.h"

#include <memory>
#include <vector>

namespace platform {
class RandomAccessFile;
}

// CWaveBufferReader: delivers a WAV song's PCM samples, interleaved, from
// the first "fmt "/"data" pair of its record: the first channel and, when
// the file has more than one, the second, each as a float in -1..1 (8-bit
// (x - 128) / 127, 16-bit x / 32767, 24-bit x / 2^23). A pair the record
// found unplayable (not PCM, more than 24 bits) reads as silence. Holds its
// own file and one count on the song's open-file count for its lifetime.
//
// Threads: constructed and destroyed by the owner (GUI thread or a tool);
// ReadInterleaved runs on the reader's worker thread, or on the owner's
// thread when no worker runs.
class CWaveBufferReader : public CBufferReader {
public:
    CWaveBufferReader(CWaveInfo* song, VAdariroDodAzadoz* cache, bool raisePriority);
    ~CWaveBufferReader() override;

    // count frames from firstFrame; frames past the data read as zeros.
    // Answers count (0 for a negative first frame or count, or no file).
    int32_t ReadInterleaved(float* buffer, int32_t firstFrame, int32_t count) override;

    bool IsStreamOpen() const { return m_file != nullptr; }

private:
    bool TakeSegment();

    CWaveInfo* m_wave;
    std::unique_ptr<platform::RandomAccessFile> m_file;
    bool m_holdsOpenCount = false;
    bool m_haveSegment = false;
    CWaveInfo::DataSegment m_segment;
    std::vector<uint8_t> m_bytes;
};
