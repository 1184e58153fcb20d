#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "gui/library/table/TableSort.h"
#include "gui/library/table/TableSortWorker.h"
#include "gui/toolkit/GUIScrolledWindow.h"
#include "library/EntryDataTable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class CEntry;
class CGUIColumnHeader;
class CGUIEntryData;
class CGUIPopupMenu;
class CGUIEditBox;

// CGUIEntryDataTable: the scrolled, column-based table every library list
// is shown in. One row element (CGUIEntryData) per entry, in one of five
// layout modes (0 classic rows, 4 rows with art, 1-3 tiles), a column
// header pinned to the top of the visible area, a selection and the column
// model (not owned) that says which columns exist, how wide they are and
// which one sorts.
//
// Changes never relayout, re-sort or resize at once: they set pending flags
// that Refresh works off on the next GUI tick in one fixed order (model
// columns changed, geometry, visible rows, sort, columns menu, fit,
// extent, restore selection).
//
// In-place editing, the drop marker and the resize cursor are not part of
// it yet.
//
// Threads: GUI thread only; the model's lock is held while rows and
// columns are walked for drawing, geometry and sorting.
class CGUIEntryDataTable : public CGUIScrolledWindow, public CMessageReceiver {
public:
    static constexpr int32_t kModeClassic = 0;
    static constexpr int32_t kModeList = 1;
    static constexpr int32_t kModeListGrid = 2;
    static constexpr int32_t kModeGrid = 3;
    static constexpr int32_t kModeClassicWithArt = 4;
    // The classic modes, with art or without.
    static bool IsListMode(int32_t mode) { return mode == kModeClassic || mode == kModeClassicWithArt; }

    explicit CGUIEntryDataTable(CEntryDataTable* model);
    ~CGUIEntryDataTable() override;

    // Art size in pixels by mode and album-art size step (1..5).
    static int32_t GetArtSize(int32_t mode, int32_t step);
    int32_t GetArtSize() const;

    // Element and scrolled window.
    void Show() override;
    void Update() override;
    bool IsDirty() const override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& clip) override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Drawing by mode.
    virtual void DrawListContent(const CBigRect& clip);
    virtual void DrawGridContent(const CBigRect& clip);
    virtual void DrawListGridContent(const CBigRect& clip);

    virtual float GetScrollStep() const;
    virtual int32_t GetContentHeight() const;
    virtual int32_t GetContentWidth() const;
    // Sorts the rows by the model's sort column; the values of the other
    // columns shown are read along (see CTableSortCache). A list of
    // kWorkerSortRows rows or more is sorted on a worker thread: the rows
    // keep their order until a later tick (Refresh) takes the sorted order
    // in; a sort requested meanwhile supersedes it, and one whose rows
    // changed meanwhile is made again.
    virtual void Sort();
    static constexpr size_t kWorkerSortRows = 4096;
    // Whether a sort runs on the worker whose order is not yet shown.
    bool IsSorting() const { return m_sortWorker.IsBusy(); }
    // Reads the values of the columns shown for up to `rows` more rows, so
    // that a first sort by one of them only ranks them (idle ticks); true
    // when every row's are read.
    bool ReadSortValuesAhead(size_t rows);
    virtual void SetLayoutMode(int32_t mode);
    int32_t GetLayoutMode() const { return m_mode; }

    // Rows: the view owns every row it is given.
    virtual bool AddRow(CGUIEntryData* row);
    virtual bool InsertRowAfter(CGUIEntryData* row, CGUIEntryData* after);
    // Takes the row out of the lists and the selection; it is not deleted.
    virtual bool RemoveRow(CGUIEntryData* row);
    // Takes every row `leaves` picks out of the lists and the selection in
    // one pass (one RemoveRow a row would move the whole list each time)
    // and returns them in their order, not deleted.
    std::vector<CGUIEntryData*> TakeRows(const std::function<bool(CGUIEntryData*)>& leaves);
    bool HasRowForEntry(CEntry* entry) const { return FindRowForEntry(entry) != nullptr; }
    // The row of this view that shows the entry: the entry's owner link.
    CGUIEntryData* FindRowForEntry(CEntry* entry) const;
    const std::vector<CGUIEntryData*>& AllRows() const { return m_allRows; }
    const std::vector<CGUIEntryData*>& VisibleRows() const { return m_visibleRows; }
    // Counts the changes of the row set (rows that came or went).
    uint64_t GetRowsGeneration() const { return m_rowsGeneration; }
    int32_t GetHeaderHeight() const;
    CGUIColumnHeader* GetHeader() const { return m_header.get(); }
    CEntryDataTable* GetModel() const { return m_model; }

    // Selection: the selected rows in the order they were selected; each
    // change sends kSelectionChanged with the view as sender.
    void SelectRow(CGUIEntryData* row);
    void DeselectRow(CGUIEntryData* row);
    void ClearSelection();
    void SelectRange(int32_t a, int32_t b);
    void SelectIndex(int32_t index);
    CGUIEntryData* FirstSelectedRow() const { return m_selection.empty() ? nullptr : m_selection.front(); }
    CGUIEntryData* LastSelectedRow() const { return m_selection.empty() ? nullptr : m_selection.back(); }
    const std::vector<CGUIEntryData*>& Selection() const { return m_selection; }
    virtual void SyncCurrentIndex();
    void MoveSelection(int32_t n);
    void ExtendSelection(int32_t n);
    void ClickSelect(const SGUIPoint& point, uint32_t modifiers);
    virtual void ScrollToRowIfNeeded(int32_t index) { ScrollIndexIntoView(index, false); }
    int32_t GetAnchorIndex() const { return m_anchor; }
    int32_t GetCurrentIndex() const { return m_current; }

    // Mouse, focus and keys.
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool HasInputFocus() const override { return m_editBox != nullptr; }
    void ReleaseInputFocus() override;

    // In-place editing: one field of the selected rows in an edit box laid
    // over the cell; with several rows selected a commit asks first.
    virtual bool CanEditCell(ColumnId field) const;
    ColumnId DefaultEditColumn() const;
    // The column under the point (0: none); its area in table coordinates
    // and the point's offset in it when asked.
    ColumnId CellColumnAt(const SGUIPoint& point, SGUIPoint* offset, CBigRect* area) const;
    virtual bool GetEditRect(CBigRect& out, CGUIEntryData* row, ColumnId column, ColumnId field,
                             const CBigRect* cell) const;
    virtual bool LocateEditRow(CGUIEntryData* row);
    virtual void BeginEdit(CGUIEntryData* row, ColumnId column, ColumnId field, const CBigRect* rect);
    virtual void EndEdit(bool commit, bool confirm);
    virtual void ConfirmMultiEdit(int32_t pending);
    virtual void EditAdjacentColumn(bool backwards);
    virtual void RepositionEditBox();
    void ScrollColumnIntoView(ColumnId column);
    CGUIEditBox* GetEditBox() const { return m_editBox.get(); }
    ColumnId GetEditedField() const { return m_editedField; }
    CGUIEntryData* GetEditedRow() const { return m_editedRow; }
    int32_t GetEditIndex() const { return m_editIndex; }

    // The insertion marker while something is dragged over the view.
    void SetDropMarkerShown(bool shown)
    {
        m_dropMarkerShown = shown;
        m_dirty = true;
    }
    bool IsDropMarkerShown() const { return m_dropMarkerShown; }
    virtual void DrawDropMarker();
    int32_t DropIndexAt(const SGUIPoint& point) const;

    // How long a press on a selected row waits before it selects that row
    // alone (the double-click time; the system gives none here): 500 ms
    // unless set.
    static void SetDoubleClickTimeMs(uint32_t ms);
    static uint32_t GetDoubleClickTimeMs();

    // The pending-work cycle.
    virtual void Refresh();
    void RequestVisibleRowsReset() { m_visibleRowsPending = true; }
    void RequestGeometryUpdate() { m_geometryPending = true; }
    void RequestExtentUpdate() { m_extentPending = true; }
    void RequestFitColumns() { m_fitPending = true; }
    void RequestSort() { m_sortPending = true; }
    void RequestColumnsMenuApply() { m_columnsMenuPending = true; }
    virtual void OnColumnsChanged();
    virtual void UpdateGeometry();
    virtual void ResetVisibleRows();
    virtual void ApplyColumnsMenuNow();
    // The menu's ticks become the model's columns.
    virtual void OnColumnsMenuChanged();
    // Each menu item is ticked when the model has its column.
    void SyncColumnsMenu();
    // While a header column is dragged or resized with the pointer past the
    // view's left or right edge: the content scrolls by how far it is out.
    void AutoScrollForHeader();
    // The header's order becomes the model's.
    void ApplyHeaderOrder();
    // Called after the header or the menu changed the columns.
    virtual void MarkColumnsChanged() {}
    CGUIPopupMenu* GetColumnsMenu() const;
    int32_t GetColumnMarkerX() const { return m_columnMarkerX; }
    virtual void FitColumns();
    virtual void UpdateExtent();
    virtual void RestoreSelection();
    void SetSortReversed(bool reversed);

    // Geometry.
    bool GetCellRect(int32_t index, CBigRect& out) const;
    // The visible-row index under the point (not clamped; -1 in the header
    // band of the list modes and left of the first tile row).
    int32_t IndexAt(const SGUIPoint& point) const;
    CGUIEntryData* RowAt(const SGUIPoint& point) const;
    int32_t ScrollIndexIntoView(int32_t index, bool centre);
    int32_t ScrollRowIntoView(CGUIEntryData* row, bool centre);
    virtual void ScrollToRow(CGUIEntryData* row) { ScrollRowIntoView(row, false); }

    int32_t GetRowHeight() const { return m_rowHeight; }
    int32_t GetCellsPerRow() const { return m_cellsPerRow; }
    int32_t GetCellWidth() const { return m_cellWidth; }
    const CBigRect& GetCell() const { return m_cell; }
    const CBigRect& GetIconArea() const { return m_iconArea; }
    const CBigRect& GetArtArea() const { return m_artArea; }
    const CBigRect& GetTitleArea() const { return m_titleArea; }
    const CBigRect& GetDetailsArea() const { return m_detailsArea; }
    // Over every table view: the resize cursor while the pointer is over a
    // header's column edge, else the arrow (the last view walked decides).
    static void UpdateTableResizeCursor(const SGUIPoint& pointer);
    // Rows visited by the last draw (for tests and diagnostics).
    int32_t GetLastDrawVisits() const { return m_lastDrawVisits; }

protected:
    // Whether a commit of the open edit asks first (several rows selected).
    virtual bool NeedsEditConfirmation() const { return m_selection.size() > 1; }
    // Writes the committed text into the edited field of the selected rows.
    virtual void CommitEdit(ColumnId field, const std::u16string& text);
    void SetConfirmationPending(int32_t pending) { m_confirmationPending = pending; }
    int32_t GetConfirmationPending() const { return m_confirmationPending; }
    // The rows shown after filtering, in display order (the caller keeps
    // them among the view's rows).
    void SetVisibleRows(std::vector<CGUIEntryData*> rows);
    void MarkDirty() { m_dirty = true; }
    // The pointer the drop marker is drawn at while a drag hovers.
    void SetDropPointer(const SGUIPoint& point) { m_mouse = point; }
    // The pointer position last seen (window coordinates).
    const SGUIPoint& GetMousePoint() const { return m_mouse; }

private:
    // The track of the most recently selected row onto the left (0) or
    // right (1) deck of the controller's layers.
    // The most recently selected row's song onto the deck on that screen
    // side, or only as that deck's prepared song.
    void LoadSelectedToDeck(int32_t side, bool byRecordToo, bool prepareOnly);
    void ApplyDeferredClick();
    // The model's columns, in its order.
    std::vector<ColumnId> ShownColumns() const;
    // The order of a sort the worker finished, taken in when it still
    // belongs to the rows and the model's sort; otherwise a sort is
    // requested again.
    void TakeWorkerSort();
    void AdjustEditRect(CBigRect& rect, ColumnId column, ColumnId field) const;
    int32_t LabelWidth(ColumnId column, ColumnId field) const;
    // The column's area in a cell (cell coordinates); false when absent.
    bool ColumnArea(ColumnId column, CBigRect& area) const;
    // Visits the model's columns that have an area in a cell of the mode,
    // with that area (cell coordinates) and the columns' x offset, until
    // the visit returns true.
    void WalkColumnAreas(const std::function<bool(const CEntryDataColumn&, const CBigRect&, int32_t)>& visit) const;
    bool EditKey(uint32_t key, uint32_t modifiers);
    void PlaceHeader();
    void DrawHeader(const CBigRect& clip, bool line, int32_t forcedMode);
    void DrawTiles(const CBigRect& clip, bool grid);
    int32_t ViewWidth() const { return m_viewRect.right - m_viewRect.left; }

    CEntryDataTable* m_model;
    std::unique_ptr<CGUIColumnHeader> m_header;
    std::vector<CGUIEntryData*> m_allRows;     // owned
    std::vector<CGUIEntryData*> m_visibleRows; // not owned
    std::vector<CGUIEntryData*> m_selection;   // not owned
    std::unordered_set<const CGUIEntryData*> m_rowSet; // the rows of m_allRows
    CTableSortCache m_sortCache; // the compared columns' numbers of m_allRows, in its order
    CTableSortWorker m_sortWorker; // a long sort of m_allRows under way
    // What the sort values were last read ahead for (see ReadSortValuesAhead).
    struct SReadAhead {
        bool done = false;
        uint64_t rowsGeneration = 0;
        uint32_t textChanges = 0;
        uint32_t valueChanges = 0;
        std::vector<ColumnId> columns;
    } m_readAhead;

    bool m_extentPending = false;
    bool m_geometryPending = true;
    bool m_fitPending = false;
    bool m_columnsMenuPending = false;
    bool m_visibleRowsPending = false;
    bool m_sortPending = false;
    bool m_restoreSelectionPending = true;
    bool m_restoreForced = true;
    int32_t m_anchor = 0;
    int32_t m_current = 0;
    bool m_pressTracked = false;
    bool m_deferredClick = false;
    bool m_clickSettled = true;
    bool m_ignoreNextFocus = false;
    SGUIPoint m_deferredPoint;
    uint32_t m_deferredFlags = 0;
    uint64_t m_pressTime = 0;
    bool m_focused = false;
    bool m_textWidthsStale = false;
    // Counts the changes of the row list; with the entries' text width
    // generation it tells FitColumns whether its last widest texts hold.
    uint64_t m_rowsGeneration = 0;
    struct SFitCache {
        bool valid = false;
        uint64_t rowsGeneration = 0;
        uint64_t widthGeneration = 0;
        std::vector<ColumnId> columns;
        std::vector<int32_t> widest;
    } m_fitCache;
    bool m_dropMarkerShown = false;
    int32_t m_columnMarkerX = -1;
    int32_t m_mode = kModeClassic;
    int32_t m_rowHeight = 0;
    int32_t m_cellsPerRow = 1;
    int32_t m_detailColumns = 1;
    int32_t m_cellWidth = 1;
    CBigRect m_iconArea, m_artArea, m_titleArea, m_detailsArea, m_cell;
    int32_t m_lastDrawVisits = 0;
    std::unique_ptr<CGUIEditBox> m_editBox;
    // A closed box, kept until the next tick: it may be closing from inside
    // its own key handling.
    std::unique_ptr<CGUIEditBox> m_retiredBox;
    CEntry* m_editedEntry = nullptr;
    CGUIEntryData* m_editedRow = nullptr;
    ColumnId m_editedField = 0;
    ColumnId m_editedColumn = 0;
    int32_t m_editIndex = 0;
    uint32_t m_pendingKey = 0;
    uint32_t m_pendingModifiers = 0;
    int32_t m_confirmationPending = 0;
    SGUIPoint m_mouse;
};
