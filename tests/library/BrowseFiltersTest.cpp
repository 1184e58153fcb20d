/*
 * Checks how the distinct values of a browse column are collected from song rows, and how a row
 * list is cut down to one chosen value. Rows builds the entries and keeps them alive for the
 * length of a test. The value list is built from the shared rows, while each filter call gets its
 * own copy of the vector, because filtering removes entries in place. The cases cover letter case,
 * trailing blanks, unknown values, number order, and null or empty input.
 */
#include "library/BrowseFilters.h"

#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Rows as the browser has them: the entries of a shown list.
class Rows {
public:
    // Releases through the private list, so changes to the public vector cannot lose or repeat a
    // reference.
    ~Rows()
    {
        for (CEntry* row : m_owned)
            row->Release();
    }
    // A row whose song has `setter` applied.
    template <class Set>
    CEntry* Add(Set setter)
    {
        // The letter follows the number of rows so far, so each song gets its own path: /m/a.mp3
        // for the first row, /m/b.mp3 for the second.
        auto* song = new CSongInfo(67, (u"/m/" + std::u16string(1, char16_t(u'a' + m_owned.size())) + u".mp3").c_str(), false);
        song->AddRef();
        setter(song);
        auto* row = new CSongEntry(song);
        // Drops the reference taken above once the entry exists; from here the row keeps the song
        // alive.
        song->Release();
        return Keep(row);
    }
    // Such a row has no values at all and counts as unknown when browsing.
    CEntry* AddWithoutSong() { return Keep(new CSongEntry(nullptr)); }
    std::vector<CEntry*> rows;

private:
    CEntry* Keep(CEntry* row)
    {
        row->AddRef();
        m_owned.push_back(row);
        rows.push_back(row);
        return row;
    }
    std::vector<CEntry*> m_owned;
};

TEST(BrowseFilters, GenresAreListedOnceInLowerCaseWithUnknownLast)
{
    Rows rows;
    rows.AddWithoutSong();
    rows.Add([](CSongInfo* s) { s->SetGenre(u"techno"); });
    rows.Add([](CSongInfo* s) { s->SetGenre(u"House"); });
    rows.Add([](CSongInfo* s) { s->SetGenre(u"house"); });
    EXPECT_EQ(BuildBrowseValueList(kBrowseGenre, &rows.rows),
              (std::vector<std::u16string>{u"All...", u"house", u"techno", u"???"}));
    // A null row list and a column number that cannot be browsed both give just the "All..."
    // entry.
    EXPECT_EQ(BuildBrowseValueList(kBrowseGenre, nullptr), std::vector<std::u16string>{u"All..."});
    EXPECT_EQ(BuildBrowseValueList(7, &rows.rows), std::vector<std::u16string>{u"All..."});

    auto house = rows.rows;
    FilterSongListByBrowse(kBrowseGenre, u"house  ", &house); // trailing blanks do not count
    EXPECT_EQ(house.size(), 2u);
    for (const char16_t* all : {u"All...", u"all...", u"ALL..."}) {
        auto every = rows.rows;
        FilterSongListByBrowse(kBrowseGenre, all, &every);
        EXPECT_EQ(every.size(), 4u);
    }
    auto unknown = rows.rows;
    FilterSongListByBrowse(kBrowseGenre, u"???", &unknown);
    // The one match is the row without a song.
    EXPECT_EQ(unknown.size(), 1u);
    std::vector<CEntry*> empty;
    // These two calls have no check after them: it is enough that an empty list and a null list
    // are accepted.
    FilterSongListByBrowse(kBrowseGenre, u"house", &empty);
    FilterSongListByBrowse(kBrowseGenre, u"house", nullptr);
}

TEST(BrowseFilters, TrailingBlanksMakeOneValueAndTheFilterKeepsBoth)
{
    Rows rows;
    CEntry* plain = rows.Add([](CSongInfo* s) { s->SetArtist(u"abc"); });
    CEntry* padded = rows.Add([](CSongInfo* s) { s->SetArtist(u"abc  "); });
    rows.Add([](CSongInfo* s) { s->SetArtist(u"   "); });   // blank: not listed
    rows.Add([](CSongInfo* s) { s->SetArtist(u"???"); });
    EXPECT_EQ(BuildBrowseValueList(kBrowseArtist, &rows.rows),
              (std::vector<std::u16string>{u"All...", u"???", u"abc"}));
    auto abc = rows.rows;
    FilterSongListByBrowse(kBrowseArtist, u"abc", &abc);
    ASSERT_EQ(abc.size(), 2u);
    // Either order passes, because the test does not rely on filtering to keep the order of the
    // rows.
    EXPECT_TRUE((abc[0] == plain && abc[1] == padded) || (abc[0] == padded && abc[1] == plain));
    auto unknown = rows.rows;
    FilterSongListByBrowse(kBrowseArtist, u"???", &unknown);
    EXPECT_EQ(unknown.size(), 2u); // the blank artist and the text ??? itself
}

TEST(BrowseFilters, TempoZeroIsListedAsZero)
{
    Rows rows;
    rows.Add([](CSongInfo* s) { s->SetBpmText(u"128.00"); });
    rows.Add([](CSongInfo* s) { s->SetBpmText(u"0"); });
    rows.Add([](CSongInfo* s) { s->SetBpmText(u"96.4"); });
    // Decimals are dropped, so 96.4 is listed as 96. The order is by number: as text, "128" would
    // come before "96".
    EXPECT_EQ(BuildBrowseValueList(kBrowseTempo, &rows.rows),
              (std::vector<std::u16string>{u"All...", u"0", u"96", u"128"}));
    auto zero = rows.rows;
    FilterSongListByBrowse(kBrowseTempo, u"0", &zero);
    EXPECT_EQ(zero.size(), 1u);
}

TEST(BrowseFilters, SortingManyRowsWithMissingTemposStaysInBounds)
{
    // The tempo ordering is not transitive when values are missing; the sort
    // must still only move the rows it was given.
    Rows rows;
    // Every third row has no song. Of the rest, multiples of five have tempo 0, and the others
    // have 120 for odd and 90 for even numbers, so missing, zero and real tempos are mixed
    // throughout.
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0)
            rows.AddWithoutSong();
        else
            rows.Add([i](CSongInfo* s) { s->SetBpmText(i % 5 == 0 ? u"0" : (i % 2 ? u"120" : u"90")); });
    }
    const auto values = BuildBrowseValueList(kBrowseTempo, &rows.rows);
    EXPECT_EQ(rows.rows.size(), 300u);
    EXPECT_EQ(values.front(), u"All...");
}

} // namespace

TEST(BrowseFilters, ValuesAreLoweredWhileReadAndNothingIsMadeOnTheRows)
{
    Rows rows;
    const char16_t* artists[] = {u"Zed 10", u"abbb", u"ABBA", u"\u00C9mile", u"Zed 9", u"abba", u"ABBB"};
    std::vector<CSongInfo*> songs;
    for (const char16_t* artist : artists)
        songs.push_back(rows.Add([artist](CSongInfo* s) { s->SetArtist(artist); })->GetSong());
    // Seven artists give five values, since ABBA and ABBB each occur in two spellings. Digits
    // compare as numbers, which puts "zed 9" before "zed 10", and the accented letter sorts after
    // z.
    EXPECT_EQ(BuildBrowseValueList(kBrowseArtist, &rows.rows),
              (std::vector<std::u16string>{u"All...", u"abba", u"abbb", u"zed 9", u"zed 10", u"\u00E9mile"}));
    auto zed = rows.rows;
    FilterSongListByBrowse(kBrowseArtist, u"zed 9", &zed);
    ASSERT_EQ(zed.size(), 1u);
    // Index 4 is the artist stored as "Zed 9", found by its lower-case form.
    EXPECT_EQ(zed[0]->GetSong(), songs[4]);
    auto abba = rows.rows;
    FilterSongListByBrowse(kBrowseArtist, u"abba", &abba);
    EXPECT_EQ(abba.size(), 2u);
    // Each record still serves its lower-case artist from its value (as it
    // is, or lowered when read): no text was made on it.
    for (CSongInfo* song : songs) {
        bool lowerCase = false;
        EXPECT_EQ(song->GetSortTextSource(kColumnArtist, lowerCase), song->GetValue(kColumnArtist));
    }
}
