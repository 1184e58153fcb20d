// Cost of the resampler per output frame for each interpolation kind, at
// the engine's block size, slightly slow (0.9375) and slightly fast (1.0375)
// play. The "per_frame" column is the figure (seconds with SI prefix, n = ns).
#include "deck/Resampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kFrames = 512;

void BM_Resampler(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const double speed = double(state.range(1)) / 10000.0;
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(std::sin(0.05 * double(i)));
        right[i] = float(std::cos(0.031 * double(i)));
    }
    std::vector<double> positions(kFrames);
    for (int i = 0; i < kFrames; ++i)
        positions[size_t(i)] = 20.25 + i * speed;
    std::vector<float> out(2 * kFrames);
    CResampler resampler;
    resampler.SetKind(kind);
    for (auto _ : state) {
        resampler.Process(left.data(), right.data(), 0, kFrames, positions.data(), out.data(), 0.0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    state.counters["per_frame"] = benchmark::Counter(double(int64_t(state.iterations()) * kFrames),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    static const char* const kNames[] = {"cubic", "table sinc", "direct sinc", "jittered envelope", "copy"};
    state.SetLabel(kNames[kind]);
}

} // namespace

BENCHMARK(BM_Resampler)->ArgsProduct({{0, 1, 2, 3, 4}, {9375, 10375}})->ArgNames({"kind", "speed_x1e4"});
