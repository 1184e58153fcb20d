#pragma once

#include "library/songs/ColumnVocabulary.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CEntry;

// The comparisons the track tables sort with: a natural-order text
// comparison in which digit runs compare by value (track2 before track10),
// one comparator per column value type, the two entry comparisons built on
// them, and the position comparison of ordered records.
//
// Pure functions, callable from any thread; they allocate nothing (the
// ranking and the sort excepted; the ranking of many different texts sorts
// them on a few threads at once, done when it returns).

// -1, 0 or 1. Null texts sort after every other text; two nulls are equal.
// Digit runs compare by their value read into a wrapping 32-bit integer, a
// longer run (more leading zeros) first on equal values; a digit sorts before
// any other character; other characters compare as unsigned code units.
int CompareTextNatural(const char16_t* a, const char16_t* b);
// The same on the texts in lower case where `lowerA` / `lowerB` is set (a
// sort text read through its source, see CEntry::GetSortTextSource).
int CompareTextNaturalLowered(const char16_t* a, bool lowerA, const char16_t* b, bool lowerB);
// The same on texts read where they are stored (CEntry::GetSortTextSourceView),
// each ending at the end of its view or at a terminator before it; a view
// without data (a default one) is a missing text, an empty one the empty
// text.
int CompareTextNaturalLowered(std::u16string_view a, bool lowerA, std::u16string_view b, bool lowerB);

// Each text's rank in natural order among the texts given: ranks count from
// 0 without gaps, texts the natural comparison holds equal share one, and a
// text without data (a default view) ranks after every other text (as
// CompareTextNatural puts a null one). Sorting by rank gives the order of
// sorting by the comparison itself; repeated texts are compared once. Where
// `lowerCase` (empty, or one flag a text) is set, the text ranks in lower
// case. The texts are read where they are (a view of the head of a longer
// text is read up to its own end).
std::vector<uint32_t> NaturalTextRanks(const std::vector<std::u16string_view>& texts,
                                       const std::vector<bool>& lowerCase = {});

// A comparator takes two stored values (either may be null) and returns -1,
// 0 or 1.
using ColumnComparator = int (*)(const void* a, const void* b);

// Signed 64-bit; a missing value on either side gives 0.
int CompareTimeOfDayValues(const void* a, const void* b);
// Natural order of two texts; a missing text after a present one.
int CompareTextValues(const void* a, const void* b);
// Unsigned 32-bit; a missing value counts as 0.
int CompareIntegerValues(const void* a, const void* b);
// The flag bytes, unsigned; a missing value before a present one.
int CompareFlagValues(const void* a, const void* b);
// Signed 64-bit; a missing value before a present one.
int CompareInt64Values(const void* a, const void* b);

// Columns 28 and 29: CompareTimeOfDayValues; otherwise by value type: text,
// integer, flag, the time and duration types; none for narrow text, none,
// percent and real (callers treat their values as equal).
ColumnComparator GetColumnComparator(ColumnId column);

// The column's comparator on the two entries' stored values; 0 when either
// entry is null or the column has no comparator.
int CompareEntryValues(ColumnId column, CEntry* a, CEntry* b);
// The same on the entries' sort values (the lower-case texts of songs).
int CompareEntrySortTexts(ColumnId column, CEntry* a, CEntry* b);

// For records whose first field is a signed 32-bit position: -1 sorts after
// every other position, two -1 are equal; a null argument gives 0.
int ComparePositions(const void* a, const void* b);

// Sorts entries by one column as a track table does: a text column by the
// entries' sort texts, any other column by its comparator on the stored
// values; reversed turns the order round; ties keep their previous order
// (the caller's earlier sort), and a column without comparator leaves the
// order as it is. Each entry's key is read once, so the sort itself takes no
// lock; the caller keeps the values unchanged meanwhile (it holds the song
// data lock or the lock of the list being sorted).
void SortEntriesByColumn(std::vector<CEntry*>& entries, ColumnId column, bool reversed);
