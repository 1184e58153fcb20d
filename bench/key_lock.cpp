// Key lock beside `sox tempo` and `ffmpeg -af atempo` on the same input: a
// 60-second 1 kHz sine (24-bit WAV, made with sox when the benchmark starts)
// played faster or slower at the pitch of the recording, at 0.92 and 1.08.
// Ours is the deck's engine through the deckrender tool (key lock on, the
// whole track). For each: the strongest spurious component (dBc, measured by
// numpy on seconds 2..12 of the output, 4-term Blackman-Harris window, all
// more than 10 Hz from the tone), the deepest level dip (dB, windows of five
// periods against the median) and the CPU time of the whole run (best of
// three).
//
//   scripts/bench.sh bench_key_lock     (builds deckrender beside it)
#include "PeerProcess.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs a program to its end; its standard output to `output` (a file) or
// /dev/null. *cpuSeconds gets its user + system time.
bool Run(const std::vector<std::string>& argv, double* cpuSeconds = nullptr, const std::string& output = "/dev/null")
{
    return RunPeer(argv, cpuSeconds, output, PeerErrors::kHidden);
}

std::string DeckRender()
{
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "tools" / "deckrender").string();
}

const char* kMeasure =
    "import sys, subprocess, numpy as np\n"
    "raw = subprocess.run(['sox', sys.argv[1], '-t', 'f32', '-e', 'floating-point', '-b', '32', '-'],"
    " capture_output=True).stdout\n"
    "x = np.frombuffer(raw, dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
    "s = x[2 * 44100:12 * 44100]\n"
    "n = len(s)\n"
    "k = np.arange(n)\n"
    "w = 0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n)"
    " - 0.01168 * np.cos(6 * np.pi * k / n)\n"
    "X = np.abs(np.fft.rfft(s * w))\n"
    "f = np.fft.rfftfreq(n, 1 / 44100.0)\n"
    "tone = f[np.argmax(X)]\n"
    "spur = 20 * np.log10(X[np.abs(f - tone) > 10].max() / X.max())\n"
    "m = 441\n"
    "e = np.sqrt(np.mean(s[:len(s) // m * m].reshape(-1, m) ** 2, axis=1))\n"
    "print('%.1f %.3f %.1f' % (spur, 20 * np.log10(np.median(e) / e.min()), tone))\n";

struct Figures {
    bool ok = false;
    double cpu = 1e30;
    double spurDb = 0.0;
    double dipDb = 0.0;
    double tone = 0.0;
};

Figures Measure(const std::vector<std::string>& argv, const std::string& out, const std::filesystem::path& dir)
{
    Figures figures;
    for (int i = 0; i < 3; ++i) {
        double cpu = 0.0;
        if (!Run(argv, &cpu))
            return figures;
        figures.cpu = std::min(figures.cpu, cpu);
    }
    const std::string result = (dir / "measure.txt").string();
    if (!Run({"/usr/bin/python3", "-c", kMeasure, out}, nullptr, result))
        return figures;
    FILE* f = std::fopen(result.c_str(), "r");
    if (f == nullptr)
        return figures;
    figures.ok = std::fscanf(f, "%lf %lf %lf", &figures.spurDb, &figures.dipDb, &figures.tone) == 3;
    std::fclose(f);
    return figures;
}

void KeyLockAt(benchmark::State& state, const char* rate)
{
    char pattern[] = "/tmp/tarvex_keylock_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path dir = pattern;
    const std::string input = (dir / "sine.wav").string();
    const std::string ours = (dir / "ours.wav").string();
    const std::string sox = (dir / "sox.wav").string();
    const std::string ffmpeg = (dir / "ffmpeg.wav").string();
    if (!Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "24", input, "synth", "60", "sine", "1000", "gain", "-6"})) {
        state.SkipWithError("sox missing");
        return;
    }
    Figures our, soxFigures, ffmpegFigures;
    for (auto _ : state) {
        our = Measure({DeckRender(), input, ours, "--rate", "44100", "--script",
                       std::string("keylock on; pitch ") + rate + "; play; wait end"},
                      ours, dir);
        soxFigures = Measure({"sox", input, sox, "tempo", rate}, sox, dir);
        ffmpegFigures = Measure({"ffmpeg", "-v", "error", "-y", "-i", input, "-af", std::string("atempo=") + rate,
                                 "-c:a", "pcm_f32le", ffmpeg},
                                ffmpeg, dir);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!our.ok) {
        state.SkipWithError("deckrender (build it beside the benchmark) or numpy missing");
        return;
    }
    state.counters["spur_dBc"] = our.spurDb;
    state.counters["cpu_vs_sox"] = soxFigures.ok ? our.cpu / soxFigures.cpu : 0.0;
    auto line = [](const char* name, const Figures& f) {
        if (!f.ok) {
            std::printf("  %-16s (not run)\n", name);
            return;
        }
        std::printf("  %-16s strongest spur %7.1f dBc, deepest dip %.3f dB, tone %.1f Hz, cpu %.3f s\n", name,
                    f.spurDb, f.dipDb, f.tone, f.cpu);
    };
    std::printf("1 kHz sine, 60 s, key lock at %s:\n", rate);
    line("ours (deckrender)", our);
    line("sox tempo", soxFigures);
    line("ffmpeg atempo", ffmpegFigures);
    if (soxFigures.ok)
        std::printf("  cost ours / sox tempo: %.2f (the whole run: decode, engine, write)\n",
                    our.cpu / soxFigures.cpu);
}

void BM_KeyLock092(benchmark::State& state) { KeyLockAt(state, "0.92"); }
void BM_KeyLock108(benchmark::State& state) { KeyLockAt(state, "1.08"); }

BENCHMARK(BM_KeyLock092)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyLock108)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
