#include "library/songs/NaturalCompare.h"

#include "library/songs/Entry.h"
#include "library/songs/ValueText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {
// Rows of a sort test, released at the end.
struct TitleRows {
    ~TitleRows()
    {
        for (CEntry* row : rows)
            static_cast<CSongEntryData*>(row)->Release();
    }
    CSongEntryData* Add()
    {
        CSongEntryData* e = new CSongEntryData;
        e->AddRef();
        rows.push_back(e);
        return e;
    }
    std::vector<CEntry*> rows;
};

// The title sort gives the order of a stable sort with the natural
// comparison of the sort texts as one text each, both ways. The sort runs
// first: a sort text that is its value in lower case is then still read
// through the value; the comparison's own reading stores it as a text.
void ExpectTheNaturalOrderByTitle(const std::vector<CEntry*>& rows)
{
    std::vector<CEntry*> sorted[2] = {rows, rows};
    for (const bool reversed : {false, true})
        SortEntriesByColumn(sorted[reversed], kColumnTitle, reversed);
    for (const bool reversed : {false, true}) {
        std::vector<CEntry*> expected = rows;
        std::stable_sort(expected.begin(), expected.end(), [reversed](CEntry* a, CEntry* b) {
            const int result = CompareTextNatural(static_cast<const char16_t*>(a->GetSortValue(kColumnTitle)),
                                                  static_cast<const char16_t*>(b->GetSortValue(kColumnTitle)));
            return reversed ? result > 0 : result < 0;
        });
        EXPECT_TRUE(sorted[reversed] == expected) << (reversed ? "reversed" : "rising");
    }
}

std::string Narrow(const char16_t* text)
{
    if (text == nullptr)
        return "(null)";
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text);
    return "\"" + out + "\"";
}
} // namespace

TEST(NaturalCompare, Table)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    };
    const Case cases[] = {
        {u"track2", u"track10", -1},
        {u"track10", u"track2", 1},
        {u"a01", u"a1", -1},
        {u"2", u"02", 1},
        {u"ab", u"abc", -1},
        {u"5", u"a", -1},
        {u"1", u"#1", -1},        // a digit before the number sign
        {u"", u"a", -1},
        {u"", u"5", 1},
        {u"x10y", u"x9y", 1},
        {u"a1b", u"a01b", 1},     // equal values: the longer run first
        {u"B", u"a", -1},         // code units, not case-blind
        {u"abc", u"abc", 0},
        {u"", u"", 0},
        {u"a12b", u"a12c", -1},
        {u"track 5", u"track 5", 0},
        {nullptr, nullptr, 0},
        {nullptr, u"", 1},        // null after the empty text
        {u"", nullptr, -1},
        // Runs are read into a wrapping signed 32-bit integer.
        {u"2147483648", u"1", -1},       // reads as -2147483648
        {u"2147483647", u"1", 1},
        {u"4294967297", u"1", -1},       // wraps to 1: equal value, the longer run first
        {u"99999999999999999999", u"5", 1},  // 10^20 mod 2^32 = 1661992959
        {u"3000000000", u"1", -1},            // 3000000000 - 2^32 < 0
        {u"\u00e9", u"e", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareTextNatural(c.a, c.b), c.expected) << Narrow(c.a) << " vs " << Narrow(c.b);
    }
}

// A text read where it is stored may be the head of a longer text (a
// song's folder is the head of its path): it ends where its view ends, as
// the same text on its own does, whatever follows it. Ranked, such texts
// take the ranks of the same texts on their own.
TEST(NaturalCompare, AViewOfATextsHeadEndsWhereTheViewEnds)
{
    struct Case {
        const char16_t* a; // the head compared, then what follows it
        const char16_t* aFollows;
        bool lowerA;
        const char16_t* b; // null: missing
        const char16_t* bFollows;
        bool lowerB;
        int expected;
    };
    const Case cases[] = {
        {u"a1", u"2", false, u"a2", u"", false, -1},      // a run ends with the view: 1 before 2
        {u"a", u"0", false, u"a", u"", false, 0},
        {u"zed", u"0", false, u"zed1", u"", false, 1},    // the end after a digit
        {u"ab", u"/c", false, u"ab c", u"", false, -1},   // the end before ' '
        {u"AB", u"/x", true, u"ab", u"", true, 0},        // lowered, heads of different texts
        {u"AB", u"/x", true, u"ab", u"", false, 0},
        {u"AB", u"/x", false, u"ab", u"", false, -1},     // as stored: 'A' before 'a'
        {u"x2", u"5", false, u"x2", u"4", false, 0},
        {u"/m/\u00C4", u"rger", true, u"/m/\u00E4", u"", false, 0},
        {u"", u"x", false, u"", u"", false, 0},
        {u"", u"x", false, nullptr, nullptr, false, -1},  // the empty text before a missing one
    };
    // Each case's two texts, kept while the views of them are read.
    std::vector<std::u16string> whole;
    whole.reserve(2 * (sizeof(cases) / sizeof(cases[0])));
    std::vector<std::u16string_view> heads;
    std::vector<bool> lower;
    for (const Case& c : cases) {
        const std::u16string& a = whole.emplace_back(std::u16string(c.a) + c.aFollows);
        const std::u16string& b = whole.emplace_back(c.b != nullptr ? std::u16string(c.b) + c.bFollows : u"");
        const std::u16string_view headA(a.data(), std::char_traits<char16_t>::length(c.a));
        const std::u16string_view headB =
            c.b != nullptr ? std::u16string_view(b.data(), std::char_traits<char16_t>::length(c.b)) : std::u16string_view();
        const std::string what = Narrow(c.a) + " vs " + (c.b != nullptr ? Narrow(c.b) : "none");
        EXPECT_EQ(CompareTextNaturalLowered(headA, c.lowerA, headB, c.lowerB), c.expected) << what;
        EXPECT_EQ(CompareTextNaturalLowered(headB, c.lowerB, headA, c.lowerA), -c.expected) << what;
        // As the same texts on their own.
        EXPECT_EQ(CompareTextNaturalLowered(c.a, c.lowerA, c.b, c.lowerB), c.expected) << what;
        heads.push_back(headA);
        heads.push_back(headB);
        lower.push_back(c.lowerA);
        lower.push_back(c.lowerB);
    }
    // Every head ranked among all of them, as the texts on their own rank.
    const std::vector<uint32_t> ranks = NaturalTextRanks(heads, lower);
    ASSERT_EQ(ranks.size(), heads.size());
    for (size_t i = 0; i < heads.size(); ++i)
        for (size_t k = 0; k < heads.size(); ++k) {
            const std::u16string own(heads[i]);
            const std::u16string other(heads[k]);
            const int expected = CompareTextNaturalLowered(heads[i].data() ? own.c_str() : nullptr, lower[i],
                                                           heads[k].data() ? other.c_str() : nullptr, lower[k]);
            EXPECT_EQ(ranks[i] < ranks[k] ? -1 : ranks[i] > ranks[k] ? 1 : 0, expected) << i << " " << k;
        }
}

TEST(NaturalCompare, SameObjectIsEqual)
{
    const char16_t* text = u"track9";
    EXPECT_EQ(CompareTextNatural(text, text), 0);
}

TEST(ColumnComparators, ChosenByValueType)
{
    EXPECT_EQ(GetColumnComparator(kColumnStartPlayTime), &CompareTimeOfDayValues);
    EXPECT_EQ(GetColumnComparator(kColumnEndPlayTime), &CompareTimeOfDayValues);
    EXPECT_EQ(GetColumnComparator(kColumnSongPlaytime), &CompareInt64Values);
    EXPECT_EQ(GetColumnComparator(kColumnArtist), &CompareTextValues);
    EXPECT_EQ(GetColumnComparator(kColumnTrackNumber), &CompareIntegerValues);
    EXPECT_EQ(GetColumnComparator(kColumnSessionCollapsed), &CompareFlagValues);
    EXPECT_EQ(GetColumnComparator(kColumnDateAdded), &CompareInt64Values);
    EXPECT_EQ(GetColumnComparator(kColumnPlaytime), &CompareInt64Values);
    EXPECT_EQ(GetColumnComparator(kColumnBpm), nullptr);
    EXPECT_EQ(GetColumnComparator(kColumnPercentPlayed), nullptr);
    EXPECT_EQ(GetColumnComparator(kColumnCommentLanguage), nullptr);
    EXPECT_EQ(GetColumnComparator(kColumnNone), nullptr);
    EXPECT_EQ(GetColumnComparator(70), nullptr);
}

TEST(ColumnComparators, MissingValues)
{
    const uint32_t zero = 0, one = 1, big = 0x80000000u;
    EXPECT_EQ(CompareIntegerValues(nullptr, &zero), 0); // missing counts as 0
    EXPECT_EQ(CompareIntegerValues(nullptr, &one), -1);
    EXPECT_EQ(CompareIntegerValues(&big, &one), 1);     // unsigned
    const int64_t early = -10, late = 10;
    EXPECT_EQ(CompareTimeOfDayValues(nullptr, &late), 0);
    EXPECT_EQ(CompareTimeOfDayValues(&early, nullptr), 0);
    EXPECT_EQ(CompareTimeOfDayValues(&early, &late), -1);
    EXPECT_EQ(CompareInt64Values(nullptr, &early), -1);
    EXPECT_EQ(CompareInt64Values(&early, nullptr), 1);
    EXPECT_EQ(CompareInt64Values(nullptr, nullptr), 0);
    EXPECT_EQ(CompareInt64Values(&late, &early), 1);
    const uint8_t off = 0, on = 1;
    EXPECT_EQ(CompareFlagValues(nullptr, &off), -1);
    EXPECT_EQ(CompareFlagValues(nullptr, nullptr), 0);
    EXPECT_EQ(CompareFlagValues(&on, &off), 1);
    EXPECT_EQ(CompareTextValues(nullptr, u"a"), 1);
}

TEST(ColumnComparators, Positions)
{
    const int32_t unset = -1, three = 3, five = 5;
    EXPECT_EQ(ComparePositions(&unset, &three), 1);
    EXPECT_EQ(ComparePositions(&three, &unset), -1);
    EXPECT_EQ(ComparePositions(&unset, &unset), 0);
    EXPECT_EQ(ComparePositions(&three, &five), -1);
    EXPECT_EQ(ComparePositions(nullptr, &five), 0);
}

TEST(EntryComparisons, ValuesAndSortTexts)
{
    CSongEntryData* a = new CSongEntryData;
    CSongEntryData* b = new CSongEntryData;
    a->AddRef();
    b->AddRef();
    a->SetText(kColumnArtist, u"Track10", false);
    a->SetSortText(kColumnArtist, u"track10");
    b->SetText(kColumnArtist, u"track2", false);
    b->SetSortText(kColumnArtist, u"track2");
    EXPECT_EQ(CompareEntryValues(kColumnArtist, a, b), -1);    // 'T' < 't'
    EXPECT_EQ(CompareEntrySortTexts(kColumnArtist, a, b), 1);  // 10 > 2
    EXPECT_EQ(CompareEntryValues(kColumnArtist, a, nullptr), 0);
    EXPECT_EQ(CompareEntryValues(kColumnBpm, a, b), 0);        // reals have no comparator

    // A missing track number and track number 0 are equal; both before 1.
    const int32_t zero = 0, one = 1;
    b->SetValue(kColumnTrackNumber, &zero, false);
    EXPECT_EQ(CompareEntryValues(kColumnTrackNumber, a, b), 0);
    b->SetValue(kColumnTrackNumber, &one, false);
    EXPECT_EQ(CompareEntryValues(kColumnTrackNumber, a, b), -1);
    a->Release();
    b->Release();
}

TEST(EntrySort, ByColumnStableAndReversed)
{
    std::vector<CSongEntryData*> owned;
    auto make = [&owned](const char16_t* artist, int32_t track) {
        CSongEntryData* e = new CSongEntryData;
        e->AddRef();
        if (artist) {
            e->SetText(kColumnArtist, artist, false);
            std::u16string lower(artist);
            for (char16_t& c : lower)
                if (c >= u'A' && c <= u'Z')
                    c = char16_t(c + 32);
            e->SetSortText(kColumnArtist, lower.c_str());
        }
        e->SetValue(kColumnTrackNumber, &track, false);
        owned.push_back(e);
        return static_cast<CEntry*>(e);
    };
    CEntry* t10 = make(u"Track10", 1);
    CEntry* t2a = make(u"track2", 2);
    CEntry* none = make(nullptr, 3);
    CEntry* t2b = make(u"TRACK2", 4);
    CEntry* t9 = make(u"track9", 0);

    std::vector<CEntry*> rows = {t10, t2a, none, t2b, t9};
    SortEntriesByColumn(rows, kColumnArtist, false);
    EXPECT_EQ(rows, (std::vector<CEntry*>{t2a, t2b, t9, t10, none})); // ties keep their order, missing last
    SortEntriesByColumn(rows, kColumnArtist, true);
    EXPECT_EQ(rows, (std::vector<CEntry*>{none, t10, t9, t2a, t2b}));
    SortEntriesByColumn(rows, kColumnTrackNumber, false);
    EXPECT_EQ(rows, (std::vector<CEntry*>{t9, t10, t2a, none, t2b}));
    const std::vector<CEntry*> before = rows;
    SortEntriesByColumn(rows, kColumnBpm, false); // no comparator: unchanged
    EXPECT_EQ(rows, before);
    for (CSongEntryData* e : owned)
        e->Release();
}

// The table sort orders texts exactly as the natural comparison does, also
// where the first characters alone would mislead: short texts, digit runs
// within or after the first four characters, long shared beginnings,
// characters above 0x7FFF, and ties (which keep their order).
TEST(EntrySort, TextSortFollowsTheNaturalComparison)
{
    const std::u16string texts[] = {
        u"abcd10", u"abcd9",  u"abcd",     u"abc",     u"abc1",     u"ab1",     u"1abc",    u"01abc",
        u"abcde",  u"abcdf",  u"abcdx2",   u"abcdx10", u"abc d",    u"",        u"a",       u"zzzz",
        u"\u00e9t\u00e9s", u"\u00e9t\u00e9", u"\uffff\uffff\uffff\uffff", u"\uffff\uffff\uffff\uffffa",
        u"\u8000abc", u"\u7fffabc", u"abcd10", u"ABCD", u"abcd 2", u"abcd 10", u"track 2", u"track 10",
        // Beyond eight characters, and the units next to the digits ('/' and ':').
        u"abcdefgh", u"abcdefghi", u"abcdefgh1", u"abcdefgh10", u"abcdefg1", u"abcdefg/", u"abcdefg:",
        u"abcdefgh/", u"abcdefgh:", u"the chemical 2", u"the chemical 10", u"the chemical", u"the chemicals",
        u"/", u":", u"0", u" ", u"\u0001", u"abcdefgh\uffff", u"abcdefgh\u0001",
    };
    TitleRows rows;
    for (const std::u16string& text : texts) {
        CSongEntryData* e = rows.Add();
        e->SetText(kColumnTitle, text.c_str(), false);
        e->SetSortText(kColumnTitle, text.c_str());
    }
    ExpectTheNaturalOrderByTitle(rows.rows);
}

// Random texts over the units where the order turns (digits, the units just
// below and above them, blanks, capitals, accents, the highest unit, capitals
// whose lower case lies far from them), of lengths around the part the sort
// keys, many of them equal, some rows without a sort text: the table sort
// gives the order of a stable sort with the natural comparison, both ways.
// Rows hold their sort texts in each form a record can: a text of its own,
// the value itself, the value in lower case.
TEST(EntrySort, RandomTextsSortAsTheNaturalComparison)
{
    const char16_t alphabet[] = {u'0', u'1', u'9', u'/', u':', u' ', u'a', u'b', u'A', u'\u00e9', u'\uffff',
                                 u'\u0001', u'\u00c9', u'\u0178', u'\u03a3', u'Z'};
    constexpr uint32_t kUnits = sizeof(alphabet) / sizeof(alphabet[0]);
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    TitleRows rows;
    for (int i = 0; i < 3000; ++i) {
        CSongEntryData* e = rows.Add();
        if (next() % 20 != 0) {
            // Shared beginnings, so that many keys are equal.
            std::u16string text = next() % 2 == 0 ? u"abcdefg" : u"";
            const uint32_t length = next() % 13;
            for (uint32_t k = 0; k < length; ++k)
                text += alphabet[next() % (next() % 3 == 0 ? kUnits : 4)];
            switch (next() % 3) {
            case 0: // a text of its own
                e->SetSortText(kColumnTitle, text.c_str());
                break;
            case 1: // the value itself
                e->SetText(kColumnTitle, text.c_str(), false);
                e->SetSortText(kColumnTitle, text.c_str());
                break;
            default: // the value in lower case
                e->SetText(kColumnTitle, text.c_str(), false);
                e->SetSortText(kColumnTitle, valuetext::ToLowerCopy(text.c_str()).c_str());
                break;
            }
        }
    }
    ExpectTheNaturalOrderByTitle(rows.rows);
}
