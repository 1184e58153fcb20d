#pragma once

#include "formats/BufferReader.h"

#include <vector>

// CCachedBufferReader: a buffer reader that answers interleaved reads from
// a window of kWindowFrames frames of the song, refilled through the
// format's ReadRawFrames whenever a read leaves it, so many small reads
// cost one file read per window. The window holds the reader's channel
// count (one or two) per frame.
//
// Threads: as CBufferReader; the window belongs to the thread that reads
// (the worker, or the owner when no worker runs).
class CCachedBufferReader : public CBufferReader {
public:
    static constexpr int32_t kWindowFrames = 49608;

    CCachedBufferReader(CSongInfo* song, VAdariroDodAzadoz* cache, bool raisePriority);

    // count frames from firstFrame, from the window (refilled as needed).
    // Answers count (0 for a negative first frame or a count of 0).
    int32_t ReadInterleaved(float* buffer, int32_t firstFrame, int32_t count) override;
    // Fills count frames from firstFrame into buffer (channels of the
    // reader per frame); frames the song does not have are zeros.
    virtual void ReadRawFrames(float* buffer, int32_t firstFrame, int32_t count) = 0;

    // How often the window was filled (one file read each).
    int32_t GetWindowFills() const { return m_fills; }

protected:
    // The reader's channel count for the window (1 or 2).
    int32_t WindowChannels() const { return m_windowChannels; }

private:
    std::vector<float> m_window;
    int32_t m_windowChannels = 0;
    int32_t m_windowFirst = 0;
    int32_t m_windowEnd = 0;
    int32_t m_fills = 0;
};
