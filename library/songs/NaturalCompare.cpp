#include "library/songs/NaturalCompare.h"

#include "core/ParallelWork.h"
#include "library/songs/Entry.h"
#include "library/songs/LoadAs.h"
#include "library/songs/ValueText.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace {

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// A position in a text read where it is stored: the text ends at its
// terminator or at `end`, whichever comes first (at `end` the position reads
// as the terminator). A plain pointer is a position in a terminated text.
struct BoundedUnits {
    const char16_t* at;
    const char16_t* end;
    char16_t operator*() const { return at != end ? *at : char16_t(0); }
    BoundedUnits& operator++()
    {
        ++at;
        return *this;
    }
};

ptrdiff_t UnitsBetween(const char16_t* from, const char16_t* to) { return to - from; }
ptrdiff_t UnitsBetween(const BoundedUnits& from, const BoundedUnits& to) { return to.at - from.at; }

// Compares the digit runs that start at *a (a digit) and *b, moving both
// positions behind their runs. Runs are read into 32-bit integers that wrap
// (computed unsigned, so nothing overflows), then compared signed.
template <typename Position>
int CompareDigitRuns(Position& a, Position& b)
{
    if (!IsDigit(*b))
        return -1;
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    const Position startA = a;
    const Position startB = b;
    for (; IsDigit(*a); ++a)
        valueA = valueA * 10u + static_cast<uint32_t>(*a - u'0');
    for (; IsDigit(*b); ++b)
        valueB = valueB * 10u + static_cast<uint32_t>(*b - u'0');
    const int32_t signedA = static_cast<int32_t>(valueA);
    const int32_t signedB = static_cast<int32_t>(valueB);
    if (signedA != signedB)
        return signedA > signedB ? 1 : -1;
    const ptrdiff_t lengthA = UnitsBetween(startA, a);
    const ptrdiff_t lengthB = UnitsBetween(startB, b);
    if (lengthA == lengthB)
        return 0;
    return lengthA > lengthB ? -1 : 1;
}

// The first kKeyUnits code units of a text as an order key the natural
// comparison agrees with. Where two texts first differ, that comparison puts
// a digit first, then the end of the text, then every other unit by value;
// each unit becomes a 16-bit code in that order (digit 0, end 1, units below
// '0' one up, units above '9' nine down), four codes to a word, first unit
// highest. A digit or the end closes the key (the codes behind it are 0):
// the value of a digit run needs the whole run. Two texts whose keys differ
// compare as their keys do; equal keys of texts that ended inside them are
// equal texts; other equal keys leave the comparison to the units from the
// one where both keys closed (all units before it are the same and no digit).
constexpr int kKeyUnits = 8;

struct TextRow {
    uint64_t high;      // codes of units 0..3
    uint64_t low;       // codes of units 4..7
    const char16_t* text; // null: no sort text (after every text)
    uint32_t order;     // position before the sort: ties keep it
    uint8_t settled;    // 1: the key holds the whole text (or its absence)
    uint8_t resume;     // where the comparison goes on after equal keys
};

uint16_t UnitCode(char16_t c)
{
    if (c == 0)
        return 1;
    if (IsDigit(c))
        return 0;
    return c < u'0' ? uint16_t(c + 1) : uint16_t(c - 9);
}

TextRow MakeTextRow(const char16_t* text, uint32_t order)
{
    TextRow row{~uint64_t(0), ~uint64_t(0), text, order, 1, 0};
    if (text == nullptr)
        return row; // above every key a text can have (codes end at 0xFFF6)
    uint64_t codes[2] = {0, 0};
    int at = 0;
    bool settled = false;
    for (; at < kKeyUnits; ++at) {
        const char16_t c = text[at];
        codes[at / 4] |= uint64_t(UnitCode(c)) << (16 * (3 - at % 4));
        if (c == 0) {
            settled = true;
            break;
        }
        if (IsDigit(c))
            break;
    }
    row.high = codes[0];
    row.low = codes[1];
    row.settled = settled ? 1 : 0;
    row.resume = uint8_t(at);
    return row;
}

// -1, 0 or 1 as CompareTextNatural(a.text, b.text).
int CompareTextRows(const TextRow& a, const TextRow& b)
{
    if (a.high != b.high)
        return a.high < b.high ? -1 : 1;
    if (a.low != b.low)
        return a.low < b.low ? -1 : 1;
    if (a.settled != 0) // equal keys: both texts ended at the same place, or both are absent
        return 0;
    return CompareTextNatural(a.text + a.resume, b.text + b.resume);
}

} // namespace

namespace {

char16_t AsStored(char16_t c) { return c; }

// The natural comparison of the units each text's `unit` gives. Lower case
// keeps digits digits and every other unit a non-digit, so digit runs are
// read as stored. Both texts are present.
template <typename Position, typename UnitA, typename UnitB>
int CompareNatural(Position a, UnitA unitA, Position b, UnitB unitB)
{
    while (*a != 0 && *b != 0 && unitA(*a) == unitB(*b)) {
        if (IsDigit(*a)) {
            const int result = CompareDigitRuns(a, b);
            if (result != 0)
                return result;
        } else {
            ++a;
            ++b;
        }
    }
    if (IsDigit(*a))
        return CompareDigitRuns(a, b);
    if (IsDigit(*b))
        return 1;
    const uint16_t ca = static_cast<uint16_t>(unitA(*a));
    const uint16_t cb = static_cast<uint16_t>(unitB(*b));
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

// The comparison with either text lowered, once both are present.
template <typename Position>
int CompareNaturalLowered(Position a, bool lowerA, Position b, bool lowerB)
{
    if (!lowerA && !lowerB)
        return CompareNatural(a, AsStored, b, AsStored);
    if (lowerA && lowerB)
        return CompareNatural(a, valuetext::ToLower, b, valuetext::ToLower);
    return lowerA ? CompareNatural(a, valuetext::ToLower, b, AsStored)
                  : CompareNatural(a, AsStored, b, valuetext::ToLower);
}

// -1, 0 or 1 where either text is missing (a missing text after every
// other); 2 when both are present.
int CompareMissing(bool presentA, bool presentB)
{
    if (presentA && presentB)
        return 2;
    return presentA == presentB ? 0 : (presentA ? -1 : 1);
}

// Whether `stored` holds `text` (lowered when `lower`) unit for unit.
bool SameUnits(const char16_t* stored, std::u16string_view text, bool lower)
{
    if (!lower)
        return std::u16string_view(stored, text.size()) == text;
    for (size_t k = 0; k < text.size(); ++k)
        if (stored[k] != valuetext::ToLower(text[k]))
            return false;
    return true;
}

} // namespace

int CompareTextNatural(const char16_t* a, const char16_t* b)
{
    if (a == b)
        return 0;
    const int missing = CompareMissing(a != nullptr, b != nullptr);
    return missing != 2 ? missing : CompareNatural(a, AsStored, b, AsStored);
}

int CompareTextNaturalLowered(const char16_t* a, bool lowerA, const char16_t* b, bool lowerB)
{
    if (!lowerA && !lowerB)
        return CompareTextNatural(a, b);
    const int missing = CompareMissing(a != nullptr, b != nullptr);
    return missing != 2 ? missing : CompareNaturalLowered(a, lowerA, b, lowerB);
}

int CompareTextNaturalLowered(std::u16string_view a, bool lowerA, std::u16string_view b, bool lowerB)
{
    const int missing = CompareMissing(a.data() != nullptr, b.data() != nullptr);
    if (missing != 2)
        return missing;
    return CompareNaturalLowered(BoundedUnits{a.data(), a.data() + a.size()}, lowerA,
                                 BoundedUnits{b.data(), b.data() + b.size()}, lowerB);
}

int CompareTimeOfDayValues(const void* a, const void* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    const int64_t va = LoadAs<int64_t>(a);
    const int64_t vb = LoadAs<int64_t>(b);
    return va < vb ? -1 : (va > vb ? 1 : 0);
}

int CompareTextValues(const void* a, const void* b)
{
    return CompareTextNatural(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));
}

int CompareIntegerValues(const void* a, const void* b)
{
    const uint32_t va = a != nullptr ? LoadAs<uint32_t>(a) : 0;
    const uint32_t vb = b != nullptr ? LoadAs<uint32_t>(b) : 0;
    return va < vb ? -1 : (va > vb ? 1 : 0);
}

int CompareFlagValues(const void* a, const void* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    const uint8_t va = LoadAs<uint8_t>(a);
    const uint8_t vb = LoadAs<uint8_t>(b);
    return va < vb ? -1 : (va > vb ? 1 : 0);
}

int CompareInt64Values(const void* a, const void* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    const int64_t va = LoadAs<int64_t>(a);
    const int64_t vb = LoadAs<int64_t>(b);
    return va < vb ? -1 : (va > vb ? 1 : 0);
}

ColumnComparator GetColumnComparator(ColumnId column)
{
    if (column == kColumnStartPlayTime || column == kColumnEndPlayTime)
        return &CompareTimeOfDayValues;
    switch (GetColumnValueType(column)) {
    case kValueText:
        return &CompareTextValues;
    case kValueInteger:
        return &CompareIntegerValues;
    case kValueFlag:
        return &CompareFlagValues;
    case kValueDateTime:
    case kValueDate:
    case kValueTimeOfDay:
    case kValueDuration:
        return &CompareInt64Values;
    default:
        return nullptr;
    }
}

int CompareEntryValues(ColumnId column, CEntry* a, CEntry* b)
{
    const ColumnComparator compare = GetColumnComparator(column);
    if (a == nullptr || b == nullptr || compare == nullptr)
        return 0;
    return compare(a->GetValue(column), b->GetValue(column));
}

int CompareEntrySortTexts(ColumnId column, CEntry* a, CEntry* b)
{
    const ColumnComparator compare = GetColumnComparator(column);
    if (a == nullptr || b == nullptr || compare == nullptr)
        return 0;
    // The sort values themselves: for a text column these are the sort
    // texts; for other columns the comparator gets stored numbers, never a
    // display text read as a number.
    if (GetColumnValueType(column) == kValueText) {
        bool lowerA = false;
        bool lowerB = false;
        const std::u16string_view textA = a->GetSortTextSourceView(column, lowerA);
        const std::u16string_view textB = b->GetSortTextSourceView(column, lowerB);
        return CompareTextNaturalLowered(textA, lowerA, textB, lowerB);
    }
    return compare(a->GetSortValue(column), b->GetSortValue(column));
}

int ComparePositions(const void* a, const void* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    const int32_t pa = LoadAs<int32_t>(a);
    const int32_t pb = LoadAs<int32_t>(b);
    if (pa == pb)
        return 0;
    if (pa == -1)
        return 1;
    if (pb == -1)
        return -1;
    return pa < pb ? -1 : 1;
}

std::vector<uint32_t> NaturalTextRanks(const std::vector<std::u16string_view>& texts, const std::vector<bool>& lowerCase)
{
    // Each different text is copied once into one block, so the sort reads
    // compact memory rather than a heap block of each record; a library
    // repeats its artists, albums and genres many times.
    struct Text {
        size_t offset; // into units; kAbsent: null
        size_t length;
        bool lowerCase; // given to be ranked in lower case (stored so)
    };
    constexpr size_t kAbsent = static_cast<size_t>(-1);
    std::vector<char16_t> units;
    std::vector<Text> distinct;
    std::vector<uint32_t> textOf(texts.size());
    // Open addressing over the different texts: a slot holds text number + 1, 0 when free.
    size_t slotCount = 16;
    while (slotCount < texts.size() * 2)
        slotCount *= 2;
    std::vector<uint32_t> slots(slotCount, 0);
    uint32_t absent = UINT32_MAX;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::u16string_view text = texts[i];
        // A text to rank in lower case is told apart from the same text
        // given as it is; it is lowered once, when first seen. The two may
        // then compare equal, and so share a rank, like any equal texts.
        const bool lower = i < lowerCase.size() && lowerCase[i];
        if (text.data() == nullptr) {
            if (absent == UINT32_MAX) {
                absent = uint32_t(distinct.size());
                distinct.push_back(Text{kAbsent, 0, false});
            }
            textOf[i] = absent;
            continue;
        }
        const size_t length = text.size();
        const size_t hash = std::hash<std::u16string_view>()(text) ^ (lower ? 1u : 0u);
        for (size_t at = hash & (slotCount - 1);; at = (at + 1) & (slotCount - 1)) {
            const uint32_t slot = slots[at];
            if (slot == 0) {
                slots[at] = uint32_t(distinct.size()) + 1;
                textOf[i] = uint32_t(distinct.size());
                distinct.push_back(Text{units.size(), length, lower});
                if (lower) {
                    for (const char16_t c : text)
                        units.push_back(valuetext::ToLower(c));
                } else {
                    units.insert(units.end(), text.begin(), text.end());
                }
                units.push_back(0);
                break;
            }
            const Text& known = distinct[slot - 1];
            if (known.offset != kAbsent && known.length == length && known.lowerCase == lower &&
                SameUnits(units.data() + known.offset, text, lower)) {
                textOf[i] = slot - 1;
                break;
            }
        }
    }
    std::vector<TextRow> rows;
    rows.reserve(distinct.size());
    for (size_t i = 0; i < distinct.size(); ++i) {
        const Text& text = distinct[i];
        rows.push_back(MakeTextRow(text.offset == kAbsent ? nullptr : units.data() + text.offset, uint32_t(i)));
    }
    // Ties go by order: a total order, so a sort in parts gives the one order.
    parallel::Sort(rows.begin(), rows.end(), [](const TextRow& a, const TextRow& b) {
        const int result = CompareTextRows(a, b);
        return result != 0 ? result < 0 : a.order < b.order;
    });
    std::vector<uint32_t> rankOf(distinct.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && CompareTextRows(rows[i - 1], rows[i]) != 0)
            ++rank;
        rankOf[rows[i].order] = rank;
    }
    for (uint32_t& id : textOf)
        id = rankOf[id];
    return textOf;
}

namespace {

// The text sort: each row's sort text is read once and ranked, and the rows
// are laid out by rank in one counting pass that keeps the previous order of
// rows of the same rank.
void SortEntriesByText(std::vector<CEntry*>& entries, ColumnId column, bool reversed)
{
    std::vector<std::u16string_view> texts;
    std::vector<bool> lowerCase;
    texts.reserve(entries.size());
    lowerCase.reserve(entries.size());
    for (CEntry* entry : entries) {
        bool lower = false;
        texts.push_back(entry != nullptr ? entry->GetSortTextSourceView(column, lower) : std::u16string_view());
        lowerCase.push_back(lower);
    }
    std::vector<uint32_t> ranks = NaturalTextRanks(texts, lowerCase);
    uint32_t rankCount = 0;
    for (uint32_t rank : ranks)
        rankCount = std::max(rankCount, rank + 1);
    std::vector<size_t> start(size_t(rankCount) + 1, 0);
    for (uint32_t& rank : ranks) {
        if (reversed)
            rank = rankCount - 1 - rank;
        ++start[rank + 1];
    }
    for (size_t r = 1; r < start.size(); ++r)
        start[r] += start[r - 1];
    const std::vector<CEntry*> before = entries;
    for (size_t row = 0; row < before.size(); ++row)
        entries[start[ranks[row]]++] = before[row];
}

} // namespace

void SortEntriesByColumn(std::vector<CEntry*>& entries, ColumnId column, bool reversed)
{
    const ColumnComparator compare = GetColumnComparator(column);
    if (compare == nullptr || entries.size() < 2)
        return;
    const ColumnValueType type = GetColumnValueType(column);
    if (type == kValueText) {
        SortEntriesByText(entries, column, reversed);
        return;
    }
    // Every key is copied once into one contiguous block: the comparisons
    // then read compact memory instead of a heap block of each record.
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<uint64_t> arena;
    std::vector<std::pair<size_t, CEntry*>> keyed; // arena offset, or kNone for none
    arena.reserve(entries.size());
    keyed.reserve(entries.size());
    for (CEntry* entry : entries) {
        const void* key = entry != nullptr ? entry->GetValue(column) : nullptr;
        if (key == nullptr) {
            keyed.emplace_back(kNone, entry);
            continue;
        }
        uint64_t value = 0;
        std::memcpy(&value, key, GetValueTypeSize(type));
        keyed.emplace_back(arena.size(), entry);
        arena.push_back(value);
    }
    const uint64_t* valueBase = arena.data();
    auto keyOf = [valueBase](size_t offset) -> const void* {
        return offset == kNone ? nullptr : static_cast<const void*>(valueBase + offset);
    };
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int result = compare(keyOf(a.first), keyOf(b.first));
        return reversed ? result > 0 : result < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        entries[i] = keyed[i].second;
}
