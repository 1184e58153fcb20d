/*
 * Measures entry text by borrowing the drawing layer's context, or a fixed GUI font when no layer
 * can be drawn to.
 */
#include "gui/toolkit/EntryTextMeasurer.h"

#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "platform/TextRenderer.h"

#include <string>

int32_t CGUIEntryTextMeasurer::MeasureTextWidth(const char16_t* text, size_t length)
{
    if (text == nullptr || length == 0)
        return 0;
    const std::u16string measured(text, length);
    if (BeginLayerDraw() != nullptr) { // the layer's context becomes current
        const int32_t width = GetTextWidth(measured);
        // Needed only after a successful begin.
        EndLayerDraw(); // the previous context is current again
        return width;
    }
    CGUIFont* font = GetFontByIndex(1);
    return font != nullptr ? font->MeasureText(measured) : 0;
}

void InstallEntryTextMeasurer()
{
    // Static, so the installed pointer stays valid after this returns.
    static CGUIEntryTextMeasurer measurer;
    SetTextWidthMeasurer(&measurer);
}
