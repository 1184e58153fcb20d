/*
 * Ties a table row to its entry, keeps its child rows and draws it as a line of cells. The
 * constructor makes the row the entry's owner, through which OnEntryDestroyed later clears the
 * row's pointers. SetExpanded walks the child tree and places the rows in the view or takes them
 * out. Drawing goes from DrawListRow, which picks the colours, through DrawListCells and DrawCell
 * to DrawCellText. CellFieldRect stands apart and computes where a column's field lies in each
 * layout mode.
 */
#include "gui/library/table/GUIEntryData.h"

#include "core/LibraryDisplaySettings.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "platform/TextRenderer.h"

#include <algorithm>

CGUIEntryData::CGUIEntryData(CEntry* entry, CGUIEntryDataTable* view, int32_t kind)
    : m_entry(entry), m_view(view), m_kind(kind)
{
    if (m_entry)
        m_entry->SetOwner(this);
}

CGUIEntryData::~CGUIEntryData()
{
    // Another row may have become the entry's owner since; clearing it without this test would cut
    // that row off.
    if (m_entry && m_entry->GetOwner() == this)
        m_entry->SetOwner(nullptr);
    m_children.clear();
}

void CGUIEntryData::OnEntryDestroyed(CEntry* entry)
{
    // Both pointers are tested because the entry may have been detached before it goes away.
    if (entry == m_entry)
        m_entry = nullptr;
    if (entry == m_detached)
        m_detached = nullptr;
}

void CGUIEntryData::DetachEntry()
{
    // The row then draws no text and reports a content width of 0, while the entry stays reachable
    // through GetDetachedEntry. A second call in a row leaves both pointers null.
    m_detached = m_entry;
    m_entry = nullptr;
}

void CGUIEntryData::SetSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_dirty = true;
}

int32_t CGUIEntryData::GetCellContentWidth(ColumnId column)
{
    return m_entry ? m_entry->GetTextWidth(MapColumn(column)) : 0;
}

// ---- children ----

void CGUIEntryData::AddChild(CGUIEntryData* row)
{
    if (!row)
        return;
    m_children.push_back(row);
    // Expand goes through the whole child list again, not just the new row.
    if (!IsCollapsed())
        Expand();
}

void CGUIEntryData::RemoveChild(CGUIEntryData* row)
{
    if (!row || m_children.empty())
        return;
    // Only unlinks the row; it is neither deleted nor taken out of the view.
    m_children.erase(std::remove(m_children.begin(), m_children.end(), row), m_children.end());
}

bool CGUIEntryData::HasChild(const CGUIEntryData* row) const
{
    return std::find(m_children.begin(), m_children.end(), row) != m_children.end();
}

int32_t CGUIEntryData::CountDescendants() const
{
    int32_t count = 0;
    // Counts collapsed branches too: two children, one of them with three of its own, give 5.
    for (const CGUIEntryData* child : m_children)
        count += child->CountDescendants() + 1;
    return count;
}

void CGUIEntryData::DeleteChildren()
{
    while (!m_children.empty()) {
        CGUIEntryData* child = m_children.front();
        // Unlinked before it is deleted, so the list never holds a dead pointer. The child's own
        // children go first, since the destructor only drops its list. The view's rows aren't
        // touched here.
        m_children.erase(m_children.begin());
        child->DeleteChildren();
        delete child;
    }
}

CGUIEntryData* CGUIEntryData::SetExpanded(bool expand)
{
    if (m_children.empty() || !m_view)
        return nullptr;
    CGUIEntryData* last = nullptr;
    if (expand) {
        // Each row goes in after the last one placed, including those of a nested branch. For A
        // with children B and C, and B1 under B, the order becomes A, B, B1, C and C is returned.
        CGUIEntryData* previous = this;
        for (CGUIEntryData* child : m_children) {
            m_view->InsertRowAfter(child, previous);
            previous = child;
            // A collapsed child is placed alone; its own rows stay out.
            if (!child->IsCollapsed() && child->CountDescendants() > 0)
                if (CGUIEntryData* placed = child->SetExpanded(true))
                    previous = placed;
        }
        last = previous;
    } else {
        for (CGUIEntryData* child : m_children) {
            m_view->RemoveRow(child);
            last = child;
            // Goes down into collapsed children as well. The collapsed state isn't changed, so
            // nested branches that were open come back on the next expand.
            if (CGUIEntryData* removed = child->SetExpanded(false))
                last = removed;
        }
    }
    return last;
}

// ---- drawing ----

uint32_t CGUIEntryData::GetBackgroundColour(bool focused, bool odd) const
{
    if (m_selected)
        return NamedColor(focused ? u"kRGBSongFocusSelectedBG" : u"kRGBSongNonfocusSelectedBG");
    return NamedColor(odd ? u"kRGBSongUnselectedBGOdd" : u"kRGBSongUnselectedBG");
}

uint32_t CGUIEntryData::GetTextColour(bool focused) const
{
    if (m_selected)
        return NamedColor(focused ? u"kRGBSongFocusSelectedText" : u"kRGBSongNonfocusSelectedText");
    return NamedColor(u"kRGBSongUnselectedText");
}

void CGUIEntryData::DrawListRow(int32_t x, int32_t y, const CBigRect& cell, const EntryDataColumnList& columns,
                                bool focused, bool odd)
{
    SelectFontByIndex(kLibraryTextFont);
    DrawListCells(x, y, cell, columns, GetBackgroundColour(focused, odd), GetTextColour(focused), focused);
}

void CGUIEntryData::DrawListCells(int32_t x, int32_t y, const CBigRect& cell, const EntryDataColumnList& columns,
                                  uint32_t background, uint32_t textColour, bool)
{
    const int32_t height = cell.bottom - cell.top;
    for (size_t i = 0; i < columns.size(); ++i) {
        const int32_t width = columns[i]->width;
        // The first cell gets no divider, as there is no cell to its left.
        DrawCell(columns[i]->id, x, y, width, height, &background, textColour, true, i > 0);
        x += width;
    }
}

void CGUIEntryData::DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height,
                             const uint32_t* background, uint32_t textColour, bool drawText, bool drawDivider)
{
    const CBigRect rect(y, y + height, x, x + width);
    // Without a background the pixels below stay, and the text's back colour is then 0.
    if (background) {
        SetDrawColor(ToRGB(*background));
        FillRectCurrentColor(rect);
    }
    if (drawDivider) {
        SetDrawColor(ToRGB(NamedColor(u"kRGBTextDividingLine")));
        MoveDrawPosition(x, y);
        DrawLineTo(x, rect.bottom - 1);
    }
    // Tested after the fill and the divider, so a row without an entry still paints its empty
    // cells.
    if (!drawText || !m_entry)
        return;
    const char16_t* text = m_entry->GetText(MapColumn(column));
    if (!text)
        return;
    const SRGB back = ToRGB(background ? *background : 0);
    SetTextColors(ToRGB(textColour), &back);
    DrawCellText(rect, text);
}

void CGUIEntryData::DrawCellText(const CBigRect& rect, const std::u16string& text)
{
    const int32_t line = GetLibraryRowHeight();
    CBigRect r(rect.top, rect.bottom, rect.left + 4, rect.right - 4);
    // In a cell exactly one line high this moves the text down by 1 pixel: for 20 it is 10 - 10 +
    // 1.
    const int32_t shift = ((rect.bottom - rect.top) >> 1) - (line >> 1) + 1;
    r.top += shift;
    r.bottom += shift;
    if (r.right <= r.left)
        return;
    // The cell's text rectangle is also the clip: nothing passes its edges.
    PushClipRect(&r);
    DrawTextInRect(text, r, platform::kTextVCenter | platform::kTextNoPrefix);
    PushClipRect(nullptr);
}

bool CellFieldRect(CBigRect& out, const CEntryDataColumn& column, int32_t mode, int32_t lineIndex, int32_t xOffset,
                   const CBigRect& cell, const CBigRect& iconArea, const CBigRect& titleArea,
                   const CBigRect& detailsArea, int32_t detailColumns)
{
    const int32_t L = GetLibraryRowHeight();
    if (mode == 0 || mode == 4) {
        // Centres one text line in the cell: height 50 and a line of 20 give 15 to 35. The
        // horizontal place is the caller's running offset.
        const int32_t top = ((cell.bottom - cell.top) >> 1) - (L >> 1);
        out = CBigRect(top, top + L, xOffset, xOffset + column.width);
        return true;
    }
    if (mode < 1 || mode > 3)
        return false;
    const int32_t titleHeight = titleArea.bottom - titleArea.top;
    if (!column.userColumn) {
        int32_t top = iconArea.top;
        // The status field sits one line below the other icon fields, which share the area's top.
        if (column.id == kColumnStatus)
            top += L;
        out = CBigRect(top, top + L, iconArea.left, iconArea.left + column.width);
        return true;
    }
    if (column.id == kColumnTitle) {
        // Title and artist share the area only when two lines fit. With a line of 20, a height of
        // 40 gives them 20 each; at 30 the title takes it all and the artist has no area.
        const int32_t bottom = titleHeight < 2 * L ? titleArea.bottom : titleArea.top + titleHeight / 2;
        out = CBigRect(titleArea.top, bottom, titleArea.left, titleArea.right);
        return true;
    }
    if (column.id == kColumnArtist) {
        if (titleHeight < 2 * L)
            return false;
        out = CBigRect(titleArea.top + titleHeight / 2, titleArea.bottom, titleArea.left, titleArea.right);
        return true;
    }
    // At least one column, which also keeps the divisions below from dividing by zero.
    const int32_t columns = std::max(1, detailColumns);
    const int32_t w = (detailsArea.right - detailsArea.left) / columns;
    const int32_t lineNumber = lineIndex / columns;
    const int32_t sub = lineIndex % columns;
    const int32_t top = detailsArea.top + lineNumber * L;
    out = CBigRect(top, top + L, detailsArea.left + sub * w, detailsArea.left + (sub + 1) * w);
    return true;
}
