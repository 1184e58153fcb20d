/*
 * Finds the next frame header in the bitstream, unpacks its fields and derives the subband limits
 * and byte sizes from them. The frame length must be known before the frame's bytes are loaded,
 * and the checksum is taken after that. A false return can leave the fields of a refused header
 * behind.
 */
#include "formats/MpegHeader.h"

#include <algorithm>

#include "formats/Ibitstream.h"
#include "formats/MpegHeaderCheck.h"

namespace {

// Per-channel bitrate index that selects the layer II allocation tables.
int Layer2ChannelBitrateIndex(int bitrateIndex, int channelMode)
{
    if (channelMode == 3)
        return bitrateIndex;
    if (bitrateIndex == 4)
        return 1;
    // Two channels share the rate: index 8 (128 kbit/s in MPEG-1) gives 4 (64 per channel). Index
    // 4 is handled above because the subtraction would give 0.
    return bitrateIndex - 4;
}

} // namespace

bool CMpegHeader::Read(Ibitstream& stream, CCrc16** crc, int64_t start)
{
    if (crc)
        *crc = nullptr;
    uint32_t h = 0;
    if (!stream.FindHeader(h, start))
        return false;
    const MpegHeaderFields f(h);
    layer = f.layer;
    protectionBit = f.protectionBit;
    bitrateIndex = f.bitrateIndex;
    padding = f.padding;
    modeExtension = f.modeExtension;
    versionBit = f.versionBit;
    channelMode = f.channelMode;
    rateIndex = f.rateIndex;
    copyright = int((h >> 3) & 1);
    original = int((h >> 2) & 1);

    if (layer == 1) {
        subbands = 32;
    } else if (layer == 2) {
        if (versionBit == 0) {
            subbands = 30;
        } else {
            const int b = Layer2ChannelBitrateIndex(bitrateIndex, channelMode);
            if (b == 1 || b == 2)
                subbands = rateIndex == 2 ? 12 : 8;
            else if (rateIndex == 1 || (b >= 3 && b <= 5))
                subbands = 27;
            else
                subbands = 30;
        }
    } else {
        subbands = 32;
    }
    // The cap matters for short tables: extension 3 gives 16, cut to 8 when only 8 subbands are
    // coded.
    intensityBound = channelMode == 1 ? std::min(4 * modeExtension + 4, subbands) : 0;

    frameSize = GetMpegFrameLength(versionBit, layer, bitrateIndex, rateIndex, padding, nullptr);
    if (layer == 3) {
        const int sideInfo = versionBit ? (channelMode == 3 ? 17 : 32) : (channelMode == 3 ? 9 : 17);
        // With MPEG-1, two channels, 128 kbit/s, 44.1 kHz, no padding and no CRC, frameSize is 413
        // and this gives 381.
        mainDataSize = frameSize + 4 - sideInfo - (protectionBit ? 0 : 2) - 4;
        if (mainDataSize < 0)
            mainDataSize = 0;
    } else {
        mainDataSize = 0;
    }
    // Frames longer than the frame buffer are refused.
    if (frameSize < 0 || frameSize > Ibitstream::kFrameBufferBytes || !stream.ReadFrameBytes(frameSize))
        return false;
    if (protectionBit)
        return true;
    checksum = uint16_t(stream.GetBits(16));
    if (!m_crc)
        m_crc = std::make_unique<CCrc16>();
    // The object is kept between frames, so the register must start afresh for each.
    m_crc->Reset();
    m_crc->AddBits(h & 0xFFFF, 16);
    if (crc)
        *crc = m_crc.get();
    return true;
}
