#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUIElement.h"

#include <array>
#include <cstdint>
#include <memory>

class CGUIImage;
class CGUIScrolledWindow;

// CGUIScrollEnd: the rounded ends of a scroll bar's track and thumb. It
// keeps the coverage mask of an anti-aliased disc of 10 pixels and draws
// one half of it at a time.
//
// Threads: GUI thread only.
class CGUIScrollEnd : public CGUIElement {
public:
    static constexpr int32_t kDiameter = 10;
    enum EHalf : int32_t { kLeftHalf = 0, kRightHalf = 1, kTopHalf = 2, kBottomHalf = 3 };

    CGUIScrollEnd();

    // Draws one half of the disc with its top-left at (x, y) into the own
    // surface, else the current layer. Blend: each pixel mixed from the
    // track colour where the mask is full and `color` where it is empty;
    // otherwise the bar colour laid over the pixel with the mask as opacity.
    void DrawHalf(int32_t x, int32_t y, EHalf half, bool blend, uint32_t color);
    // Coverage 0..255 of mask pixel (column, row), 0 outside the mask.
    uint8_t Coverage(int32_t column, int32_t row) const;

private:
    std::array<uint8_t, kDiameter * kDiameter> m_mask{};
};

// CGUIScrollBar: the scroll bar of a scrolled window (CGUIScrolledWindow).
// It moves the window's content rectangle against its fixed view
// rectangle, shows where the view lies as a thumb on its track, and reacts
// to thumb drags, track presses (paging) and presses on its two arrows at
// the end of the bar; a held press repeats through one shared polling task
// (500 ms, then 175, 150, ... down to every 50 ms). Vertical bars
// (orientation 0) use the "LeftArrow*" images, horizontal bars
// (orientation 1) the "UPArrow*" images; the arrow extents are read from
// the images.
//
// Threads: GUI thread only (input, bus messages and the polling task).
class CGUIScrollBar : public CGUIElement, public CMessageReceiver {
public:
    static constexpr int32_t kVertical = 0;
    static constexpr int32_t kHorizontal = 1;
    // Thickness of the bars a panel makes.
    static constexpr int32_t kThickness = 12;
    // How far the press zones of thumb and track reach past their ends.
    static constexpr int32_t kCapReach = 5;
    static constexpr uint32_t kRightButton = 0x80;
    static constexpr uint32_t kFirstRepeatMs = 500;
    static constexpr uint32_t kRepeatStartMs = 200;
    static constexpr uint32_t kRepeatStepMs = 25;
    static constexpr uint32_t kFastestRepeatMs = 50;
    // A page is the view extent less this; views below kMinimumPageView do not page.
    static constexpr int32_t kPageOverlap = 16;
    static constexpr int32_t kMinimumPageView = 17;

    CGUIScrollBar(const CBigRect& rect, int32_t orientation);
    ~CGUIScrollBar() override;

    // Element.
    void Draw() override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    void SetSize(int32_t width, int32_t height) override;

    // kPollingTask for this bar: one repeat step; kUpdateColors: the
    // arrows take the profile's end colour again.
    bool OnMessage(int32_t id, void* data, void* sender) override;

    virtual void DrawBar(const CBigRect& rect);

    void SetScrolledElement(CGUIScrolledWindow* window);
    CGUIScrolledWindow* GetScrolledElement() const { return m_scrolled; }
    int32_t GetOrientation() const { return m_orientation; }
    bool IsVertical() const { return m_orientation == kVertical; }

    // Fits the content to the view (setting the element's bounds when that
    // moved it), then UpdateThumb.
    void ClampContent();
    // Track, arrow and thumb rectangles from the bar and the content.
    void UpdateThumb();
    void ScrollContentBy(int32_t dx, int32_t dy);
    // Makes the span [start, end] along the bar's axis (window pixels)
    // visible; the end wins for a span longer than the view.
    void EnsureVisible(int32_t start, int32_t end);
    void CenterRange(int32_t start, int32_t end);
    void ScrollStep(bool towardStart);
    void ScrollPage(bool towardStart);

    void SetTrailingSpace(bool on) { m_trailingSpace = on; }
    bool GetTrailingSpace() const { return m_trailingSpace; }

    const CBigRect& GetTrackRect() const { return m_track; }
    const CBigRect& GetThumbRect() const { return m_thumb; }
    const CBigRect& GetFirstArrowRect() const { return m_firstArrow; }
    const CBigRect& GetSecondArrowRect() const { return m_secondArrow; }
    int32_t GetArrowStep() const { return m_arrowStep; }
    uint32_t GetRepeatInterval() const { return m_repeatInterval; }
    bool IsThumbDragging() const { return m_thumbDrag; }
    bool IsPaging() const { return m_paging; }
    bool IsArrowHeld() const { return m_arrowHeld; }
    // True while this bar owns the shared repeat.
    bool IsRepeating() const;

    // Moves the rectangle along the bar's axis so that it lies in the view
    // (the rules of the fit); true when it moved.
    bool FitContentToView(CBigRect& content, const CBigRect& view) const;

private:
    void MakeArrowImages();
    void StartRepeat();
    void StopRepeat();
    void RepeatStep();
    // The content moved by `delta` along the axis toward the start (positive)
    // or the end (negative), fitted, then placed on the element.
    void MoveContentAlongAxis(int32_t delta);
    void PlaceContent(const CBigRect& content, bool resize);
    int32_t Start(const CBigRect& r) const { return IsVertical() ? r.top : r.left; }
    int32_t End(const CBigRect& r) const { return IsVertical() ? r.bottom : r.right; }
    CBigRect Zone(const CBigRect& r) const;
    static bool Inside(const CBigRect& r, const SGUIPoint& p);

    int32_t m_orientation;
    CGUIScrolledWindow* m_scrolled = nullptr;
    CBigRect m_track, m_thumb, m_firstArrow, m_secondArrow;
    // First arrow pressed, first released, second pressed, second released.
    std::array<std::unique_ptr<CGUIImage>, 4> m_arrows;
    int32_t m_firstExtent = 0;
    int32_t m_secondExtent = 0;
    std::unique_ptr<CGUIScrollEnd> m_end;
    bool m_thumbDrag = false;
    bool m_paging = false;
    bool m_arrowHeld = false;
    bool m_towardStart = false;
    SGUIPoint m_pressPoint;
    CBigRect m_dragThumb;
    int32_t m_arrowStep = 0;
    uint32_t m_repeatInterval = kRepeatStartMs;
    bool m_trailingSpace = false;
    bool m_pollingRegistered = false;
};
