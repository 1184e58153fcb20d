#include "gui/toolkit/ToolkitHooks.h"

#include "core/BigRect.h"
#include "core/ControllerInput.h"
#include "core/GuiTickHooks.h"
#include "core/MainFrame.h"
#include "gui/toolkit/EntryTextMeasurer.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/WindowFramePresenter.h"

#include <utility>

namespace {

std::function<std::unique_ptr<platform::IWindowPresenter>(int32_t, int32_t)> gMakePresenter;
std::unique_ptr<platform::IWindowPresenter> gPresenter;

void CreateDrawingGlobals(const CBigRect& guiRect)
{
    const int32_t width = static_cast<int32_t>(guiRect.Width());
    const int32_t height = static_cast<int32_t>(guiRect.Height());
    gPresenter = gMakePresenter ? gMakePresenter(width, height) : nullptr;
    // A window still opening is drawn to from its first size on (every
    // start-up sizes the window before its first frame).
    SetWindowPresenter(gPresenter && gPresenter->FramebufferReady() ? gPresenter.get() : nullptr);
    InitGUIGlobals(guiRect);
}

void FreeDrawingGlobals()
{
    FreeGUIGlobals();
    SetWindowPresenter(nullptr);
    gPresenter.reset();
}

void CopyDirtyRects()
{
    SetApplicationControllerExists(GetControllerInput() != nullptr);
    FlushDirtyRects();
}

void MakeLayers(int32_t width, int32_t height)
{
    const CBigRect all(0, height, 0, width);
    CreateWindowSurfaces(all);
    // The background fill writes the whole main layer: its pages come in at
    // once (the presenter's frame, which the next copy writes whole, comes
    // in with it).
    if (CGUISurface* layer = GetMainLayer())
        layer->PrepareWholeWrite();
    // The new layers are blank: the window background until the layout
    // draws over it.
    PaintWindowBackground(all);
}

void ResizeWindow(int32_t width, int32_t height, bool drawnAhead)
{
    if (!gPresenter)
        return;
    gPresenter->Resize(width, height);
    SetWindowPresenter(gPresenter.get());
    // Layers drawn ahead at this size are kept: the next copy brings them
    // to the window whole.
    if (drawnAhead)
        AddDirtyRect(CBigRect(0, height, 0, width));
    else
        MakeLayers(width, height);
}

void RedrawAll()
{
    if (!gPresenter)
        return;
    const platform::SurfaceView frame = gPresenter->GetFramebuffer();
    CGUISurface* previous = GetCurrentLayer();
    SetCurrentLayer(GetMainLayer());
    AddDirtyRect(CBigRect(0, frame.height, 0, frame.width));
    SetCurrentLayer(previous);
}

} // namespace

void InstallToolkitHooks(
    std::function<std::unique_ptr<platform::IWindowPresenter>(int32_t width, int32_t height)> makePresenter)
{
    gMakePresenter = std::move(makePresenter);
    GuiTickHooks& hooks = GetGuiTickHooks();
    hooks.createDrawingGlobals = CreateDrawingGlobals;
    hooks.freeDrawingGlobals = FreeDrawingGlobals;
    hooks.copyDirtyRects = CopyDirtyRects;
    hooks.resizeWindow = ResizeWindow;
    hooks.drawAhead = MakeLayers;
    hooks.redrawAll = RedrawAll;
}

void InstallToolkitHooks()
{
    // The library's rows measure their texts in the GUI font from now on.
    InstallEntryTextMeasurer();
    InstallToolkitHooks([](int32_t width, int32_t height) -> std::unique_ptr<platform::IWindowPresenter> {
        CMainFrame* frame = CMainFrame::Current();
        if (frame == nullptr)
            return nullptr;
        return std::make_unique<platform::CWindowFramePresenter>(frame->Window(), width, height);
    });
}

platform::IWindowPresenter* GetToolkitPresenter() { return gPresenter.get(); }
