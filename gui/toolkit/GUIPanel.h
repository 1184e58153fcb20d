#pragma once

#include "core/BigRect.h"
#include "gui/toolkit/GUIContainer.h"

#include <cstdint>
#include <memory>

class CGUIImage;
class CGUIScrollBar;
class CGUIScrolledWindow;

// CGUIPanel: a container with a fixed rectangle that frames a scrolled
// window with a horizontal and a vertical scroll bar (12 pixels thick, owned
// by the panel), draws a one-pixel frame in the profile's track colour, can
// carry an element in its top-right corner above the vertical bar (shown by
// a press on the "bColumnsOff.png" corner image), and scrolls its window
// while a drag the window accepts rests within 32 pixels of the content's
// edges. The scrolled window and the corner element belong to the panel's
// owner.
//
// Threads: GUI thread only (its task is the drag auto-scroll).
class CGUIPanel : public CGUIContainer {
public:
    static constexpr int32_t kBarThickness = 12;
    static constexpr int32_t kScrollBand = 32;
    static constexpr uint32_t kCornerImageColor = 0x919891;
    // The payload kind whose drags never scroll vertically.
    static constexpr int32_t kNoVerticalScrollKind = 1;

    explicit CGUIPanel(const CBigRect& rect);
    ~CGUIPanel() override;

    void SetHorizontalScrollBar(bool on);
    void AddVerticalScrollBar();
    void SetScrolledWindow(CGUIScrolledWindow* window);
    void SetTopRightElement(CGUIElement* element);
    // Inside the content rectangle and within 32 pixels of one of its edges.
    bool IsInScrollBand(const SGUIPoint& point) const;

    CBigRect HorizontalBarRect() const;
    CBigRect VerticalBarRect() const;
    CBigRect ContentRect() const;
    CBigRect CornerRect() const;

    CGUIScrollBar* GetHorizontalScrollBar() const { return m_hBar.get(); }
    CGUIScrollBar* GetVerticalScrollBar() const { return m_vBar.get(); }
    CGUIScrolledWindow* GetScrolledWindow() const { return m_window; }
    CGUIElement* GetTopRightElement() const { return m_topRight; }
    CGUIImage* GetCornerImage() const { return m_cornerImage.get(); }
    bool IsAutoScrolling() const { return m_autoScrolling; }
    bool IsDragOverContent() const { return m_dragOverContent; }
    void SetAutoScrollSpeeds(double horizontal, double vertical)
    {
        m_horizontalSpeed = horizontal;
        m_verticalSpeed = vertical;
    }
    void SetAutoScrollDelay(int32_t ms) { m_autoScrollDelay = ms; }

    // Element and container.
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override;
    CGUIElement* ChildAt(const SGUIPoint* point) override;
    void InputFocusMovedTo(CGUIElement* element) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    int32_t GetWidth() override { return kMinimumExtent; }
    int32_t GetHeight() override { return kMinimumExtent; }
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;

    // Task: the auto-scroll step while a drag is over the content.
    float GetPriority(uint32_t now) override;
    void Run() override;
    void AutoScrollStep();

protected:
    static constexpr int32_t kMinimumExtent = 24;

    bool InCorner(const SGUIPoint* point) const;
    void DrawFrame();

    std::unique_ptr<CGUIScrollBar> m_hBar;
    std::unique_ptr<CGUIScrollBar> m_vBar;
    CGUIScrolledWindow* m_window = nullptr;
    SGUIPoint m_lastPointer;
    bool m_autoScrolling = false;
    uint32_t m_stillSince = 0;
    bool m_dragOverContent = false;
    int32_t m_payloadKind = 0;
    double m_horizontalSpeed = 1.0;
    double m_verticalSpeed = 1.0;
    int32_t m_autoScrollDelay = 0;
    CGUIElement* m_topRight = nullptr;
    std::unique_ptr<CGUIImage> m_cornerImage;
};
