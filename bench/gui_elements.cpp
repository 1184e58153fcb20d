// Figures of the element tree: relayout of a 500-element screen (a column
// of 25 rows, each a row of 19 text buttons: 500 elements with the
// containers) and a full redraw of it into the main layer, in microseconds;
// and the GUI tick of that screen with a task-mode progress bar, with and
// without a worker setting its progress 1000 times a second (what the
// worker adds to a tick is the difference of the two lines).
#include "gui/toolkit/GUIDrawing.h"
#include "core/Task.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUITextButton.h"
#include "platform/WindowPresenter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {
struct Screen {
    Screen()
    {
        SetWindowPresenter(&presenter);
        InitGUIGlobals(CBigRect(0, 1080, 0, 1920));
        root = std::make_unique<CGUIVerticalFlowContainer>();
        SGUIAttributes rootAttributes;
        rootAttributes.Add(u"background", u"0x202020");
        rootAttributes.Add(u"hpad", u"4");
        rootAttributes.Add(u"vpad", u"4");
        rootAttributes.Add(u"vgap", u"2");
        root->ApplyAttributes(rootAttributes);
        int elements = 1;
        for (int row = 0; row < 25; ++row) {
            auto* flow = new CGUIHorizontalFlowContainer();
            SGUIAttributes rowAttributes;
            rowAttributes.Add(u"hgap", u"3");
            rowAttributes.Add(u"halign", u"fill");
            flow->ApplyAttributes(rowAttributes);
            root->AddChild(flow);
            ++elements;
            for (int column = 0; column < 19 && elements < 500; ++column) {
                auto* button = new CGUITextButton();
                SGUIAttributes a;
                const std::string label = "B" + std::to_string(row * 19 + column);
                a.Add(u"button_text", std::u16string(label.begin(), label.end()));
                a.Add(u"padding", u"3");
                a.Add(u"background_off", u"0x303030");
                a.Add(u"text_color_off", u"0xE0E0E0");
                button->ApplyAttributes(a);
                flow->AddChild(button);
                ++elements;
            }
        }
        bar = new CGUIProgressBar();
        SGUIAttributes barAttributes;
        barAttributes.Add(u"task", u"true");
        barAttributes.Add(u"min_width", u"400");
        barAttributes.Add(u"min_height", u"12");
        bar->ApplyAttributes(barAttributes);
        root->AddChild(bar);
        root->AttachToParent(nullptr);
        root->SetBounds(10, 10, 1800, 1000);
    }
    ~Screen()
    {
        root.reset();
        FreeGUIGlobals();
        SetWindowPresenter(nullptr);
    }
    platform::CMemoryWindowPresenter presenter{1920, 1080};
    std::unique_ptr<CGUIVerticalFlowContainer> root;
    CGUIProgressBar* bar = nullptr; // owned by the root
};

// One GUI tick of the screen: dirty rectangles to the window, updates,
// due tasks.
void TickScreen(Screen& screen)
{
    FlushDirtyRects();
    screen.root->Update();
    RunDueTasks();
}

void RunTicks(benchmark::State& state, bool worker)
{
    InitTaskList();
    SetApplicationControllerExists(true);
    {
        Screen screen;
        std::atomic<bool> stop{false};
        std::thread progress;
        if (worker)
            progress = std::thread([&] {
                for (int i = 0; !stop.load(std::memory_order_relaxed); i = (i + 1) % 10000) {
                    screen.bar->SetProgress(static_cast<float>(i) / 10000.0f);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        for (auto _ : state)
            TickScreen(screen);
        stop = true;
        if (progress.joinable())
            progress.join();
    }
    SetApplicationControllerExists(false);
    FreeTaskList();
}
} // namespace

static void BM_Relayout500Elements(benchmark::State& state)
{
    Screen screen;
    for (auto _ : state) {
        screen.root->MarkLayoutDirty(true);
        screen.root->Relayout();
        screen.root->SetSize(1800, 1000);
        benchmark::DoNotOptimize(screen.root->GetWidth());
    }
}
BENCHMARK(BM_Relayout500Elements)->Unit(benchmark::kMicrosecond);

static void BM_FullRedraw500Elements(benchmark::State& state)
{
    Screen screen;
    for (auto _ : state) {
        BeginLayerDraw();
        screen.root->SetFullRedraw(true);
        screen.root->Draw();
        EndLayerDraw();
        benchmark::DoNotOptimize(GetMainLayer());
    }
}
BENCHMARK(BM_FullRedraw500Elements)->Unit(benchmark::kMicrosecond);

static void BM_TickWithoutProgressWorker(benchmark::State& state) { RunTicks(state, false); }
BENCHMARK(BM_TickWithoutProgressWorker)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

static void BM_TickWithProgressWorker1000PerSecond(benchmark::State& state) { RunTicks(state, true); }
BENCHMARK(BM_TickWithProgressWorker1000PerSecond)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
