// A song list of 100,000 generated songs: filling it, renumbering it, and
// looking every path up in its path index, beside std::unordered_map doing
// the same lookups over the same paths in the same run.
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kSongCount = 100000;

std::vector<CSongInfo*>& Songs()
{
    static std::vector<CSongInfo*> songs = [] {
        std::vector<CSongInfo*> made;
        made.reserve(kSongCount);
        for (int i = 0; i < kSongCount; ++i) {
            const std::string path =
                "/home/dj/Music/Artist " + std::to_string(i % 997) + "/Track " + std::to_string(i) + ".mp3";
            auto* song = new CSongInfo(67, std::u16string(path.begin(), path.end()).c_str(), false);
            song->AddRef();
            made.push_back(song);
        }
        return made;
    }();
    return songs;
}

CArraySongList& FilledList()
{
    static CArraySongList* list = [] {
        auto* filled = new CArraySongList;
        for (CSongInfo* song : Songs())
            filled->AddSong(song);
        return filled;
    }();
    return *list;
}

void FillList(benchmark::State& state)
{
    Songs();
    for (auto _ : state) {
        CArraySongList list;
        for (CSongInfo* song : Songs())
            list.AddSong(song);
        benchmark::DoNotOptimize(list.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * kSongCount);
}
BENCHMARK(FillList)->Unit(benchmark::kMillisecond);

void RenumberList(benchmark::State& state)
{
    CArraySongList& list = FilledList();
    for (auto _ : state)
        list.Reverse(); // numbers every entry 1..count in the new order
    state.SetItemsProcessed(state.iterations() * kSongCount);
}
BENCHMARK(RenumberList)->Unit(benchmark::kMillisecond);

void LookUpEveryPathInTheIndex(benchmark::State& state)
{
    CArraySongList& list = FilledList();
    for (auto _ : state) {
        for (CSongInfo* song : Songs())
            benchmark::DoNotOptimize(list.FindEntryForSong(song));
    }
    state.SetItemsProcessed(state.iterations() * kSongCount);
}
BENCHMARK(LookUpEveryPathInTheIndex)->Unit(benchmark::kMillisecond);

// The peer: the same lookups of the same paths in a std::unordered_map.
void LookUpEveryPathUnorderedMapPeer(benchmark::State& state)
{
    CArraySongList& list = FilledList();
    std::unordered_map<std::u16string, CSongEntry*> map;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        map.emplace(list.EntryAt(i)->GetSong()->GetPath(), list.EntryAt(i));
    for (auto _ : state) {
        for (CSongInfo* song : Songs())
            benchmark::DoNotOptimize(map.find(song->GetPath()));
    }
    state.SetItemsProcessed(state.iterations() * kSongCount);
}
BENCHMARK(LookUpEveryPathUnorderedMapPeer)->Unit(benchmark::kMillisecond);

} // namespace
