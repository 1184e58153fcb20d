#pragma once

#include "core/Lock.h"
#include "library/RecordManager.h"
#include "library/songs/ColumnVocabulary.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CEntry;

// One column of a track table: its id, width limits, whether the stored
// layout keeps it (user column), whether the table sorts by it and in which
// direction, and whether the user fixed its width. Shared between a table's
// working and published lists.
struct CEntryDataColumn {
    explicit CEntryDataColumn(ColumnId columnId) : id(columnId) {}

    // Below the minimum: the minimum; else at most the maximum.
    void SetWidth(int32_t newWidth, bool isFixed);
    // The maximum becomes the larger of the width and the minimum; an unfixed
    // column wider than that drops to it.
    void SetMaxWidth(int32_t newMaximum);

    ColumnId id;
    int32_t width = 2;
    int32_t maxWidth = 2;
    int32_t minWidth = 2;
    bool userColumn = true;
    bool sorted = false;
    bool descending = false;
    bool fixed = false;
};
using EntryDataColumnPtr = std::shared_ptr<CEntryDataColumn>;
using EntryDataColumnList = std::vector<EntryDataColumnPtr>;

// CEntryDataTable: the column model of a track table: which columns, in
// which order, how wide, which one sorts and in which direction, and the
// layout record ("sort" or "rsort", then one item per user column) kept in
// the preference files. It holds no rows.
//
// Threads: every column operation takes the working list's lock for its own
// duration (FindColumn expects the caller to hold it); PublishColumns takes
// the working list's lock, then the published list's. The browser holds the
// table lock (Lock/Unlock) while it sorts or draws rows. kDeletingEntryData-
// TableColumn is sent with the working list's lock held: receivers must not
// change the columns.
class CEntryDataTable {
public:
    // The column id that asks SortByColumn for the column after the sorted one.
    static constexpr ColumnId kNextSortColumn = kColumnCount;

    CEntryDataTable();
    virtual ~CEntryDataTable();
    CEntryDataTable(const CEntryDataTable&) = delete;
    CEntryDataTable& operator=(const CEntryDataTable&) = delete;

    // Under the table lock, change the entry's value with notification.
    virtual void SetEntryText(CEntry* entry, ColumnId column, const char16_t* text);
    virtual void SetEntryValue(CEntry* entry, ColumnId column, const void* bytes);

    virtual void AddColumnWithWidth(ColumnId column, int32_t width, bool fixed);
    virtual void AddColumn(ColumnId column);
    virtual void RemoveColumn(ColumnId column);
    // Behind `after`, or to the front when `after` is not in the list.
    virtual void MoveColumnAfter(ColumnId column, ColumnId after);
    virtual bool HasColumn(ColumnId column);
    virtual void CopyColumnsFrom(const EntryDataColumnList& columns);
    virtual void SetUserColumn(ColumnId column, bool user);
    virtual bool IsChanged() const { return m_changed.load(); }
    virtual void SetChanged(bool changed) { m_changed.store(changed); }
    virtual void SetColumnWidth(ColumnId column, int32_t width, bool fixed);
    // 0 when the column is not in the list.
    virtual int32_t GetColumnWidth(ColumnId column);
    // A copy of the working list.
    virtual EntryDataColumnList GetColumns();
    virtual void SetSortColumn(ColumnId column);
    // The header click; kNextSortColumn moves the sort to the next column.
    virtual void SortByColumn(ColumnId column);
    virtual ColumnId GetSortColumn();
    virtual bool IsSortDescending();
    virtual void ToggleSortDirection();
    virtual void RemoveAllColumns();
    virtual void SetDefaultColumns() {}
    virtual void Lock();
    virtual void Unlock();
    virtual bool IsLocked() const { return m_tableLock.IsHeld(); }
    virtual void AddDefaultColumnSet() { SetDefaultColumns(); }
    virtual void SaveColumnLayout(CRecordItemList& record);
    // Nothing for a null record.
    virtual void LoadColumnLayout(const CRecordItemList* record);
    virtual void ApplyColumnItem(const CRecordItem& item);
    virtual void PublishColumns();
    virtual EntryDataColumnList GetPublishedColumns();
    // Expects the working list's lock held; null when absent.
    virtual CEntryDataColumn* FindColumn(ColumnId column);

    CLock& WorkingListLock() { return m_workingLock; }

protected:
    size_t IndexOf(ColumnId column) const; // npos-like: m_columns.size()
    // The last column whose user-column flag is clear; none: 0.
    ColumnId LastNonUserColumn() const;
    void RemoveColumnLocked(size_t index);
    void MoveColumnAfterLocked(ColumnId column, ColumnId after);

    std::atomic<bool> m_changed{false};
    EntryDataColumnList m_columns;
    EntryDataColumnList m_published;
    CLock m_workingLock;
    CLock m_publishedLock;
    CLock m_tableLock;
};

// The model of the song tables (library, crates, audio CD): status and
// colour columns, "#" when numbered, art when shown, then the song title.
class CSongEntryDataTable : public CEntryDataTable {
public:
    // A numbered table asks the browser for its default column list
    // (kGetDefaultColumns with an EntryDataColumnList as data).
    explicit CSongEntryDataTable(bool numbered);

    void SetDefaultColumns() override;
    void AddDefaultColumnSet() override;
    virtual void SetArtColumnShown(bool shown) { m_artShown = shown; }
    virtual bool IsArtColumnShown() const { return m_artShown; }
    bool IsNumbered() const { return m_numbered; }

private:
    void ApplyDefaultColumnList(EntryDataColumnList& list);

    bool m_numbered;
    bool m_artShown = false;
};
