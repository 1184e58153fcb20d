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
    // The value of one column as Read gives it (null entry: missing);
    // `lowerCase` as a text column's bit in Values::lowerCase.
    static const void* ReadColumn(CEntry* entry, ColumnId column, bool& lowerCase);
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
// compared columns' numbers are left there. The ranks of a text column's
// texts are kept for every table (a few columns) and serve any later sort
// whose texts they all hold.
using SortColumnRanks = std::array<std::vector<uint32_t>, kMaxSortKeyColumns>;
std::vector<uint32_t> SortedRowOrder(const CTableSortKeys& keys, const std::vector<CTableSortKeys::Values>& values,
                                     const std::vector<bool>& present, SortColumnRanks* ranks = nullptr);

// Each entry's values (CTableSortKeys::Read), read by a few threads at once
// in a long list (each entry's store locks itself as it is read).
std::vector<CTableSortKeys::Values> ReadSortValues(const CTableSortKeys& keys, const std::vector<CEntry*>& entries,
                                                   uint32_t skipped = 0);

// Drops the text ranks kept for every table (see SortedRowOrder): for
// benchmarks that measure a first sort.
void ForgetKeptTextRanks();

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
// Reading a value costs a row far more than reading the next value of the
// same row (the row's records are fetched once), so the values of the other
// columns a view shows are read along with the ones a sort needs, and may be
// read ahead a slice of rows at a time (ReadAhead, in idle ticks): a later
// first sort by such a column only ranks them. Values read are kept while
// the rows, their entries, every stored value and every sort text stay the
// same (a value read is a pointer into its entry).
//
// Threads: as SortTableRows (the caller holds the model's lock).
class CTableSortCache {
public:
    // Sorts the rows (pointers) as SortTableRows does; `rowsGeneration`
    // counts the changes of the row list. The values of `alsoRead` that
    // have no numbers are read along if values are read at all.
    template <class Row, class EntryOf>
    void Sort(std::vector<Row*>& rows, ColumnId column, bool descending, EntryOf entryOf, uint64_t rowsGeneration,
              const std::vector<ColumnId>& alsoRead = {})
    {
        const CTableSortKeys keys(column, descending);
        std::vector<CEntry*> entries;
        Begin(rows, entryOf, rowsGeneration, entries);
        SortColumnRanks ranks;
        const uint32_t taken = TakeRanks(keys, ranks);
        // The compared columns without numbers, and the others shown but
        // those whose numbers were just taken.
        std::vector<ColumnId> needed;
        for (size_t index = 0; index < keys.ColumnCount(); ++index)
            if ((taken >> index & 1u) == 0 && keys.ComparatorAt(index) != nullptr)
                needed.push_back(keys.ColumnAt(index));
        for (ColumnId shown : alsoRead) {
            bool numbered = false;
            for (size_t index = 0; index < keys.ColumnCount(); ++index)
                numbered = numbered || ((taken >> index & 1u) != 0 && keys.ColumnAt(index) == shown);
            if (!numbered)
                needed.push_back(shown);
        }
        ReadValues(entries, needed, entries.size());
        std::vector<CTableSortKeys::Values> values(rows.size());
        TakeValues(keys, taken, values);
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
    // Reads the values of `columns` (those without kept numbers or values)
    // for up to `count` more rows; true when every one of them is read.
    template <class Row, class EntryOf>
    bool ReadAhead(const std::vector<Row*>& rows, const std::vector<ColumnId>& columns, EntryOf entryOf,
                   uint64_t rowsGeneration, size_t count)
    {
        std::vector<CEntry*> entries;
        Begin(rows, entryOf, rowsGeneration, entries);
        return ReadValues(entries, columns, count);
    }
    void Clear();
    // How many columns' numbers are kept (for tests).
    size_t KeptColumnCount() const { return m_columns.size(); }
    // How many columns' values are read for every row (for tests).
    size_t ReadColumnCount() const;

private:
    template <class Row, class EntryOf>
    void Begin(const std::vector<Row*>& rows, EntryOf entryOf, uint64_t rowsGeneration, std::vector<CEntry*>& entries)
    {
        std::vector<const void*> ids(rows.size());
        entries.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            ids[i] = rows[i];
            entries[i] = entryOf(rows[i]);
        }
        Begin(std::move(ids), entries, rowsGeneration);
    }
    // Reads the values of up to `count` more rows of each column in
    // `columns` that has no numbers (a few threads at once); true when every
    // one of them is read for every row.
    bool ReadValues(const std::vector<CEntry*>& entries, const std::vector<ColumnId>& columns, size_t count);
    // The values read of the key columns not in `taken`, into `values`.
    void TakeValues(const CTableSortKeys& keys, uint32_t taken, std::vector<CTableSortKeys::Values>& values) const;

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
    // Values read, in the order of m_readEntries (the rows' order when the
    // first of them was read), rows [0, rows) of each; a sort reorders only
    // m_readIndex (row i's values are at m_readIndex[i]).
    struct ReadColumn {
        ColumnId column = 0;
        size_t rows = 0;
        std::vector<const void*> values;
        std::vector<uint8_t> lowerCase;
    };
    std::vector<ReadColumn> m_read;
    std::vector<CEntry*> m_readEntries;
    std::vector<uint32_t> m_readIndex;
    std::vector<const void*> m_rows;
    std::vector<CEntry*> m_entries;
    uint64_t m_rowsGeneration = 0;
    uint32_t m_changeCount = 0;
    uint32_t m_valueChangeCount = 0;
    uint64_t m_uses = 0;
};
