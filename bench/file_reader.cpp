// Byte-at-a-time and block reading through Tarvex::CFileReader and
// CUnsynchReader, beside the C library's buffered stream (fgetc / fread)
// as the peer the tag readers were once built on.
#include "core/FileReader.h"
#include "core/UnsynchReader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 4 MB of random bytes, a fifth of them 0xFF, made once before the first
// timing and removed when the benchmark ends.
class TemporaryTestFile {
public:
    // The process id in the name keeps two benchmark runs at the same time from writing and
    // unlinking each other's file.
    TemporaryTestFile() : m_path("/tmp/bench_file_reader_" + std::to_string(::getpid()) + ".bin")
    {
        std::vector<unsigned char> bytes(4 << 20);
        std::mt19937 random(7);
        // The fixed seed gives every run the same bytes. The else branch draws again and can
        // itself yield 0xFF, so the share is slightly above a fifth: 1/5 + 4/5 × 1/256, about 20.3
        // %.
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random() % 5 == 0 ? 0xFF : random());
        FILE* f = std::fopen(m_path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", m_path.c_str());
            std::exit(1);
        }
        std::fclose(f);
    }
    ~TemporaryTestFile() { ::unlink(m_path.c_str()); }
    // A copy would unlink the same path in its destructor and take the file away from the object
    // still using it.
    TemporaryTestFile(const TemporaryTestFile&) = delete;
    TemporaryTestFile& operator=(const TemporaryTestFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

const std::string& TestFile()
{
    // Built on the first call and destroyed at normal program exit, so every benchmark here reads
    // the same file and the returned reference stays valid throughout.
    static const TemporaryTestFile file;
    return file.Path();
}

void ReadByteTarvex(benchmark::State& state)
{
    TestFile(); // made before timing
    for (auto _ : state) {
        // A new reader per iteration starts each pass at the beginning of the file, so the cost of
        // constructing it is part of the time. The loop below stops at the first negative value; a
        // zero byte is data and does not end it.
        Tarvex::CFileReader reader(TestFile());
        int64_t sum = 0;
        for (int b; (b = reader.ReadByte()) >= 0;)
            sum += b;
        benchmark::DoNotOptimize(sum);
    }
    // Must equal the size written by TemporaryTestFile, 4 << 20 = 4194304 bytes, or the reported
    // rate is wrong.
    state.SetBytesProcessed(state.iterations() * (4 << 20));
}
BENCHMARK(ReadByteTarvex)->Unit(benchmark::kMillisecond);

void ReadByteStdioPeer(benchmark::State& state)
{
    for (auto _ : state) {
        FILE* f = std::fopen(TestFile().c_str(), "rb");
        int64_t sum = 0;
        // The result stays an int because EOF has to differ from the byte 0xFF; narrowed to a
        // signed char, the first of the file's many 0xFF bytes would end the loop early.
        for (int b; (b = std::fgetc(f)) != EOF;)
            sum += b;
        std::fclose(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * (4 << 20));
}
BENCHMARK(ReadByteStdioPeer)->Unit(benchmark::kMillisecond);

void ReadBlocksTarvex(benchmark::State& state)
{
    std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)));
    TestFile();
    for (auto _ : state) {
        Tarvex::CFileReader reader(TestFile());
        int64_t total = 0;
        for (int64_t n; (n = reader.Read(buffer.data(), state.range(0))) > 0;)
            total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * (4 << 20));
}
BENCHMARK(ReadBlocksTarvex)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

// Same loop as ReadBlocksTarvex with the unsynchronising layer on top, so the difference between
// the two at one block size is what that layer costs. The rate is based on the bytes in the file,
// not on the count that Read returns, which keeps the figures comparable.
void ReadBlocksUnsynch(benchmark::State& state)
{
    std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)));
    TestFile();
    for (auto _ : state) {
        Tarvex::CFileReader reader(TestFile());
        Tarvex::CUnsynchReader unsynch(reader);
        unsynch.SetUnsynchronised(true);
        int64_t total = 0;
        for (int64_t n; (n = unsynch.Read(buffer.data(), state.range(0))) > 0;)
            total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * (4 << 20));
}
BENCHMARK(ReadBlocksUnsynch)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

void ReadBlocksStdioPeer(benchmark::State& state)
{
    std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        FILE* f = std::fopen(TestFile().c_str(), "rb");
        int64_t total = 0;
        // With an item size of 1, fread returns bytes, so a short last block still counts
        // correctly and 0 ends the loop. A block of 16 takes 262144 full reads for the file, one
        // of 4096 takes 1024.
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
            total += static_cast<int64_t>(n);
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * (4 << 20));
}
BENCHMARK(ReadBlocksStdioPeer)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace
