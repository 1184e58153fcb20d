// Decoding speed of the MPEG audio decoder beside mpg123 on the same files
// in the same run: a 5-minute 320 kbit/s file and a V2 VBR file, made with
// sox and lame in a temporary folder when the benchmark starts. Prints the
// time, the multiple of real time and the ratio to mpg123 -q -t. Also the
// frame scan of the 320 kbit/s file from disk in the reader's 200-frame
// steps, as milliseconds per 10 MB.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_mp3_decode && build-rel/bench/bench_mp3_decode
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "formats/Ibitstream.h"
#include "formats/Mp3FrameScan.h"
#include "formats/MpegDecoder.h"
#include "formats/MpegFileSource.h"


namespace {

// Runs a program to its end; *cpuSeconds gets its user + system time.
bool Run(const std::vector<std::string>& argv, double* cpuSeconds = nullptr)
{
    return RunPeer(argv, cpuSeconds);
}

struct BenchFile {
    std::string path;
    std::vector<uint8_t> bytes;
    double seconds = 0; // audio length
};

struct BenchFiles {
    std::filesystem::path dir;
    BenchFile cbr320, vbr;
    bool ok = false;

    BenchFiles()
    {
        char pattern[] = "/tmp/tarvex_mp3_bench_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        const std::string wav = (dir / "music.wav").string();
        // Five minutes of broadband material with a tone on top, different
        // per channel, so the encoder spends its bits.
        ok = Run({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "300", "pinknoise", "sine", "440", "vol",
                  "0.3", "tremolo", "3", "60"}) &&
             Run({"lame", "--quiet", "-b", "320", wav, (dir / "cbr320.mp3").string()}) &&
             Run({"lame", "--quiet", "-V", "2", wav, (dir / "vbr_v2.mp3").string()});
        std::filesystem::remove(wav);
        if (!ok)
            return;
        Load(cbr320, (dir / "cbr320.mp3").string());
        Load(vbr, (dir / "vbr_v2.mp3").string());
    }
    ~BenchFiles()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    static void Load(BenchFile& f, const std::string& path)
    {
        f.path = path;
        std::ifstream in(path, std::ios::binary);
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

BenchFiles& Files()
{
    static BenchFiles files;
    return files;
}

// Decodes the whole file; returns the samples per channel.
int64_t DecodeAll(const BenchFile& file, double* seconds)
{
    CMemoryByteSource source(file.bytes.data(), file.bytes.size());
    Ibitstream probe(source);
    CMp3FrameScan scan;
    scan.Start(source, probe.GetAudioStart());
    while (!scan.Step(1 << 30)) {
    }
    CMpegDecoder decoder;
    if (scan.FrameCount() == 0 || !decoder.Open(source, scan.Layer(), scan.SamplesPerFrame(), scan.ChannelMode(),
                                                scan.Mpeg1Flag(), scan.RateIndex(), scan.Offsets().front()))
        return 0;
    static float left[CMpegDecoder::kMaxFrameSamples], right[CMpegDecoder::kMaxFrameSamples];
    const int channels = scan.ChannelMode() == 3 ? 1 : 2;
    int64_t samples = 0;
    int32_t n;
    while ((n = decoder.DecodeFrame(left, right)) > 0)
        samples += n / channels;
    benchmark::DoNotOptimize(left[0]);
    if (seconds)
        *seconds = double(samples) / scan.SampleRate();
    return samples;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
};

// Best of three runs of mpg123 -q -t, wall clock and CPU time.
Timing TimeMpg123(const std::string& path)
{
    Timing best;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        double cpu = 0;
        if (!Run({"mpg123", "-q", "-t", path}, &cpu))
            return Timing{0, 0};
        best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        best.cpu = std::min(best.cpu, cpu);
    }
    return best;
}

// Both figures are printed: wall clock, and CPU time (which a busy machine
// disturbs less).
void DecodeFile(benchmark::State& state, BenchFile BenchFiles::*which, const char* name)
{
    BenchFiles& files = Files();
    if (!files.ok) {
        state.SkipWithError("sox, lame or mpg123 missing");
        return;
    }
    const BenchFile& file = files.*which;
    double audioSeconds = 0;
    Timing ours;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        DecodeAll(file, &audioSeconds);
        const double cpu = ThreadCpuSeconds() - cpuStart;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours.wall = std::min(ours.wall, elapsed);
        ours.cpu = std::min(ours.cpu, cpu);
        state.SetIterationTime(elapsed);
    }
    const Timing peer = TimeMpg123(file.path);
    state.counters["x_realtime"] = audioSeconds / ours.wall;
    state.counters["x_realtime_cpu"] = audioSeconds / ours.cpu;
    if (peer.wall > 0) {
        state.counters["mpg123_x_realtime"] = audioSeconds / peer.wall;
        state.counters["mpg123_x_realtime_cpu"] = audioSeconds / peer.cpu;
        state.counters["time_vs_mpg123"] = ours.wall / peer.wall;
        state.counters["cpu_vs_mpg123"] = ours.cpu / peer.cpu;
    }
    std::printf("%-8s audio %.1f s | wall: ours %.3f s (%.0fx real time), mpg123 -q -t %.3f s (%.0fx), ratio %.2f"
                " | cpu: ours %.3f s (%.0fx), mpg123 %.3f s (%.0fx), ratio %.2f\n",
                name, audioSeconds, ours.wall, audioSeconds / ours.wall, peer.wall,
                peer.wall > 0 ? audioSeconds / peer.wall : 0.0, peer.wall > 0 ? ours.wall / peer.wall : 0.0, ours.cpu,
                audioSeconds / ours.cpu, peer.cpu, peer.cpu > 0 ? audioSeconds / peer.cpu : 0.0,
                peer.cpu > 0 ? ours.cpu / peer.cpu : 0.0);
}

void BM_Decode320kbps(benchmark::State& state) { DecodeFile(state, &BenchFiles::cbr320, "320kbps"); }
void BM_DecodeVbrV2(benchmark::State& state) { DecodeFile(state, &BenchFiles::vbr, "V2 VBR"); }

// The frame scan as a reader thread drives it: from the file on disk, 200
// frames a step.
void BM_Scan320kbps(benchmark::State& state)
{
    BenchFiles& files = Files();
    if (!files.ok) {
        state.SkipWithError("sox, lame or mpg123 missing");
        return;
    }
    double best = 1e30;
    int32_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CMpegFileSource source(files.cbr320.path);
        Ibitstream probe(source);
        CMp3FrameScan scan;
        scan.Start(source, probe.GetAudioStart());
        while (!scan.Step(200)) {
        }
        frames = scan.FrameCount();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, elapsed);
        state.SetIterationTime(elapsed);
    }
    const double megabytes = double(files.cbr320.bytes.size()) / 1e6;
    state.counters["ms_per_10MB"] = best * 1000.0 * 10.0 / megabytes;
    std::printf("scan     %.1f MB, %d frames in %.1f ms (%.1f ms per 10 MB)\n", megabytes, frames, best * 1000.0,
                best * 1000.0 * 10.0 / megabytes);
}

BENCHMARK(BM_Decode320kbps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVbrV2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan320kbps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
