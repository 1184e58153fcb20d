// Fuzz target of the MP3 frame scan: scans the input in small steps and
// checks that every indexed frame lies inside it, in increasing order.
#include <cstdint>
#include <cstdlib>

#include "formats/Ibitstream.h"
#include "formats/LengthText.h"
#include "formats/Mp3FrameScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemoryByteSource source(data, size);
    Ibitstream probe(source);
    CMp3FrameScan scan;
    scan.Start(source, probe.GetAudioStart());
    int steps = 0;
    while (!scan.Step(7))
        if (++steps > 1000000)
            std::abort();
    const auto& offsets = scan.Offsets();
    if (int32_t(offsets.size()) != scan.FrameCount())
        std::abort();
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] < 0 || size_t(offsets[i]) + 4 > size)
            std::abort();
        if (i && offsets[i] <= offsets[i - 1])
            std::abort();
    }
    if (scan.FrameCount() == 0 && scan.CorruptTexts().empty())
        std::abort();
    if (scan.SampleRate() > 0)
        FormatLengthText(scan.TotalSamples() / scan.SampleRate());
    return 0;
}
