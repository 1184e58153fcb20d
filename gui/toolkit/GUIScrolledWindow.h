#pragma once

#include "core/BigRect.h"
#include "gui/toolkit/GUIContainer.h"

#include <cstdint>

class CGUIScrollBar;

// CGUIScrolledWindow: an element whose content may be larger than its
// place on the screen. The element rectangle is the whole content in window
// coordinates and moves when the content scrolls; the view rectangle is the
// visible part and stays put. Its scroll bars (not owned: the panel or view
// that made them deletes them) move the content; the wheel scrolls 32 pixels
// a notch through the vertical bar, and a drag near the view's edges scrolls
// by 8 pixels. By default it forwards no operation to children.
//
// Threads: GUI thread only.
class CGUIScrolledWindow : public CGUIContainer {
public:
    // Drag hover: the band inside the view's edges, and the step.
    static constexpr int32_t kDragBand = 16;
    static constexpr int32_t kDragStep = 8;

    CGUIScrolledWindow();

    void Draw() override;
    // left < x <= right and top < y <= bottom of the view.
    bool HitTest(const SGUIPoint* point) override;
    bool MouseWheel(const SGUIPoint* point, int32_t delta) override;
    bool MouseHWheel(const SGUIPoint* point, int32_t delta) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    // Drops reach children only where the forward flags say so.
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;

    virtual CBigRect GetViewRect() const { return m_viewRect; }
    // Replaces the view; the content moves with the view's left and top,
    // so the scroll offset is kept.
    virtual void SetViewRect(const CBigRect& rect);
    // Draws the content; the clip (the view) is active.
    virtual void DrawContent(const CBigRect& clip);

    // Moves the content and clamps it on both bars.
    void ScrollBy(int32_t dx, int32_t dy);
    void SetScrollBars(CGUIScrollBar* horizontal, CGUIScrollBar* vertical);
    CGUIScrollBar* GetHorizontalScrollBar() const { return m_hBar; }
    CGUIScrollBar* GetVerticalScrollBar() const { return m_vBar; }
    void SetDropHighlight(bool on) { m_dropHighlight = on; }
    bool GetDropHighlight() const { return m_dropHighlight; }

protected:
    // Clamps the content on the vertical, then the horizontal bar.
    void ClampOnBars();

    CBigRect m_viewRect;
    CGUIScrollBar* m_hBar = nullptr;
    CGUIScrollBar* m_vBar = nullptr;
    bool m_dropHighlight = false;
};

// CGUIScrolledElementWindow: a scrolled window holding child elements one
// under the other, a gap apart, on a background colour. Tab walks the
// focus highlight over the children and scrolls the focused one into view.
//
// Threads: GUI thread only.
class CGUIScrolledElementWindow : public CGUIScrolledWindow {
public:
    CGUIScrolledElementWindow();

    void DrawContent(const CBigRect& clip) override;
    bool AddChild(CGUIElement* child) override;
    void RemoveChild(CGUIElement* child) override;
    CGUIElement* ChildAt(const SGUIPoint* point) override;
    bool MouseWheel(const SGUIPoint* point, int32_t delta) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetViewRect(const CBigRect& rect) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;

    virtual void SetBackgroundColor(uint32_t rgb) { m_background = rgb; }
    virtual void SetGap(int32_t gap) { m_gap = gap; }
    virtual void SetMinContentHeight(int32_t height) { m_minContentHeight = height; }

    // Scrolls vertically so that the rectangle lies in the view.
    void EnsureRectVisible(const CBigRect& rect);
    void Relayout();
    int32_t GetGap() const { return m_gap; }

private:
    CGUIElement* FirstChildWithInputFocus() const;

    int32_t m_gap = 1;
    int32_t m_minContentHeight = 0;
    uint32_t m_background = 0x000000;
    bool m_relayoutNeeded = false;
    int32_t m_previousWidth = 0;
    int32_t m_previousHeight = 0;
};
