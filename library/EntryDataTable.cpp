/*
 * Keeps a track table's column list, with its order, widths and sorting, and converts it to and
 * from the items of a layout record. Edits go to a working list of shared column objects;
 * PublishColumns copies the pointers to a second list, which readers fetch under its own lock. For
 * columns in both lists a width or sort change shows at once, while added, removed or moved
 * columns wait for the next publish. Methods call one another with the working lock held, so CLock
 * must be re-entrant. Where locks nest, the order is table, working, published.
 */
#include "library/EntryDataTable.h"

#include "core/MessageBus.h"
#include "library/songs/Entry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
const std::u16string kSortKey = u"sort";
const std::u16string kReverseSortKey = u"rsort";

// Parsing stops at the first character that is no digit, and text without a leading number gives
// 0, which the layout code takes as "not fixed". Characters beyond ASCII become '?' so that they
// end the number too.
int32_t ParseWidth(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text)
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return static_cast<int32_t>(std::strtol(narrow.c_str(), nullptr, 10));
}

std::u16string NumberText(int32_t value)
{
    std::u16string digits;
    for (char c : std::to_string(value))
        digits.push_back(static_cast<char16_t>(c));
    return digits;
}

std::u16string DisplayNameOf(ColumnId column)
{
    const char16_t* name = GetColumnDisplayName(column);
    return name ? std::u16string(name) : std::u16string();
}
} // namespace

void CEntryDataColumn::SetWidth(int32_t newWidth, bool isFixed)
{
    width = newWidth < minWidth ? minWidth : std::min(newWidth, maxWidth);
    fixed = isFixed;
}

void CEntryDataColumn::SetMaxWidth(int32_t newMaximum)
{
    maxWidth = std::max(newMaximum, minWidth);
    if (width > maxWidth && !fixed)
        width = maxWidth;
}

CEntryDataTable::CEntryDataTable() = default;

CEntryDataTable::~CEntryDataTable() = default;

// Waits while another thread holds the table lock, so a value does not change in the middle of a
// sort that runs under Lock().
void CEntryDataTable::SetEntryText(CEntry* entry, ColumnId column, const char16_t* text)
{
    if (!entry)
        return;
    std::lock_guard<CLock> hold(m_tableLock);
    entry->SetText(column, text, true);
}

void CEntryDataTable::SetEntryValue(CEntry* entry, ColumnId column, const void* bytes)
{
    if (!entry)
        return;
    std::lock_guard<CLock> hold(m_tableLock);
    entry->SetValue(column, bytes, true);
}

size_t CEntryDataTable::IndexOf(ColumnId column) const
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i]->id == column)
            return i;
    }
    return m_columns.size();
}

CEntryDataColumn* CEntryDataTable::FindColumn(ColumnId column)
{
    const size_t index = IndexOf(column);
    return index < m_columns.size() ? m_columns[index].get() : nullptr;
}

// A column already in the list keeps its place and settings, so an id occurs once; the table
// counts as changed either way.
void CEntryDataTable::AddColumn(ColumnId column)
{
    std::lock_guard<CLock> hold(m_workingLock);
    if (!FindColumn(column))
        m_columns.push_back(std::make_shared<CEntryDataColumn>(column));
    m_changed = true;
}

void CEntryDataTable::AddColumnWithWidth(ColumnId column, int32_t width, bool fixed)
{
    AddColumn(column);
    SetColumnWidth(column, width, fixed);
}

void CEntryDataTable::RemoveColumnLocked(size_t index)
{
    // This reference keeps the column alive through the message, although the list has already let
    // it go.
    EntryDataColumnPtr column = m_columns[index];
    m_columns.erase(m_columns.begin() + static_cast<std::ptrdiff_t>(index));
    SendInternalMessage(kDeletingEntryDataTableColumn, column.get(), this);
}

void CEntryDataTable::RemoveColumn(ColumnId column)
{
    std::lock_guard<CLock> hold(m_workingLock);
    const size_t index = IndexOf(column);
    if (index < m_columns.size())
        RemoveColumnLocked(index);
    m_changed = true;
}

void CEntryDataTable::RemoveAllColumns()
{
    std::lock_guard<CLock> hold(m_workingLock);
    while (!m_columns.empty())
        RemoveColumnLocked(m_columns.size() - 1);
}

void CEntryDataTable::MoveColumnAfterLocked(ColumnId column, ColumnId after)
{
    const size_t index = IndexOf(column);
    if (index == m_columns.size() || column == after)
        return;
    // The target is looked up after the erase because the erase shifts the indexes. Moving A
    // behind C in [A, B, C] leaves [B, C], finds C at 1 and inserts at 2: [B, C, A].
    EntryDataColumnPtr moving = m_columns[index];
    m_columns.erase(m_columns.begin() + static_cast<std::ptrdiff_t>(index));
    const size_t target = IndexOf(after);
    const size_t insertAt = target < m_columns.size() ? target + 1 : 0;
    m_columns.insert(m_columns.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(moving));
}

void CEntryDataTable::MoveColumnAfter(ColumnId column, ColumnId after)
{
    std::lock_guard<CLock> hold(m_workingLock);
    MoveColumnAfterLocked(column, after);
    m_changed = true;
}

bool CEntryDataTable::HasColumn(ColumnId column)
{
    std::lock_guard<CLock> hold(m_workingLock);
    return FindColumn(column) != nullptr;
}

// Copies pointers, not columns: a later width or sort change through either list reaches the
// other.
void CEntryDataTable::CopyColumnsFrom(const EntryDataColumnList& columns)
{
    std::lock_guard<CLock> hold(m_workingLock);
    m_columns = columns;
    m_changed = true;
}

void CEntryDataTable::SetUserColumn(ColumnId column, bool user)
{
    std::lock_guard<CLock> hold(m_workingLock);
    if (CEntryDataColumn* found = FindColumn(column))
        found->userColumn = user;
}

void CEntryDataTable::SetColumnWidth(ColumnId column, int32_t width, bool fixed)
{
    std::lock_guard<CLock> hold(m_workingLock);
    CEntryDataColumn* found = FindColumn(column);
    if (!found)
        return;
    if (width > 0) {
        // The maximum has to rise first, or SetWidth would cut the new width to the old limit. A
        // fixed 120 on a new column (maximum 2) sets the maximum to 121, then the width to 120.
        if (fixed)
            found->SetMaxWidth(width + 1);
        found->SetWidth(width, fixed);
    } else {
        found->fixed = false;
        found->width = std::max(found->maxWidth, found->minWidth);
    }
}

int32_t CEntryDataTable::GetColumnWidth(ColumnId column)
{
    std::lock_guard<CLock> hold(m_workingLock);
    CEntryDataColumn* found = FindColumn(column);
    return found ? found->width : 0;
}

EntryDataColumnList CEntryDataTable::GetColumns()
{
    std::lock_guard<CLock> hold(m_workingLock);
    return m_columns;
}

// Clears every flag first, so at most one column sorts. The direction stays with each column, so
// one that sorts again resumes its last direction. An id that is not in the list leaves the table
// without a sort column.
void CEntryDataTable::SetSortColumn(ColumnId column)
{
    std::lock_guard<CLock> hold(m_workingLock);
    for (const EntryDataColumnPtr& each : m_columns)
        each->sorted = false;
    if (CEntryDataColumn* found = FindColumn(column))
        found->sorted = true;
}

void CEntryDataTable::SortByColumn(ColumnId column)
{
    ColumnId request = column;
    bool flip = false;
    {
        std::lock_guard<CLock> hold(m_workingLock);
        if (column == kNextSortColumn) {
            bool moved = false;
            // The step to the next column starts from the first five columns. With six columns and
            // the fifth sorted, the sixth is next; when the sorted column is the last one, lies
            // beyond the fifth or does not exist, the sort goes to the third column.
            for (size_t i = 0; i < m_columns.size() && i < 5; ++i) {
                if (!m_columns[i]->sorted)
                    continue;
                if (i + 1 < m_columns.size()) {
                    request = m_columns[i + 1]->id;
                    moved = true;
                }
                break;
            }
            if (!moved && m_columns.size() >= 3)
                request = m_columns[2]->id;
        } else if (CEntryDataColumn* found = FindColumn(column)) {
            // Direction turns only when the requested column already sorts; this must be read
            // before SetSortColumn resets the flags.
            flip = found->sorted;
        }
    }
    SetSortColumn(request);
    if (flip)
        ToggleSortDirection();
}

ColumnId CEntryDataTable::GetSortColumn()
{
    std::lock_guard<CLock> hold(m_workingLock);
    for (const EntryDataColumnPtr& each : m_columns) {
        if (each->sorted)
            return each->id;
    }
    return 0;
}

bool CEntryDataTable::IsSortDescending()
{
    std::lock_guard<CLock> hold(m_workingLock);
    for (const EntryDataColumnPtr& each : m_columns) {
        if (each->sorted)
            return each->descending;
    }
    return false;
}

void CEntryDataTable::ToggleSortDirection()
{
    std::lock_guard<CLock> hold(m_workingLock);
    for (const EntryDataColumnPtr& each : m_columns) {
        if (each->sorted)
            each->descending = !each->descending;
    }
}

// Must be paired with Unlock on the same thread; until then SetEntryText, SetEntryValue and
// SaveColumnLayout wait on other threads.
void CEntryDataTable::Lock()
{
    m_tableLock.Enter();
}

void CEntryDataTable::Unlock()
{
    m_tableLock.Leave();
}

ColumnId CEntryDataTable::LastNonUserColumn() const
{
    for (size_t i = m_columns.size(); i-- > 0;) {
        if (!m_columns[i]->userColumn)
            return m_columns[i]->id;
    }
    return 0;
}

void CEntryDataTable::SaveColumnLayout(CRecordItemList& record)
{
    std::lock_guard<CLock> table(m_tableLock);
    std::lock_guard<CLock> hold(m_workingLock);
    const ColumnId sortColumn = GetSortColumn();
    record.emplace_back(IsSortDescending() ? kReverseSortKey : kSortKey, DisplayNameOf(sortColumn));
    for (const EntryDataColumnPtr& each : m_columns) {
        if (!each->userColumn)
            continue;
        // An unfixed column is stored as "0", which LoadColumnLayout reads back as not fixed; a
        // fixed width of 120 is stored as "120".
        record.emplace_back(DisplayNameOf(each->id), each->fixed ? NumberText(each->width) : std::u16string(u"0"));
    }
}

void CEntryDataTable::LoadColumnLayout(const CRecordItemList* record)
{
    if (!record)
        return;
    // Starting from new column objects matters twice: the published list keeps its old ones
    // untouched during the load, and each direction starts ascending, so a single toggle below
    // makes "rsort" descending.
    RemoveAllColumns();
    SetDefaultColumns();
    {
        std::lock_guard<CLock> hold(m_workingLock);
        bool anchorKnown = false;
        ColumnId anchor = 0;
        // Rebuilds the record's order around the default columns. The anchor is the column placed
        // last, at first the last non-user one. From [status, colour, title], the items artist and
        // title append artist, then move title behind it: [status, colour, artist, title].
        for (const CRecordItem& item : *record) {
            const ColumnId column = ColumnIdFromDisplayName(item.key.c_str());
            if (column == 0)
                continue;
            const int32_t width = ParseWidth(item.value);
            const bool fixed = width > 0;
            if (FindColumn(column)) {
                if (!anchorKnown) {
                    anchor = LastNonUserColumn();
                    anchorKnown = anchor != 0;
                }
                SetColumnWidth(column, width, fixed);
                MoveColumnAfterLocked(column, anchor);
            } else {
                AddColumnWithWidth(column, width, fixed);
            }
            anchor = column;
            anchorKnown = true;
        }
    }
    // Runs after the columns are in place, since SetSortColumn cannot mark one that is absent. A
    // sort name that gives no column falls back to the title.
    for (const CRecordItem& item : *record) {
        const bool reverse = item.key == kReverseSortKey;
        if (item.key != kSortKey && !reverse)
            continue;
        const ColumnId column = ColumnIdFromDisplayName(item.value.c_str());
        SetSortColumn(column != 0 ? column : kColumnTitle);
        if (reverse)
            ToggleSortDirection();
    }
    PublishColumns();
    m_changed = true;
}

void CEntryDataTable::ApplyColumnItem(const CRecordItem& item)
{
    ColumnId column = 0;
    for (ColumnId id = 0; id < kColumnCount; ++id) {
        const char16_t* name = GetColumnDisplayName(id);
        if (name && item.key == name) {
            column = id;
            break;
        }
    }
    if (column != 0) {
        const int32_t width = ParseWidth(item.value);
        std::lock_guard<CLock> hold(m_workingLock);
        const size_t index = IndexOf(column);
        // Removing and appending again puts the column last, so items applied one after another
        // end up in their own order. The new object also drops any earlier sort flag. Holding the
        // lock across both steps hides the gap from other threads.
        if (index < m_columns.size())
            RemoveColumnLocked(index);
        AddColumnWithWidth(column, width, width > 0);
    }
    m_changed = true;
}

void CEntryDataTable::PublishColumns()
{
    std::lock_guard<CLock> working(m_workingLock);
    std::lock_guard<CLock> published(m_publishedLock);
    m_published = m_columns;
}

// Does not touch the working lock, so readers are not held up while a layout is being rebuilt.
EntryDataColumnList CEntryDataTable::GetPublishedColumns()
{
    std::lock_guard<CLock> published(m_publishedLock);
    return m_published;
}

// ---- Song tables.

CSongEntryDataTable::CSongEntryDataTable(bool numbered) : m_numbered(numbered)
{
    // In a constructor this call reaches this class's version, not an override in a derived class.
    // Without a default list from the message, the published list stays empty until PublishColumns
    // is called.
    SetDefaultColumns();
    if (!numbered)
        return;
    EntryDataColumnList defaults;
    if (SendInternalMessage(kGetDefaultColumns, &defaults, this) && !defaults.empty())
        ApplyDefaultColumnList(defaults);
}

void CSongEntryDataTable::SetDefaultColumns()
{
    // New columns start as user columns, so the flag is cleared afterwards; SaveColumnLayout then
    // leaves these out and a load gets them from here.
    auto addFixedPart = [this](ColumnId column, int32_t width) {
        AddColumnWithWidth(column, width, false);
        SetUserColumn(column, false);
    };
    addFixedPart(kColumnStatus, 16);
    addFixedPart(kColumnTrackColour, 16);
    if (m_numbered)
        addFixedPart(kColumnListPosition, 16);
    // SetArtColumnShown just sets the flag; the art column appears when this method next runs.
    if (m_artShown)
        addFixedPart(kColumnAlbumArtState, 50);
    AddColumnWithWidth(kColumnTitle, 250, false);
    SetUserColumn(kColumnTitle, true);
}

void CSongEntryDataTable::AddDefaultColumnSet()
{
    SetDefaultColumns();
    for (ColumnId column : {kColumnArtist, kColumnAlbum, kColumnLengthText, kColumnComment})
        AddColumn(column);
}

// Takes over the ids, their order and the sorted column, but not widths or direction. The sender's
// column objects are not adopted, and its list is emptied.
void CSongEntryDataTable::ApplyDefaultColumnList(EntryDataColumnList& list)
{
    ColumnId sortColumn = 0;
    {
        std::lock_guard<CLock> hold(m_workingLock);
        bool anchorKnown = false;
        ColumnId anchor = 0;
        for (const EntryDataColumnPtr& record : list) {
            if (!record || record->id == 0)
                continue;
            if (FindColumn(record->id)) {
                if (!anchorKnown) {
                    anchor = LastNonUserColumn();
                    anchorKnown = anchor != 0;
                }
                MoveColumnAfterLocked(record->id, anchor);
            } else {
                AddColumnWithWidth(record->id, 0, false);
            }
            anchor = record->id;
            anchorKnown = true;
            if (record->sorted)
                sortColumn = record->id;
        }
        list.clear();
        // The list may have placed the position column among the others; this puts it back behind
        // the colour column.
        if (FindColumn(kColumnListPosition))
            MoveColumnAfterLocked(kColumnListPosition, kColumnTrackColour);
    }
    SetSortColumn(sortColumn != 0 ? sortColumn : kColumnTitle);
    PublishColumns();
}
