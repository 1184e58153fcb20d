// Decode-and-analyse throughput of the buffer reader framework over the
// test generator format (a source that costs next to nothing, so the figure
// is the framework's own cost: block fill, waveform analysis, check filter,
// filing in the cache), in times real time; and the memory one deck's
// decoded-audio cache holds.

#include "deck/cache/VAdariroDodAzadoz.h"
#include "tests/support/GeneratorFormat.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

void BM_DecodeAndAnalyse(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    CBufferParameters parameters = CBufferParameters::ForDeck();
    VAdariroDodAzadoz cache(&parameters);
    auto* song = new testsupport::CGeneratorSong(rate, static_cast<int64_t>(rate * 600));
    song->signal = [rate](int64_t frame, int channel) {
        return static_cast<float>(0.4 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(frame) / rate + channel));
    };
    cache.SetSong(song);
    {
        testsupport::CGeneratorReader reader(song, &cache, false);
        const int32_t blocks = cache.GetLastBlock() + 1;
        int32_t k = 0;
        int64_t frames = 0;
        for (auto _ : state) {
            CDecodedBlock* block = cache.RingBlock(k);
            reader.FillBlock(block, k);
            cache.StoreBlock(k, block);
            frames += cache.GetFramesPerBlock();
            k = (k + 1) % blocks;
        }
        state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
    }
    cache.SetSong(nullptr);
    song->Drop();
}
BENCHMARK(BM_DecodeAndAnalyse)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

void BM_DeckCacheMemory(benchmark::State& state)
{
    double mib = 0.0;
    for (auto _ : state) {
        CBufferParameters parameters = CBufferParameters::ForDeck();
        auto cache = std::make_unique<VAdariroDodAzadoz>(&parameters);
        mib = static_cast<double>(cache->MemoryBytes()) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(cache.get());
    }
    state.counters["MiB_per_deck"] = mib;
    std::printf("decoded-audio cache of one deck: %.1f MiB (512 blocks + 12 marker windows of 34 blocks, 11232 frames each)\n", mib);
}
BENCHMARK(BM_DeckCacheMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
