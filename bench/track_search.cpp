// The track list's first search keystroke over 100,000 songs with 12
// searched columns (every row looked at), beside `grep -ci` over the same
// texts written one song per line, in the same run. Prints both times
// (target: the keystroke under 100 ms), and the view's very first search,
// which also gathers the rows' searched texts into the view's search index.
#include "RandomWords.h"
#include "bench/PeerProcess.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUIEditBox.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/songs/SongInfo.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSongCount = 100000;

struct Library {
    CSongDatabase database;
    std::vector<CSongInfo*> songs;
    std::unique_ptr<CGUISongContainer> view;
    CGUIEditBox box;
    std::string texts; // one line per song, the searched texts

    Library()
    {
        CRandomWords random;
        auto words = [&random](int n) { return random.Words(n); };
        for (int i = 0; i < kSongCount; ++i) {
            std::u16string number;
            for (char c : std::to_string(i))
                number += static_cast<char16_t>(c);
            const std::u16string path = u"/home/dj/Music/" + words(1) + u"/" + number + u" track.mp3";
            auto* song = new CSongInfo(1, path.c_str(), false);
            song->AddRef();
            song->SetTitle(words(3).c_str());
            song->SetArtist(words(2).c_str());
            song->SetAlbum(words(2).c_str());
            song->SetGenre(words(1).c_str());
            song->SetComment(words(4).c_str());
            song->SetLabel(words(1).c_str());
            song->SetRemixer(words(1).c_str());
            song->SetGrouping(words(1).c_str());
            song->SetComposer(words(1).c_str());
            song->SetYear(u"1999");
            song->SetKey(u"Am");
            database.AddSong(song, false, false);
            songs.push_back(song);
            std::string line;
            for (ColumnId column : {kColumnFileName, kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre,
                                    kColumnComment, kColumnLabel, kColumnRemixer, kColumnGrouping, kColumnComposer,
                                    kColumnYear, kColumnKey}) {
                const char16_t* text = song->GetText(column);
                for (const char16_t* c = text; c && *c; ++c)
                    line += static_cast<char>(*c < 0x80 ? *c : '?');
                line += '\t';
            }
            texts += line + '\n';
        }
        auto* model = new CSongEntryDataTable(false);
        model->AddDefaultColumnSet();
        view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
        view->SetSongList(&database);
        std::array<bool, 13> flags{};
        flags.fill(true);
        flags[10] = false; // the video track is never searched
        view->SetSearchFields(flags);
        view->SetSearchBox(&box);
        view->Refresh();
    }
    ~Library()
    {
        view.reset();
        for (CSongInfo* song : songs)
            song->Release();
    }
};

Library& TheLibrary()
{
    static Library library;
    return library;
}

// One keystroke: the text goes from empty to one word that no song has,
// so every row and every searched column is looked at.
double Keystroke(Library& library)
{
    library.box.SetText(u"");
    library.view->Refresh();
    library.box.SetText(u"z");
    const auto t0 = std::chrono::steady_clock::now();
    library.view->Refresh();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void FirstSearchKeystroke(benchmark::State& state)
{
    Library& library = TheLibrary();
    double ms = 0;
    for (auto _ : state)
        ms = Keystroke(library);
    state.counters["ms"] = ms;
}
BENCHMARK(FirstSearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(3);

void SideBySide(benchmark::State& state)
{
    Library& library = TheLibrary();
    BenchTempDir dir("track_search");
    const std::string file = (dir.path / "texts.txt").string();
    std::ofstream(file) << library.texts;
    double view = 0, grep = 0;
    for (auto _ : state) {
        library.view->SetSearchField(kColumnYear, false); // the rows' copies are taken again
        library.view->SetSearchField(kColumnYear, true);
        const double copying = Keystroke(library);
        std::printf("track_search: the view's first search, rows copying their texts, %.1f ms\n", copying);
        state.counters["copying_ms"] = copying;
        view = Keystroke(library);
        const auto t0 = std::chrono::steady_clock::now();
        RunPeer({"grep", "-ci", "z", file}, nullptr, "/dev/null", PeerErrors::kHidden);
        grep = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    std::printf("track_search: first keystroke over %d songs x 12 columns %.1f ms (target under 100 ms); "
                "grep -ci over the same texts %.1f ms (process start included)\n",
                kSongCount, view, grep);
    state.counters["view_ms"] = view;
    state.counters["grep_ms"] = grep;
}
BENCHMARK(SideBySide)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
