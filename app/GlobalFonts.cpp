/*
 * Swaps GUI fonts in their slots for ones of another height, and registers a callback that does
 * this for the library's slots.
 */
#include "app/GlobalFonts.h"

#include "core/LibraryDisplaySettings.h"
#include "gui/toolkit/GUIDrawing.h"
#include "platform/TextRenderer.h"

namespace {

constexpr int32_t kLibraryFontSlots[] = {10, 11};

void ResizeLibraryFonts(int32_t size)
{
    for (int32_t slot : kLibraryFontSlots)
        ResizeGlobalFont(size, slot);
}

} // namespace

void ResizeGlobalFont(int32_t height, int32_t index)
{
    CGUIFont* old = GetFontByIndex(index);
    // Heights of 4 or less change nothing; 20 gives a font of height 16.
    if (!old || height - 4 <= 0)
        return;
    if (std::unique_ptr<CGUIFont> font = CreateGUIFont(old->RequestedFace(), height - 4, old->Weight()))
        SetFontByIndex(index, std::move(font));
}

void InstallLibraryFontResizer() { SetLibraryFontResizer(ResizeLibraryFonts); }
