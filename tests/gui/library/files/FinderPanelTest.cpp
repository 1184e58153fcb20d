// The files panel and its columns over real folders on the window-less
// toolkit fixture: the roots from the user's folders (user-dirs.dirs) and
// the drives the library announces, the keys, the hover opening of folders
// under a drag with the fixture's clock, column widths in the program's own
// text measurement, Ctrl+O and Ctrl+R through a fake xdg-open that logs
// its arguments, the 256-level limit on a chain of 300 folders, and Shift
// with Left loading an Ogg made by oggenc onto the deck shown on the left.
#include "control/UserIOConnectionControl.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "gui/library/files/FinderSelection.h"
#include "gui/library/files/GUIFinder.h"
#include "gui/library/files/GUIFinderElement.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPanel.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/songs/SongInfo.h"
#include "platform/TextRenderer.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test first builds folders and files on disk, then calls Make() for a new panel and feeds it
// events by direct calls: keys, typed text, mouse, drags, messages and time steps. What happened
// is read back from the selection of each level, the current column and the rectangles. Level 0
// holds the roots, and each further column lists the folder current in the column before it.
// Folders are listed when a column is made, so disk changes after that need a refresh to show.
// Level() and Key() work on the panel Make() built last, so Make() has to come first.
constexpr uint32_t kShift = 0x200, kCtrl = 0x1000;
// Key codes as KeyDown takes them. Ctrl+R and Ctrl+O have codes of their own and are still sent
// together with the kCtrl modifier.
constexpr uint32_t kHome = 71, kUp = 72, kLeft = 75, kRight = 77, kDown = 80, kCtrlR = 262, kCtrlO = 266;

// Makes missing parent folders too, so a test can name a file in a folder that does not exist yet.
// The content is no real audio or playlist; tests that use this file look at names and paths.
void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // panel lists the folder.
    std::ofstream(path) << "x";
}

// Display texts in row order, so comparing the result checks the sorting as well as the content.
std::vector<std::string> Names(CFinderSelection& selection)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < selection.GetCount(); ++i)
        names.push_back(WideToUtf8(selection.ItemAt(i)->DisplayText()));
    return names;
}

// Row numbers come out ascending, whatever order the rows were selected in.
std::vector<int32_t> SelectedRows(CFinderSelection& selection)
{
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < selection.GetCount(); ++i)
        if (selection.ItemAt(i)->selected)
            rows.push_back(i);
    return rows;
}

// A HOME of its own with a user-dirs.dirs naming "Musik" and "Papers" as
// the music and documents folders, and the panel over it.
class FinderPanelTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        // Both variables point into the temporary folder, so the folders of the user who runs the
        // tests do not leak into the roots.
        m_env.Set("HOME", (m_dir / "home").string());
        m_env.Set("XDG_CONFIG_HOME", (m_dir / "config").string());
        fs::create_directories(m_dir / "config");
        // $HOME is written literally: the code reading the file has to expand it, and
        // "$HOME/Musik" must end up as the path Music() returns.
        std::ofstream(m_dir / "config" / "user-dirs.dirs")
            << "XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
        // Naming a folder in user-dirs.dirs is not enough to get a root, the folder has to exist
        // as well.
        fs::create_directories(Music());
        fs::create_directories(m_dir / "home" / "Papers");
    }
    void TearDown() override
    {
        // The frame goes first because it was given a plain pointer to the finder. Both go before
        // the base fixture is torn down.
        m_frame.reset();
        m_finder.reset();
        GUIToolkitFixture::TearDown();
    }
    fs::path Music() const { return m_dir / "home" / "Musik"; }
    // The panel in a scrolling panel as the library area holds it.
    CGUIFinder& Make()
    {
        // Lets a test call Make() repeatedly and start each time without selection or columns of
        // the previous panel. References to the old finder or its columns are dead after this.
        m_frame.reset();
        m_finder.reset();
        m_finder = std::make_unique<CGUIFinder>();
        m_frame = std::make_unique<CGUIPanel>(CBigRect(10, 400, 10, 630));
        m_frame->AddVerticalScrollBar();
        m_frame->SetHorizontalScrollBar(true);
        // The frame gets a plain pointer and m_finder stays the owner, so the finder must outlive
        // the frame.
        m_frame->SetScrolledWindow(m_finder.get());
        return *m_finder;
    }
    // Dereferences without a check, so ask only for a level whose column exists. Where a column
    // may be missing, tests look at GetColumn() first.
    CFinderSelection& Level(int32_t level) { return *m_finder->GetSelection(level); }
    bool Key(uint32_t key, uint32_t modifiers = 0) { return m_finder->KeyDown(key, modifiers, nullptr); }

    // Declared first and so destroyed last: the environment is restored before the folder it
    // points into is removed.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CGUIFinder> m_finder;
    // Declared after m_finder, so even plain member destruction takes the frame down before the
    // window it scrolls.
    std::unique_ptr<CGUIPanel> m_frame;
};

TEST_F(FinderPanelTest, RootsAreTheUserFoldersThenTheDrivesInAnnounceOrder)
{
    Touch(Music() / "song.mp3");
    CGUIFinder& finder = Make();
    // The roots show fixed names, not the folder names "Musik" and "Papers"; only the path carries
    // those.
    ASSERT_EQ(Names(Level(0)), (std::vector<std::string>{"My Music", "My Documents"}));
    EXPECT_EQ(finder.GetRoots()[0]->type, CFinderItem::kMusicRoot);
    EXPECT_EQ(finder.GetRoots()[0]->path, Utf8ToWide(Music().string()));
    EXPECT_EQ(finder.GetRoots()[1]->type, CFinderItem::kDocumentsRoot);
    EXPECT_EQ(Names(Level(1)), (std::vector<std::string>{"song.mp3"})) << "the music folder in the next column";

    fs::create_directories(m_dir / "usb");
    // The trailing slash is part of the drive's path and is expected unchanged in the root's path
    // below.
    CDriveContainer first(7, Utf8ToWide((m_dir / "usb").string() + "/"), u"USB STICK", nullptr);
    CDriveContainer second(8, u"/", u"System", nullptr);
    EXPECT_TRUE(finder.OnMessage(kAddDrive, &first, nullptr));
    EXPECT_TRUE(finder.OnMessage(kAddDrive, &second, nullptr));
    // Sorted by name, "System" would stand before "USB STICK"; the order here is that of the two
    // messages.
    EXPECT_EQ(Names(Level(0)), (std::vector<std::string>{"My Music", "My Documents", "USB STICK", "System"}));
    EXPECT_EQ(finder.GetRoots()[2]->path, Utf8ToWide((m_dir / "usb").string() + "/"));
    EXPECT_EQ(finder.GetRoots()[2]->type, CFinderItem::kDriveRoot);
    EXPECT_EQ(WideToUtf8(Level(0).GetCurrent()->DisplayText()), "My Music") << "the first root is current again";
    EXPECT_EQ(finder.GetCurrentColumn(), 0);

    // A removal comes twice: the first takes the root away, the second
    // finds none.
    Key(kDown);
    EXPECT_TRUE(finder.OnMessage(kRemoveDrive, &first, nullptr));
    EXPECT_FALSE(finder.OnMessage(kRemoveDrive, &first, nullptr));
    EXPECT_EQ(Names(Level(0)), (std::vector<std::string>{"My Music", "My Documents", "System"}));
    // Down had made "My Documents" current before the removal, so this shows that removing a drive
    // makes the first root current again, even when the current root was not the one removed.
    EXPECT_EQ(WideToUtf8(Level(0).GetCurrent()->DisplayText()), "My Music");
    // An announcement without a drive is refused instead of adding an empty root.
    EXPECT_FALSE(finder.OnMessage(kAddDrive, nullptr, nullptr));
}

// Nothing watches the folders: a file made after the listing shows once the
// current folder is listed again (kRefreshSelected).
TEST_F(FinderPanelTest, RefreshListsTheCurrentFolderAgain)
{
    Touch(Music() / "b.mp3");
    CGUIFinder& finder = Make(); // "My Music" current in column 0
    // Made after the panel listed the folder, so the next check still sees "b.mp3" alone.
    Touch(Music() / "a.mp3");
    EXPECT_EQ(Names(Level(1)), (std::vector<std::string>{"b.mp3"}));
    EXPECT_TRUE(finder.OnMessage(kRefreshSelected, nullptr, nullptr));
    // The refreshed folder is the current item of column 0, so its new listing appears in column 1
    // while the current column stays 0.
    EXPECT_EQ(finder.GetCurrentColumn(), 0);
    EXPECT_EQ(Names(Level(1)), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_TRUE(finder.OnMessage(kLibraryFontSizeChanged, nullptr, nullptr));
}

// user-dirs.dirs still names "Papers" here. The folder is removed before Make(), since the roots
// are built with the panel.
TEST_F(FinderPanelTest, AMissingDocumentsFolderLeavesThatRootOut)
{
    fs::remove_all(m_dir / "home" / "Papers");
    Make();
    EXPECT_EQ(Names(Level(0)), (std::vector<std::string>{"My Music"}));
}

TEST_F(FinderPanelTest, KeysMoveTheSelectionAndTheColumns)
{
    fs::create_directories(Music() / "Album");
    Touch(Music() / "Album" / "inner.mp3");
    // The names mix case and numbers on purpose. Byte order would put "Track9.mp3" before
    // "beta.mp3", and plain text order "track10.mp3" before "Track9.mp3"; the expected rows ignore
    // case and compare 9 with 10 as numbers.
    for (const char* name : {"beta.mp3", "Track9.mp3", "track10.mp3", "zeta.mp3"})
        Touch(Music() / name);
    // One key sequence on a new panel, which starts in column 0 on "My Music". That is why most
    // sequences begin with Right, which enters column 1 on row 0, "Album".
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> keys; // key, modifiers; 0 key: type "tr"
        int32_t column;
        std::vector<int32_t> selected; // rows of that column
        std::string next;              // the first row of the next column ("" none)
    };
    // Rows of column 1 are 0 "Album", 1 "beta.mp3", 2 "Track9.mp3", 3 "track10.mp3" and 4
    // "zeta.mp3". "Down twice" goes from row 0 to 1 to 2, and as row 2 is a file there is no next
    // column. Key 79 is End: it goes to row 4, where Shift+Down has nowhere to grow. With Album
    // current the next column begins with "inner.mp3".
    const Case cases[] = {
        {"Down twice from row 0", {{kRight, 0}, {kDown, 0}, {kDown, 0}}, 1, {2}, ""},
        {"Shift+Down on the last row", {{kRight, 0}, {79, 0}, {kDown, kShift}}, 1, {4}, ""},
        {"Shift+Down grows", {{kRight, 0}, {kDown, kShift}}, 1, {0, 1}, ""},
        {"Up at the top", {{kRight, 0}, {kUp, 0}}, 1, {0}, "inner.mp3"},
        {"Right on a file", {{kRight, 0}, {kDown, 0}, {kRight, 0}}, 1, {1}, ""},
        {"Right on a folder", {{kRight, 0}, {kRight, 0}}, 2, {0}, ""},
        {"Left back to the parent", {{kRight, 0}, {kRight, 0}, {kLeft, 0}}, 1, {0}, "inner.mp3"},
        {"Left in column 0", {{kLeft, 0}, {kLeft, 0}}, 0, {0}, "Album"},
        {"typing tr", {{kRight, 0}, {0, 0}}, 1, {2}, ""},
        {"typing tr again", {{kRight, 0}, {0, 0}, {0, 0}}, 1, {2}, ""},
        {"Home after End", {{kRight, 0}, {79, 0}, {kHome, 0}}, 1, {0}, "inner.mp3"},
    };
    for (const Case& c : cases) {
        CGUIFinder& finder = Make();
        // The row numbers in the table hold only for this order, so a wrong listing stops the test
        // here.
        ASSERT_EQ(Names(Level(1)), (std::vector<std::string>{"Album", "beta.mp3", "Track9.mp3", "track10.mp3",
                                                               "zeta.mp3"}));
        bool typed = false;
        for (const auto& [key, modifiers] : c.keys) {
            if (key == 0) {
                // Char takes the newest character and the whole text typed so far. From row 0 "tr"
                // finds row 2, "Track9.mp3". The same text again stays there and returns false; it
                // does not step on to "track10.mp3", which matches too.
                const std::u16string text = u"tr";
                const bool handled = finder.Char(u'r', 0, &text);
                EXPECT_EQ(handled, !typed) << c.what << ": a second search from the match does nothing";
                typed = true;
            } else {
                Key(key, modifiers);
            }
        }
        EXPECT_EQ(finder.GetCurrentColumn(), c.column) << c.what;
        EXPECT_EQ(SelectedRows(Level(c.column)), c.selected) << c.what;
        // A file or a last level has no next column. The null check also keeps Level() from
        // dereferencing a selection that is not there.
        CGUIFinderElement* next = finder.GetColumn(c.column + 1);
        EXPECT_EQ(next ? WideToUtf8(Level(c.column + 1).ItemAt(0)->DisplayText()) : std::string(), c.next) << c.what;
    }
    // Right on a folder selects its first entry in the column it enters.
    Make();
    Key(kRight);
    Key(kRight);
    EXPECT_EQ(WideToUtf8(Level(2).GetCurrent()->DisplayText()), "inner.mp3");
}

TEST_F(FinderPanelTest, ClicksSelectAloneToggleAndExtend)
{
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3", "g.mp3"})
        Touch(Music() / name);
    CGUIFinder& finder = Make();
    Key(kRight);
    CGUIFinderElement* column = finder.GetColumn(1);
    ASSERT_NE(column, nullptr);
    const CBigRect content = column->GetRect();
    // Rows are 17 pixels high and 8 more lands in the middle of one: row 3 is hit at top + 59,
    // inside its span of 51 to 67.
    auto rowPoint = [&](int32_t row) { return SGUIPoint{content.left + 30, content.top + row * 17 + 8}; };
    auto click = [&](int32_t row, uint32_t modifiers) {
        const SGUIPoint p = rowPoint(row);
        column->MouseDown(&p, modifiers);
        column->MouseUp(&p, modifiers);
    };
    click(2, 0);
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{2}));
    // The plain click on row 2 set the anchor, so Shift extends from there to row 6, and the
    // clicked row becomes current.
    click(6, kShift);
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(Level(1).GetCurrentIndex(), 6);
    click(4, 0x100); // the second command modifier counts as Ctrl
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{2, 3, 5, 6}));
    // A plain press on one of several selected rows waits for the release.
    const SGUIPoint p = rowPoint(3);
    // Row 3 is one of four selected rows. Reducing the selection on the press would make it
    // impossible to drag all four, so only a release without a drag selects row 3 alone.
    column->MouseDown(&p, 0);
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{2, 3, 5, 6}));
    column->MouseUp(&p, 0);
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{3}));
    // Toggling would leave nothing selected; the last selected row is kept instead.
    click(3, kCtrl);
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{3})) << "the only selected row stays";
    // A change signal from an element that is no column of the panel, or
    // from nobody, is not the panel's.
    CGUIFinderElement stranger;
    EXPECT_FALSE(finder.OnMessage(kChildSignal, nullptr, &stranger));
    // The data pointer is address 1, no real object, so the panel has to turn the signal down
    // without following it.
    EXPECT_FALSE(finder.OnMessage(kChildSignal, reinterpret_cast<void*>(intptr_t(1)), nullptr));
    // The refused signals must not have moved the column or the selection either.
    EXPECT_EQ(finder.GetCurrentColumn(), 1);
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{3}));
}

// Rows dragged out: a move of 1 pixel is still a click; 2 pixels start a
// drag of library items (kind 0) with one item per selected row, in row
// order, each with the row's kind, path and text and no song.
TEST_F(FinderPanelTest, SelectedRowsAreDraggedOutAsLibraryItems)
{
    fs::create_directories(Music() / "0 Crates");
    for (const char* name : {"a.mp3", "b.ogg", "c.mp3"})
        Touch(Music() / name);
    CGUIFinder& finder = Make();
    Key(kRight);
    Key(kDown, kShift);
    Key(kDown, kShift); // rows 0 to 2: the folder and two files
    CGUIFinderElement* column = finder.GetColumn(1);
    ASSERT_NE(column, nullptr);
    // Has to exist before the mouse moves, as it collects the payload of the drag they start.
    CCapturedDrags drags;
    const std::vector<CGUIDragonDrop*>& started = drags.Payloads();
    const CBigRect content = column->GetRect();
    // 17 + 8 is the middle of row 1, which is already selected, so the press is deferred and a
    // drag takes all three rows.
    const SGUIPoint press{content.left + 30, content.top + 17 + 8};
    column->MouseDown(&press, 0);
    EXPECT_TRUE(column->IsDeferredClick());
    // One pixel off in both directions at once still counts as no movement.
    const SGUIPoint nudge{press.x + 1, press.y - 1};
    column->MouseMove(&nudge);
    EXPECT_TRUE(started.empty()) << "within a pixel it is a click";
    const SGUIPoint away{press.x + 2, press.y};
    column->MouseMove(&away);
    ASSERT_EQ(started.size(), 1u);
    CGUIDragonDrop* payload = started.front();
    EXPECT_EQ(payload->GetKind(), CGUIDragonDrop::kLibraryItems);
    EXPECT_EQ(payload->GetSource(), column);
    std::vector<std::string> items;
    payload->VisitItems([&](const CFinderItem& item) {
        // Each item becomes "type path text"; in the expected strings type 0 is the folder and 1 a
        // file. The " linked" suffix would show an item that still points at a song, a parent or a
        // next item of the panel's own list.
        items.push_back(std::to_string(item.type) + " " + WideToUtf8(item.path) + " " + WideToUtf8(item.displayName) +
                        (item.GetSong() || item.parent || item.next ? " linked" : ""));
        return true;
    });
    const std::string base = Music().string() + "/";
    EXPECT_EQ(items, (std::vector<std::string>{"0 " + base + "0 Crates 0 Crates", "1 " + base + "a.mp3 a.mp3",
                                               "1 " + base + "b.ogg b.ogg"}));
    // The file list holds only the files; the dragged folder is left out.
    EXPECT_EQ(payload->GetFileList(), (std::vector<std::u16string>{Utf8ToWide(base + "a.mp3"), Utf8ToWide(base + "b.ogg")}));
    // The release after a drag leaves the selection as it was.
    column->MouseUp(&away, 0);
    // Without the drag this release would have selected row 1 alone, as a deferred click does.
    EXPECT_EQ(SelectedRows(Level(1)), (std::vector<int32_t>{0, 1, 2}));
}

// A drag within 15 pixels of the view's right edge scrolls the panel right;
// near the bottom edge (and no side edge) the current column scrolls.
TEST_F(FinderPanelTest, ADragNearTheEdgesScrolls)
{
    // Twelve nested folders with long names give columns that together are wider than the view,
    // and the 60 files in the last one give 60 * 17 = 1020 pixels of rows, taller than the frame.
    fs::path deep = Music();
    for (int i = 0; i < 12; ++i)
        deep /= "A folder name long enough to need room " + std::to_string(i);
    fs::create_directories(deep);
    for (int i = 0; i < 60; ++i)
        Touch(deep / ("file " + std::to_string(i) + ".mp3"));
    CGUIFinder& finder = Make();
    // The first Right enters the music folder in column 1, the other twelve enter one nested
    // folder each, ending in column 13 with the files.
    for (int i = 0; i < 13; ++i)
        Key(kRight);
    ASSERT_EQ(finder.GetCurrentColumn(), 13);
    const CBigRect view = finder.GetViewRect();
    // The panel must already be scrolled by more than 10 pixels, or the step back to the right
    // below would have no room.
    ASSERT_LT(finder.GetRect().left, view.left - 10) << "the columns are wider than the view";
    CGUIPanel* last = finder.GetColumnPanel(13);
    ASSERT_NE(last, nullptr);
    auto* payload = new CGUIDragonDrop();
    // The payload is reference counted. The test holds a reference of its own until the Release at
    // the end, so the finder cannot free it in between.
    payload->AddRef();
    // DragOver only sets where the drag is; the following RunStep does the scrolling, one step of
    // 10 pixels per call.
    auto dragAt = [&](int32_t x, int32_t y) {
        const SGUIPoint p{x, y};
        finder.DragOver(payload, &p);
        finder.RunStep(Now());
    };
    const int32_t middleY = (view.top + view.bottom) / 2;
    const int32_t left = finder.GetRect().left;
    dragAt(view.left + 5, middleY);
    // Scrolling back moves the content to the right, so its left edge grows by 10.
    EXPECT_EQ(finder.GetRect().left, left + 10) << "5 px from the left edge: 10 px back";
    dragAt(view.left + 16, middleY);
    EXPECT_EQ(finder.GetRect().left, left + 10) << "outside the band nothing moves";
    dragAt(view.right - 5, middleY);
    EXPECT_EQ(finder.GetRect().left, left) << "near the right edge: forward again";
    // Near the bottom, inside the last column: that column scrolls down.
    const int32_t x = (last->GetRect().left + last->GetRect().right) / 2;
    // The side edges take precedence over the bottom edge, so x has to lie outside both 15 pixel
    // bands for the column to scroll.
    ASSERT_GT(x, view.left + 15);
    ASSERT_LT(x, view.right - 15);
    const int32_t top = finder.GetColumn(13)->GetRect().top;
    dragAt(x, view.bottom - 5);
    EXPECT_EQ(finder.GetCurrentColumn(), 13);
    // Scrolling down moves the rows up, so the top gets smaller by 10.
    EXPECT_EQ(finder.GetColumn(13)->GetRect().top, top - 10);
    finder.DragLeave(payload, nullptr);
    payload->Release();
}

TEST_F(FinderPanelTest, ADragRestingOnAFolderOpensItAfter750Ms)
{
    for (const char* folder : {"Album", "Beats"}) {
        fs::create_directories(Music() / folder);
        Touch(Music() / folder / (std::string(folder) + " one.mp3"));
    }
    CGUIFinder& finder = Make();
    CRecordingReceiver signals({kChildSignal});
    CGUIFinderElement* column = finder.GetColumn(1);
    ASSERT_NE(column, nullptr);
    const CBigRect content = column->GetRect();
    const SGUIPoint overAlbum{content.left + 30, content.top + 8};
    const SGUIPoint overBeats{content.left + 30, content.top + 17 + 8};
    auto* payload = new CGUIDragonDrop();
    payload->AddRef();
    // Counts only signals sent by column 1 without data, the kind that opening the folder sends.
    auto openedSignals = [&] {
        size_t n = 0;
        for (const auto& record : signals.records)
            if (record.sender == column && record.data == nullptr)
                ++n;
        return n;
    };

    finder.DragEnter(payload, &overAlbum);
    finder.DragOver(payload, &overAlbum);
    // The panel started in column 0; dragging over a row of column 1 made that column current.
    EXPECT_EQ(finder.GetCurrentColumn(), 1);
    // Read right after DragOver, so it is the time from which the wait on "Album" counts.
    const uint32_t start = Now();
    const size_t before = openedSignals();
    // One millisecond short of the wait, and the step below exactly at it, pin the limit to 750
    // with the limit itself included.
    finder.RunStep(start + 749);
    EXPECT_EQ(finder.GetColumn(2), nullptr) << "not yet";
    finder.RunStep(start + 750);
    ASSERT_NE(finder.GetColumn(2), nullptr);
    EXPECT_EQ(Names(Level(2)), (std::vector<std::string>{"Album one.mp3"}));
    EXPECT_EQ(openedSignals(), before + 1);
    // Steps from 760 to 2760 ms cover more than two further waits of 750 ms, so a folder opened
    // again and again while the drag rests would raise the count.
    for (uint32_t t = 760; t < 3000; t += 250) {
        finder.DragOver(payload, &overAlbum);
        finder.RunStep(start + t);
    }
    EXPECT_EQ(openedSignals(), before + 1) << "opened once";

    // Another folder: the wait starts again.
    SetNow(start + 5000);
    finder.DragOver(payload, &overBeats);
    finder.RunStep(start + 5000 + 749);
    // While the new wait runs, the column of the folder opened before stays.
    EXPECT_EQ(Names(Level(2)), (std::vector<std::string>{"Album one.mp3"}));
    finder.RunStep(start + 5000 + 750);
    EXPECT_EQ(Names(Level(2)), (std::vector<std::string>{"Beats one.mp3"}));
    finder.DragLeave(payload, &overBeats);
    // Leaving drops the folder the drag was waiting on, so nothing opens after the drag is gone.
    EXPECT_EQ(column->GetPendingItem(), nullptr);
    payload->Release();
}

TEST_F(FinderPanelTest, AColumnIsItsWidestTextPlus44AndItsPanel12More)
{
    fs::create_directories(Music() / "A rather long folder name indeed");
    Touch(Music() / "x.mp3");
    CGUIFinder& finder = Make();
    // The expected widths use the program's own font, not fixed numbers, so they follow whatever
    // the font measures on this machine.
    CGUIFont* font = GetFontByIndex(1);
    ASSERT_NE(font, nullptr);
    const int32_t widest = std::max(font->MeasureText(u"A rather long folder name indeed"), font->MeasureText(u"x.mp3"));
    // Makes sure text is really measured; with widths of zero the sums below would prove little.
    ASSERT_GT(widest, 100);
    // With a widest text of 200 pixels, for instance, the column is 244 wide and its panel 256.
    EXPECT_EQ(CGUIFinder::ColumnWidth(Level(1)), widest + 44);
    ASSERT_NE(finder.GetColumnPanel(1), nullptr);
    EXPECT_EQ(finder.GetColumnPanel(1)->GetRect().right - finder.GetColumnPanel(1)->GetRect().left, widest + 44 + 12);
    const int32_t rootWidest = std::max(font->MeasureText(u"My Music"), font->MeasureText(u"My Documents"));
    EXPECT_EQ(finder.GetColumnPanel(0)->GetRect().right - finder.GetColumnPanel(0)->GetRect().left,
              rootWidest + 44 + 12);
    // Panels lie side by side without a gap: each begins where the one before ends.
    EXPECT_EQ(finder.GetColumnPanel(1)->GetRect().left, finder.GetColumnPanel(0)->GetRect().right);
}

TEST_F(FinderPanelTest, CtrlOAndCtrlRHandOnePathToXdgOpen)
{
    // The fake opener logs its argument count and each argument ended by NUL.
    const fs::path bin = m_dir / "bin";
    const fs::path log = m_dir / "opened.log";
    fs::create_directories(bin);
    // NUL is the separator because the names used here contain newlines, spaces and quotes, while
    // a path can hold no NUL. The script appends, so calls add up, and one call with one path
    // leaves two fields: "1" and the path.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; "
                                       "done; } >> '"
                                    << log.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The fake folder comes first in PATH, so its xdg-open is found before an installed one.
    m_env.Set("PATH", bin.string() + ":" + std::getenv("PATH"));
    // A leading dash, quotes, a newline and a space: if the path went through a shell or were
    // split, the logged count or text would differ.
    const std::string odd = "-a \"b\"\nc d";
    fs::create_directories(Music() / odd);
    Touch(Music() / odd / ("-x \"y\"\nz w.mp3"));
    Touch(Music() / odd / "list.m3u");
    // The opener runs as a process of its own, so the log is polled up to 400 times, 25 ms apart,
    // about 10 seconds. After that it returns what is there and the comparison fails showing it.
    auto opened = [&](size_t calls) {
        std::vector<std::string> fields;
        for (int i = 0; i < 400; ++i) {
            std::ifstream in(log, std::ios::binary);
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            fields.clear();
            size_t start = 0;
            // Only text ended by NUL becomes a field, so a record still being written is not taken
            // for a complete one.
            for (size_t nul = all.find('\0'); nul != std::string::npos; nul = all.find('\0', start)) {
                fields.push_back(all.substr(start, nul - start));
                start = nul + 1;
            }
            // Two fields per call: with calls = 2 it waits for four. Extra fields are returned
            // too, so an unexpected call shows in the comparison.
            if (fields.size() >= 2 * calls)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return fields;
    };
    Make();
    Key(kRight); // into the music folder: the odd folder is row 0
    ASSERT_EQ(WideToUtf8(Level(1).GetCurrent()->DisplayText()), odd);
    Key(kCtrlR, kCtrl); // a folder: opened itself
    const std::string folder = (Music() / odd).string();
    EXPECT_EQ(opened(1), (std::vector<std::string>{"1", folder}));

    Key(kRight); // into it: the playlist sorts after "-x ..."
    ASSERT_EQ(Names(Level(2)), (std::vector<std::string>{"-x \"y\"\nz w.mp3", "list.m3u"}));
    Key(kDown);
    Key(kCtrlO, kCtrl); // a playlist opens nothing
    Key(kUp);
    Key(kCtrlO, kCtrl);
    // Had the playlist been opened, its record would stand between these two, so this also checks
    // the Ctrl+O that must do nothing.
    EXPECT_EQ(opened(2), (std::vector<std::string>{"1", folder, "1", folder + "/-x \"y\"\nz w.mp3"}));
    Key(kCtrlR, kCtrl); // a file: its folder
    EXPECT_EQ(opened(3), (std::vector<std::string>{"1", folder, "1", folder + "/-x \"y\"\nz w.mp3", "1", folder}));
}

TEST_F(FinderPanelTest, RightStopsAtLevel255InAChainOf300Folders)
{
    fs::path deep = Music();
    // Deeper than the panel has levels, so Right is stopped by the limit and not by the end of the
    // chain.
    for (int i = 0; i < 300; ++i)
        deep /= "d";
    fs::create_directories(deep);
    CGUIFinder& finder = Make();
    // The roots and the music folder; each deeper folder gets its column only when the selection
    // reaches its parent.
    ASSERT_EQ(finder.GetColumnCount(), 2);
    // More presses than there are folders, so the ones past the limit have to do nothing.
    for (int i = 0; i < 320; ++i)
        Key(kRight);
    EXPECT_EQ(finder.GetCurrentColumn(), CGUIFinder::kLevels - 1);
    EXPECT_EQ(finder.GetColumnCount(), CGUIFinder::kLevels);
    EXPECT_EQ(finder.GetColumn(CGUIFinder::kLevels), nullptr);
    // Back out again all the way.
    for (int i = 0; i < 300; ++i)
        Key(kLeft);
    // 255 presses of Left are enough to get back; the remaining 45 must leave column 0 current.
    EXPECT_EQ(finder.GetCurrentColumn(), 0);
}

// The real deck manager and library: Shift+Left loads the current Ogg file
// onto the deck shown on the left, deck C while the left side shows C and D.
TEST_F(FinderPanelTest, ShiftLeftLoadsOntoTheDeckShownOnTheLeft)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    const std::string wav = (m_dir / "t.wav").string();
    const std::string ogg = (Music() / "tone.ogg").string();
    // Two seconds of a stereo 440 Hz tone. The deck needs a file that really decodes, which
    // Touch() does not make.
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine",
                                       "440"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"oggenc", "-Q", wav, "-o", ogg}).status, 0);
    Touch(Music() / "list.m3u");
    CDatabaseManager database;
    // Hands out the address of a local object, so it has to be cleared again before the test
    // returns.
    SetDatabaseManagerForTesting(&database);
    auto decks = std::make_unique<CDeckManager>(4);
    // The panel reaches the decks through this global, so it is set before the panel is made.
    gDeckManager = decks.get();
    {
        CGUIFinder& finder = Make();
        Key(kRight);
        ASSERT_EQ(Names(Level(1)), (std::vector<std::string>{"list.m3u", "tone.ogg"}));
        // Row 0 is current after entering the column, and that is the playlist.
        EXPECT_EQ(finder.GetColumn(1)->LoadSelectedFileToDeck(0), nullptr) << "a playlist is no track";
        Key(kDown);
        Key(kLeft, kShift);
        CSongInfo* song = decks->GetSong(0);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->GetPath(), Utf8ToWide(ogg));
        // Switches only the left side to its second layer. Left then fills index 2, deck C, while
        // the right side still shows index 1.
        decks->GetConnectionControl()->leftLayer = true;
        Key(kLeft, kCtrl);
        // The same pointer as on deck 0: loading the path again reuses the song and makes no
        // second one.
        EXPECT_EQ(decks->GetSong(2), song);
        Key(kRight, kShift);
        EXPECT_EQ(decks->GetSong(1), song);
        // The panel goes while the decks and the library still exist, again the frame before the
        // finder.
        m_frame.reset();
        m_finder.reset();
    }
    // Ejecting comes first and the posted messages are delivered while gDeckManager is still set,
    // so their handlers find the decks. Only then is the global cleared and the manager destroyed.
    decks->EjectAllDecks();
    DeliverPostedMessages();
    gDeckManager = nullptr;
    decks.reset();
    // The library shuts down after the decks that held its songs. Messages still posted by then
    // are freed, not delivered, as their receivers may be gone.
    database.Shutdown();
    FreePostedMessages();
    SetDatabaseManagerForTesting(nullptr);
}

} // namespace
