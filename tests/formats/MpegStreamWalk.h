#pragma once

// The frames of an MPEG audio stream as a plain walk from header to header
// finds them, without the decoder's header test: a reference for the
// decoder and the frame scan.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/MpegHeaderCheck.h"

struct StreamFrame {
    int64_t position;
    bool reservedEmphasis;
};

inline std::vector<StreamFrame> WalkFrames(const std::vector<unsigned char>& bytes, size_t first)
{
    std::vector<StreamFrame> frames;
    size_t at = first;
    while (at + 4 <= bytes.size()) {
        const uint32_t h = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
                           (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        if ((h & 0xFFE00000u) != 0xFFE00000u)
            break;
        const MpegHeaderFields f(h);
        const int32_t length = GetMpegFrameLength(f.versionBit, f.layer, f.bitrateIndex, f.rateIndex, f.padding, nullptr);
        if (length < 0)
            break;
        frames.push_back({int64_t(at), (h & 3) == 2});
        at += size_t(length) + 4;
    }
    return frames;
}
