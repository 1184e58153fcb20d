// Decoding speed of MP4/AAC through the song record's reader beside faad on
// the same file in the same run: a 5-minute 256 kbit/s .m4a made with sox
// and ffmpeg in a temporary folder when the benchmark starts. Prints the
// time of both (wall clock and CPU), the multiple of real time and the
// ratio to `faad -w` (decode to a WAV on standard output, thrown away).
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_aac_decode && build-rel/bench/bench_aac_decode
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "core/TextConversion.h"
#include "formats/BufferReader.h"
#include "formats/QtInfo.h"

namespace {

struct BenchFile {
    BenchTempDir temp{"tarvex_aac_bench"};
    const std::filesystem::path& dir = temp.path;
    std::string path;
    bool ok = false;

    BenchFile()
    {
        if (dir.empty())
            return;
        const std::string wav = (dir / "music.wav").string();
        path = (dir / "music.m4a").string();
        ok = RunPeer({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "300", "pinknoise", "sine", "440", "vol",
                      "0.3", "tremolo", "3", "60"}) &&
             RunPeer({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "256k", path});
        std::filesystem::remove(wav);
    }
};

BenchFile& File()
{
    static BenchFile file;
    return file;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The whole song through its reader in blocks; returns the audio seconds.
double DecodeAll(const std::string& path)
{
    auto* song = new CQtInfo(0, Utf8ToWide(path).c_str(), false);
    song->AddRef();
    song->ReadSongInfo();
    double seconds = 0.0;
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        if (reader != nullptr) {
            constexpr int32_t kBlock = 11025;
            std::vector<float> left(kBlock), right(kBlock);
            const int64_t frames = int64_t(song->GetLengthSamples());
            for (int64_t at = 0; at < frames; at += kBlock)
                reader->ReadFrames(left.data(), right.data(), int32_t(at), kBlock);
            benchmark::DoNotOptimize(left[0]);
            seconds = double(frames) / song->GetSampleRate();
        }
    }
    song->Release();
    return seconds;
}

void BM_DecodeM4a256kbps(benchmark::State& state)
{
    BenchFile& file = File();
    if (!file.ok) {
        state.SkipWithError("sox or ffmpeg missing");
        return;
    }
    double audio = 0.0, wall = 1e30, cpu = 1e30;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        audio = DecodeAll(file.path);
        cpu = std::min(cpu, ThreadCpuSeconds() - cpuStart);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wall = std::min(wall, elapsed);
        state.SetIterationTime(elapsed);
    }
    // faad, best of three.
    double peerWall = 1e30, peerCpu = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        double peer = 0.0;
        if (!RunPeer({"faad", "-q", "-w", file.path}, &peer, "/dev/null", PeerErrors::kHidden)) {
            peerWall = peerCpu = 0.0;
            break;
        }
        peerWall = std::min(peerWall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peerCpu = std::min(peerCpu, peer);
    }
    state.counters["x_realtime"] = audio / wall;
    if (peerWall > 0) {
        state.counters["time_vs_faad"] = wall / peerWall;
        state.counters["cpu_vs_faad"] = cpu / peerCpu;
    }
    std::printf("m4a 256k audio %.1f s | wall: ours %.3f s (%.0fx real time), faad -w %.3f s (%.0fx), ratio %.2f"
                " | cpu: ours %.3f s, faad %.3f s, ratio %.2f (target at most 1.5)\n",
                audio, wall, audio / wall, peerWall, peerWall > 0 ? audio / peerWall : 0.0,
                peerWall > 0 ? wall / peerWall : 0.0, cpu, peerCpu, peerCpu > 0 ? cpu / peerCpu : 0.0);
}

BENCHMARK(BM_DecodeM4a256kbps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
