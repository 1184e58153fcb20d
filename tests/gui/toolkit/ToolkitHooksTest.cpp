#include "core/BigRect.h"
#include "core/ControllerInput.h"
#include "core/GuiTickHooks.h"
#include "core/MainFrame.h"
#include "core/Task.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/ToolkitHooks.h"
#include "platform/WindowPresenter.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/QuietWindow.h"

#include <gtest/gtest.h>

namespace {

// The toolkit's hooks over a window presenter in memory; `presenter` is the
// one made last.
void InstallMemoryPresenter(platform::CMemoryWindowPresenter*& presenter)
{
    InstallToolkitHooks([&presenter](int32_t width, int32_t height) {
        auto made = std::make_unique<platform::CMemoryWindowPresenter>(width, height);
        presenter = made.get();
        return std::unique_ptr<platform::IWindowPresenter>(std::move(made));
    });
}

} // namespace

TEST(ToolkitHooks, TheWindowTickDrivesTheDrawingLayer)
{
    platform::CMemoryWindowPresenter* presenter = nullptr;
    InstallMemoryPresenter(presenter);
    GuiTickHooks& hooks = GetGuiTickHooks();
    ASSERT_NE(hooks.createDrawingGlobals, nullptr);

    hooks.createDrawingGlobals(CBigRect(0, 70, 0, 100));
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(GetToolkitPresenter(), presenter);
    EXPECT_EQ(GetMainLayer()->GetFrameWidth(), 100);

    // The maximised window: framebuffer and layers take its size and the
    // background is painted.
    hooks.resizeWindow(120, 80, false);
    EXPECT_EQ(presenter->GetFramebuffer().width, 120);
    EXPECT_EQ(GetMainLayer()->GetFrameWidth(), 120);
    EXPECT_EQ(GetPopupLayer()->GetFrameHeight(), 80);
    EXPECT_EQ(MainDirtyRectCount(), 1u);

    // No application controller yet: nothing reaches the window.
    hooks.copyDirtyRects();
    EXPECT_TRUE(presenter->Presented().empty());

    CFakeControllerInput controller;
    SetControllerInput(&controller);
    hooks.copyDirtyRects();
    ASSERT_EQ(presenter->Presented().size(), 1u);
    EXPECT_EQ(presenter->ScreenPixel(119, 79), GetColorManager().GetColor(0));

    // An expose presents the whole main layer again.
    presenter->ClearPresented();
    hooks.redrawAll();
    hooks.copyDirtyRects();
    ASSERT_EQ(presenter->Presented().size(), 1u);
    EXPECT_EQ(presenter->Presented()[0], (platform::PixelRect{0, 0, 120, 80}));

    SetControllerInput(nullptr);
    hooks.freeDrawingGlobals();
    EXPECT_EQ(GetToolkitPresenter(), nullptr);
    EXPECT_EQ(GetWindowContext(), nullptr);
    EXPECT_EQ(GetMainLayer(), nullptr);
    hooks = GuiTickHooks{};
    SetApplicationControllerExists(false);
}

// Drawn ahead while the window opens: the window's first sizing to that size
// keeps the layers and brings them to the window whole; any other size, and
// any later sizing, makes them again, blank.
TEST(ToolkitHooks, AScreenDrawnAheadIsKeptByTheWindowsFirstSizingToItsSize)
{
    platform::CMemoryWindowPresenter* presenter = nullptr;
    InstallMemoryPresenter(presenter);
    GuiTickHooks& hooks = GetGuiTickHooks();
    CFakeControllerInput controller;
    SetControllerInput(&controller);
    const uint32_t background = GetColorManager().GetColor(0);
    struct Case {
        int32_t width, height;
        bool kept;
    };
    for (const Case& c : {Case{1100, 760, true}, Case{1050, 720, false}}) {
        {
            CMainFrame frame(std::make_unique<testsupport::CQuietWindow>(c.width, c.height));
            ASSERT_TRUE(frame.FirstShow(1100, 760));
            ASSERT_NE(presenter, nullptr);
            EXPECT_EQ(GetMainLayer()->GetFrameWidth(), 1100);
            PaintRectColor(CBigRect(700, 710, 1000, 1010), 0x2468AC);
            frame.OnResize(c.width, c.height);
            EXPECT_EQ(GetMainLayer()->GetFrameWidth(), c.width);
            hooks.copyDirtyRects();
            ASSERT_FALSE(presenter->Presented().empty());
            EXPECT_EQ(presenter->Presented().back(), (platform::PixelRect{0, 0, c.width, c.height}));
            EXPECT_EQ(presenter->ScreenPixel(1005, 705), c.kept ? 0x2468ACu : background) << c.width;
            EXPECT_EQ(presenter->ScreenPixel(0, 0), background);
            // The next sizing, even to the same size, makes the layers again.
            frame.OnResize(c.width, c.height);
            hooks.copyDirtyRects();
            EXPECT_EQ(presenter->ScreenPixel(1005, 705), background) << c.width;
        }
        hooks.freeDrawingGlobals();
    }
    SetControllerInput(nullptr);
    hooks = GuiTickHooks{};
    SetApplicationControllerExists(false);
}

namespace {

// Paints its rectangle into the main layer the first time it runs.
class CPaintOnceTask : public CTask {
public:
    CPaintOnceTask(const CBigRect& rect, uint32_t rgb) : m_rect(rect), m_rgb(rgb) {}
    float GetPriority(uint32_t) override { return m_painted ? 0.0f : 1.0f; }
    void Run() override
    {
        PaintRectColor(m_rect, m_rgb);
        m_painted = true;
    }
    bool Painted() const { return m_painted; }

private:
    CBigRect m_rect;
    uint32_t m_rgb;
    bool m_painted = false;
};

class ToolkitTick : public GUIToolkitFixture {};

} // namespace

// A frame drawn by a tick's tasks is on the screen when that tick ends, not
// one tick later; what arrives between ticks goes at the top of the next.
TEST_F(ToolkitTick, WhatATickDrawsIsOnTheScreenWhenTheTickEnds)
{
    GuiTickHooks& hooks = GetGuiTickHooks();
    const GuiTickHooks saved = hooks;
    hooks = GuiTickHooks{};
    hooks.copyDirtyRects = [] { FlushDirtyRects(); };
    CFakeControllerInput controller;
    SetControllerInput(&controller);
    {
        CMainFrame frame(std::make_unique<testsupport::CQuietWindow>(kWidth, kHeight));
        CPaintOnceTask task(CBigRect(10, 30, 20, 60), 0x2468AC);
        task.Start();
        frame.OnTick();
        ASSERT_TRUE(task.Painted());
        EXPECT_EQ(ScreenPixel(20, 10), 0x2468ACu);
        EXPECT_EQ(ScreenPixel(59, 29), 0x2468ACu);
        task.Stop();

        // Drawn between ticks (no copy of its own): on the screen after
        // the next tick.
        m_presenter.ClearPresented();
        PaintRectColor(CBigRect(40, 50, 0, 10), 0x13579B);
        EXPECT_NE(ScreenPixel(5, 45), 0x13579Bu);
        frame.OnTick();
        EXPECT_EQ(ScreenPixel(5, 45), 0x13579Bu);
        // Copied once: an empty copy at the end of the tick presents nothing.
        EXPECT_EQ(m_presenter.Presented().size(), 1u);
    }
    SetControllerInput(nullptr);
    hooks = saved;
}
