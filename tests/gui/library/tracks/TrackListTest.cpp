// The track list on the window-less GUI fixture, over a real song database
// and real crates: rows follow the list, the search keeps the rows where
// each word occurs in some searched column, next and previous track, the
// removal keys by list kind, Ctrl+P into the Track Stack, the status icons,
// the colour disc and the tag edits with their confirmations, and a long
// list's sort on the worker with a search typed and songs changed meanwhile.
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/library/tracks/GUISongEntryData.h"
#include "gui/toolkit/GUIColorPicker.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/SongWriterManager.h"
#include "formats/SongFormats.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "platform/KeyCodes.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCtrl = platform::kModifierCtrl;
constexpr uint32_t kShift = platform::kModifierShift;
constexpr uint32_t kAlt = platform::kModifierAlt;
constexpr uint32_t kDeleteKey = 83;

// Polls (with GUI ticks) until the predicate holds, 20 s at most.
template <typename Predicate>
bool XvfbLessWait(Predicate predicate)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        DeliverPostedMessages();
        RunDueTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class TrackListTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        m_crates = std::make_unique<CCrateManager>();
    }
    void TearDown() override
    {
        m_views.clear();
        for (CSongInfo* song : m_songs)
            song->Release();
        m_songs.clear();
        m_database.reset();
        m_crates.reset();
        GUIToolkitFixture::TearDown();
    }

    // A song of the database with a title and an artist (lower-case sort
    // texts as the tag readers give them).
    CSongInfo* AddSong(const std::u16string& title, const std::u16string& artist = u"")
    {
        const std::u16string path = u"/music/" + title + u".mp3";
        auto* song = new CSongInfo(1, path.c_str(), false);
        song->AddRef();
        song->SetTitle(title.c_str());
        if (!artist.empty())
            song->SetArtist(artist.c_str());
        m_database->AddSong(song, false, false);
        m_songs.push_back(song);
        return song;
    }
    CGUISongContainer& MakeView(CSongList* list, int32_t kind)
    {
        auto* model = new CSongEntryDataTable(kind != CGUISongContainer::kLibraryList);
        model->AddDefaultColumnSet();
        m_views.push_back(std::make_unique<CGUISongContainer>(model, kind));
        CGUISongContainer& view = *m_views.back();
        view.SetSongList(list);
        std::array<bool, 13> all{};
        all.fill(true);
        view.SetSearchFields(all);
        view.Refresh();
        // A long list's first sort runs on the worker: the rows start in
        // its order.
        for (int wait = 0; wait < 20000 && view.IsSorting(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            view.Refresh();
        }
        return view;
    }
    // An MP3 made by lame from a sox tone, tagged by mid3v2 with the given
    // arguments; empty when a tool failed.
    static std::string TaggedMp3(const fs::path& dir, const std::string& name, std::vector<std::string> tags)
    {
        const std::string wav = (dir / (name + ".wav")).string();
        const std::string mp3 = (dir / (name + ".mp3")).string();
        if (testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "1", "sine", "440"}).status !=
                0 ||
            testsupport::RunCommand({"lame", "--quiet", wav, mp3}).status != 0)
            return std::string();
        tags.insert(tags.begin(), "mid3v2");
        tags.push_back(mp3);
        return testsupport::RunCommand(tags).status == 0 ? mp3 : std::string();
    }
    // The file's song, its tags read, in the database.
    CSongInfo* AddFile(const std::string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        if (!song)
            return nullptr;
        song->AddRef();
        song->ReadSongInfo();
        m_database->AddSong(song, false, false);
        m_songs.push_back(song);
        return song;
    }
    // A search text and the titles of the rows it leaves, in order.
    struct SearchCase {
        const char16_t* text;
        std::vector<std::u16string> titles;
    };
    void ExpectSearches(CGUISongContainer& view, CGUIEditBox& box, const std::vector<SearchCase>& cases)
    {
        for (const SearchCase& c : cases) {
            box.SetText(c.text);
            view.Refresh();
            EXPECT_EQ(Titles(view), c.titles) << WideToUtf8(c.text);
        }
    }
    // What each song says of the words of `text` in the columns searched by
    // `flags`, over the view's rows in the list's order: the titles of the
    // songs holding every word.
    static std::vector<std::u16string> SongsHolding(CGUISongContainer& view, const std::array<bool, 13>& flags,
                                                    const std::u16string& text)
    {
        std::vector<std::u16string> words;
        std::u16string lower;
        for (char16_t c : text)
            lower += (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? char16_t(c + 0x20) : c;
        for (size_t at = 0; at < lower.size();) {
            const size_t end = std::min(lower.find(u' ', at), lower.size());
            if (end > at)
                words.push_back(lower.substr(at, end - at));
            at = end + 1;
        }
        bool columns[kColumnCount] = {};
        const ColumnId searched[13] = {kColumnFileName, kColumnTitle,   kColumnArtist,   kColumnAlbum,
                                       kColumnGenre,    kColumnComment, kColumnLabel,    kColumnRemixer,
                                       kColumnGrouping, kColumnComposer, kColumnVideoFileName, kColumnYear,
                                       kColumnKey};
        for (size_t i = 0; i < 13; ++i)
            columns[searched[i]] = flags[i];
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : view.AllRows()) {
            CSongInfo* song = row->GetEntry()->GetSong();
            bool all = true;
            for (const std::u16string& word : words)
                all = all && song->AnySortTextContains(columns, word);
            if (all)
                titles.push_back(song->GetText(kColumnTitle));
        }
        return titles;
    }

    std::vector<std::u16string> Titles(CGUISongContainer& view)
    {
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : view.VisibleRows())
            titles.push_back(row->GetEntry()->GetSong()->GetText(kColumnTitle));
        return titles;
    }

    std::unique_ptr<CCrateManager> m_crates;
    std::unique_ptr<CSongDatabase> m_database = std::make_unique<CSongDatabase>();
    std::vector<CSongInfo*> m_songs;
    std::vector<std::unique_ptr<CGUISongContainer>> m_views;
};

TEST_F(TrackListTest, RowsFollowTheListSortedByTitle)
{
    AddSong(u"b song");
    AddSong(u"a song");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    EXPECT_EQ(Titles(view), (std::vector<std::u16string>{u"a song", u"b song"}));
    CSongInfo* c = AddSong(u"c song");
    view.Refresh();
    EXPECT_EQ(view.AllRows().size(), 3u);
    m_database->RemoveSong(c, false);
    view.Refresh();
    EXPECT_EQ(Titles(view), (std::vector<std::u16string>{u"a song", u"b song"}));
}

TEST_F(TrackListTest, SearchKeepsRowsWhereEveryWordOccursInSomeSearchedColumn)
{
    AddSong(u"Rock Love", u"Band");
    AddSong(u"Rock Song", u"Lovers");
    AddSong(u"Jazz Love", u"Trio");
    AddSong(u"Folk", u"Singer");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CGUIEditBox box;
    view.SetSearchBox(&box);
    ExpectSearches(view, box, {
        {u"rock love", {u"Rock Love", u"Rock Song"}}, // "love" in the title of one, the artist of the other
        {u"ROCK", {u"Rock Love", u"Rock Song"}},
        {u"   ", {u"Folk", u"Jazz Love", u"Rock Love", u"Rock Song"}},
        {u"", {u"Folk", u"Jazz Love", u"Rock Love", u"Rock Song"}},
        {u"  love  trio ", {u"Jazz Love"}},
        {u"nothing", {}},
    });
    // Only flagged columns are searched: without the artist, "lovers" finds
    // nothing.
    std::array<bool, 13> titleOnly{};
    titleOnly[1] = true;
    view.SetSearchFields(titleOnly);
    box.SetText(u"lovers");
    view.Refresh();
    EXPECT_TRUE(Titles(view).empty());
}

// The same search over MP3 files whose tags mid3v2 wrote and the song
// reader read.
TEST_F(TrackListTest, SearchOverTheTagsOfFilesTaggedWithMid3v2)
{
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mid3v2");
    testsupport::TempDir dir;
    const std::vector<std::vector<std::string>> tags = {{"-t", "Rock Love", "-a", "Band", "-A", "Nights"},
                                                        {"-t", "Rock Song", "-a", "Lovers", "-A", "Days"},
                                                        {"-t", "Jazz Love", "-a", "Trio", "-A", "Nights"}};
    for (size_t i = 0; i < tags.size(); ++i) {
        const std::string mp3 = TaggedMp3(dir.Path(), "t" + std::to_string(i), tags[i]);
        ASSERT_FALSE(mp3.empty());
        ASSERT_NE(AddFile(mp3), nullptr);
    }
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CGUIEditBox box;
    view.SetSearchBox(&box);
    ExpectSearches(view, box, {
        {u"rock love", {u"Rock Love", u"Rock Song"}},
        {u"nights", {u"Jazz Love", u"Rock Love"}}, // the album
        {u"nights t", {u"Jazz Love", u"Rock Love"}}, // "t": the file names
        {u"nights trio", {u"Jazz Love"}},
        {u" ", {u"Jazz Love", u"Rock Love", u"Rock Song"}},
    });
}

TEST_F(TrackListTest, ATypedCharacterNarrowsTheShownRowsADeletedOneFiltersAllAgain)
{
    AddSong(u"Rock Love");
    CSongInfo* later = AddSong(u"Blues");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CGUIEditBox box;
    view.SetSearchBox(&box);
    box.SetText(u"ro");
    view.Refresh();
    ASSERT_EQ(Titles(view), (std::vector<std::u16string>{u"Rock Love"}));
    // A song that would match now, but is not shown: narrowing looks only
    // at the shown rows ...
    later->SetTitle(u"Rock Blues");
    box.SetText(u"roc");
    view.Refresh();
    EXPECT_EQ(Titles(view), (std::vector<std::u16string>{u"Rock Love"}));
    // ... deleting a character filters every row again.
    box.SetText(u"ro");
    view.Refresh();
    EXPECT_EQ(view.VisibleRows().size(), 2u);
}

// Typing, deleting and retyping over a random library (accents, Greek,
// CJK, a character outside the BMP, blanks) shows exactly the rows whose
// songs hold every word in a searched column, asked of each song itself, in
// the list's order: after songs' tags changed, songs came and went and the
// searched columns changed between keys.
TEST_F(TrackListTest, TypedSearchesOverARandomLibraryMatchWhatEachSongSays)
{
    const char16_t* pool[] = {u"Daft",  u"daft punk", u"Dafty", u"Élan",   u"élan vital", u"Straße", u"ΩMEGA",
                              u"ωmega", u"東京",      u"東",    u"\U0001F3B5 note", u"a b", u"",  u"Ünder"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 5;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return std::u16string(pool[next() % kPool]); };
    auto addSong = [&](int i) {
        CSongInfo* song = AddSong(pick() + u" " + pick() + u" " + Utf8ToWide(std::to_string(i)), pick());
        song->SetAlbum((pick() + u"x").c_str());
        song->SetComment(pick().c_str());
        return song;
    };
    for (int i = 0; i < 400; ++i)
        addSong(i);
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CGUIEditBox box;
    view.SetSearchBox(&box);
    std::array<bool, 13> flags{};
    flags.fill(true);
    auto expected = [&](const std::u16string& text) { return SongsHolding(view, flags, text); };
    // Typed words: each key extends the text (narrowing), then it is deleted
    // back; changes come only before a text that does not extend the last.
    const std::u16string typed[] = {u"daft", u"élan v", u"ωmeg", u"東京", u"\U0001F3B5 no", u"straße 1", u"a b",
                                    u"Ü", u"x 3"};
    int made = 400;
    for (int round = 0; round < 3; ++round) {
        for (const std::u16string& word : typed) {
            for (size_t n = 1; n <= word.size(); ++n) {
                box.SetText(word.substr(0, n));
                view.Refresh();
                ASSERT_EQ(Titles(view), expected(word.substr(0, n))) << "round " << round << " typing";
            }
            // Between words: tags change, a song goes and one comes, now
            // and then the searched columns change.
            for (int i = 0; i < 5; ++i)
                m_songs[next() % m_songs.size()]->SetTitle((pick() + u" " + pick()).c_str());
            CSongInfo* gone = m_songs[next() % m_songs.size()];
            m_database->RemoveSong(gone, false);
            addSong(made++);
            if (next() % 3 == 0) {
                const size_t flag = next() % 13;
                flags[flag] = !flags[flag];
                view.SetSearchFields(flags);
            }
            for (size_t n = word.size(); n-- > 0;) {
                box.SetText(word.substr(0, n));
                view.Refresh();
                ASSERT_EQ(Titles(view), expected(word.substr(0, n))) << "round " << round << " deleting";
            }
        }
    }
    // A lone half of the character outside the BMP finds the songs holding it.
    box.SetText(std::u16string(1, char16_t(0xDFB5)));
    view.Refresh();
    EXPECT_EQ(Titles(view), expected(std::u16string(1, char16_t(0xDFB5))));
    EXPECT_FALSE(Titles(view).empty());
}

// A long list is sorted on the worker: while the sort runs the rows keep
// their order, a search typed meanwhile shows its rows at once in that
// order, and songs that come and go meanwhile are rows of the list; once a
// tick took the sort in, every row is there once, in the order a sort on
// the GUI thread gives, and the search shows its rows in that order.
TEST_F(TrackListTest, ASearchTypedAndSongsThatCameAndWentWhileALongListSortsShowInTheSortedOrder)
{
    const char16_t* pool[] = {u"Daft", u"daft punk", u"Air 2", u"Air 10", u"Élan", u"Moby", u"moby", u"Zed"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 19;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return std::u16string(pool[next() % kPool]); };
    int made = 0;
    auto addSong = [&] {
        CSongInfo* song = AddSong(pick() + u" " + pick() + u" " + Utf8ToWide(std::to_string(made++)), pick());
        song->SetAlbum(pick().c_str());
        return song;
    };
    for (size_t i = 0; i < CGUISongContainer::kWorkerSortRows + 1000; ++i)
        addSong();
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CGUIEditBox box;
    view.SetSearchBox(&box);
    // Ticks until the sort is taken in and the search shows its whole
    // result.
    auto tickUntilSorted = [&view] {
        for (int tick = 0; tick < 20000; ++tick) {
            view.Update();
            if (!view.IsSorting() && !view.IsSearchIncomplete())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    auto reference = [&view](ColumnId column, bool descending) {
        std::vector<CEntry*> entries;
        for (CGUIEntryData* row : view.AllRows())
            entries.push_back(row->GetEntry());
        SortTableRows(entries, column, descending, [](CEntry* entry) { return entry; });
        return entries;
    };
    auto rows = [&view] {
        std::vector<CEntry*> entries;
        for (CGUIEntryData* row : view.AllRows())
            entries.push_back(row->GetEntry());
        return entries;
    };
    std::array<bool, 13> flags{};
    flags.fill(true);
    // Every song's search texts gathered first.
    box.SetText(u"z");
    ASSERT_TRUE(tickUntilSorted());
    struct Step {
        ColumnId column;
        const char16_t* typed; // while the sort runs
        bool songsChange;      // a song goes and one comes while the sort runs
    };
    const Step steps[] = {
        {kColumnArtist, u"daft", false},
        {kColumnAlbum, u"air 1", true},
        {kColumnTitle, u"", true},
        {kColumnArtist, u"moby zed", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(WideToUtf8(step.typed));
        const std::vector<CEntry*> before = rows();
        CEntryDataTable* model = view.GetModel();
        model->SortByColumn(step.column);
        view.Sort();
        ASSERT_TRUE(view.IsSorting());
        box.SetText(step.typed);
        view.Refresh();
        if (view.IsSorting()) {
            EXPECT_EQ(rows(), before) << "the old order while the sort runs";
            if (!view.IsSearchIncomplete())
                EXPECT_EQ(Titles(view), SongsHolding(view, flags, step.typed));
        }
        if (step.songsChange) {
            m_database->RemoveSong(m_songs[next() % m_songs.size()], false);
            addSong();
            view.Refresh();
        }
        ASSERT_TRUE(tickUntilSorted());
        EXPECT_EQ(rows().size(), size_t(m_database->GetSongCount()));
        EXPECT_EQ(rows(), reference(step.column, model->IsSortDescending()));
        EXPECT_EQ(Titles(view), SongsHolding(view, flags, step.typed));
    }
}

// A shown list gathers its search texts in idle ticks, a slice of rows at
// least each tick, so the first key finds them ready; a hidden list gathers
// nothing. Rows, tags or searched columns that change mid-way start the
// gathering again, and a key typed before it is done finishes it first:
// every search shows the rows whose songs hold the words, in the list's
// order.
TEST_F(TrackListTest, IdleTicksGatherTheSearchTextsAndSearchesStayTheSame)
{
    const char16_t* pool[] = {u"Daft", u"Élan", u"Straße", u"ωmega", u"東京", u"\U0001F3B5 note", u"Punk"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 11;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return std::u16string(pool[next() % kPool]); };
    const size_t kSongs = 2000;
    for (size_t i = 0; i < kSongs; ++i)
        AddSong(pick() + u" " + Utf8ToWide(std::to_string(i)), pick())->SetComment(pick().c_str());
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CGUIEditBox box;
    view.SetSearchBox(&box);
    std::array<bool, 13> flags{};
    flags.fill(true);
    for (int tick = 0; tick < 3; ++tick)
        view.Update();
    EXPECT_FALSE(view.IsSearchIndexGathered()) << "a hidden list gathers nothing";

    // Shown: each idle tick gathers one slice at least; one tick may be
    // busy with the search box's first (empty) text.
    view.AttachToParent(nullptr);
    const size_t bound = (kSongs + CGUISongContainer::kSearchGatherSlice - 1) / CGUISongContainer::kSearchGatherSlice + 1;
    size_t ticks = 0;
    while (!view.IsSearchIndexGathered() && ticks < bound + 5) {
        view.Update();
        ++ticks;
    }
    EXPECT_TRUE(view.IsSearchIndexGathered());
    EXPECT_LE(ticks, bound);

    // Keys typed with the texts gathered, and after changes with one idle
    // tick between (gathering begun anew, not done).
    const std::u16string typed[] = {u"daft 1", u"ωmeg", u"\U0001F3B5 n", u"straße punk", u"東京 9"};
    for (int round = 0; round < 3; ++round) {
        for (const std::u16string& word : typed) {
            for (size_t n = 1; n <= word.size(); ++n) {
                box.SetText(word.substr(0, n));
                view.Update();
                ASSERT_EQ(Titles(view), SongsHolding(view, flags, word.substr(0, n)))
                    << "round " << round << " typing " << n;
            }
            box.SetText(u"");
            view.Update();
            ASSERT_EQ(view.VisibleRows().size(), view.AllRows().size());
            switch ((round * 5 + (&word - typed)) % 3) {
            case 0: // tags change
                for (int i = 0; i < 20; ++i)
                    m_songs[next() % m_songs.size()]->SetTitle((pick() + u" " + pick()).c_str());
                break;
            case 1: { // a song goes, one comes
                CSongInfo* gone = m_songs[next() % m_songs.size()];
                m_database->RemoveSong(gone, false);
                AddSong(pick() + u" new " + Utf8ToWide(std::to_string(next() % 100)), pick());
                break;
            }
            default: { // the searched columns change
                const size_t flag = next() % 13;
                flags[flag] = !flags[flag];
                view.SetSearchFields(flags);
                break;
            }
            }
            view.Update(); // rows rebuilt, or the empty text filtered again
            view.Update(); // idle: one slice
        }
    }
}

// A key typed before the search texts are gathered, in a list longer than
// one key gathers, shows at once what matches among the texts gathered so
// far (in the list's order), then each tick gathers more and searches again
// until the rows shown are the whole result: the rows the songs say hold
// the words, as a search over gathered texts gives. Keys typed meanwhile
// search every row (none is lost to narrowing), a tag changed meanwhile is
// found, and a selected row not yet shown stays selected.
TEST_F(TrackListTest, AKeyTypedBeforeTheTextsAreGatheredEndsWithTheSameRows)
{
    const char16_t* pool[] = {u"Daft", u"Élan", u"Straße", u"ωmega", u"Punk", u"Moby"};
    const size_t kPool = sizeof(pool) / sizeof(pool[0]);
    uint32_t seed = 19;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    auto pick = [&] { return std::u16string(pool[next() % kPool]); };
    const size_t kSongs = 4 * CGUISongContainer::kSearchKeyGatherRows;
    for (size_t i = 0; i < kSongs; ++i)
        AddSong(pick() + u" " + Utf8ToWide(std::to_string(i)), pick());
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CGUIEditBox box;
    view.SetSearchBox(&box);
    view.Refresh();
    std::array<bool, 13> flags{};
    flags.fill(true);
    ASSERT_FALSE(view.IsSearchIndexGathered());
    // The last row holding "daft" (gathered last) is selected.
    const std::vector<std::u16string> daft = SongsHolding(view, flags, u"daft");
    ASSERT_FALSE(daft.empty());
    CGUIEntryData* last = nullptr;
    for (CGUIEntryData* row : view.AllRows())
        if (row->GetEntry()->GetSong()->GetText(kColumnTitle) == daft.back())
            last = row;
    ASSERT_NE(last, nullptr);
    view.ClearSelection();
    view.SelectRow(last);

    // Each shown list is the expected one without the rows not yet found.
    auto isPartOf = [](const std::vector<std::u16string>& shown, const std::vector<std::u16string>& whole) {
        return std::includes(whole.begin(), whole.end(), shown.begin(), shown.end(), [&](const auto& a, const auto& b) {
            return std::find(whole.begin(), whole.end(), a) < std::find(whole.begin(), whole.end(), b);
        });
    };
    box.SetText(u"daft");
    view.Refresh();
    ASSERT_TRUE(view.IsSearchIncomplete()) << "one key gathered every row";
    EXPECT_LT(Titles(view).size(), daft.size());
    EXPECT_TRUE(isPartOf(Titles(view), daft));
    EXPECT_EQ(view.Selection(), std::vector<CGUIEntryData*>{last});
    // A song already gathered (rows are gathered in their order: the first
    // that does not hold "daft p") takes the words in its title while the
    // search is still incomplete (the keys below may gather the rest).
    const std::vector<std::u16string> daftPBefore = SongsHolding(view, flags, u"daft p");
    CSongInfo* changed = nullptr;
    for (CGUIEntryData* row : view.AllRows()) {
        CSongInfo* song = row->GetEntry()->GetSong();
        if (std::find(daftPBefore.begin(), daftPBefore.end(), song->GetText(kColumnTitle)) == daftPBefore.end()) {
            changed = song;
            break;
        }
    }
    ASSERT_NE(changed, nullptr);
    changed->SetTitle(u"Daft Pianos");
    // A longer text typed now searches every row, not those shown.
    box.SetText(u"daft ");
    view.Update();
    box.SetText(u"daft p");
    view.Update();
    const std::vector<std::u16string> daftP = SongsHolding(view, flags, u"daft p");
    EXPECT_TRUE(isPartOf(Titles(view), daftP));
    // The ticks end the search and any sort the list's change started (a
    // sort on the worker is taken in by a later tick).
    size_t ticks = 0;
    while ((view.IsSearchIncomplete() || view.IsSorting()) && ticks < kSongs) {
        if (!view.IsSearchIncomplete())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        view.Update();
        ++ticks;
        if (view.IsSearchIncomplete())
            ASSERT_TRUE(isPartOf(Titles(view), SongsHolding(view, flags, u"daft p"))) << "tick " << ticks;
    }
    EXPECT_FALSE(view.IsSearchIncomplete());
    EXPECT_FALSE(view.IsSorting());
    EXPECT_TRUE(view.IsSearchIndexGathered());
    const std::vector<std::u16string> whole = SongsHolding(view, flags, u"daft p");
    EXPECT_EQ(Titles(view), whole);
    EXPECT_NE(std::find(whole.begin(), whole.end(), u"Daft Pianos"), whole.end());
    // The same text searched again over the gathered texts shows the same.
    box.SetText(u"");
    view.Update();
    box.SetText(u"daft p");
    view.Update();
    EXPECT_FALSE(view.IsSearchIncomplete());
    EXPECT_EQ(Titles(view), whole);
    // The selected row held "daft" but not necessarily "daft p": the
    // selection follows the whole result.
    for (CGUIEntryData* row : view.Selection())
        EXPECT_NE(std::find(view.VisibleRows().begin(), view.VisibleRows().end(), row), view.VisibleRows().end());
}

TEST_F(TrackListTest, NextWrapsToTheFirstRowPreviousStopsAtTheTop)
{
    CSongInfo* a = AddSong(u"a");
    CSongInfo* b = AddSong(u"b");
    CSongInfo* c = AddSong(u"c");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    EXPECT_EQ(view.GetNextSong(a), b);
    EXPECT_EQ(view.GetNextSong(c), a) << "the last row wraps to the first";
    EXPECT_EQ(view.GetPreviousSong(a), nullptr);
    EXPECT_EQ(view.GetPreviousSong(c), b);
    auto* stranger = new CSongInfo(1, u"/elsewhere.mp3", false);
    stranger->AddRef();
    EXPECT_EQ(view.GetNextSong(stranger), a);
    EXPECT_EQ(view.GetPreviousSong(stranger), c);
    stranger->Release();
    // A list of one row gives the song itself.
    CCrate crate(u"one");
    crate.AddSong(a);
    CGUISongContainer& single = MakeView(&crate, CGUISongContainer::kCrateList);
    EXPECT_EQ(single.GetNextSong(a), a);
}

// What the removal keys do, by list kind and modifiers.
TEST_F(TrackListTest, RemovalKeysByListKindAndModifiers)
{
    testsupport::TempDir home;
    testsupport::ScopedEnvironment env;
    env.Set("HOME", home.Path().string());
    env.Set("XDG_DATA_HOME", (home.Path() / ".local" / "share").string());
    const std::filesystem::path file = home.Path() / "recycled.mp3";
    std::ofstream(file) << "audio";

    enum Kind { kLibrary, kCrate, kStack };
    struct Case {
        Kind kind;
        uint32_t modifiers;
        int32_t message; // sent, or 0
        bool leavesList;
        bool leavesDatabase;
        bool trashed;
    };
    const Case cases[] = {
        {kLibrary, 0, kShowCtrlDeleteMessage, false, false, false},
        {kLibrary, kCtrl, kRemoveSongs, true, true, false},
        {kLibrary, kAlt, kRemoveSongs, true, true, false},
        {kLibrary, kCtrl | kShift, kRecycleSongs, true, true, true},
        {kCrate, 0, kShowCtrlDeleteMessage, false, false, false},
        {kCrate, kCtrl, 0, true, false, false},
        {kStack, 0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.modifiers);
        m_views.clear();
        std::ofstream(file) << "audio";
        auto* song = new CSongInfo(1, file.u16string().c_str(), false);
        song->AddRef();
        song->SetTitle(u"x");
        m_database->AddSong(song, false, false);
        CCrate crate(u"crate");
        CSongList* list = m_database.get();
        if (c.kind == kCrate)
            list = &crate;
        if (c.kind == kStack)
            list = m_crates->GetTrackStack();
        if (auto* array = dynamic_cast<CArraySongList*>(list))
            array->AddSong(song);
        CGUISongContainer& view =
            MakeView(list, c.kind == kLibrary ? CGUISongContainer::kLibraryList : CGUISongContainer::kCrateList);
        view.SelectIndex(0);
        CRecordingReceiver messages({kShowCtrlDeleteMessage, kRemoveSongs, kRecycleSongs});
        EXPECT_TRUE(view.KeyDown(kDeleteKey, c.modifiers, nullptr));
        view.Refresh();
        std::vector<int32_t> sent;
        for (const auto& record : messages.records)
            sent.push_back(record.id);
        if (c.message)
            EXPECT_NE(std::find(sent.begin(), sent.end(), c.message), sent.end());
        else
            EXPECT_TRUE(sent.empty());
        EXPECT_EQ(view.AllRows().empty(), c.leavesList);
        EXPECT_EQ(m_database->FindSong(song->GetPath()) == nullptr, c.leavesDatabase);
        EXPECT_EQ(!std::filesystem::exists(file), c.trashed);
        if (c.trashed) {
            EXPECT_TRUE(std::filesystem::exists(home.Path() / ".local/share/Trash/files/recycled.mp3"));
        }
        m_views.clear();
        if (auto* array = dynamic_cast<CArraySongList*>(list))
            array->RemoveSong(song, false);
        m_database->RemoveSong(song, false);
        song->Release();
    }
}

TEST_F(TrackListTest, CtrlPAddsTheSelectionToTheTrackStackOnce)
{
    AddSong(u"a");
    CSongInfo* b = AddSong(u"b");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    view.SelectIndex(1);
    EXPECT_TRUE(view.KeyDown(272, kCtrl, nullptr));
    CCrate* stack = m_crates->GetTrackStack();
    EXPECT_EQ(stack->GetCount(), 1);
    EXPECT_TRUE(stack->ContainsSong(b));
    EXPECT_FALSE(view.KeyDown(272, kCtrl, nullptr)) << "already there";
    EXPECT_EQ(stack->GetCount(), 1);
    // The Track Stack's own view adds nothing to itself.
    CGUISongContainer& stackView = MakeView(stack, CGUISongContainer::kCrateList);
    stackView.SelectIndex(0);
    EXPECT_FALSE(stackView.AddSongsToTrackStack(true));
}

TEST_F(TrackListTest, StatusIconsByPrecedence)
{
    struct Case {
        bool unsupported, locked, iTunes, corrupt, missing, video, linked, linkFound, readOnly;
        const char16_t* icon;
    };
    const Case cases[] = {
        {true, false, false, false, true, false, false, false, false, u"iunsupported.png"},
        {false, true, true, false, false, false, false, false, false, u"iBeatgridLocked.png"},
        {false, false, true, false, true, false, false, false, false, u"iTunesMissing.png"},
        {false, false, true, true, true, false, false, false, false, u"iTunesCorrupt.png"},
        {false, false, true, false, false, false, true, false, false, u"iTunesVideoLinkMissingIcon.png"},
        {false, false, true, false, false, false, false, false, false, u"iTunesIcon.png"},
        {false, false, false, true, true, false, false, false, false, u"iCorrupt.png"},
        {false, false, false, false, true, true, false, false, false, u"iMissing.png"},
        {false, false, false, false, false, true, false, false, true, u"iVideo.png"},
        {false, false, false, false, false, false, true, true, true, u"iVideoLink.png"},
        {false, false, false, false, false, false, true, false, false, u"iVideoLinkMissing.png"},
        {false, false, false, false, false, false, false, false, true, u"iLocked.png"},
        {false, false, false, false, false, false, false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        auto* song = new CSongInfo(1, u"/x.mp3", false);
        song->AddRef();
        song->SetUnsupported(c.unsupported, nullptr, nullptr);
        song->SetBeatGridLocked(c.locked, false);
        song->SetFromITunes(c.iTunes);
        song->SetCorrupt(c.corrupt, nullptr);
        song->SetMissing(c.missing);
        song->SetVideoFile(c.video);
        if (c.linked)
            song->CEntry::SetText(kColumnVideoRelativePath, u"clip.mp4", false);
        if (c.linkFound)
            song->CEntry::SetText(kColumnVideoFullPath, u"/v/clip.mp4", false);
        song->SetReadOnly(c.readOnly);
        const char16_t* icon = SongStatusIconName(song);
        if (c.icon)
            EXPECT_EQ(std::u16string(icon ? icon : u""), std::u16string(c.icon));
        else
            EXPECT_EQ(icon, nullptr);
        song->Release();
    }
}

TEST_F(TrackListTest, TheColourDiscDarkensEachChannelOnItsOwn)
{
    struct Case {
        uint32_t colour, disc;
    };
    const Case cases[] = {
        {0xFFFFFF, 0x999999}, // a new song
        {0xFF99FF, 0x993399},
        {0x999999, 0x333333},
        {0x106610, 0x000000}, // each channel stops at 0: nothing borrows
        {0x670066, 0x010000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DarkenTrackColour(c.colour), c.disc) << std::hex << c.colour;
    EXPECT_EQ(ColorDiscPixel(8, 8, 0x999999, 0x101010), 0x999999u) << "the centre";
    EXPECT_EQ(ColorDiscPixel(0, 0, 0x999999, 0x101010), 0x101010u) << "a corner";
    const uint32_t rim = ColorDiscPixel(11, 8, 0x999999, 0x101010); // r = 3.5 px
    EXPECT_GT(rim & 0xFF, 0x10u);
    EXPECT_LT(rim & 0xFF, 0x99u);
}

// Drawn cells: a new song's colour disc is grey (0xFFFFFF less 0x66 per
// channel) at the cell's middle; a bpm of 0 leaves its cell empty.
TEST_F(TrackListTest, ANewSongsDiscIsGreyAndABpmOfZeroShowsNothing)
{
    CSongInfo* song = AddSong(u"a");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    auto* row = static_cast<CGUISongEntryData*>(view.VisibleRows().at(0));
    const uint32_t back = 0x203040;
    const int32_t x = 100, y = 100, height = 17;
    SetCurrentLayer(GetMainLayer());
    BeginLayerDraw();
    row->DrawCell(kColumnTrackColour, x, y, 16, height, &back, 0xFFFFFF, true, false);
    EndLayerDraw();
    // The disc's 16-pixel surface starts 1 pixel right of the cell's left
    // edge, its centre at the cell's middle.
    EXPECT_EQ(LayerPixel(x + 1 + 8, y + height / 2), 0x999999u);
    EXPECT_EQ(LayerPixel(x + 1 + 1, y + height / 2), back) << "outside the disc";

    auto cell = [&](const char16_t* bpm) {
        song->SetBpmText(bpm);
        BeginLayerDraw();
        row->DrawCell(kColumnBpmRounded, x, y, 60, height, &back, 0xFFFFFF, true, false);
        EndLayerDraw();
        std::vector<uint32_t> pixels;
        for (int32_t py = y; py < y + height; ++py)
            for (int32_t px = x; px < x + 60; ++px)
                pixels.push_back(LayerPixel(px, py));
        return pixels;
    };
    const std::vector<uint32_t> empty = cell(nullptr);
    EXPECT_NE(cell(u"128"), empty);
    EXPECT_EQ(cell(u"0"), empty);
}

TEST_F(TrackListTest, TheSharedDiscSurfaceLivesWhileARowExists)
{
    AddSong(u"a");
    {
        CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
        EXPECT_EQ(CGUISongEntryData::LiveRowCount(), 1);
        EXPECT_TRUE(CGUISongEntryData::HasSharedSurface());
        (void)view;
        m_views.clear();
    }
    EXPECT_EQ(CGUISongEntryData::LiveRowCount(), 0);
    EXPECT_FALSE(CGUISongEntryData::HasSharedSurface());
    CGUISongContainer& again = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    EXPECT_EQ(again.AllRows().size(), 1u);
    EXPECT_TRUE(CGUISongEntryData::HasSharedSurface());
}

TEST_F(TrackListTest, RowsWithArtShowTheArtColumnAfterTheFixedColumns)
{
    AddSong(u"a");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    auto ids = [&] {
        std::vector<ColumnId> columns;
        for (const EntryDataColumnPtr& column : view.GetModel()->GetColumns())
            columns.push_back(column->id);
        return columns;
    };
    SendInternalMessage(kChangedLibraryLayoutMode, reinterpret_cast<void*>(intptr_t{4}), nullptr);
    std::vector<ColumnId> columns = ids();
    ASSERT_GE(columns.size(), 4u);
    EXPECT_EQ((std::vector<ColumnId>(columns.begin(), columns.begin() + 4)),
              (std::vector<ColumnId>{kColumnStatus, kColumnTrackColour, kColumnAlbumArtState, kColumnTitle}));
    EXPECT_EQ(view.GetLayoutMode(), 4);
    view.Refresh(); // draws nothing yet, but the art cell has its rows
    for (int32_t mode : {0, 1, 2, 3}) {
        view.SetLayoutMode(mode);
        columns = ids();
        EXPECT_EQ(std::count(columns.begin(), columns.end(), kColumnAlbumArtState), 0) << mode;
    }
}

// Ctrl+O opens the current row's file, Ctrl+R its folder, each through
// xdg-open with the path as one argument: a fake xdg-open on PATH logs
// what it was given.
TEST_F(TrackListTest, CtrlOAndCtrlRGiveXdgOpenThePathAsOneArgument)
{
    testsupport::TempDir dir;
    const fs::path bin = dir.Path() / "bin";
    fs::create_directories(bin);
    const fs::path log = dir.Path() / "args.log";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" << log.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    testsupport::ScopedEnvironment env;
    env.Set("PATH", bin.string() + ":" + std::getenv("PATH"));
    const std::string folder = (dir.Path() / "odd 'dir' \"x\"").string();
    const std::string path = folder + "/-a b\nc.mp3";
    auto* song = new CSongInfo(1, Utf8ToWide(path).c_str(), false);
    song->AddRef();
    song->SetTitle(u"odd");
    m_database->AddSong(song, false, false);
    m_songs.push_back(song);
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    view.SelectIndex(0);
    const auto logged = [&] {
        std::ifstream in(log, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(view.KeyDown(266, kCtrl, nullptr));
    const std::string opened = std::string("1") + '\0' + path + '\0';
    EXPECT_TRUE(XvfbLessWait([&] { return logged() == opened; })) << logged();
    EXPECT_TRUE(view.KeyDown(262, kCtrl, nullptr));
    EXPECT_TRUE(XvfbLessWait([&] { return logged() == opened + "1" + '\0' + folder + '\0'; })) << logged();
}

// Tag edits: the bpm with a factor, locked grids, and a title written into
// a real MP3 that mutagen reads back.
class TrackListEditTest : public TrackListTest {
protected:
    void SetUp() override
    {
        TrackListTest::SetUp();
        gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(m_status));
    }
    void TearDown() override
    {
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        TrackListTest::TearDown();
    }
    CSongInfo* AddSongWithBpm(const std::u16string& title, const char16_t* bpm)
    {
        CSongInfo* song = AddSong(title);
        song->SetBpmText(bpm);
        return song;
    }
    // Selects every row and opens the edit of the bpm cell of the first.
    void EditBpmOfAll(CGUISongContainer& view, float factor)
    {
        view.GetModel()->AddColumnWithWidth(kColumnBpmRounded, 60, false);
        view.Refresh();
        view.SelectRange(0, static_cast<int32_t>(view.VisibleRows().size()) - 1);
        CGUIEntryData* first = view.VisibleRows().front();
        view.BeginEdit(first, kColumnBpmRounded, first->MapEditColumn(kColumnBpmRounded), nullptr);
        ASSERT_NE(view.GetEditBox(), nullptr);
        view.GetEditBox()->SetBpmFactor(factor);
    }
    void ShowStatus()
    {
        for (int i = 0; i < 5; ++i) {
            SetNow(Now() + 1000);
            DeliverPostedMessages();
            RunDueTasks();
        }
    }
    std::vector<std::u16string> m_status;
};

TEST_F(TrackListEditTest, ABpmFactorDoublesEachSongIntoRangeAndSkipsSongsWithoutTempo)
{
    CSongInfo* a = AddSongWithBpm(u"a", u"70");
    CSongInfo* b = AddSongWithBpm(u"b", u"400");
    CSongInfo* c = AddSongWithBpm(u"c", u"7");
    CSongInfo* none = AddSong(u"d");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CRecordingReceiver popups({kPopupLibraryEditConfirmation});
    EditBpmOfAll(view, 2.0f);
    view.EndEdit(true, true);
    ASSERT_EQ(popups.records.size(), 1u) << "a bpm edit always asks";
    const auto* texts = static_cast<const char16_t(*)[255]>(popups.records[0].data);
    (void)texts;
    SendInternalMessage(kPopupLibraryEditConfirmationYes, nullptr, nullptr);
    EXPECT_EQ(std::u16string(a->GetText(kColumnBpm)), u"140.00");
    EXPECT_EQ(std::u16string(b->GetText(kColumnBpm)), u"400.00");
    EXPECT_EQ(std::u16string(c->GetText(kColumnBpm)), u"28.00");
    EXPECT_EQ(none->GetBpm(), 0.0) << "no tempo: left alone";
    EXPECT_EQ(view.GetEditBox(), nullptr);
}

TEST_F(TrackListEditTest, TheConfirmationTextsOfBpmAndTextEdits)
{
    AddSongWithBpm(u"a", u"120");
    AddSongWithBpm(u"b", u"121");
    AddSongWithBpm(u"c", u"122");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    struct Seen {
        std::u16string question, second;
    };
    std::vector<Seen> seen;
    class Catch : public CMessageReceiver {
    public:
        explicit Catch(std::vector<Seen>& out) : m_out(out) { RegisterMessageReceiver(kPopupLibraryEditConfirmation, this); }
        ~Catch() override { UnregisterMessageReceiver(kPopupLibraryEditConfirmation, this); }
        bool OnMessage(int32_t, void* data, void*) override
        {
            const auto* texts = static_cast<const char16_t(*)[255]>(data);
            m_out.push_back({texts[0], texts[1]});
            return true;
        }

    private:
        std::vector<Seen>& m_out;
    } catcher(seen);
    EditBpmOfAll(view, 1.0f);
    view.EndEdit(true, true);
    SendInternalMessage(kPopupLibraryEditConfirmationNo, nullptr, nullptr);
    // One row: "this tag".
    view.SelectIndex(0);
    view.BeginEdit(view.VisibleRows()[0], kColumnBpmRounded, kColumnBpm, nullptr);
    view.EndEdit(true, true);
    SendInternalMessage(kPopupLibraryEditConfirmationNo, nullptr, nullptr);
    // A title on three rows.
    view.SelectRange(0, 2);
    view.BeginEdit(view.VisibleRows()[0], kColumnTitle, kColumnTitle, nullptr);
    view.EndEdit(true, true);
    SendInternalMessage(kPopupLibraryEditConfirmationNo, nullptr, nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].question, u"Are you sure you want to edit 3 tags?");
    EXPECT_EQ(seen[0].second, u"Warning: Beat Grids may be edited!");
    EXPECT_EQ(seen[1].question, u"Are you sure you want to edit this tag?");
    EXPECT_EQ(seen[1].second, u"Warning: Beat Grids may be edited!");
    EXPECT_EQ(seen[2].question, u"Are you sure you want to edit 3 tags?");
    EXPECT_EQ(seen[2].second, u"");
    // "No" left every song as it was.
    EXPECT_EQ(std::u16string(m_songs[0]->GetText(kColumnTitle)), u"a");
}

// The colour picker: 7 rows of the 21 colours; one selected song takes
// the colour picked at once; several ask first ("No" leaves them, "Yes"
// colours them); a song of that colour already is left as it is.
TEST_F(TrackListEditTest, APickedColourGoesToTheSelectedSongsAndSeveralAreAskedForFirst)
{
    CSongInfo* a = AddSong(u"a");
    CSongInfo* b = AddSong(u"b");
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    view.AttachToParent(nullptr); // on the screen shown
    CGUIColorPicker* picker = view.GetColorPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->Rows(), 7);
    EXPECT_EQ(picker->Columns(), 3);
    const std::vector<uint32_t> colours{0xFF99FF, 0xFF99DD, 0xFF99BB, 0xFF9999, 0xFFBB99, 0xFFDD99, 0xFFFF99,
                                        0xDDFF99, 0xBBFF99, 0x99FF99, 0x99FFBB, 0x99FFDD, 0x99FFFF, 0x99DDFF,
                                        0x99BBFF, 0x9999FF, 0xBB99FF, 0xDD99FF, 0xFFFFFF, 0xBBBBBB, 0x999999};
    EXPECT_EQ(picker->swatches, colours);
    EXPECT_EQ(picker->event, kSongColorChanged);
    std::vector<std::u16string> questions;
    class Catch : public CMessageReceiver {
    public:
        explicit Catch(std::vector<std::u16string>& out) : m_out(out)
        {
            RegisterMessageReceiver(kPopupLibraryEditConfirmation, this);
        }
        ~Catch() override { UnregisterMessageReceiver(kPopupLibraryEditConfirmation, this); }
        bool OnMessage(int32_t, void* data, void*) override
        {
            m_out.push_back(static_cast<const char16_t(*)[255]>(data)[0]);
            return true;
        }

    private:
        std::vector<std::u16string>& m_out;
    } catcher(questions);

    view.SelectIndex(0);
    picker->chosenColor = 0xFF99FF;
    SendInternalMessage(kSongColorChanged, nullptr, nullptr); // not its picker
    EXPECT_EQ(a->GetTrackColour(), CSongInfo::kNewTrackColour);
    SendInternalMessage(kSongColorChanged, nullptr, picker);
    EXPECT_EQ(a->GetTrackColour(), 0xFF99FFu);
    EXPECT_TRUE(questions.empty());

    view.SelectRange(0, 1);
    picker->chosenColor = 0x99FF99;
    SendInternalMessage(kSongColorChanged, nullptr, picker);
    ASSERT_EQ(questions, std::vector<std::u16string>{u"Are you sure you want to edit 2 tags?"});
    SendInternalMessage(kPopupLibraryEditConfirmationNo, nullptr, nullptr);
    EXPECT_EQ(a->GetTrackColour(), 0xFF99FFu);
    EXPECT_EQ(b->GetTrackColour(), CSongInfo::kNewTrackColour);
    SendInternalMessage(kSongColorChanged, nullptr, picker);
    SendInternalMessage(kPopupLibraryEditConfirmationYes, nullptr, nullptr);
    EXPECT_EQ(a->GetTrackColour(), 0x99FF99u);
    EXPECT_EQ(b->GetTrackColour(), 0x99FF99u);
    uint32_t stored = 0;
    ASSERT_NE(b->GetValue(kColumnTrackColour), nullptr);
    std::memcpy(&stored, b->GetValue(kColumnTrackColour), sizeof stored);
    EXPECT_EQ(stored, 0x99FF99u);
    // A later answer with nothing pending changes nothing.
    picker->chosenColor = 0x999999;
    SendInternalMessage(kPopupLibraryEditConfirmationYes, nullptr, nullptr);
    EXPECT_EQ(a->GetTrackColour(), 0x99FF99u);
}

// The notice of the status cell, first that applies: missing, the kept
// corruption message, read only, locked grid; none for a sound track.
TEST_F(TrackListTest, TheStatusNoticeByPrecedence)
{
    CSongInfo* song = AddSong(u"n");
    EXPECT_EQ(CGUISongContainer::TrackNoticeText(song), u"");
    song->SetBeatGridLocked(true, false);
    EXPECT_EQ(CGUISongContainer::TrackNoticeText(song), u"This tracks Beatgrid is locked");
    song->SetReadOnly(true);
    EXPECT_EQ(CGUISongContainer::TrackNoticeText(song), u"This track is read only");
    song->SetCorrupt(true, u"Bad frame");
    EXPECT_EQ(CGUISongContainer::TrackNoticeText(song), u"Bad frame");
    song->SetMissing(true);
    EXPECT_EQ(CGUISongContainer::TrackNoticeText(song), u"This track could not be found here: /music/n.mp3");
}

// The library view gives a new numbered list the columns it lacks.
TEST_F(TrackListTest, TheLibraryViewAnswersForTheDefaultColumns)
{
    CGUISongContainer& library = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    EntryDataColumnList defaults;
    ASSERT_TRUE(SendInternalMessage(kGetDefaultColumns, &defaults, nullptr));
    std::vector<ColumnId> ids;
    for (const EntryDataColumnPtr& column : defaults)
        ids.push_back(column->id);
    std::vector<ColumnId> expected;
    for (const EntryDataColumnPtr& column : library.GetModel()->GetColumns())
        expected.push_back(column->id);
    EXPECT_EQ(ids, expected);
    CSongEntryDataTable numbered(true);
    EXPECT_TRUE(numbered.HasColumn(kColumnArtist)) << "a crate's list starts with the library's columns";
    library.ReleaseModel();
    EntryDataColumnList none;
    EXPECT_FALSE(SendInternalMessage(kGetDefaultColumns, &none, nullptr));
}

TEST_F(TrackListEditTest, AllGridsLockedRefusesTheBpmEditWithoutAPopup)
{
    AddSongWithBpm(u"a", u"120")->SetBeatGridLocked(true, false);
    AddSongWithBpm(u"b", u"121")->SetBeatGridLocked(true, false);
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CRecordingReceiver popups({kPopupLibraryEditConfirmation});
    EditBpmOfAll(view, 1.0f);
    view.EndEdit(true, true);
    EXPECT_TRUE(popups.records.empty());
    EXPECT_EQ(view.GetEditBox(), nullptr);
    ShowStatus();
    EXPECT_NE(std::find(m_status.begin(), m_status.end(),
                        u"Error: Unable to edit tracks, all selected tracks are locked."),
              m_status.end());
}

TEST_F(TrackListEditTest, ANewTitleOnOneRowIsWrittenAtOnceAndMutagenReadsIt)
{
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mid3v2");
    testsupport::TempDir dir;
    const std::string mp3 = TaggedMp3(dir.Path(), "t", {"-t", "Old Title", "-a", "Someone"});
    ASSERT_FALSE(mp3.empty());
    CSongWriterManager writer;
    gSongWriterManager = &writer;
    ASSERT_NE(AddFile(mp3), nullptr);
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    CRecordingReceiver popups({kPopupLibraryEditConfirmation});
    view.SelectIndex(0);
    view.BeginEdit(view.VisibleRows()[0], kColumnTitle, kColumnTitle, nullptr);
    ASSERT_NE(view.GetEditBox(), nullptr);
    EXPECT_EQ(view.GetEditBox()->Text(), u"Old Title");
    view.GetEditBox()->SetText(u"New Title");
    view.EndEdit(true, true);
    EXPECT_TRUE(popups.records.empty()) << "one row: no question";
    const auto mutagenTitle = [&] {
        return testsupport::RunCommand({testsupport::SystemPython(), "-c",
                                        "import sys, mutagen.id3; print(mutagen.id3.ID3(sys.argv[1])['TIT2'].text[0])",
                                        mp3})
            .output;
    };
    EXPECT_TRUE(XvfbLessWait([&] { return writer.CountQueued() == 0; }));
    EXPECT_TRUE(XvfbLessWait([&] { return mutagenTitle() == "New Title\n"; })) << mutagenTitle();
    m_views.clear();
    gSongWriterManager = nullptr;
}

// A file without write permission (which root also respects here) keeps
// every byte; the edit stays in the library.
TEST_F(TrackListEditTest, AReadOnlyFileIsLeftByteIdentical)
{
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mid3v2");
    testsupport::TempDir dir;
    const std::string mp3 = TaggedMp3(dir.Path(), "t", {"-t", "Old Title"});
    ASSERT_FALSE(mp3.empty());
    fs::permissions(mp3, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto bytes = [&] {
        std::ifstream in(mp3, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    CSongWriterManager writer;
    gSongWriterManager = &writer;
    CSongInfo* song = AddFile(mp3);
    ASSERT_NE(song, nullptr);
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    view.SelectIndex(0);
    view.BeginEdit(view.VisibleRows()[0], kColumnTitle, kColumnTitle, nullptr);
    ASSERT_NE(view.GetEditBox(), nullptr);
    view.GetEditBox()->SetText(u"New Title");
    view.EndEdit(true, true);
    EXPECT_EQ(std::u16string(song->GetText(kColumnTitle)), u"New Title");
    EXPECT_TRUE(XvfbLessWait([&] { return writer.CountQueued() == 0; }));
    // Time for a write that should not happen.
    for (int i = 0; i < 20; ++i) {
        DeliverPostedMessages();
        RunDueTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(bytes() == before);
    EXPECT_EQ(fs::status(mp3).permissions() & fs::perms::owner_write, fs::perms::none);
    m_views.clear();
    gSongWriterManager = nullptr;
}

} // namespace

// The controller's letter jump over the list sorted by title: the first
// row ranked from the typed character on (digits, then letters whatever
// their case, then the rest), a row that opens with punctuation passed over
// for a letter; sorted descending, the first row ranked at or before it, a
// row that opens with a letter passed over for punctuation.
TEST_F(TrackListTest, TheLetterJumpTakesTheFirstRowFromTheLetterOn)
{
    for (const char16_t* title : {u"(intro)", u"7 seas", u"apple", u"Banana", u"cherry", u"delta", u"zulu"})
        AddSong(title);
    CGUISongContainer& view = MakeView(m_database.get(), CGUISongContainer::kLibraryList);
    auto selected = [&] {
        CSongInfo* song = view.GetSelectedSong();
        return song ? std::u16string(song->GetText(kColumnTitle)) : std::u16string(u"-");
    };
    struct Case {
        const char16_t* typed;
        const char16_t* taken;
    };
    const Case ascending[] = {
        {u"b", u"Banana"}, {u"B", u"Banana"}, {u"c", u"cherry"}, {u"e", u"zulu"}, {u"a", u"apple"},
        {u"5", u"7 seas"}, {u"\xFF17", u"7 seas"},
    };
    for (const Case& c : ascending) {
        EXPECT_TRUE(view.JumpToInitial(c.typed)) << WideToUtf8(c.typed);
        EXPECT_EQ(selected(), c.taken) << WideToUtf8(c.typed);
    }
    EXPECT_FALSE(view.JumpToInitial(u"")) << "nothing typed";
    view.GetModel()->ToggleSortDirection();
    view.Sort();
    ASSERT_EQ(Titles(view).front(), u"zulu");
    const Case descending[] = {{u"d", u"delta"}, {u"b", u"Banana"}, {u"8", u"7 seas"}, {u"zz", u"zulu"}, {u"!", u"(intro)"}};
    for (const Case& c : descending) {
        EXPECT_TRUE(view.JumpToInitial(c.typed)) << WideToUtf8(c.typed);
        EXPECT_EQ(selected(), c.taken) << WideToUtf8(c.typed);
    }
}
