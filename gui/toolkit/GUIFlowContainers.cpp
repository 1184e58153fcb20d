/*
 * Arranges child widgets in a row or a column, in two passes. Relayout adds up the children's
 * sizes, gaps and padding and counts the resizable ones; SetSize turns those sums and the size it
 * is given into shares, then walks the children with a moving cursor and puts each down through
 * PlaceChild. The passes call each other: SetSize runs Relayout first when m_relayoutNeeded is
 * set, and Relayout ends in FinishMeasure, which may call SetSize. The sums stay in members, so a
 * SetSize with no relayout pending works from the last ones.
 */
#include "gui/toolkit/GUIFlowContainers.h"

#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"

#include <algorithm>
#include <cmath>

namespace {
// Only a container with no extent along the row or column is treated as empty; one that still has
// a width or height is measured with its gap like other children.
bool IsEmptyOfWidth(CGUIElement* child) { return child->IsEmptyContainer() && child->GetWidth() == 0; }
bool IsEmptyOfHeight(CGUIElement* child) { return child->IsEmptyContainer() && child->GetHeight() == 0; }
} // namespace

// With m_visibleOnly set the answer is the natural size left by the last Relayout, so it is
// current only after that has run.
int32_t CGUIFlowContainerBase::MeasureWidth()
{
    if (m_visibleOnly)
        return m_naturalWidth;
    return CGUILayoutContainer::MeasureWidth();
}

int32_t CGUIFlowContainerBase::MeasureHeight()
{
    if (m_visibleOnly)
        return m_naturalHeight;
    return CGUILayoutContainer::MeasureHeight();
}

// Publishes the sums and moves the container to its preferred size. A resizable axis keeps its
// current extent, so only a mismatch on a fixed axis leads to SetSize.
void CGUIFlowContainerBase::FinishMeasure()
{
    m_measured[0] = m_measured[2] = m_naturalWidth;
    m_measured[1] = m_measured[3] = m_naturalHeight;
    m_laidOutCount = m_counted;
    const int32_t currentW = m_rect.right - m_rect.left;
    const int32_t currentH = m_rect.bottom - m_rect.top;
    const int32_t preferredW = MeasureWidth();
    const int32_t preferredH = MeasureHeight();
    if ((m_resizableH || preferredW == currentW) && (m_resizableV || preferredH == currentH))
        return;
    // A container without a parent sizes itself only while its rectangle is still 0 by 0; after
    // that it keeps the size it was given.
    if (!m_parent && (currentW != 0 || currentH != 0))
        return;
    SetSize(m_resizableH ? currentW : preferredW, m_resizableV ? currentH : preferredH);
}

// Must run before m_rect changes, because the background is painted over the old rectangle. An
// axis that was 0 does not count as changed: 100x0 to 100x30 paints nothing.
void CGUIFlowContainerBase::ClearOldAreaOnResize(int32_t width, int32_t height)
{
    const int32_t currentW = m_rect.right - m_rect.left;
    const int32_t currentH = m_rect.bottom - m_rect.top;
    const bool changes = (currentW > 0 && currentW != width) || (currentH > 0 && currentH != height);
    if (m_drawn && IsShown() && changes) {
        PaintRectBackground(m_rect);
        // While this stays false, further resizes do not paint the background again.
        m_drawn = false;
    }
}

// Leaves a child alone when its parent is another container; a child with no parent is still
// placed. Fractions are cut off, so x = 10.75 becomes 10. A child resizable on neither axis is
// only moved, and w and h are ignored.
void CGUIFlowContainerBase::PlaceChild(CGUILayoutContainer* self, CGUIElement* child, float x, float y, int32_t w,
                                       int32_t h)
{
    if (child->GetParent() != self && child->GetParent() != nullptr)
        return;
    const int32_t ix = static_cast<int32_t>(x);
    const int32_t iy = static_cast<int32_t>(y);
    if (child->IsResizableAny())
        child->SetBounds(ix, iy, w, h);
    else
        child->MoveTo(ix, iy);
}

// ---- horizontal ----

CGUIHorizontalFlowContainer::CGUIHorizontalFlowContainer()
{
    m_orientation = true;
}

void CGUIHorizontalFlowContainer::Relayout()
{
    m_naturalWidth = 2 * m_hpad;
    m_naturalHeight = 2 * m_vpad;
    m_resizableCount = 0;
    // Collects everything except the widths of resizable children. With m_hpad 5, m_hgap 4, a
    // fixed child of 60 and a resizable one of 40, this ends at 10 + 60 + 4 = 74 and the natural
    // width at 114.
    m_fixedLength = 2 * m_hpad;
    m_counted = 0;
    for (CGUIElement* child : ChildrenCopy()) {
        const bool empty = IsEmptyOfWidth(child);
        if (child->TakesUpSpace() && !empty && (!m_visibleOnly || child->IsVisible())) {
            const int32_t w = child->GetWidth();
            const int32_t h = child->GetHeight();
            m_naturalWidth += w + m_hgap;
            m_naturalHeight = std::max(m_naturalHeight, h + 2 * m_vpad);
            if (child->IsResizable(true))
                ++m_resizableCount;
            else
                m_fixedLength += w;
            m_fixedLength += m_hgap;
            ++m_counted;
        } else if (empty) {
            // Adds no length and no gap, but is counted because the placement index in SetSize
            // also steps over empty children that take up space.
            ++m_counted;
        }
    }
    // Each measured child added a gap after itself; the one after the last child is taken off.
    if (m_counted > 0) {
        m_fixedLength -= m_hgap;
        m_naturalWidth -= m_hgap;
    }
    // Taken before the pages are measured: they can raise the natural width, but the shares in
    // SetSize must come from the child list alone.
    m_listLength = m_naturalWidth;
    if (!m_pages.empty() && !m_shrinkwrap)
        MeasurePages();
    // Has to be cleared before FinishMeasure, whose SetSize would otherwise start Relayout again
    // without end.
    m_relayoutNeeded = false;
    FinishMeasure();
}

// Raises the natural size to that of the largest page, each page measured as a row of its own.
void CGUIHorizontalFlowContainer::MeasurePages()
{
    for (const auto& page : m_pages) {
        int32_t w = 2 * m_hpad;
        int32_t h = 2 * m_vpad;
        for (CGUIElement* child : *page) {
            if (!child->TakesUpSpace())
                continue;
            w += child->GetWidth() + m_hgap;
            h = std::max(h, child->GetHeight() + 2 * m_vpad);
        }
        m_naturalHeight = std::max(m_naturalHeight, h);
        m_naturalWidth = std::max(m_naturalWidth, w - m_hgap);
    }
}

void CGUIHorizontalFlowContainer::SetSize(int32_t width, int32_t height)
{
    ClearOldAreaOnResize(width, height);
    if (m_animating)
        height = MeasureHeight();
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
    if (m_relayoutNeeded)
        Relayout();

    // The edges are read only now because the Relayout above can change m_rect through
    // FinishMeasure.
    const float left = static_cast<float>(m_rect.left);
    const float right = static_cast<float>(m_rect.right);
    const float top = static_cast<float>(m_rect.top);
    const float bottom = static_cast<float>(m_rect.bottom);
    const bool fill = m_halign == kAlignFill;
    const bool rightAligned = m_halign == kAlignEnd;

    float x = left + m_hpad;
    if (rightAligned)
        x = right - m_hpad;
    else if (m_halign == kAlignCenter && m_naturalWidth <= width)
        x = left + width * 0.5f - (m_listLength - 2 * m_hpad) * 0.5f;
    const float startY = m_valign == kAlignEnd ? bottom - m_vpad : top + m_vpad;

    float evenShare = 0.0f, growShare = 0.0f, fraction = 0.0f, spacing = 0.0f;
    if (fill || (m_halign == kAlignCenter && m_naturalWidth > width)) {
        if (m_resizableCount > 0) {
            // evenShare is the whole width of a resizable child, growShare what is added to its
            // present width. Width 305, list length 300 and two resizable children give a
            // growShare of 2.5 and a fraction of 0.5; a list that is too long makes growShare
            // negative, so children shrink.
            evenShare = static_cast<float>(width - m_fixedLength) / m_resizableCount;
            growShare = static_cast<float>(width - m_listLength) / m_resizableCount;
            fraction = growShare - std::floor(growShare);
        } else if (m_counted > 0) {
            // Without resizable children the spare width goes between them: 60 spare pixels and
            // four children give 20 per gap, applied as 10 after one child and 10 before the next.
            // A single child gets the full amount as spacing and is moved by half, which centres
            // it.
            spacing = static_cast<float>(width - m_listLength) / static_cast<float>(m_counted > 1 ? m_counted - 1 : 1);
        }
    }

    // With right alignment the cursor runs from the right edge leftwards; reversing the list keeps
    // the children in their order on screen.
    GUIChildList list = PlacementList();
    if (rightAligned)
        std::reverse(list.begin(), list.end());
    int32_t i = 0;
    for (CGUIElement* child : list) {
        int32_t w = child->GetWidth();
        int32_t h = child->GetHeight();
        float y = startY;
        const float before = x;
        if (m_valign == kAlignCenter) {
            y = (height - 2 * m_vpad) * 0.5f + top + m_vpad - h * 0.5f;
        } else if (m_valign == kAlignFill) {
            if (child->IsResizable(false)) {
                h = height - 2 * m_vpad;
                y = top + m_vpad;
            } else {
                y = (height - 2 * m_vpad) * 0.5f + top + m_vpad - h * 0.5f;
            }
        }
        if (m_valign == kAlignEnd)
            y -= h;
        const bool last = i == m_counted - 1 && m_counted != 1;
        if (child->IsResizable(true)) {
            if (fill && last) {
                // Unless widths are even, the last child takes what is left up to the padding,
                // which absorbs the pixels lost by truncating the earlier widths.
                w = m_even ? static_cast<int32_t>(evenShare)
                           : static_cast<int32_t>(right - std::round(x) - m_hpad);
            } else {
                w = (m_even && fill) ? static_cast<int32_t>(evenShare) : static_cast<int32_t>(w + growShare);
                if (i == m_counted - 2 && fraction != 0.0f)
                    ++w;
            }
            if (rightAligned)
                x -= w;
        } else {
            if (rightAligned)
                x -= w;
            if (fill && last) {
                x = right - m_hpad - w;
            } else if (child->TakesUpSpace() || !rightAligned) {
                if (!(fill && i == 0 && m_counted != 1))
                    x += spacing * 0.5f;
            } else {
                // Undoes the step left and the gap, so a child that takes no space starts at the
                // left edge of the neighbour placed just before it: neighbour at 200, gap 5,
                // cursor 195, result 200.
                x += w + spacing * 0.5f + m_hgap;
            }
        }
        PlaceChild(this, child, x, y, w, h);
        x = std::floor(x);
        if (child->TakesUpSpace()) {
            const CBigRect placed = child->GetRect();
            // A child of zero width ends where the cursor stands, so it adds no gap, which matches
            // the measuring in Relayout. Otherwise the cursor follows the rectangle the child
            // reports, not the width asked for.
            if (static_cast<float>(placed.right) != x)
                x = static_cast<float>(rightAligned ? placed.left - m_hgap : placed.right + m_hgap);
            if (!child->IsResizable(true))
                x += spacing * 0.5f;
            ++i;
        } else {
            // The next child starts as if this one were not there.
            x = before;
        }
    }
}

// ---- vertical ----

CGUIVerticalFlowContainer::CGUIVerticalFlowContainer()
{
    m_orientation = false;
}

// Children resizable in width are stretched to the inner width; others are centred across the
// column.
CGUIVerticalFlowContainer::CGUIVerticalFlowContainer(int32_t valign) : CGUIVerticalFlowContainer()
{
    m_valign = valign;
    m_halign = kAlignFill;
}

void CGUIVerticalFlowContainer::Relayout()
{
    m_naturalWidth = 2 * m_hpad;
    m_naturalHeight = 2 * m_vpad;
    m_resizableCount = 0;
    m_fixedLength = 0;
    m_counted = 0;
    for (CGUIElement* child : ChildrenCopy()) {
        const bool empty = IsEmptyOfHeight(child);
        if (child->TakesUpSpace() && !empty && (!m_visibleOnly || child->IsVisible())) {
            const int32_t w = child->GetWidth();
            const int32_t h = child->GetHeight();
            m_naturalHeight += h + m_vgap;
            m_naturalWidth = std::max(m_naturalWidth, w + 2 * m_hpad);
            if (child->IsResizable(false))
                ++m_resizableCount;
            else
                m_fixedLength += h;
            m_fixedLength += m_vgap;
            ++m_counted;
        } else if (empty) {
            ++m_counted;
        }
    }
    if (m_counted > 0) {
        m_fixedLength -= m_vgap;
        m_naturalHeight -= m_vgap;
    }
    // Kept apart from the natural height, which the pages may still raise; placement needs the
    // length of the list itself.
    m_listLength = m_naturalHeight;
    if (!m_pages.empty() && !m_shrinkwrap)
        MeasurePages();
    m_relayoutNeeded = false;
    FinishMeasure();
}

void CGUIVerticalFlowContainer::MeasurePages()
{
    for (const auto& page : m_pages) {
        int32_t h = 2 * m_vpad;
        int32_t w = 0;
        for (CGUIElement* child : *page) {
            if (!child->TakesUpSpace() || IsEmptyOfHeight(child))
                continue;
            h += child->GetHeight() + m_vgap;
            w = std::max(w, child->GetWidth() + 2 * m_hpad);
        }
        m_naturalHeight = std::max(m_naturalHeight, h - m_vgap);
        m_naturalWidth = std::max(m_naturalWidth, w);
    }
}

void CGUIVerticalFlowContainer::SetSize(int32_t width, int32_t height)
{
    ClearOldAreaOnResize(width, height);
    if (m_animating)
        height = MeasureHeight();
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
    if (m_relayoutNeeded)
        Relayout();

    const float left = static_cast<float>(m_rect.left);
    const float right = static_cast<float>(m_rect.right);
    const float top = static_cast<float>(m_rect.top);
    const float bottom = static_cast<float>(m_rect.bottom);
    const bool fill = m_valign == kAlignFill;
    const bool bottomAligned = m_valign == kAlignEnd;
    const float startX = m_halign == kAlignEnd ? right - m_hpad : left + m_hpad;

    float y = top + m_vpad;
    if (bottomAligned)
        y = bottom - m_vpad;
    else if (m_valign == kAlignCenter)
        y = top + m_vpad + height * 0.5f - (m_listLength - 2 * m_vpad) * 0.5f;

    float evenShare = 0.0f, spacing = 0.0f;
    int32_t growShare = 0;
    if (fill) {
        if (m_resizableCount > 0) {
            evenShare = static_cast<float>(height - m_fixedLength) / m_resizableCount;
            // Whole-number division, unlike in the row: 5 spare pixels for two resizable children
            // add 2 to each and leave 1 over.
            growShare = (height - m_listLength) / m_resizableCount;
        } else if (m_counted > 0) {
            spacing = static_cast<float>((height - m_listLength) / m_counted);
        }
    }

    GUIChildList list = PlacementList();
    if (bottomAligned)
        std::reverse(list.begin(), list.end());
    int32_t i = 0;
    for (CGUIElement* child : list) {
        // A child wider than the container counts as exactly as wide, so centring puts it at the
        // left edge instead of beyond it.
        int32_t w = std::min(child->GetWidth(), width);
        int32_t h = child->GetHeight();
        float x = startX;
        const float before = y;
        if (m_halign == kAlignCenter) {
            x = (width - 2 * m_hpad) * 0.5f + left + m_hpad - w * 0.5f;
        } else if (m_halign == kAlignFill) {
            if (child->IsResizable(true))
                w = width - 2 * m_hpad;
            else
                x = (width - 2 * m_hpad) * 0.5f + left + m_hpad - w * 0.5f;
        }
        if (m_halign == kAlignEnd)
            x -= w;
        if (child->IsResizable(false)) {
            h = (m_even && fill) ? static_cast<int32_t>(evenShare) : static_cast<int32_t>(h + growShare);
        } else if (fill) {
            if (i != 0 && m_counted != 1)
                y += spacing * 0.5f;
        } else {
            y += spacing * 0.5f;
        }
        if (bottomAligned)
            y -= h;
        // Pins the last child to the bottom padding, so pixels left over by the division end up in
        // the gap above it.
        if (fill && i == m_counted - 1 && m_counted != 1)
            y = bottom - m_vpad - h;
        // A lone fixed child is centred: with 60 spare pixels it moves down by 30.
        if (fill && m_counted == 1)
            y += spacing * 0.5f;
        PlaceChild(this, child, x, y, w, h);
        if (child->TakesUpSpace()) {
            const CBigRect placed = child->GetRect();
            if (static_cast<float>(placed.bottom) != y)
                y = static_cast<float>(bottomAligned ? placed.top - m_vgap : placed.bottom + m_vgap);
        } else {
            y = before;
        }
        if (!child->IsResizable(false))
            y += spacing * 0.5f;
        ++i;
    }
}
