#pragma once

#include "gui/toolkit/GUIElement.h"
#include "library/EntryDataTable.h"

#include <cstdint>

class CGUIEntryDataTable;

// CGUIColumnHeader: the header band of a table view, pinned to the top of
// its visible area: one cell per model column with the column's display
// name, the sorted column in the title bar's selected colours. It is one
// line height minus 2 pixels high and at least as wide as the view.
//
// This is the header's drawing and geometry; dragging, resizing and the
// "Columns..." menu are not part of it yet.
//
// Threads: GUI thread only.
class CGUIColumnHeader : public CGUIElement {
public:
    explicit CGUIColumnHeader(CGUIEntryDataTable* owner);

    void RebuildColumns(const EntryDataColumnList& columns);
    const EntryDataColumnList& Columns() const { return m_columns; }
    // The library line height minus 2.
    static int32_t HeaderHeight();
    // 1 + the sum of the column widths.
    int32_t GetTotalWidth() const;
    void SetMode(int32_t mode) { m_mode = mode; }
    int32_t GetMode() const { return m_mode; }
    // At (x, y), as wide as the view when the columns are narrower.
    void Place(int32_t x, int32_t y, int32_t viewWidth);
    void Draw() override;

private:
    CGUIEntryDataTable* m_owner;
    EntryDataColumnList m_columns;
    int32_t m_mode = 0;
};
