// Cost of every stereo effect, in nanoseconds per stereo frame and as a
// share of one core at 44.1 kHz, beside sox's reverb, echo, flanger,
// phaser and tremolo on the same 60 s file in the same run (sox's figure
// is its CPU time over the file, reading and writing included, so it is an
// upper bound of its effect's cost). The effects run in 32-frame blocks
// as in the mixer. Budget: one stereo reverb under 2 % of a core.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_effects && build-rel/bench/bench_effects
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/effects/EffectHelpers.h"
#include "audio/effects/StereoEffects.h"
#include "formats/FloatWaveWriter.h"

extern char** environ;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kFrames = kRate * kSeconds;
constexpr int kBlock = 32;

// Runs a program to its end; *cpuSeconds gets its user + system time.
bool Run(const std::vector<std::string>& argv, double* cpuSeconds)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Input {
    std::filesystem::path dir;
    std::string wav;
    std::vector<float> samples;
    Input()
    {
        samples.resize(2 * static_cast<size_t>(kFrames));
        uint32_t seed = 12345;
        for (float& v : samples) {
            seed = seed * 1664525u + 1013904223u;
            v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
        }
        char pattern[] = "/tmp/tarvex_fx_bench_XXXXXX";
        if (mkdtemp(pattern)) {
            dir = pattern;
            wav = (dir / "noise.wav").string();
            if (!WriteFloatWave(wav, samples, 2, kRate))
                wav.clear();
        }
    }
    ~Input()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

Input& TheInput()
{
    static Input input;
    return input;
}

// sox's CPU seconds for one effect over the file (output discarded).
double SoxSeconds(const std::vector<std::string>& effect)
{
    const Input& input = TheInput();
    if (input.wav.empty())
        return 0.0;
    std::vector<std::string> argv = {"sox", input.wav, "-n"};
    argv.insert(argv.end(), effect.begin(), effect.end());
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        double cpu = 0;
        if (!Run(argv, &cpu))
            return 0.0;
        best = std::min(best, cpu);
    }
    return best;
}

struct Subject {
    const char* name;
    std::function<std::unique_ptr<processor>()> make;
    std::vector<std::string> sox; // the peer's effect, if any
};

std::vector<Subject> Subjects()
{
    return {
        {"reverb", [] { return std::make_unique<stereo_new_fdn_reverb>(); }, {"reverb"}},
        {"delay", [] { return std::make_unique<stereo_delay>(); }, {}},
        {"echo", [] { return std::make_unique<stereo_echo>(); }, {"echo", "0.8", "0.9", "100", "0.5"}},
        {"flanger", [] { return std::make_unique<stereo_flanger>(); }, {"flanger"}},
        {"phaser", [] { return std::make_unique<stereo_phaser>(); }, {"phaser", "0.8", "0.74", "3", "0.4", "0.5"}},
        {"tremolo", [] { return std::make_unique<stereo_tremolo>(); }, {"tremolo", "5", "50"}},
        {"ringmod", [] { return std::make_unique<stereo_ringmod>(); }, {}},
        {"crusher", [] { return std::make_unique<stereo_bit_crusher>(); }, {}},
        {"swept filter", [] { return std::make_unique<stereo_modulated_filter>(); }, {}},
    };
}

void BM_Effect(benchmark::State& state)
{
    const Subject subject = Subjects()[static_cast<size_t>(state.range(0))];
    BuildTrigTables(kRate);
    const Input& input = TheInput();
    std::vector<float> buffer = input.samples;
    double best = 1e30;
    for (auto _ : state) {
        auto effect = subject.make();
        effect->Retrigger(true);
        std::copy(input.samples.begin(), input.samples.end(), buffer.begin());
        const auto start = std::chrono::steady_clock::now();
        for (int at = 0; at < kFrames; at += kBlock)
            effect->ProcessFloats(buffer.data() + 2 * at, 2 * std::min(kBlock, kFrames - at));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(buffer.data());
        best = std::min(best, elapsed);
        state.SetIterationTime(elapsed);
    }
    const double ns = best * 1e9 / kFrames;
    const double core = ns * kRate / 1e9 * 100.0;
    state.counters["ns_per_frame"] = ns;
    state.counters["core_percent"] = core;
    std::printf("%-13s ours %7.1f ns/frame (%.2f %% of a core)", subject.name, ns, core);
    if (!subject.sox.empty()) {
        const double sox = SoxSeconds(subject.sox);
        if (sox > 0)
            std::printf(" | sox %7.1f ns/frame (file in and out included)", sox * 1e9 / kFrames);
        else
            std::printf(" | sox missing");
    }
    std::printf("%s\n", subject.name == std::string("reverb") ? (core < 2.0 ? "  [within the 2 % budget]" : "  [OVER the 2 % budget]") : "");
}

BENCHMARK(BM_Effect)->DenseRange(0, 8)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
