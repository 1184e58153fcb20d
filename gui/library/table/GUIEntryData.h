#pragma once

#include "core/BigRect.h"
#include "gui/toolkit/GUIElement.h"
#include "library/EntryDataTable.h"
#include "library/songs/Entry.h"

#include <cstdint>
#include <string>
#include <vector>

class CGUIEntryDataTable;

// CGUIEntryData: the element that stands for one entry in a table view: the
// entry (whose owner it is, so the view finds a row from its entry at once),
// the selection mark, the row height, the row kind and an optional list of
// child rows (not owned). It draws itself as a list row of cells; the tile
// drawing belongs to the derived track rows. Rows are not children of the
// view's container: the view owns them in its row lists.
//
// Threads: GUI thread only.
class CGUIEntryData : public CGUIElement, public IEntryOwner {
public:
    // Kinds: 0 track or plain row, 1 history entry, 2 session, 3 period.
    CGUIEntryData(CEntry* entry, CGUIEntryDataTable* view, int32_t kind = 0);
    ~CGUIEntryData() override;

    // IEntryOwner: the entry is going away.
    void OnEntryDestroyed(CEntry* entry) override;

    virtual void DetachEntry();
    virtual void DrawListRow(int32_t x, int32_t y, const CBigRect& cell, const EntryDataColumnList& columns,
                             bool focused, bool odd);
    // Cells of the tile modes; nothing in the base row.
    virtual void DrawListGridCell(int32_t, int32_t, const EntryDataColumnList&, bool, const CBigRect&, const CBigRect&,
                                  const CBigRect&, const CBigRect&, const CBigRect&, int32_t)
    {
    }
    virtual void DrawGridCell(int32_t, int32_t, const EntryDataColumnList&, bool, const CBigRect&, const CBigRect&,
                              const CBigRect&, const CBigRect&, const CBigRect&, int32_t)
    {
    }
    virtual void DrawListCells(int32_t x, int32_t y, const CBigRect& cell, const EntryDataColumnList& columns,
                               uint32_t background, uint32_t textColour, bool focused);
    virtual int32_t GetRowHeight() const { return m_rowHeight; }
    virtual void SetRowHeight(int32_t height) { m_rowHeight = height; }
    virtual int32_t GetTotalHeight() const { return GetRowHeight(); }
    virtual CEntry* GetEntry() const { return m_entry; }
    virtual CEntry* GetDetachedEntry() const { return m_detached; }
    virtual void SetSelected(bool selected);
    virtual bool IsSelected() const { return m_selected; }
    virtual ColumnId MapColumn(ColumnId column) const { return column; }
    virtual ColumnId MapEditColumn(ColumnId column) const { return MapColumn(column); }
    virtual bool IsCollapsed() const { return false; }
    virtual void SetCollapsed(bool) {}
    // A press on the row, `offset` pixels right of the left edge of the
    // cell of view column `column`; true when the row took it.
    virtual bool ClickInCell(ColumnId, int32_t, uint32_t) { return false; }
    // The width the column's auto-size needs for this row: the entry's
    // measured text of the mapped column (0 without entry).
    virtual int32_t GetCellContentWidth(ColumnId column);
    // Deletes the row's item where it is kept; true when done.
    virtual bool DeleteItem() { return true; }
    // Pixels the cell's content is indented.
    virtual int32_t GetIndent(ColumnId) const { return 0; }
    int32_t GetRowKind() const { return m_kind; }
    CGUIEntryDataTable* GetOwnerView() const { return m_view; }

    // Children (not owned).
    void AddChild(CGUIEntryData* row);
    void RemoveChild(CGUIEntryData* row);
    bool HasChild(const CGUIEntryData* row) const;
    int32_t CountDescendants() const;
    void DeleteChildren();
    CGUIEntryData* Expand() { return SetExpanded(true); }
    CGUIEntryData* Collapse() { return SetExpanded(false); }
    // Places (or removes) the children in the owner view; the last row
    // placed or removed, null without children or view.
    CGUIEntryData* SetExpanded(bool expand);

    virtual uint32_t GetBackgroundColour(bool focused, bool odd) const;
    virtual uint32_t GetTextColour(bool focused) const;
    virtual void DrawCell(ColumnId column, int32_t x, int32_t y, int32_t width, int32_t height,
                          const uint32_t* background, uint32_t textColour, bool drawText, bool drawDivider);
    // The text 4 pixels in from both edges, clipped there, no ellipsis and no
    // '&' prefix.
    virtual void DrawCellText(const CBigRect& rect, const std::u16string& text);

protected:
    CEntry* m_entry = nullptr;
    CEntry* m_detached = nullptr;
    CGUIEntryDataTable* m_view = nullptr;
    bool m_selected = false;
    int32_t m_rowHeight = 0;
    int32_t m_kind = 0;
    std::vector<CGUIEntryData*> m_children;
};

// The GUI font the library tables draw their text in.
constexpr int32_t kLibraryTextFont = 10;

// A column's area inside a cell of the layout mode, relative to the cell's
// top-left corner; false when the column has no area there.
bool CellFieldRect(CBigRect& out, const CEntryDataColumn& column, int32_t mode, int32_t lineIndex, int32_t xOffset,
                   const CBigRect& cell, const CBigRect& iconArea, const CBigRect& titleArea,
                   const CBigRect& detailsArea, int32_t detailColumns);
