/*
 * Turns a time span and two rates into the block layout of a decoded-audio cache and builds two
 * ready-made layouts; the span and both rates must be set before SetFromSpan runs.
 */
#include "deck/cache/BufferParameters.h"

#include <cmath>

void CBufferParameters::SetFromSpan()
{
    if (spanMs <= 7500)
        blockCount = 64;
    else if (spanMs <= 15000)
        blockCount = 128;
    else if (spanMs <= 45000)
        blockCount = 256;
    else
        blockCount = 512;
    // Whole milliseconds only: 60000 ms in 512 blocks gives 117, hence 11232 frames at 96000 Hz
    // and 28 analysis frames at 240 per second. blockSeconds below keeps the fraction, 0.1171875.
    const int32_t msPerBlock = spanMs / blockCount;
    maxFramesPerBlock = static_cast<int32_t>(std::trunc(msPerBlock * static_cast<double>(maxSampleRate) * 0.001));
    analysisFramesPerBlock = static_cast<int32_t>(std::trunc(msPerBlock * static_cast<double>(analysisFramesPerSecond) * 0.001));
    blockSeconds = static_cast<float>(static_cast<double>(spanMs) / blockCount * 0.001);
}

int32_t CBufferParameters::MillisecondsPerBlock() const
{
    return blockCount > 0 ? spanMs / blockCount : 0;
}

double CBufferParameters::SecondsPerAnalysisFrame(double sampleRate) const
{
    if (analysisFramesPerBlock <= 0 || !(sampleRate > 0.0) || blockCount <= 0)
        return 0.0;
    // Cut to whole samples first, as the cache lays out its blocks: 117 ms at 44100 Hz is 5159
    // frames.
    const double frames = std::trunc(MillisecondsPerBlock() * sampleRate * 0.001);
    return frames / analysisFramesPerBlock / sampleRate;
}

CBufferParameters CBufferParameters::ForDeck()
{
    CBufferParameters p;
    p.blockCount = 128;
    p.spanMs = 60000;
    p.maxSampleRate = 96000;
    p.analysisFramesPerSecond = 240;
    p.SetFromSpan();
    return p;
}

CBufferParameters CBufferParameters::ForSampleSlot()
{
    CBufferParameters p;
    p.spanMs = 7500;
    p.maxSampleRate = 96000;
    p.analysisFramesPerSecond = 240;
    p.SetFromSpan();
    return p;
}
