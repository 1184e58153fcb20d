// Figures of the element tree: relayout of a 500-element screen (a column
// of 25 rows, each a row of 19 text buttons: 500 elements with the
// containers) and a full redraw of it into the main layer, in microseconds.
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUITextButton.h"
#include "platform/WindowPresenter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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
};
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
