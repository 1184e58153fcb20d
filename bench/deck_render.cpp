// Cost of one deck engine block (32 frames at 44100 Hz) as a fraction of
// the block's real-time budget (32 / 44100 s = 726 us): at the track's own
// speed, at the top step clamp (39.4 samples per output frame: a 96 kHz
// track at rate 20), with key lock on at 1.06, and four decks rendered one
// after the other as the mixer does. Each deck plays a 25 s sine from a real decoded-audio cache that
// holds the whole track (filled by its reader thread before timing starts);
// every 2048 frames the deck's reader is woken, as the mixer source does,
// and near the end the deck jumps back to 1 s (a cross-faded seek). The loop
// case plays a 1/32-beat auto loop at 120 BPM (15.6 ms: a cross-faded wrap
// every 21 blocks) beside the plain case; the slicer case holds one slice of
// an 8-beat domain on a 120 BPM grid (a cross-faded jump every 0.25 s); the
// relative-mode case is driven by an external platter turning at 1.0, its
// position written before every block (the speed estimate, drift and speed
// histories run each block); the target is 10 us per deck block.
// The sync coordinator's step with eight registered players (half in beat
// sync, half in tempo sync; their answers are plain fields, so the figure is
// the coordinator's own: election, history and hand-out) runs once per
// callback beside the deck blocks and is printed in the same run, as a share
// of the same 32-frame budget.
// The sample player's four slots, all playing, rendered by its mixer input
// as one callback's piece of 32 frames (six buses, the master stage with
// the limiter on) are printed beside the four decks in the same run.
#include "bench/EngineDeck.h"
#include "deck/cache/BufferParameters.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerDecoder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/SyncManager.h"
#include "tests/support/GeneratorFormat.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace benchdeck;
constexpr double kBudgetSeconds = kBlockFrames / kRate;

void RunDecks(benchmark::State& state, double songRate, double pitch, bool keyLock, int count,
              double loopBeats = 0.0, int32_t heldSlice = -1, bool platter = false)
{
    std::vector<std::unique_ptr<BenchDeck>> decks;
    for (int d = 0; d < count; ++d) {
        decks.push_back(std::make_unique<BenchDeck>(440.0 * (d + 1), songRate, pitch, keyLock, loopBeats));
        if (!decks.back()->IsReady()) {
            state.SkipWithError("the reader did not decode the track");
            return;
        }
        if (heldSlice >= 0)
            decks.back()->HoldSlice(heldSlice);
        if (platter)
            decks.back()->DriveByPlatter();
    }
    std::vector<float> out(2 * kBlockFrames);
    int64_t silentBlocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (auto& deck : decks) {
            deck->Render(out.data());
            benchmark::DoNotOptimize(out.data());
            silentBlocks += std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }) ? 1 : 0;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perBlock = seconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    // The cost of one 32-frame block of all the decks, in % of its budget
    // (the check of the output adds a little), and how many deck blocks came
    // out silent (a figure only trusted when 0).
    state.counters["budget_percent"] = 100.0 * perBlock / kBudgetSeconds;
    state.counters["silent_blocks"] = static_cast<double>(silentBlocks);
    state.counters["us_per_deck_block"] = 1e6 * perBlock / count;
    state.SetLabel(std::to_string(count) + (count == 1 ? " deck" : " decks"));
}

// The step reaches its clamp only when the song's rate is well above the
// output's: a 96 kHz track at the top rate of 20 asks for 43.5 samples per
// output frame and gets 39.4.
void BM_DeckBlockAtRateOne(benchmark::State& state) { RunDecks(state, kRate, 1.0, false, 1); }
void BM_DeckBlockAtTopStepClamp(benchmark::State& state) { RunDecks(state, 96000.0, 20.0, false, 1); }
void BM_DeckBlockKeyLockAt106(benchmark::State& state) { RunDecks(state, kRate, 1.06, true, 1); }
void BM_DeckBlockIn32ndBeatLoop(benchmark::State& state) { RunDecks(state, kRate, 1.0, false, 1, 1.0 / 32.0); }
void BM_DeckBlockHoldingASlice(benchmark::State& state) { RunDecks(state, kRate, 1.0, false, 1, 0.0, 2); }
void BM_DeckBlockInRelativeMode(benchmark::State& state) { RunDecks(state, kRate, 1.0, false, 1, 0.0, -1, true); }
void BM_FourDecksAtRateOne(benchmark::State& state) { RunDecks(state, kRate, 1.0, false, 4); }
void BM_FourDecksKeyLockAt106(benchmark::State& state) { RunDecks(state, kRate, 1.06, true, 4); }

// A block inside a running 64-block cross-fade: a deck on an hour-long track
// jumps 37 s ahead, beyond the decoded audio, every time the previous fade
// has ended and the reader has decoded around the head (the wait is not
// timed). The old audio then plays on from the cache's snapshot and fades
// out over 64 blocks: each of those blocks resamples and filters the old
// fragment beside the new audio. Only the blocks inside a fade are timed
// (the jump's own block copies the snapshot too); printed beside
// BM_DeckBlockAtRateOne's plain block of the same run.
void BM_DeckBlockInsideARunningFade(benchmark::State& state)
{
    constexpr double kHourSeconds = 3600.0;
    CBufferParameters parameters = CBufferParameters::ForDeck();
    auto cache = std::make_unique<VAdariroDodAzadoz>(&parameters);
    auto* song = new testsupport::CGeneratorSong(kRate, static_cast<int64_t>(kRate * kHourSeconds));
    song->signal = [](int64_t frame, int channel) {
        return 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(frame) / kRate + channel));
    };
    cache->SetSong(song);
    CBufferReader* reader = song->CreateBufferReader(cache.get(), false);
    cache->SetReader(reader);
    Host host;
    auto engine = std::make_unique<CDeckTurntableDecoder>(&host);
    engine->SetSong(song, cache.get(), reader);
    engine->ResetPlayPosition();
    engine->SetOutputSampleRate(kRate);
    // Waits (untimed) until the blocks around the play head are decoded.
    auto decodedAroundHead = [&] {
        return WaitForBlocks(*cache, *reader, [&](int32_t& first, int32_t& last) {
            const auto head = static_cast<int32_t>(engine->GetPlayPosition() * kRate / cache->GetFramesPerBlock());
            first = head - 3;
            last = head + 3;
        });
    };
    bool ready = decodedAroundHead();
    engine->TogglePlay(EPlay::kPlay, ERamp::kCut);
    std::vector<float> out(2 * kBlockFrames);
    double target = 10.0;
    double fadeSeconds = 0.0;
    int64_t fadeBlocks = 0;
    int64_t silentBlocks = 0;
    for (auto _ : state) {
        if (!ready)
            break;
        if (engine->GetCrossfadeCounter() == 0) {
            // A block of decoded audio, then the jump away from it.
            ready = decodedAroundHead();
            engine->RenderBlock(out.data(), kBlockFrames);
            target = target + 37.0 < kHourSeconds - 60.0 ? target + 37.0 : 10.0;
            engine->SeekToMs(target * 1000.0, ESeekRamps::kClear);
        }
        const int before = engine->GetCrossfadeCounter();
        const auto start = std::chrono::steady_clock::now();
        engine->RenderBlock(out.data(), kBlockFrames);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        if (before > 0 || engine->GetCrossfadeCounter() > 0) {
            fadeSeconds += std::chrono::duration<double>(end - start).count();
            ++fadeBlocks;
        }
        silentBlocks += std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }) ? 1 : 0;
    }
    if (!ready)
        state.SkipWithError("the reader did not decode the track");
    const double perBlock = fadeSeconds / static_cast<double>(std::max<int64_t>(1, fadeBlocks));
    state.counters["budget_percent"] = 100.0 * perBlock / kBudgetSeconds;
    state.counters["us_per_fade_block"] = 1e6 * perBlock;
    state.counters["fade_blocks"] = static_cast<double>(fadeBlocks);
    state.counters["silent_blocks"] = static_cast<double>(silentBlocks);
    state.SetLabel("1 deck inside a 64-block fade, beside the plain block (BM_DeckBlockAtRateOne)");
    engine->SetSong(nullptr, nullptr, nullptr);
    engine.reset();
    cache->SetReader(nullptr);
    cache->SetSong(nullptr);
    song->Drop();
}

// A player whose answers are fields: what the step costs on its own.
class BenchPlayer : public CSyncableObject {
public:
    explicit BenchPlayer(double bpm) : m_bpm(bpm) {}
    double GetBPMAtPosition() override { return m_bpm; }
    double GetEffectiveBPM() override { return m_bpm; }
    void ApplySync() override { m_phase += 0.001; }
    void AlignPhase() override {}
    bool IsStopped() override { return false; }
    bool HasBeatGrid() override { return true; }
    double GetPhasePosition() override
    {
        m_phase += 0.0042;
        return m_phase - std::floor(m_phase);
    }

private:
    double m_bpm;
    double m_phase = 0.0;
};

void BM_SyncStepEightPlayers(benchmark::State& state)
{
    CSyncManager sync;
    std::vector<std::unique_ptr<BenchPlayer>> players;
    for (int i = 0; i < 8; ++i) {
        players.push_back(std::make_unique<BenchPlayer>(118.0 + i));
        players.back()->SetSyncMode(i % 2 == 0 ? CSyncableObject::kBeatSync : CSyncableObject::kTempoSync, true);
        sync.AddPending(players.back().get());
    }
    sync.Step();
    for (auto _ : state)
        benchmark::DoNotOptimize(sync.Step());
    const auto start = std::chrono::steady_clock::now();
    const int steps = 100000;
    for (int i = 0; i < steps; ++i)
        sync.Step();
    const double perStep = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / steps;
    state.counters["budget_percent"] = 100.0 * perStep / kBudgetSeconds;
    state.counters["us_per_step"] = 1e6 * perStep;
    state.SetLabel("8 players, beside one deck block (BM_DeckBlockAtRateOne)");
    for (auto& p : players)
        sync.RemoveActive(p.get());
}

void BM_FourSampleSlotsPerCallback(benchmark::State& state)
{
    constexpr double kSlotSeconds = 5.0;
    CSamplePlayerManager player;
    player.StartUp();
    player.SetLimiterEnabled(true);
    std::vector<testsupport::CGeneratorSong*> songs;
    for (int32_t slot = 0; slot < player.GetSlotCount(); ++slot) {
        auto* song = new testsupport::CGeneratorSong(kRate, static_cast<int64_t>(kRate * kSlotSeconds));
        const double frequency = 220.0 * (slot + 1);
        song->signal = [frequency](int64_t frame, int channel) {
            return 0.25f * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(frame) / kRate + channel));
        };
        songs.push_back(song);
        CSamplePlayerComponent* component = player.GetSlot(slot);
        // Wired as a slot's load wires them.
        VAdariroDodAzadoz* cache = component->GetCache();
        cache->InvalidateAll();
        cache->Reconfigure();
        CBufferReader* reader = song->CreateBufferReader(cache, false);
        cache->SetReader(reader);
        cache->SetSong(song);
        CSamplePlayerDecoder* engine = component->GetEngine();
        engine->SetSong(song, cache, reader);
        engine->SetOutputSampleRate(kRate);
        bool decoded = false;
        for (int tries = 0; tries < 30000 && !decoded; ++tries) {
            decoded = cache->GetFramesPerBlock() > 0;
            if (decoded) {
                std::lock_guard<CLock> guard(cache->Lock());
                // The first seconds: a slot's cache keeps a window around the
                // play position, which the input's wakes move along.
                for (int32_t k = 0; k < std::min(cache->GetLastBlock(), 16) && decoded; ++k)
                    decoded = cache->FindBlock(k) != nullptr;
            }
            if (!decoded) {
                reader->Wake();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!decoded) {
            state.SkipWithError("the reader did not decode the sample");
            return;
        }
        engine->TogglePlay(EPlay::kPlay, ERamp::kCut);
    }
    std::vector<float> out(2 * kBlockFrames);
    int64_t callbacks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        player.GetInput().RenderPiece(kBlockFrames);
        player.GetInput().MixInto(5, out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
        if (++callbacks % 1024 == 0)
            for (int32_t slot = 0; slot < player.GetSlotCount(); ++slot)
                if (player.GetSlot(slot)->GetEngine()->GetPlayPosition() > kSlotSeconds - 1.0)
                    player.GetSlot(slot)->GetEngine()->SeekToMs(500.0, ESeekRamps::kClear);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perCallback = seconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.counters["budget_percent"] = 100.0 * perCallback / kBudgetSeconds;
    state.counters["us_per_callback"] = 1e6 * perCallback;
    state.SetLabel("4 playing slots, beside four decks (BM_FourDecksAtRateOne)");
    for (int32_t slot = 0; slot < player.GetSlotCount(); ++slot) {
        CSamplePlayerComponent* component = player.GetSlot(slot);
        component->GetEngine()->SetSong(nullptr, nullptr, nullptr);
        component->GetCache()->SetReader(nullptr);
        component->GetCache()->SetSong(nullptr);
    }
    for (auto* song : songs)
        song->Drop();
}

BENCHMARK(BM_DeckBlockAtRateOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckBlockInsideARunningFade)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncStepEightPlayers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckBlockAtTopStepClamp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckBlockIn32ndBeatLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckBlockHoldingASlice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckBlockInRelativeMode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckBlockKeyLockAt106)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourDecksAtRateOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourDecksKeyLockAt106)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourSampleSlotsPerCallback)->Unit(benchmark::kMicrosecond);

} // namespace
