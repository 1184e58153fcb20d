#pragma once

#include "formats/BufferReader.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAudioCDInfo;
namespace platform {
class CdDrive;
}

// CAudioCDBufferReader: plays a CD track from its drive's raw audio sectors
// (16-bit little-endian stereo, 588 frames a sector, each sample x 2^-15).
// It keeps a window of up to 55 sectors (32,340 frames) and re-reads it
// only when a request leaves it: the window is read from sector f / 588 of
// the track, at LBA start + sector - 150, never past the track's end.
//
// Frames outside the track, frames that a failed read should have brought
// and every frame when the drive can not be opened are zeros; the answer
// is always the count asked for. A failed read empties the window, so the
// next request reads again.
//
// Threads: made and deleted by the owner; ReadFrames runs on the reader's
// worker thread (or the owner's when no worker runs), which alone uses the
// drive and the window.
class CAudioCDBufferReader : public CBufferReader {
public:
    static constexpr int32_t kWindowFrames = 32768;
    static constexpr int32_t kWindowSectors = kWindowFrames / 588;

    CAudioCDBufferReader(CAudioCDInfo* song, VAdariroDodAzadoz* cache, bool raisePriority);
    ~CAudioCDBufferReader() override;

    int32_t ReadFrames(float* left, float* right, int32_t firstFrame, int32_t count) override;

private:
    bool FillWindow(int64_t frame);

    std::unique_ptr<platform::CdDrive> m_drive;
    int32_t m_startSector;
    int32_t m_lengthSectors;
    std::vector<uint8_t> m_window;
    int64_t m_windowFirst = 0;
    int64_t m_windowEnd = 0;
};
