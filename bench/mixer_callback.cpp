// The mixer's render of one device callback: four test decks through the
// full four-deck graph, offline. Prints the cost per 32-frame block as a
// fraction of the block's real time (32 / 44100 s).
#include "audio/DeckAudioSource.h"
#include "audio/NativeMixer.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "tests/support/SineDeck.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using testsupport::SineDeck;

class FourDecks : public CDeckSourceProvider {
public:
    CDeckAudioSource* GetDeckSource(int deck) override { return deck >= 0 && deck < 4 ? &m_decks[deck] : nullptr; }

private:
    SineDeck m_decks[4] = {SineDeck(220.0, 44100.0, 0.5f), SineDeck(330.0, 44100.0, 0.5f),
                          SineDeck(440.0, 44100.0, 0.5f), SineDeck(550.0, 44100.0, 0.5f)};
};

void BM_FullMixerCallback(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    ResetUserIOHubForTesting();
    FourDecks decks;
    CNativeMixer mixer(&decks, nullptr);
    mixer.BuildForOffline(850); // four decks, software mixer, cue mix
    mixer.PrepareWorkBuffers(frames);
    AudioChannelRecord input, output;
    input.Allocate(4, frames);
    output.Allocate(4, frames);
    for (int i = 0; i < 50; ++i)
        mixer.RenderAudio(frames, input, output);
    for (auto _ : state) {
        mixer.RenderAudio(frames, input, output);
        benchmark::DoNotOptimize(output.channels[0][0]);
    }
    const double blocks = static_cast<double>(state.iterations()) * frames / 32.0;
    state.counters["time_per_block"] =
        benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Real time of one 32-frame block at 44100 Hz: 725.6 us.
    state.counters["fraction_of_real_time"] = benchmark::Counter(
        blocks * (32.0 / 44100.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    FreeMessageBus();
}
BENCHMARK(BM_FullMixerCallback)->Arg(128)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
