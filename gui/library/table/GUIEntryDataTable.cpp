/*
 * Shows library entries as a table in list, list-grid or grid layout, with a column header, row
 * selection, keyboard control, drag feedback and in-place editing of cell texts. Changes to rows,
 * columns or layout mostly raise pending flags, and Refresh works these off in a fixed order,
 * because geometry, visible rows, sort order, column widths, extent and selection build on one
 * another. m_allRows holds the rows, m_rowSet answers membership, and m_visibleRows is the list
 * that drawing, hit tests and index arithmetic use. Input handlers change m_selection together
 * with m_anchor and m_current, which are indices into m_visibleRows. An edit runs from BeginEdit
 * to EndEdit, and with several rows selected it can wait in between for a confirmation message.
 */
#include "gui/library/table/GUIEntryDataTable.h"

#include "core/LibraryDisplaySettings.h"
#include "gui/library/table/GUIColumnHeader.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/library/table/TableSort.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "library/DatabaseManager.h"
#include "library/songs/Entry.h"
#include "platform/Clock.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <algorithm>

namespace {

// The constructor registers these ids and the destructor unregisters them from the same array, so
// a message added here is covered at both ends. An id also needs a case in OnMessage, whose
// default answers false.
const int32_t kRegistrations[] = {kDeletingEntryDataTableColumn,
                                  kUpdateGUIEntryDataTableColumns,
                                  kEditBoxReturn,
                                  kEditBoxEscape,
                                  kScrollToBottomOfWindow,
                                  kLibraryFontSizeChanged,
                                  kLibraryAlbumArtSizeChanged,
                                  kCloseMenu,
                                  kUpdateEntryDataColumnsToColumnHeader,
                                  kUpdateSongContainerRowHeights,
                                  kPopupLibraryEditConfirmationYes,
                                  kPopupLibraryEditConfirmationNo};

// Holds the model's lock for a scope (no model: nothing).
class CModelLock {
public:
    explicit CModelLock(CEntryDataTable* model) : m_model(model)
    {
        if (m_model)
            m_model->Lock();
    }
    ~CModelLock()
    {
        if (m_model)
            m_model->Unlock();
    }
    // A copied lock would unlock the model a second time when it went out of scope, so copying is
    // ruled out.
    CModelLock(const CModelLock&) = delete;
    CModelLock& operator=(const CModelLock&) = delete;

private:
    CEntryDataTable* m_model;
};

constexpr uint32_t kShiftFlag = platform::kModifierShift;
constexpr uint32_t kAltFlag = platform::kModifierAlt;
constexpr uint32_t kCtrlFlag = platform::kModifierCtrl;
constexpr uint32_t kKeyHome = 71, kKeyUp = 72, kKeyPageUp = 73, kKeyLeft = 75, kKeyRight = 77, kKeyEnd = 79,
                   kKeyDown = 80, kKeyPageDown = 81, kKeySelectAll = 260, kKeyEditFirst = 263, kKeyTab = 15;
constexpr uint32_t kDefaultDoubleClickMs = 500;
constexpr size_t kConfirmationTextLength = CGUIConfirmationPopupWindow::kTextBufferLength;

// Every table view, for the resize cursor.
std::vector<CGUIEntryDataTable*>& Registry()
{
    // Built on first use, so it is ready whenever the first view is constructed. Constructor and
    // destructor keep it in step with the living views, and UpdateTableResizeCursor walks it.
    static std::vector<CGUIEntryDataTable*> views;
    return views;
}

uint32_t& DoubleClickTime()
{
    // One value shared by the tables. It also sets how long ApplyDeferredClick waits before a
    // press on a selected row counts as a plain click.
    static uint32_t ms = kDefaultDoubleClickMs;
    return ms;
}

} // namespace

CGUIEntryDataTable::CGUIEntryDataTable(CEntryDataTable* model) : m_model(model)
{
    m_header = std::make_unique<CGUIColumnHeader>(this);
    if (m_model)
        m_header->RebuildColumns(m_model->GetColumns());
    const int32_t line = GetLibraryRowHeight();
    m_rowHeight = line;
    // CBigRect takes its values in the order top, bottom, left, right. These areas are
    // placeholders one text line high and 100 wide, until the geometry pass requested below
    // computes the real ones.
    for (CBigRect* r : {&m_iconArea, &m_artArea, &m_titleArea, &m_detailsArea, &m_cell})
        *r = CBigRect(0, line, 0, 100);
    for (int32_t id : kRegistrations)
        RegisterMessageReceiver(id, this);
    Registry().push_back(this);
    m_geometryPending = true;
}

// Ends an open edit without writing its text, then stops messages before taking the lists apart.
// The view owns the rows it still holds and deletes them here; rows handed out by RemoveRow or
// TakeRows are no longer in the list and stay with the caller.
CGUIEntryDataTable::~CGUIEntryDataTable()
{
    EndEdit(false, false);
    for (int32_t id : kRegistrations)
        UnregisterMessageReceiver(id, this);
    m_selection.clear();
    m_header.reset();
    m_visibleRows.clear();
    std::vector<CGUIEntryData*> rows;
    // The rows move to a local list and the members are emptied before the first delete, so code
    // that reaches this view while a row is being destroyed finds no half-deleted list.
    rows.swap(m_allRows);
    m_rowSet.clear();
    for (CGUIEntryData* row : rows) {
        if (row->IsCollapsed() && row->CountDescendants() > 0)
            row->DeleteChildren();
        delete row;
    }
    Registry().erase(std::remove(Registry().begin(), Registry().end(), this), Registry().end());
}

// Does nothing while a mouse button is down, so a resize or drag in progress keeps its cursor.
// Otherwise it goes through the registered views and stops at the first whose header has a resize
// handle under the pointer. Views that are hidden or not under the pointer cannot ask for the
// cursor.
void CGUIEntryDataTable::UpdateTableResizeCursor(const SGUIPoint& pointer)
{
    if (!IsMouseButtonUp())
        return;
    bool resize = false;
    for (CGUIEntryDataTable* view : Registry()) {
        if (!view->HitTest(&pointer) || !view->IsVisible() || !view->IsShown()) {
            resize = false;
            continue;
        }
        if (view->m_header && view->m_header->HitTestRect(&pointer)) {
            if (view->m_header->ResizeHandleAt(pointer) >= 0) {
                resize = true;
                break;
            }
            resize = false;
        }
    }
    if (resize)
        RequestResizeCursor();
    UpdateResizeCursor();
}

// Steps 1 to 5 enlarge the art and a step outside that range counts as 1. For example,
// classic-with-art at step 3 gives 30 + 15 * 2 = 60, list-grid at step 5 gives 60 + 20 * 4 = 140,
// and step 9 in the grid gives 80. The remaining modes get 80 whatever the step.
int32_t CGUIEntryDataTable::GetArtSize(int32_t mode, int32_t step)
{
    const bool inRange = step >= 1 && step <= 5;
    const int32_t s = inRange ? step - 1 : 0;
    switch (mode) {
    case kModeClassicWithArt:
        return 30 + 15 * s;
    case kModeListGrid:
        return 60 + 20 * s;
    case kModeGrid:
        return 80 + 20 * s;
    default:
        return 80;
    }
}

int32_t CGUIEntryDataTable::GetArtSize() const { return GetArtSize(m_mode, GetLibraryAlbumArtSize()); }

int32_t CGUIEntryDataTable::GetHeaderHeight() const { return m_header ? CGUIColumnHeader::HeaderHeight() : 0; }

// ---- element ----

void CGUIEntryDataTable::Show()
{
    Refresh();
    CGUIContainer::Show();
}

void CGUIEntryDataTable::Update()
{
    // EndEdit parks the closed edit box in m_retiredBox instead of destroying it, since it can be
    // called from a message that the box itself is still sending. By this update that call has
    // returned and the box can go.
    m_retiredBox.reset();
    Refresh();
    // Comes after Refresh so that the deferred click is resolved against the current rows and
    // geometry.
    ApplyDeferredClick();
    int32_t x = 0, y = 0;
    if (GetWindowPointerPosition(x, y)) {
        m_mouse = SGUIPoint{x, y};
        UpdateTableResizeCursor(m_mouse);
    }
}

bool CGUIEntryDataTable::IsDirty() const
{
    return (m_header && m_header->IsDirty()) || (m_editBox && m_editBox->IsDirty()) || m_dirty;
}

// The left edge follows the content, so the header scrolls sideways with the columns. The top
// comes from the view rectangle, which keeps the header in place while the rows scroll under it.
void CGUIEntryDataTable::PlaceHeader()
{
    if (m_header)
        m_header->Place(m_rect.left, m_viewRect.top, ViewWidth());
}

// Sets the content size, not the visible size. In the list modes a cell is as wide as the content;
// the tile modes keep the cell width that UpdateGeometry derived from the view. The edit box is
// moved last because its place depends on the new cell rectangle.
void CGUIEntryDataTable::SetSize(int32_t width, int32_t height)
{
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
    PlaceHeader();
    if (IsListMode(m_mode))
        m_cellWidth = std::max(1, width);
    RepositionEditBox();
}

void CGUIEntryDataTable::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    PlaceHeader();
}

void CGUIEntryDataTable::SetViewRect(const CBigRect& rect)
{
    CGUIScrolledWindow::SetViewRect(rect);
    PlaceHeader();
    UpdateExtent();
    // The number of tiles per line and their width depend on the view width, so a new view
    // rectangle calls for a geometry pass, which the Refresh below runs at once.
    m_geometryPending = true;
    Refresh();
}

// ---- rows ----

bool CGUIEntryDataTable::AddRow(CGUIEntryData* row)
{
    // Null and rows already held are turned down, which keeps m_allRows free of duplicates and in
    // step with m_rowSet. A false result means the view did not take the row over.
    if (!row || m_rowSet.count(row))
        return false;
    row->SetRowHeight(m_rowHeight);
    m_allRows.push_back(row);
    m_rowSet.insert(row);
    // The generation tells the column-fit and sort caches that the set of rows has changed, so it
    // must go up wherever m_allRows gains or loses a row. The requests below only mark work for
    // the next Refresh, so adding many rows in a loop costs one recomputation.
    ++m_rowsGeneration;
    RequestVisibleRowsReset();
    RequestExtentUpdate();
    RequestFitColumns();
    return true;
}

// Stricter than AddRow: it also refuses a row whose entry already has one in this view. If the row
// to insert after is null or not held here, the new row goes to the front.
bool CGUIEntryDataTable::InsertRowAfter(CGUIEntryData* row, CGUIEntryData* after)
{
    if (!row || row == after || m_rowSet.count(row) || HasRowForEntry(row->GetEntry()))
        return false;
    row->SetRowHeight(m_rowHeight);
    auto at = m_rowSet.count(after) ? std::find(m_allRows.begin(), m_allRows.end(), after) : m_allRows.end();
    if (at == m_allRows.end())
        m_allRows.insert(m_allRows.begin(), row);
    else
        m_allRows.insert(at + 1, row);
    m_rowSet.insert(row);
    ++m_rowsGeneration;
    RequestVisibleRowsReset();
    RequestExtentUpdate();
    RequestFitColumns();
    return true;
}

// Detaches the row from the set, the list, the selection and the visible rows without deleting it,
// so the caller has to. No kSelectionChanged is sent, even when the row was selected, and column
// widths are not refitted.
bool CGUIEntryDataTable::RemoveRow(CGUIEntryData* row)
{
    if (!row || !m_rowSet.count(row))
        return false;
    m_rowSet.erase(row);
    m_allRows.erase(std::find(m_allRows.begin(), m_allRows.end(), row));
    ++m_rowsGeneration;
    m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), row), m_selection.end());
    // The visible list never keeps a row the view no longer holds: the
    // caller may delete it before the next refresh.
    m_visibleRows.erase(std::remove(m_visibleRows.begin(), m_visibleRows.end(), row), m_visibleRows.end());
    RequestVisibleRowsReset();
    RequestExtentUpdate();
    return true;
}

// Removes many rows in a single pass, where repeated RemoveRow calls would search and shift the
// list for each row. The rows taken are returned in their old order and belong to the caller.
std::vector<CGUIEntryData*> CGUIEntryDataTable::TakeRows(const std::function<bool(CGUIEntryData*)>& leaves)
{
    std::vector<CGUIEntryData*> taken;
    // Rows that stay are moved forward over the gaps. With A B C D where B and C leave, D is
    // written to slot 1 and the list is cut to A D. While this loop runs the list is half
    // rewritten, so the predicate must not touch the view's rows.
    size_t kept = 0;
    for (CGUIEntryData* row : m_allRows) {
        if (leaves(row)) {
            taken.push_back(row);
            m_rowSet.erase(row);
        } else {
            m_allRows[kept++] = row;
        }
    }
    if (taken.empty())
        return taken;
    m_allRows.resize(kept);
    ++m_rowsGeneration;
    // Members have already left m_rowSet at this point, so a lookup there is enough to clear them
    // from the selection and the visible rows in one sweep of each.
    const auto gone = [this](CGUIEntryData* row) { return m_rowSet.count(row) == 0; };
    m_selection.erase(std::remove_if(m_selection.begin(), m_selection.end(), gone), m_selection.end());
    m_visibleRows.erase(std::remove_if(m_visibleRows.begin(), m_visibleRows.end(), gone), m_visibleRows.end());
    RequestVisibleRowsReset();
    RequestExtentUpdate();
    return taken;
}

CGUIEntryData* CGUIEntryDataTable::FindRowForEntry(CEntry* entry) const
{
    if (!entry)
        return nullptr;
    // The entry's owner may be something other than a row, or a row of another table. The cast
    // rules out the first case and the set lookup the second, and both give null.
    auto* row = dynamic_cast<CGUIEntryData*>(entry->GetOwner());
    return row && m_rowSet.count(row) ? row : nullptr;
}

void CGUIEntryDataTable::SetDoubleClickTimeMs(uint32_t ms) { DoubleClickTime() = ms; }
uint32_t CGUIEntryDataTable::GetDoubleClickTimeMs() { return DoubleClickTime(); }

// ---- the pending-work cycle ----

void CGUIEntryDataTable::Refresh()
{
    bool changed = false;
    if (m_model) {
        // The flag is read and cleared under one lock, so a change the model reports afterwards
        // raises it again and is picked up by the next pass. The lock is released before
        // OnColumnsChanged runs.
        CModelLock lock(m_model);
        changed = m_model->IsChanged();
        if (changed)
            m_model->SetChanged(false);
    }
    if (changed)
        OnColumnsChanged();
    if (m_geometryPending) {
        // Lowered before the work starts, as for the other flags cleared ahead of their step: a
        // request raised during the step then survives for the next pass.
        m_geometryPending = false;
        UpdateGeometry();
    }
    if (m_visibleRowsPending) {
        m_visibleRowsPending = false;
        ResetVisibleRows();
    }
    // Has to come before the sort check. When a worker's result no longer fits, TakeWorkerSort
    // sets m_sortPending and the sort is started again in this same pass.
    TakeWorkerSort();
    if (m_sortPending) {
        Sort();
        m_sortPending = false;
    }
    if (IsShown() && m_columnsMenuPending)
        ApplyColumnsMenuNow();
    if (m_fitPending) {
        m_fitPending = false;
        FitColumns();
    }
    // The extent is computed after geometry, visible rows and column widths, because the content
    // height comes from row height and row count and the width from the header's columns.
    if (m_extentPending) {
        m_extentPending = false;
        UpdateExtent();
    }
    // Last of the steps, since m_anchor is an index into m_visibleRows and would name a different
    // row before the sort had settled.
    if (m_restoreSelectionPending) {
        RestoreSelection();
        m_restoreSelectionPending = false;
    }
}

// Passes the model's columns on to the header and the menu ticks. A sort is requested as well,
// because the model also holds the sort column and direction that Sort reads.
void CGUIEntryDataTable::OnColumnsChanged()
{
    if (m_header && m_model)
        m_header->RebuildColumns(m_model->GetColumns());
    SyncColumnsMenu();
    m_dirty = true;
    m_sortPending = true;
}

CGUIPopupMenu* CGUIEntryDataTable::GetColumnsMenu() const { return m_header ? m_header->GetColumnsMenu() : nullptr; }

// Copies the state from the model to the menu's ticks; OnColumnsMenuChanged goes the other way.
// Items whose name gives no column id are skipped. In the tile modes the set of columns decides
// the tile height, hence the geometry request.
void CGUIEntryDataTable::SyncColumnsMenu()
{
    CGUIPopupMenu* menu = GetColumnsMenu();
    if (!menu || !m_model)
        return;
    std::u16string text;
    bool ticked = false;
    for (int32_t i = 0; menu->GetItem(i, text, ticked); ++i)
        if (const ColumnId id = ColumnIdForName(text))
            menu->SetItemChecked(text, m_model->HasColumn(id));
    if (!IsListMode(m_mode))
        RequestGeometryUpdate();
}

void CGUIEntryDataTable::OnColumnsMenuChanged()
{
    CGUIPopupMenu* menu = GetColumnsMenu();
    if (!menu || !m_model)
        return;
    // The ticks are copied out before the model is touched. A column change can come back through
    // OnColumnsChanged, and SyncColumnsMenu would then rewrite ticks that are still to be read.
    std::vector<std::pair<ColumnId, bool>> items;
    std::u16string text;
    bool ticked = false;
    for (int32_t i = 0; menu->GetItem(i, text, ticked); ++i)
        if (const ColumnId id = ColumnIdForName(text))
            items.emplace_back(id, ticked);
    for (const auto& [id, on] : items) {
        if (on)
            m_model->AddColumn(id);
        else
            m_model->RemoveColumn(id);
        // Set for the listed columns whether ticked or not. UpdateGeometry gives user columns a
        // text line in a tile, while other columns go to the icon area.
        m_model->SetUserColumn(id, true);
    }
    RequestFitColumns();
    RequestExtentUpdate();
    if (!IsListMode(m_mode))
        RequestGeometryUpdate();
    MarkColumnsChanged();
}

void CGUIEntryDataTable::ApplyHeaderOrder()
{
    if (m_header && m_model)
        m_model->CopyColumnsFrom(m_header->ColumnsInOrder());
}

void CGUIEntryDataTable::ResetVisibleRows()
{
    CModelLock lock(m_model);
    m_visibleRows = m_allRows;
    m_dirty = true;
}

void CGUIEntryDataTable::ApplyColumnsMenuNow()
{
    OnColumnsMenuChanged();
    m_columnsMenuPending = false;
}

void CGUIEntryDataTable::FitColumns()
{
    if (!m_model)
        return;
    // Text is measured in the currently selected font, so the library font has to be chosen before
    // any cell width is asked for.
    SelectFontByIndex(kLibraryTextFont);
    {
        // Held across the whole fit, because the loops below read the column list and then write
        // widths into the same column objects. This lock is reached through the model directly, so
        // the null check above is needed; CModelLock would accept a missing model.
        std::lock_guard<CLock> lock(m_model->WorkingListLock());
        const EntryDataColumnList columns = m_model->GetColumns();
        std::vector<ColumnId> ids;
        for (const auto& column : columns)
            ids.push_back(column->id);
        // The widest texts of the last fit serve again while no row came or
        // went, no text width of any entry was dropped and the font is the
        // same.
        const uint64_t generation = CEntry::TextWidthGeneration();
        // All of these have to hold for the stored widths to be reused: no font or art size change
        // pending, the same rows, no text width dropped since, and the same columns in the same
        // order. The order matters because widest is indexed by column position.
        const bool cached = !m_textWidthsStale && m_fitCache.valid && m_fitCache.rowsGeneration == m_rowsGeneration &&
                            m_fitCache.widthGeneration == generation && m_fitCache.columns == ids;
        if (!cached) {
            // The text columns' widest texts, found in one pass over the rows
            // (each row's widths are read together).
            std::vector<size_t> textColumns;
            for (size_t i = 0; i < columns.size(); ++i) {
                const ColumnId id = columns[i]->id;
                // The columns left out here take their widths from fixed rules in the second loop,
                // so measuring their cells would be wasted work.
                if (id != 65 && id != 66 && id != CGUIColumnHeader::kArtColumn)
                    textColumns.push_back(i);
            }
            std::vector<int32_t> widest(columns.size(), 0);
            uint64_t dropped = 0;
            for (CGUIEntryData* row : m_allRows) {
                CEntry* entry = row->GetEntry();
                if (!entry)
                    continue;
                for (size_t i : textColumns) {
                    const ColumnId field = row->MapColumn(columns[i]->id);
                    // After a font size change the entry's remembered width is dropped first, so
                    // the call below measures it anew. The count of drops is needed to tell this
                    // pass's own effect on the generation from that of others.
                    if (m_textWidthsStale) {
                        entry->InvalidateTextWidth(field);
                        ++dropped;
                    }
                    widest[i] = std::max(widest[i], row->GetCellContentWidth(columns[i]->id));
                }
            }
            // Widths dropped meanwhile by anyone but this pass make the next
            // fit measure again.
            const uint64_t after = CEntry::TextWidthGeneration();
            m_fitCache.valid = true;
            m_fitCache.rowsGeneration = m_rowsGeneration;
            // The new generation is accepted only if this pass accounts for the whole rise.
            // Starting at 10 with 200 widths dropped, an end value of 210 is stored and the cache
            // stays good. At 211 something else dropped a width, so the old 10 is stored, which no
            // longer matches, and the next fit measures again.
            m_fitCache.widthGeneration = after == generation + dropped ? after : generation;
            m_fitCache.columns = std::move(ids);
            m_fitCache.widest = std::move(widest);
        }
        const std::vector<int32_t>& widest = m_fitCache.widest;
        for (size_t i = 0; i < columns.size(); ++i) {
            CEntryDataColumn& column = *columns[i];
            if (column.id == 65 || column.id == 66) {
                // These two columns may not grow beyond their minimum width, and a wider one is
                // cut back unless it is marked fixed.
                column.maxWidth = column.minWidth;
                if (!column.fixed && column.width > column.maxWidth)
                    column.width = column.maxWidth;
            } else if (column.id == CGUIColumnHeader::kArtColumn) {
                column.minWidth = column.maxWidth = column.width = GetArtSize();
                column.fixed = false;
            } else if (!m_allRows.empty()) {
                // The widest cell plus 18 for the space around the text, so a widest text of 120
                // gives 138. A fixed column keeps its width and just gets the new maximum. An
                // empty table leaves the widths alone, so they do not collapse before rows arrive.
                const int32_t width = widest[i] + 18;
                column.SetMaxWidth(width);
                if (!column.fixed && column.width != width)
                    column.SetWidth(width, false);
            }
        }
    }
    if (m_header)
        m_header->Layout();
    m_textWidthsStale = false;
}

void CGUIEntryDataTable::RestoreSelection()
{
    // The forced flag counts for one call. Without it an existing selection is left as it is.
    const bool forced = m_restoreForced;
    m_restoreForced = false;
    if (!m_selection.empty() && !forced)
        return;
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    // Keeps the anchor inside the list after rows have gone: with 5 rows an anchor of 9 becomes 4.
    // With no rows it becomes 0, and the test below then fails, so nothing is selected.
    m_anchor = std::max(0, std::min(m_anchor, count - 1));
    if (m_anchor < count) {
        ClearSelection();
        SelectRow(m_visibleRows[static_cast<size_t>(m_anchor)]);
        m_current = m_anchor;
    }
}

void CGUIEntryDataTable::Sort()
{
    if (!m_model)
        return;
    // Column 0 means that no sorting is wanted, and the rows then stay in the order they were
    // added.
    const ColumnId column = m_model->GetSortColumn();
    const bool descending = m_model->IsSortDescending();
    if (column == 0)
        return;
    auto entryOf = [](CGUIEntryData* row) { return row->GetEntry(); };
    if (m_allRows.size() >= kWorkerSortRows) {
        // The values are read (those of the other columns shown along, so
        // that a later click reads none) and copied out under the lock; the
        // ranking and the sort run on the worker.
        std::unique_ptr<CTableSortWork> work;
        {
            CModelLock lock(m_model);
            work = m_sortCache.Prepare(m_allRows, column, descending, entryOf, m_rowsGeneration, ShownColumns(), true);
        }
        // The visible order stays as it was until TakeWorkerSort collects the result in a later
        // Refresh.
        m_sortWorker.Start(std::move(work));
        return;
    }
    // The table may have been large enough for the worker a moment ago and have shrunk since. Its
    // unfinished order would otherwise arrive later and compete with the one made here.
    m_sortWorker.Cancel();
    {
        CModelLock lock(m_model);
        m_sortCache.Sort(m_allRows, column, descending, entryOf, m_rowsGeneration, ShownColumns());
    }
    ResetVisibleRows();
    // The visible rows have just been rebuilt from the sorted list, so a reset still waiting would
    // repeat the same copy.
    m_visibleRowsPending = false;
}

// Collects a finished worker sort, if there is one. The order is used only if the model still
// sorts by the same column and direction and Finish accepts it for the current rows; otherwise a
// new sort is requested and the old order stays visible meanwhile.
void CGUIEntryDataTable::TakeWorkerSort()
{
    const std::unique_ptr<CTableSortWork> work = m_sortWorker.TakeFinished();
    if (!work)
        return;
    bool taken = false;
    if (m_model && m_model->GetSortColumn() == work->Keys().ColumnAt(0) &&
        m_model->IsSortDescending() == work->Keys().IsDescending()) {
        CModelLock lock(m_model);
        taken = m_sortCache.Finish(*work, m_allRows, m_rowsGeneration);
    }
    if (!taken) {
        m_sortPending = true;
        return;
    }
    ResetVisibleRows();
    m_visibleRowsPending = false;
}

std::vector<ColumnId> CGUIEntryDataTable::ShownColumns() const
{
    std::vector<ColumnId> columns;
    if (m_model)
        for (const EntryDataColumnPtr& column : m_model->GetColumns())
            columns.push_back(column->id);
    return columns;
}

// Fills the sort cache in portions, with rows as the limit handed to ReadAhead, so that a later
// click on a column finds its values ready. True means there is nothing left to read for now; a
// caller repeats the call while it gets false.
bool CGUIEntryDataTable::ReadSortValuesAhead(size_t rows)
{
    // While a sort runs on the worker the kept values wait for its order.
    if (!m_model || m_model->GetSortColumn() == 0 || IsSorting())
        return true;
    // Read once every value is, until the rows, a value or the columns
    // change (a sort keeps what was read).
    SReadAhead now{true, m_rowsGeneration, GetSortTextChangeCount(), GetValueChangeCount(), ShownColumns()};
    if (m_readAhead.done && m_readAhead.rowsGeneration == now.rowsGeneration &&
        m_readAhead.textChanges == now.textChanges && m_readAhead.valueChanges == now.valueChanges &&
        m_readAhead.columns == now.columns)
        return true;
    CModelLock lock(m_model);
    now.done = m_sortCache.ReadAhead(m_allRows, now.columns, [](CGUIEntryData* row) { return row->GetEntry(); },
                                     m_rowsGeneration, rows);
    // The counters were taken before reading began. A value changed during the read therefore
    // makes the next comparison fail, and reading is taken up again.
    m_readAhead = std::move(now);
    return m_readAhead.done;
}

// While a header cell is being resized or dragged, a pointer beyond the left or right edge of the
// view scrolls the table sideways. Inside the view it does nothing.
void CGUIEntryDataTable::AutoScrollForHeader()
{
    if (!m_header || !(m_header->IsResizing() || m_header->IsDragging()))
        return;
    const int32_t x = m_mouse.x;
    int32_t edge = 0;
    if (x < m_viewRect.left)
        edge = m_viewRect.left;
    else if (x > m_viewRect.right)
        edge = m_viewRect.right;
    else
        return;
    m_columnMarkerX = -1;
    m_header->MouseMove(&m_mouse);
    // Asks for a range as wide as the view whose near edge lies at the pointer. With a view from
    // 100 to 500 and the pointer at 520 this is 120 to 520, a scroll of 20, so the further out the
    // pointer is, the faster the table moves.
    if (m_hBar)
        m_hBar->EnsureVisible(x + m_viewRect.left - edge, x + m_viewRect.right - edge);
    m_dirty = true;
}

void CGUIEntryDataTable::SetSortReversed(bool reversed)
{
    if (m_model && m_model->IsSortDescending() != reversed)
        m_model->ToggleSortDirection();
}

void CGUIEntryDataTable::SetLayoutMode(int32_t mode)
{
    // The open box was placed for the old layout, so the edit is dropped without writing its text
    // before the mode changes.
    EndEdit(false, false);
    m_mode = mode;
    RequestExtentUpdate();
    RequestGeometryUpdate();
}

// ---- geometry ----

void CGUIEntryDataTable::UpdateGeometry()
{
    CModelLock lock(m_model);
    const int32_t L = GetLibraryRowHeight();
    const int32_t art = GetArtSize();
    const int32_t view = ViewWidth();
    // Starting values for the list modes, one cell per line across the content width. The tile
    // modes below replace them, and the divisor in GetCellRect and IndexAt stays at least 1.
    m_cellsPerRow = 1;
    m_cellWidth = std::max(1, m_rect.right - m_rect.left);
    if (m_header)
        m_header->SetMode(m_mode);
    if (m_mode == kModeClassic) {
        m_rowHeight = L;
    } else if (m_mode == kModeClassicWithArt) {
        m_rowHeight = art;
    } else if (m_mode == kModeListGrid || m_mode == kModeGrid) {
        int32_t iconHeight = 0, titleHeight = 0, others = 0, textHeight = 0;
        const EntryDataColumnList columns = m_model ? m_model->GetColumns() : EntryDataColumnList();
        // Sorts the columns into the parts of a tile. Non-user columns are stacked in the icon
        // strip; user columns get a text line apiece, with title and artist in the title area and
        // the rest in the details.
        for (const EntryDataColumnPtr& column : columns) {
            if (!column->userColumn) {
                iconHeight += L;
                continue;
            }
            textHeight += L;
            if (column->id == kColumnTitle || column->id == kColumnArtist)
                titleHeight += L;
            else
                ++others;
        }
        if (m_mode == kModeListGrid) {
            // The narrowest useful tile decides how many fit. With L = 20, art = 60 and a view of
            // 800 the minimum is 60 + 180 + 16 = 256, so 3 tiles fit and each is 800 / 3 = 266
            // wide. The max keeps one tile when the view is narrower than the minimum.
            const int32_t minimum = art + 9 * L + 16;
            m_cellsPerRow = std::max(1, view / minimum);
            m_cellWidth = std::max(1, view / m_cellsPerRow);
            m_rowHeight = std::max(std::max(titleHeight + others * L, iconHeight), art);
            m_iconArea = CBigRect(0, iconHeight, 0, 16);
            // Centres the art vertically: in a row 100 high, art of 60 runs from 20 to 80. The
            // title and details start to its right at art + 16.
            m_artArea = CBigRect(m_rowHeight / 2 - art / 2, art / 2 + m_rowHeight / 2, 16, 16 + art);
            m_titleArea = CBigRect(0, titleHeight, art + 16, m_cellWidth);
            m_detailsArea = CBigRect(titleHeight, m_rowHeight, art + 16, m_cellWidth);
        } else {
            const int32_t minimum = std::max(6 * L + 40, art + 32);
            m_cellsPerRow = std::max(1, view / minimum);
            // Spare width is shared among the tiles. With a minimum of 160 and a view of 700, 4
            // tiles fit and each gets 160 + 60 / 4 = 175. In a view of 100 the inner sum falls to
            // 100, and the outer max holds the tile at 160.
            m_cellWidth = std::max(1, std::max(minimum, minimum + (view - minimum * m_cellsPerRow) / m_cellsPerRow));
            m_rowHeight = art + textHeight + 4;
            // The text starts below the art or the icon strip, whichever reaches further down.
            const int32_t T = std::max(art, iconHeight);
            m_iconArea = CBigRect(0, iconHeight, 0, 16);
            m_artArea = CBigRect(0, T, m_cellWidth / 2 - art / 2, art / 2 + m_cellWidth / 2);
            m_titleArea = CBigRect(T, T + titleHeight, 4, m_cellWidth - 4);
            m_detailsArea = CBigRect(T + titleHeight, m_rowHeight - 4, 4, m_cellWidth - 4);
        }
    }
    if (m_mode != kModeList) {
        m_detailColumns = 1;
        m_cell = CBigRect(0, m_rowHeight, 0, m_cellWidth);
    }
    for (CGUIEntryData* row : m_allRows)
        row->SetRowHeight(m_rowHeight);
}

bool CGUIEntryDataTable::GetCellRect(int32_t index, CBigRect& out) const
{
    const int32_t i = std::max(index, -1);
    const int32_t top = m_rect.top + (i / m_cellsPerRow) * m_rowHeight + GetHeaderHeight();
    const int32_t left = m_rect.left + (i % m_cellsPerRow) * m_cellWidth;
    out = CBigRect(top, top + m_rowHeight, left, left + m_cellWidth);
    return true;
}

// Turns a point into a row index without checking it against the number of rows, so a caller must
// test the upper end as RowAt does. In the list modes x plays no part and a point above the rows
// gives -1. In the tile modes a point left of the first line gives -1, which DropIndexAt uses for
// dropping before the first row.
int32_t CGUIEntryDataTable::IndexAt(const SGUIPoint& point) const
{
    const int32_t dy = point.y - m_rect.top - GetHeaderHeight();
    if (m_mode == kModeListGrid || m_mode == kModeGrid) {
        const int32_t dx = point.x - m_rect.left;
        if (dx < 0 && dy < m_rowHeight)
            return -1;
        const int32_t line = m_rowHeight != 0 ? dy / m_rowHeight : 0;
        return line * m_cellsPerRow + (m_cellWidth != 0 ? dx / m_cellWidth : 0);
    }
    if (dy < 0)
        return -1;
    return m_rowHeight != 0 ? dy / m_rowHeight : 0;
}

CGUIEntryData* CGUIEntryDataTable::RowAt(const SGUIPoint& point) const
{
    const int32_t index = IndexAt(point);
    return index >= 0 && index < static_cast<int32_t>(m_visibleRows.size()) ? m_visibleRows[index] : nullptr;
}

float CGUIEntryDataTable::GetScrollStep() const
{
    return static_cast<float>(m_mode == kModeClassic ? 2 * m_rowHeight : m_rowHeight);
}

int32_t CGUIEntryDataTable::GetContentHeight() const
{
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    if (m_cellsPerRow < 2)
        return count * m_rowHeight + GetHeaderHeight();
    const int32_t cellHeight = m_cell.bottom - m_cell.top;
    // Full lines plus one more for a partly filled last line: 10 rows at 4 per line with cells 184
    // high need 2 + 1 lines, which is 552 plus the header.
    return (count / m_cellsPerRow) * cellHeight + GetHeaderHeight() + (count % m_cellsPerRow != 0 ? cellHeight : 0);
}

int32_t CGUIEntryDataTable::GetContentWidth() const
{
    if (m_mode == kModeList || m_mode == kModeListGrid || m_mode == kModeGrid)
        return ViewWidth();
    if (!m_header)
        return 0;
    // The header adds up its width for the mode it was last given, so the mode is set before the
    // total is read.
    m_header->SetMode(m_mode);
    return m_header->GetTotalWidth();
}

void CGUIEntryDataTable::UpdateExtent()
{
    if (!m_model)
        return;
    SelectFontByIndex(kLibraryTextFont);
    int32_t width = 0, height = 0;
    {
        CModelLock lock(m_model);
        width = GetContentWidth();
        height = GetContentHeight();
    }
    SetSize(width, height);
    // Shorter or narrower content can leave the scroll position beyond its end, so the bars are
    // clamped once the new size is in place.
    ClampOnBars();
    m_dirty = true;
}

int32_t CGUIEntryDataTable::ScrollIndexIntoView(int32_t index, bool centre)
{
    // Pending geometry, sorting and extent changes are carried out first, since the position below
    // is worked out from row height and content top.
    Refresh();
    const int32_t y = (index / m_cellsPerRow) * m_rowHeight + m_rect.top;
    const int32_t yHeader = y + GetHeaderHeight();
    if (centre) {
        if (!m_vBar)
            return index / m_cellsPerRow;
        m_vBar->CenterRange(yHeader, yHeader + m_rowHeight);
        return 0;
    }
    if (!m_vBar)
        return 0;
    // The header covers the top of the view, so a row behind it would count as visible to the
    // scroll bar. Passing the position without the header height makes up for that: with the view
    // top at 0, a header and rows of 20 and the content at -100, row 3 asks for -40 to -20. The
    // scroll of 40 puts the row at 20, just under the header.
    const int32_t limit = m_viewRect.top + GetHeaderHeight();
    if (yHeader < limit)
        m_vBar->EnsureVisible(y, y + m_rowHeight);
    else
        m_vBar->EnsureVisible(yHeader, yHeader + m_rowHeight);
    return 0;
}

int32_t CGUIEntryDataTable::ScrollRowIntoView(CGUIEntryData* row, bool centre)
{
    if (!row)
        return 0;
    auto found = std::find(m_visibleRows.begin(), m_visibleRows.end(), row);
    return ScrollIndexIntoView(static_cast<int32_t>(found - m_visibleRows.begin()), centre);
}

// ---- drawing ----

void CGUIEntryDataTable::DrawContent(const CBigRect& clip)
{
    if (!m_model)
        return;
    switch (m_mode) {
    case kModeClassic:
    case kModeClassicWithArt:
        DrawListContent(clip);
        break;
    case kModeList:
    case kModeListGrid:
        DrawListGridContent(clip);
        break;
    case kModeGrid:
        DrawGridContent(clip);
        break;
    default:
        break;
    }
    // Lowered even if DrawListContent returned early because a reset was pending; ResetVisibleRows
    // raises it again, so that frame is drawn afterwards.
    m_dirty = false;
}

void CGUIEntryDataTable::DrawHeader(const CBigRect& clip, bool line, int32_t forcedMode)
{
    if (!m_header)
        return;
    // A negative forcedMode means the header is drawn in the view's own mode.
    m_header->SetMode(forcedMode >= 0 ? forcedMode : m_mode);
    PlaceHeader();
    m_header->Draw();
    if (line) {
        SetDrawColor(ToRGB(NamedColor(u"kRGBScrollBarTrackColor")));
        const int32_t y = m_rect.top + GetHeaderHeight();
        MoveDrawPosition(clip.left, y);
        DrawLineTo(clip.right, y);
    }
}

void CGUIEntryDataTable::DrawListContent(const CBigRect& clip)
{
    // The visible list is about to be replaced, so drawing waits for the Refresh that rebuilds it.
    if (m_visibleRowsPending)
        return;
    PushClipRect(&clip);
    SelectFontByIndex(kLibraryTextFont);
    DrawHeader(clip, true, -1);
    const int32_t headerHeight = GetHeaderHeight();
    // The band of the header and the line under it.
    const CBigRect rowsClip(m_viewRect.top + headerHeight + 1, clip.bottom, clip.left, clip.right);
    PushClipRect(&rowsClip);
    const EntryDataColumnList columns = m_model->GetColumns();
    int32_t visits = 0;
    {
        CModelLock lock(m_model);
        const int32_t rowHeight = std::max(1, m_rowHeight);
        // Only rows near the view are visited, which keeps drawing independent of the table's
        // length. With the content at -250, the view top at 0 and header and rows of 20, the first
        // is 230 / 20 = 11. The 3 added to the count below covers rows cut off at the top and
        // bottom.
        const int32_t first = std::max(0, (m_viewRect.top - (m_rect.top + headerHeight)) / rowHeight);
        const int32_t last = first + (m_viewRect.bottom - headerHeight - m_viewRect.top) / rowHeight + 3;
        const int32_t count = static_cast<int32_t>(m_visibleRows.size());
        const int32_t contentWidth = GetContentWidth();
        for (int32_t i = first; i < last; ++i) {
            const int32_t y = m_rect.top + headerHeight + i * rowHeight;
            const bool odd = (i & 1) != 0;
            uint32_t background = 0;
            if (i < count) {
                CGUIEntryData* row = m_visibleRows[static_cast<size_t>(i)];
                row->DrawListRow(m_rect.left, y, m_cell, columns, m_focused, odd);
                background = row->GetBackgroundColour(m_focused, odd);
                ++visits;
            } else {
                // Beyond the last row the stripes and column dividers continue, so a short table
                // still fills the view. The odd and even shades go on from the row index, which
                // keeps the pattern unbroken.
                background = NamedColor(odd ? u"kRGBSongUnselectedBGOdd" : u"kRGBSongUnselectedBG");
                SetDrawColor(ToRGB(background));
                FillRectCurrentColor(CBigRect(y, y + rowHeight, m_viewRect.left, m_viewRect.right));
                SetDrawColor(ToRGB(NamedColor(u"kRGBTextDividingLine")));
                int32_t x = m_rect.left;
                for (size_t c = 0; c < columns.size(); ++c) {
                    if (c > 0) {
                        MoveDrawPosition(x, y);
                        DrawLineTo(x, y + rowHeight - 1);
                    }
                    x += columns[c]->width;
                }
            }
            // When the columns end before the view does, the rest of the line is painted in the
            // row's own background, and a divider marks the end of the last column.
            if (contentWidth < ViewWidth()) {
                const int32_t edge = m_rect.left + contentWidth - 1;
                SetDrawColor(ToRGB(background));
                FillRectCurrentColor(CBigRect(y, y + rowHeight, edge, m_viewRect.right));
                SetDrawColor(ToRGB(NamedColor(u"kRGBTextDividingLine")));
                MoveDrawPosition(edge, y);
                DrawLineTo(edge, y + rowHeight - 1);
            }
        }
    }
    m_lastDrawVisits = visits;
    // Drawn after the rows so that it lies on top of them, and inside the rows' clip so that it
    // cannot cover the header when scrolled.
    if (m_editBox)
        m_editBox->Draw();
    // The two null calls balance the two rectangles pushed above. They come before the markers,
    // which may extend beyond the rows' area.
    PushClipRect(nullptr);
    PushClipRect(nullptr);
    if (m_dropMarkerShown)
        DrawDropMarker();
    if (m_columnMarkerX >= 0) {
        const uint32_t colours[3] = {0x333333, 0x666666, 0x333333};
        for (int k = 0; k < 3; ++k) {
            SetDrawColor(ToRGB(colours[k]));
            MoveDrawPosition(m_columnMarkerX - 1 + k, m_viewRect.top);
            DrawLineTo(m_columnMarkerX - 1 + k, m_viewRect.bottom);
        }
    }
}

void CGUIEntryDataTable::DrawTiles(const CBigRect& clip, bool grid)
{
    PushClipRect(&clip);
    SetDrawColor(ToRGB(NamedColor(u"kRGBUnselectedBG")));
    // Cells past the last row are not drawn in the tile modes, so the whole area is cleared first.
    FillRectCurrentColor(clip);
    SelectFontByIndex(kLibraryTextFont);
    DrawHeader(clip, false, grid ? kModeGrid : -1);
    const int32_t headerHeight = GetHeaderHeight();
    const CBigRect rowsClip(m_viewRect.top + headerHeight, clip.bottom, clip.left, clip.right);
    PushClipRect(&rowsClip);
    const EntryDataColumnList columns = m_model->GetColumns();
    int32_t visits = 0;
    {
        CModelLock lock(m_model);
        const int32_t rowHeight = std::max(1, m_rowHeight);
        const int32_t perRow = std::max(1, m_cellsPerRow);
        // Rounded to a whole line, so drawing starts in column 0 and the y step at the end of each
        // line stays right. The end allows two extra lines for tiles that are partly visible: 580
        // of height with tiles of 184 gives 3 + 2 lines, or 20 tiles at 4 per line.
        const int32_t first = perRow * std::max(0, (m_viewRect.top - (m_rect.top + headerHeight)) / rowHeight);
        const int32_t end = first + perRow * ((m_viewRect.bottom - m_viewRect.top - headerHeight) / rowHeight + 2);
        const int32_t count = static_cast<int32_t>(m_visibleRows.size());
        const int32_t cellHeight = m_cell.bottom - m_cell.top;
        int32_t y = m_rect.top + headerHeight + rowHeight * (first / perRow);
        for (int32_t i = first; i < end && i < count; ++i) {
            const int32_t column = i % perRow;
            const int32_t x = m_rect.left + column * m_cellWidth;
            CGUIEntryData* row = m_visibleRows[static_cast<size_t>(i)];
            if (grid)
                row->DrawGridCell(x, y, columns, m_focused, m_cell, m_iconArea, m_artArea, m_titleArea, m_detailsArea,
                                  m_detailColumns);
            else
                row->DrawListGridCell(x, y, columns, m_focused, m_cell, m_iconArea, m_artArea, m_titleArea,
                                      m_detailsArea, m_detailColumns);
            ++visits;
            if (column == perRow - 1)
                y += cellHeight;
        }
    }
    m_lastDrawVisits = visits;
    if (m_editBox)
        m_editBox->Draw();
    PushClipRect(nullptr);
    PushClipRect(nullptr);
    if (m_dropMarkerShown)
        DrawDropMarker();
}

void CGUIEntryDataTable::DrawListGridContent(const CBigRect& clip) { DrawTiles(clip, false); }

void CGUIEntryDataTable::DrawGridContent(const CBigRect& clip) { DrawTiles(clip, true); }

// ---- messages ----

bool CGUIEntryDataTable::OnMessage(int32_t id, void* data, void* sender)
{
    // Messages reach every registered table, so cases tied to one sender compare data or sender
    // with this view's own box, menu, header or model and return false for someone else's. The
    // size changes and the confirmation answers carry no such check.
    switch (id) {
    case kEditBoxReturn:
    case kEditBoxEscape:
        if (!m_editBox || data != m_editBox.get())
            return false;
        EndEdit(id == kEditBoxReturn, true);
        m_dirty = true;
        return true;
    case kPopupLibraryEditConfirmationYes:
    case kPopupLibraryEditConfirmationNo:
        if (m_confirmationPending == 1) {
            // Here confirm is false, since the question has just been answered and asking again
            // would loop. Yes writes the text to the selected rows; No closes the box without
            // writing.
            EndEdit(id == kPopupLibraryEditConfirmationYes, false);
            const bool ctrl = (m_pendingModifiers & kCtrlFlag) != 0;
            // The key that raised the question could not finish its move while the popup was open.
            // KeyDown kept it in m_pendingKey, and its step to the next cell or row is done now,
            // for both answers.
            if (m_pendingKey == 15) {
                EditAdjacentColumn((m_pendingModifiers & kShiftFlag) != 0);
            } else if (ctrl && (m_pendingKey == kKeyLeft || m_pendingKey == kKeyRight)) {
                EditAdjacentColumn(m_pendingKey == kKeyLeft);
            } else if (ctrl && (m_pendingKey == kKeyUp || m_pendingKey == kKeyDown)) {
                SelectIndex(m_editIndex + (m_pendingKey == kKeyDown ? 1 : -1));
                BeginEdit(FirstSelectedRow(), m_editedColumn, m_editedField, nullptr);
            }
            m_pendingKey = 0;
            m_pendingModifiers = 0;
        }
        m_confirmationPending = 0;
        return true;
    case kCloseMenu:
        // Without a header GetColumnsMenu gives null, so null data must not count as a match. The
        // ticks are applied later, in a Refresh while the view is shown.
        if (data == nullptr || data != GetColumnsMenu())
            return false;
        EndEdit(true, true);
        RequestColumnsMenuApply();
        return true;
    case kLibraryFontSizeChanged:
    case kLibraryAlbumArtSizeChanged:
        // Tells the next FitColumns to drop the remembered text widths, which were measured at the
        // old size, instead of reusing its cache.
        m_textWidthsStale = true;
        if (m_header)
            m_header->RemeasureTitles();
        RequestFitColumns();
        RequestGeometryUpdate();
        RequestExtentUpdate();
        m_dirty = true;
        return true;
    case kDeletingEntryDataTableColumn:
        // Sent with the model's column list locked (the lock is re-entrant,
        // and the header only forgets its cell).
        if (m_model && sender == m_model) {
            if (m_header)
                m_header->OnColumnDeleted(static_cast<const CEntryDataColumn*>(data));
            return true;
        }
        return false;
    case kUpdateGUIEntryDataTableColumns:
        if (m_model && data == m_model) {
            OnColumnsChanged();
            return true;
        }
        return false;
    case kUpdateEntryDataColumnsToColumnHeader:
        if (!m_header || data != m_header.get())
            return false;
        ApplyHeaderOrder();
        return true;
    case kUpdateSongContainerRowHeights:
        if (m_header && data == m_header.get()) {
            RequestGeometryUpdate();
            return true;
        }
        return false;
    case kScrollToBottomOfWindow:
        if (data != this)
            return false;
        if (m_vBar)
            m_vBar->EnsureVisible(m_rect.bottom - 1, m_rect.bottom + 1);
        return true;
    default:
        return false;
    }
}

// ---- selection ----

void CGUIEntryDataTable::SelectRow(CGUIEntryData* row)
{
    // A row is added once at most. The order of m_selection is the order of selecting, which
    // LocateEditRow depends on.
    if (!row || std::find(m_selection.begin(), m_selection.end(), row) != m_selection.end())
        return;
    row->SetSelected(true);
    m_selection.push_back(row);
    m_dirty = true;
    SendInternalMessage(kSelectionChanged, nullptr, this);
}

void CGUIEntryDataTable::DeselectRow(CGUIEntryData* row)
{
    if (!row)
        return;
    row->SetSelected(false);
    m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), row), m_selection.end());
    m_dirty = true;
    SendInternalMessage(kSelectionChanged, nullptr, this);
}

void CGUIEntryDataTable::ClearSelection()
{
    // Ends because DeselectRow takes the front row off the list. Listeners get one
    // kSelectionChanged per row and a final one, which is also sent when nothing was selected.
    while (!m_selection.empty())
        DeselectRow(m_selection.front());
    SendInternalMessage(kSelectionChanged, nullptr, this);
}

void CGUIEntryDataTable::SelectRange(int32_t a, int32_t b)
{
    if (a == b)
        return;
    ClearSelection();
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    for (int32_t i = std::min(a, b); i <= std::max(a, b); ++i) {
        if (i < 0 || i >= count)
            break;
        SelectRow(m_visibleRows[static_cast<size_t>(i)]);
    }
    // The anchor keeps the end where the range began, even when it is dragged upwards: from 5 to
    // 2, rows 2 to 5 are selected, the anchor is 5 and the current row 2. The next Shift action
    // then starts again from 5.
    m_anchor = a;
    m_current = b;
}

void CGUIEntryDataTable::SelectIndex(int32_t index)
{
    // An index outside the list leaves the selection unchanged. Stepping past the last row during
    // an edit therefore stays on the same row.
    if (index < 0 || index >= static_cast<int32_t>(m_visibleRows.size()))
        return;
    ClearSelection();
    SelectRow(m_visibleRows[static_cast<size_t>(index)]);
    m_current = m_anchor = index;
}

// m_current is a position, so sorting or removing rows can leave it on a row that is not selected.
// It is then moved to the first selected visible row, which the key handlers need before they step
// from it.
void CGUIEntryDataTable::SyncCurrentIndex()
{
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    if (m_current >= 0 && m_current < count && m_visibleRows[static_cast<size_t>(m_current)]->IsSelected())
        return;
    for (int32_t i = 0; i < count; ++i)
        if (m_visibleRows[static_cast<size_t>(i)]->IsSelected()) {
            m_current = i;
            return;
        }
}

void CGUIEntryDataTable::MoveSelection(int32_t n)
{
    if (n == 0)
        return;
    // Fetched before the selection is cleared, because it tells whether there was a starting
    // point. With none, the first row is selected and the step itself is not made.
    CGUIEntryData* target = FirstSelectedRow();
    ClearSelection();
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    if (!target) {
        ClearSelection();
        if (count > 0)
            SelectRow(m_visibleRows.front());
        return;
    }
    int32_t index = m_current;
    const int32_t step = n > 0 ? 1 : -1;
    // Walks one row at a time and stops at the ends instead of wrapping. From row 8 of 10 a move
    // of 5 gets to row 9 and selects that.
    for (int32_t k = 0; k < std::abs(n); ++k) {
        const int32_t next = index + step;
        if (next >= count)
            break;
        if (next < 0) {
            index = -1;
            break;
        }
        CGUIEntryData* row = m_visibleRows[static_cast<size_t>(next)];
        if (!row)
            break;
        index = next;
        target = row;
    }
    index = std::max(0, std::min(index, count - 1));
    m_current = m_anchor = index;
    ClearSelection();
    SelectRow(target);
    ScrollToRowIfNeeded(m_anchor);
    SendInternalMessage(kSelectionChanged, nullptr, this);
}

void CGUIEntryDataTable::ExtendSelection(int32_t n)
{
    if (n == 0)
        return;
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    if (!LastSelectedRow()) {
        ClearSelection();
        if (count > 0)
            SelectRow(m_visibleRows.front());
        return;
    }
    int32_t a = m_current;
    const int32_t step = n > 0 ? 1 : -1;
    auto rowAt = [&](int32_t i) { return i >= 0 && i < count ? m_visibleRows[static_cast<size_t>(i)] : nullptr; };
    for (int32_t k = 0; k < std::abs(n); ++k) {
        if ((step < 0 && a <= 0) || (step > 0 && a >= count - 1))
            break;
        const int32_t i = a + step;
        CGUIEntryData* here = rowAt(a);
        CGUIEntryData* neighbour = rowAt(i);
        if (here && neighbour) {
            // Meeting a selected neighbour means the range is shrinking, so the row being left is
            // dropped; otherwise the neighbour is added. With rows 3 to 5 selected and 5 current,
            // a step up removes 5 and leaves 3 and 4. The list is changed directly here so that
            // one message covers the whole move.
            if (neighbour->IsSelected()) {
                here->SetSelected(false);
                m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), here), m_selection.end());
            } else {
                neighbour->SetSelected(true);
                m_selection.push_back(neighbour);
            }
        }
        a = i;
    }
    m_current = std::max(0, a);
    m_dirty = true;
    ScrollToRowIfNeeded(m_current);
    SendInternalMessage(kSelectionChanged, nullptr, this);
}

void CGUIEntryDataTable::ClickSelect(const SGUIPoint& point, uint32_t modifiers)
{
    CGUIEntryData* row = RowAt(point);
    if (!row)
        return;
    const int32_t index = IndexAt(point);
    if (modifiers & kCtrlFlag) {
        if (row->IsSelected()) {
            // Ctrl does not deselect the last remaining row, so a click cannot empty the
            // selection. Ctrl also leaves the anchor and current index where they were.
            if (m_selection.size() >= 2)
                DeselectRow(row);
        } else {
            SelectRow(row);
        }
        return;
    }
    if (modifiers & kShiftFlag) {
        if (FirstSelectedRow() && LastSelectedRow()) {
            SelectRange(m_anchor, index);
        } else {
            ClearSelection();
            SelectRow(row);
        }
        return;
    }
    ClearSelection();
    SelectRow(row);
    m_current = m_anchor = index;
}

// ---- mouse and focus ----

bool CGUIEntryDataTable::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    m_clickSettled = false;
    m_deferredClick = false;
    m_pressTracked = false;
    if (!point)
        return true;
    if (m_editBox) {
        if (m_editBox->HitTest(point))
            return m_editBox->MouseDown(point, modifiers);
        // A press outside the box ends the edit, writing its text, and is used up by that; it does
        // not also select a row.
        EndEdit(true, true);
        return true;
    }
    if (m_header && m_header->HitTestRect(point)) {
        m_pressTracked = true;
        // The focus change that comes with a click on the header is to be skipped once, or
        // SetFocused would scroll back to the selection.
        m_ignoreNextFocus = true;
        m_header->MouseDown(point, modifiers);
        return true;
    }
    CGUIEntryData* row = RowAt(*point);
    if (!row)
        return true;
    // A press on a selected row may be the start of dragging the whole selection, so it is only
    // noted here. A move cancels it, a double click replaces it, and ApplyDeferredClick carries it
    // out if neither comes.
    if (row->IsSelected()) {
        m_pressTime = platform::GetMilliseconds();
        m_deferredPoint = *point;
        m_deferredFlags = modifiers;
        m_deferredClick = true;
    } else {
        ClickSelect(*point, modifiers);
        m_pressTracked = true;
    }
    // The row's own part of the press (a history row's expand triangle).
    SGUIPoint offset{0, 0};
    const ColumnId column = CellColumnAt(*point, &offset, nullptr);
    if (column != 0)
        row->ClickInCell(column, offset.x, modifiers);
    return true;
}

bool CGUIEntryDataTable::MouseMove(const SGUIPoint* point)
{
    if (!point)
        return false;
    if (m_editBox && m_editBox->MouseMove(point))
        return true;
    if (m_dropMarkerShown)
        m_dirty = true;
    m_columnMarkerX = -1;
    if (!m_header || !m_header->IsDragging()) {
        // While no cell is being dragged, the header gets the move first, for resizing and
        // hovering. If it has no use for it, the move belongs to the rows.
        if (!m_header || !m_header->MouseMove(point)) {
            // The move cancels a deferred click, so a press on a selected row
            // that becomes a drag keeps the selection.
            m_deferredClick = false;
            return false;
        }
    }
    if (m_header && m_header->IsDragging()) {
        const int32_t target = m_header->DropTargetAt(*point);
        if (target >= 0)
            m_columnMarkerX = m_header->Cells()[static_cast<size_t>(target)].rect.right;
        m_dirty = true;
    }
    RequestExtentUpdate();
    return true;
}

bool CGUIEntryDataTable::MouseUp(const SGUIPoint* point, uint32_t)
{
    // The release after a press on a selected row stops here, because MouseDown left
    // m_pressTracked false. Its effect is left to ApplyDeferredClick.
    if (!m_pressTracked)
        return false;
    m_clickSettled = true;
    m_columnMarkerX = -1;
    if (!point)
        return false;
    if (m_header && (m_header->HitTestRect(point) || m_header->IsResizing() || m_header->IsDragging() ||
                     m_header->HasPressedCell())) {
        // True from the header means its columns were changed by the release, so the new order is
        // copied to the model.
        if (m_header->MouseUp(point, 0)) {
            ApplyHeaderOrder();
            MarkColumnsChanged();
        }
    }
    if (m_deferredClick)
        ClickSelect(*point, m_deferredFlags);
    // A release in a cell means nothing to the plain rows.
    return false;
}

void CGUIEntryDataTable::ApplyDeferredClick()
{
    if (m_pressTracked || m_clickSettled || !m_deferredClick)
        return;
    const uint64_t now = platform::GetMilliseconds();
    const uint64_t elapsed = static_cast<uint32_t>(now - m_pressTime);
    // Waits out the double-click time, so the first half of a double click does not reduce a
    // multiple selection. At the default of 500 ms, a wait of 500 goes on and 501 is enough.
    if (elapsed <= GetDoubleClickTimeMs())
        return;
    // MouseUp ignores untracked presses, so the flag is set just for this call. m_deferredClick
    // must still be true then, since that is what makes MouseUp call ClickSelect; it is cleared
    // afterwards.
    m_pressTracked = true;
    const SGUIPoint point = m_deferredPoint;
    MouseUp(&point, 0);
    m_pressTracked = false;
    m_clickSettled = true;
    m_deferredClick = false;
}

bool CGUIEntryDataTable::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    m_clickSettled = true;
    m_deferredClick = false;
    if (!point)
        return false;
    CGUIEntryData* row = RowAt(*point);
    if (!row)
        return false;
    // With several rows selected the selection is left alone, so that the edit started below
    // applies to all of them.
    if (m_selection.size() == 1)
        ClickSelect(*point, modifiers);
    m_pressTracked = false;
    CBigRect area;
    const ColumnId column = CellColumnAt(*point, nullptr, &area);
    const ColumnId field = row->MapEditColumn(column);
    if (column != 0 && CanEditCell(field)) {
        // Nothing is edited while the library is protected.
        uint8_t allowed = 0;
        if (SendInternalMessage(kQueryDeleteMode, &allowed, this) && allowed == 0)
            return true;
        m_editIndex = IndexAt(*point);
        BeginEdit(row, column, field, &area);
    }
    return false;
}

void CGUIEntryDataTable::SetFocused(bool focused)
{
    if (focused != m_focused)
        m_dirty = true;
    m_focused = focused;
    if (m_ignoreNextFocus) {
        m_ignoreNextFocus = false;
        return;
    }
    bool popped = false;
    // The confirmation popup takes the focus while the edit is still open. Without this check the
    // loss of focus would discard the text that the user is being asked about.
    const bool handled = SendInternalMessage(kPopupLibraryEditConfirmationIsPoppedUp, &popped, this);
    popped = handled && popped;
    if (!focused && !popped) {
        EndEdit(false, true);
        return;
    }
    if (m_editBox)
        return;
    m_restoreSelectionPending = true;
    ScrollToRow(FirstSelectedRow());
    SendInternalMessage(kFocusedOnSongContainer, this, this);
}

// ---- keys ----

void CGUIEntryDataTable::LoadSelectedToDeck(int32_t side, bool byRecordToo, bool prepareOnly)
{
    CGUIEntryData* row = LastSelectedRow();
    CEntry* entry = row ? row->GetEntry() : nullptr;
    if (!entry || !gDeckManager || !GetDatabaseManager())
        return;
    const char16_t* path = entry->GetText(kColumnPath);
    if (!path)
        return;
    // Looks the song up by the entry's path. The song attached to the entry serves as a fallback
    // only where the caller allows it, which the Left and Right keys do and the Up and Down keys
    // do not.
    CSongInfo* song = GetDatabaseManager()->FindSong(path);
    if (!song && byRecordToo)
        song = entry->GetSong();
    if (!song)
        return;
    // The deck shown on that side: deck A or B, C or D while its layer is
    // switched over.
    const int32_t deck = gDeckManager->MapScreenSideToDeck(side);
    if (!prepareOnly) {
        gDeckManager->LoadSongToDeck(deck, song);
    } else if (CDeck* prepared = gDeckManager->GetDeck(deck)) {
        prepared->SetPreparedSong(song);
    }
}

bool CGUIEntryDataTable::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    // Remembered so that OnMessage can complete a Tab or arrow step that a confirmation popup
    // interrupted.
    m_pendingKey = key;
    m_pendingModifiers = modifiers;
    if (m_editBox) {
        if (EditKey(key, modifiers))
            return true;
        if (m_editBox && m_editBox->KeyDown(key, modifiers, typed)) {
            // The box is tested again because its own key handling can send kEditBoxReturn or
            // kEditBoxEscape, which ends the edit and clears m_editBox.
            if (m_editBox && m_editBox->IsDirty())
                m_dirty = true;
            return true;
        }
    }
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    const int32_t perRow = std::max(1, m_cellsPerRow);
    switch (key) {
    case kKeyUp:
    case kKeyDown: {
        // In the tile modes one step up or down is a whole line of cells, so the selection stays
        // in its column.
        const int32_t n = key == kKeyUp ? -perRow : perRow;
        SyncCurrentIndex();
        if (modifiers & kShiftFlag)
            ExtendSelection(n);
        else if ((modifiers & kCtrlFlag) && !(modifiers & kAltFlag))
            LoadSelectedToDeck(key == kKeyUp ? 0 : 1, false, false);
        else
            MoveSelection(n);
        return true;
    }
    case kKeyLeft:
    case kKeyRight: {
        if (m_selection.empty())
            return false;
        SyncCurrentIndex();
        if (modifiers & (kShiftFlag | kCtrlFlag)) {
            // With Alt the song becomes the deck's prepared song instead.
            LoadSelectedToDeck(key == kKeyLeft ? 0 : 1, true, (modifiers & kAltFlag) != 0);
            return true;
        }
        LastSelectedRow()->SetCollapsed(key == kKeyLeft);
        if (perRow > 1) {
            MoveSelection(key == kKeyLeft ? -1 : 1);
        } else {
            ScrollBy(key == kKeyLeft ? 50 : -50, 0);
            RequestExtentUpdate();
        }
        return true;
    }
    case kKeyPageUp:
    case kKeyPageDown: {
        const int32_t rowHeight = std::max(1, m_rowHeight);
        // One line less than fits, so a line of the previous page remains in sight. With 580 of
        // room and rows of 20 the step is 28 rows, times the cells per line.
        const int32_t page = ((m_viewRect.bottom - m_viewRect.top - GetHeaderHeight()) / rowHeight - 1) * perRow;
        // MoveSelection sets the anchor to the row it lands on. The old one is kept so that Shift
        // can select from where the range began.
        const int32_t anchor = m_anchor;
        const int32_t current = m_current;
        SyncCurrentIndex();
        // The sync may have jumped back to the first row of a multiple selection; paging down
        // should go on from the further position.
        if (key == kKeyPageDown && m_current < current)
            m_current = current;
        MoveSelection(key == kKeyPageUp ? -page : page);
        if (modifiers & kShiftFlag)
            SelectRange(anchor, m_current);
        ScrollToRowIfNeeded(m_current);
        return true;
    }
    case kKeyHome:
        SyncCurrentIndex();
        m_current = 0;
        if (modifiers & kShiftFlag) {
            SelectRange(m_anchor, 0);
        } else {
            m_anchor = 0;
            ClearSelection();
            if (count > 0)
                SelectRow(m_visibleRows.front());
        }
        ScrollToRowIfNeeded(m_current);
        return true;
    case kKeyEnd:
        SyncCurrentIndex();
        if (modifiers & kShiftFlag) {
            m_current = count - 1;
            SelectRange(m_anchor, count - 1);
        } else {
            ClearSelection();
            if (count > 0)
                SelectRow(m_visibleRows.back());
            m_current = m_anchor = count - 1;
        }
        ScrollToRowIfNeeded(m_current);
        return true;
    case kKeySelectAll:
        SelectRange(0, count - 1);
        return true;
    case kKeyEditFirst:
        if (!m_editBox) {
            CGUIEntryData* row = FirstSelectedRow();
            const ColumnId column = DefaultEditColumn();
            if (row && column != 0 && CanEditCell(row->MapEditColumn(column)))
                BeginEdit(row, column, row->MapEditColumn(column), nullptr);
        }
        return true;
    default:
        return false;
    }
}

// ---- in-place editing ----

bool CGUIEntryDataTable::CanEditCell(ColumnId field) const
{
    // These are ids as returned by MapEditColumn, not the column shown. A field that is not
    // listed, 0 among them, cannot be edited in the table.
    switch (field) {
    case 6: case 7: case 8: case 9: case 15: case 16: case 17: case 19: case 20: case 21: case 22: case 23:
    case 24: case 41: case 46: case 47: case 49: case 51:
        return true;
    default:
        return false;
    }
}

ColumnId CGUIEntryDataTable::DefaultEditColumn() const
{
    CGUIEntryData* row = FirstSelectedRow();
    if (!m_model || !row)
        return 0;
    for (const EntryDataColumnPtr& column : m_model->GetColumns())
        if (CanEditCell(row->MapEditColumn(column->id)))
            return column->id;
    return 0;
}

// Goes through the columns in model order, handing each one's rectangle, relative to the cell's
// corner, to the visitor until it returns true. Columns without a rectangle in this mode are
// skipped and take up no space. The column lock is held while the visitor runs.
void CGUIEntryDataTable::WalkColumnAreas(
    const std::function<bool(const CEntryDataColumn&, const CBigRect&, int32_t)>& visit) const
{
    if (!m_model)
        return;
    int32_t x = 0, line = 0;
    std::lock_guard<CLock> lock(m_model->WorkingListLock());
    for (const EntryDataColumnPtr& column : m_model->GetColumns()) {
        CBigRect r;
        if (!CellFieldRect(r, *column, m_mode, line, x, m_cell, m_iconArea, m_titleArea, m_detailsArea, m_detailColumns))
            continue;
        if (visit(*column, r, x))
            return;
        x += column->width;
        // In the tile modes title and artist have their own area, so only the other user columns
        // move on to the next detail line.
        if (IsListMode(m_mode) || (column->userColumn && column->id != kColumnTitle && column->id != kColumnArtist))
            ++line;
    }
}

ColumnId CGUIEntryDataTable::CellColumnAt(const SGUIPoint& point, SGUIPoint* offset, CBigRect* area) const
{
    CBigRect cell;
    GetCellRect(IndexAt(point), cell);
    const int32_t px = point.x - cell.left;
    const int32_t py = point.y - cell.top;
    ColumnId found = 0;
    WalkColumnAreas([&](const CEntryDataColumn& column, const CBigRect& r, int32_t x) {
        // The left and top borders are outside and the right and bottom ones inside, so a point on
        // a shared border belongs to one column. Between columns at 0 to 100 and 100 to 180, x =
        // 100 falls in the first.
        if (!(r.left < px && px <= r.right && r.top < py && py <= r.bottom))
            return false;
        // The caller gets the area in the same coordinates as the point, whereas ColumnArea
        // returns it relative to the cell. BeginEdit depends on this difference.
        if (area)
            *area = CBigRect(r.top + cell.top, r.bottom + cell.top, r.left + cell.left, r.right + cell.left);
        if (offset)
            *offset = SGUIPoint{px - x, py};
        found = column.id;
        return true;
    });
    return found;
}

bool CGUIEntryDataTable::ColumnArea(ColumnId id, CBigRect& area) const
{
    bool found = false;
    WalkColumnAreas([&](const CEntryDataColumn& column, const CBigRect& r, int32_t) {
        if (column.id != id)
            return false;
        area = r;
        found = true;
        return true;
    });
    return found;
}

// Detail lines of a tile show the column's name in front of the value, and the edit box must start
// after it. List rows, title and artist have no such label and give 0.
int32_t CGUIEntryDataTable::LabelWidth(ColumnId column, ColumnId field) const
{
    if (IsListMode(m_mode) || field == kColumnTitle || field == kColumnArtist)
        return 0;
    const char16_t* name = GetColumnDisplayName(column);
    CGUIFont* font = GetFontByIndex(kLibraryTextFont);
    if (!name || !*name || !font)
        return 0;
    return font->MeasureText(name) + 2;
}

bool CGUIEntryDataTable::GetEditRect(CBigRect& out, CGUIEntryData* row, ColumnId column, ColumnId field,
                                     const CBigRect* cell) const
{
    if (column == 0 || field == 0 || !row || !row->GetEntry() || !m_model)
        return false;
    const int32_t label = LabelWidth(column, field);
    CBigRect area;
    if (cell)
        area = *cell;
    else if (!ColumnArea(column, area))
        return false;
    int32_t width = area.right - area.left - label;
    {
        std::lock_guard<CLock> lock(m_model->WorkingListLock());
        // A narrow value still gets a usable box. An area of 100 with a label of 40 leaves 60, and
        // a minimum column width of 80 widens the box to 80.
        if (const CEntryDataColumn* model = m_model->FindColumn(column))
            width = std::max(width, model->minWidth);
    }
    out = CBigRect(area.top, area.bottom, area.left + label, area.left + label + width);
    return true;
}

void CGUIEntryDataTable::AdjustEditRect(CBigRect& rect, ColumnId column, ColumnId field) const
{
    if (column == kColumnSessionName && field == kColumnSessionName)
        rect.left += 16;
    if (IsListMode(m_mode) && column == kColumnBpmRounded)
        rect.right += 10;
}

bool CGUIEntryDataTable::LocateEditRow(CGUIEntryData* row)
{
    CModelLock lock(m_model);
    // Finds the row's display index by counting selected visible rows from the upper end of the
    // range. With anchor 4 and current 6, the third selected row gets index 6. This presumes that
    // m_selection is in display order from that end.
    m_editIndex = std::min(m_anchor, m_current);
    for (CGUIEntryData* selected : m_selection) {
        if (selected == row)
            return true;
        if (selected->IsVisible())
            ++m_editIndex;
    }
    return false;
}

void CGUIEntryDataTable::BeginEdit(CGUIEntryData* row, ColumnId column, ColumnId field, const CBigRect* rect)
{
    // An edit still open here is closed without writing. A caller that wants the text kept has to
    // call EndEdit with commit first, as EditKey does.
    if (m_editBox)
        EndEdit(false, true);
    if (!row || !row->GetEntry())
        return;
    CBigRect area;
    if (!rect) {
        LocateEditRow(row);
        CBigRect cell;
        GetCellRect(m_editIndex, cell);
        if (!GetEditRect(area, row, column, field, nullptr))
            return;
        area = CBigRect(area.top + cell.top, area.bottom + cell.top, area.left + cell.left, area.right + cell.left);
    } else {
        // A rectangle from the caller, as DoubleClick passes it, is already in content coordinates
        // and just loses the label. The computed one above still had to be moved by the cell's
        // position.
        area = *rect;
        area.left += LabelWidth(column, field);
    }
    AdjustEditRect(area, column, field);
    m_editBox = std::make_unique<CGUIEditBox>();
    m_editBox->SetBounds(area.left, area.top, area.right - area.left, area.bottom - area.top);
    m_editBox->SetColors(0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999);
    m_editBox->SetFont(kLibraryTextFont);
    m_editedEntry = row->GetEntry();
    m_editedField = field;
    m_editedColumn = column;
    m_editedRow = row;
    if (const char16_t* text = m_editedEntry->GetText(field))
        m_editBox->SetText(text);
    if (column == kColumnBpmRounded)
        m_editBox->SetInputType(CGUIEditBox::EInputType::kNumber);
    ScrollColumnIntoView(column);
    m_editBox->SetDirty(true);
    m_dirty = true;
}

void CGUIEntryDataTable::EndEdit(bool commit, bool confirm)
{
    if (!m_editBox) {
        m_editedEntry = nullptr;
        return;
    }
    if (commit && m_editedEntry && m_editedField != 0) {
        if (confirm && NeedsEditConfirmation()) {
            ConfirmMultiEdit(1);
            // The box stays open and the edit unfinished while the question is shown. The answer
            // comes back through OnMessage, which calls EndEdit again with confirm off.
            return;
        }
        CommitEdit(m_editedField, m_editBox->Text());
    }
    m_retiredBox = std::move(m_editBox);
    RequestFitColumns();
    RequestExtentUpdate();
    m_dirty = true;
    // The edited row, column and field are kept on purpose: EditKey and OnMessage use them after
    // this call to open the next cell.
    m_editedEntry = nullptr;
}

void CGUIEntryDataTable::CommitEdit(ColumnId field, const std::u16string& text)
{
    CModelLock lock(m_model);
    // The text goes to every selected row that has an entry, not just the one being edited, which
    // is why a larger selection can need confirmation.
    for (CGUIEntryData* row : m_selection)
        if (row->GetEntry() && m_model)
            m_model->SetEntryText(row->GetEntry(), field, text.c_str());
}

// Replaces what is shown without touching m_allRows. It lasts until the next ResetVisibleRows,
// which copies the full list back.
void CGUIEntryDataTable::SetVisibleRows(std::vector<CGUIEntryData*> rows)
{
    m_visibleRows = std::move(rows);
    m_dirty = true;
    RequestExtentUpdate();
}

void CGUIEntryDataTable::ConfirmMultiEdit(int32_t pending)
{
    char16_t texts[2][kConfirmationTextLength] = {};
    std::string question = "Are you sure you want to edit " + std::to_string(m_selection.size()) + " tags?";
    // Stops one short of the buffer, so the zero that ends the text remains. The second text is
    // left empty.
    for (size_t i = 0; i < question.size() && i + 1 < kConfirmationTextLength; ++i)
        texts[0][i] = static_cast<char16_t>(question[i]);
    SendInternalMessage(kPopupLibraryEditConfirmation, texts, this);
    m_confirmationPending = pending;
}

void CGUIEntryDataTable::EditAdjacentColumn(bool backwards)
{
    if (m_editedField == 0 || !m_editedRow || !m_model)
        return;
    EntryDataColumnList columns = m_model->GetColumns();
    // Turning the copied list round lets one forward search serve both directions.
    if (backwards)
        std::reverse(columns.begin(), columns.end());
    auto at = std::find_if(columns.begin(), columns.end(), [&](const EntryDataColumnPtr& column) {
        return m_editedRow->MapEditColumn(column->id) == m_editedField;
    });
    if (at != columns.end()) {
        for (auto next = at + 1; next != columns.end(); ++next) {
            const ColumnId field = m_editedRow->MapEditColumn((*next)->id);
            if (CanEditCell(field)) {
                BeginEdit(m_editedRow, (*next)->id, field, nullptr);
                return;
            }
        }
    }
    // With no editable column left in that direction, the same cell is opened again; the search
    // does not wrap round or change rows.
    BeginEdit(m_editedRow, m_editedColumn, m_editedField, nullptr);
}

// Called when the content size changes, to keep the box on its cell. It has to apply the same
// adjustments as BeginEdit, or the box would jump at the first resize.
void CGUIEntryDataTable::RepositionEditBox()
{
    CGUIEntryData* row = FirstSelectedRow();
    if (!m_editBox || !row || !row->GetEntry())
        return;
    CBigRect cell, area;
    GetCellRect(m_editIndex, cell);
    if (!GetEditRect(area, row, m_editedColumn, m_editedField, nullptr))
        return;
    AdjustEditRect(area, m_editedColumn, m_editedField);
    m_editBox->SetBounds(area.left + cell.left, area.top + cell.top, area.right - area.left, area.bottom - area.top);
}

void CGUIEntryDataTable::ScrollColumnIntoView(ColumnId column)
{
    CBigRect cell, area;
    GetCellRect(m_editIndex, cell);
    if (!ColumnArea(column, area))
        return;
    if (m_hBar)
        m_hBar->EnsureVisible(cell.left + area.left, cell.left + area.right);
    if (m_vBar)
        m_vBar->EnsureVisible(cell.top + area.top, cell.top + area.bottom);
}

bool CGUIEntryDataTable::EditKey(uint32_t key, uint32_t modifiers)
{
    const bool ctrl = (modifiers & kCtrlFlag) != 0;
    if (key == kKeyTab) {
        EndEdit(true, true);
        // Moves on only with a single row selected. With several, the confirmation may still be
        // open, and OnMessage makes the step once it is answered.
        if (m_selection.size() == 1)
            EditAdjacentColumn((modifiers & kShiftFlag) != 0);
        return true;
    }
    if (ctrl && (key == kKeyUp || key == kKeyDown)) {
        EndEdit(true, true);
        if (m_selection.size() == 1) {
            SyncCurrentIndex();
            SelectIndex(m_editIndex + (key == kKeyDown ? 1 : -1));
            BeginEdit(FirstSelectedRow(), m_editedColumn, m_editedField, nullptr);
        }
        return true;
    }
    if (ctrl && (key == kKeyLeft || key == kKeyRight)) {
        EndEdit(true, true);
        if (m_selection.size() == 1)
            EditAdjacentColumn(key == kKeyLeft);
        return true;
    }
    return false;
}

bool CGUIEntryDataTable::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    if (!m_editBox)
        return false;
    m_editBox->Char(character, modifiers, typed);
    if (m_editBox && m_editBox->IsDirty())
        m_dirty = true;
    return true;
}

void CGUIEntryDataTable::ReleaseInputFocus()
{
    if (m_editBox)
        m_editBox->ReleaseInputFocus();
}

// ---- the drop marker ----

int32_t CGUIEntryDataTable::DropIndexAt(const SGUIPoint& point) const
{
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    // Shifting the point left by half a cell makes the result the row to drop after. With tiles
    // 175 wide, x = 100 in the first becomes 13 and gives 0, while x = 50 becomes -37 and gives
    // -1, before the first row. In the list modes x is ignored, so the shift has no effect.
    return std::min(IndexAt(SGUIPoint{point.x - m_cellWidth / 2, point.y}), count - 1);
}

void CGUIEntryDataTable::DrawDropMarker()
{
    const int32_t count = static_cast<int32_t>(m_visibleRows.size());
    int32_t index = IndexAt(SGUIPoint{m_mouse.x - m_cellWidth / 2, m_mouse.y});
    // The index is limited to -1 up to the last row, so below the rows the marker stays at the end
    // of the list. GetCellRect turns -1 into the place in front of the first cell.
    if (index < 0)
        index = -1;
    else if (index >= count)
        index = count - 1;
    CBigRect cell;
    GetCellRect(index, cell);
    const uint32_t colours[3] = {0x333333, 0x666666, 0x333333};
    for (int k = 0; k < 3; ++k) {
        SetDrawColor(ToRGB(colours[k]));
        // Tiles follow one another sideways, so their marker is a vertical line at the cell's
        // right edge. In the list modes it is a horizontal line under the row, drawn at least to
        // the right edge of the view.
        if (m_mode == kModeListGrid || m_mode == kModeGrid) {
            MoveDrawPosition(cell.right - 1 + k, cell.top);
            DrawLineTo(cell.right - 1 + k, cell.bottom);
        } else {
            MoveDrawPosition(cell.left, cell.bottom - 1 + k);
            DrawLineTo(std::max(cell.right, m_viewRect.right), cell.bottom - 1 + k);
        }
    }
}
