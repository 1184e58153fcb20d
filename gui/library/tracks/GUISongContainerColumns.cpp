// The column sets of the track list views: which columns each view shows,
// how a change made in one view reaches the others, and the columns a view
// keeps for its list.
#include "gui/library/tracks/GUISongContainer.h"

#include "core/MessageBus.h"
#include "deck/DeckViewHooks.h"
#include "library/Crate.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr const char16_t* kCustomColumnsButton = u"Custom Crate Columns Button";

CGUISongContainer* gLibraryView = nullptr;

bool CustomColumnsOn()
{
    CDeckViewHooks* hooks = GetDeckViewHooks();
    return hooks && hooks->IsButtonOn(kCustomColumnsButton);
}

// Copies of the columns, so that the copy and the table change apart.
EntryDataColumnList CopiesOf(const EntryDataColumnList& columns)
{
    EntryDataColumnList copies;
    copies.reserve(columns.size());
    for (const EntryDataColumnPtr& column : columns)
        if (column)
            copies.push_back(std::make_shared<CEntryDataColumn>(*column));
    return copies;
}

struct SRebuild {
    bool withArt = false;    // the art column (67) is kept when `from` has it
    bool withNumber = true;  // the '#' column (34) is kept when `from` has it
    ColumnId fallbackSort = kColumnTitle;
    bool fallbackDescending = false;
};

// The model's default leading columns, then every column of `from` in its
// order: a user column the model already has moves to the end, a column it
// lacks is added at the end; each keeps the widths, fixed and user flags it
// has in `from`. The column `from` sorts by (or the fallback) sorts.
void RebuildModelColumns(CSongEntryDataTable& model, const EntryDataColumnList& from, const SRebuild& how)
{
    model.RemoveAllColumns();
    model.SetDefaultColumns();
    ColumnId sortColumn = 0;
    bool descending = false;
    for (const EntryDataColumnPtr& column : from) {
        if ((column->id == kColumnAlbumArtState && !how.withArt) ||
            (column->id == kColumnListPosition && !how.withNumber))
            continue;
        if (column->userColumn && model.HasColumn(column->id))
            model.RemoveColumn(column->id);
        if (!model.HasColumn(column->id))
            model.AddColumn(column->id);
        {
            std::lock_guard<CLock> hold(model.WorkingListLock());
            if (CEntryDataColumn* mine = model.FindColumn(column->id)) {
                mine->width = column->width;
                mine->maxWidth = column->maxWidth;
                mine->minWidth = column->minWidth;
                mine->fixed = column->fixed;
                mine->userColumn = column->userColumn;
            }
        }
        if (column->sorted) {
            sortColumn = column->id;
            descending = column->descending;
        }
    }
    if (sortColumn == 0 || !model.HasColumn(sortColumn)) {
        sortColumn = how.fallbackSort;
        descending = how.fallbackDescending;
    }
    model.SetSortColumn(sortColumn);
    if (model.IsSortDescending() != descending)
        model.ToggleSortDirection();
    model.PublishColumns();
    model.SetChanged(true);
}

} // namespace

CGUISongContainer* CGUISongContainer::GetLibraryView() { return gLibraryView; }

void* CGUISongContainer::ListObject() const
{
    // The list as the object it is (a crate compares the data with itself).
    return m_list ? dynamic_cast<void*>(m_list) : nullptr;
}

void CGUISongContainer::SetLibraryView(CGUISongContainer* view) { gLibraryView = view; }

void CGUISongContainer::ColumnsRebuilt()
{
    OnColumnsChanged();
    RequestSort();
    RequestGeometryUpdate();
    RequestExtentUpdate();
    MarkDirty();
}

void CGUISongContainer::RememberColumnSet()
{
    if (!m_songModel || !m_remembered)
        return;
    const EntryDataColumnList copies = CopiesOf(m_songModel->GetColumns());
    std::lock_guard<CLock> hold(m_remembered->WorkingListLock());
    m_remembered->CopyColumnsFrom(copies);
    m_remembered->PublishColumns();
}

void CGUISongContainer::ApplyColumnSet()
{
    if (CustomColumnsOn())
        ApplyOwnColumns();
    else if (!IsTrackStack())
        CopyLibraryColumns();
    if (IsLibraryView())
        RememberColumnSet();
}

void CGUISongContainer::ApplyOwnColumns()
{
    if (IsLibraryView() || !m_songModel || !m_remembered)
        return;
    m_ownColumns = true;
    EntryDataColumnList remembered;
    {
        std::lock_guard<CLock> hold(m_remembered->WorkingListLock());
        remembered = CopiesOf(m_remembered->GetColumns());
    }
    SRebuild how;
    how.withArt = m_songModel->IsArtColumnShown();
    RebuildModelColumns(*m_songModel, remembered, how);
    ColumnsRebuilt();
}

void CGUISongContainer::CopyLibraryColumns()
{
    CGUISongContainer* library = GetLibraryView();
    if (!library || library == this || !library->m_songModel || !m_songModel)
        return;
    m_ownColumns = false;
    m_columnSetChanged = false;
    SRebuild how;
    how.withArt = true;
    // A library view without a sort column: by '#', in this view's direction.
    how.fallbackSort = kColumnListPosition;
    how.fallbackDescending = m_songModel->IsSortDescending();
    RebuildModelColumns(*m_songModel, CopiesOf(library->m_songModel->GetColumns()), how);
    ColumnsRebuilt();
}

void CGUISongContainer::MarkColumnsChanged()
{
    m_columnSetChanged = true;
    MarkDirty();
}

void CGUISongContainer::SaveColumnSet()
{
    m_columnSetChanged = false;
    if (m_ownColumns || IsLibraryView() || IsTrackStack()) {
        RememberColumnSet();
        SendInternalMessage(kSaveWindowPreferences, ListObject(), this);
        if (IsLibraryView())
            SendInternalMessage(kCustomCrateColumnsButton, MessageData(1), this);
        RequestGeometryUpdate();
        return;
    }
    CGUISongContainer* library = GetLibraryView();
    if (!library || !library->m_songModel || !m_songModel)
        return;
    // The library view takes this view's columns; every sharing view then
    // copies them again.
    SRebuild how;
    how.withNumber = false;
    RebuildModelColumns(*library->m_songModel, CopiesOf(m_songModel->GetColumns()), how);
    library->ColumnsRebuilt();
    library->RequestFitColumns();
    SendInternalMessage(kCustomCrateColumnsButton, MessageData(0), this);
}

void CGUISongContainer::OnColumnsMenuChanged()
{
    CGUIEntryDataTable::OnColumnsMenuChanged();
    if (auto* crate = dynamic_cast<CCrate*>(m_list))
        crate->MarkChanged();
    RememberColumnSet();
    SendInternalMessage(kSaveWindowPreferences, ListObject(), this);
}

void CGUISongContainer::FitColumns()
{
    if (!m_importSeen)
        return;
    if (!m_ownColumns && !IsLibraryView() && !IsTrackStack())
        CopyColumnWidthsFromLibrary();
    CGUIEntryDataTable::FitColumns();
}

void CGUISongContainer::CopyColumnWidthsFromLibrary()
{
    CGUISongContainer* library = GetLibraryView();
    if (!library || library == this || !library->m_songModel || !m_songModel)
        return;
    const EntryDataColumnList theirs = CopiesOf(library->m_songModel->GetColumns());
    std::lock_guard<CLock> hold(m_songModel->WorkingListLock());
    for (const EntryDataColumnPtr& column : theirs) {
        CEntryDataColumn* mine = m_songModel->FindColumn(column->id);
        if (!mine)
            continue;
        mine->minWidth = column->minWidth;
        mine->maxWidth = column->maxWidth;
        mine->fixed = column->fixed;
        mine->width = std::max(column->minWidth, std::min(column->width, column->maxWidth));
    }
}
