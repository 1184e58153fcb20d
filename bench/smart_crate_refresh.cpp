// One refresh pass of a smart crate: 1,000 song records tested against
// three text rules (artist contains, genre is not, title does not contain;
// all must match), as the smart crate manager's thread does per pass
// (target: 5 ms of CPU). Beside it, the same rules as LIKE queries by
// SQLite over the same 1,000 rows in an in-memory table, in the same run.
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/SmartCrate.h"
#include "library/songs/SongInfo.h"
#include "platform/SqliteDatabase.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kSongs = 1000;

struct Row {
    std::string artist, genre, title;
};

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = [] {
        std::vector<Row> made;
        const char* artists[] = {"Lunar Tide", "Solar Drift", "The Lunar Club", "Night Shift", "Deep Water"};
        const char* genres[] = {"House", "Techno", "Jazz", "Drum & Bass", "Deep House", "Disco"};
        for (int n = 0; n < kSongs; ++n) {
            made.push_back({std::string(artists[n % 5]) + " " + std::to_string(n), genres[n % 6],
                            "Track " + std::to_string(n) + (n % 7 == 0 ? " (Club Remix)" : " (Original Mix)")});
        }
        return made;
    }();
    return rows;
}

void BM_SmartCrateRefreshPass(benchmark::State& state)
{
    std::vector<CSongInfo*> songs;
    for (int n = 0; n < kSongs; ++n) {
        const std::u16string path = u"/music/" + Utf8ToWide(std::to_string(n)) + u".mp3";
        CSongInfo* song = CreateSongInfoForPath(1, path.c_str(), false);
        song->AddRef();
        song->SetArtist(Utf8ToWide(Rows()[n].artist).c_str());
        song->SetGenre(Utf8ToWide(Rows()[n].genre).c_str());
        song->SetTitle(Utf8ToWide(Rows()[n].title).c_str());
        songs.push_back(song);
    }
    SetSmartCrateLibrarySource([&songs] {
        for (CSongInfo* song : songs)
            song->AddRef();
        return songs;
    });
    CSmartCrate crate(u"Bench");
    crate.AddRule(MakeSmartCrateRule(kColumnArtist, ESmartCrateOperator::ContainsText, u"lunar"));
    crate.AddRule(MakeSmartCrateRule(kColumnGenre, ESmartCrateOperator::IsNotText, u"jazz"));
    crate.AddRule(MakeSmartCrateRule(kColumnTitle, ESmartCrateOperator::DoesNotContainText, u"remix"));
    size_t matched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        crate.BeginFullRefresh(); // the library copied into the candidates
        state.ResumeTiming();
        crate.RefreshStep(); // one pass: 1,000 candidates
        state.PauseTiming();
        crate.ApplyRefresh();
        matched = static_cast<size_t>(crate.GetCount());
        crate.Clear();
        state.ResumeTiming();
    }
    state.counters["matched"] = static_cast<double>(matched);
    SetSmartCrateLibrarySource(nullptr);
    crate.Clear();
    for (CSongInfo* song : songs)
        song->Release();
}
BENCHMARK(BM_SmartCrateRefreshPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SqliteLikeQueries(benchmark::State& state)
{
    platform::SqliteDatabase db;
    if (!db.Open(":memory:")) {
        state.SkipWithError("no in-memory database");
        return;
    }
    db.Run("CREATE TABLE songs (artist TEXT, genre TEXT, title TEXT)");
    db.Run("BEGIN");
    for (const Row& row : Rows())
        db.Run("INSERT INTO songs VALUES (?, ?, ?)", {row.artist, row.genre, row.title});
    db.Run("COMMIT");
    size_t matched = 0;
    for (auto _ : state) {
        matched = 0;
        db.Run("SELECT rowid FROM songs WHERE artist LIKE ? AND genre NOT LIKE ? AND title NOT LIKE ?",
               {std::string("%lunar%"), std::string("jazz"), std::string("%remix%")},
               [&matched](const platform::SqlRow&) { ++matched; });
    }
    state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_SqliteLikeQueries)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
