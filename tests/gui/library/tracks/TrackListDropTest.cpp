// Test label: threads (the drive's worker writes the crate files, the song writer the tags)
// Drags out of the track list and drops onto it, over a real drive: a press
// that moves 8 px starts no drag, 9 px does; rows of a crate sorted by '#'
// dropped on their own view reorder the crate and its file (read by iconv)
// follows, with another sort column nothing changes; a playlist with a
// missing entry and a 5,000-character line dropped on a crate view brings
// in the rest and announces the crates' change; iTunes songs dragged onto
// the library view lose their iTunes marks; a JPEG dropped on a selected row
// of MP3s becomes each selected file's APIC frame (mutagen), dropped on an
// unselected row it changes nothing; a crate dragged from the tree joins a
// crate view; a picture dropped on the
// album art reaches the selected songs of every shown view but the Track
// Stack's.
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/library/table/GUIEntryData.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIPanel.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/EntryDataTable.h"
#include "library/SongDatabase.h"
#include "library/SongWriterManager.h"
#include "library/songs/SongInfo.h"
#include "tests/gui/library/tracks/LibraryRun.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

// Each test builds the library with Run(), then makes views over its lists with MakeView(). Drags
// come from DragFrom() or from payloads built by hand, and the test calls Drop() itself, since a
// captured drag never reaches a target on its own. Results are read at three levels: the view's
// rows (Titles), the crate in memory (CrateOrder) and the crate's file (FileOrder).
class TrackListDropTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up first. Both variables point into the temporary directory
        // before a test can construct the library in Run(), and "_Tarvex_" has to exist by then
        // too, because it is what makes the folder a library drive.
        GUIToolkitFixture::SetUp();
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "main").string());
        m_env.Set("XDG_DATA_HOME", (m_dir.Path() / "xdg").string());
        fs::create_directories(Drive() / "_Tarvex_");
        fs::create_directories(Drive() / "Music");
        // Drags keep their payloads instead of running.
        m_drags = std::make_unique<CCapturedDrags>(SGUIPoint{0, 0});
    }
    void TearDown() override
    {
        // The order follows who points at whom. Captured payloads name views as their source,
        // panels hold the address of a view, and views hold the address of a song list, so drags
        // go first, then panels, views, the playlist and last the library that owns the database
        // and the crates.
        m_drags.reset();
        // The views belong to m_views, not to the panels, so each panel lets go of its view before
        // either is destroyed.
        for (auto& panel : m_panels)
            panel->SetScrolledWindow(nullptr);
        m_panels.clear();
        m_views.clear();
        m_playlist.reset();
        m_run.reset();
        GUIToolkitFixture::TearDown();
    }
    // The library over the drive C, for the rest of the test.
    testsupport::LibraryRun& Run()
    {
        // Call this once per test: a second call would construct a new library while the old one
        // is still alive, then destroy the old one under any view that shows its lists. The
        // constructor pumps messages until the drive is loaded, so the worker has read the drive
        // before a test adds songs.
        m_run = std::make_unique<testsupport::LibraryRun>(Drive());
        return *m_run;
    }
    fs::path Drive() const { return m_dir.Path() / "C"; }
    // A file the library takes as an MP3 by its name.
    std::string FakeMp3(const std::string& name)
    {
        // The name may hold a folder: "sub/two.mp3" also creates Music/sub. The content is the
        // three bytes "ID3" and no audio, enough for tests of order and membership; the picture
        // test makes real files with lame. The stream is a temporary, so the file is closed before
        // the path is returned.
        const fs::path path = Drive() / "Music" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "ID3";
        return path.string();
    }
    // The list must outlive the view, which keeps using it until TearDown(); a list local to a
    // test body would be gone by then. The returned reference stays valid when further views are
    // made, because m_views holds pointers and only those move when it grows.
    CGUISongContainer& MakeView(CSongList* list, int32_t kind)
    {
        // The flag is true for crates and imported lists and false for the library list alone.
        auto* model = new CSongEntryDataTable(kind != CGUISongContainer::kLibraryList);
        model->AddDefaultColumnSet();
        m_views.push_back(std::make_unique<CGUISongContainer>(model, kind));
        CGUISongContainer& view = *m_views.back();
        view.SetSongList(list);
        auto panel = std::make_unique<CGUIPanel>(CBigRect(20, 300, 20, 520));
        panel->AddVerticalScrollBar();
        panel->SetScrolledWindow(&view);
        m_panels.push_back(std::move(panel));
        view.AttachToParent(nullptr); // shown
        // Fills the rows, so that VisibleRows() and GetCellRect() can be used as soon as the view
        // is returned.
        view.Refresh();
        return view;
    }
    // The index counts rows as the view shows them now, not entries of the list. The point lies 40
    // px right of the cell's left edge at half the row's height, and it names a place rather than
    // a song: after another sort the same point can hit a different song.
    static SGUIPoint PointOf(CGUISongContainer& view, int32_t index)
    {
        CBigRect cell;
        view.GetCellRect(index, cell);
        return SGUIPoint{cell.left + 40, cell.top + view.GetRowHeight() / 2};
    }
    // Presses on a row and moves the pointer by (dx, dy): the payload the
    // drag started with, or null.
    CGUIDragonDrop* DragFrom(CGUISongContainer& view, int32_t index, int32_t dx, int32_t dy)
    {
        // A drag is recognised by the number of captured payloads growing, since payloads of
        // earlier drags stay in the list. The payload remains with m_drags, so callers do not
        // release it, and it is valid until TearDown(). The button is released in either case, so
        // the next press starts afresh.
        const size_t before = m_drags->Payloads().size();
        const SGUIPoint press = PointOf(view, index);
        view.MouseDown(&press, 0);
        const SGUIPoint moved{press.x + dx, press.y + dy};
        view.MouseMove(&moved);
        view.MouseUp(&moved, 0);
        return m_drags->Payloads().size() > before ? m_drags->Payloads().back() : nullptr;
    }
    // Gives file names without folder and extension, not title tags: ".../Music/t1.mp3" becomes
    // "t1". The refresh takes in list changes the rows do not show yet.
    static std::vector<std::string> Titles(CGUISongContainer& view)
    {
        view.Refresh();
        std::vector<std::string> names;
        for (CGUIEntryData* row : view.VisibleRows()) {
            const std::string path = WideToUtf8(row->GetEntry()->GetSong()->GetPath());
            names.push_back(fs::path(path).stem().string());
        }
        return names;
    }
    // Reads the crate itself and not a view, so it shows the stored order whatever column a view
    // is sorted by. The lock spans the whole walk, so that the count and the entries belong to one
    // state.
    static std::vector<std::string> CrateOrder(CCrate& crate)
    {
        std::vector<std::string> names;
        crate.LockTree();
        for (int32_t i = 0; i < crate.GetCount(); ++i)
            names.push_back(fs::path(WideToUtf8(crate.EntryAt(i)->GetSong()->GetPath())).stem().string());
        crate.UnlockTree();
        return names;
    }
    // The order of the tracks in the crate's file, as iconv reads it.
    std::vector<std::string> FileOrder(const std::string& crate, const std::vector<std::string>& names) const
    {
        // The names are searched for with their extension and returned without it: "t1" is looked
        // up as "t1.mp3", and cutting four characters gives "t1" back. The cut relies on each
        // string found ending in ".mp3".
        std::vector<std::string> files;
        for (const std::string& name : names)
            files.push_back(name + ".mp3");
        std::vector<std::string> order =
            testsupport::OrderInUtf16File(Drive() / "_Tarvex_" / "Subcrates" / (crate + ".crate"), files);
        for (std::string& name : order)
            name.resize(name.size() - 4);
        return order;
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed after
    // everything that may still have files open in it.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<testsupport::LibraryRun> m_run;
    // Kept in the fixture and not in the test body, because a view made over it lives until
    // TearDown().
    std::unique_ptr<CArraySongList> m_playlist;
    std::vector<std::unique_ptr<CGUISongContainer>> m_views;
    std::vector<std::unique_ptr<CGUIPanel>> m_panels;
    std::unique_ptr<CCapturedDrags> m_drags;
};

TEST_F(TrackListDropTest, APressMovedEightPixelsStartsNoDragNineDo)
{
    testsupport::LibraryRun& run = Run();
    for (const char* name : {"a", "b", "c"})
        run.Song(FakeMp3(std::string(name) + ".mp3"));
    CGUISongContainer& view = MakeView(&run.database.GetSongDatabase(), CGUISongContainer::kLibraryList);
    ASSERT_EQ(view.VisibleRows().size(), 3u);
    struct Case {
        int32_t dx, dy;
        bool drags;
    };
    // The threshold applies to each axis on its own: (-8, -8) is about 11.3 px away from the press
    // and still starts no drag, while 9 px along one axis does, in either direction.
    const Case cases[] = {{8, 0, false}, {0, 8, false}, {-8, -8, false}, {9, 0, true}, {0, 9, true}, {0, -9, true}};
    for (const Case& c : cases) {
        // Selecting row 1 alone before each press fixes what the payload must hold: one item, one
        // row of drag height and the path of that row.
        view.SelectIndex(1);
        CGUIDragonDrop* payload = DragFrom(view, 1, c.dx, c.dy);
        EXPECT_EQ(payload != nullptr, c.drags) << c.dx << "," << c.dy;
        if (!payload)
            continue;
        EXPECT_EQ(payload->GetKind(), CGUIDragonDrop::kLibraryItems);
        EXPECT_EQ(payload->GetSource(), &view);
        EXPECT_EQ(payload->GetDragHeight(), CGUIDragonDrop::kDefaultRowHeight) << "one row, one row high";
        std::vector<std::string> paths;
        payload->VisitItems([&](const CFinderItem& item) {
            EXPECT_EQ(item.type, CFinderItem::kFile);
            EXPECT_EQ(item.sourceList, &view);
            paths.push_back(fs::path(WideToUtf8(item.GetSong()->GetPath())).stem().string());
            return true;
        });
        EXPECT_EQ(paths, std::vector<std::string>{Titles(view)[1]});
    }
}

TEST_F(TrackListDropTest, RowsOfACrateSortedByNumberReorderItAndItsFileOtherwiseNothingChanges)
{
    REQUIRE_TOOL("iconv");
    testsupport::LibraryRun& run = Run();
    CCrate* mix = run.crates.GetOrCreateCrate(u"Mix");
    const std::vector<std::string> names{"t1", "t2", "t3", "t4", "t5"};
    // All five songs join under one lock, and the crate is marked as changed once afterwards, so
    // the first file to wait for already holds the whole order.
    mix->LockTree();
    for (const std::string& name : names)
        mix->AddSong(run.Song(FakeMp3(name + ".mp3")));
    mix->UnlockTree();
    mix->MarkChanged();
    // Both conditions are needed: an idle worker says nothing about what the file holds, and the
    // right content does not say that no further write is waiting.
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle() && FileOrder("Mix", names) == names; }));
    CGUISongContainer& view = MakeView(mix, CGUISongContainer::kCrateList);

    // Sorted by title: the same drag changes nothing.
    view.GetModel()->SetSortColumn(kColumnTitle);
    view.RequestSort();
    view.Refresh();
    view.SelectRange(1, 2);
    CGUIDragonDrop* byTitle = DragFrom(view, 2, 0, 20);
    ASSERT_NE(byTitle, nullptr);
    const SGUIPoint onT4 = PointOf(view, 3);
    // Drop() returns true although the order stays the same, so its result cannot be taken as a
    // sign that the crate changed. The crate has to be compared.
    EXPECT_TRUE(view.Drop(byTitle, &onT4));
    EXPECT_EQ(CrateOrder(*mix), names);

    // Sorted by '#': rows t2 and t3 dropped on t4 go behind it, in order;
    // the rows follow and the file too.
    view.GetModel()->SetSortColumn(kColumnListPosition);
    view.RequestSort();
    view.Refresh();
    ASSERT_EQ(Titles(view), names);
    view.SelectRange(1, 2);
    CGUIDragonDrop* byNumber = DragFrom(view, 2, 0, 20);
    ASSERT_NE(byNumber, nullptr);
    // Between the rows of a crate sorted by '#' the target is shown as a marker, not by
    // highlighting the whole view, and the drop has to take the marker away again.
    view.DragEnter(byNumber, &onT4);
    EXPECT_TRUE(view.IsDropMarkerShown());
    EXPECT_FALSE(view.GetDropHighlight());
    EXPECT_TRUE(view.Drop(byNumber, &onT4));
    EXPECT_FALSE(view.IsDropMarkerShown());
    // Taking t2 and t3 out of t1 t2 t3 t4 t5 leaves t1 t4 t5; put in behind t4 they give t1 t4 t2
    // t3 t5. Of the two rows dragged, only the first, t2, is selected afterwards.
    const std::vector<std::string> moved{"t1", "t4", "t2", "t3", "t5"};
    EXPECT_EQ(CrateOrder(*mix), moved);
    EXPECT_EQ(Titles(view), moved);
    ASSERT_EQ(view.Selection().size(), 1u);
    EXPECT_EQ(fs::path(WideToUtf8(view.Selection()[0]->GetEntry()->GetSong()->GetPath())).stem(), "t2");
    EXPECT_TRUE(PumpMessagesUntil([&] { return run.Idle() && FileOrder("Mix", names) == moved; }))
        << testing::PrintToString(FileOrder("Mix", names));

    // Upwards, onto the space above the first row: to the front.
    view.SelectIndex(4);
    CGUIDragonDrop* toFront = DragFrom(view, 4, 0, -20);
    ASSERT_NE(toFront, nullptr);
    CBigRect first;
    view.GetCellRect(0, first);
    // Lies 5 px further up than the header's height above row 0, so it hits no row at all. Row 4,
    // t5, therefore goes in front of t1 and the other four keep their order.
    const SGUIPoint above{first.left + 40, first.top - view.GetHeaderHeight() - 5};
    EXPECT_TRUE(view.Drop(toFront, &above));
    const std::vector<std::string> front{"t5", "t1", "t4", "t2", "t3"};
    EXPECT_EQ(CrateOrder(*mix), front);
    EXPECT_TRUE(PumpMessagesUntil([&] { return run.Idle() && FileOrder("Mix", names) == front; }))
        << testing::PrintToString(FileOrder("Mix", names));
}

TEST_F(TrackListDropTest, APlaylistWithAMissingEntryAndALongLineDroppedOnACrateBringsTheRest)
{
    testsupport::LibraryRun& run = Run();
    const std::string one = FakeMp3("one.mp3");
    const std::string two = FakeMp3("sub/two.mp3");
    const std::string three = FakeMp3("three.mp3");
    const fs::path playlist = Drive() / "Music" / "party.m3u";
    // The entries cover a path relative to the playlist's folder, a file that does not exist, a
    // line of 5,000 characters that names no file, a relative path in a subfolder ending in CR LF,
    // and an absolute path. Three songs remain, in the playlist's order.
    std::ofstream(playlist) << "#EXTM3U\n#EXTINF:12,One\none.mp3\nmissing.mp3\n"
                            << std::string(5000, 'x') << "\nsub/two.mp3\r\n" << three << "\n";
    struct Case {
        const char* name;
        bool finderItem; // a file of the files panel, else a file from another program
    };
    for (const Case c : {Case{"Dropped", false}, Case{"Finder", true}}) {
        CCrate* crate = run.crates.GetOrCreateCrate(Utf8ToWide(c.name));
        CGUISongContainer& view = MakeView(crate, CGUISongContainer::kCrateList);
        // Made anew for each case after the view exists, so that it counts only what this drop
        // announces.
        CRecordingReceiver changes({kChangedCrates});
        auto* payload = new CGUIDragonDrop(nullptr);
        // The test holds its own reference while it reads the payload after the drop, and gives it
        // back with Release().
        payload->AddRef();
        if (c.finderItem) {
            payload->SetKind(CGUIDragonDrop::kLibraryItems);
            payload->AddItem(std::make_unique<CFinderItem>(CFinderItem::kFile, Utf8ToWide(playlist.string())));
        } else {
            payload->SetKind(CGUIDragonDrop::kDroppedPaths);
            payload->AddPath(Utf8ToWide(playlist.string()), SDroppedPath::kPlaylistFile);
        }
        const SGUIPoint inside{100, 100};
        EXPECT_TRUE(view.CanAcceptDrop(payload, &inside));
        EXPECT_TRUE(view.Drop(payload, &inside));
        // Only paths from another program are marked as taken; a playlist that came as a library
        // item adds the same songs but leaves the mark unset.
        EXPECT_EQ(payload->ArePathsTaken(), !c.finderItem);
        payload->Release();
        // The change is counted only after the posted messages have been delivered.
        DeliverPostedMessages();
        EXPECT_GE(changes.Count(kChangedCrates), 1u) << c.name;
        EXPECT_EQ(CrateOrder(*crate), (std::vector<std::string>{"one", "two", "three"})) << c.name;
        EXPECT_EQ(Titles(view).size(), 3u);
    }
}

TEST_F(TrackListDropTest, SongsDraggedFromAnITunesListToTheLibraryLoseTheirITunesMarks)
{
    testsupport::LibraryRun& run = Run();
    m_playlist = std::make_unique<CArraySongList>();
    CArraySongList& playlist = *m_playlist;
    for (const char* name : {"i1", "i2"}) {
        CSongInfo* song = run.Song(FakeMp3(std::string(name) + ".mp3"));
        song->SetFromITunes(true);
        playlist.AddSong(song);
    }
    CGUISongContainer& itunes = MakeView(&playlist, CGUISongContainer::kImportedList);
    CGUISongContainer& library = MakeView(&run.database.GetSongDatabase(), CGUISongContainer::kLibraryList);
    itunes.SelectRange(0, 1);
    CGUIDragonDrop* payload = DragFrom(itunes, 0, 12, 0);
    ASSERT_NE(payload, nullptr);
    const SGUIPoint onLibrary = PointOf(library, 0);
    // Dropped back on its own list the drag changes nothing.
    EXPECT_TRUE(itunes.Drop(payload, &onLibrary));
    payload->VisitItems([&](const CFinderItem& item) {
        EXPECT_TRUE(item.GetSong()->IsFromITunes());
        return true;
    });
    // The marks are cleared on the songs themselves: the payload's items still point to the same
    // objects, and the database must find that very object under its path, not a new song. Flag
    // and status bit are checked separately.
    EXPECT_TRUE(library.Drop(payload, &onLibrary));
    payload->VisitItems([&](const CFinderItem& item) {
        CSongInfo* song = item.GetSong();
        EXPECT_FALSE(song->IsFromITunes());
        EXPECT_EQ(song->GetStatusBits() & CSongInfo::kStatusFromITunes, 0u);
        EXPECT_TRUE(song->IsInLibrary());
        EXPECT_EQ(run.database.FindSong(song->GetPath()), song) << "still in the library";
        return true;
    });
    EXPECT_EQ(Titles(library).size(), 2u);
}

TEST_F(TrackListDropTest, AJpegDroppedOnASelectedRowBecomesEverySelectedFilesPicture)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("convert");
    const fs::path music = Drive() / "Music";
    // Each file gets a real tag with its name as title but no picture, so a picture found later
    // can only come from a drop.
    for (const char* name : {"m1", "m2", "m3"}) {
        const std::string wav = (music / (std::string(name) + ".wav")).string();
        ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "1", "sine", "440"}).status,
                  0);
        ASSERT_EQ(testsupport::RunCommand({"lame", "--quiet", "--tt", name, wav, (music / (std::string(name) + ".mp3")).string()})
                      .status,
                  0);
    }
    const std::string jpeg = (m_dir.Path() / "cover.jpg").string();
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "16x16", "xc:red", jpeg}).status, 0);
    std::ifstream in(jpeg, std::ios::binary);
    const std::string jpegBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // What mutagen finds in each file: the APIC frames' data, hex.
    const auto pictures = [&](const char* name) {
        return testsupport::RunCommand(
                   {testsupport::SystemPython(), "-c",
                    "import sys, mutagen.id3\n"
                    "try: tags = mutagen.id3.ID3(sys.argv[1])\n"
                    "except mutagen.id3.ID3NoHeaderError: tags = None\n"
                    "print(','.join(f.data.hex() + ':' + f.mime for f in (tags.getall('APIC') if tags else [])))",
                    (music / (std::string(name) + ".mp3")).string()})
            .output;
    };
    // Builds the text Python prints for the same bytes, two lower-case digits each: 0xFF gives 15
    // and 15, so "ff". The type and the newline of print() complete it.
    std::string expected;
    for (unsigned char c : jpegBytes) {
        static const char* hex = "0123456789abcdef";
        expected += hex[c >> 4];
        expected += hex[c & 15];
    }
    expected += ":image/jpeg\n";

    testsupport::LibraryRun& run = Run();
    CSongWriterManager writer;
    // Declared after the writer and so destroyed before it: the global pointer is null again
    // before the writer goes, even when a failed ASSERT leaves the test early, and TearDown() no
    // longer finds it set.
    struct WriterGuard {
        explicit WriterGuard(CSongWriterManager* w) { gSongWriterManager = w; }
        ~WriterGuard() { gSongWriterManager = nullptr; }
    } guard(&writer);
    for (const char* name : {"m1", "m2", "m3"})
        ASSERT_NE(run.Song(music / (std::string(name) + ".mp3")), nullptr);
    CGUISongContainer& view = MakeView(&run.database.GetSongDatabase(), CGUISongContainer::kLibraryList);
    // Sorting by file name ties row 0 to m1, row 1 to m2 and row 2 to m3, which the row numbers
    // passed to dropPicture rely on.
    view.GetModel()->SetSortColumn(kColumnFileName);
    view.RequestSort();
    ASSERT_EQ(Titles(view), (std::vector<std::string>{"m1", "m2", "m3"}));
    view.SelectRange(0, 1);
    auto dropPicture = [&](int32_t row) {
        auto* payload = new CGUIDragonDrop(nullptr);
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kDroppedPaths);
        payload->AddPath(Utf8ToWide(jpeg), SDroppedPath::kImageFile);
        const SGUIPoint point = PointOf(view, row);
        EXPECT_TRUE(view.Drop(payload, &point));
        payload->Release();
    };
    // On the unselected row: nothing is queued, no file changes.
    dropPicture(2);
    EXPECT_EQ(writer.CountQueued(), 0);
    // On a selected row: both selected files get the picture, the third not.
    dropPicture(1);
    // The Python process starts only when the queue is empty, because the count is tested first.
    // m1 and m3 are then read once, without waiting.
    EXPECT_TRUE(PumpMessagesUntil([&] { return writer.CountQueued() == 0 && pictures("m2") == expected; }))
        << pictures("m2");
    EXPECT_EQ(pictures("m1"), expected);
    EXPECT_EQ(pictures("m3"), "\n");
}

TEST_F(TrackListDropTest, ACratesSongsJoinACrateViewAndTheLibraryTakesCratesOfITunesSongs)
{
    testsupport::LibraryRun& run = Run();
    CCrate* source = run.crates.GetOrCreateCrate(u"Source");
    CCrate* target = run.crates.GetOrCreateCrate(u"Target");
    source->LockTree();
    for (const char* name : {"c1", "c2"}) {
        CSongInfo* song = run.Song(FakeMp3(std::string(name) + ".mp3"));
        song->SetFromITunes(true);
        source->AddSong(song);
    }
    source->UnlockTree();
    CGUISongContainer& sourceView = MakeView(source, CGUISongContainer::kCrateList);
    CGUISongContainer& targetView = MakeView(target, CGUISongContainer::kCrateList);
    CGUISongContainer& library = MakeView(&run.database.GetSongDatabase(), CGUISongContainer::kLibraryList);
    const SGUIPoint inside{100, 100};

    // The crate dragged from the tree (its view), onto itself: nothing; onto
    // the other crate: its songs; onto the library: they lose the marks.
    auto* crate = new CGUIDragonDrop(nullptr);
    crate->AddRef();
    crate->SetKind(CGUIDragonDrop::kLibraryListEntry);
    // A crate is carried as its view, not as single songs, so the receiving view can tell its own
    // crate from another one.
    crate->AddList(&sourceView);
    EXPECT_TRUE(sourceView.Drop(crate, &inside));
    EXPECT_EQ(CrateOrder(*source), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_TRUE(targetView.Drop(crate, &inside));
    EXPECT_EQ(CrateOrder(*target), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_TRUE(source->EntryAt(0)->GetSong()->IsFromITunes()) << "a crate keeps the marks";
    EXPECT_TRUE(library.Drop(crate, &inside));
    EXPECT_FALSE(source->EntryAt(0)->GetSong()->IsFromITunes());
    EXPECT_FALSE(source->EntryAt(1)->GetSong()->IsFromITunes());
    crate->Release();
}

TEST_F(TrackListDropTest, APictureOnTheAlbumArtReachesTheSelectedSongsOfShownViewsButNotTheTrackStack)
{
    REQUIRE_TOOL("convert");
    testsupport::LibraryRun& run = Run();
    const std::string jpeg = (m_dir.Path() / "cover.jpg").string();
    ASSERT_EQ(testsupport::RunCommand({"convert", "-size", "8x8", "xc:blue", jpeg}).status, 0);
    const std::string text = (m_dir.Path() / "notes.txt").string();
    std::ofstream(text) << "not a picture";
    CSongInfo* a = run.Song(FakeMp3("a.mp3"));
    CSongInfo* b = run.Song(FakeMp3("b.mp3"));
    CCrate* stack = run.crates.GetTrackStack();
    ASSERT_NE(stack, nullptr);
    // The song b is in both lists, but only the Track Stack's view selects it, so a picture that
    // reached b could only have come through that view.
    stack->LockTree();
    stack->AddSong(b);
    stack->UnlockTree();
    CGUISongContainer& library = MakeView(&run.database.GetSongDatabase(), CGUISongContainer::kLibraryList);
    CGUISongContainer& prepare = MakeView(stack, CGUISongContainer::kCrateList);
    library.GetModel()->SetSortColumn(kColumnFileName);
    library.RequestSort();
    ASSERT_EQ(Titles(library), (std::vector<std::string>{"a", "b"}));
    library.SelectIndex(0);
    prepare.SelectIndex(0);
    // A file that is no picture never takes a song's art.
    SendInternalMessage(kArtDrop, const_cast<char16_t*>(Utf8ToWide(text).c_str()), nullptr);
    EXPECT_FALSE(a->GetPendingArtPath().has_value());
    const std::u16string picture = Utf8ToWide(jpeg);
    SendInternalMessage(kArtDrop, const_cast<char16_t*>(picture.c_str()), nullptr);
    EXPECT_EQ(a->GetPendingArtPath(), std::optional<std::u16string>(picture));
    EXPECT_FALSE(b->GetPendingArtPath().has_value()) << "the Track Stack's selection is left alone";
}

// The protect-library switch answers the question every change asks.
struct ProtectLibrary : CMessageReceiver {
    // Registered for exactly as long as the object lives, so the protection ends with the test's
    // scope and cannot reach the next test.
    ProtectLibrary() { RegisterMessageReceiver(kQueryDeleteMode, this); }
    ~ProtectLibrary() override { UnregisterMessageReceiver(kQueryDeleteMode, this); }
    // The asker passes the address of a byte and reads the answer from it: 0 while the library is
    // protected, 1 when changes are allowed.
    bool OnMessage(int32_t, void* data, void*) override
    {
        *static_cast<uint8_t*>(data) = on ? 0 : 1;
        return true;
    }
    // Read at each question, so a test can flip it between two drops without registering again.
    bool on = true;
};

TEST_F(TrackListDropTest, WhileTheLibraryIsProtectedOnlyTheTrackStackTakesDrops)
{
    testsupport::LibraryRun& run = Run();
    const std::string file = FakeMp3("kept.mp3");
    CCrate* mix = run.crates.GetOrCreateCrate(u"Mix");
    CGUISongContainer& crateView = MakeView(mix, CGUISongContainer::kCrateList);
    CGUISongContainer& stackView = MakeView(run.crates.GetTrackStack(), CGUISongContainer::kCrateList);
    ProtectLibrary protect;
    CRecordingReceiver notices({kShowProtectLibraryMessage});
    const SGUIPoint inside{100, 100};
    // The same drop goes to both views. The crate refuses it and shows the notice, the Track Stack
    // takes it silently, hence one notice for two drops. Both return true and mark the paths as
    // taken.
    for (CGUISongContainer* view : {&crateView, &stackView}) {
        auto* payload = new CGUIDragonDrop(nullptr);
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kDroppedPaths);
        payload->AddPath(Utf8ToWide(file), SDroppedPath::kAudioFile);
        EXPECT_TRUE(view->Drop(payload, &inside));
        EXPECT_TRUE(payload->ArePathsTaken()) << "refused paths make no crate either";
        payload->Release();
    }
    EXPECT_EQ(mix->GetCount(), 0);
    EXPECT_EQ(notices.Count(kShowProtectLibraryMessage), 1u);
    EXPECT_EQ(CrateOrder(*run.crates.GetTrackStack()), std::vector<std::string>{"kept"});
    protect.on = false;
    // A new payload is needed because the earlier ones were already marked as taken and released.
    // With the protection off, the crate that refused the file now takes it, so the refusal came
    // from the switch and not from the file.
    auto* again = new CGUIDragonDrop(nullptr);
    again->AddRef();
    again->SetKind(CGUIDragonDrop::kDroppedPaths);
    again->AddPath(Utf8ToWide(file), SDroppedPath::kAudioFile);
    EXPECT_TRUE(crateView.Drop(again, &inside));
    again->Release();
    EXPECT_EQ(CrateOrder(*mix), std::vector<std::string>{"kept"});
}

} // namespace
