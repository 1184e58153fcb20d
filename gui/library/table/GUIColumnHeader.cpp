/*
 * Keeps a row of title cells over the model's columns and turns mouse input into sorting, resizing
 * and moving. RebuildColumns fills m_cells, Layout derives the cell rectangles from the column
 * widths, and the lookups and Draw read those rectangles, so a change of width, order or position
 * has to be followed by Layout. Widths and sort flags live in the column objects shared with the
 * model, while the order is that of m_cells. A gesture runs through m_pressed: MouseDown sets it,
 * MouseMove resizes or starts a drag, and MouseUp commits the result and resets the state.
 */
#include "gui/library/table/GUIColumnHeader.h"

#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <mutex>

namespace {
constexpr uint32_t kRightButton = 0x80;

// Holds a lock when there is one.
class COptionalLock {
public:
    // A null lock is accepted, so a header without an owner or model runs the same code unlocked.
    explicit COptionalLock(CLock* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->lock();
    }
    ~COptionalLock()
    {
        if (m_lock)
            m_lock->unlock();
    }
    COptionalLock(const COptionalLock&) = delete;
    COptionalLock& operator=(const COptionalLock&) = delete;

private:
    CLock* m_lock;
};
} // namespace

ColumnId ColumnIdForName(const std::u16string& text)
{
    // Ids start at 1, which leaves 0 free to mean that no name matched; ids without a display name
    // are passed over.
    for (ColumnId id = 1; id < kColumnCount; ++id) {
        const char16_t* name = GetColumnDisplayName(id);
        if (name && text == name)
            return id;
    }
    return 0;
}

CGUIColumnHeader::CGUIColumnHeader(CGUIEntryDataTable* owner) : m_owner(owner) {}

CGUIColumnHeader::~CGUIColumnHeader() = default;

CLock* CGUIColumnHeader::ColumnLock() const
{
    // Looked up on each call, not stored, so the lock is that of the model the owner has now.
    CEntryDataTable* model = m_owner ? m_owner->GetModel() : nullptr;
    return model ? &model->WorkingListLock() : nullptr;
}

int32_t CGUIColumnHeader::HeaderHeight() { return GetLibraryRowHeight() - 2; }

void CGUIColumnHeader::MeasureTitle(SCell& cell)
{
    // A cell without a column stays unmeasured, and Draw skips it.
    if (!cell.column)
        return;
    // Stands in for the text width when the column has no name or the font is missing, giving a
    // minimum of 16.
    int32_t w = 8;
    if (const char16_t* name = GetColumnDisplayName(cell.column->id))
        if (CGUIFont* font = GetFontByIndex(kLibraryTextFont))
            w = font->MeasureText(name);
    CEntryDataColumn& column = *cell.column;
    // The extra 8 pixels are the 4 pixel insets that Draw leaves on both sides of the title. A
    // title 50 wide gives a minimum of 58; a width of 40 is raised to 58, a width of 90 stays.
    column.minWidth = w + 8;
    column.maxWidth = std::max(column.maxWidth, column.minWidth);
    column.width = std::max(column.width, column.minWidth);
    cell.measured = true;
}

void CGUIColumnHeader::RebuildColumns(const EntryDataColumnList& columns)
{
    {
        COptionalLock lock(ColumnLock());
        std::vector<SCell> cells;
        for (const EntryDataColumnPtr& column : columns) {
            // Matched by column object, not by id: a kept cell brings its rectangle and measured
            // flag along, so its title isn't measured again.
            auto kept = std::find_if(m_cells.begin(), m_cells.end(),
                                     [&](const SCell& cell) { return cell.column == column; });
            if (kept != m_cells.end()) {
                cells.push_back(*kept);
            } else {
                cells.push_back(SCell{column, CBigRect(), false});
                MeasureTitle(cells.back());
            }
        }
        m_cells = std::move(cells);
        // The pressed index referred to the old cell order and could now name another column or
        // none, so a gesture in progress ends here.
        m_pressed = -1;
    }
    // Called after the block has released the lock, because Layout takes it itself.
    Layout();
}

void CGUIColumnHeader::RemeasureTitles()
{
    COptionalLock lock(ColumnLock());
    for (SCell& cell : m_cells)
        MeasureTitle(cell);
}

int32_t CGUIColumnHeader::LayoutWidth(const SCell& cell) const
{
    // Outside the list modes a cell is as wide as its title needs, and the width set by the user
    // is left alone for the return to a list.
    return CGUIEntryDataTable::IsListMode(m_mode) ? cell.column->width : cell.column->minWidth;
}

void CGUIColumnHeader::SetMode(int32_t mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    Layout();
}

void CGUIColumnHeader::Layout()
{
    COptionalLock lock(ColumnLock());
    // Cells lie edge to edge in the same coordinates as m_rect. With left 10 and widths 58 and 40
    // they span 10 to 68 and 68 to 108.
    int32_t x = m_rect.left;
    const int32_t height = HeaderHeight();
    for (SCell& cell : m_cells) {
        const int32_t w = LayoutWidth(cell);
        cell.rect = CBigRect(m_rect.top, m_rect.top + height, x, x + w);
        x += w;
    }
    m_dirty = true;
}

int32_t CGUIColumnHeader::GetTotalWidth() const
{
    int32_t total = 1;
    for (const SCell& cell : m_cells)
        total += LayoutWidth(cell);
    return total;
}

void CGUIColumnHeader::Place(int32_t x, int32_t y, int32_t viewWidth)
{
    const int32_t total = GetTotalWidth();
    SetBounds(x, y, total < viewWidth ? viewWidth : total, HeaderHeight());
}

void CGUIColumnHeader::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const CBigRect old = m_rect;
    CGUIElement::SetBounds(x, y, width == 0 ? 1 : width, height);
    // The cell rectangles include the header's own position, so a pure move needs a new layout
    // too; an unchanged rectangle skips it.
    if (!(old == m_rect))
        Layout();
}

// ---- lookups ----

int32_t CGUIColumnHeader::ColumnElementAt(const SGUIPoint& point) const
{
    for (size_t i = 0; i < m_cells.size(); ++i)
        if (m_cells[i].rect.ContainsPoint(point.x, point.y))
            return static_cast<int32_t>(i);
    return -1;
}

int32_t CGUIColumnHeader::ResizeHandleAt(const SGUIPoint& point) const
{
    if (!CGUIEntryDataTable::IsListMode(m_mode) || point.y < m_rect.top || point.y > m_rect.bottom)
        return -1;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const int32_t r = m_cells[i].rect.right;
        // Both limits are exclusive: an edge at 100 is caught from 97 to 103. A point just right
        // of the edge still resizes the cell on its left, and where two edges are close together
        // the left one wins.
        if (r - kResizeReach < point.x && point.x < r + kResizeReach)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CGUIColumnHeader::DropTargetAt(const SGUIPoint& point) const
{
    // Searches from the right for a cell whose centre lies left of the point. A column that isn't
    // a user column ends the search wherever the point is, so nothing lands before it. With user
    // cells 20 to 80 and 80 to 140, x = 100 is left of centre 110 but right of centre 50, so the
    // first of the two is returned.
    for (int32_t i = static_cast<int32_t>(m_cells.size()) - 1; i >= 0; --i) {
        const SCell& cell = m_cells[static_cast<size_t>(i)];
        const int32_t centre = cell.rect.right - (cell.rect.right - cell.rect.left) / 2;
        if (!cell.column->userColumn || centre < point.x)
            return i;
    }
    return -1;
}

void CGUIColumnHeader::MoveColumnElement(int32_t cell, int32_t after)
{
    const int32_t count = static_cast<int32_t>(m_cells.size());
    if (cell < 0 || after < 0 || cell >= count || after >= count || cell == after)
        return;
    SCell moved = m_cells[static_cast<size_t>(cell)];
    m_cells.erase(m_cells.begin() + cell);
    // Erasing the cell moved the later ones down by one. Moving B after D in A B C D E leaves A C
    // D E with D at index 2, and the insert at 3 gives A C D B E.
    if (after > cell)
        --after;
    m_cells.insert(m_cells.begin() + after + 1, moved);
    Layout();
    // Sent once the new order is in place, so a receiver that reads ColumnsInOrder gets it.
    SendInternalMessage(kUpdateEntryDataColumnsToColumnHeader, this, this);
}

void CGUIColumnHeader::OnColumnDeleted(const CEntryDataColumn* column)
{
    auto found = std::find_if(m_cells.begin(), m_cells.end(), [&](const SCell& cell) { return cell.column.get() == column; });
    if (found == m_cells.end())
        return;
    // Unticks the column in the menu while the found cell still exists; the erase below
    // invalidates it.
    if (m_menu)
        if (const char16_t* name = GetColumnDisplayName(found->column->id))
            m_menu->SetItemChecked(name, false);
    m_cells.erase(found);
    m_pressed = -1;
    Layout();
}

void CGUIColumnHeader::ToggleSort(int32_t index)
{
    if (!m_owner || index < 0 || index >= static_cast<int32_t>(m_cells.size()))
        return;
    COptionalLock lock(ColumnLock());
    CEntryDataColumn& column = *m_cells[static_cast<size_t>(index)].column;
    // A second click only reverses the direction. A newly chosen column first clears the mark on
    // the others, so one column is sorted at a time, and it keeps the direction it last had. Only
    // flags change here; no rows are reordered.
    if (column.sorted) {
        column.descending = !column.descending;
    } else {
        for (SCell& cell : m_cells)
            cell.column->sorted = false;
        column.sorted = true;
    }
    m_dirty = true;
}

EntryDataColumnList CGUIColumnHeader::ColumnsInOrder() const
{
    EntryDataColumnList columns;
    for (const SCell& cell : m_cells)
        columns.push_back(cell.column);
    return columns;
}

// ---- input ----

bool CGUIColumnHeader::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    m_resizing = false;
    if (!point)
        return false;
    if (modifiers & kRightButton) {
        if (m_menu)
            m_menu->PopUpAt(point->x, point->y);
        return false;
    }
    m_pressPoint = *point;
    // The resize handle is tried first because its reach overlaps the cells on both sides of the
    // edge; the other way round a title would take most of these presses.
    m_pressed = ResizeHandleAt(*point);
    if (m_pressed >= 0)
        m_resizing = true;
    else
        m_pressed = ColumnElementAt(*point);
    return false;
}

bool CGUIColumnHeader::MouseMove(const SGUIPoint* point)
{
    if (!point)
        return false;
    if (m_resizing && m_pressed >= 0) {
        {
            COptionalLock lock(ColumnLock());
            SCell& cell = m_cells[static_cast<size_t>(m_pressed)];
            // The change is measured from the cell's current right edge, not from the press point.
            // With width 60, edge 160 and the mouse at 170, a width of 70 is asked for. The Layout
            // below must then move the edge, or the next move would add the same distance again.
            cell.column->SetWidth(cell.column->width + (point->x - cell.rect.right), true);
            if (cell.column->id == kArtColumn)
                SendInternalMessage(kUpdateSongContainerRowHeights, this, this);
            m_dirty = true;
        }
        Layout();
        return true;
    }
    // More than 8 pixels on either axis counts: from a press at x = 100, 108 is still a click and
    // 109 a drag.
    const bool far = m_pressPoint.x + kDragDistance < point->x || point->x < m_pressPoint.x - kDragDistance ||
                     m_pressPoint.y + kDragDistance < point->y || point->y < m_pressPoint.y - kDragDistance;
    if (m_pressed >= 0) {
        // Other columns take the move but never start a drag, so their release is handled as a
        // click.
        if (m_cells[static_cast<size_t>(m_pressed)].column->userColumn) {
            if (far)
                m_dragging = true;
        }
        return true;
    }
    m_pressed = -1;
    return false;
}

bool CGUIColumnHeader::MouseUp(const SGUIPoint* point, uint32_t)
{
    bool result = false;
    if (m_resizing && m_pressed >= 0) {
        CEntryDataColumn* column = m_cells[static_cast<size_t>(m_pressed)].column.get();
        {
            COptionalLock lock(ColumnLock());
            // A column left narrower than its maxWidth is marked fixed; one at or beyond it loses
            // the mark.
            column->fixed = column->width < column->maxWidth;
        }
        SendInternalMessage(kEntryDataColumnWidthChanged, column, this);
        result = true;
    } else if (m_dragging && m_pressed >= 0) {
        // Without a point the order stays as it is, but the position message is still sent.
        if (point)
            MoveColumnElement(m_pressed, DropTargetAt(*point));
        SendInternalMessage(kEntryDataColumnPositionChanged, this, this);
        m_dirty = true;
        result = true;
    } else if (point) {
        // The cell is looked up at the release point, so movement within the drag distance still
        // sorts.
        const int32_t cell = ColumnElementAt(*point);
        if (cell >= 0) {
            ToggleSort(cell);
            result = true;
        }
    }
    m_dragging = false;
    m_resizing = false;
    m_pressed = -1;
    return result;
}

CGUIPopupMenu* CGUIColumnHeader::CreateColumnsMenu()
{
    // The header owns the menu and callers only borrow it. Until the first call, a right click and
    // OnColumnDeleted pass over the menu.
    if (!m_menu) {
        m_menu = std::make_unique<CGUIPopupMenu>();
        m_menu->SetId(u"Columns...");
        m_menu->SetOneOnly(false);
    }
    return m_menu.get();
}

// ---- drawing ----

void CGUIColumnHeader::Draw()
{
    const CBigRect rect = GetRect();
    SelectFontByIndex(kLibraryTextFont);
    const uint32_t divider = NamedColor(u"kRGBTitleBarDivider");
    int32_t end = rect.left;
    for (const SCell& cell : m_cells) {
        // Taken before the measured test, so the filler below also starts to the right of skipped
        // cells.
        end = cell.rect.right;
        if (!cell.measured)
            continue;
        const CEntryDataColumn& column = *cell.column;
        const SRGB background = ToRGB(NamedColor(column.sorted ? u"kRGBTitleBarSelectedBG" : u"kRGBTitleBarBG"));
        SetDrawColor(background);
        FillRectCurrentColor(cell.rect);
        SetDrawColor(ToRGB(divider));
        if (column.id != kColumnStatus) {
            MoveDrawPosition(cell.rect.left, cell.rect.top);
            DrawLineTo(cell.rect.left, cell.rect.bottom - 1);
        }
        if (const char16_t* name = GetColumnDisplayName(column.id)) {
            SetTextColors(ToRGB(NamedColor(column.sorted ? u"kRGBSelectedTitleBarText" : u"kRGBTitleBarText")), &background);
            SetTextBackgroundTransparent(true);
            CBigRect text(cell.rect.top - 1, cell.rect.bottom - 1, cell.rect.left + 4, cell.rect.right - 4);
            // A cell 8 pixels wide or less has no room between the insets and gets no title.
            if (text.right > text.left) {
                PushClipRect(&text);
                DrawTextInRect(name, text, platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix);
                PushClipRect(nullptr);
            }
        }
        SetDrawColor(ToRGB(divider));
        MoveDrawPosition(cell.rect.right - 1, cell.rect.top);
        DrawLineTo(cell.rect.right - 1, cell.rect.bottom - 1);
    }
    // The rest of the header, from the pixel right of the last cell (the
    // cells' right edges are exclusive): a pixel left out here keeps
    // whatever a wider header drew before.
    if (end < rect.right) {
        SetDrawColor(ToRGB(NamedColor(u"kRGBTitleBarBG")));
        FillRectCurrentColor(CBigRect(rect.top, rect.bottom, end, rect.right));
    }
    m_dirty = false;
}
