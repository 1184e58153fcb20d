// What installing a controller's effect list on every unit costs: the
// resident memory it adds and how long the GUI thread is held, for the
// twelve units of four decks (three each). The list builds an entry's
// effect only when it is selected; the peer figure of the same run builds
// every entry's effect (delay lines, repeat buffers, reverbs) up front.
// Budget: 150 MB and 100 ms for the twelve units.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_effect_lists && build-rel/bench/bench_effect_lists
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/FXProcessor.h"
#include "audio/NSFXEffectMap.h"
#include "audio/VFXEffectMap.h"

namespace {

// The resident set of this process in megabytes.
double ResidentMegabytes()
{
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0.0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Installs the list on twelve units; `upFront` then builds every entry as
// the peer does. Reports the memory added and the time the thread was held.
template <class Map>
void InstallOnTwelveUnits(benchmark::State& state, bool upFront, int32_t mode)
{
    double addedMb = 0.0, heldMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<CFXProcessor>> units;
        for (int deck = 0; deck < 4; ++deck)
            for (int position = 0; position < 3; ++position)
                units.push_back(std::make_unique<CFXProcessor>(deck, position));
        const double before = ResidentMegabytes();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (auto& unit : units) {
            unit->InstallMap(std::make_unique<Map>(), mode);
            if (upFront)
                unit->Map()->CreateEffects(*unit);
        }
        heldMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        addedMb = ResidentMegabytes() - before;
        units.clear();
        state.ResumeTiming();
    }
    state.counters["resident_added_MB"] = addedMb;
    state.counters["gui_held_ms"] = heldMs;
    state.counters["budget_MB"] = 150;
    state.counters["budget_ms"] = 100;
}

void BM_VfxListOnSelection(benchmark::State& state) { InstallOnTwelveUnits<CVFXEffectMap>(state, false, 1); }
void BM_VfxListAllUpFront_Peer(benchmark::State& state) { InstallOnTwelveUnits<CVFXEffectMap>(state, true, 1); }
void BM_NsfxListOnSelection(benchmark::State& state) { InstallOnTwelveUnits<CNSFXEffectMap>(state, false, 2); }
void BM_NsfxListAllUpFront_Peer(benchmark::State& state) { InstallOnTwelveUnits<CNSFXEffectMap>(state, true, 2); }

} // namespace

// The lazy lists first: the allocator keeps what the up-front runs freed.
BENCHMARK(BM_VfxListOnSelection)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NsfxListOnSelection)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VfxListAllUpFront_Peer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NsfxListAllUpFront_Peer)->Iterations(1)->Unit(benchmark::kMillisecond);
