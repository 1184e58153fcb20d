/*
 * Shows a content rectangle through a fixed view rectangle and lets the two slide against each
 * other; the element's own rectangle is the content, which may reach past the view. Wheel, drag
 * hover and direct scroll calls shift the content first, and the attached bars then fit it back to
 * the view. The second class stacks its children from top to bottom inside that content, so
 * adding, removing or resizing ends in one layout pass that recomputes the content height and
 * clamps again. A table of flags decides which events also reach the children.
 */
#include "gui/toolkit/GUIScrolledWindow.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "platform/KeyCodes.h"

#include <algorithm>

namespace {

// A 1-pixel frame just inside the rectangle.
void FrameRect(const CBigRect& r)
{
    if (r.IsEmpty())
        return;
    // Rectangles are built in the order top, bottom, left, right, so this is the top row, one
    // pixel high.
    FillRectCurrentColor(CBigRect(r.top, r.top + 1, r.left, r.right));
    FillRectCurrentColor(CBigRect(r.bottom - 1, r.bottom, r.left, r.right));
    FillRectCurrentColor(CBigRect(r.top, r.bottom, r.left, r.left + 1));
    FillRectCurrentColor(CBigRect(r.top, r.bottom, r.right - 1, r.right));
}

} // namespace

// ---- CGUIScrolledWindow ----

CGUIScrolledWindow::CGUIScrolledWindow() { m_forward.fill(false); }

void CGUIScrolledWindow::SetScrollBars(CGUIScrollBar* horizontal, CGUIScrollBar* vertical)
{
    // Either bar may be null; each use below tests its pointer and skips that axis.
    m_hBar = horizontal;
    m_vBar = vertical;
}

void CGUIScrolledWindow::Draw()
{
    const CBigRect view = m_viewRect;
    PushClipRect(&view);
    DrawContent(view);
    PushClipRect(nullptr);
    if (m_dropHighlight) {
        SetDrawColor(ToRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBDropTargetHighlight"))));
        // Two nested one-pixel frames make a border two pixels thick. With a view of top 0 and
        // bottom 100, the outer frame ends at 99 and the inner one covers 1 to 98.
        const CBigRect outer(view.top, view.bottom - 1, view.left, view.right);
        FrameRect(outer);
        FrameRect(CBigRect(outer.top + 1, outer.bottom - 1, outer.left + 1, outer.right - 1));
    }
}

void CGUIScrolledWindow::DrawContent(const CBigRect&) {}

bool CGUIScrolledWindow::HitTest(const SGUIPoint* point)
{
    if (!point)
        return false;
    const CBigRect& v = m_viewRect;
    // The left and top edges are outside and the right and bottom edges inside: a view from 10 to
    // 20 accepts x from 11 to 20.
    return v.left < point->x && point->x <= v.right && v.top < point->y && point->y <= v.bottom;
}

void CGUIScrolledWindow::SetViewRect(const CBigRect& rect)
{
    const int32_t dx = rect.left - m_viewRect.left;
    const int32_t dy = rect.top - m_viewRect.top;
    // The new view is stored before the content moves, because a move can lead to clamping on the
    // bars, which has to work with the new view. Moving the content by the same offset as the view
    // keeps the scroll position.
    m_viewRect = rect;
    const CBigRect content = GetRect();
    MoveTo(content.left + dx, content.top + dy);
    m_dirty = true;
}

bool CGUIScrolledWindow::MouseWheel(const SGUIPoint* point, int32_t delta)
{
    if (m_vBar)
        m_vBar->ScrollContentBy(0, delta);
    if (m_forward[kForwardMouseWheel]) {
        CGUIElement* child = ChildAt(point);
        // ChildAt may return this window itself when no child is hit; without the second test the
        // call would recurse endlessly.
        if (child && child != this)
            child->MouseWheel(point, delta);
    }
    return false;
}

bool CGUIScrolledWindow::MouseHWheel(const SGUIPoint*, int32_t delta)
{
    if (m_hBar)
        m_hBar->ScrollContentBy(-delta, 0);
    return false;
}

void CGUIScrolledWindow::ClampOnBars()
{
    if (m_vBar)
        m_vBar->ClampContent();
    if (m_hBar)
        m_hBar->ClampContent();
}

void CGUIScrolledWindow::ScrollBy(int32_t dx, int32_t dy)
{
    const CBigRect content = GetRect();
    MoveTo(content.left + dx, content.top + dy);
    m_dirty = true;
    // The move above is unchecked, so an overshoot is corrected here, and just on the axes that
    // have a bar.
    ClampOnBars();
}

void CGUIScrolledWindow::DragOver(CGUIDragonDrop*, const SGUIPoint* point)
{
    if (!point)
        return;
    const CBigRect& view = m_viewRect;
    // One axis: the pointer in the band inside the view's start or end
    // edge scrolls the content by a step when it is near that end of the
    // content too.
    auto hover = [](int32_t p, int32_t viewStart, int32_t viewEnd, int32_t contentStart, int32_t contentEnd) {
        if (!(p < viewStart + kDragBand || p > viewEnd - kDragBand))
            return 0;
        if (p < contentStart + kDragBand)
            return -kDragStep;
        if (p > contentEnd - kDragBand)
            return kDragStep;
        return 0;
    };
    if (m_vBar) {
        const CBigRect content = GetRect();
        const int32_t dy = hover(point->y, view.top, view.bottom, content.top, content.bottom);
        if (dy != 0) {
            MoveTo(content.left, content.top + dy);
            m_dirty = true;
            m_vBar->ClampContent();
        }
    }
    if (m_hBar) {
        // The rectangle is read again because the vertical pass may have moved the content.
        const CBigRect content = GetRect();
        const int32_t dx = hover(point->x, view.left, view.right, content.left, content.right);
        if (dx != 0) {
            MoveTo(content.left + dx, content.top);
            m_dirty = true;
            m_hBar->ClampContent();
        }
    }
}

void CGUIScrolledWindow::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (m_forward[kForwardDragEnterOver])
        CGUIContainer::DragEnter(payload, point);
    // Runs whether or not the event was forwarded, so edge scrolling can begin on entry.
    DragOver(payload, point);
}

void CGUIScrolledWindow::DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (m_forward[kForwardDragLeave])
        CGUIContainer::DragLeave(payload, point);
}

bool CGUIScrolledWindow::CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    // With the flag off, as the base constructor leaves it, the answer is false and the container
    // is not asked.
    return m_forward[kForwardCanAcceptDrop] && CGUIContainer::CanAcceptDrop(payload, point);
}

bool CGUIScrolledWindow::Drop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    return m_forward[kForwardDrop] && CGUIContainer::Drop(payload, point);
}

// ---- CGUIScrolledElementWindow ----

CGUIScrolledElementWindow::CGUIScrolledElementWindow()
{
    m_forward[kForwardElementAt] = true;
    m_forward[kForwardHasInputFocus] = true;
    m_forward[kForwardIsDirty] = true;
}

void CGUIScrolledElementWindow::DrawContent(const CBigRect&)
{
    SetDrawColor(ToRGB(m_background));
    // Fills the whole content rectangle; the clip set by Draw limits it to the view.
    FillRectCurrentColor(GetRect());
    for (CGUIElement* child : ChildrenCopy()) {
        if (child->IsVisible() && child->IsShown() && TakesUpSpace())
            child->Draw();
    }
    for (CGUIElement* child : ChildrenCopy())
        child->SetDirty(false);
    m_dirty = false;
}

bool CGUIScrolledElementWindow::AddChild(CGUIElement* child)
{
    if (!child)
        return false;
    m_children->push_back(child);
    // The flag makes the measuring pass due; Relayout clears it and restacks the children through
    // SetSize.
    m_relayoutNeeded = true;
    Relayout();
    m_dirty = true;
    return true;
}

void CGUIScrolledElementWindow::RemoveChild(CGUIElement* child)
{
    CGUIContainer::RemoveChild(child);
    m_relayoutNeeded = true;
    Relayout();
    m_dirty = true;
}

CGUIElement* CGUIScrolledElementWindow::ChildAt(const SGUIPoint* point)
{
    CGUIElement* child = CGUIContainer::ChildAt(point);
    return child ? child : this;
}

bool CGUIScrolledElementWindow::MouseWheel(const SGUIPoint* point, int32_t delta)
{
    CGUIScrolledWindow::MouseWheel(point, delta);
    return true;
}

void CGUIScrolledElementWindow::Relayout()
{
    for (CGUIElement* child : ChildrenCopy()) {
        if (child->TakesUpSpace() && child->IsVisible()) {
            child->GetWidth();
            child->GetHeight();
        }
    }
    // Must be cleared before SetSize, which calls Relayout while the flag is set; otherwise the
    // two would call each other without end.
    m_relayoutNeeded = false;
    SetSize(GetWidth(), GetHeight());
}

void CGUIScrolledElementWindow::SetSize(int32_t width, int32_t height)
{
    // A previous size of 0 means no layout has run yet, so the first pass repaints no old
    // background.
    const bool widthChanged = m_previousWidth > 0 && width != m_previousWidth;
    const bool heightChanged = m_previousHeight > 0 && height != m_previousHeight;
    if (widthChanged || heightChanged) {
        const CBigRect old = GetRect();
        if (!old.IsEmpty() && IsShown())
            PaintRectBackground(old);
        m_dirty = true;
    }
    // The height given here is provisional: stacking the children below replaces the bottom edge.
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
    if (m_relayoutNeeded)
        Relayout();
    int32_t y = m_rect.top;
    for (CGUIElement* child : ChildrenCopy()) {
        // A resizable child is narrowed to the given width but never widened beyond its own.
        if (child->IsResizableAny())
            child->SetBounds(m_rect.left, y, std::min(width, child->GetWidth()), child->GetHeight());
        else
            child->MoveTo(m_rect.left, y);
        // A child that takes up no space is still placed at y, but the next child gets the same
        // position.
        if (child->TakesUpSpace())
            y = child->GetRect().bottom + m_gap;
    }
    // The gap after the last child counts too. With top 0, a gap of 4 and children 20 and 30 high,
    // they start at 0 and 24 and y ends at 58; a minimum height of 40 then leaves the bottom at
    // 58.
    m_rect.bottom = std::max(y, m_rect.top + m_minContentHeight);
    UpdateOwnSurfacePlacement();
    // Recorded before clamping, so a size call caused by the bars compares against the finished
    // layout.
    m_previousWidth = m_rect.right - m_rect.left;
    m_previousHeight = m_rect.bottom - m_rect.top;
    ClampOnBars();
}

void CGUIScrolledElementWindow::MoveTo(int32_t x, int32_t y)
{
    const int32_t dx = x - m_rect.left;
    const int32_t dy = y - m_rect.top;
    const int32_t width = m_rect.right - m_rect.left;
    const int32_t height = m_rect.bottom - m_rect.top;
    m_rect = CBigRect(y, y + height, x, x + width);
    UpdateOwnSurfacePlacement();
    // A resizable window shifts its children by the same offset, keeping their layout. Otherwise
    // SetSize restacks them from the new origin and also clamps on the bars.
    if (IsResizableAny()) {
        for (CGUIElement* child : ChildrenCopy()) {
            const CBigRect r = child->GetRect();
            child->MoveTo(r.left + dx, r.top + dy);
        }
    } else {
        SetSize(width, height);
    }
}

void CGUIScrolledElementWindow::SetViewRect(const CBigRect& rect)
{
    CGUIScrolledWindow::SetViewRect(rect);
    // The stack is at least as wide as the view.
    const CBigRect content = GetRect();
    // Content already wider than the view keeps its width, leaving room for horizontal scrolling.
    if (content.right - content.left < rect.right - rect.left)
        SetSize(rect.right - rect.left, content.bottom - content.top);
}

CGUIElement* CGUIScrolledElementWindow::FirstChildWithInputFocus() const
{
    for (CGUIElement* child : *m_children)
        if (child->HasInputFocus())
            return child;
    return nullptr;
}

bool CGUIScrolledElementWindow::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    if (key == platform::kKeyTab) {
        const GUIChildList children = ChildrenCopy();
        if (children.empty())
            return false;
        // The list size stands for "no child focused".
        size_t focused = children.size();
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i]->IsFocused()) {
                focused = i;
                break;
            }
        CGUIElement* next = nullptr;
        // Focus wraps to the first child from the last one, or starts there when none has it. With
        // three children and index 2 focused, 2 + 1 equals the size, so index 0 is next.
        if (focused == children.size() || focused + 1 == children.size()) {
            next = children.front();
            next->SetFocused(true);
            // A lone child is both old and new focus; without this test it would lose the focus
            // just given.
            if (focused < children.size() && children[focused] != next)
                children[focused]->SetFocused(false);
        } else {
            next = children[focused + 1];
            next->SetFocused(true);
            children[focused]->SetFocused(false);
        }
        EnsureRectVisible(next->GetRect());
        return false;
    }
    // These keys return true here, before the focused child could receive them.
    if (key == platform::kKeyUp || key == platform::kKeyPageUp || key == platform::kKeyDown || key == platform::kKeyPageDown)
        return true;
    if (CGUIElement* child = FirstChildWithInputFocus())
        return child->KeyDown(key, modifiers, typed);
    return false;
}

bool CGUIScrolledElementWindow::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    if (CGUIElement* child = FirstChildWithInputFocus())
        return child->Char(character, modifiers, typed);
    return false;
}

void CGUIScrolledElementWindow::EnsureRectVisible(const CBigRect& rect)
{
    const CBigRect& view = m_viewRect;
    const bool inside = view.left < rect.left && rect.right <= view.right && view.top < rect.top &&
                        rect.bottom <= view.bottom;
    const bool verticallyInside = view.top <= rect.top && rect.bottom <= view.bottom;
    // Fitting vertically is enough to return, so a rectangle cut off only at the sides causes no
    // scrolling.
    if (inside || verticallyInside)
        return;
    const CBigRect content = GetRect();
    // The top edge is tested first, so a rectangle sticking out at both ends is aligned by its
    // top. For the other end, a view from 0 to 100 and a rectangle from 120 to 150 move the
    // content up by 50, which puts the rectangle at 70 to 100.
    if (rect.top < view.top)
        MoveTo(content.left, content.top + (view.top - rect.top));
    else if (rect.bottom > view.bottom)
        MoveTo(content.left, content.top - (rect.bottom - view.bottom));
}
