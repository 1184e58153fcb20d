// A full rewrite of a 60 MB .m4a (its first metadata edit: the structure is
// built, "moov" grows and the file is written whole beside itself, synced
// and renamed over) beside `cp` of the same file in the same run. Prints
// both times and their ratio (target: at most 2x the copy's time). The
// rewrite syncs its file to disk before the rename and cp does not, so a
// second peer figure is cp followed by an fsync of the copy.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_mp4_rewrite && build-rel/bench/bench_mp4_rewrite
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PeerProcess.h"
#include "formats/QtMetaDataManager.h"

namespace {

struct BenchFile {
    BenchTempDir temp{"tarvex_mp4_rewrite"};
    const std::filesystem::path& dir = temp.path;
    std::string path;
    bool ok = false;

    BenchFile()
    {
        if (dir.empty())
            return;
        const std::string wav = (dir / "minute.wav").string();
        const std::string minute = (dir / "minute.m4a").string();
        path = (dir / "big.m4a").string();
        // One minute at 320 kbit/s, looped 37 times into about 60 MB without encoding
        // again; "moov" first, so the media data moves with it.
        ok = RunPeer({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "60", "pinknoise", "vol", "0.3"}) &&
             RunPeer({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "320k", minute}) &&
             RunPeer({"ffmpeg", "-v", "error", "-y", "-stream_loop", "36", "-i", minute, "-c", "copy", "-movflags",
                      "+faststart", path});
        std::filesystem::remove(wav);
    }
};

void BM_RewriteBesideCopy(benchmark::State& state)
{
    static BenchFile file;
    if (!file.ok) {
        state.SkipWithError("sox or ffmpeg missing");
        return;
    }
    const std::string work = (file.dir / "work.m4a").string();
    const std::string copy = (file.dir / "copy.m4a").string();
    double ours = 1e30, cp = 1e30, cpSync = 1e30;
    for (auto _ : state) {
        std::filesystem::copy_file(file.path, work, std::filesystem::copy_options::overwrite_existing);
        QTVNX::CQtMetaDataManager manager;
        manager.Open(work);
        manager.SetTextItem("A title for the benchmark", 25, 17);
        const auto start = std::chrono::steady_clock::now();
        const bool written = manager.GetStructureRequest() != nullptr ? manager.FlushStructure() : manager.FlushEdits();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!written) {
            state.SkipWithError("the rewrite failed");
            return;
        }
        ours = std::min(ours, elapsed);
        state.SetIterationTime(elapsed);
        // Each copy makes a new file, as the rewrite does.
        std::filesystem::remove(copy);
        const auto copyStart = std::chrono::steady_clock::now();
        RunPeer({"cp", file.path, copy});
        cp = std::min(cp, std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count());
        std::filesystem::remove(copy);
        const auto syncStart = std::chrono::steady_clock::now();
        RunPeer({"cp", file.path, copy});
        const int fd = ::open(copy.c_str(), O_RDONLY);
        if (fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
        cpSync = std::min(cpSync, std::chrono::duration<double>(std::chrono::steady_clock::now() - syncStart).count());
    }
    const double megabytes = double(std::filesystem::file_size(file.path)) / 1048576.0;
    state.counters["time_vs_cp"] = ours / cp;
    state.counters["time_vs_cp_fsync"] = ours / cpSync;
    std::printf("m4a %.1f MB | rewrite %.3f s | cp %.3f s, ratio %.2f (target at most 2) | cp + fsync %.3f s, "
                "ratio %.2f\n",
                megabytes, ours, cp, ours / cp, cpSync, ours / cpSync);
}

BENCHMARK(BM_RewriteBesideCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
