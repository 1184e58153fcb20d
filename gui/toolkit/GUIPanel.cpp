/*
 * Lays out a scrolled window, up to two scroll bars and a corner element inside one rectangle, and
 * scrolls the window while a drag rests near an edge. The part rectangles are computed afresh from
 * m_rect and from which bars and corner element exist, and SetSize hands them to the parts. MoveTo
 * ends in SetSize, so a MoveTo to the current position serves as a relayout. The drag callbacks
 * record state, GetPriority turns m_dragOverContent into the task's priority, and Run does the
 * scrolling through AutoScrollStep.
 */
#include "gui/toolkit/GUIPanel.h"

#include "core/LibraryDisplaySettings.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "gui/toolkit/GUIScrolledWindow.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Clock.h"

#include <algorithm>

CGUIPanel::CGUIPanel(const CBigRect& rect)
{
    m_rect = rect;
    CTask::Start();
}

CGUIPanel::~CGUIPanel()
{
    if (IsActive())
        CTask::Stop();
    // The window belongs to the owner and can outlive the panel, so it is told to drop the bars
    // before they are destroyed.
    if (m_window)
        m_window->SetScrollBars(nullptr, nullptr);
    m_cornerImage.reset();
    m_hBar.reset();
    m_vBar.reset();
}

// ---- geometry ----

CBigRect CGUIPanel::HorizontalBarRect() const
{
    // CBigRect takes top, bottom, left, right. The last 12 pixels stay free even without a
    // vertical bar: a panel spanning 0 to 200 gets a bar from 0 to 188.
    return CBigRect(m_rect.bottom - kBarThickness, m_rect.bottom, m_rect.left, m_rect.right - kBarThickness);
}

CBigRect CGUIPanel::VerticalBarRect() const
{
    // A corner element takes one library row off the top of the bar and a horizontal bar takes 12
    // pixels off its bottom, so this rectangle changes when either comes or goes.
    const int32_t top = m_topRight ? m_rect.top + GetLibraryRowHeight() : m_rect.top;
    const int32_t bottom = m_hBar ? m_rect.bottom - kBarThickness : m_rect.bottom;
    return CBigRect(top, bottom, m_rect.right - kBarThickness, m_rect.right);
}

CBigRect CGUIPanel::ContentRect() const
{
    CBigRect r(m_rect.top + 1, m_hBar ? m_rect.bottom - kBarThickness : m_rect.bottom, m_rect.left + 1,
               m_vBar ? m_rect.right - kBarThickness : m_rect.right);
    // The extra pixel at top and left keeps the content off the frame lines. A panel spanning 0 to
    // 10 with a vertical bar would run from 1 to -2, so right is raised to 1 and the content is
    // empty.
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
}

CBigRect CGUIPanel::CornerRect() const
{
    return CBigRect(m_rect.top, m_rect.top + GetLibraryRowHeight(), m_rect.right - kBarThickness, m_rect.right);
}

bool CGUIPanel::IsInScrollBand(const SGUIPoint& p) const
{
    const CBigRect c = ContentRect();
    if (!c.ContainsPoint(p.x, p.y))
        return false;
    return p.x < c.left + kScrollBand || p.x >= c.right - kScrollBand || p.y < c.top + kScrollBand ||
           p.y >= c.bottom - kScrollBand;
}

// ---- bars, window and corner ----

void CGUIPanel::SetHorizontalScrollBar(bool on)
{
    if (on) {
        if (m_hBar)
            return;
        m_hBar = std::make_unique<CGUIScrollBar>(HorizontalBarRect(), CGUIScrollBar::kHorizontal);
        m_hBar->SetScrolledElement(m_window);
        AddChild(m_hBar.get());
        if (m_vBar)
            m_vBar->SetRect(VerticalBarRect());
    } else {
        if (!m_hBar)
            return;
        // The container was given a raw pointer, so the bar leaves the child list before it is
        // destroyed.
        RemoveChild(m_hBar.get());
        m_hBar.reset();
        MoveTo(m_rect.left, m_rect.top);
    }
    if (m_window)
        m_window->SetScrollBars(m_hBar.get(), m_vBar.get());
}

void CGUIPanel::AddVerticalScrollBar()
{
    if (m_vBar)
        return;
    m_vBar = std::make_unique<CGUIScrollBar>(VerticalBarRect(), CGUIScrollBar::kVertical);
    m_vBar->SetScrolledElement(m_window);
    AddChild(m_vBar.get());
    if (m_hBar)
        m_hBar->SetRect(HorizontalBarRect());
    if (m_window)
        m_window->SetScrollBars(m_hBar.get(), m_vBar.get());
}

void CGUIPanel::SetScrolledWindow(CGUIScrolledWindow* window)
{
    // The old window loses its bars before the panel lets go of it, and it is not deleted, since
    // the panel does not own it. Passing null leaves the bars in place with nothing to scroll.
    if (m_window) {
        m_window->SetScrollBars(nullptr, nullptr);
        RemoveChild(m_window);
    }
    m_window = window;
    if (window) {
        AddChild(window);
        window->SetViewRect(ContentRect());
        window->SetScrollBars(m_hBar.get(), m_vBar.get());
    }
    for (CGUIScrollBar* bar : {m_vBar.get(), m_hBar.get()}) {
        if (!bar)
            continue;
        bar->SetScrolledElement(window);
        bar->ClampContent();
    }
}

void CGUIPanel::SetTopRightElement(CGUIElement* element)
{
    m_topRight = element;
    // The corner image is created once, and only when a window is already set. The element is
    // positioned but not added as a child here, so MouseDown and DoubleClick route presses to it
    // themselves.
    if (!m_cornerImage && m_window) {
        m_cornerImage = std::make_unique<CGUIImage>(FindSkinImage(u"bColumnsOff.png"), kCornerImageColor);
        MoveTo(m_rect.left, m_rect.top);
    }
    if (element)
        element->MoveTo(m_rect.right - kBarThickness, m_rect.top);
}

// ---- layout ----

void CGUIPanel::SetSize(int32_t width, int32_t height)
{
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
    if (m_hBar)
        m_hBar->SetRect(HorizontalBarRect());
    if (m_vBar)
        m_vBar->SetRect(VerticalBarRect());
    // Order matters: the view rectangle is set first, the bars then clamp the content to it, and
    // the thumbs are updated last from the resulting position.
    if (m_window) {
        m_window->SetViewRect(ContentRect());
        for (CGUIScrollBar* bar : {m_vBar.get(), m_hBar.get()})
            if (bar)
                bar->ClampContent();
    }
    for (CGUIScrollBar* bar : {m_vBar.get(), m_hBar.get()})
        if (bar)
            bar->UpdateThumb();
    if (m_cornerImage)
        m_cornerImage->MoveTo(m_rect.right - kBarThickness, m_rect.top);
    if (m_topRight)
        m_topRight->MoveTo(m_rect.right - kBarThickness, m_rect.top);
}

void CGUIPanel::MoveTo(int32_t x, int32_t y)
{
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
    m_rect = CBigRect(y, y + height, x, x + width);
    UpdateOwnSurfacePlacement();
    SetSize(width, height);
}

// ---- drawing ----

void CGUIPanel::Draw()
{
    for (CGUIElement* child : ChildrenCopy())
        if (child->IsVisible())
            child->Draw();
    if (m_topRight && m_window && m_cornerImage)
        m_cornerImage->Draw();
    DrawFrame();
    m_dirty = false;
}

void CGUIPanel::DrawFrame()
{
    SetDrawColor(ToRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBScrollBarTrackColor"))));
    const int32_t left = m_rect.left, top = m_rect.top, right = m_rect.right, bottom = m_rect.bottom;
    MoveDrawPosition(left, top);
    DrawLineTo(left, bottom);
    MoveDrawPosition(left, top);
    DrawLineTo(right, top);
    if (m_hBar) {
        MoveDrawPosition(HorizontalBarRect().right, bottom - 1);
        DrawLineTo(right, bottom - 1);
    }
    MoveDrawPosition(left, bottom);
    DrawLineTo(right, bottom);
    if (m_vBar) {
        MoveDrawPosition(right - 1, VerticalBarRect().bottom);
        DrawLineTo(right - 1, bottom);
    }
    MoveDrawPosition(right, top);
    DrawLineTo(right, bottom);
}

// ---- input ----

bool CGUIPanel::InCorner(const SGUIPoint* point) const
{
    return point && m_topRight && CornerRect().ContainsPoint(point->x, point->y);
}

bool CGUIPanel::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (InCorner(point)) {
        m_topRight->Show();
        return m_topRight->MouseDown(point, modifiers);
    }
    m_autoScrolling = false;
    return CGUIContainer::MouseDown(point, modifiers);
}

bool CGUIPanel::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    if (InCorner(point)) {
        m_topRight->Show();
        return m_topRight->DoubleClick(point, modifiers);
    }
    m_autoScrolling = false;
    return CGUIContainer::DoubleClick(point, modifiers);
}

bool CGUIPanel::HitTest(const SGUIPoint* point)
{
    if (point && m_cornerImage && m_cornerImage->HitTestRect(point))
        return true;
    return CGUIContainer::HitTest(point);
}

CGUIElement* CGUIPanel::ChildAt(const SGUIPoint* point)
{
    // The panel answers for the corner itself, so that a press there can reach its MouseDown,
    // which shows the element and passes the same press on.
    if (point && m_cornerImage && m_cornerImage->HitTestRect(point))
        return this;
    return CGUIContainer::ChildAt(point);
}

void CGUIPanel::InputFocusMovedTo(CGUIElement* element)
{
    if (m_window)
        m_window->InputFocusMovedTo(element);
}

// ---- drags ----

void CGUIPanel::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    m_payloadKind = payload ? payload->GetKind() : 0;
    m_autoScrolling = false;
    m_dragOverContent = false;
    m_stillSince = platform::GetMilliseconds();
    CGUIContainer::DragEnter(payload, point);
}

void CGUIPanel::DragOver(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    m_payloadKind = payload ? payload->GetKind() : 0;
    // Moving on to another part of the panel does not clear the flag; DragEnter, DragLeave and a
    // failed pointer query in AutoScrollStep do.
    if (point && m_window && ContentRect().ContainsPoint(point->x, point->y) && m_window->CanAcceptDrop(payload, point)) {
        m_dragOverContent = true;
        m_lastPointer = *point;
    }
    CGUIContainer::DragOver(payload, point);
}

void CGUIPanel::DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    m_autoScrolling = false;
    m_dragOverContent = false;
    CGUIContainer::DragLeave(payload, point);
}

float CGUIPanel::GetPriority(uint32_t) { return m_dragOverContent ? 1.0f : -1.0f; }

void CGUIPanel::Run() { AutoScrollStep(); }

void CGUIPanel::AutoScrollStep()
{
    if (!m_window)
        return;
    SGUIPoint p;
    // Until scrolling starts, each step reads the pointer again. Once started, steps work from
    // m_lastPointer until one moves nothing or a drag or mouse event clears the flag.
    if (!m_autoScrolling) {
        if (!GetWindowPointerPosition(p.x, p.y)) {
            m_dragOverContent = false;
            m_autoScrolling = false;
            return;
        }
        const uint32_t now = platform::GetMilliseconds();
        const bool moved = p.x != m_lastPointer.x || p.y != m_lastPointer.y;
        // Leaving the band or moving restarts the wait. The unsigned difference survives the clock
        // wrapping: from 0xFFFFFFFB to 5 is 10 ms. With the default delay of 0, one elapsed
        // millisecond is enough.
        if (!IsInScrollBand(p) || moved)
            m_stillSince = now;
        else if (static_cast<int32_t>(now - m_stillSince) > m_autoScrollDelay)
            m_autoScrolling = true;
        m_lastPointer = p;
        if (!m_autoScrolling)
            return;
    }
    p = m_lastPointer;
    const CBigRect content = ContentRect();
    const CBigRect before = m_window->GetRect();
    auto scrolled = [&] { return m_window->GetRect() != before; };
    if (m_vBar && m_payloadKind != kNoVerticalScrollKind) {
        // The step grows towards the edge: at speed 1.0, a pointer 10 pixels below the content's
        // top gives up = 22 and a scroll of 22, and one 5 pixels above the bottom gives down = 27
        // and a scroll of -27. The cast drops fractions, so a low speed can round a step to 0.
        const int32_t up = content.top - p.y + kScrollBand;
        const int32_t down = p.y - content.bottom + kScrollBand;
        if (up > 0)
            m_window->ScrollBy(0, static_cast<int32_t>(up * m_verticalSpeed));
        else if (down > 0)
            m_window->ScrollBy(0, -static_cast<int32_t>(down * m_verticalSpeed));
    }
    if (m_hBar) {
        const int32_t left = content.left - p.x + kScrollBand;
        if (left > 0)
            m_window->ScrollBy(static_cast<int32_t>(left * m_horizontalSpeed), 0);
        // The right side is tried only while the window's rectangle is unchanged, so in narrow
        // content, where both bands overlap, it cannot undo a scroll to the left.
        if (!scrolled()) {
            const int32_t right = p.x - content.right + kScrollBand;
            if (right > 0)
                m_window->ScrollBy(-static_cast<int32_t>(right * m_horizontalSpeed), 0);
        }
    }
    // Nothing moved, for example because the content is at its end, so the next step goes back to
    // reading the pointer.
    if (!scrolled())
        m_autoScrolling = false;
}
