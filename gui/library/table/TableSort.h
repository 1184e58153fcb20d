#pragma once

#include "library/songs/ColumnVocabulary.h"
#include "library/songs/NaturalCompare.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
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
// sorted by a few threads at once, all done when the call returns; or its
// values are copied out (CTableSortWork) and ranked and sorted on a worker
// thread (CTableSortWorker) while the table goes on.

// A text column's value as the sort keeps it, in the one word of a value:
// where the text starts and, for a text read where it is stored that goes
// on past its own end (the head of a longer text, as a song's folder is of
// its path, see CEntry::GetSortTextStart), its length in units in the
// word's top 16 bits; none there: the text ends at its terminator. User
// space addresses fit in 48 bits (as the value store's slots hold them too).
namespace sorttext {
// The word of a text as GetSortTextStart gives it (null text: null); null
// too for a text no word can hold, which the caller then reads as a
// terminated text.
const void* WordOf(const char16_t* text, size_t limit);
// Where the word's text starts (null: none), `limit` as WordOf took it.
const char16_t* StartOf(const void* word, size_t& limit);
// The word's text; a view without data for none.
std::u16string_view ViewOf(const void* word);
} // namespace sorttext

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
    // value is its sort text's source, read where it is stored (a
    // sorttext word): with the column's bit in `lowerCase` set, the sort
    // text is that text in lower case.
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
    // The same with the column's comparator (GetColumnComparator) given,
    // for readers of many rows.
    static const void* ReadColumn(CEntry* entry, ColumnId column, ColumnComparator comparator, bool& lowerCase);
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
// With `stop` set (by another thread) the work ends early and gives no
// order (empty).
using SortColumnRanks = std::array<std::vector<uint32_t>, kMaxSortKeyColumns>;
std::vector<uint32_t> SortedRowOrder(const CTableSortKeys& keys, const std::vector<CTableSortKeys::Values>& values,
                                     const std::vector<bool>& present, SortColumnRanks* ranks = nullptr,
                                     const std::atomic<bool>* stop = nullptr);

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

// CTableSortWork: one sort of a table's rows taken out of the table: the
// keys, each row's compared values, the numbers of the compared columns
// that had them, and once run the rows' new order. Made by
// CTableSortCache::Prepare and taken back by CTableSortCache::Finish. A work
// whose values are its own copies (Prepare with `own` set) reads nothing of
// the entries or rows, so it may run on any thread while the table goes on
// changing: the rows are only compared with the table's when it is taken
// back.
class CTableSortWork {
public:
    CTableSortWork(ColumnId column, bool descending) : m_keys(column, descending) {}
    CTableSortWork(const CTableSortWork&) = delete;
    CTableSortWork& operator=(const CTableSortWork&) = delete;

    // Ranks the compared columns without numbers and sorts; false when
    // `stop` was set before the order was made (no order then).
    bool Run(const std::atomic<bool>* stop = nullptr);
    const CTableSortKeys& Keys() const { return m_keys; }
    size_t RowCount() const { return m_rows.size(); }
    // The rows' new order after Run (`Order()[i]`: the row now at i).
    const std::vector<uint32_t>& Order() const { return m_order; }

private:
    friend class CTableSortCache;
    // The values read point into the entries: copies of them take their
    // place (a few threads at once in a long list).
    void CopyValues();

    CTableSortKeys m_keys;
    std::vector<CTableSortKeys::Values> m_values;
    std::vector<bool> m_present;
    SortColumnRanks m_ranks;
    std::vector<uint32_t> m_order;
    // The rows as they were when the work was taken out (compared, never
    // followed) and what the kept numbers were made of then.
    std::vector<const void*> m_rows;
    uint64_t m_rowsGeneration = 0;
    uint32_t m_changeCount = 0;
    uint32_t m_valueChangeCount = 0;
    // The copies: each text column's texts (a block for each part of the
    // rows), every other compared value in 8 bytes a row.
    std::vector<std::vector<char16_t>> m_texts;
    std::array<std::vector<uint64_t>, kMaxSortKeyColumns> m_numbers;
};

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
// Threads: as SortTableRows (the caller holds the model's lock); a work
// taken out with copies of its values runs on any thread meanwhile.
class CTableSortCache {
public:
    // Sorts the rows (pointers) as SortTableRows does; `rowsGeneration`
    // counts the changes of the row list. The values of `alsoRead` that
    // have no numbers are read along if values are read at all.
    template <class Row, class EntryOf>
    void Sort(std::vector<Row*>& rows, ColumnId column, bool descending, EntryOf entryOf, uint64_t rowsGeneration,
              const std::vector<ColumnId>& alsoRead = {})
    {
        const std::unique_ptr<CTableSortWork> work =
            Prepare(rows, column, descending, entryOf, rowsGeneration, alsoRead, false);
        work->Run();
        Finish(*work, rows, rowsGeneration);
    }
    // The sort Sort does, taken out to be run apart (CTableSortWork::Run):
    // the values are read now and with `own` copied into the work. The
    // numbers the cache keeps stay kept (copied into the work) with `own`,
    // else they move into the work.
    template <class Row, class EntryOf>
    std::unique_ptr<CTableSortWork> Prepare(const std::vector<Row*>& rows, ColumnId column, bool descending,
                                            EntryOf entryOf, uint64_t rowsGeneration,
                                            const std::vector<ColumnId>& alsoRead, bool own)
    {
        auto work = std::make_unique<CTableSortWork>(column, descending);
        std::vector<CEntry*> entries;
        Begin(rows, entryOf, rowsGeneration, entries);
        Prepare(*work, entries, alsoRead, own);
        return work;
    }
    // Takes the order of a work that has run into the rows and keeps its
    // numbers; false, nothing changed, unless the rows, their generation
    // and what the kept numbers are made of are still those the work was
    // taken out with.
    template <class Row>
    bool Finish(CTableSortWork& work, std::vector<Row*>& rows, uint64_t rowsGeneration)
    {
        if (rowsGeneration != work.m_rowsGeneration || rows.size() != work.m_rows.size() ||
            work.m_order.size() != rows.size() || !Holds(work))
            return false;
        for (size_t i = 0; i < rows.size(); ++i)
            if (static_cast<const void*>(rows[i]) != work.m_rows[i])
                return false;
        Keep(work.m_keys, work.m_ranks, work.m_order);
        std::vector<Row*> sorted(rows.size());
        for (size_t i = 0; i < work.m_order.size(); ++i)
            sorted[i] = rows[work.m_order[i]];
        rows.swap(sorted);
        return true;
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
    // Fills the work for the rows Begin took (see Prepare).
    void Prepare(CTableSortWork& work, const std::vector<CEntry*>& entries, const std::vector<ColumnId>& alsoRead,
                 bool own);
    // Whether the rows and what the kept numbers are made of are those the
    // work was taken out with.
    bool Holds(const CTableSortWork& work) const;

    // The columns kept at most (4 bytes a row each).
    static constexpr size_t kMaxColumns = 16;

    // Drops the kept numbers unless they belong to these rows and entries
    // and what they were made of is unchanged.
    void Begin(std::vector<const void*> rows, const std::vector<CEntry*>& entries, uint64_t rowsGeneration);
    // Moves (with `copy`, copies) the kept numbers of the keys' compared
    // columns into `ranks`; the bits of those columns.
    uint32_t TakeRanks(const CTableSortKeys& keys, SortColumnRanks& ranks, bool copy = false);
    // Keeps the compared columns' numbers (in place of any kept before)
    // and takes every kept column into the new order (`order[i]`: the row
    // now at i).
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
