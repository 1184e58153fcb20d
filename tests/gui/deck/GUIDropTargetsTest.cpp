// Drops on the deck and sample player targets through the payload of a
// drag: which item reaches which deck or slot, what is refused, and that a
// target keeps every payload from its children. The song database, deck
// manager and sample player are stand-ins that record what reaches them.
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIDropTargets.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace {

// A payload held as its creator holds it: one reference, given back at the
// end of the test.
struct PayloadHolder {
    // The holder owns exactly the reference taken here, which the destructor releases. Keep it
    // where it was made: a copy would share the pointer and release it a second time.
    explicit PayloadHolder(int32_t kind, CGUIElement* source = nullptr) : payload(new CGUIDragonDrop(source))
    {
        payload->AddRef();
        payload->SetKind(kind);
    }
    ~PayloadHolder() { payload->Release(); }
    CGUIDragonDrop* operator->() const { return payload; }
    CGUIDragonDrop* payload;
};

// Stand-ins: songs exist only for the paths in m_songs; each load records
// (deck or slot, path, source player).
class DropTargetTest : public GUIToolkitFixture {
protected:
    // One recorded call of a loader. The comparison lets whole vectors be checked at once, so the
    // order and number of loads count as well as their contents; source is compared by address.
    struct Load {
        int32_t where;
        std::u16string path;
        CTurntableDecoder* source;
        bool operator==(const Load& other) const
        {
            return where == other.where && path == other.path && source == other.source;
        }
    };

    // Installs loaders that capture this fixture, then creates the six songs that the path lookup
    // can find.
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        SDropLoaders loaders;
        // Hands out a borrowed pointer, as m_songs keeps ownership. A path not in the map yields
        // null, which is how the tests make a row or file without a song.
        loaders.songForPath = [this](const std::u16string& path) -> CSongInfo* {
            auto found = m_songs.find(path);
            return found == m_songs.end() ? nullptr : found->second.get();
        };
        // Records the song's path instead of its pointer, so a failed comparison names a song by
        // something readable and the expected lists can be written as literals.
        loaders.loadToDeck = [this](int32_t deck, CSongInfo* song, CSongListSource* list, CTurntableDecoder* source) {
            m_deckLoads.push_back({deck, PathOf(song), source});
            m_lastList = list;
        };
        loaders.deckPlayer = [](int32_t deck) { return DeckPlayer(deck); };
        loaders.setSourceList = [this](int32_t deck, CSongListSource* list) { m_sourceLists[deck] = list; };
        // Four slots means valid indices 0 to 3, which the sample player cases rely on when they
        // start at 2 and at 4.
        loaders.slotCount = [] { return 4; };
        // Slot loads have no source player, so the field is filled with null to let both kinds of
        // load share one record type.
        loaders.loadToSlot = [this](int32_t slot, CSongInfo* song) { m_slotLoads.push_back({slot, PathOf(song), nullptr}); };
        SetDropLoaders(std::move(loaders));
        for (const char16_t* path : {u"/m/a.ogg", u"/m/b.ogg", u"/m/c.ogg", u"/m/d.ogg", u"/m/e.ogg", u"/m/f.ogg"})
            AddSong(path);
    }
    void TearDown() override
    {
        // The loaders go first, since they capture this fixture and look into m_songs.
        ResetDropLoaders();
        m_songs.clear();
        GUIToolkitFixture::TearDown();
    }

    // Lets unique_ptr give a song up through its own Drop() instead of deleting it.
    struct SongDrop {
        void operator()(testsupport::CGeneratorSong* song) const { song->Drop(); }
    };
    // Stores a generated song under its path; adding a path that is already there replaces the
    // earlier song and invalidates pointers to it.
    void AddSong(const std::u16string& path)
    {
        std::unique_ptr<testsupport::CGeneratorSong, SongDrop> song(new testsupport::CGeneratorSong(44100.0, 44100));
        song->SetPath(path.c_str());
        m_songs[path] = std::move(song);
    }
    // Uses at(), so a path that was never added throws instead of slipping a null song into a
    // payload.
    CSongInfo* Song(const std::u16string& path) { return m_songs.at(path).get(); }
    static std::u16string PathOf(CSongInfo* song) { return song ? song->GetPath() : u"(none)"; }
    // Distinct stand-in addresses for the decks' engines (compared only).
    static CTurntableDecoder* DeckPlayer(int32_t deck)
    {
        // Being static, the array gives the same deck the same address in every call. Decks
        // outside 0 to 7 have no player.
        static char engines[8];
        return deck >= 0 && deck < 8 ? reinterpret_cast<CTurntableDecoder*>(&engines[deck]) : nullptr;
    }

    // Without a song the target has to find one through the path. A source player marks the row as
    // a track dragged from a deck.
    static std::unique_ptr<CFinderItem> Row(const std::u16string& path, CSongInfo* song = nullptr,
                                            CTurntableDecoder* source = nullptr, int32_t type = CFinderItem::kFile)
    {
        auto item = std::make_unique<CFinderItem>(type, path, song);
        item->sourcePlayer = source;
        return item;
    }

    // Configures a target through its attributes, as text. For the sample player target the
    // deck_id value is the first slot to fill.
    template <class Target>
    std::unique_ptr<Target> MakeTarget(const char16_t* deckId)
    {
        auto target = std::make_unique<Target>();
        SGUIAttributes attributes;
        attributes.Add(u"deck_id", deckId);
        target->SetAttributes(attributes.Count(), attributes.Names(), attributes.Values());
        return target;
    }

    std::map<std::u16string, std::unique_ptr<testsupport::CGeneratorSong, SongDrop>> m_songs;
    std::vector<Load> m_deckLoads;
    std::vector<Load> m_slotLoads;
    // Keyed by deck index; stays empty unless a drop hands a deck a whole list.
    std::map<int32_t, CSongListSource*> m_sourceLists;
    CSongListSource* m_lastList = nullptr;
};

TEST_F(DropTargetTest, ADeckLoadsTheFirstLibraryRowThatYieldsASongAndSkipsItsOwnTrack)
{
    // The fixture's own address serves as a list pointer that can be recognised; the tests only
    // pass it on and compare it.
    auto* list = reinterpret_cast<CSongListSource*>(this);
    struct Case {
        const char* name;
        std::function<void(CGUIDragonDrop*)> fill;
        std::vector<Load> expected;
    };
    // Every fill starts from an empty payload of kind kLibraryItems; cases about another kind
    // switch it themselves. The target is always deck 1, so each expected load names 1.
    const std::vector<Case> cases = {
        {"three rows, the first has no song",
         [](CGUIDragonDrop* p) {
             p->AddItem(Row(u"/m/missing.txt"));
             p->AddItem(Row(u"/m/b.ogg"));
             p->AddItem(Row(u"/m/c.ogg"));
         },
         {{1, u"/m/b.ogg", nullptr}}},
        {"a row's own record is used, a folder row is not tried",
         [this](CGUIDragonDrop* p) {
             p->AddItem(Row(u"/m", nullptr, nullptr, CFinderItem::kFolder));
             p->AddItem(Row(u"/elsewhere/x.ogg", Song(u"/m/c.ogg")));
         },
         {{1, u"/m/c.ogg", nullptr}}},
        {"the alternative path is the one looked up",
         [](CGUIDragonDrop* p) {
             auto row = Row(u"/m/missing.ogg");
             row->alternativePath = u"/m/d.ogg";
             p->AddItem(std::move(row));
         },
         {{1, u"/m/d.ogg", nullptr}}},
        {"the deck's own track is skipped, the next row tried",
         [this](CGUIDragonDrop* p) {
             p->AddItem(Row(u"/m/a.ogg", Song(u"/m/a.ogg"), DeckPlayer(1)));
             p->AddItem(Row(u"/m/e.ogg", Song(u"/m/e.ogg"), DeckPlayer(0)));
         },
         {{1, u"/m/e.ogg", DeckPlayer(0)}}},
        {"another deck's track comes with that deck's player",
         [this](CGUIDragonDrop* p) { p->AddItem(Row(u"/m/a.ogg", Song(u"/m/a.ogg"), DeckPlayer(0))); },
         {{1, u"/m/a.ogg", DeckPlayer(0)}}},
        {"dropped paths: folders, playlists and images are passed over",
         [](CGUIDragonDrop* p) {
             p->SetKind(CGUIDragonDrop::kDroppedPaths);
             p->AddPath(u"/m", SDroppedPath::kFolder);
             p->AddPath(u"/m/set.m3u", SDroppedPath::kPlaylistFile);
             p->AddPath(u"/m/cover.jpg", SDroppedPath::kImageFile);
             p->AddPath(u"/m/gone.ogg", SDroppedPath::kAudioFile);
             p->AddPath(u"/m/f.ogg", SDroppedPath::kAudioFile);
             p->AddPath(u"/m/a.ogg", SDroppedPath::kAudioFile);
         },
         {{1, u"/m/f.ogg", nullptr}}},
        {"song records of the review list load nothing",
         [this](CGUIDragonDrop* p) {
             p->SetKind(CGUIDragonDrop::kSongRecords);
             p->AddSong(Song(u"/m/a.ogg"));
         },
         {}},
        {"a crate entry loads nothing",
         [list](CGUIDragonDrop* p) {
             p->SetKind(CGUIDragonDrop::kLibraryListEntry);
             p->AddList(list);
         },
         {}},
    };
    // One target serves all cases, which also shows that a drop leaves nothing behind that changes
    // the next one.
    auto deck = MakeTarget<CGUIDeckTarget>(u"1");
    ASSERT_EQ(deck->deckIndex, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_deckLoads.clear();
        m_sourceLists.clear();
        // Loading marks a record as in the library, so the mark is cleared before each case;
        // otherwise a song loaded earlier would pass the check below without being kept again.
        for (auto& song : m_songs)
            song.second->SetInLibrary(false);
        PayloadHolder payload(CGUIDragonDrop::kLibraryItems);
        c.fill(payload.payload);
        EXPECT_TRUE(deck->Drop(payload.payload, nullptr)); // a deck drop always ends the drag
        EXPECT_EQ(m_deckLoads, c.expected);
        for (const Load& load : m_deckLoads)
            EXPECT_TRUE(Song(load.path)->IsInLibrary()) << "a loaded record is kept in the database";
        // Only a list entry reaches setSourceList: it sets the deck's list while loading no song.
        if (payload->GetKind() == CGUIDragonDrop::kLibraryListEntry)
            EXPECT_EQ(m_sourceLists, (std::map<int32_t, CSongListSource*>{{1, list}}));
        else
            EXPECT_TRUE(m_sourceLists.empty());
    }
    // Even a missing payload counts as handled by a deck, whereas the sample player refuses one.
    EXPECT_TRUE(deck->Drop(nullptr, nullptr));
}

// A song the deck cannot take (its file gone, or unsupported) ends the drop
// with the deck's notice: the deck is not asked to load it, so it keeps what
// it holds, and the record is not kept in the library for it.
// A song dropped on a deck's track overview loads onto that deck as on the
// deck's target, and the overview ends the drag.
TEST_F(DropTargetTest, TheTrackOverviewLoadsADroppedSongOntoItsDeck)
{
    auto overview = MakeTarget<CGUIBufferOverview>(u"1");
    PayloadHolder payload(CGUIDragonDrop::kLibraryItems);
    // The row comes from deck 0, so the expected load must carry deck 0's player through to deck
    // 1.
    payload->AddItem(Row(u"/m/b.ogg", Song(u"/m/b.ogg"), DeckPlayer(0)));
    EXPECT_TRUE(overview->CanAcceptDrop(payload.payload, nullptr));
    EXPECT_TRUE(overview->Drop(payload.payload, nullptr));
    EXPECT_EQ(m_deckLoads, (std::vector<Load>{{1, u"/m/b.ogg", DeckPlayer(0)}}));
}

TEST_F(DropTargetTest, AMissingOrUnsupportedSongChangesNothingButTheNotice)
{
    ResetDropLoaders(); // the program's own check
    CRecordingReceiver notices({kMissingSongDeck, kUnsupportedSongDeck});
    auto deck = MakeTarget<CGUIDeckTarget>(u"1");
    testsupport::TempDir dir;
    const std::u16string present = Utf8ToWide((dir.Path() / "here.ogg").string());
    // The content does not matter, only that the file exists. The temporary stream closes at the
    // end of the statement, before the drop looks for the file.
    std::ofstream(WideToUtf8(present)) << "x";

    // Both records exist in m_songs but neither path exists on disk. Two rows show that a missing
    // file stops the drop, unlike a row without a song, which is skipped.
    PayloadHolder gone(CGUIDragonDrop::kLibraryItems);
    gone->AddItem(Row(u"/m/a.ogg", Song(u"/m/a.ogg"))); // no such file
    gone->AddItem(Row(u"/m/b.ogg", Song(u"/m/b.ogg")));
    EXPECT_TRUE(deck->Drop(gone.payload, nullptr));
    ASSERT_EQ(notices.records.size(), 1u) << "the first row ends the drop";
    EXPECT_EQ(notices.records[0].id, kMissingSongDeck);
    // The missing-file notice carries the deck index itself in its pointer, here 1; the
    // unsupported notice below carries the song record.
    EXPECT_EQ(notices.records[0].data, reinterpret_cast<void*>(1));
    EXPECT_FALSE(Song(u"/m/a.ogg")->IsInLibrary());

    // The song is registered under the path of the real file, so the missing-file check passes and
    // the unsupported mark decides.
    AddSong(present);
    Song(present)->SetUnsupported(true, u"Needs a newer version", nullptr);
    PayloadHolder unsupported(CGUIDragonDrop::kLibraryItems);
    unsupported->AddItem(Row(present, Song(present)));
    EXPECT_TRUE(deck->Drop(unsupported.payload, nullptr));
    // The receiver keeps the first notice, so the new one is the second record and exactly one was
    // added.
    ASSERT_EQ(notices.records.size(), 2u);
    EXPECT_EQ(notices.records[1].id, kUnsupportedSongDeck);
    EXPECT_EQ(notices.records[1].data, Song(present));
    EXPECT_FALSE(Song(present)->IsInLibrary());
}

TEST_F(DropTargetTest, TheSamplePlayerFillsConsecutiveSlotsFromItsFirstAndRefusesOutsideIt)
{
    // The image comes first to show that an entry without audio uses up no slot: a.ogg still lands
    // in the target's first slot.
    auto fivePaths = [](CGUIDragonDrop* p) {
        p->SetKind(CGUIDragonDrop::kDroppedPaths);
        p->AddPath(u"/m/cover.png", SDroppedPath::kImageFile);
        for (const char16_t* path : {u"/m/a.ogg", u"/m/b.ogg", u"/m/c.ogg", u"/m/d.ogg", u"/m/e.ogg"})
            p->AddPath(path, SDroppedPath::kAudioFile);
    };
    struct Case {
        const char16_t* firstSlot;
        int32_t kind;
        std::function<void(CGUIDragonDrop*)> fill;
        bool accepted;
        std::vector<Load> expected;
    };
    // Starting at 2 with four slots, a.ogg goes to 2, b.ogg to 3 and the other three are left
    // over, yet the drop is accepted. First slots 4 and -1 lie outside 0 to 3 and are refused, as
    // are list entries and song records.
    const std::vector<Case> cases = {
        {u"2", CGUIDragonDrop::kDroppedPaths, fivePaths, true, {{2, u"/m/a.ogg", nullptr}, {3, u"/m/b.ogg", nullptr}}},
        {u"0", CGUIDragonDrop::kLibraryItems,
         [](CGUIDragonDrop* p) {
             p->AddItem(Row(u"/m/none.ogg"));
             p->AddItem(Row(u"/m", nullptr, nullptr, CFinderItem::kFolder));
             p->AddItem(Row(u"/m/c.ogg"));
         },
         true, {{0, u"/m/c.ogg", nullptr}}},
        {u"4", CGUIDragonDrop::kDroppedPaths, fivePaths, false, {}},
        {u"-1", CGUIDragonDrop::kDroppedPaths, fivePaths, false, {}},
        {u"0", CGUIDragonDrop::kLibraryListEntry,
         [this](CGUIDragonDrop* p) { p->AddList(reinterpret_cast<CSongListSource*>(this)); }, false, {}},
        {u"0", CGUIDragonDrop::kSongRecords, [this](CGUIDragonDrop* p) { p->AddSong(Song(u"/m/a.ogg")); }, false, {}},
    };
    for (const Case& c : cases) {
        // Narrows the slot text character by character, which is enough for the digits and minus
        // sign used here.
        SCOPED_TRACE(std::string(c.firstSlot, c.firstSlot + std::char_traits<char16_t>::length(c.firstSlot)) + " kind " +
                     std::to_string(c.kind));
        m_slotLoads.clear();
        // A new target per case, since the first slot is set through its attributes.
        auto sampler = MakeTarget<CGUISamplePlayerTarget>(c.firstSlot);
        PayloadHolder payload(c.kind);
        c.fill(payload.payload);
        EXPECT_EQ(sampler->Drop(payload.payload, nullptr), c.accepted);
        EXPECT_EQ(m_slotLoads, c.expected);
    }
    EXPECT_FALSE(MakeTarget<CGUISamplePlayerTarget>(u"0")->Drop(nullptr, nullptr));
}

TEST_F(DropTargetTest, EveryPayloadADragMakesIsTakenByTheTargetNotByAChild)
{
    auto deck = MakeTarget<CGUIDeckTarget>(u"0");
    auto* button = new CGUIButton();
    SGUIAttributes attributes;
    // The button is made willing to take drops and is checked to lie under the point, so it would
    // be the natural answer if the deck did not claim the payload first.
    attributes.Add(u"can_drop", u"true");
    button->ApplyAttributes(attributes);
    deck->AddChild(button);
    deck->AttachToParent(nullptr);
    deck->SetBounds(0, 0, 200, 60);
    button->SetBounds(10, 10, 40, 40);
    const SGUIPoint onButton{20, 20};
    ASSERT_TRUE(button->HitTest(&onButton));
    // The same point is asked for each kind, so only the kind of payload can change the answer.
    for (int32_t kind : {0, 2, 3, 5, 6}) {
        PayloadHolder payload(kind);
        EXPECT_EQ(deck->DropTargetAt(payload.payload, &onButton), deck.get()) << "kind " << kind;
    }
    PayloadHolder unused(4); // a kind no drag makes: the children are searched
    EXPECT_EQ(deck->DropTargetAt(unused.payload, &onButton), button);

    auto sampler = MakeTarget<CGUISamplePlayerTarget>(u"0");
    PayloadHolder paths(CGUIDragonDrop::kDroppedPaths);
    // The target names itself although this test gave it no bounds.
    EXPECT_EQ(sampler->DropTargetAt(paths.payload, &onButton), sampler.get());
}

// A drag inside the window runs through the input router: the moves go to
// the drag-over step, the release drops on the deck target under it, and
// the payload is gone once the drop is over.
TEST_F(DropTargetTest, ADragThroughTheRouterDropsOnTheDeckUnderTheRelease)
{
    auto* row = new CGUIHorizontalFlowContainer();
    auto deckA = MakeTarget<CGUIDeckTarget>(u"0");
    auto deckB = MakeTarget<CGUIDeckTarget>(u"1");
    // Gives the targets up from their unique_ptrs before they join the tree, which m_root then
    // holds; the raw pointers stay valid for the rest of the test.
    CGUIDeckTarget* a = deckA.release();
    CGUIDeckTarget* b = deckB.release();
    row->AddChild(a);
    row->AddChild(b);
    m_root.reset(row);
    row->AttachToParent(nullptr);
    row->SetBounds(0, 0, 400, 100);
    // Deck 0 covers x from 0 to 199 and deck 1 from 200 to 399, so releases at 300, 50 and 500 hit
    // the second deck, the first deck and nothing.
    a->SetBounds(0, 0, 200, 100);
    b->SetBounds(200, 0, 200, 100);
    m_router.SetRoot(row);
    // Baseline taken before any drag; every run must return to it, whether or not the drop was
    // taken.
    const size_t live = CGUIDragonDrop::LiveCount();

    // Runs one whole drag with a payload built by hand: press on deck 0, start, move, release. The
    // row carries deck 0's player, so deck 0 sees it as its own track.
    auto drag = [&](int32_t toX, int32_t toY) {
        Press(50, 50);
        auto* payload = new CGUIDragonDrop(a);
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kLibraryItems);
        payload->AddItem(Row(u"/m/a.ogg", Song(u"/m/a.ogg"), DeckPlayer(0)));
        // Must come before the Release below; until the router holds its own reference, the one
        // taken here is all that keeps the payload alive.
        payload->StartDrag();
        payload->Release(); // the router's reference keeps it
        EXPECT_EQ(m_router.GetActiveDrag(), payload);
        Move(toX, toY);
        Release(toX, toY);
        EXPECT_EQ(m_router.GetActiveDrag(), nullptr);
        EXPECT_EQ(CGUIDragonDrop::LiveCount(), live);
    };
    drag(300, 40);
    EXPECT_EQ(m_deckLoads, (std::vector<Load>{{1, u"/m/a.ogg", DeckPlayer(0)}}));
    m_deckLoads.clear();
    drag(50, 60); // back onto its own deck: that row is skipped
    drag(500, 40); // outside the window's elements: nobody takes it
    // Covers both preceding drags, as the list was last cleared before the first of them.
    EXPECT_TRUE(m_deckLoads.empty());
}

// The deck info display as the source: pressing on deck A's title and
// moving drags its song onto deck B; a press released where it was starts
// no drag; a missing file shows its notice in the title.
TEST_F(DropTargetTest, ATitleDisplayDragsItsDecksSongOntoAnotherDeck)
{
    auto* row = new CGUIHorizontalFlowContainer();
    CGUIDeckTarget* a = MakeTarget<CGUIDeckTarget>(u"0").release();
    CGUIDeckTarget* b = MakeTarget<CGUIDeckTarget>(u"1").release();
    auto* title = new CGUIInfoDisplay();
    SGUIAttributes attributes;
    attributes.Add(u"display_type", u"kSongTitle");
    attributes.Add(u"deck_id", u"0");
    title->ApplyAttributes(attributes);
    a->AddChild(title);
    row->AddChild(a);
    row->AddChild(b);
    m_root.reset(row);
    row->AttachToParent(nullptr);
    row->SetBounds(0, 0, 400, 100);
    a->SetBounds(0, 0, 200, 100);
    title->SetBounds(10, 10, 180, 40);
    b->SetBounds(200, 0, 200, 100);
    m_router.SetRoot(row);
    {
        // The title is written under the song data lock; the inner block ends the lock before the
        // display is given the song.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        Song(u"/m/a.ogg")->SetTextWithSortKey(kColumnTitle, u"First Light");
    }
    title->SetSong(Song(u"/m/a.ogg"));
    EXPECT_EQ(title->ValueText(), u"First Light");

    Press(50, 30);
    Release(50, 30);
    EXPECT_EQ(m_router.GetActiveDrag(), nullptr);
    EXPECT_TRUE(m_deckLoads.empty());

    Press(50, 30);
    // A move of 10 pixels with the button down is enough to turn the press into a drag.
    Move(60, 30);
    ASSERT_NE(m_router.GetActiveDrag(), nullptr);
    // One song makes a drag one row high, 17 pixels, and it is as wide as the title display, 180.
    EXPECT_EQ(m_router.GetActiveDrag()->GetDragHeight(), 17);
    EXPECT_EQ(m_router.GetActiveDrag()->GetDragWidth(), 180);
    Move(300, 50);
    Release(300, 50);
    // The load arrives without a source player, unlike the rows built with DeckPlayer in the other
    // tests.
    EXPECT_EQ(m_deckLoads, (std::vector<Load>{{1, u"/m/a.ogg", nullptr}}));

    // The notice's pointer holds a deck index. The title belongs to deck 0, so index 1 must leave
    // it alone and index 0 must replace the song title with the error text.
    SendInternalMessage(kMissingSongDeck, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    EXPECT_EQ(title->GetErrorState(), CGUIInfoDisplay::kNoError) << "another deck's notice";
    SendInternalMessage(kMissingSongDeck, reinterpret_cast<void*>(intptr_t(0)), nullptr);
    EXPECT_EQ(title->ValueText(), u"File Not Found");
}

TEST(DragPayload, OnlyALiveAddressIsAPayloadAndTheNewestIsCurrent)
{
    // Counts are compared with this baseline and not with zero, so payloads alive elsewhere do not
    // disturb the test.
    const size_t before = CGUIDragonDrop::LiveCount();
    auto* first = new CGUIDragonDrop();
    first->AddRef();
    auto* second = new CGUIDragonDrop();
    second->AddRef();
    EXPECT_EQ(CGUIDragonDrop::Current(), second);
    EXPECT_EQ(CGUIDragonDrop::FindLive(first), first);
    int notAPayload = 0;
    EXPECT_EQ(CGUIDragonDrop::FindLive(&notAPayload), nullptr);
    EXPECT_EQ(CGUIDragonDrop::FindLive(nullptr), nullptr);
    EXPECT_EQ(second->GetKind(), CGUIDragonDrop::kEmpty);

    // The drop step takes the payload out of the list before the drop.
    second->Unlink();
    EXPECT_EQ(CGUIDragonDrop::FindLive(second), nullptr);
    EXPECT_EQ(CGUIDragonDrop::Current(), first);
    // Kept as a bare address, because after the Release it may only be looked up and no longer
    // followed.
    const void* gone = first;
    first->Release();
    EXPECT_EQ(CGUIDragonDrop::FindLive(gone), nullptr);
    second->Release();
    EXPECT_EQ(CGUIDragonDrop::LiveCount(), before);
}

// What other programs may hand back to recognise one of the program's own
// drags is its drag id as decimal text. Only the id of a live drag names a
// payload; an address (the payload's own included), garbage, an overflow or
// the id of a finished drag names none, so the drag counts as another
// program's.
TEST(DragPayload, OnlyTheIdOfALiveDragNamesAPayload)
{
    auto* live = new CGUIDragonDrop();
    live->AddRef();
    // No reference is taken, so the payload is deleted directly. Its id text must be copied first,
    // to have the id of a drag that once existed.
    auto* finished = new CGUIDragonDrop();
    const std::string finishedId = finished->DragIdText();
    delete finished;
    EXPECT_NE(live->GetDragId(), 0u);
    EXPECT_EQ(live->DragIdText(), std::to_string(live->GetDragId()));
    const std::string address = std::to_string(reinterpret_cast<uintptr_t>(live));
    // The whole text must be the id: a space before it, a letter after it or a minus sign spoils
    // the match. Zero can name nothing, as a live id is checked to be nonzero. The entry with an
    // explicit length of 2 keeps its NUL character, which a plain literal would lose.
    const struct {
        std::string text;
        bool names;
    } cases[] = {
        {live->DragIdText(), true},
        {address, false},
        {finishedId, false},
        {"", false},
        {"0", false},
        {" " + live->DragIdText(), false},
        {live->DragIdText() + "x", false},
        {"-" + live->DragIdText(), false},
        {std::string("1\0", 2), false},
        {"18446744073709551616", false}, // one past the largest id
        {std::string(4096, '9'), false},
    };
    // The message is cut to 40 characters so that the entry of 4096 nines does not flood the
    // output.
    for (const auto& c : cases)
        EXPECT_EQ(CGUIDragonDrop::FindLiveByDragIdText(c.text), c.names ? live : nullptr) << c.text.substr(0, 40);
    live->Release();
}

// The files a drag offers other programs, by payload kind.
TEST(DragPayload, OffersTheFilesOfItsFileItemsOrItsDroppedAudioFiles)
{
    auto* items = new CGUIDragonDrop();
    items->AddRef();
    items->SetKind(CGUIDragonDrop::kLibraryItems);
    items->AddItem(std::make_unique<CFinderItem>(CFinderItem::kFile, u"/m/a b.ogg"));
    items->AddItem(std::make_unique<CFinderItem>(CFinderItem::kFolder, u"/m/folder"));
    // An item without a path is offered under its display name, while the folder item is left out.
    auto named = std::make_unique<CFinderItem>(CFinderItem::kFile, u"");
    named->displayName = u"only a name";
    items->AddItem(std::move(named));
    EXPECT_EQ(items->GetFileList(), (std::vector<std::u16string>{u"/m/a b.ogg", u"only a name"}));
    items->Release();

    auto* paths = new CGUIDragonDrop();
    paths->AddRef();
    paths->SetKind(CGUIDragonDrop::kDroppedPaths);
    paths->AddPath(u"/m/c.mp3", SDroppedPath::kAudioFile);
    paths->AddPath(u"/m/list.m3u", SDroppedPath::kPlaylistFile);
    paths->AddPath(u"/m/d", SDroppedPath::kFolder);
    EXPECT_EQ(paths->GetFileList(), (std::vector<std::u16string>{u"/m/c.mp3"}));
    // The paths are still in the payload; changing the kind alone empties the list.
    paths->SetKind(CGUIDragonDrop::kSongRecords);
    EXPECT_TRUE(paths->GetFileList().empty());
    paths->Release();
}

// Replaces the drag host with one that counts runs, so StartDrag can be tried without a real drag.
// Each item adds 17 pixels: 29 items give 493, 30 would give 510 and are held at 500, and an empty
// payload still counts as one row.
TEST(DragPayload, TheDragIsARowHighPerItemUpTo500PixelsAndNeedsAPointer)
{
    struct Case {
        size_t items;
        int32_t height;
    };
    int runs = 0;
    bool havePointer = false;
    CGUIDragonDrop::SDragHost host;
    // Reads havePointer by reference, so setting the flag later changes the answer of the host
    // already installed.
    host.pointer = [&](SGUIPoint& point) {
        point = {5, 5};
        return havePointer;
    };
    host.runDrag = [&](CGUIDragonDrop* payload, const SGUIPoint&) {
        // The payload must still be found as live while its drag runs.
        EXPECT_EQ(CGUIDragonDrop::FindLive(payload), payload);
        ++runs;
    };
    CGUIDragonDrop::SetDragHost(host);
    for (const Case& c : {Case{0, 17}, Case{1, 17}, Case{2, 34}, Case{29, 493}, Case{30, 500}, Case{40, 500}}) {
        PayloadHolder payload(CGUIDragonDrop::kDroppedPaths);
        // Names repeat after 26 items, and repeats count as well: 29 items give 29 rows, not the
        // 442 pixels of 26.
        for (size_t i = 0; i < c.items; ++i)
            payload->AddPath(u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) + u".ogg", SDroppedPath::kAudioFile);
        // A negative width is taken as 0.
        payload->SetDragWidth(-3);
        payload->StartDrag();
        EXPECT_EQ(payload->GetDragHeight(), c.height) << c.items << " items";
        EXPECT_EQ(payload->GetDragWidth(), 0);
        EXPECT_EQ(payload->GetHeight(), c.height);
    }
    EXPECT_EQ(runs, 0) << "no pointer, no drag";
    havePointer = true;
    PayloadHolder payload(CGUIDragonDrop::kLibraryItems);
    payload->StartDrag();
    EXPECT_EQ(runs, 1);
    // The installed functions refer to local variables of this test, so the host has to be reset
    // before they go out of scope.
    CGUIDragonDrop::ResetDragHost();
}

} // namespace
