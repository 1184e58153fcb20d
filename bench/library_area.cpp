// The library area on the main screen with 100,000 songs in its library
// list: one GUI tick's work for it (the children's Update, which refreshes
// the track list, and the draw of every part) at rest and while the list
// scrolls a row per tick, beside one copy of the whole 1920 x 1080 main
// layer to the window in the same run. Budget: 8 ms of the 16 ms tick.
#include "RandomWords.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "library/CrateManager.h"
#include "library/SongDatabase.h"
#include "library/songs/SongInfo.h"
#include "platform/WindowPresenter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSongCount = 100000;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Area {
    platform::CMemoryWindowPresenter presenter{kWidth, kHeight};
    CSongDatabase database;
    std::vector<CSongInfo*> songs;
    std::unique_ptr<CCrateManager> crates;
    std::unique_ptr<CGUILibraryContainer> area;

    Area()
    {
        SetWindowPresenter(&presenter);
        InitGUIGlobals(CBigRect(0, kHeight, 0, kWidth));
        SetApplicationControllerExists(true); // the window takes presented copies
        CRandomWords random;
        for (int i = 0; i < kSongCount; ++i) {
            std::u16string number;
            for (char c : std::to_string(i))
                number += static_cast<char16_t>(c);
            const std::u16string path = u"/home/dj/Music/" + random.Words(1) + u"/" + number + u" track.mp3";
            auto* song = new CSongInfo(1, path.c_str(), false);
            song->AddRef();
            song->SetTitle(random.Words(3).c_str());
            song->SetArtist(random.Words(2).c_str());
            song->SetAlbum(random.Words(2).c_str());
            database.AddSong(song, false, false);
            songs.push_back(song);
        }
        crates = std::make_unique<CCrateManager>();
        area = std::make_unique<CGUILibraryContainer>();
        area->GetLibraryView()->SetSongList(&database);
        area->AttachToParent(nullptr);
        area->SetBounds(0, 500, kWidth, kHeight - 500);
        area->ShowSelectedCrate();
        area->GetLibraryView()->Refresh();
    }
    ~Area()
    {
        area.reset();
        crates.reset();
        for (CSongInfo* song : songs)
            song->Release();
    }
    // One tick of the area: its children's update, then its draw step.
    void Tick()
    {
        area->Update();
        area->MarkDirty(CGUILibraryContainer::kDirtyAll);
        area->Run();
    }
};

double Milliseconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void SideBySide(benchmark::State& state)
{
    // Made and ended inside the run (the song lists' thread-local lock
    // records end before static objects would).
    Area a;
    using Clock = std::chrono::steady_clock;
    constexpr int kTicks = 30;
    double rest = 0, scrolling = 0, copy = 0;
    for (auto _ : state) {
        a.Tick(); // warm
        auto t0 = Clock::now();
        for (int i = 0; i < kTicks; ++i)
            a.Tick();
        rest = Milliseconds(Clock::now() - t0) / kTicks;
        t0 = Clock::now();
        for (int i = 0; i < kTicks; ++i) {
            a.area->GetLibraryView()->MoveSelection(1);
            a.Tick();
        }
        scrolling = Milliseconds(Clock::now() - t0) / kTicks;
        // The peer: one full-window copy of the main layer.
        t0 = Clock::now();
        for (int i = 0; i < kTicks; ++i) {
            const CBigRect all(0, kHeight, 0, kWidth);
            AddDirtyRect(&all);
            FlushDirtyRects();
        }
        copy = Milliseconds(Clock::now() - t0) / kTicks;
    }
    std::printf("library_area: one tick (update + draw) over %d songs: %.2f ms at rest, %.2f ms scrolling a row a "
                "tick (budget 8 ms); one full-window layer copy %.2f ms in the same run\n",
                kSongCount, rest, scrolling, copy);
    state.counters["rest_ms"] = rest;
    state.counters["scrolling_ms"] = scrolling;
    state.counters["layer_copy_ms"] = copy;
}
BENCHMARK(SideBySide)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
