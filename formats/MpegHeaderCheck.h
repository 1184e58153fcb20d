#pragma once

#include <cstdint>
#include <mutex>

// Bytes that follow the 4 header bytes of an MPEG audio frame, from the
// header fields; the frame's bitrate in bit/s goes to *bitrate. Returns -1
// for field values that have no frame length (reserved rate or free format).
int32_t GetMpegFrameLength(int versionBit, int layer, int bitrateIndex, int rateIndex, int padding,
                           int32_t* bitrate);

// Samples per channel in one frame of the given layer and version.
int32_t MpegSamplesPerFrame(int layer, bool mpeg1);

// Header fields of a 32-bit frame header word (bits 31..0 in file order).
struct MpegHeaderFields {
    explicit MpegHeaderFields(uint32_t h)
        : versionBit(int((h >> 19) & 1)), layer(4 - int((h >> 17) & 3)), protectionBit(int((h >> 16) & 1)),
          bitrateIndex(int((h >> 12) & 15)), rateIndex(int((h >> 10) & 3)), padding(int((h >> 9) & 1)),
          channelMode(int((h >> 6) & 3)), modeExtension(int((h >> 4) & 3))
    {
    }
    int versionBit, layer, protectionBit, bitrateIndex, rateIndex, padding, channelMode, modeExtension;
};

// True when two frame headers belong to one stream: the same version, layer
// and sampling rate (bitrate, padding and mode may change from frame to
// frame).
inline bool MpegHeadersAgree(uint32_t a, uint32_t b)
{
    constexpr uint32_t kStreamBits = (3u << 19) | (3u << 17) | (3u << 10); // version, layer, rate
    return (a & kStreamBits) == (b & kStreamBits);
}

// The frame header test with a one-word cache: runs of identical headers
// are answered from the last verdict.
// Threads: any thread may call IsValidHeader; the cache sits under the
// check's own lock, so one object may be shared.
class CMpegHeaderCheck {
public:
    bool IsValidHeader(uint32_t header);

    // The test itself, without the cache.
    static bool TestHeader(uint32_t header);

private:
    std::mutex m_lock;
    uint32_t m_lastHeader = 0;
    bool m_lastVerdict = false;
};
