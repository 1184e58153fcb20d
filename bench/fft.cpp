// Cost of one real FFT of 512 and 2048 points (ns per transform): the
// table-driven radix-2 transforms, and the FFTW plan the waveform analysis
// runs (CRealFft) on the same input.
#include "audio/dsp/Fft.h"
#include "audio/dsp/RealFft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

std::vector<float> Signal(size_t n)
{
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(generator);
    return v;
}

template <bool (*Transform)(float*), int Points>
void BM_Transform(benchmark::State& state)
{
    FftInitTables(9);
    FftInitTables(11);
    const auto input = Signal(Points);
    auto buffer = input;
    // The copy of the input (a few hundred nanoseconds at most) is included:
    // pausing the timer per iteration would cost more than the transform.
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buffer.begin());
        Transform(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RealForward512(benchmark::State& state) { BM_Transform<FftRealForward512, 512>(state); }
void BM_RealForward2048(benchmark::State& state) { BM_Transform<FftRealForward2048, 2048>(state); }
void BM_RealInverse2048(benchmark::State& state) { BM_Transform<FftRealInverse2048, 2048>(state); }

void BM_FftwRealForward512(benchmark::State& state)
{
    const auto input = Signal(512);
    CRealFft fft(512);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), fft.Input());
        fft.Forward();
        benchmark::DoNotOptimize(fft.Output());
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_RealForward512);
BENCHMARK(BM_FftwRealForward512);
BENCHMARK(BM_RealForward2048);
BENCHMARK(BM_RealInverse2048);
