/*
 * Offers the distinct genres, artists, albums or tempos of a song list and narrows the list to the
 * one chosen. BuildBrowseValueList sorts the rows with CompareBrowseRows, so equal values become
 * neighbours, and collects their texts; FilterSongListByBrowse then keeps the rows that match a
 * chosen text. Both read a row through BrowseValueText, so a listed value matches the rows it came
 * from. Trailing blanks do not make a value different.
 */
#include "library/BrowseFilters.h"

#include "library/songs/Entry.h"
#include "library/songs/NaturalCompare.h"
#include "library/songs/SongInfo.h"
#include "library/songs/ValueText.h"

#include <algorithm>
#include <cstring>

const char16_t kBrowseAllValues[] = u"All...";
const char16_t kBrowseUnknownValue[] = u"???";

namespace {
bool IsBlankUnit(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// Empty text counts as blank, which MatchesTrimmed relies on for an exact match.
bool IsBlank(std::u16string_view text)
{
    return std::all_of(text.begin(), text.end(), IsBlankUnit);
}

char16_t LowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// `text` is `value` followed by nothing but blanks (or is it).
bool MatchesTrimmed(std::u16string_view text, std::u16string_view value)
{
    // With the value "house", the text "house  " matches, but "house music" does not, because "
    // music" is left over. Likewise "12" does not match "128".
    return text.size() >= value.size() && text.compare(0, value.size(), value) == 0 &&
           IsBlank(text.substr(value.size()));
}

ColumnId TextColumnOf(int32_t kind)
{
    switch (kind) {
    case kBrowseGenre:
        return kColumnGenre;
    case kBrowseArtist:
        return kColumnArtist;
    case kBrowseAlbum:
        return kColumnAlbum;
    default:
        return kColumnNone;
    }
}
} // namespace

// The result points either into the song's own text or into scratch, so it must be used before
// scratch changes. Null means no song, no text or an unknown kind.
const char16_t* BrowseValueText(int32_t kind, CEntry* row, std::u16string& scratch)
{
    CSongInfo* song = row ? row->GetSong() : nullptr;
    if (!song)
        return nullptr;
    if (kind == kBrowseTempo)
        return song->GetText(kColumnBpmRounded);
    const ColumnId column = TextColumnOf(kind);
    if (column == kColumnNone)
        return nullptr;
    bool lowerCase = false;
    const char16_t* text = song->GetSortTextSource(column, lowerCase);
    if (text == nullptr || !lowerCase)
        return text;
    scratch.clear();
    for (; *text != 0; ++text)
        scratch.push_back(valuetext::ToLower(*text));
    return scratch.c_str();
}

int CompareBrowseRows(int32_t kind, CEntry* a, CEntry* b)
{
    if (kind == kBrowseTempo) {
        const void* x = a ? a->GetValue(kColumnBpmRounded) : nullptr;
        const void* y = b ? b->GetValue(kColumnBpmRounded) : nullptr;
        uint32_t vx = 0;
        uint32_t vy = 0;
        if (x)
            std::memcpy(&vx, x, sizeof vx);
        if (y)
            std::memcpy(&vy, y, sizeof vy);
        if (x && y)
            return vx < vy ? -1 : (vx > vy ? 1 : 0);
        // A missing tempo goes behind any tempo but 0, with which it ties: 128 against missing
        // gives -1, 0 against missing gives 0.
        if (x)
            return vx != 0 ? -1 : 0;
        if (y)
            return vy != 0 ? 1 : 0;
        return 0;
    }
    const ColumnId column = TextColumnOf(kind);
    if (column == kColumnNone)
        return 0;
    bool lowerA = false;
    bool lowerB = false;
    const char16_t* x = a ? a->GetSortTextSource(column, lowerA) : nullptr;
    const char16_t* y = b ? b->GetSortTextSource(column, lowerB) : nullptr;
    return CompareTextNaturalLowered(x, lowerA, y, lowerB);
}

std::vector<std::u16string> BuildBrowseValueList(int32_t kind, std::vector<CEntry*>* rows)
{
    std::vector<std::u16string> values{kBrowseAllValues};
    if (!rows || kind < kBrowseGenre || kind > kBrowseTempo)
        return values;
    // The comparator travels with this call alone. A stable merge sort never
    // reads outside the rows even though the tempo ordering, which counts a
    // missing value as 0 and as larger than every other, is not transitive.
    std::stable_sort(rows->begin(), rows->end(),
                     [kind](CEntry* a, CEntry* b) { return CompareBrowseRows(kind, a, b) < 0; });
    const char16_t* previous = nullptr; // the text of the row before, or null
    // Lowered texts alternate between two buffers, so the previous row's text
    // stays readable while the next one is made.
    std::u16string scratch[2];
    size_t next = 0;
    for (CEntry* row : *rows) {
        next ^= 1;
        const char16_t* text = BrowseValueText(kind, row, scratch[next]);
        if (!text) {
            values.emplace_back(kBrowseUnknownValue);
            break;
        }
        const std::u16string_view current(text);
        // Leading blank rows leave previous null, so the first value listed has visible text.
        if (!previous) {
            if (!IsBlank(current)) {
                values.emplace_back(current);
                previous = text;
            }
            continue;
        }
        const std::u16string_view last(previous);
        previous = text;
        if (current == last)
            continue;
        const bool currentLonger = current.size() > last.size();
        if (MatchesTrimmed(currentLonger ? current : last, currentLonger ? last : current))
            continue; // the same value with trailing blanks
        if (!IsBlank(current))
            values.emplace_back(current);
    }
    return values;
}

void FilterSongListByBrowse(int32_t kind, const char16_t* value, std::vector<CEntry*>* rows)
{
    if (!rows || rows->empty())
        return;
    if (!value || EqualsIgnoringCase(value, kBrowseAllValues))
        return; // every row is kept
    std::u16string_view wanted(value);
    const bool unknown = wanted == kBrowseUnknownValue || IsBlank(wanted);
    while (!wanted.empty() && IsBlankUnit(wanted.back()))
        wanted.remove_suffix(1);
    std::vector<CEntry*> kept;
    // The swap at the end hands this vector to the caller, so reserving the old capacity keeps the
    // caller's room for later growth. The kept rows stay in their order.
    kept.reserve(rows->capacity());
    std::u16string scratch;
    for (CEntry* row : *rows) {
        const char16_t* text = BrowseValueText(kind, row, scratch);
        bool keep;
        if (unknown)
            keep = !text || IsBlank(text) || EqualsIgnoringCase(text, kBrowseUnknownValue);
        else
            keep = text && MatchesTrimmed(text, wanted);
        if (keep)
            kept.push_back(row);
    }
    rows->swap(kept);
}
