// Cost of one channel chain (deck source rendering in 32-frame steps, trim,
// three-band EQ, channel filter switched on, upfader, crossfader side) per
// 32-frame block and per 1,024-frame callback; and of the whole two-channel
// mix with master gain and limiter for comparison.
#include "tests/audio/ChannelChainFixture.h"

#include <benchmark/benchmark.h>

namespace {

void Prepare(audiotest::MixerRig& rig)
{
    rig.MoveControls(30); // filter knob off centre: the filter runs
    for (int i = 0; i < 64; ++i)
        rig.Callback(1024); // past every switch fade and gain ramp
}

void BM_ChannelChain(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    audiotest::MixerRig rig(44100, 2, "/nonexistent/eq.txt");
    Prepare(rig);
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.ChannelCallback(0, frames));
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["frames"] = frames;
}

void BM_TwoChannelMix(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    audiotest::MixerRig rig(44100, 2, "/nonexistent/eq.txt");
    Prepare(rig);
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.Callback(frames));
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["frames"] = frames;
}

} // namespace

BENCHMARK(BM_ChannelChain)->Arg(32)->Arg(1024);
BENCHMARK(BM_TwoChannelMix)->Arg(32)->Arg(1024);
