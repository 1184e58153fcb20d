#pragma once

// The frames of an MPEG audio stream as a plain walk from header to header
// finds them, without the decoder's header test: a reference for the
// decoder, the frame scan and the reader.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/MpegHeaderCheck.h"

struct StreamFrame {
    int64_t position = 0;
    int32_t length = 0;    // bytes after the 4 header bytes
    bool complete = false; // the file holds the whole frame
    int layer = 0;
    bool mpeg1 = true;
    int channels = 0;
    // Layer III: how many bytes before this frame's own main data its data
    // begins, and how many main-data bytes the frame carries.
    int mainDataBegin = 0;
    int mainDataBytes = 0;
};

inline uint32_t StreamWord(const std::vector<unsigned char>& bytes, size_t at)
{
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

// The walk from the header at first, frame after frame, until the bytes are
// no header (or end); a last frame that the end cuts is listed as
// incomplete.
inline std::vector<StreamFrame> WalkFrames(const std::vector<unsigned char>& bytes, size_t first)
{
    std::vector<StreamFrame> frames;
    size_t at = first;
    while (at + 4 <= bytes.size()) {
        const uint32_t h = StreamWord(bytes, at);
        if ((h & 0xFFE00000u) != 0xFFE00000u)
            break;
        const MpegHeaderFields f(h);
        const int32_t length = GetMpegFrameLength(f.versionBit, f.layer, f.bitrateIndex, f.rateIndex, f.padding, nullptr);
        if (length < 0)
            break;
        StreamFrame frame;
        frame.position = int64_t(at);
        frame.length = length;
        frame.complete = at + 4 + size_t(length) <= bytes.size();
        frame.layer = f.layer;
        frame.mpeg1 = f.versionBit == 1;
        frame.channels = f.channelMode == 3 ? 1 : 2;
        if (f.layer == 3) {
            // main_data_begin opens the side information, after the CRC word.
            const size_t side = at + 4 + (f.protectionBit ? 0 : 2);
            if (side + 2 <= bytes.size()) {
                const int word = (int(bytes[side]) << 8) | bytes[side + 1];
                frame.mainDataBegin = f.versionBit ? word >> 7 : word >> 8;
            }
            const int sideInfo = f.versionBit ? (frame.channels == 1 ? 17 : 32) : (frame.channels == 1 ? 9 : 17);
            frame.mainDataBytes = length - sideInfo - (f.protectionBit ? 0 : 2);
        }
        frames.push_back(frame);
        at += size_t(length) + 4;
    }
    return frames;
}

// The first position whose 4 bytes pass the header test (a cut stream
// begins with the tail of a frame); bytes.size() when there is none.
inline size_t FirstStreamHeader(const std::vector<unsigned char>& bytes)
{
    size_t first = 0;
    while (first + 4 <= bytes.size() && !CMpegHeaderCheck::TestHeader(StreamWord(bytes, first)))
        ++first;
    return first + 4 <= bytes.size() ? first : bytes.size();
}
