// The library table's row order: the tie-break chain of each sort column,
// sorting by text, number and comparator-less columns, descending order and
// rows equal in every compared column.
// Test label: threads (a long list is read, ranked and sorted in parallel parts, and on a worker thread)
#include "gui/library/table/TableSort.h"
#include "gui/library/table/TableSortWorker.h"
#include "library/songs/Entry.h"
#include "library/songs/NaturalCompare.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cwctype>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

struct SRowValues {
    const char16_t* name; // the row's label in the test
    const char16_t* song;
    const char16_t* artist;
    const char16_t* album;
    const char16_t* track;
    const char16_t* location;
    const char16_t* file;
};

std::u16string Lower(const char16_t* text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = static_cast<char16_t>(std::towlower(c));
    return out;
}

class TableSortTest : public ::testing::Test {
protected:
    CEntry* Make(const SRowValues& v)
    {
        auto entry = std::make_unique<CSongEntryData>();
        const std::pair<ColumnId, const char16_t*> texts[] = {
            {kColumnTitle, v.song},        {kColumnArtist, v.artist}, {kColumnAlbum, v.album},
            {kColumnTrackNumber, v.track}, {kColumnLocation, v.location}, {kColumnFileName, v.file},
            {kColumnComment, v.name}};
        for (const auto& [column, text] : texts) {
            entry->SetText(column, text, false);
            if (GetColumnValueType(column) == kValueText)
                entry->SetSortText(column, Lower(text).c_str());
        }
        m_entries.push_back(std::move(entry));
        return m_entries.back().get();
    }
    std::vector<CEntry*> MakeRows(const std::vector<SRowValues>& values)
    {
        std::vector<CEntry*> rows;
        for (const SRowValues& v : values)
            rows.push_back(Make(v));
        return rows;
    }
    static std::u16string Order(const std::vector<CEntry*>& rows)
    {
        std::u16string out;
        for (CEntry* row : rows)
            out += row ? row->GetText(kColumnComment) : u"-";
        return out;
    }
    static void Sort(std::vector<CEntry*>& rows, ColumnId column, bool descending = false)
    {
        SortTableRows(rows, column, descending, [](CEntry* row) { return row; });
    }

    // A row of texts picked from a pool, named by its number (three
    // letters), now and then without album sort text, mostly with a date
    // added before or after 1970.
    template <class Next, class Pick>
    CEntry* MakeRandomRow(int i, Next& next, Pick& pick)
    {
        const std::u16string name = std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26 % 26) +
                                    char16_t(u'a' + i / 676 % 26);
        CEntry* row = Make({u"", pick(), pick(), pick(), pick(), pick(), pick()});
        row->SetText(kColumnComment, name.c_str(), false);
        if (next() % 9 == 0)
            row->SetSortText(kColumnAlbum, nullptr);
        if (next() % 5 != 0) {
            const int64_t added = int64_t(next() % 4) - 2; // before and after 1970, or none
            row->SetValue(kColumnDateAdded, &added, false);
        }
        return row;
    }
    // A random row (MakeRandomRow) with a genre picked too.
    template <class Next, class Pick>
    CEntry* MakeRandomRowWithGenre(int i, Next& next, Pick& pick)
    {
        CEntry* row = MakeRandomRow(i, next, pick);
        const std::u16string genre = pick();
        row->SetText(kColumnGenre, genre.c_str(), false);
        row->SetSortText(kColumnGenre, Lower(genre.c_str()).c_str());
        return row;
    }
    // One change of the rows between two sorts, or none (kept numbers and
    // values read serve): a text of `textColumn` or the title changes, a
    // row goes and a new one comes (`generation` counts it), two rows swap
    // places, or the date added and track number of a row change.
    template <class Next, class Pick, class MakeRow>
    void ChangeBetweenSorts(std::vector<CEntry*>& rows, uint64_t& generation, Next& next, Pick& pick, MakeRow make,
                            ColumnId textColumn)
    {
        switch (next() % 8) {
        case 0: { // a text changes
            CEntry* row = rows[next() % rows.size()];
            if (row == nullptr)
                break;
            const std::u16string text = next() % 2 ? std::u16string(pick()) : u"New " + std::u16string(pick());
            const ColumnId changed = next() % 2 ? textColumn : kColumnTitle;
            row->SetText(changed, text.c_str(), false);
            row->SetSortText(changed, Lower(text.c_str()).c_str());
            break;
        }
        case 1: // a row goes, one comes
            rows.erase(rows.begin() + long(next() % rows.size()));
            rows.push_back(make());
            ++generation;
            break;
        case 2: // another order, the row list unchanged
            std::swap(rows[next() % rows.size()], rows[next() % rows.size()]);
            break;
        case 3: // a stored number changes
            if (CEntry* row = rows[next() % rows.size()]) {
                const int64_t added = int64_t(next() % 4) - 2;
                row->SetValue(kColumnDateAdded, &added, false);
                row->SetText(kColumnTrackNumber, next() % 2 ? u"3" : u"12", false);
            }
            break;
        default:
            break;
        }
    }

    std::vector<std::unique_ptr<CEntry>> m_entries;
};

TEST_F(TableSortTest, EachSortColumnHasItsTieBreakChain)
{
    struct Case {
        ColumnId primary;
        std::vector<ColumnId> chain;
    };
    const Case cases[] = {
        {kColumnTitle, {kColumnArtist, kColumnAlbum, kColumnTrackNumber, kColumnLocation, kColumnFileName}},
        {kColumnArtist, {kColumnAlbum, kColumnTrackNumber, kColumnTitle, kColumnLocation, kColumnFileName}},
        {kColumnAlbum, {kColumnTrackNumber, kColumnTitle, kColumnLocation, kColumnFileName}},
        {kColumnTrackNumber, {kColumnTitle, kColumnLocation, kColumnFileName}},
        {kColumnFileName, {}},
        {kColumnSongUniqueId, {}},
        {kColumnGenre, {kColumnArtist, kColumnAlbum, kColumnTrackNumber, kColumnTitle, kColumnLocation, kColumnFileName}},
        // Location comes back to itself after the song: the chain ends there.
        {kColumnLocation, {kColumnFileName, kColumnArtist, kColumnAlbum, kColumnTrackNumber, kColumnTitle}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SortTieBreakChain(c.primary), c.chain) << "column " << c.primary;
}

TEST_F(TableSortTest, EqualSongsFallBackToArtistAlbumAndTrack)
{
    std::vector<CEntry*> rows = MakeRows({
        {u"a", u"Intro", u"Zed", u"One", u"2", u"/m/", u"1.mp3"},
        {u"b", u"intro", u"Abba", u"Two", u"1", u"/m/", u"2.mp3"},
        {u"c", u"Intro", u"Abba", u"One", u"10", u"/m/", u"3.mp3"},
        {u"d", u"Intro", u"Abba", u"One", u"9", u"/m/", u"4.mp3"},
        {u"e", u"Blues", u"Zed", u"One", u"1", u"/m/", u"5.mp3"},
    });
    Sort(rows, kColumnTitle);
    EXPECT_EQ(Order(rows), u"edcba");
    // Descending reverses the tie-breaks too.
    Sort(rows, kColumnTitle, true);
    EXPECT_EQ(Order(rows), u"abcde");
}

TEST_F(TableSortTest, TheChainOfEachPrimaryColumnDecidesTies)
{
    const std::vector<SRowValues> values = {
        {u"a", u"S2", u"A1", u"B1", u"1", u"/x/", u"f2"},
        {u"b", u"S1", u"A1", u"B1", u"1", u"/x/", u"f1"},
        {u"c", u"S1", u"A2", u"B1", u"2", u"/w/", u"f3"},
        {u"d", u"S1", u"A1", u"B2", u"1", u"/x/", u"f4"},
    };
    struct Case {
        ColumnId column;
        const char16_t* expected;
    };
    const Case cases[] = {
        {kColumnTitle, u"bdca"},       // song, then artist, album, track
        {kColumnArtist, u"badc"},      // artist, then album, track, song
        {kColumnAlbum, u"bacd"},       // album, then track, song
        {kColumnTrackNumber, u"bdac"}, // track, then song, location, file
        {kColumnFileName, u"bacd"},    // file name alone
        {kColumnGenre, u"badc"},       // no genre: artist, album, track, song
    };
    for (const Case& c : cases) {
        std::vector<CEntry*> rows = MakeRows(values);
        Sort(rows, c.column);
        EXPECT_EQ(Order(rows), c.expected) << "column " << c.column;
    }
}

TEST_F(TableSortTest, ColumnsWithoutComparatorOrderRowsByTheChainAlone)
{
    for (ColumnId column : {kColumnBpm, kColumnPercentPlayed}) {
        std::vector<CEntry*> rows = MakeRows({
            {u"a", u"S", u"Zed", u"B", u"1", u"/m/", u"1"},
            {u"b", u"S", u"Abba", u"B", u"2", u"/m/", u"2"},
            {u"c", u"R", u"Abba", u"B", u"1", u"/m/", u"3"},
        });
        double bpm = 200.0;
        for (CEntry* row : rows) {
            row->SetValue(column, &bpm, false);
            bpm -= 50.0;
        }
        Sort(rows, column);
        EXPECT_EQ(Order(rows), u"cba") << "column " << column;
    }
}

TEST_F(TableSortTest, RowsEqualInEveryChainColumnOfLocationKeepTheirOrder)
{
    std::vector<CEntry*> rows;
    for (const char16_t* name : {u"p", u"q", u"r", u"s"})
        rows.push_back(Make({name, u"Same", u"Same", u"Same", u"1", u"/same/", u"same.mp3"}));
    rows.push_back(Make({u"t", u"Same", u"Same", u"Same", u"1", u"/a/", u"same.mp3"}));
    Sort(rows, kColumnLocation);
    EXPECT_EQ(Order(rows), u"tpqrs");
    Sort(rows, kColumnLocation, true);
    EXPECT_EQ(Order(rows), u"pqrst");
}

TEST_F(TableSortTest, ARowWithoutEntryComesLast)
{
    std::vector<CEntry*> rows = MakeRows({{u"b", u"B", u"", u"", u"1", u"", u""}, {u"a", u"A", u"", u"", u"1", u"", u""}});
    rows.insert(rows.begin() + 1, nullptr);
    Sort(rows, kColumnTitle);
    EXPECT_EQ(Order(rows), u"ab-");
}

TEST_F(TableSortTest, NaturalOrderPutsTrack2BeforeTrack10)
{
    std::vector<CEntry*> rows = MakeRows({
        {u"x", u"track10", u"", u"", u"1", u"", u""},
        {u"y", u"Track2", u"", u"", u"1", u"", u""},
        {u"z", u"track1", u"", u"", u"1", u"", u""},
    });
    Sort(rows, kColumnTitle);
    EXPECT_EQ(Order(rows), u"zyx");
}

} // namespace

// The ranked sort gives the order of a plain stable sort with the keys'
// own comparison: many rows sharing few texts (digits, blanks, case,
// texts the natural order holds equal such as "a007" and "a7" do not
// exist, but "x4294967296" and "x0000000000" do), missing texts and rows
// without entry, every primary column of the chains, both directions.
TEST_F(TableSortTest, TheRankedSortMatchesAPlainStableSortWithTheKeysComparison)
{
    const char16_t* pool[] = {u"a", u"A", u"a2", u"a10", u"a 2", u"b", u"", u"x4294967296", u"x0000000000", u"9"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return pool[next() % kPool]; };
    std::vector<CEntry*> rows;
    for (int i = 0; i < 600; ++i) {
        const std::u16string name = std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26 % 26);
        CEntry* row = Make({u"", pick(), pick(), pick(), pick(), pick(), pick()});
        row->SetText(kColumnComment, name.c_str(), false);
        if (next() % 7 == 0)
            row->SetSortText(kColumnArtist, nullptr);
        rows.push_back(next() % 50 == 0 ? nullptr : row);
    }
    for (ColumnId column : {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnTrackNumber, kColumnLocation,
                            kColumnFileName, kColumnBpm})
        for (bool descending : {false, true}) {
            const CTableSortKeys keys(column, descending);
            std::vector<CEntry*> expected = rows;
            std::stable_sort(expected.begin(), expected.end(), [&keys](CEntry* a, CEntry* b) {
                return keys.Compare(keys.Read(a), a != nullptr, keys.Read(b), b != nullptr) < 0;
            });
            std::vector<CEntry*> sorted = rows;
            Sort(sorted, column, descending);
            EXPECT_EQ(Order(sorted), Order(expected)) << "column " << column << (descending ? " descending" : "");
        }
}

// A list long enough to be read, ranked and sorted by several threads (more
// rows, and more different texts, than one part takes) sorts as a plain
// stable sort with the keys' comparison does: texts shared by many rows,
// texts of one row each, numbers, times, missing values and rows without
// entry, both directions, fresh and with the numbers a view keeps.
TEST_F(TableSortTest, ALongListSortedInParallelPartsMatchesAPlainStableSort)
{
    const char16_t* pool[] = {u"Moby", u"moby", u"Air 2", u"Air 10", u"", u"x0000000000", u"x4294967296", u"É"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 31;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    std::vector<CEntry*> rows;
    for (int i = 0; i < 24000; ++i) {
        // Titles are nearly all different, 3 to 5 digits in them.
        const std::string number = std::to_string(next() % 60000);
        const std::u16string title =
            u"Track " + std::u16string(1, char16_t(u'a' + next() % 26)) + std::u16string(number.begin(), number.end());
        const std::u16string track(1, char16_t(u'0' + next() % 10));
        CEntry* row = Make({u"", title.c_str(), pool[next() % kPool], pool[next() % kPool], track.c_str(),
                            pool[next() % kPool], title.c_str()});
        std::u16string name;
        for (int n = i; name.size() < 4; n /= 26)
            name += char16_t(u'a' + n % 26);
        row->SetText(kColumnComment, name.c_str(), false);
        if (next() % 5 != 0) {
            const int64_t added = int64_t(next() % 50000) - 100;
            row->SetValue(kColumnDateAdded, &added, false);
        }
        rows.push_back(next() % 400 == 0 ? nullptr : row);
    }
    CTableSortCache cache;
    std::vector<CEntry*> viewRows = rows;
    for (ColumnId column : {kColumnTitle, kColumnArtist, kColumnDateAdded, kColumnFileName})
        for (bool descending : {false, true}) {
            const CTableSortKeys keys(column, descending);
            // Each row's values read once, then a plain stable sort.
            auto plainSort = [&keys](std::vector<CEntry*> list) {
                std::vector<std::pair<CTableSortKeys::Values, CEntry*>> read;
                for (CEntry* row : list)
                    read.emplace_back(keys.Read(row), row);
                std::stable_sort(read.begin(), read.end(), [&keys](const auto& a, const auto& b) {
                    return keys.Compare(a.first, a.second != nullptr, b.first, b.second != nullptr) < 0;
                });
                for (size_t i = 0; i < list.size(); ++i)
                    list[i] = read[i].second;
                return list;
            };
            std::vector<CEntry*> sorted = rows;
            Sort(sorted, column, descending);
            ASSERT_EQ(Order(sorted), Order(plainSort(rows))) << "column " << column << (descending ? " descending" : "");
            // The view's rows come in the last sort's order: rows equal in
            // every compared column keep that order.
            const std::vector<CEntry*> expected = plainSort(viewRows);
            cache.Sort(viewRows, column, descending, [](CEntry* row) { return row; }, 1);
            ASSERT_EQ(Order(viewRows), Order(expected)) << "kept, column " << column;
        }
}

namespace {

// The ranks a sort keeps for its columns serve the next sort only where they
// still order the rows' texts: texts changed, rows gone and rows added
// between sorts give the order a plain sort gives.
TEST_F(TableSortTest, SortsAfterTextsChangedAndRowsCameAndWentMatchAPlainSort)
{
    const char16_t* pool[] = {u"Moby", u"moby", u"Air 2", u"Air 10", u"Orbital", u"", u"Zed", u"a01", u"a1"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 11;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return pool[next() % kPool]; };
    std::vector<CEntry*> rows;
    auto make = [&](int i) {
        const std::u16string name = std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'a' + i / 26 % 26);
        CEntry* row = Make({u"", pick(), pick(), pick(), pick(), pick(), pick()});
        row->SetText(kColumnComment, name.c_str(), false);
        return row;
    };
    for (int i = 0; i < 300; ++i)
        rows.push_back(make(i));
    int made = 300;
    for (int round = 0; round < 6; ++round) {
        for (ColumnId column : {kColumnArtist, kColumnTitle, kColumnTrackNumber}) {
            const CTableSortKeys keys(column, false);
            std::vector<CEntry*> expected = rows;
            std::stable_sort(expected.begin(), expected.end(), [&keys](CEntry* a, CEntry* b) {
                return keys.Compare(keys.Read(a), true, keys.Read(b), true) < 0;
            });
            std::vector<CEntry*> sorted = rows;
            Sort(sorted, column);
            ASSERT_EQ(Order(sorted), Order(expected)) << "round " << round << " column " << column;
        }
        // Between sorts: texts change (to texts known and unknown), rows go
        // and rows come.
        for (int i = 0; i < 20; ++i) {
            CEntry* row = rows[next() % rows.size()];
            const std::u16string text = next() % 2 ? std::u16string(pick()) : u"New " + std::u16string(pick());
            row->SetText(kColumnArtist, text.c_str(), false);
            row->SetSortText(kColumnArtist, Lower(text.c_str()).c_str());
        }
        rows.erase(rows.begin() + long(next() % rows.size()));
        rows.push_back(make(made++));
    }
}


// A view's kept numbers sort as a fresh sort does through any run of header
// clicks, in both directions: while nothing changed (the numbers serve),
// after texts and stored numbers changed, after rows went and came, and
// after the rows were put in another order behind its back.
TEST_F(TableSortTest, SortsWithKeptRanksMatchFreshSortsThroughClicksEditsAndRowChanges)
{
    const char16_t* pool[] = {u"Moby", u"moby", u"Air 2", u"Air 10", u"Orbital", u"", u"Zed", u"a01", u"a1", u"É"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 23;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return pool[next() % kPool]; };
    auto make = [&](int i) { return MakeRandomRow(i, next, pick); };
    std::vector<CEntry*> rows;
    for (int i = 0; i < 500; ++i)
        rows.push_back(next() % 60 == 0 ? nullptr : make(i));
    int made = 500;
    uint64_t generation = 1;
    CTableSortCache cache;
    const ColumnId columns[] = {kColumnTitle,   kColumnArtist, kColumnAlbum, kColumnTrackNumber, kColumnLocation,
                                kColumnFileName, kColumnComment, kColumnGenre, kColumnBpm,       kColumnDateAdded};
    for (int click = 0; click < 120; ++click) {
        const ColumnId column = columns[next() % (sizeof(columns) / sizeof(columns[0]))];
        const bool descending = next() % 3 == 0;
        std::vector<CEntry*> expected = rows;
        Sort(expected, column, descending);
        cache.Sort(rows, column, descending, [](CEntry* row) { return row; }, generation);
        ASSERT_EQ(Order(rows), Order(expected)) << "click " << click << " column " << column;
        ChangeBetweenSorts(rows, generation, next, pick, [&] { return make(made++); }, kColumnArtist);
    }
    EXPECT_GT(cache.KeptColumnCount(), 0u);
}

// The values of the columns a view shows, read along with a sort's or ahead
// of any sort a slice of rows at a time, sort as a fresh sort does: read
// ahead part way, then sorted by (the values read serve, the rest is read),
// through header clicks, text and number changes, rows that came and went
// and another order of the rows; values read are dropped when anything
// changed and serve while nothing did.
TEST_F(TableSortTest, ValuesReadAheadAndAlongSortAsAFreshSortDoes)
{
    const char16_t* pool[] = {u"Moby", u"moby", u"Air 2", u"Air 10", u"Orbital", u"", u"Zed", u"a01", u"a1", u"É"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 41;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return pool[next() % kPool]; };
    auto make = [&](int i) { return MakeRandomRowWithGenre(i, next, pick); };
    std::vector<CEntry*> rows;
    for (int i = 0; i < 400; ++i)
        rows.push_back(next() % 60 == 0 ? nullptr : make(i));
    int made = 400;
    uint64_t generation = 1;
    CTableSortCache cache;
    const std::vector<ColumnId> shown = {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre, kColumnTrackNumber,
                                         kColumnDateAdded, kColumnFileName, kColumnBpm};
    auto entryOf = [](CEntry* row) { return row; };
    bool readSome = false;
    for (int click = 0; click < 150; ++click) {
        // Some values read ahead first, all of them or a slice.
        if (next() % 2 == 0) {
            const bool all = cache.ReadAhead(rows, shown, entryOf, generation, next() % 2 ? 1000 : 90);
            readSome = readSome || cache.ReadColumnCount() > 0;
            if (all)
                EXPECT_TRUE(cache.ReadAhead(rows, shown, entryOf, generation, 0)) << "click " << click;
        }
        const ColumnId column = shown[next() % shown.size()];
        const bool descending = next() % 3 == 0;
        std::vector<CEntry*> expected = rows;
        Sort(expected, column, descending);
        cache.Sort(rows, column, descending, entryOf, generation, shown);
        ASSERT_EQ(Order(rows), Order(expected)) << "click " << click << " column " << column;
        ChangeBetweenSorts(rows, generation, next, pick, [&] { return make(made++); }, kColumnGenre);
    }
    EXPECT_TRUE(readSome);
    // Read to the end, the values serve until a value changes.
    EXPECT_TRUE(cache.ReadAhead(rows, shown, entryOf, generation, rows.size()));
    EXPECT_GT(cache.ReadColumnCount(), 0u);
    for (CEntry* row : rows)
        if (row != nullptr) {
            row->SetText(kColumnAlbum, u"Changed", false);
            break;
        }
    EXPECT_FALSE(cache.ReadAhead(rows, shown, entryOf, generation, 0));
    EXPECT_EQ(cache.ReadColumnCount(), 0u);
}

// A sort taken out with copies of its values and run on the worker sorts as
// a fresh sort of the values it was taken with: through header clicks,
// sorts superseded by a newer click, and changes while it runs. Texts and
// numbers that change meanwhile (their old blocks freed) leave its order
// that of the values before; rows that came, went or moved meanwhile make
// the table refuse its order, and the sort made again sorts the rows as
// they are.
TEST_F(TableSortTest, SortsRunOnTheWorkerMatchFreshSortsThroughSupersedingClicksAndChangesWhileTheyRun)
{
    const char16_t* pool[] = {u"Moby", u"moby", u"Air 2", u"Air 10", u"Orbital", u"", u"Zed", u"a01", u"a1", u"É"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 53;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return pool[next() % kPool]; };
    auto make = [&](int i) { return MakeRandomRowWithGenre(i, next, pick); };
    std::vector<CEntry*> rows;
    // Long enough that the values are copied in parallel parts.
    for (int i = 0; i < 16500; ++i)
        rows.push_back(next() % 60 == 0 ? nullptr : make(i));
    int made = 16500;
    uint64_t generation = 1;
    CTableSortCache cache;
    CTableSortWorker worker;
    const std::vector<ColumnId> shown = {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre, kColumnTrackNumber,
                                         kColumnDateAdded, kColumnFileName, kColumnBpm};
    auto entryOf = [](CEntry* row) { return row; };
    int refused = 0;
    int superseded = 0;
    for (int click = 0; click < 12; ++click) {
        if (next() % 2 == 0)
            cache.ReadAhead(rows, shown, entryOf, generation, next() % 2 ? rows.size() : 5000);
        const ColumnId column = shown[next() % shown.size()];
        const bool descending = next() % 3 == 0;
        std::vector<CEntry*> expected = rows;
        Sort(expected, column, descending);
        if (next() % 3 == 0) { // a click before, superseded
            worker.Start(cache.Prepare(rows, shown[next() % shown.size()], !descending, entryOf, generation, shown,
                                       true));
            ++superseded;
        }
        worker.Start(cache.Prepare(rows, column, descending, entryOf, generation, shown, true));
        EXPECT_TRUE(worker.IsBusy());
        const std::vector<CEntry*> before = rows;
        const uint64_t generationBefore = generation;
        for (int change = 0; change < 3; ++change)
            ChangeBetweenSorts(rows, generation, next, pick, [&] { return make(made++); }, kColumnGenre);
        std::unique_ptr<CTableSortWork> work;
        for (int wait = 0; wait < 20000 && !(work = worker.TakeFinished()); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(work, nullptr) << "click " << click;
        EXPECT_FALSE(worker.IsBusy());
        ASSERT_EQ(work->Keys().ColumnAt(0), column);
        ASSERT_EQ(work->Keys().IsDescending(), descending);
        if (rows != before || generation != generationBefore) {
            const std::vector<CEntry*> now = rows;
            EXPECT_FALSE(cache.Finish(*work, rows, generation)) << "click " << click;
            ASSERT_EQ(rows, now);
            ++refused;
            expected = rows;
            Sort(expected, column, descending);
            cache.Sort(rows, column, descending, entryOf, generation, shown);
        } else {
            EXPECT_TRUE(cache.Finish(*work, rows, generation)) << "click " << click;
        }
        ASSERT_EQ(Order(rows), Order(expected)) << "click " << click << " column " << column;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(superseded, 0);
    EXPECT_GT(cache.KeptColumnCount(), 0u);
    worker.Cancel();
    for (int wait = 0; wait < 20000 && worker.StoppingCount() > 0; ++wait) {
        worker.TakeFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(worker.StoppingCount(), 0u) << "the superseded sorts end and are joined";
}

// Songs sorted by their folder (the head of each one's path, up to its last
// '/'): the folder's sort text is the folder in lower case, compared in
// natural order (a digit before the end of a text, the end before any other
// unit, other units by value), a song without folder after every folder,
// ties going to the file name. Each folder must end where it ends, never
// where its path does: a folder that is the head of another, a folder whose
// path goes on with units that would order it otherwise. The order is the
// same through every way a table sorts (read at once, with ranks kept, read
// ahead, copied out for the worker, a plain sort with the keys' comparison,
// a list sorted by the column), and no sort makes a song keep a copy of its
// folder.
TEST_F(TableSortTest, SongsSortByTheirFolderAsItsTextWithoutWhatFollowsInThePath)
{
    const std::u16string longFolder = u"/m/" + std::u16string(300, u'q');
    struct Row {
        const char16_t* name;
        std::u16string path;
    };
    const Row table[] = {
        {u"A", u"/m/a/x.mp3"},          // the end of "/m/a" before ' ', '-', '.', '/', '_' and letters
        {u"B", u"/m/a0/x.mp3"},         // a digit before the end
        {u"C", u"/m/a b/x.mp3"},        // ' ' (0x20) before '/'
        {u"D", u"/m/a-b/x.mp3"},        // '-' (0x2D)
        {u"E", u"/m/a.b/x.mp3"},        // '.' (0x2E)
        {u"F", u"/m/a/b/x.mp3"},        // '/' (0x2F)
        {u"G", u"/m/a_b/x.mp3"},        // '_' (0x5F)
        {u"H", u"/m/ab/z.mp3"},         // the head of "/m/ab/c" and of "/m/abc"
        {u"I", u"/m/abc/a.mp3"},        // 'c' after '/'
        {u"J", u"/m/ab/c/q.mp3"},       //
        {u"K", u"/M/AB/y.mp3"},         // H's folder in other case: the file name decides
        {u"L", u"/m/\u00C4rger/b.mp3"}, // 'A' with diaeresis lowers to 0xE4
        {u"M", u"/m/\u00E4rger/a.mp3"}, // L's folder in lower case: the file name decides
        {u"N", u"/m/Zed/x.mp3"},        // 'z' (0x7A) before the non-ASCII units
        {u"O", u"/m/\u00C9mile/x.mp3"}, // 0xE9 once lowered
        {u"P", u"/a.mp3"},              // at the root: no folder
        {u"Q", u"Tune.wav"},            // no '/' at all: no folder
        {u"R", u"/m/disc 10/x.mp3"},    // digit runs by value: 2 before 10
        {u"S", u"/m/disc 2/x.mp3"},     //
        {u"T", u"/m/\U0001F3B5/x.mp3"}, // a surrogate pair (0xD83C first) after 0xE9
        {u"U", longFolder + u"/x.mp3"}, // a folder too long to be viewed: a copy of its own
    };
    const std::u16string ascending = u"BACDEFGKHJISRUNMLOTPQ";
    const std::u16string descending(ascending.rbegin(), ascending.rend());

    std::vector<CSongInfo*> songs;
    std::vector<CEntry*> rows;
    for (const Row& row : table) {
        auto* song = new CSongInfo(1, row.path.c_str(), false);
        song->AddRef();
        song->SetText(kColumnComment, row.name, false);
        songs.push_back(song);
        auto* entry = new CSongEntry(song); // a list's entry, as a table shows it
        entry->AddRef();
        rows.push_back(entry);
    }
    // Whether each song's folder is still read in its path (none kept).
    const auto foldersAreViews = [&] {
        for (CSongInfo* song : songs) {
            const std::u16string_view folder = song->Data().GetTextView(kColumnLocation);
            if (folder.data() != nullptr && folder.size() < 200 && folder.data() != song->GetPath().c_str())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(foldersAreViews());
    ASSERT_EQ(songs[20]->GetFolder(), longFolder);

    auto entryOf = [](CEntry* row) { return row; };
    for (const bool down : {false, true}) {
        SCOPED_TRACE(down ? "descending" : "ascending");
        const std::u16string& expected = down ? descending : ascending;
        // Read at once, then again with the ranks kept for every table.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<CEntry*> sorted = rows;
            Sort(sorted, kColumnLocation, down);
            EXPECT_EQ(Order(sorted), expected) << "pass " << pass;
        }
        ForgetKeptTextRanks();
        // A view's sort: values read ahead, then sorted by them.
        CTableSortCache cache;
        std::vector<CEntry*> viewRows = rows;
        const std::vector<ColumnId> shown = {kColumnTitle, kColumnLocation, kColumnFileName};
        EXPECT_TRUE(cache.ReadAhead(viewRows, shown, entryOf, 1, viewRows.size()));
        cache.Sort(viewRows, kColumnLocation, down, entryOf, 1, shown);
        EXPECT_EQ(Order(viewRows), expected);
        // Copied out for the worker (the folders copied as they are read).
        ForgetKeptTextRanks();
        CTableSortCache apart;
        std::vector<CEntry*> workRows = rows;
        const std::unique_ptr<CTableSortWork> work =
            apart.Prepare(workRows, kColumnLocation, down, entryOf, 1, shown, true);
        ASSERT_TRUE(work->Run());
        ASSERT_TRUE(apart.Finish(*work, workRows, 1));
        EXPECT_EQ(Order(workRows), expected);
        // A plain stable sort with the keys' own comparison.
        const CTableSortKeys keys(kColumnLocation, down);
        std::vector<CEntry*> plain = rows;
        std::stable_sort(plain.begin(), plain.end(), [&keys](CEntry* a, CEntry* b) {
            return keys.Compare(keys.Read(a), true, keys.Read(b), true) < 0;
        });
        EXPECT_EQ(Order(plain), expected);
    }
    // A list sorted by the folder alone: ties (K and H, L and M) keep the
    // list's order, so the list is first put in file name order.
    std::vector<CEntry*> list = rows;
    SortEntriesByColumn(list, kColumnFileName, false);
    SortEntriesByColumn(list, kColumnLocation, false);
    EXPECT_EQ(Order(list), ascending);
    EXPECT_TRUE(foldersAreViews()) << "a sort made a song keep a copy of its folder";

    // Each pair of folders compares as the order says.
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto at = [&](char16_t name) {
            for (size_t k = 0; k < rows.size(); ++k)
                if (table[k].name[0] == name)
                    return rows[k];
            return static_cast<CEntry*>(nullptr);
        };
        const int result = CompareEntrySortTexts(kColumnLocation, at(ascending[i]), at(ascending[i + 1]));
        const bool tie = std::u16string(u"KH ML PQ").find(ascending.substr(i, 2)) != std::u16string::npos;
        EXPECT_EQ(result, tie ? 0 : -1) << char(ascending[i]) << char(ascending[i + 1]);
    }
    EXPECT_TRUE(foldersAreViews());

    for (CEntry* row : rows)
        row->Release();
    for (CSongInfo* song : songs)
        song->Release();
}

} // namespace
