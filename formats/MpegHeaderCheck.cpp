#include "formats/MpegHeaderCheck.h"

#include "formats/MpegTables.h"

int32_t GetMpegFrameLength(int versionBit, int layer, int bitrateIndex, int rateIndex, int padding,
                           int32_t* bitrate)
{
    if (bitrate)
        *bitrate = 0;
    if (versionBit < 0 || versionBit > 1 || layer < 1 || layer > 3 || bitrateIndex <= 0 || bitrateIndex >= 15 ||
        rateIndex < 0 || rateIndex >= 3)
        return -1;
    const int32_t rateBits = MpegTables::kBitrates[versionBit][layer - 1][bitrateIndex] * 1000;
    const int32_t rate = MpegTables::kSampleRates[versionBit][rateIndex];
    if (bitrate)
        *bitrate = rateBits;
    const int pad = padding ? 1 : 0;
    if (layer == 1)
        return (12 * rateBits / rate + pad) * 4 - 4;
    if (layer == 3 && versionBit == 0)
        return 72 * rateBits / rate + pad - 4;
    return 144 * rateBits / rate + pad - 4;
}

int32_t MpegSamplesPerFrame(int layer, bool mpeg1)
{
    if (layer == 1)
        return 384;
    if (layer == 2)
        return 1152;
    return mpeg1 ? 1152 : 576;
}

// The emphasis field is not tested: it only asks for de-emphasis, which
// this decoder does not apply, and a frame that carries the reserved value
// is otherwise a good frame that other decoders play.
bool CMpegHeaderCheck::TestHeader(uint32_t h)
{
    return (h & 0xFFE00000u) == 0xFFE00000u // sync
           && (h & (1u << 20)) != 0         // MPEG-1 or MPEG-2 (no 2.5)
           && ((h >> 17) & 3) != 0          // layer
           && ((h >> 10) & 3) != 3          // sampling rate
           && ((h >> 12) & 15) != 15 && ((h >> 12) & 15) != 0; // bitrate, no free format
}

bool CMpegHeaderCheck::IsValidHeader(uint32_t h)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (h == m_lastHeader)
        return m_lastVerdict;
    m_lastHeader = h;
    m_lastVerdict = TestHeader(h);
    return m_lastVerdict;
}
