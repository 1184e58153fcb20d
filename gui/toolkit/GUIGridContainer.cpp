/*
 * Lays children out in a table filled row by row, in two passes over the same child order.
 * Relayout measures: it derives column widths, row heights and resizable flags from the children's
 * current sizes, then stores the natural and preferred sizes. SetSize places: it divides the
 * difference between the given and the preferred size among columns and rows, then moves or
 * resizes the children. The setters raise m_relayoutNeeded and Relayout clears it, so SetSize and
 * the preferred-size getters measure first when it is set.
 */
#include "gui/toolkit/GUIGridContainer.h"

#include <algorithm>

namespace {
// Where a child starts in its cell along one axis, from the cell's start:
// start-aligned children at the start, those of a flexible column or row
// after its share; otherwise centred and filled children get half of the
// spare space on each side, end-aligned ones all of it before them.
int32_t CellOffset(int32_t align, bool flexible, int32_t share, int32_t spread, int32_t cell, int32_t size)
{
    if (align == CGUILayoutContainer::kAlignStart)
        return 0;
    if (flexible)
        return share;
    // The two parts are rounded separately. With spread 10, a cell of 50 and a child of 30, a
    // centred child starts at 5 + 10 = 15 and an end-aligned one at 10 + 20 = 30.
    const int32_t divisor = align == CGUILayoutContainer::kAlignEnd ? 1 : 2;
    return spread / divisor + (cell - size) / divisor;
}
} // namespace

CGUIGridContainer::CGUIGridContainer()
{
    m_hpad = m_vpad = 0;
    m_hgap = m_vgap = 0;
    m_roundRadius = 4;
    m_resizableH = true;
    m_resizableV = true;
    SetGridSize(1, 1);
    // SetGridSize has just raised this flag, so it can only be cleared afterwards; the empty table
    // has nothing to measure.
    m_relayoutNeeded = false;
}

CGUIGridContainer::CGUIGridContainer(int, const char16_t* const*, const char16_t* const*) : CGUIGridContainer() {}

CGUIGridContainer::~CGUIGridContainer() = default;

void CGUIGridContainer::SetGridSize(int32_t rows, int32_t cols)
{
    // A table of no rows or no columns would have no cell to place a child
    // in; it is taken as one.
    m_rows = std::max(1, rows);
    m_cols = std::max(1, cols);
    // Relayout and SetSize index these arrays by k / m_cols and k % m_cols, so their lengths must
    // change together with the counts.
    m_columnWidths.assign(static_cast<size_t>(m_cols), 0);
    m_rowHeights.assign(static_cast<size_t>(m_rows), 0);
    m_columnFlags.assign(static_cast<size_t>(m_cols), false);
    m_rowFlags.assign(static_cast<size_t>(m_rows), false);
    m_resizableColumns = 0;
    m_resizableRows = 0;
    m_relayoutNeeded = true;
}

void CGUIGridContainer::SetGridAlignment(int32_t horizontal, int32_t vertical)
{
    m_hgridalign = horizontal;
    m_vgridalign = vertical;
    m_relayoutNeeded = true;
}

void CGUIGridContainer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUILayoutContainer::SetAttributes(count, names, values);
    // Starting from the present counts keeps a dimension whose attribute is absent.
    int32_t rows = m_rows;
    int32_t cols = m_cols;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"rows")
            rows = AttributeInt(value.c_str());
        else if (name == u"cols")
            cols = AttributeInt(value.c_str());
        else if (name == u"hgridalign")
            m_hgridalign = value == u"LEFT" ? kAlignStart : ParseAlignment(value);
        else if (name == u"vgridalign")
            m_vgridalign = value == u"LEFT" ? kAlignStart : ParseAlignment(value);
    });
    // Applied once after the loop, so rows and cols may come in either order. It runs even when
    // neither is given, which drops the old measures and requests a relayout.
    SetGridSize(rows, cols);
}

bool CGUIGridContainer::AddCell(CGUIElement* element) { return CGUILayoutContainer::AddChild(element); }

bool CGUIGridContainer::AddChild(CGUIElement* element)
{
    if (!element || static_cast<int32_t>(m_children->size()) >= Capacity())
        return false;
    return CGUILayoutContainer::AddChild(element);
}

void CGUIGridContainer::InsertChild(CGUIElement* element, CGUIElement* after)
{
    // Refusals are silent here, and an element that is already a child is refused as well.
    if (!element || static_cast<int32_t>(m_children->size()) >= Capacity() || HasChild(element))
        return;
    CGUILayoutContainer::InsertChild(element, after);
}

int32_t CGUIGridContainer::PreferredWidth()
{
    if (m_relayoutNeeded)
        Relayout();
    // With 3 columns, hgap 4, hpad 2 and a natural width of 90 this gives 8 + 4 + 90 = 102.
    return (m_cols - 1) * m_hgap + 2 * m_hpad + m_naturalWidth;
}

int32_t CGUIGridContainer::PreferredHeight()
{
    if (m_relayoutNeeded)
        Relayout();
    return (m_rows - 1) * m_vgap + 2 * m_vpad + m_naturalHeight;
}

void CGUIGridContainer::Relayout()
{
    m_naturalWidth = 0;
    m_naturalHeight = 0;
    std::fill(m_columnWidths.begin(), m_columnWidths.end(), 0);
    std::fill(m_rowHeights.begin(), m_rowHeights.end(), 0);
    std::fill(m_columnFlags.begin(), m_columnFlags.end(), false);
    std::fill(m_rowFlags.begin(), m_rowFlags.end(), false);
    m_resizableColumns = 0;
    m_resizableRows = 0;

    // Every child counts, hidden or not; only the cells of the table do.
    const GUIChildList children = ChildrenCopy();
    // AddCell can push the child count past the capacity; the cap keeps the row index inside the
    // arrays, and the surplus children are neither measured nor placed.
    const int32_t placed = std::min(static_cast<int32_t>(children.size()), Capacity());
    for (int32_t k = 0; k < placed; ++k) {
        CGUIElement* child = children[static_cast<size_t>(k)];
        const size_t row = static_cast<size_t>(k / m_cols);
        const size_t col = static_cast<size_t>(k % m_cols);
        m_rowHeights[row] = std::max(m_rowHeights[row], child->GetHeight());
        m_columnWidths[col] = std::max(m_columnWidths[col], child->GetWidth());
        // The flag makes a column count once however many resizable children it holds, as SetSize
        // divides the spare width by this count.
        if (child->IsResizable(true) && !m_columnFlags[col]) {
            m_columnFlags[col] = true;
            ++m_resizableColumns;
        }
        if (child->IsResizable(false) && !m_rowFlags[row]) {
            m_rowFlags[row] = true;
            ++m_resizableRows;
        }
    }
    // The guard keeps the index below from becoming -1. With one row of 3 columns and two children
    // 40 and 30 wide, the natural width is 40 + 30 + 30 = 100, while the third entry of
    // m_columnWidths stays 0.
    if (placed > 0) {
        // Empty trailing columns are as wide as the last filled one.
        const int32_t lastFilled = m_columnWidths[static_cast<size_t>(std::min(placed, m_cols) - 1)];
        for (int32_t c = 0; c < m_cols; ++c)
            m_naturalWidth += m_columnWidths[static_cast<size_t>(c)] + (c >= placed ? lastFilled : 0);
    }
    for (int32_t height : m_rowHeights)
        m_naturalHeight += height;

    // Must be cleared before the two calls below: they call Relayout while it is set, which would
    // recurse without end.
    m_relayoutNeeded = false;
    const int32_t preferredW = PreferredWidth();
    const int32_t preferredH = PreferredHeight();
    m_measured[0] = m_measured[2] = preferredW;
    m_measured[1] = m_measured[3] = preferredH;
    m_laidOutCount = placed;
    // A container that can stretch on either axis waits for its owner to call SetSize; one fixed
    // on both axes takes its preferred size at once.
    if (m_resizableH || m_resizableV)
        return;
    SetSize(preferredW, preferredH);
}

void CGUIGridContainer::SetSize(int32_t width, int32_t height)
{
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    m_rectSet = true;
    UpdateOwnSurfacePlacement();
    if (m_relayoutNeeded)
        Relayout();

    const int32_t preferredW = PreferredWidth();
    const int32_t preferredH = PreferredHeight();
    // Without fill the table keeps its preferred size, so the shares computed below become 0 on
    // that axis and only the table's origin moves.
    if (m_hgridalign != kAlignFill)
        width = preferredW;
    if (m_vgridalign != kAlignFill)
        height = preferredH;

    // In a container 200 wide, a table of 120 starts 40 from the left when centred and 80 when
    // end-aligned.
    int32_t x0 = m_rect.left;
    if (m_hgridalign == kAlignEnd)
        x0 += m_rect.right - m_rect.left - width;
    else if (m_hgridalign == kAlignCenter)
        x0 += (m_rect.right - m_rect.left - width) / 2;
    int32_t y0 = m_rect.top;
    if (m_vgridalign == kAlignEnd)
        y0 += m_rect.bottom - m_rect.top - height;
    else if (m_vgridalign == kAlignCenter)
        y0 += (m_rect.bottom - m_rect.top - height) / 2;

    // On each axis either the share or the spread stays 0, so fixed columns beside a flexible one
    // gain nothing. The division drops the remainder: 10 spare pixels over 3 fixed columns give 3
    // each and leave 1 unused. A size below the preferred one makes the values negative and pulls
    // the cells together.
    int32_t columnShare = 0, columnSpread = 0, rowShare = 0, rowSpread = 0;
    if (m_resizableColumns > 0)
        columnShare = (width - preferredW) / m_resizableColumns;
    else
        columnSpread = (width - preferredW) / m_cols;
    if (m_resizableRows > 0)
        rowShare = (height - preferredH) / m_resizableRows;
    else
        rowSpread = (height - preferredH) / m_rows;

    const GUIChildList children = ChildrenCopy();
    const int32_t placed = std::min(static_cast<int32_t>(children.size()), Capacity());
    int32_t x = x0 + m_hpad;
    int32_t y = y0 + m_vpad;
    for (int32_t k = 0; k < placed; ++k) {
        CGUIElement* child = children[static_cast<size_t>(k)];
        const size_t row = static_cast<size_t>(k / m_cols);
        const size_t col = static_cast<size_t>(k % m_cols);
        const int32_t columnWidth = m_columnWidths[col];
        const int32_t rowHeight = m_rowHeights[row];
        const int32_t childW = child->GetWidth();
        const int32_t childH = child->GetHeight();

        int32_t position = x + CellOffset(m_halign, m_columnFlags[col], columnShare, columnSpread, columnWidth, childW);
        // A child resizable on one axis only keeps its own size on the other. Its top is the row's
        // y in either case; the vertical alignment applies only to children that are fixed on both
        // axes.
        if (child->IsResizableAny()) {
            int32_t w = childW;
            int32_t h = childH;
            if (child->IsResizable(true)) {
                position = x;
                w = columnWidth + columnShare;
            }
            if (child->IsResizable(false))
                h = rowHeight + rowShare;
            child->SetBounds(position, y, w, h);
        } else {
            child->MoveTo(position, y + CellOffset(m_valign, m_rowFlags[row], rowShare, rowSpread, rowHeight, childH));
        }

        // The step to the next cell must add the same share or spread that the offsets above used,
        // or later columns would drift from their cells. After the last column x returns to the
        // table's start and y moves down one row.
        if (static_cast<int32_t>(col) < m_cols - 1) {
            x += columnWidth + m_hgap + (m_columnFlags[col] ? columnShare : columnSpread);
        } else {
            x = x0 + m_hpad;
            y += rowHeight + m_vgap + (m_rowFlags[row] ? rowShare : rowSpread);
        }
    }
}
