#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class IWindowPresenter;
struct FontFace;
}

// Connects the toolkit's drawing to the window's start-up, tick and
// shutdown (core/GuiTickHooks.h): the drawing globals are made with a
// presenter of the window's framebuffer, each tick flushes the dirty
// rectangles (copying only once the application controller has
// registered), a resize makes the framebuffer and both layers anew, and an
// expose presents the whole main layer again.
//
// The program calls InstallToolkitHooks() once before the window's first
// show; it presents through the frame's window and installs the library
// entries' text measurer (EntryTextMeasurer.h). Tests pass their own
// presenter maker and keep their own measurer.
//
// Threads: GUI thread only.
void InstallToolkitHooks();
void InstallToolkitHooks(std::function<std::unique_ptr<platform::IWindowPresenter>(int32_t width, int32_t height)>
                             makePresenter);
// The presenter the hooks made (null before the drawing globals exist).
platform::IWindowPresenter* GetToolkitPresenter();
// The fonts the drawing globals make (platform::PreloadFonts makes them
// ahead, the default font with its Latin letters).
std::vector<platform::FontFace> GUIFontFaces();
