#pragma once

#include "gui/toolkit/GUIElement.h"

#include <string>

// CGUIPlaceholderElement: stands in for a widget class of the layout
// document whose own implementation is not part of the program yet. It
// remembers the class name it was created for, takes its size from the
// attributes (min_width / min_height as every element, or width / height)
// and draws a plain panel of that size with an optional line of text, so
// the screen keeps its shape. The name table holds it under its id like
// any other element.
//
// Threads: GUI thread only.
class CGUIPlaceholderElement : public CGUIElement {
public:
    explicit CGUIPlaceholderElement(std::u16string className);

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }

    const std::u16string& GetClassName() const { return m_className; }
    void SetText(const std::u16string& text);
    const std::u16string& GetText() const { return m_text; }

private:
    std::u16string m_className;
    std::u16string m_text;
    int32_t m_fillSlot;
    int32_t m_borderSlot;
    int32_t m_textSlot;
};
