#include "library/songs/NaturalCompare.h"

#include "library/songs/Entry.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Compares the digit runs that start at *a (a digit) and *b, moving both
// positions behind their runs. Runs are read into 32-bit integers that wrap
// (computed unsigned, so nothing overflows), then compared signed.
int CompareDigitRuns(const char16_t*& a, const char16_t*& b)
{
    if (!IsDigit(*b))
        return -1;
    uint32_t valueA = 0;
    uint32_t valueB = 0;
    const char16_t* startA = a;
    const char16_t* startB = b;
    while (IsDigit(*a))
        valueA = valueA * 10u + static_cast<uint32_t>(*a++ - u'0');
    while (IsDigit(*b))
        valueB = valueB * 10u + static_cast<uint32_t>(*b++ - u'0');
    const int32_t signedA = static_cast<int32_t>(valueA);
    const int32_t signedB = static_cast<int32_t>(valueB);
    if (signedA != signedB)
        return signedA > signedB ? 1 : -1;
    const ptrdiff_t lengthA = a - startA;
    const ptrdiff_t lengthB = b - startB;
    if (lengthA == lengthB)
        return 0;
    return lengthA > lengthB ? -1 : 1;
}

template <typename T>
T LoadAs(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first four code units of a text packed into one number, first unit
// highest, when they order the text as the natural comparison does: four
// units, none a digit (digits compare by the value of their whole run). Two
// texts whose prefixes differ then compare as their prefixes do; equal
// prefixes, or a text without one, need the whole comparison.
constexpr uint64_t kNoPrefix = ~uint64_t(0);

uint64_t PrefixKey(const char16_t* text)
{
    if (text == nullptr)
        return kNoPrefix;
    uint64_t key = 0;
    for (int i = 0; i < 4; ++i) {
        const char16_t c = text[i];
        if (c == 0 || IsDigit(c))
            return kNoPrefix;
        key = (key << 16) | uint64_t(uint16_t(c));
    }
    return key; // four units 0xFFFF give kNoPrefix: such a text takes the whole comparison
}

struct TextRow {
    uint64_t prefix;
    const char16_t* text;
    CEntry* entry;
};

} // namespace

int CompareTextNatural(const char16_t* a, const char16_t* b)
{
    if (a == b)
        return 0;
    if (a == nullptr)
        return 1;
    if (b == nullptr)
        return -1;
    while (*a != 0 && *b != 0 && *a == *b) {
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
    const uint16_t ca = static_cast<uint16_t>(*a);
    const uint16_t cb = static_cast<uint16_t>(*b);
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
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

void SortEntriesByColumn(std::vector<CEntry*>& entries, ColumnId column, bool reversed)
{
    const ColumnComparator compare = GetColumnComparator(column);
    if (compare == nullptr || entries.size() < 2)
        return;
    const ColumnValueType type = GetColumnValueType(column);
    const bool text = type == kValueText;
    // Every key is copied once into one contiguous block (texts with their
    // terminators, numbers as their stored bytes): the comparisons then read
    // compact memory instead of a heap block of each record.
    std::vector<uint64_t> arena;
    std::vector<std::pair<size_t, CEntry*>> keyed; // arena offset in units, or npos for none
    keyed.reserve(entries.size());
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<char16_t> texts;
    for (CEntry* entry : entries) {
        const void* key = nullptr;
        if (entry != nullptr)
            key = text ? entry->GetSortValue(column) : entry->GetValue(column);
        if (key == nullptr) {
            keyed.emplace_back(kNone, entry);
        } else if (text) {
            keyed.emplace_back(texts.size(), entry);
            const char16_t* p = static_cast<const char16_t*>(key);
            size_t n = 0;
            while (p[n] != 0)
                ++n;
            texts.insert(texts.end(), p, p + n + 1);
        } else {
            uint64_t value = 0;
            std::memcpy(&value, key, GetValueTypeSize(type));
            keyed.emplace_back(arena.size(), entry);
            arena.push_back(value);
        }
    }
    const char16_t* textBase = texts.data();
    const uint64_t* valueBase = arena.data();
    auto keyOf = [valueBase](size_t offset) -> const void* {
        return offset == kNone ? nullptr : static_cast<const void*>(valueBase + offset);
    };
    if (text) {
        std::vector<TextRow> rows;
        rows.reserve(keyed.size());
        for (const auto& key : keyed) {
            const char16_t* t = key.first == kNone ? nullptr : textBase + key.first;
            rows.push_back(TextRow{PrefixKey(t), t, key.second});
        }
        std::stable_sort(rows.begin(), rows.end(), [reversed](const TextRow& a, const TextRow& b) {
            int result;
            if (a.prefix != kNoPrefix && b.prefix != kNoPrefix && a.prefix != b.prefix)
                result = a.prefix < b.prefix ? -1 : 1;
            else
                result = CompareTextNatural(a.text, b.text);
            return reversed ? result > 0 : result < 0;
        });
        for (size_t i = 0; i < rows.size(); ++i)
            entries[i] = rows[i].entry;
        return;
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int result = compare(keyOf(a.first), keyOf(b.first));
        return reversed ? result > 0 : result < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        entries[i] = keyed[i].second;
}
