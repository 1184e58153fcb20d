// Song lookup by path in the song database's CSongPathTable of 100000
// songs, beside std::unordered_map<std::u16string, ...> as the peer.
// LookupRatio prints both times per lookup from one run and their ratio
// (target: at most 2).
#include "core/SongPathTable.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Compares path lookups in two containers filled with the same static set of songs. Each song
// computes its bucket once from its path and hands both to the table through the base class. The
// table and the map are given pointers into the vector behind Songs(), which must therefore not
// change while they are in use. The benchmarks walk the songs with the same fixed stride, so both
// containers see the same order of lookups.
struct Song : CHashedPathItem {
    explicit Song(std::u16string p) : path(std::move(p)), bucket(NameHashKey(path)) {}
    const std::u16string& GetHashedPath() const override { return path; }
    uint32_t GetHashedPathBucket() const override { return bucket; }
    // Must stay declared before the bucket: members are initialized in declaration order, and the
    // bucket is computed from this string.
    std::u16string path;
    uint32_t bucket;
};

std::vector<Song>& Songs()
{
    static std::vector<Song> songs = [] {
        std::vector<Song> s;
        s.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            // Song 1000 becomes "/home/dj/Music/Artist 3/Track 1000.mp3"; the track number keeps
            // every path different.
            std::string p = "/home/dj/Music/Artist " + std::to_string(i % 997) + "/Track " + std::to_string(i) + ".mp3";
            s.emplace_back(std::u16string(p.begin(), p.end()));
        }
        return s;
    }();
    return songs;
}

void FindSongByPath(benchmark::State& state)
{
    CSongPathTable<Song> table;
    for (Song& song : Songs())
        table.FindOrAdd(&song);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Find(Songs()[i].path));
        // 7919 shares no factor with 100000, so the walk reaches every song once before repeating,
        // in jumps rather than neighbour by neighbour: 0, 7919, and after 95028 comes 2947.
        i = (i + 7919) % Songs().size();
    }
    // Empties the table before it goes away; the songs live on in the static vector for the next
    // run.
    table.RemoveAll();
}
BENCHMARK(FindSongByPath);

void FindSongUnorderedMapPeer(benchmark::State& state)
{
    std::unordered_map<std::u16string, Song*> map;
    // The map keeps its own copy of each path as the key.
    for (Song& song : Songs())
        map.emplace(song.path, &song);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(Songs()[i].path));
        i = (i + 7919) % Songs().size();
    }
}
BENCHMARK(FindSongUnorderedMapPeer);

// Both lookups timed by the same loop, interleaved in rounds so a busy
// machine slows both alike; prints ns per lookup and the ratio.
void LookupRatio(benchmark::State& state)
{
    CSongPathTable<Song> table;
    std::unordered_map<std::u16string, Song*> map;
    for (Song& song : Songs()) {
        table.FindOrAdd(&song);
        map.emplace(song.path, &song);
    }
    const size_t n = Songs().size();
    // Two full walks over the 100000 songs per container and round.
    constexpr size_t kLookups = 200000;
    using Clock = std::chrono::steady_clock;
    double tableNs = 0, mapNs = 0;
    for (auto _ : state) {
        size_t i = 0;
        const auto t0 = Clock::now();
        for (size_t k = 0; k < kLookups; ++k) {
            benchmark::DoNotOptimize(table.Find(Songs()[i].path));
            i = (i + 7919) % n;
        }
        const auto t1 = Clock::now();
        // Starts the map on the same sequence of songs as the table.
        i = 0;
        for (size_t k = 0; k < kLookups; ++k) {
            benchmark::DoNotOptimize(map.find(Songs()[i].path));
            i = (i + 7919) % n;
        }
        const auto t2 = Clock::now();
        tableNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        mapNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double lookups = double(kLookups) * double(state.iterations());
    // Both sums cover equal numbers of lookups, so their quotient is the ratio per lookup; exactly
    // 2.0 still counts as within.
    const double ratio = tableNs / mapNs;
    state.counters["ratio"] = ratio;
    std::printf("song_path_table: %zu paths, %.1f ns per lookup, std::unordered_map %.1f ns: ratio %.2f (%s the 2.0 target)\n",
                n, tableNs / lookups, mapNs / lookups, ratio, ratio <= 2.0 ? "within" : "OVER");
    table.RemoveAll();
}
// The fixed count gives 2,000,000 lookups per container and keeps the library from trying growing
// counts, which would print the line each time.
BENCHMARK(LookupRatio)->Iterations(10);

} // namespace
