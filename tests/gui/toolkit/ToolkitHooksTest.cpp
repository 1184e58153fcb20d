#include "core/BigRect.h"
#include "core/ControllerInput.h"
#include "core/GuiTickHooks.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/ToolkitHooks.h"
#include "platform/WindowPresenter.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <gtest/gtest.h>

TEST(ToolkitHooks, TheWindowTickDrivesTheDrawingLayer)
{
    platform::CMemoryWindowPresenter* presenter = nullptr;
    InstallToolkitHooks([&presenter](int32_t width, int32_t height) {
        auto made = std::make_unique<platform::CMemoryWindowPresenter>(width, height);
        presenter = made.get();
        return std::unique_ptr<platform::IWindowPresenter>(std::move(made));
    });
    GuiTickHooks& hooks = GetGuiTickHooks();
    ASSERT_NE(hooks.createDrawingGlobals, nullptr);

    hooks.createDrawingGlobals(CBigRect(0, 70, 0, 100));
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(GetToolkitPresenter(), presenter);
    EXPECT_EQ(GetMainLayer()->GetFrameWidth(), 100);

    // The maximised window: framebuffer and layers take its size and the
    // background is painted.
    hooks.resizeWindow(120, 80);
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
