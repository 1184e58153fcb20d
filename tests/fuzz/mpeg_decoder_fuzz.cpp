// Fuzz target of the MPEG audio decoder. The first byte chooses how the
// decoder is opened (with the frame scan's facts of the data, or with
// arbitrary file facts, which makes every frame's kind disagree with the
// file's); the rest is the stream. The corpus holds small valid files, so
// mutations give valid data with flipped bits. Decodes, seeks into the
// middle and decodes again; the arrays are guarded by canaries.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/Mp3FrameScan.h"
#include "formats/MpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    CMemoryByteSource source(data + 1, size - 1);

    int layer, spf, mode, mpeg1, rate;
    int64_t first = 0;
    std::vector<int32_t> offsets;
    if (control & 0x80) {
        layer = 1 + (control & 3) % 3;
        mpeg1 = (control >> 2) & 1;
        rate = (control >> 3) % 3;
        mode = (control >> 5) & 3;
        spf = MpegSamplesPerFrame(layer, mpeg1 == 1);
    } else {
        Ibitstream probe(source);
        CMp3FrameScan scan;
        scan.Start(source, probe.GetAudioStart());
        while (!scan.Step(200)) {
        }
        if (scan.FrameCount() == 0)
            return 0;
        layer = scan.Layer();
        spf = scan.SamplesPerFrame();
        mode = scan.ChannelMode();
        mpeg1 = scan.Mpeg1Flag();
        rate = scan.RateIndex();
        offsets = scan.Offsets();
        first = offsets.front();
    }

    constexpr int kGuard = 64;
    constexpr float kCanary = 12345.0f;
    std::vector<float> left(CMpegDecoder::kMaxFrameSamples + kGuard, kCanary);
    std::vector<float> right(CMpegDecoder::kMaxFrameSamples + kGuard, kCanary);
    CMpegDecoder decoder;
    if (!decoder.Open(source, layer, spf, mode, mpeg1, rate, first))
        return 0;
    auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            const int32_t n = decoder.DecodeFrame(left.data(), right.data());
            if (n <= 0)
                break;
            if (n > 2 * CMpegDecoder::kMaxFrameSamples)
                std::abort();
            for (size_t k = 0; k < size_t(spf); ++k)
                if (!(left[k] >= -1.0f && left[k] <= 1.0f))
                    std::abort(); // outside full scale, or not a number
            for (size_t k = CMpegDecoder::kMaxFrameSamples; k < left.size(); ++k)
                if (left[k] != kCanary || right[k] != kCanary)
                    std::abort(); // written past the frame
        }
    };
    run(400);
    if (offsets.size() > 2) {
        const size_t k = offsets.size() / 2;
        if (decoder.Seek(offsets[k], int32_t(k)))
            run(50);
    }
    return 0;
}
