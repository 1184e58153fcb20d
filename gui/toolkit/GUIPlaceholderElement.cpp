/*
 * Draws a flat box with a border and an optional centred text, sized and coloured from layout
 * attributes. The colours are kept as colour manager slots, chosen by name in the constructor and
 * SetAttributes, and looked up in Draw, so a colour changed in the manager shows at the next draw.
 */
#include "gui/toolkit/GUIPlaceholderElement.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "platform/TextRenderer.h"

#include <utility>

namespace {
int32_t SlotOr(const char16_t* name, int32_t fallback)
{
    // A negative slot means the name was not found. The fallback then applies, so an unknown name
    // in a colour attribute leaves the earlier slot in place.
    const int32_t slot = CColorManager::GetColorIndex(name);
    return slot >= 0 ? slot : fallback;
}
} // namespace

CGUIPlaceholderElement::CGUIPlaceholderElement(std::u16string className)
    : m_className(std::move(className)),
      m_fillSlot(SlotOr(u"kRGBInfoDisplay", 0)),
      m_borderSlot(SlotOr(u"kRGBInfoDisplayBorder", 0)),
      m_textSlot(SlotOr(u"kRGBText", 0))
{
}

void CGUIPlaceholderElement::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    int32_t width = -1;
    int32_t height = -1;
    for (int i = 0; i < count; ++i) {
        if (!names[i] || !values[i])
            continue;
        const std::u16string name(names[i]);
        if (name == u"width")
            width = AttributeInt(values[i]);
        else if (name == u"height")
            height = AttributeInt(values[i]);
        else if (name == u"background")
            m_fillSlot = SlotOr(values[i], m_fillSlot);
        else if (name == u"border")
            m_borderSlot = SlotOr(values[i], m_borderSlot);
        else if (name == u"text_color")
            m_textSlot = SlotOr(values[i], m_textSlot);
        else if (name == u"text")
            m_text = values[i];
    }
    // The initial -1 stands for not given, so one dimension can be set alone: width 120 on a box
    // of 80 by 30 gives 120 by 30. Negative values are ignored the same way.
    if (width >= 0 || height >= 0) {
        const CBigRect rect = GetRect();
        SetSize(width >= 0 ? width : rect.right - rect.left, height >= 0 ? height : rect.bottom - rect.top);
    }
}

void CGUIPlaceholderElement::SetText(const std::u16string& text)
{
    m_text = text;
    SetDirty(true);
}

void CGUIPlaceholderElement::Draw()
{
    m_dirty = false;
    const CBigRect rect = GetRect();
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    CColorManager& colors = GetColorManager();
    SRGB rgb;
    const uint32_t border = colors.GetColor(m_borderSlot);
    const uint32_t fill = colors.GetColor(m_fillSlot);
    if (border != kNoColor) {
        UnpackRGB(border, rgb);
        SetDrawColor(rgb);
        FillRectCurrentColor(rect);
    }
    if (fill != kNoColor) {
        // The border is what remains of the full fill above once this smaller one is painted over
        // it: a box of 100 by 40 gets an inside of 98 by 38. With a side of 2 pixels or less no
        // inside would be left, so the fill then covers the whole box.
        const bool framed = border != kNoColor && rect.right - rect.left > 2 && rect.bottom - rect.top > 2;
        const CBigRect inside = framed ? CBigRect(rect.top + 1, rect.bottom - 1, rect.left + 1, rect.right - 1) : rect;
        UnpackRGB(fill, rgb);
        SetDrawColor(rgb);
        FillRectCurrentColor(inside);
    }
    if (!m_text.empty()) {
        UnpackRGB(colors.GetColor(m_textSlot), rgb);
        SetTextColors(rgb, nullptr);
        SetTextBackgroundTransparent(true);
        const CBigRect inset(rect.top + 4, rect.bottom - 4, rect.left + 6, rect.right - 6);
        DrawTextInRect(m_text, inset, platform::kTextCenter | platform::kTextWordBreak | platform::kTextNoPrefix);
    }
}
