#pragma once

#include "formats/BufferReader.h"
#include "formats/QtExtract.h"

#include <memory>

// CQtBufferReader: decodes an MP4/M4A or ADTS AAC song through its own
// extractor (formats/QtExtract.h), planar, straight into the blocks. Holds
// one count on the song's open-file count while its stream is open; a
// stream that does not open reads as silence (0 frames).
//
// Threads: constructed and destroyed by the owner (GUI thread or a tool);
// ReadFrames runs on the reader's worker thread, or on the owner's thread
// when no worker runs.
class CQtBufferReader : public CBufferReader {
public:
    CQtBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority);
    ~CQtBufferReader() override;

    // count frames from firstFrame; frames past the end read as zeros.
    // Returns count while the stream is open, else 0.
    int32_t ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count) override;

    bool IsStreamOpen() const { return m_open; }
    QTVNX::QtExtract& GetExtractor() { return *m_extractor; }

private:
    std::unique_ptr<QTVNX::QtExtract> m_extractor;
    bool m_open = false;
};
