// Song lookup by path in a CNameHashTable of 100000 songs, beside
// std::unordered_map<std::u16string, ...> as the peer.
#include "core/NameHashTable.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Song : CHashedPathItem {
    // The bucket hashes the member, not the moved-from parameter, so path must stay declared
    // before bucket.
    explicit Song(std::u16string p) : path(std::move(p)), bucket(NameHashKey(path)) {}
    const std::u16string& GetHashedPath() const override { return path; }
    uint32_t GetHashedPathBucket() const override { return bucket; }
    std::u16string path;
    uint32_t bucket;
};

std::vector<Song>& Songs()
{
    // Built once and shared by both benchmarks, which keep pointers into the vector, so it must
    // not grow or shrink afterwards.
    static std::vector<Song> songs = [] {
        std::vector<Song> s;
        s.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            // The track number keeps each path unique while artists repeat: i = 1000 gives "Artist
            // 3/Track 1000.mp3".
            std::string p = "/home/dj/Music/Artist " + std::to_string(i % 997) + "/Track " + std::to_string(i) + ".mp3";
            s.emplace_back(std::u16string(p.begin(), p.end()));
        }
        return s;
    }();
    return songs;
}

void FindSongByPath(benchmark::State& state)
{
    CNameHashTable<Song> table;
    for (Song& song : Songs())
        table.AddSongByPath(&song);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.FindSongByPath(Songs()[i].path));
        // 7919 shares no factor with 100000, so the scattered walk (0, 7919, ... 95028, 2947)
        // reaches every song before repeating.
        i = (i + 7919) % Songs().size();
    }
    table.RemoveAll();
}
BENCHMARK(FindSongByPath);

void FindSongUnorderedMapPeer(benchmark::State& state)
{
    std::unordered_map<std::u16string, Song*> map;
    for (Song& song : Songs())
        map.emplace(song.path, &song);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(Songs()[i].path));
        // Same stride as the table's run, so both look up the same sequence of paths.
        i = (i + 7919) % Songs().size();
    }
}
BENCHMARK(FindSongUnorderedMapPeer);

} // namespace
