// Reading speed of the WAV and AIFF readers beside sox on the same files in
// the same run: a 10-minute 16-bit stereo WAV and AIFF made with sox in a
// temporary folder. Two figures per file, each as a multiple of real time
// and as a ratio to `sox FILE -t f32 /dev/null` (best of three, wall
// clock): the samples read in block-sized pieces (ReadFrames, the format's
// part of a block fill), and whole blocks filled as a deck's reader fills
// them (samples plus the waveform analysis).
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_wave_aiff_read && build-rel/bench/bench_wave_aiff_read
#include "PeerProcess.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/TextConversion.h"
#include "deck/cache/BufferParameters.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"


namespace {

bool Run(const std::vector<std::string>& argv)
{
    return RunPeer(argv, nullptr, "/dev/null", PeerErrors::kHidden);
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Files {
    std::filesystem::path dir;
    std::string wav, aiff;
    bool ok = false;
    Files()
    {
        char pattern[] = "/tmp/tarvex_wave_bench_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        wav = (dir / "music.wav").string();
        aiff = (dir / "music.aiff").string();
        ok = Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "600", "pinknoise", "vol", "0.3"}) &&
             Run({"sox", wav, aiff});
    }
    ~Files()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

Files& TheFiles()
{
    static Files files;
    return files;
}

double TimeSox(const std::string& path)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!Run({"sox", path, "-t", "f32", "/dev/null"}))
            return 0;
        best = std::min(best, Seconds(start));
    }
    return best;
}

enum class Work { kSamples, kBlocks };

void ReadFile(benchmark::State& state, std::string Files::*which, Work work, const char* name)
{
    Files& files = TheFiles();
    if (!files.ok) {
        state.SkipWithError("sox missing");
        return;
    }
    const std::string& path = files.*which;
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
    song->AddRef();
    song->ReadSongInfo();
    const double audioSeconds = song->GetLengthSamples() / song->GetSampleRate();
    double best = 1e30;
    {
        CBufferParameters parameters = CBufferParameters::ForDeck();
        VAdariroDodAzadoz cache(&parameters);
        cache.SetSong(song);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(&cache, false));
        const int32_t blockFrames = cache.GetFramesPerBlock();
        const int32_t blocks = cache.GetLastBlock() + 1;
        std::vector<float> left(static_cast<size_t>(blockFrames)), right(static_cast<size_t>(blockFrames));
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            for (int32_t index = 0; index < blocks; ++index) {
                if (work == Work::kSamples)
                    reader->ReadFrames(left.data(), right.data(), index * blockFrames, blockFrames);
                else
                    reader->FillBlock(cache.RingBlock(index), index);
            }
            benchmark::DoNotOptimize(left[0]);
            const double elapsed = Seconds(start);
            best = std::min(best, elapsed);
            state.SetIterationTime(elapsed);
        }
        reader.reset();
        cache.SetSong(nullptr);
    }
    song->Release();
    const double sox = TimeSox(path);
    state.counters["x_realtime"] = audioSeconds / best;
    if (sox > 0) {
        state.counters["sox_x_realtime"] = audioSeconds / sox;
        state.counters["time_vs_sox"] = best / sox;
    }
    std::printf("%-5s %-7s audio %.0f s | ours %.3f s (%.0fx real time) | sox -t f32 /dev/null %.3f s (%.0fx) | "
                "ratio %.2f (target at most 2)\n",
                name, work == Work::kSamples ? "samples" : "blocks", audioSeconds, best, audioSeconds / best, sox,
                sox > 0 ? audioSeconds / sox : 0.0, sox > 0 ? best / sox : 0.0);
}

} // namespace

BENCHMARK_CAPTURE(ReadFile, wav_samples, &Files::wav, Work::kSamples, "wav")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, aiff_samples, &Files::aiff, Work::kSamples, "aiff")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, wav_blocks, &Files::wav, Work::kBlocks, "wav")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadFile, aiff_blocks, &Files::aiff, Work::kBlocks, "aiff")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
