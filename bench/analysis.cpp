// Analysing a track as a deck's overview builder does, on one core: a
// 5-minute 320 kbit/s MP3 (made with sox and lame in a temporary folder when
// the benchmark starts) decoded block by block with its 240 overview rows,
// gain and tempo analysis and first-onset grid, every step on the calling
// thread, against `mpg123 -t` decoding the same file in the same run.
// Prints the time of each and how many times real time ours runs (target:
// at least 20x).
//
//   scripts/bench.sh bench_analysis
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/SongFormats.h"
#include "library/OverviewFiller.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

namespace {

struct Files {
    std::filesystem::path dir;
    std::string mp3;
    bool ok = false;

    Files()
    {
        char pattern[] = "/tmp/tarvex_analysis_bench_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        const std::string wav = (dir / "music.wav").string();
        mp3 = (dir / "cbr320.mp3").string();
        // Five minutes of broadband material with a tone on top.
        ok = RunPeer({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "300", "pinknoise", "sine", "440",
                      "vol", "0.3", "tremolo", "2", "60"}) &&
             RunPeer({"lame", "--quiet", "-b", "320", wav, mp3});
        std::filesystem::remove(wav);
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

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The song's overview, gain, tempo and grid built on this thread; returns
// the audio seconds (0 on failure).
double Analyse(const std::string& path)
{
    CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
    if (song == nullptr)
        return 0.0;
    song->AddRef();
    song->ReadSongInfo();
    for (int step = 0; step < 1000000 && !song->IsInformationReady(); ++step)
        song->Run(); // the frame scan
    double seconds = 0.0;
    {
        COverviewFiller builder(SAnalysisBufferParameters{}, nullptr);
        SendInternalMessage(kSetAutoBpmButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        SendInternalMessage(kSetBeatGridButton, reinterpret_cast<void*>(intptr_t(1)), nullptr);
        builder.SetSong(song);
        for (int step = 0; step < 10000000; ++step) {
            const auto state = builder.GetState();
            if (state == COverviewFiller::EState::Done || state == COverviewFiller::EState::Failed)
                break;
            builder.Step();
        }
        CSongOverview* overview = AcquireSongOverview(song);
        if (builder.GetState() == COverviewFiller::EState::Done && overview != nullptr && overview->IsComplete())
            seconds = song->GetLengthSamples() / song->GetSampleRate();
        if (overview != nullptr)
            overview->Release();
        builder.SetSong(nullptr);
    }
    song->Release();
    return seconds;
}

void BM_AnalyseMp3(benchmark::State& state)
{
    static const bool installed = (InstallSongBeatGridHolders(), true);
    (void)installed;
    if (!TheFiles().ok) {
        state.SkipWithError("sox or lame missing");
        return;
    }
    double bestWall = 1e30, bestCpu = 1e30, audioSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        audioSeconds = Analyse(TheFiles().mp3);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bestWall = std::min(bestWall, wall);
        bestCpu = std::min(bestCpu, ThreadCpuSeconds() - cpuStart);
        state.SetIterationTime(wall);
    }
    double peerWall = 1e30, peerCpu = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        double cpu = 0.0;
        if (!RunPeer({"mpg123", "-q", "-t", TheFiles().mp3}, &cpu)) {
            state.SkipWithError("mpg123 failed");
            return;
        }
        peerWall = std::min(peerWall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peerCpu = std::min(peerCpu, cpu);
    }
    if (!(audioSeconds > 0.0)) {
        state.SkipWithError("the analysis failed");
        return;
    }
    state.counters["realtime_x"] = audioSeconds / bestCpu;
    std::printf("MP3 %.0f s of audio | analysis (decode, overview, gain, tempo, grid) on one thread: %.3f s wall, "
                "%.3f s cpu = %.1fx real time (target >= 20x) | mpg123 -t: %.3f s wall, %.3f s cpu = %.1fx real "
                "time | ours / mpg123 cpu %.2f\n",
                audioSeconds, bestWall, bestCpu, audioSeconds / bestCpu, peerWall, peerCpu, audioSeconds / peerCpu,
                bestCpu / peerCpu);
}

BENCHMARK(BM_AnalyseMp3)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
