#pragma once

#include "gui/toolkit/GUIElement.h"
#include "library/EntryDataTable.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGUIEntryDataTable;
class CGUIPopupMenu;

// CGUIColumnHeader: the title bar of a table view, pinned to the top of its
// visible area: one cell per model column with the column's display name,
// the sorted column in the title bar's selected colours. A click on a title
// sorts by it (again: reverses); dragging a title more than 8 pixels moves a
// movable column (never before an icon column); dragging within 4 pixels of
// a cell's right edge resizes it (list modes); the right button opens the
// "Columns..." menu. It is one line height minus 2 pixels high and at least
// as wide as the view.
//
// Threads: GUI thread only; the model's column-list lock is held while the
// cells' columns change.
class CGUIColumnHeader : public CGUIElement {
public:
    static constexpr int32_t kDragDistance = 8;
    static constexpr int32_t kResizeReach = 4;
    static constexpr ColumnId kArtColumn = 67;

    // One cell: its model column (shared with the model), its rectangle.
    struct SCell {
        EntryDataColumnPtr column;
        CBigRect rect;
        bool measured = false;
    };

    explicit CGUIColumnHeader(CGUIEntryDataTable* owner);
    ~CGUIColumnHeader() override;

    // Cells for the model's columns, in model order; a cell keeps its
    // column across rebuilds, new ones measure their title.
    void RebuildColumns(const EntryDataColumnList& columns);
    void RemeasureTitles();
    void Layout();
    const std::vector<SCell>& Cells() const { return m_cells; }
    // The library line height minus 2.
    static int32_t HeaderHeight();
    // 1 + the sum of the cells' layout widths.
    int32_t GetTotalWidth() const;
    void SetMode(int32_t mode);
    int32_t GetMode() const { return m_mode; }
    // At (x, y), as wide as the view when the columns are narrower.
    void Place(int32_t x, int32_t y, int32_t viewWidth);
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Draw() override;

    // Cell lookups by point: -1 for none.
    int32_t ColumnElementAt(const SGUIPoint& point) const;
    int32_t ResizeHandleAt(const SGUIPoint& point) const;
    // The cell after which a dragged column lands; -1 for none.
    int32_t DropTargetAt(const SGUIPoint& point) const;
    void MoveColumnElement(int32_t cell, int32_t after);
    void OnColumnDeleted(const CEntryDataColumn* column);
    void ToggleSort(int32_t cell);
    // The model's columns in header order.
    EntryDataColumnList ColumnsInOrder() const;

    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool IsDragging() const { return m_dragging; }
    bool IsResizing() const { return m_resizing; }
    bool HasPressedCell() const { return m_pressed >= 0; }

    // The "Columns..." menu: several items may be ticked; made once.
    CGUIPopupMenu* CreateColumnsMenu();
    CGUIPopupMenu* GetColumnsMenu() const { return m_menu.get(); }

private:
    void MeasureTitle(SCell& cell);
    int32_t LayoutWidth(const SCell& cell) const;
    CLock* ColumnLock() const;

    CGUIEntryDataTable* m_owner;
    std::vector<SCell> m_cells;
    int32_t m_pressed = -1;
    bool m_dragging = false;
    bool m_resizing = false;
    SGUIPoint m_pressPoint;
    int32_t m_mode = 0;
    std::unique_ptr<CGUIPopupMenu> m_menu;
};

// The first column id 1..69 whose display name is the text, else 0.
ColumnId ColumnIdForName(const std::u16string& text);
