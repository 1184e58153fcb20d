#pragma once

#include <cstdint>

class CBigRect;

// What the window's start-up, tick and shutdown call in the GUI toolkit:
// the toolkit fills these when it is linked into the program; any left
// empty is skipped.
//
// Threads: GUI thread only.
struct GuiTickHooks {
    // Create the drawing globals for the GUI rectangle; free them.
    void (*createDrawingGlobals)(const CBigRect& guiRect) = nullptr;
    void (*freeDrawingGlobals)() = nullptr;
    // Copy the dirty rectangles of both drawing layers to the window.
    void (*copyDirtyRects)() = nullptr;
    // Update the layout root, the hidden elements and the drag element.
    void (*updateElements)() = nullptr;
    // The window's client area has a new size. `drawnAhead`: the first
    // sizing, to the size drawAhead drew at; that drawing stands.
    void (*resizeWindow)(int32_t width, int32_t height, bool drawnAhead) = nullptr;
    // Lay out and draw everything at the size the window is about to take,
    // while it is still opening.
    void (*drawAhead)(int32_t width, int32_t height) = nullptr;
    // Repaint everything (first paint, expose).
    void (*redrawAll)() = nullptr;
};

GuiTickHooks& GetGuiTickHooks();
