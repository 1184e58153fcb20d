// The library table's sort of 100,000 rows by song with its tie-break
// chain (artist, album, track, location, filename), beside std::sort of the
// same rows' cached lower-case song keys with a plain comparison, in the
// same run. Prints both times and their ratio (target: the table's sort
// under 300 ms).
#include "RandomWords.h"
#include "gui/library/table/TableSort.h"
#include "library/songs/Entry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kRowCount = 100000;

// One set of rows in three forms. entries owns the objects, while rows and songKeys only borrow
// from them: a key is a view of text held elsewhere, so it stays valid only as long as its entry
// lives and keeps the same sort text.
struct Rows {
    std::vector<std::unique_ptr<CEntry>> entries;
    std::vector<CEntry*> rows;
    std::vector<std::u16string_view> songKeys;

    Rows()
    {
        CRandomWords random;
        auto next = [&random] { return random.Next(); };
        auto words = [&random](int n) { return random.Words(n); };
        // Takes its argument by value, so the caller's text keeps its case. towlower sees one
        // UTF-16 unit at a time.
        auto lower = [](std::u16string text) {
            for (char16_t& c : text)
                c = static_cast<char16_t>(std::towlower(c));
            return text;
        };
        for (int i = 0; i < kRowCount; ++i) {
            auto entry = std::make_unique<CSongEntryData>();
            // Few distinct songs, so the tie-breaks are reached often.
            const std::u16string song = words(2);
            const std::u16string artist = words(2);
            const std::u16string album = words(1);
            // A single digit from 1 to 9: a draw of 13 gives 13 % 9 = 4, hence "5".
            const std::u16string track = std::u16string(1, char16_t(u'1' + next() % 9));
            // Location follows from the artist, and the file name from track and song. Rows equal
            // in song, artist, album and track are therefore equal in these two as well, so the
            // last two tie-breaks never separate them.
            const std::u16string location = u"/home/dj/Music/" + artist + u"/";
            const std::u16string file = track + u" " + song + u".mp3";
            const std::pair<ColumnId, const std::u16string*> texts[] = {
                {kColumnTitle, &song},         {kColumnArtist, &artist},     {kColumnAlbum, &album},
                {kColumnTrackNumber, &track}, {kColumnLocation, &location}, {kColumnFileName, &file}};
            for (const auto& [column, text] : texts) {
                entry->SetText(column, text->c_str(), false);
                if (GetColumnValueType(column) == kValueText)
                    entry->SetSortText(column, lower(*text).c_str());
            }
            // The raw pointer has to be taken first, because the move on the next line leaves
            // entry null.
            rows.push_back(entry.get());
            entries.push_back(std::move(entry));
        }
        for (CEntry* row : rows)
            songKeys.emplace_back(static_cast<const char16_t*>(row->GetSortValue(kColumnTitle)));
    }
};

Rows& TheRows()
{
    // Built on the first call and then shared by the benchmarks, which sort copies so that the
    // generated order survives.
    static Rows rows;
    return rows;
}

void SortRowsBySongWithTieBreaks(std::vector<CEntry*>& rows)
{
    SortTableRows(rows, kColumnTitle, false, [](CEntry* row) { return row; });
}

// Moves only the views, not the entries. Equal keys have no further tie-break and may end in any
// order.
void SortCachedKeys(std::vector<std::u16string_view>& keys) { std::sort(keys.begin(), keys.end()); }

void TableSortBySong(benchmark::State& state)
{
    Rows& data = TheRows();
    std::vector<CEntry*> rows;
    for (auto _ : state) {
        // Every pass must start from the unsorted order, or later passes would sort sorted input.
        // The copy is made with the clock stopped.
        state.PauseTiming();
        rows = data.rows;
        state.ResumeTiming();
        SortRowsBySongWithTieBreaks(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = kRowCount;
}
BENCHMARK(TableSortBySong)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: std::sort of the same cached lower-case song keys.
void PlainSortOfCachedKeysPeer(benchmark::State& state)
{
    Rows& data = TheRows();
    std::vector<std::u16string_view> keys;
    for (auto _ : state) {
        state.PauseTiming();
        // Copies views only; the characters stay in the shared entries.
        keys = data.songKeys;
        state.ResumeTiming();
        SortCachedKeys(keys);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(PlainSortOfCachedKeysPeer)->Unit(benchmark::kMillisecond)->Iterations(5);

// Both once more, timed side by side, and the ratio printed.
void SideBySide(benchmark::State& state)
{
    Rows& data = TheRows();
    using Clock = std::chrono::steady_clock;
    double table = 0, peer = 0;
    for (auto _ : state) {
        // These copies count in the framework's own time for this benchmark, but not in the
        // printed figures, which come from t0, t1 and t2 alone.
        std::vector<CEntry*> rows = data.rows;
        std::vector<std::u16string_view> keys = data.songKeys;
        const auto t0 = Clock::now();
        SortRowsBySongWithTieBreaks(rows);
        const auto t1 = Clock::now();
        SortCachedKeys(keys);
        const auto t2 = Clock::now();
        table = std::chrono::duration<double, std::milli>(t1 - t0).count();
        peer = std::chrono::duration<double, std::milli>(t2 - t1).count();
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(keys.data());
    }
    // A peer time of zero prints a ratio of 0 instead of dividing by it. For example, 240 ms
    // against 80 ms prints 3.00.
    std::printf("table_sort: %d rows by song with tie-breaks %.1f ms (target under 300 ms); "
                "std::sort of the cached lower-case keys %.1f ms; ratio %.2f\n",
                kRowCount, table, peer, peer > 0 ? table / peer : 0.0);
    state.counters["table_ms"] = table;
    state.counters["peer_ms"] = peer;
}
BENCHMARK(SideBySide)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
