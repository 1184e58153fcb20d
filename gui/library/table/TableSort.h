#pragma once

#include "library/songs/ColumnVocabulary.h"
#include "library/songs/NaturalCompare.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

class CEntry;

// How the library tables order their rows: by the model's sort column,
// then by a fixed chain of tie-break columns that depends on that column
// (song: artist, album, track, location, filename; artist: album, track,
// song, location, filename; ...). The chain ends where it would come back to
// a column already compared, so rows equal in every column of it compare
// equal. Descending reverses the whole order, tie-breaks included.
//
// The rows' compared values are read once before sorting (the stored value,
// or for text columns the source of the sort text, lower-cased as it is
// compared where the sort text is its lower-case form), so the comparison
// allocates nothing and changes nothing; it is a strict weak order and the
// sort is stable.
//
// Threads: the caller holds the table model's lock while the values are
// read and the rows are sorted (GUI thread). A long list is read, ranked and
// sorted by a few threads at once, all done when the call returns.

// The most columns a comparison looks at: the sort column and its chain.
constexpr size_t kMaxSortKeyColumns = 8;

// The tie-break chain of a primary sort column, in comparison order.
std::vector<ColumnId> SortTieBreakChain(ColumnId primary);

// The columns a row is compared by and the comparator of each.
class CTableSortKeys {
public:
    CTableSortKeys(ColumnId primary, bool descending);

    size_t ColumnCount() const { return m_count; }
    ColumnId ColumnAt(size_t index) const { return m_columns[index]; }
    bool IsDescending() const { return m_descending; }

    // The values of one entry (null entry: all missing). A text column's
    // value is its sort text's source: with the column's bit in `lowerCase`
    // set, the sort text is that text in lower case.
    struct Values {
        std::array<const void*, kMaxSortKeyColumns> value{};
        uint32_t lowerCase = 0;
        const void*& operator[](size_t index) { return value[index]; }
        const void* operator[](size_t index) const { return value[index]; }
        bool IsLowerCase(size_t index) const { return (lowerCase >> index & 1u) != 0; }
    };
    // Columns whose bit is set in `skipped` are not read (left missing).
    Values Read(CEntry* entry, uint32_t skipped = 0) const;
    // -1, 0 or 1: the first column that differs decides; a column without
    // comparator compares equal; a row without entry comes after the others.
    int Compare(const Values& a, bool aPresent, const Values& b, bool bPresent) const;
    // Whether column `index` compares texts (natural order).
    bool IsTextColumn(size_t index) const { return m_comparators[index] == &CompareTextValues; }
    ColumnComparator ComparatorAt(size_t index) const { return m_comparators[index]; }

private:
    std::array<ColumnId, kMaxSortKeyColumns> m_columns{};
    std::array<ColumnComparator, kMaxSortKeyColumns> m_comparators{};
    std::array<bool, kMaxSortKeyColumns> m_rawValue{};
    size_t m_count = 0;
    bool m_descending = false;
};

// The order of rows given their values (null entry: not present): row
// indices, sorted, ties in index order. Text columns are compared through
// ranks of their distinct texts, so equal texts, common in a library (one
// artist, many tracks), are compared once, not at every step of the sort.
// With `ranks`, a compared column whose entry there holds a number for
// every row takes those numbers (its values need not be read); the other
// compared columns' numbers are left there.
using SortColumnRanks = std::array<std::vector<uint32_t>, kMaxSortKeyColumns>;
std::vector<uint32_t> SortedRowOrder(const CTableSortKeys& keys, const std::vector<CTableSortKeys::Values>& values,
                                     const std::vector<bool>& present, SortColumnRanks* ranks = nullptr);

// Each entry's values (CTableSortKeys::Read), read by a few threads at once
// in a long list (each entry's store locks itself as it is read).
std::vector<CTableSortKeys::Values> ReadSortValues(const CTableSortKeys& keys, const std::vector<CEntry*>& entries,
                                                   uint32_t skipped = 0);

// Sorts rows in place by the column; `entryOf` gives a row's entry (may be
// null). Stable: rows that compare equal keep their order.
template <class Row, class EntryOf>
void SortTableRows(std::vector<Row>& rows, ColumnId column, bool descending, EntryOf entryOf)
{
    const CTableSortKeys keys(column, descending);
    std::vector<CEntry*> entries(rows.size());
    std::vector<bool> present(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        entries[i] = entryOf(rows[i]);
        present[i] = entries[i] != nullptr;
    }
    const std::vector<CTableSortKeys::Values> values = ReadSortValues(keys, entries);
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (uint32_t index : SortedRowOrder(keys, values, present))
        sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

// CTableSortCache: what a table view keeps from one sort of its rows to the
// next: each compared column's numbers (see SortedRowOrder) in the rows'
// order, taken along as the rows are reordered, so that a sort by a column
// sorted before, or one whose tie-break columns were, reads no value and
// ranks nothing. The numbers serve while the rows and their entries stay the
// same (the row list's change count, the rows and entries compared one by
// one) and, for a text column, every sort text (the sort text change count),
// for another column every stored value (the value change count); otherwise
// they are made again. The order is the one SortTableRows gives.
//
// Threads: as SortTableRows (the caller holds the model's lock).
class CTableSortCache {
public:
    // Sorts the rows (pointers) as SortTableRows does; `rowsGeneration`
    // counts the changes of the row list.
    template <class Row, class EntryOf>
    void Sort(std::vector<Row*>& rows, ColumnId column, bool descending, EntryOf entryOf, uint64_t rowsGeneration)
    {
        const CTableSortKeys keys(column, descending);
        std::vector<const void*> ids(rows.size());
        std::vector<CEntry*> entries(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            ids[i] = rows[i];
            entries[i] = entryOf(rows[i]);
        }
        Begin(std::move(ids), entries, rowsGeneration);
        SortColumnRanks ranks;
        const uint32_t skipped = TakeRanks(keys, ranks);
        std::vector<CTableSortKeys::Values> values = ReadSortValues(keys, entries, skipped);
        std::vector<bool> present(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            present[i] = entries[i] != nullptr;
        const std::vector<uint32_t> order = SortedRowOrder(keys, values, present, &ranks);
        Keep(keys, ranks, order);
        std::vector<Row*> sorted(rows.size());
        for (size_t i = 0; i < order.size(); ++i)
            sorted[i] = rows[order[i]];
        rows.swap(sorted);
    }
    void Clear();
    // How many columns' numbers are kept (for tests).
    size_t KeptColumnCount() const { return m_columns.size(); }

private:
    // The columns kept at most (4 bytes a row each).
    static constexpr size_t kMaxColumns = 16;

    // Drops the kept numbers unless they belong to these rows and entries
    // and what they were made of is unchanged.
    void Begin(std::vector<const void*> rows, const std::vector<CEntry*>& entries, uint64_t rowsGeneration);
    // Moves the kept numbers of the keys' compared columns into `ranks`; the
    // bits of those columns.
    uint32_t TakeRanks(const CTableSortKeys& keys, SortColumnRanks& ranks);
    // Keeps the compared columns' numbers and takes every kept column into
    // the new order (`order[i]`: the row now at i).
    void Keep(const CTableSortKeys& keys, SortColumnRanks& ranks, const std::vector<uint32_t>& order);

    struct Column {
        ColumnId column = 0;
        bool text = false; // ranks of sort texts, else numbers of values
        uint64_t lastUse = 0;
        std::vector<uint32_t> ranks;
    };
    std::vector<Column> m_columns;
    std::vector<const void*> m_rows;
    std::vector<CEntry*> m_entries;
    uint64_t m_rowsGeneration = 0;
    uint32_t m_changeCount = 0;
    uint32_t m_valueChangeCount = 0;
    uint64_t m_uses = 0;
};
