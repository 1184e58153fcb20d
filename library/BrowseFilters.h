#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CEntry;

// The browse columns of the library browser: the distinct values of one
// column among the rows shown, led by "All...", and the filter that keeps
// the rows of one value. A row is an entry of the shown list; its song
// (CEntry::GetSong) gives the value: the lower-case sort text of the genre,
// artist or album, or the display text of the whole-number tempo. A row
// without a song, or a song without that value, has no value text and is
// listed as "???".
//
// Threads: GUI thread; the row list belongs to the caller. Each call sorts
// with its own comparator, so calls on different threads do not meet.
enum BrowseKind : int32_t {
    kBrowseGenre = 0,
    kBrowseArtist = 1,
    kBrowseAlbum = 2,
    kBrowseTempo = 3,
};

extern const char16_t kBrowseAllValues[];    // "All..."
extern const char16_t kBrowseUnknownValue[]; // "???"

// The row's value text for the kind (the lower-case sort text of a text
// kind); null when it has none (or for an unknown kind). A lower-case text
// that the row does not keep (it lowers its value when asked) is written
// into `scratch` and read from there, so browsing makes nothing on the row.
const char16_t* BrowseValueText(int32_t kind, CEntry* row, std::u16string& scratch);

// The browse ordering of two rows: natural order of the sort texts, or the
// tempo values as unsigned numbers (a missing value counts as equal to 0
// and after every other value).
int CompareBrowseRows(int32_t kind, CEntry* a, CEntry* b);

// "All..." followed by the distinct values of the rows in browse order
// ("???" last when some row has none). Sorts `rows` in place by the kind's
// ordering (stable). Texts that differ only by trailing blanks are one
// value; blank texts are not listed. Rows may be null (only "All...").
std::vector<std::u16string> BuildBrowseValueList(int32_t kind, std::vector<CEntry*>* rows);

// Keeps the rows whose value matches, in their order. A null value or
// "All..." in any letter case keeps every row; "???" or a blank value keeps
// the rows without a value, with a blank one, or with "???" itself; any
// other value (trailing blanks ignored) keeps the rows whose text is it,
// followed by nothing but blanks. Nothing happens to a null or empty list.
void FilterSongListByBrowse(int32_t kind, const char16_t* value, std::vector<CEntry*>* rows);
