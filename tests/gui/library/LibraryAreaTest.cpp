// The library area on the window-less GUI fixture with real crates and the
// injected clock: divider limits, the art band giving way, the side panel
// protocol and its announcements, the view controller closing the earlier
// panel, controller scrolling (knob, encoder, held button), the deferred
// refresh, the search menu's flags, layout modes, the divider drag with its
// drawn dots and the dividers' settings across a restart.
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUIViewControllerZarno.h"

#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "gui/library/crates/GUILibrarySelector.h"
#include "gui/library/files/GUIFinder.h"
#include "gui/library/files/GUIFinderElement.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/LibraryContainer.h"
#include "library/songs/SongInfo.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace {

// Divider positions count from the area's own edge, while the rectangles the tests compare are in
// window coordinates. This offset has to be added when going from one to the other: a vertical
// position of 330 means a bar centred at window x 340.
constexpr int32_t kLeft = 10;
constexpr int32_t kTop = 10;

// The layout's panel buttons, found by name as the layout manager would.
std::map<std::u16string, CGUIButton*>* gButtons = nullptr;
CGUIElement* FindButton(const std::u16string& name)
{
    // The map is set only between SetUp and TearDown. A lookup outside that span finds nothing
    // instead of following a stale pointer.
    if (!gButtons)
        return nullptr;
    auto it = gButtons->find(name);
    // SetUp makes four buttons. A name outside those four gives null, as a layout without that
    // element would, so code reached by these tests has to cope with a missing button.
    return it == gButtons->end() ? nullptr : it->second;
}

// Messages carry small numbers in the data pointer itself, and this turns them back into a signed
// number, so -4 comes back as -4. It suits only messages whose data is a number; a message that
// carries a real pointer is compared as a pointer.
intptr_t Value(void* data) { return reinterpret_cast<intptr_t>(data); }

// Each test gets a temporary directory, a crate manager, a focus manager and a set of named
// buttons, then builds the area with Make. The fixture keeps one area at a time, and Drop ends it.
// Messages that are posted reach their receivers only with a tick or DeliverPostedMessages, while
// those sent with SendInternalMessage arrive during the call.
class LibraryAreaTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Both variables are set before the crate manager and before any area exists, so that
        // settings and library files read or written from then on belong to this test's directory
        // and not to the user's.
        m_env.Set("XDG_CONFIG_HOME", (m_dir.Path() / "config").string());
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "main").string());
        m_crates = std::make_unique<CCrateManager>();
        gKeyboardFocusManager = &m_focus;
        for (const char16_t* name : {u"Import Button", u"Prepare Button", u"Recently Played Button", u"Files Button"}) {
            // The vector owns the buttons and the map only points at them. They are held by
            // unique_ptr, so growing the vector moves the owning pointers but leaves the buttons
            // where they are, and the map's pointers stay good.
            m_buttonStore.push_back(std::make_unique<CGUIButton>());
            m_buttonStore.back()->SetId(name);
            m_buttons[name] = m_buttonStore.back().get();
        }
        gButtons = &m_buttons;
        SetLayoutElementFinder(FindButton);
    }
    void TearDown() override
    {
        // The area goes first, while the focus manager, the element finder and the crates it works
        // with are still in place. Only then are the hooks cleared and the crates deleted.
        // Messages still waiting are freed last, before the base fixture closes down.
        Drop();
        gKeyboardFocusManager = nullptr;
        SetLayoutElementFinder(nullptr);
        gButtons = nullptr;
        m_crates.reset();
        FreePostedMessages();
        GUIToolkitFixture::TearDown();
    }

    // A new area at (10, 10), shown as the window's root.
    // The layout manager registers the area for these two.
    CGUILibraryContainer& Make(int32_t width, int32_t height)
    {
        // The earlier area is destroyed before the new one is built, and it stores its divider
        // places as it goes. A second Make in one test therefore starts from the places the first
        // area left, which tests looping over cases must allow for by setting the positions they
        // depend on.
        Drop();
        auto* area = new CGUILibraryContainer();
        m_root.reset(area);
        m_router.SetRoot(area);
        // Each registration here has its counterpart in Drop. A message added to this list needs
        // an unregister call there too, or the bus keeps a pointer to a deleted area.
        RegisterMessageReceiver(kLibraryChildSignal, area);
        RegisterMessageReceiver(kRequestHeight, area);
        area->AttachToParent(nullptr);
        area->SetBounds(kLeft, kTop, width, height);
        return *area;
    }
    // The area goes (and writes its dividers' places).
    void Drop()
    {
        // The router lets go of the root before the root is deleted, so it is not left holding a
        // dangling pointer. The check below makes the call harmless when there is no area, as on
        // the first Make of a test or after a test has dropped its area itself.
        m_router.SetRoot(nullptr);
        if (m_root) {
            UnregisterMessageReceiver(kLibraryChildSignal, static_cast<CMessageReceiver*>(&Area()));
            UnregisterMessageReceiver(kRequestHeight, static_cast<CMessageReceiver*>(&Area()));
        }
        m_root.reset();
    }
    // The cast is unchecked. It holds because Make is what fills m_root in this fixture, and it
    // needs an area to exist: calling this after Drop would dereference null.
    CGUILibraryContainer& Area() { return *static_cast<CGUILibraryContainer*>(m_root.get()); }

    // Members are destroyed in reverse order, so the directory, declared first, outlives the
    // environment entries that point into it and everything else the test made.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CCrateManager> m_crates;
    CKeyboardFocusManager m_focus;
    std::vector<std::unique_ptr<CGUIButton>> m_buttonStore;
    std::map<std::u16string, CGUIButton*> m_buttons;
};

// ---- Dividers.

TEST_F(LibraryAreaTest, DividersKeepTheirLimits)
{
    enum Panel { kNone, kHistory, kHardware, kPrepare };
    struct Case {
        const char* what;
        int32_t width, height;
        Panel panel;
        int32_t vertical, horizontal;
        int32_t wantVertical, wantHorizontal;
    };
    // The vertical place is held between 90 and the width less what the right column needs. That
    // is 256 px for the list, so 1000 - 256 = 744, or 876 px with the hardware panel, so 1200 -
    // 876 = 324. The lower limit of the horizontal place is the panel's least height plus 4, half
    // the bar. With no panel open its position is still kept, here 200.
    const Case cases[] = {
        {"below 90 gives 90", 1000, 600, kNone, 50, 200, 90, 200},
        {"the list keeps 256 px of 1000", 1000, 600, kNone, 900, 200, 744, 200},
        {"a position that fits stays", 1000, 600, kNone, 300, 200, 300, 200},
        {"history in 300 px: at least 94 + 4", 1000, 300, kHistory, 200, 50, 200, 98},
        {"history in 300 px: at most 300 - 106", 1000, 300, kHistory, 200, 250, 200, 194},
        {"prepare: at least 70 + 4", 1000, 600, kPrepare, 200, 10, 200, 74},
        {"hardware: right column 876, top pinned at 238", 1200, 700, kHardware, 500, 100, 324, 238},
        {"hardware: pinned from below too", 1200, 700, kHardware, 100, 600, 100, 238},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGUILibraryContainer& area = Make(c.width, c.height);
        // The panel is opened before the positions are set, because the limits depend on which
        // panel is open. The other way round, the values would first be held to the limits of an
        // area without a panel.
        if (c.panel == kHistory)
            area.ShowHistoryPanel(true);
        if (c.panel == kPrepare)
            area.ShowPreparePanel(true);
        if (c.panel == kHardware)
            area.ShowHardwarePanel(true);
        area.SetDividerPositions(c.vertical, c.horizontal);
        EXPECT_EQ(area.GetVerticalDividerPosition(), c.wantVertical);
        EXPECT_EQ(area.GetHorizontalDividerPosition(), c.wantHorizontal);
        // The bars are 8 px wide around their centre lines.
        const CBigRect v = area.GetVerticalDividerRect();
        // For a position of 90 the bar covers window x 96 to 104: 10 + 90 - 4 and 10 + 90 + 4.
        EXPECT_EQ(v.left, kLeft + c.wantVertical - 4);
        EXPECT_EQ(v.right, kLeft + c.wantVertical + 4);
        EXPECT_EQ(v.top, kTop);
        EXPECT_EQ(v.bottom, kTop + c.height);
        const CBigRect h = area.GetHorizontalDividerRect();
        EXPECT_EQ(h.top, kTop + c.wantHorizontal - 4);
        // The horizontal bar divides only the right column. It starts where the vertical bar ends
        // and leaves the tree at its full height.
        EXPECT_EQ(h.left, v.right);
        EXPECT_EQ(h.right, kLeft + c.width);
        // The main list starts below the bar, or at the top without a panel.
        const CBigRect list = area.GetTablePanel()->GetRect();
        EXPECT_EQ(list.left, v.right);
        EXPECT_EQ(list.top, c.panel == kNone ? kTop : h.bottom);
    }
}

TEST_F(LibraryAreaTest, TheArtBandGivesWayBelow236Pixels)
{
    struct Case {
        int32_t height;
        bool hidden;
    };
    // The band takes 136 px. At a height of 236 the tree ends at 10 + 236 - 136 = 110 and the art
    // shows. One pixel less and the band is gone, so the tree runs down to the area's bottom at
    // 245. The art is asked for in all four cases; the height alone decides whether it appears.
    for (const Case& c : {Case{227, true}, Case{235, true}, Case{236, false}, Case{400, false}}) {
        SCOPED_TRACE(c.height);
        CGUILibraryContainer& area = Make(800, c.height);
        area.ShowAlbumArt(true);
        EXPECT_EQ(area.IsAlbumArtHiddenForSpace(), c.hidden);
        const CBigRect tree = area.GetTreePanel()->GetRect();
        EXPECT_EQ(tree.bottom, kTop + c.height - (c.hidden ? 0 : 136));
        EXPECT_EQ(area.GetAlbumArt()->IsVisible(), !c.hidden);
    }
}

// ---- Drag and drop.

bool Inside(CGUIElement* element, CGUIElement* pane)
{
    // Walks up from the element itself to the root. The pane counts as inside itself, and a null
    // element gives false. The tree's drop target needs this because it may be a descendant of the
    // panel and not the panel.
    for (CGUIElement* e = element; e; e = e->GetParent())
        if (e == pane)
            return true;
    return false;
}

TEST_F(LibraryAreaTest, DropsGoToTheTreeTheListTheOpenPanelAndTheArtButNoCrateToTheList)
{
    CGUILibraryContainer& area = Make(900, 600);
    area.ShowAlbumArt(true);
    area.ShowPreparePanel(true);
    ASSERT_TRUE(area.GetAlbumArt()->IsVisible());
    const CBigRect bar = area.GetVerticalDividerRect();
    const CBigRect prepare = area.GetPreparePanel()->GetRect();
    const CBigRect list = area.GetTablePanel()->GetRect();
    CGUIDragonDrop files;
    // The kind is what tells the two payloads apart. Neither has any content, so the test covers
    // where a drop may go and not what it does with its paths or crate.
    files.SetKind(CGUIDragonDrop::kDroppedPaths);
    CGUIDragonDrop crate;
    crate.SetKind(CGUIDragonDrop::kLibraryListEntry);
    CGUIElement* tree = area.GetTreePanel();
    CGUIElement* art = area.GetAlbumArt();
    struct Case {
        const char* what;
        CGUIDragonDrop* payload;
        SGUIPoint point;
        CGUIElement* zone;
        bool accepts;
    };
    const int32_t treeY = kTop + 40;
    // A 12 px strip left of the bar takes no drops. With the bar at its starting place of 200, its
    // left edge is at window x 206, so x 193 still belongs to the tree and x 194 to nothing. The
    // art point is 10 px above the area's bottom, well inside the 136 px band.
    const Case cases[] = {
        {"tree", &files, {bar.left - 13, treeY}, tree, true},
        {"12 px beside the bar", &files, {bar.left - 12, treeY}, nullptr, false},
        {"beside the bar, crate", &crate, {bar.left - 1, treeY}, nullptr, false},
        {"the bar", &files, {bar.left + 2, treeY}, nullptr, false},
        {"art band", &files, {kLeft + 20, kTop + 590}, art, true},
        {"crate on the tree", &crate, {kLeft + 20, treeY}, tree, true},
        {"main list", &files, {list.left + 40, list.bottom - 5}, area.GetTablePanel(), true},
        {"crate on the main list", &crate, {list.left + 40, list.bottom - 5}, nullptr, true},
        {"prepare panel", &files, {prepare.left + 40, prepare.top + 5}, area.GetPreparePanel(), true},
        {"crate on the prepare panel", &crate, {prepare.left + 40, prepare.top + 5}, area.GetPreparePanel(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two answers differ for a crate over the main list: no zone takes it, yet the area
        // accepts the drop. Code that reads a null zone as a refusal would be wrong there.
        EXPECT_EQ(area.DropZoneAt(c.payload, &c.point), c.zone);
        EXPECT_EQ(area.CanAcceptDrop(c.payload, &c.point), c.accepts);
    }
    // The router's target: files reach the crate tree and the album art; a
    // crate dragged over the main list stops at the area, which swallows it;
    // nothing is taken beside the bar.
    const SGUIPoint onList{list.left + 40, list.bottom - 5};
    const SGUIPoint onTreeEdge{bar.left - 13, treeY};
    const SGUIPoint besideBar{bar.left - 12, treeY};
    const SGUIPoint onArt{kLeft + 20, kTop + 590};
    EXPECT_TRUE(Inside(area.DropTargetAt(&files, &onTreeEdge), tree));
    EXPECT_EQ(area.DropTargetAt(&files, &onArt), art);
    EXPECT_EQ(area.DropTargetAt(&files, &besideBar), nullptr);
    EXPECT_EQ(area.DropTargetAt(&crate, &onList), &area);
    EXPECT_TRUE(area.Drop(&crate, &onList));

    // One current drag child: it follows the point and is forgotten on leave
    // and on drop.
    const SGUIPoint onTree{kLeft + 20, treeY};
    area.DragEnter(&files, &onTree);
    EXPECT_EQ(area.GetDragChild(), tree);
    area.DragOver(&files, &onList);
    EXPECT_EQ(area.GetDragChild(), area.GetTablePanel());
    // The point is the one of the call before, but a crate has no zone there. The drag child
    // therefore has to become null and must not stay at the list that took the files.
    area.DragOver(&crate, &onList);
    EXPECT_EQ(area.GetDragChild(), nullptr);
    area.DragOver(&files, &onTree);
    area.DragLeave(&files, &onTree);
    EXPECT_EQ(area.GetDragChild(), nullptr);
    area.DragOver(&files, &onTree);
    EXPECT_TRUE(area.Drop(&files, &onTree));
    EXPECT_EQ(area.GetDragChild(), nullptr);
}

TEST_F(LibraryAreaTest, PruningDeletesTheViewsOfCratesNotInTheList)
{
    CCrate* kept = m_crates->GetOrCreateCrate(u"Kept");
    CCrate* gone = m_crates->GetOrCreateCrate(u"Gone");
    CGUILibraryContainer& area = Make(900, 600);
    ASSERT_NE(area.FindCrateContainer(kept), nullptr);
    ASSERT_NE(area.FindCrateContainer(gone), nullptr);
    // Counted once both crates have their rows, so each pruned crate must lower the number by
    // exactly one. The row for the whole library belongs to no crate and is not pruned.
    const size_t rows = area.GetLibrarySelector()->GetRowCount();
    area.PruneCrateContainers({kept});
    EXPECT_NE(area.FindCrateContainer(kept), nullptr);
    EXPECT_EQ(area.FindCrateContainer(gone), nullptr);
    EXPECT_EQ(area.GetLibrarySelector()->GetRowCount(), rows - 1);
    EXPECT_NE(area.GetLibrarySongContainer(), nullptr); // "All..." stays
    // An empty set means that no crate is to be kept, not that there is nothing to do.
    area.PruneCrateContainers({});
    EXPECT_EQ(area.FindCrateContainer(kept), nullptr);
    EXPECT_EQ(area.GetLibrarySelector()->GetRowCount(), rows - 2);
}

TEST_F(LibraryAreaTest, TheAssignRectFollowsThePointAndTheHistorySongIsNullWithoutAHistoryPanel)
{
    CGUILibraryContainer& area = Make(900, 600);
    area.ShowPreparePanel(true);
    const CBigRect tree = area.GetTreePanel()->GetRect();
    const CBigRect list = area.GetTablePanel()->GetRect();
    const CBigRect bar = area.GetVerticalDividerRect();
    const CBigRect whole = area.GetRect();
    struct Case {
        const char* what;
        SGUIPoint point;
        CBigRect expected;
    };
    // Only the list and the tree have a rectangle of their own here. The bar and the side panel
    // fall back to the whole area.
    const Case cases[] = {
        {"the main list", {list.left + 30, list.bottom - 5}, list},
        {"the crate tree", {tree.left + 30, tree.top + 30}, tree},
        {"the bar", {bar.left + 2, bar.top + 30}, whole},
        {"the prepare panel", {list.left + 30, area.GetPreparePanel()->GetRect().top + 5}, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CBigRect got = area.GetMidiAssignRect(&c.point);
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.top, c.expected.top);
        EXPECT_EQ(got.right, c.expected.right);
        EXPECT_EQ(got.bottom, c.expected.bottom);
    }
    // Without a point the main list is the answer. Comparing the top is enough to tell: with the
    // prepare panel open the list starts at 10 + 200 + 4 = 214, while the whole area starts at 10.
    EXPECT_EQ(area.GetMidiAssignRect(nullptr).top, list.top);
    EXPECT_EQ(area.GetSelectedHistorySong(), nullptr);
    area.ShowHistoryPanel(true);
    // An open history panel in which no song is selected gives null as well, so callers have to
    // check the result in both states.
    EXPECT_EQ(area.GetSelectedHistorySong(), nullptr);
}

TEST_F(LibraryAreaTest, LocatingATrackSelectsItInTheRecordedCrate)
{
    std::vector<CSongInfo*> songs;
    for (const char16_t* path : {u"/rec/one.wav", u"/rec/two.wav"}) {
        songs.push_back(new CSongInfo(1, path, false));
        // The test takes a reference of its own on each song. That keeps the objects alive after
        // the area and the crate manager are gone, until the loop at the end releases them.
        songs.back()->AddRef();
    }
    {
        CCrate* recorded = m_crates->GetOrCreateCrate(u"Recorded");
        m_crates->GetOrCreateCrate(u"Other");
        for (CSongInfo* song : songs)
            recorded->AddSong(song);
        CGUILibraryContainer& area = Make(900, 600);
        CGUILibrarySelector* tree = area.GetLibrarySelector();
        // Another crate is selected first, so that a later selection of "Recorded" can only come
        // from the message.
        ASSERT_TRUE(tree->SelectByName(u"Other"));
        SendInternalMessage(kLocateTrackInRecordings, nullptr, nullptr);
        EXPECT_EQ(tree->GetSelectedContainer()->GetName(), u"Other") << "no song, no move";
        SendInternalMessage(kLocateTrackInRecordings, songs[1], nullptr);
        ASSERT_NE(tree->GetSelectedContainer(), nullptr);
        EXPECT_EQ(tree->GetSelectedContainer()->GetName(), u"Recorded");
        ASSERT_EQ(area.GetShownView(), area.FindCrateContainer(recorded));
        EXPECT_EQ(area.GetShownView()->GetSelectedSong(), songs[1]);
        // The views go before the crates they show, and both before the test gives up its
        // references to the songs. This is the order TearDown uses as well.
        Drop();
        m_crates.reset();
    }
    for (CSongInfo* song : songs)
        song->Release();
}

// ---- Side panels.

TEST_F(LibraryAreaTest, OpeningHistoryOverPrepareClosesPrepareFirst)
{
    CGUILibraryContainer& area = Make(900, 600);
    // The recorder is made once the area stands, so messages from building it are not counted.
    CRecordingReceiver panels({kPreparePanelAboutToOpenOrClose, kHistoryPanelAboutToOpenOrClose,
                               kFilesPanelAboutToOpenOrClose});
    area.ShowPreparePanel(true);
    area.ShowHistoryPanel(true);
    // Data 1 announces an opening and 0 a closing. The prepare panel's closing comes before the
    // history panel's opening, so a listener that follows the messages does not see two panels
    // open at once. Exactly three records also means that the files panel, closed throughout,
    // announces nothing.
    ASSERT_EQ(panels.records.size(), 3u);
    EXPECT_EQ(panels.records[0].id, kPreparePanelAboutToOpenOrClose);
    EXPECT_EQ(Value(panels.records[0].data), 1);
    EXPECT_EQ(panels.records[1].id, kPreparePanelAboutToOpenOrClose);
    EXPECT_EQ(Value(panels.records[1].data), 0);
    EXPECT_EQ(panels.records[2].id, kHistoryPanelAboutToOpenOrClose);
    EXPECT_EQ(Value(panels.records[2].data), 1);
    EXPECT_EQ(panels.records[2].sender, &area);
    EXPECT_TRUE(area.IsHistoryPanelOpen());
    EXPECT_FALSE(area.IsPreparePanelOpen());
    EXPECT_FALSE(area.GetPreparePanel()->IsVisible());
}

TEST_F(LibraryAreaTest, ThePanelButtonCyclesThroughThePanels)
{
    enum Open { kNone, kFiles, kHistory, kPrepare };
    struct Case {
        Open from, to;
    };
    // The steps do not form one ring. From no panel the button goes to files and back to none;
    // from prepare it goes to history and then to none. Starting with no panel open, it does not
    // reach history or prepare.
    for (const Case& c : {Case{kNone, kFiles}, Case{kFiles, kNone}, Case{kPrepare, kHistory}, Case{kHistory, kNone}}) {
        SCOPED_TRACE(int(c.from));
        CGUILibraryContainer& area = Make(900, 600);
        if (c.from == kFiles)
            area.ShowFilesPanel(true);
        if (c.from == kHistory)
            area.ShowHistoryPanel(true);
        if (c.from == kPrepare)
            area.ShowPreparePanel(true);
        area.CycleSidePanel();
        EXPECT_EQ(area.IsFilesPanelOpen(), c.to == kFiles);
        EXPECT_EQ(area.IsHistoryPanelOpen(), c.to == kHistory);
        EXPECT_EQ(area.IsPreparePanelOpen(), c.to == kPrepare);
    }
}

TEST_F(LibraryAreaTest, PrepareOpensAboveTheListAndTheClosePanelMessageTurnsItsButtonOff)
{
    CGUILibraryContainer& area = Make(900, 600);
    // The button is lit by hand, so that the closing message has something to turn off and the
    // check further down proves a change.
    m_buttons[u"Prepare Button"]->SetOn(true);
    area.ShowPreparePanel(true);
    const CBigRect prepare = area.GetPreparePanel()->GetRect();
    const CBigRect list = area.GetTablePanel()->GetRect();
    EXPECT_TRUE(area.GetPreparePanel()->IsVisible());
    EXPECT_EQ(prepare.top, kTop);
    EXPECT_EQ(prepare.bottom, area.GetHorizontalDividerRect().top);
    EXPECT_EQ(list.top, area.GetHorizontalDividerRect().bottom);
    // The area to close travels as the message's data, and the sender is left null.
    EXPECT_TRUE(SendInternalMessage(kClosePanel, &area, nullptr));
    EXPECT_FALSE(area.IsPreparePanelOpen());
    EXPECT_FALSE(m_buttons[u"Prepare Button"]->IsOn());
    EXPECT_EQ(area.GetTablePanel()->GetRect().top, kTop);
}

// The files panel: kToggleFinder opens it above the list with both its
// buttons lit and closes it again; while open it takes drags at its place
// (a drag resting 750 ms on a folder opens it in the next column) and, once
// focused, answers kIsFocusOnImportPanel.
TEST_F(LibraryAreaTest, FilesOpensThePanelAboveTheListWhichTakesDragsAndTheFocus)
{
    const std::filesystem::path home = m_dir.Path() / "home";
    std::filesystem::create_directories(home / "Music" / "Disco");
    std::ofstream(home / "Music" / "Disco" / "one.mp3") << "x";
    std::ofstream(home / "Music" / "zz.mp3") << "x";
    // HOME is changed before the area is made, so that the finder's music folder is the one just
    // created, with one subfolder and one file in it.
    m_env.Set("HOME", home.string());
    CGUILibraryContainer& area = Make(900, 600);
    CGUIFinder* finder = area.GetFinder();
    ASSERT_NE(finder, nullptr);
    EXPECT_FALSE(area.GetFilesPanel()->IsVisible());
    SendInternalMessage(kToggleFinder, nullptr, nullptr);
    ASSERT_TRUE(area.IsFilesPanelOpen());
    EXPECT_TRUE(m_buttons[u"Import Button"]->IsOn());
    EXPECT_TRUE(m_buttons[u"Files Button"]->IsOn());
    const CBigRect files = area.GetFilesPanel()->GetRect();
    EXPECT_TRUE(area.GetFilesPanel()->IsVisible());
    EXPECT_EQ(files.top, kTop);
    EXPECT_EQ(files.left, area.GetVerticalDividerRect().right);
    EXPECT_EQ(area.GetTablePanel()->GetRect().top, area.GetHorizontalDividerRect().bottom);

    CGUIFinderElement* column = finder->GetColumn(1);
    ASSERT_NE(column, nullptr);
    // Thirty pixels in and eight down falls on the first row of the second column, which is the
    // "Disco" folder.
    const SGUIPoint overDisco{column->GetRect().left + 30, column->GetRect().top + 8};
    CGUIDragonDrop payload;
    payload.SetKind(CGUIDragonDrop::kDroppedPaths);
    EXPECT_EQ(area.DropZoneAt(&payload, &overDisco), finder);
    EXPECT_EQ(area.DropTargetAt(&payload, &overDisco), finder);
    EXPECT_TRUE(area.CanAcceptDrop(&payload, &overDisco));
    area.DragOver(&payload, &overDisco);
    // After 749 + 1 = 750 ms of rest the folder is still closed; it opens on the tick after that.
    // The limit has to be passed, not just reached, and the clock moves only by these ticks, so
    // the result does not depend on the machine's speed.
    Tick(749);
    Tick(1);
    EXPECT_EQ(finder->GetColumn(2), nullptr);
    Tick();
    ASSERT_NE(finder->GetColumn(2), nullptr) << "the folder opened under the resting drag";
    EXPECT_EQ(finder->GetSelection(2)->GetCurrent()->DisplayText(), u"one.mp3");
    area.DragLeave(&payload, &overDisco);

    area.FocusTrackList();
    // The question is asked by passing a pointer to a bool, which the receiver fills in. It starts
    // as true, so the false expected next shows that somebody really answered.
    bool focused = true;
    SendInternalMessage(kIsFocusOnImportPanel, &focused, nullptr);
    EXPECT_FALSE(focused);
    SendInternalMessage(kFocusOnImportPanel, nullptr, nullptr);
    SendInternalMessage(kIsFocusOnImportPanel, &focused, nullptr);
    EXPECT_TRUE(focused);
    // FindColumn gives the index of the column that is the given element. Zero or more means that
    // the keyboard focus rests on one of the finder's columns and not merely on the panel around
    // them.
    EXPECT_GE(finder->FindColumn(m_focus.GetKeyboardFocusElement()), 0);

    SendInternalMessage(kToggleFinder, nullptr, nullptr);
    EXPECT_FALSE(area.IsFilesPanelOpen());
    EXPECT_FALSE(area.GetFilesPanel()->IsVisible());
    EXPECT_FALSE(m_buttons[u"Files Button"]->IsOn());
    EXPECT_EQ(area.GetTablePanel()->GetRect().top, kTop);
}

TEST_F(LibraryAreaTest, TheViewControllerClosesThePanelOpenedEarlier)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, intptr_t>> opened;
        int32_t wantMessage;
        intptr_t wantData;
        bool importOff;
    };
    // Of two panels opened one after the other, the earlier one has to go. Each is closed by its
    // own message with data 0, and only closing the files panel also turns the import button off.
    // A wanted message of 0 marks the case in which nothing may be sent.
    const Case cases[] = {
        {"effects then files: the effect panel closes", {{kOpenEffectPanel, 1}, {kFilesPanelAboutToOpenOrClose, 1}},
         kOpenEffectPanel, 0, false},
        {"files then effects: the files panel closes", {{kFilesPanelAboutToOpenOrClose, 1}, {kOpenEffectPanel, 1}},
         kFinderMode, 0, true},
        {"prepare then sampler", {{kPreparePanelAboutToOpenOrClose, 1}, {kOpenSamplePlayerWidget, 1}},
         kTrackStackMode, 0, false},
        {"nothing opened: nothing", {}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGUIViewControllerZarno controller;
        // The buttons outlive the cases, so the button is lit again each time. Otherwise the case
        // that turns it off would spoil the ones after it.
        m_buttons[u"Import Button"]->SetOn(true);
        for (const auto& open : c.opened)
            SendInternalMessage(open.first, reinterpret_cast<void*>(open.second), nullptr);
        // The recorder comes after the opening messages, because kOpenEffectPanel is used both to
        // open and to close. Made earlier, it would count the openings too.
        CRecordingReceiver sent({kOpenEffectPanel, kFinderMode, kTrackStackMode});
        SendInternalMessage(kTooLittleSpaceToDrawLibrary, nullptr, nullptr);
        if (!c.wantMessage) {
            EXPECT_TRUE(sent.records.empty());
            continue;
        }
        ASSERT_EQ(sent.records.size(), 1u);
        EXPECT_EQ(sent.records[0].id, c.wantMessage);
        EXPECT_EQ(Value(sent.records[0].data), c.wantData);
        EXPECT_EQ(m_buttons[u"Import Button"]->IsOn(), !c.importOff);
    }
}

// ---- Controller navigation (posted messages arrive with the next tick).

TEST_F(LibraryAreaTest, TheKnobScrollsEveryThreePercentAndSpeedScrollsPastAnEnd)
{
    CGUILibraryContainer& area = Make(900, 600);
    CRecordingReceiver scrolls({kScrollFocusedContainer});
    const uint32_t t = 100000;
    // The first value only says where the knob stands.
    area.OnMidiValue(0.50f, t);
    Tick(0);
    EXPECT_EQ(scrolls.Count(kScrollFocusedContainer), 0u);
    // From 0.50 to 0.56 is 6 %, which makes two steps of 3 %. They arrive as one message with data
    // 2, not as two messages.
    area.OnMidiValue(0.56f, t + 50);
    Tick(0);
    ASSERT_EQ(scrolls.Count(kScrollFocusedContainer), 1u);
    EXPECT_EQ(Value(scrolls.Last(kScrollFocusedContainer)->data), 2);
    // Reaching the end while moving: speed scrolling.
    area.OnMidiValue(1.0f, t + 80);
    EXPECT_GT(area.GetScrollSpeed(), 0);
    // The knob value at the end and these two controller steps together bring just one more
    // message. Its size depends on the speed, so only the direction is checked: a positive count
    // scrolls down.
    area.RunControllerStep(t + 100);
    area.RunControllerStep(t + 300);
    Tick(0);
    EXPECT_EQ(scrolls.Count(kScrollFocusedContainer), 2u);
    EXPECT_GT(Value(scrolls.Last(kScrollFocusedContainer)->data), 0);
    // Back to 60 %: it stops.
    area.OnMidiValue(0.6f, t + 400);
    EXPECT_EQ(area.GetScrollSpeed(), 0);
}

TEST_F(LibraryAreaTest, TheFirstKnobValueAfterTheStartScrollsNothing)
{
    // A knob can stand anywhere when the program starts. 0.0 and 0.97 matter most, since a value
    // at or near an end could be taken for a push against it and start speed scrolling. Each value
    // gets a new area, so no earlier value is there to compare with.
    for (float first : {0.0f, 0.5f, 0.97f}) {
        SCOPED_TRACE(first);
        CGUILibraryContainer& area = Make(900, 600);
        CRecordingReceiver scrolls({kScrollFocusedContainer});
        area.OnMidiValue(first, 5000);
        Tick(0);
        EXPECT_EQ(scrolls.Count(kScrollFocusedContainer), 0u);
        EXPECT_EQ(area.GetScrollSpeed(), 0);
    }
}

TEST_F(LibraryAreaTest, QuickEncoderStepsScrollFasterExceptInDDJS1Mode)
{
    struct Case {
        const char* what;
        int32_t mode;
        uint32_t gap;
        int32_t direction;
        intptr_t want;
    };
    // The shorter the time since the last step, the more rows a step counts: 4 at 10 ms, 2 at 30
    // ms and 1 at 60 ms. Direction 1 scrolls up and makes the count negative. Hardware mode 7
    // keeps to one row however quick the steps are.
    const Case cases[] = {
        {"10 ms apart", 0, 10, 0, 4}, {"10 ms apart, up", 0, 10, 1, -4}, {"30 ms apart", 0, 30, 0, 2},
        {"60 ms apart", 0, 60, 0, 1}, {"DDJ-S1 mode", 7, 10, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGUILibraryContainer& area = Make(900, 600);
        area.SetHardwareMode(c.mode);
        SetNow(200000);
        // This step only gives the next one something to measure its gap from. Its message is
        // delivered before the recorder exists, so it does not count.
        area.OnMidiRelative(c.direction, 1);
        DeliverPostedMessages();
        Advance(c.gap);
        CRecordingReceiver scrolls({kScrollFocusedContainer});
        area.OnMidiRelative(c.direction, 1);
        Tick(0);
        ASSERT_EQ(scrolls.Count(kScrollFocusedContainer), 1u);
        EXPECT_EQ(Value(scrolls.Last(kScrollFocusedContainer)->data), c.want);
    }
}

TEST_F(LibraryAreaTest, AHeldButtonRepeatsAfter250MsThenEvery25)
{
    CGUILibraryContainer& area = Make(900, 600);
    const uint32_t t = 300000;
    SetNow(t);
    std::vector<uint32_t> times;
    CRecordingReceiver downs({kMidi_Library_Down});
    // The first flag chooses the direction, with true for up, and the second says whether the
    // button is let go. A press scrolls one row at once, without waiting for the first repeat.
    area.StartControllerScroll(false, false);
    Tick(0);
    ASSERT_EQ(downs.Count(kMidi_Library_Down), 1u);
    EXPECT_EQ(Value(downs.Last(kMidi_Library_Down)->data), 1);
    // While a button is held the area asks for running time with a priority of at least 10, since
    // the repeats depend on its steps being called.
    EXPECT_GE(area.GetPriority(t), 10.0f);
    for (uint32_t now = t + 1; now <= t + 330; ++now) {
        const size_t before = downs.Count(kMidi_Library_Down);
        area.RunControllerStep(now);
        DeliverPostedMessages();
        if (downs.Count(kMidi_Library_Down) > before)
            times.push_back(now - t);
    }
    // A repeat needs more than the interval to have passed, and each wait counts from the last
    // repeat. The first comes at 251, then 251 + 26 = 277, 303 and 329. Using "at least" in the
    // comparison would move all four.
    EXPECT_EQ(times, (std::vector<uint32_t>{251, 277, 303, 329}));
    // Letting the other button go keeps the hold; this one ends it.
    area.StartControllerScroll(true, true);
    area.RunControllerStep(t + 400);
    DeliverPostedMessages();
    // One from the press, four repeats in the loop and one more at 400 ms make six. The release of
    // the up button has not ended the hold on down.
    EXPECT_EQ(downs.Count(kMidi_Library_Down), 6u);
    area.StartControllerScroll(false, true);
    area.RunControllerStep(t + 500);
    DeliverPostedMessages();
    EXPECT_EQ(downs.Count(kMidi_Library_Down), 6u);
}

TEST_F(LibraryAreaTest, TwoQuickTreeStepsRebuildTheListOnce)
{
    CGUILibraryContainer& area = Make(900, 600);
    CGUILibrarySelector* tree = area.GetLibrarySelector();
    // Building the area already shows a crate, so the test counts from this value and not from
    // zero.
    const int32_t shown = area.GetShowSelectedCrateCount();
    SetNow(400000);
    // The result tells whether a receiver took the message. The area takes this signal only when
    // the tree is the sender, so the same message sent in the area's name gives false.
    EXPECT_TRUE(SendInternalMessage(kLibraryChildSignal, reinterpret_cast<void*>(1), tree));
    Advance(100);
    EXPECT_TRUE(SendInternalMessage(kLibraryChildSignal, reinterpret_cast<void*>(1), tree));
    // Not from the tree: ignored.
    EXPECT_FALSE(SendInternalMessage(kLibraryChildSignal, reinterpret_cast<void*>(1), &area));
    for (int i = 0; i < 12; ++i) // 192 ms after the second
        Tick(16);
    // Each signal starts the wait anew. By now 292 ms have passed since the first and 192 since
    // the second, and a wait counted from the first would already have rebuilt the list. Three
    // more ticks reach 240 ms and bring the one rebuild; the 320 ms after that bring no other.
    EXPECT_EQ(area.GetShowSelectedCrateCount(), shown);
    Ticks(3, 16);
    EXPECT_EQ(area.GetShowSelectedCrateCount(), shown + 1);
    Ticks(20, 16);
    EXPECT_EQ(area.GetShowSelectedCrateCount(), shown + 1);
}

TEST_F(LibraryAreaTest, ScrollingPastTheFirstRowStopsTheKnob)
{
    CGUILibraryContainer& area = Make(900, 600);
    area.FocusLibrarySelector();
    CRecordingReceiver stops({kMidi_Library_Scroll_Stop});
    // A count of -1 means one row up from the top of the tree, where there is nowhere to go. The
    // area then posts the stop message, which is why a tick must follow before it can be counted.
    SendInternalMessage(kScrollFocusedContainer, reinterpret_cast<void*>(intptr_t{-1}), nullptr);
    Tick(0);
    EXPECT_EQ(stops.Count(kMidi_Library_Scroll_Stop), 1u);
}

// ---- Search menu and layout modes.

TEST_F(LibraryAreaTest, TheTwelveSearchItemsMapToThirteenFlags)
{
    for (size_t item = 0; item < 12; ++item) {
        std::array<bool, 12> items{};
        items[item] = true;
        const std::array<bool, 13> flags = CGUILibraryContainer::SearchFlagsFromMenuItems(items);
        // Items 0 to 9 keep their number, while 10 and 11 move up to flags 11 and 12. Flag 10 has
        // no menu item, so the menu cannot set it.
        for (size_t flag = 0; flag < 13; ++flag)
            EXPECT_EQ(flags[flag], flag == (item < 10 ? item : item + 1)) << "item " << item << " flag " << flag;
    }
    CGUILibraryContainer& area = Make(900, 600);
    std::array<bool, 13> all;
    all.fill(true);
    // Even when every flag is passed as true, the area clears flag 10 and hands the rest on to the
    // shown view.
    area.SetSearchFields(all);
    EXPECT_FALSE(area.GetSearchFields()[10]); // the video track
    EXPECT_TRUE(area.GetSearchFields()[11]);
    EXPECT_TRUE(area.GetShownView()->IsSearchField(kColumnYear));
    EXPECT_FALSE(area.GetShownView()->IsSearchField(kColumnVideoFileName));
}

TEST_F(LibraryAreaTest, LayoutModesOutsideZeroToFourAreIgnored)
{
    m_crates->GetOrCreateCrate(u"Mix");
    CGUILibraryContainer& area = Make(900, 600);
    // The highest valid mode is set first. A bad value must leave it as it is; one that was
    // clamped to the nearest limit or reset to 0 would show up with -1.
    area.SetLayoutMode(4);
    for (int32_t mode : {-1, 5, 279, 1 << 30}) {
        area.SetLayoutMode(mode);
        EXPECT_EQ(area.GetLayoutMode(), 4);
    }
    int views = 0;
    area.ForEachTrackListView([&](CGUISongContainer* view) {
        ++views;
        EXPECT_EQ(view->GetLayoutMode(), 4);
    });
    EXPECT_GE(views, 3); // the library's, the crate's and the prepare list
    // A crate added later gets the mode too.
    CCrate* later = m_crates->GetOrCreateCrate(u"Later");
    // The crate manager has made the crate; this message tells the area about it. The view that
    // shows it must take over the mode set earlier and not start with a default.
    SendInternalMessage(kAddedCrate, later, nullptr);
    area.ForEachTrackListView([&](CGUISongContainer* view) { EXPECT_EQ(view->GetLayoutMode(), 4); });
}

// ---- Mouse, drawing and settings.

TEST_F(LibraryAreaTest, DraggingTheBarMovesItDrawsItsDotsAndTheNextAreaStartsThere)
{
    // The pixel checks below compare fixed colour values, which hold only for this profile.
    GetColorManager().SetCurrentProfile(0); // the built-in colours
    {
        CGUILibraryContainer& area = Make(600, 400);
        Tick(); // drawn once
        // The bar starts at 200, so the drag goes from window x 210 to 340 and ends at position
        // 330. That is inside the limit of 600 - 256 = 344 and nothing is cut off.
        const int32_t x = kLeft + area.GetVerticalDividerPosition();
        Drag(x, kTop + 100, x + 130, kTop + 120);
        EXPECT_EQ(area.GetVerticalDividerPosition(), 330);
        EXPECT_EQ(area.GetTreePanel()->GetRect().right, kLeft + 326);
        EXPECT_EQ(area.GetTablePanel()->GetRect().left, kLeft + 334);
        Ticks(2);
        // Three 2x2 black dots down the bar's middle, divider colour around.
        const int32_t dotX = kLeft + 326 + 3;
        const int32_t midY = kTop + 200;
        for (int32_t dy : {-8, 0, 8}) {
            // Two opposite corners of each 2x2 dot are read, which is enough to see its place and
            // size.
            EXPECT_EQ(ScreenPixel(dotX, midY + dy), 0x000000u) << dy;
            EXPECT_EQ(ScreenPixel(dotX + 1, midY + dy + 1), 0x000000u) << dy;
        }
        EXPECT_EQ(ScreenPixel(dotX, midY + 4), 0x22282Cu);
        EXPECT_EQ(ScreenPixel(kLeft + 327, midY + 40), 0x22282Cu);
        // A double click on the bar does nothing.
        SGUIPoint onBar{dotX, midY};
        EXPECT_FALSE(area.DoubleClick(&onBar, 0));
        EXPECT_EQ(area.GetVerticalDividerPosition(), 330);
        Drop(); // writes the positions
    }
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(ReadSettingDword(u"Library_Divider_Width", width));
    ASSERT_TRUE(ReadSettingDword(u"Library_Divider_Height", height));
    EXPECT_EQ(width, 330u);
    // The horizontal bar was not touched, so its starting place of 200 is stored along with the
    // moved one.
    EXPECT_EQ(height, 200u);
    CGUILibraryContainer& again = Make(600, 400);
    EXPECT_EQ(again.GetVerticalDividerPosition(), 330);
}

TEST_F(LibraryAreaTest, AnAreaTooSmallForItsBarsKeepsThemInsideAndStoresNoNegativePlace)
{
    // 100 px cannot hold 70 px above the bar and 110 below, 600 px not the
    // hardware panel's 876 beside the tree: the bars stay at their minimums.
    {
        CGUILibraryContainer& area = Make(600, 100);
        area.SetDividerPositions(330, 250);
        EXPECT_EQ(area.GetVerticalDividerPosition(), 330);
        // With 100 px of height the upper limit falls below the lower one. The lower limit wins:
        // 70 + 4 = 74. Taking the upper limit instead could give a negative place.
        EXPECT_EQ(area.GetHorizontalDividerPosition(), 74);
        area.ShowHardwarePanel(true);
        // 600 - 876 is negative, so the vertical bar goes to its minimum of 90.
        EXPECT_EQ(area.GetVerticalDividerPosition(), 90);
        area.ShowHardwarePanel(false);
        Drop();
    }
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(ReadSettingDword(u"Library_Divider_Width", width));
    ASSERT_TRUE(ReadSettingDword(u"Library_Divider_Height", height));
    // The hardware panel had pushed the bar to 90, but the 330 set before is what gets stored. A
    // panel's tighter limit is not written down as the user's choice.
    EXPECT_EQ(width, 330u);
    EXPECT_EQ(height, 74u);
}

TEST_F(LibraryAreaTest, UnreadableDividerSettingsGive200)
{
    // The setting holds text where a number is expected. The height was never written in this
    // test, so both a missing and an unreadable value lead to 200.
    WriteSettingString(u"Library_Divider_Width", u"wide");
    CGUILibraryContainer& area = Make(900, 600);
    EXPECT_EQ(area.GetVerticalDividerPosition(), 200);
    EXPECT_EQ(area.GetHorizontalDividerPosition(), 200);
}

} // namespace

namespace {

// Every element the library area, its view controller and the application
// controller's library handlers look up by name is in the built-in layout
// document.
TEST(LibraryAreaLayout, EveryElementTheAreaLooksUpIsInTheLayoutDocument)
{
    const std::filesystem::path source = testsupport::SourceDir();
    // A file that cannot be opened reads as an empty string. That is why each result is checked
    // for being empty first: no names would be found in it, and the test would pass without
    // testing anything.
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string layout = read(source / "gui" / "toolkit" / "layout" / "Layout.xml");
    ASSERT_FALSE(layout.empty());
    // The second group catches the name in calls that pass it as a literal. A name put together
    // while running, or looked up through a helper not listed here, is not seen, so a new helper
    // must be added to the pattern.
    const std::regex lookup(R"re((SetButton|TurnButtonOff|state|ButtonState|Element<\w+>|FindLayoutElement)\(u"([^"]+)")re");
    std::set<std::string> ids;
    for (const char* file : {"gui/library/GUILibraryContainer.cpp", "gui/library/GUIViewControllerZarno.cpp",
                             "app/RIdavezuSetup.cpp"}) {
        // The regex iterators point into this string, so it has to be a named variable that lives
        // as long as the loop. The same goes for the table text further down.
        const std::string text = read(source / file);
        ASSERT_FALSE(text.empty()) << file;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup); it != std::sregex_iterator(); ++it)
            ids.insert((*it)[2].str());
    }
    for (const std::string& id : ids)
        EXPECT_NE(layout.find("id=\"" + id + "\""), std::string::npos) << id;
    // The mode buttons come from one table; buttons of other layouts that
    // this one lacks are skipped there, the rest must be in the layout.
    const std::string modes = read(source / "app" / "RIdavezuLibraryModes.cpp");
    // The table is found by the text of its declaration and cut off at the first closing brace
    // with a semicolon. Renaming the table fails the check below and does not silently skip it.
    const size_t table = modes.find("kModeButtonIds[] = {");
    ASSERT_NE(table, std::string::npos);
    const std::string rows = modes.substr(table, modes.find("};", table) - table);
    const std::regex quoted(R"re(u"([^"]+)")re");
    const std::set<std::string> otherLayouts = {"Browse Focus Button", "Prepare Button NS7", "Video Button",
                                                "Sample Player Button"};
    for (auto it = std::sregex_iterator(rows.begin(), rows.end(), quoted); it != std::sregex_iterator(); ++it) {
        // Names from the table join the set only after the loop that checks it, so they are
        // compared with the layout here, where those of other layouts can be left out.
        ids.insert((*it)[1].str());
        if (!otherLayouts.count((*it)[1].str())) {
            EXPECT_NE(layout.find("id=\"" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1].str();
        }
    }
    // These names guard the search itself. If the pattern stopped matching the sources, the set
    // would shrink and the loops above would pass with little or nothing to check.
    for (const char* expected : {"Import Button", "Prepare Button", "Recently Played Button", "Hardware Button",
                                 "Scroll Library Knob", "Main Library", "Center On Selected Song Button"})
        EXPECT_EQ(ids.count(expected), 1u) << expected << " is no longer looked up: update this list";
}

} // namespace

// The controller's moves inside the files panel: a scroll of any count is
// one arrow key for the focused column; sideways and tab moves walk into a
// folder and back out before the focus leaves the panel; back and forward
// ask the panel for its parent and child column, and back from the first
// column goes to the crate tree.
TEST_F(LibraryAreaTest, ControllerMovesWalkTheFilesPanelBeforeLeavingIt)
{
    const std::filesystem::path home = m_dir.Path() / "home";
    std::filesystem::create_directories(home / "Music" / "Disco");
    std::ofstream(home / "Music" / "Disco" / "one.mp3") << "x";
    std::ofstream(home / "Music" / "Disco" / "two.mp3") << "x";
    std::ofstream(home / "Music" / "Disco" / "three.mp3") << "x";
    m_env.Set("HOME", home.string());
    CGUILibraryContainer& area = Make(900, 600);
    CGUIFinder* finder = area.GetFinder();
    ASSERT_NE(finder, nullptr);
    SendInternalMessage(kToggleFinder, nullptr, nullptr);
    ASSERT_TRUE(area.IsFilesPanelOpen());
    SendInternalMessage(kFocusOnImportPanel, nullptr, nullptr);
    // Gives the index of the column holding the keyboard focus, and a negative number when the
    // focus is outside the panel.
    auto focusedColumn = [&] { return finder->FindColumn(m_focus.GetKeyboardFocusElement()); };
    ASSERT_GE(focusedColumn(), 0);
    ASSERT_EQ(finder->GetCurrentColumn(), 0);
    ASSERT_NE(finder->GetSelection(0)->GetCurrent(), nullptr);
    auto bus = [](int32_t id, intptr_t data) { SendInternalMessage(id, reinterpret_cast<void*>(data), nullptr); };

    // The area's own requests to the panel with that data.
    auto fromArea = [&](const CRecordingReceiver& recorder, intptr_t data) {
        size_t n = 0;
        for (const auto& record : recorder.records)
            if (record.id == kChildSignal && record.sender == &area && Value(record.data) == data)
                ++n;
        return n;
    };

    // Right (forward) on "My Music", which holds a folder: into it, the
    // focus stays in the panel.
    area.MoveFocusSideways(true);
    EXPECT_EQ(finder->GetCurrentColumn(), 1);
    EXPECT_EQ(finder->GetSelection(1)->GetCurrent()->DisplayText(), u"Disco");
    bool files = false;
    SendInternalMessage(kIsFocusOnImportPanel, &files, nullptr);
    EXPECT_TRUE(files);
    // Tab: into "Disco"; a scroll of five rows moves one row.
    bus(kSuperTab, 1);
    ASSERT_EQ(finder->GetCurrentColumn(), 2);
    CFinderSelection* disco = finder->GetSelection(2);
    const int32_t first = disco->GetCurrentIndex();
    // Only the sign of the count matters inside the panel: 5 moves one row down and -3 moves one
    // row back up. The three files in "Disco" leave room for the step. The message is handed
    // straight to the area, without the bus.
    area.OnMessage(kScrollFocusedContainer, reinterpret_cast<void*>(intptr_t{5}), nullptr);
    EXPECT_EQ(disco->GetCurrentIndex(), first + 1);
    area.OnMessage(kScrollFocusedContainer, reinterpret_cast<void*>(intptr_t{-3}), nullptr);
    EXPECT_EQ(disco->GetCurrentIndex(), first);
    SendInternalMessage(kIsFocusOnImportPanel, &files, nullptr);
    EXPECT_TRUE(files) << "the scroll kept the keys in the panel";

    // Back from a later column: the parent column, asked on the bus.
    {
        // The focus message is recorded too, so that the test sees a step which moved the column
        // and also left the panel.
        CRecordingReceiver signals({kChildSignal, kFocusOnLibrarySelector});
        bus(kLibraryBack, 0);
        EXPECT_EQ(fromArea(signals, 1), 1u);
        EXPECT_EQ(signals.Count(kFocusOnLibrarySelector), 0u);
        EXPECT_EQ(finder->GetCurrentColumn(), 1);
    }
    // Forward: the child column.
    {
        CRecordingReceiver signals({kChildSignal, kFocusOnTrackList});
        bus(kLibraryForward, 0);
        EXPECT_EQ(fromArea(signals, 2), 1u);
        EXPECT_EQ(finder->GetCurrentColumn(), 2);
        EXPECT_EQ(signals.Count(kFocusOnTrackList), 0u) << "the panel took the step";
    }

    // Anti-tab and left walk back to the first column; left there leaves.
    while (finder->GetCurrentColumn() > 0) {
        const int32_t before = finder->GetCurrentColumn();
        bus(kSuperAntiTab, 1);
        // Each anti-tab must reach a lower column. Because this is an ASSERT, a move that goes
        // nowhere ends the test and cannot keep the loop running for ever.
        ASSERT_LT(finder->GetCurrentColumn(), before);
    }
    CRecordingReceiver signals({kChildSignal, kFocusOnLibrarySelector});
    bus(kLibraryBack, 0);
    // In the first column there is no parent to ask for, so the area sends the panel nothing and
    // moves the focus to the crate tree itself.
    EXPECT_EQ(fromArea(signals, 1), 0u) << "the first column leaves for the crate tree";
    EXPECT_EQ(signals.Count(kFocusOnLibrarySelector), 1u);
    bool tree = false;
    SendInternalMessage(kIsFocusOnLibrarySelector, &tree, nullptr);
    EXPECT_TRUE(tree);
}
