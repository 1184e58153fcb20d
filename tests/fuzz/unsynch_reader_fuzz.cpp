// Fuzzes the unsynchronisation reader: random file bytes, a random range
// inside them, random read sizes. The bytes read back must equal a one-shot
// decode of the range (or the range itself when the flag is off), so the
// chunking, the held byte and the pending 0xFF across reads are checked,
// and no read may pass the range's end.
#include "core/FileReader.h"
#include "core/UnsynchReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::vector<uint8_t> ReferenceDecode(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < size) {
        if (data[i] != 0xFF) {
            out.push_back(data[i++]);
        } else if (i + 1 == size) {
            out.push_back(0xFF); // a last 0xFF is data
            ++i;
        } else if (data[i + 1] == 0x00) {
            out.push_back(0xFF); // the inserted zero goes
            i += 2;
        } else {
            out.push_back(0xFF);
            out.push_back(data[i + 1]);
            i += 2;
        }
    }
    return out;
}

const std::string& ScratchPath()
{
    static const std::string path = "/tmp/unsynch_reader_fuzz_" + std::to_string(::getpid()) + ".bin";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 9;
    if (size < kHeader)
        return 0;
    const bool unsynchronised = data[0] & 1;
    const bool useSetRange = data[0] & 2;
    const uint8_t* body = data + kHeader;
    const size_t bodySize = size - kHeader;
    size_t start = ((size_t(data[1]) << 8) | data[2]) % (bodySize + 1);
    size_t end = ((size_t(data[3]) << 8) | data[4]) % (bodySize + 1);
    if (end < start)
        std::swap(start, end);
    uint32_t seed = (uint32_t(data[5]) << 24) | (uint32_t(data[6]) << 16) | (uint32_t(data[7]) << 8) | data[8];

    FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (!file)
        return 0;
    if (bodySize)
        std::fwrite(body, 1, bodySize, file);
    std::fclose(file);

    Tarvex::CFileReader reader(ScratchPath());
    if (!useSetRange)
        reader.SeekSet(static_cast<int64_t>(start));
    Tarvex::CUnsynchReader unsynch(reader);
    unsynch.SetUnsynchronised(unsynchronised);
    std::vector<uint8_t> expected;
    if (useSetRange) {
        if (!unsynch.SetRange(static_cast<int64_t>(start), static_cast<int64_t>(end)))
            std::abort();
        expected = unsynchronised ? ReferenceDecode(body + start, end - start)
                                  : std::vector<uint8_t>(body + start, body + end);
    } else {
        // Over the whole file from `start`.
        expected = unsynchronised ? ReferenceDecode(body + start, bodySize - start)
                                  : std::vector<uint8_t>(body + start, body + bodySize);
    }

    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(600);
    for (int guard = 0; guard < 100000; ++guard) {
        seed = seed * 1664525u + 1013904223u;
        const int64_t want = (seed >> 16) % 600;
        const int64_t n = unsynch.Read(buffer.data(), want);
        if (n < 0 || n > want)
            std::abort();
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        if (want > 0 && n < want)
            break; // a short read means the end of the range
        if (got.size() > expected.size())
            std::abort();
    }
    if (got != expected)
        std::abort();
    if (unsynch.Read(buffer.data(), 10) != 0)
        std::abort();
    return 0;
}
