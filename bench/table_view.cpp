// The library table view over 100,000 rows: fitting the columns to their
// widest texts the first time (every text measured in the library font),
// again with nothing changed, and again after one row's text changed (every
// row's cached width read), and one scroll frame (a step down and the draw
// of the visible rows into the main layer). Targets: 1 s, 10 ms for the
// warm fits and 3 ms.
#include "gui/library/table/GUIEntryData.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/EntryTextMeasurer.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "library/EntryDataTable.h"
#include "library/songs/Entry.h"
#include "platform/WindowPresenter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRowCount = 100000;

// The presenter, model and entries are declared before the view and panel that use them. Members
// are destroyed in reverse order, so the things used outlive their users.
struct Table {
    platform::CMemoryWindowPresenter presenter{1920, 1080};
    CEntryDataTable model;
    std::vector<std::unique_ptr<CEntry>> entries;
    std::unique_ptr<CGUIEntryDataTable> view;
    std::unique_ptr<CGUIPanel> panel;

    Table()
    {
        SetWindowPresenter(&presenter);
        // The vertical pair comes first, 0 to 1080, then 0 to 1920, matching the presenter's size.
        InitGUIGlobals(CBigRect(0, 1080, 0, 1920));
        InstallEntryTextMeasurer();
        for (ColumnId column : {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre})
            model.AddColumn(column);
        view = std::make_unique<CGUIEntryDataTable>(&model);
        uint32_t seed = 99;
        // A linear congruential generator with a fixed seed. The unsigned product wraps modulo
        // 2^32, and the shift drops the low bits, which repeat with short periods in such a
        // generator.
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (int i = 0; i < kRowCount; ++i) {
            auto entry = std::make_unique<CSongEntryData>();
            // A letter and 0 to 11 x's make the widths differ from row to row. Draws giving 4 and
            // 3 yield " Exxx", so the title is "Song Exxx".
            const std::u16string n = u" " + std::u16string(1, char16_t(u'A' + next() % 26)) + std::u16string(next() % 12, u'x');
            entry->SetText(kColumnTitle, (u"Song" + n).c_str(), false);
            entry->SetText(kColumnArtist, (u"Artist" + n).c_str(), false);
            entry->SetText(kColumnAlbum, (u"Album" + n).c_str(), false);
            entry->SetText(kColumnGenre, (u"Genre" + n).c_str(), false);
            // The row is built from the raw pointer before entry is moved away. entries then keeps
            // the data alive until the view is gone.
            view->AddRow(new CGUIEntryData(entry.get(), view.get()));
            entries.push_back(std::move(entry));
        }
        panel = std::make_unique<CGUIPanel>(CBigRect(100, 1000, 100, 1500));
        panel->AddVerticalScrollBar();
        panel->SetHorizontalScrollBar(true);
        panel->SetScrolledWindow(view.get());
    }
    ~Table()
    {
        // The panel lets go of the view while both still exist, then the panel goes, then the
        // view. The entries and the model follow as ordinary members.
        panel->SetScrolledWindow(nullptr);
        panel.reset();
        view.reset();
    }
};

Table& TheTable()
{
    // Shared by both benchmarks, so an edited title or a scroll position left by one is still
    // there for the next.
    static Table table;
    return table;
}

void FitColumnsColdAndWarm(benchmark::State& state)
{
    Table& table = TheTable();
    using Clock = std::chrono::steady_clock;
    double cold = 0, warm = 0, edited = 0;
    for (auto _ : state) {
        // A font change makes every entry measure its texts again.
        SendInternalMessage(kLibraryFontSizeChanged, nullptr, nullptr);
        const auto t0 = Clock::now();
        // The layer calls lie inside the timed span, here and in the two fits below, so each
        // figure includes them.
        BeginLayerDraw();
        table.view->FitColumns();
        EndLayerDraw();
        const auto t1 = Clock::now();
        BeginLayerDraw();
        table.view->FitColumns();
        EndLayerDraw();
        const auto t2 = Clock::now();
        // The edit falls between t2 and t3, so its own cost is in neither the warm nor the edited
        // figure. front() needs at least one row.
        table.view->AllRows().front()->GetEntry()->SetText(kColumnTitle, u"A title edited in place", false);
        const auto t3 = Clock::now();
        BeginLayerDraw();
        table.view->FitColumns();
        EndLayerDraw();
        const auto t4 = Clock::now();
        // Overwritten on each pass, so the figures reported are those of the last one.
        cold = std::chrono::duration<double, std::milli>(t1 - t0).count();
        warm = std::chrono::duration<double, std::milli>(t2 - t1).count();
        edited = std::chrono::duration<double, std::milli>(t4 - t3).count();
    }
    std::printf("table_view: FitColumns over %d rows: cold %.1f ms (target under 1000 ms), warm %.2f ms with "
                "nothing changed and %.2f ms after one text changed (target under 10 ms)\n",
                kRowCount, cold, warm, edited);
    state.counters["cold_ms"] = cold;
    state.counters["warm_ms"] = warm;
    state.counters["edited_ms"] = edited;
}
BENCHMARK(FitColumnsColdAndWarm)->Unit(benchmark::kMillisecond)->Iterations(2);

void ScrollFrame(benchmark::State& state)
{
    Table& table = TheTable();
    // Done before the loop, and so outside the measured time.
    table.view->Refresh();
    CGUIScrollBar* bar = table.panel->GetVerticalScrollBar();
    int32_t direction = -1;
    for (auto _ : state) {
        // The position before the step shows whether the scroll had any effect. If top was -340
        // and is now -374, the direction stays; if it is still -340, the end was reached and the
        // next frame scrolls the other way. The frame at the end is drawn and timed like the
        // others.
        const int32_t top = table.view->GetRect().top;
        bar->ScrollContentBy(0, direction * 34);
        if (table.view->GetRect().top == top)
            direction = -direction;
        BeginLayerDraw();
        table.view->Draw();
        EndLayerDraw();
    }
    // The count comes from the last Draw alone.
    std::printf("table_view: one scroll frame visits %d rows\n", table.view->GetLastDrawVisits());
}
// With no fixed iteration count, the framework may call the function several times with growing
// counts, so the line above can print more than once. Each call starts again with direction -1,
// wherever the shared table was left.
BENCHMARK(ScrollFrame)->Unit(benchmark::kMillisecond);

} // namespace
