// The mixer's render of one device callback: four test decks through the
// full four-deck graph, offline. Prints the cost per 32-frame block as a
// fraction of the block's real time (32 / 44100 s). A second run turns on
// all twelve effect units (a reverb on every deck, echo and flanger
// beside it) and prints the cost of a 128-frame callback against its
// budget, half the callback's real time, with the heap allocations the
// measured callbacks made (none allowed) and a memcpy of the same output
// bytes as a floor. A third run puts four real deck engines (sine songs
// decoded into their caches by their reader threads) in place of the test
// decks and prints a 128-frame callback as a share of its period (budget
// 10 %) beside the test decks' figure of the same run. A fourth run gives
// the four deck engines' channels their twelve effect units with the
// controller's list (a flanger and two reverbs each) and prints the cost
// of the callback per deck with every unit off (never on), with every unit
// on, and without lists (units that pass audio on), beside one deck engine
// alone rendering the same frames: the anchor, from the same run.
#include "bench/EngineDeck.h"
#include "audio/DeckAudioSource.h"
#include "audio/FXProcessor.h"
#include "audio/NativeMixer.h"
#include "audio/ZarnoEffectMap.h"
#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "tests/support/SineDeck.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Heap allocations on the thread while it renders the measured callbacks.
// (The replaced operators pair malloc with free, which GCC cannot see
// through once they are inlined into the standard allocators.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool t_counting = false;
std::atomic<size_t> g_allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

// The same 128-frame callback's cost with the test decks, measured before
// the real engines' run so the two print side by side.
double g_testDeckCallbackSeconds = 0.0;

double TimeCallbacks(CNativeMixer& mixer, int frames, AudioChannelRecord& input, AudioChannelRecord& output, int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        mixer.RenderAudio(frames, input, output);
        benchmark::DoNotOptimize(output.channels[0][0]);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

class FourEngines : public CDeckSourceProvider {
public:
    FourEngines()
    {
        for (int d = 0; d < 4; ++d)
            m_decks.push_back(std::make_unique<benchdeck::BenchDeck>(220.0 * (d + 1), 44100.0, 1.0, false, 0.0));
    }
    bool IsReady() const
    {
        return std::all_of(m_decks.begin(), m_decks.end(), [](const auto& deck) { return deck->IsReady(); });
    }
    CDeckAudioSource* GetDeckSource(int deck) override
    {
        return deck >= 0 && deck < 4 ? &m_decks[static_cast<size_t>(deck)]->Engine() : nullptr;
    }
    void RewindNearTheEnd()
    {
        for (auto& deck : m_decks)
            deck->RewindNearTheEnd();
    }

private:
    std::vector<std::unique_ptr<benchdeck::BenchDeck>> m_decks;
};

void BM_FullMixerCallbackFourDeckEngines(benchmark::State& state)
{
    constexpr int kFrames = 128;
    const double period = kFrames / 44100.0;
    ResetUserIOHubForTesting();
    AudioChannelRecord input, output;
    input.Allocate(4, kFrames);
    output.Allocate(4, kFrames);
    {
        FourDecks tones;
        CNativeMixer mixer(&tones, nullptr);
        mixer.BuildForOffline(850);
        mixer.PrepareWorkBuffers(kFrames);
        TimeCallbacks(mixer, kFrames, input, output, 50);
        g_testDeckCallbackSeconds = TimeCallbacks(mixer, kFrames, input, output, 2000);
        SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    }
    FourEngines engines;
    if (!engines.IsReady()) {
        state.SkipWithError("the readers did not decode the tracks");
        return;
    }
    CNativeMixer mixer(&engines, nullptr);
    mixer.BuildForOffline(850);
    mixer.PrepareWorkBuffers(kFrames);
    TimeCallbacks(mixer, kFrames, input, output, 50);
    g_allocations.store(0);
    int64_t silent = 0;
    double seconds = 0.0;
    int64_t callbacks = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        t_counting = true;
        mixer.RenderAudio(kFrames, input, output);
        t_counting = false;
        benchmark::DoNotOptimize(output.channels[0][0]);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++callbacks;
        silent += std::all_of(output.channels[0], output.channels[0] + kFrames, [](float v) { return v == 0.0f; });
        engines.RewindNearTheEnd();
    }
    const double perCallback = seconds / static_cast<double>(std::max<int64_t>(1, callbacks));
    state.counters["percent_of_period"] = 100.0 * perCallback / period;
    state.counters["test_decks_percent"] = 100.0 * g_testDeckCallbackSeconds / period;
    state.counters["allocations"] = static_cast<double>(g_allocations.load());
    state.counters["silent_callbacks"] = static_cast<double>(silent);
    if (state.iterations() > 1)
        std::printf("4 deck engines through the full graph, %d-frame callback: %.2f%% of its %.0f us period "
                    "(budget 10%%); the test decks in the same graph: %.2f%%; allocations: %zu; silent callbacks: "
                    "%lld\n",
                    kFrames, 100.0 * perCallback / period, period * 1e6, 100.0 * g_testDeckCallbackSeconds / period,
                    g_allocations.load(), static_cast<long long>(silent));
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    FreeMessageBus();
}
BENCHMARK(BM_FullMixerCallbackFourDeckEngines)->Unit(benchmark::kMicrosecond);

void BM_MixerCallbackWithTwelveEffectUnits(benchmark::State& state)
{
    constexpr int kFrames = 128;
    ResetUserIOHubForTesting();
    FourDecks decks;
    CNativeMixer mixer(&decks, nullptr);
    mixer.BuildForOffline(850);
    mixer.PrepareWorkBuffers(kFrames);
    const char16_t* const kChoice[3] = {u"REVERB", u"ECHO", u"FLANGER"};
    int on = 0;
    for (int deck = 0; deck < 4; ++deck)
        for (int position = 0; position < 3; ++position)
            if (CFXProcessor* unit = mixer.GetEffectUnit(deck, position)) {
                if (!unit->Map())
                    unit->InstallMap(std::make_unique<CZarnoEffectMap>());
                unit->SelectEffectByName(kChoice[position]);
                unit->SetMainValue(1.0f);
                unit->SetMute(false);
                ++on;
            }
    if (on != 12) {
        state.SkipWithError("the graph does not carry twelve effect units");
        return;
    }
    AudioChannelRecord input, output;
    input.Allocate(4, kFrames);
    output.Allocate(4, kFrames);
    // Past the 50 dry blocks and the 2,205-frame fade-ins.
    for (int i = 0; i < 200; ++i)
        mixer.RenderAudio(kFrames, input, output);
    g_allocations.store(0);
    std::vector<float> copy(4 * kFrames);
    double copySeconds = 1e30;
    for (auto _ : state) {
        t_counting = true;
        mixer.RenderAudio(kFrames, input, output);
        t_counting = false;
        benchmark::DoNotOptimize(output.channels[0][0]);
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < 4; ++c)
            std::memcpy(copy.data() + c * kFrames, output.channels[c], kFrames * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        copySeconds = std::min(copySeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double period = kFrames / 44100.0;
    state.counters["fraction_of_period"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * period,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(g_allocations.load());
    state.counters["memcpy_us"] = copySeconds * 1e6;
    if (state.iterations() > 1)
        std::printf("12 effect units (4 reverbs), %d-frame callback: budget 50%% of its %.0f us; allocations after "
                    "warm-up: %zu; memcpy of the same output: %.3f us\n",
                    kFrames, period * 1e6, g_allocations.load(), copySeconds * 1e6);
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    FreeMessageBus();
}
BENCHMARK(BM_MixerCallbackWithTwelveEffectUnits)->Unit(benchmark::kMicrosecond);

void BM_EffectUnitsOffVersusOn(benchmark::State& state)
{
    constexpr int kFrames = 128;
    constexpr int kCount = 4000;
    const double period = kFrames / 44100.0;
    ResetUserIOHubForTesting();
    AudioChannelRecord input, output;
    input.Allocate(4, kFrames);
    output.Allocate(4, kFrames);
    FourEngines engines;
    benchdeck::BenchDeck alone(330.0, 44100.0, 1.0, false, 0.0);
    if (!engines.IsReady() || !alone.IsReady()) {
        state.SkipWithError("the readers did not decode the tracks");
        return;
    }
    CNativeMixer mixer(&engines, nullptr);
    mixer.BuildForOffline(850);
    mixer.PrepareWorkBuffers(kFrames);
    std::vector<CFXProcessor*> units;
    for (int deck = 0; deck < 4; ++deck)
        for (int position = 0; position < 3; ++position)
            if (CFXProcessor* unit = mixer.GetEffectUnit(deck, position))
                units.push_back(unit);
    if (units.size() != 12) {
        state.SkipWithError("the graph does not carry twelve effect units");
        return;
    }
    auto timed = [&](int count) {
        double seconds = 0.0;
        for (int i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            mixer.RenderAudio(kFrames, input, output);
            benchmark::DoNotOptimize(output.channels[0][0]);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            engines.RewindNearTheEnd();
        }
        return seconds / count;
    };
    auto percentPerDeck = [&](double seconds) { return 100.0 * seconds / 4.0 / period; };
    double bare = 0.0, off = 0.0, on = 0.0, engine = 0.0;
    for (auto _ : state) {
        for (CFXProcessor* unit : units)
            unit->InstallMap(nullptr);
        timed(200);
        bare = timed(kCount);
        for (CFXProcessor* unit : units) {
            unit->InstallMap(std::make_unique<CZarnoEffectMap>());
            unit->SetMainValue(1.0f);
        }
        timed(300); // past the warm-up and the effects' own fade-ins
        off = timed(kCount);
        for (CFXProcessor* unit : units)
            unit->SetMute(false);
        timed(300);
        on = timed(kCount);
        for (CFXProcessor* unit : units)
            unit->SetMute(true);
        std::vector<float> block(2 * 32);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCount * (kFrames / 32); ++i) {
            alone.Render(block.data());
            benchmark::DoNotOptimize(block[0]);
        }
        engine = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCount;
    }
    state.counters["units_off_percent_per_deck"] = percentPerDeck(off);
    state.counters["units_on_percent_per_deck"] = percentPerDeck(on);
    state.counters["no_lists_percent_per_deck"] = percentPerDeck(bare);
    state.counters["engine_alone_percent"] = 100.0 * engine / period;
    std::printf("4 deck engines, 12 effect units, %d-frame callback, cost per deck as a share of the period: "
                "units off %.3f%%, units on %.3f%%, units without lists %.3f%%; one deck engine alone %.3f%%\n",
                kFrames, percentPerDeck(off), percentPerDeck(on), percentPerDeck(bare), 100.0 * engine / period);
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    FreeMessageBus();
}
BENCHMARK(BM_EffectUnitsOffVersusOn)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
