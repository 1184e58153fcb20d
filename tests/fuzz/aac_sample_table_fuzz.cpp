// The sample tables and the ADTS frame index of the AAC decoding layer,
// and the MP4 song record over them: the input is a whole file, read as an
// .m4a (an MP4 structure or, without "ftyp", a raw ADTS stream). Reading
// the record, its samples at the start, near the end and past it, and the
// extractor at scattered positions must stay inside the file and allocate
// within the caps; damaged units decode to silence.
#include "ChunkWalkFuzz.h"
#include "formats/QtExtract.h"
#include "formats/QtInfo.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzChunkWalk<CQtInfo>("aac_sample_table_fuzz", "m4a", data, size);
    const std::string path = WriteFuzzInput("aac_sample_table_extract", "m4a", data, size);
    if (path.empty())
        return 0;
    QTVNX::QtExtract extract;
    if (extract.OpenForExtraction(std::u16string(path.begin(), path.end()))) {
        std::vector<float> left(2048), right(2048);
        const int64_t length = int64_t(extract.GetLengthInFrames());
        for (int64_t start : {int64_t(0), length / 2, length - 10, length + 5000, int64_t(1) << 40})
            if (start >= 0)
                extract.ReadFrames(left.data(), right.data(), start, 2048);
    }
    std::remove(path.c_str());
    return 0;
}
