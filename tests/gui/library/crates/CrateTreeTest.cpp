// The crate tree on the window-less GUI fixture over real crates: row order,
// coalesced reorders on the injected clock, stepping past collapsed crates,
// the controller knob, crate moves by dragging, renames (refused characters,
// taken and hostile names), Ctrl+Delete, the iTunes library's collapsed
// setting, the row colours and the selection when a row goes.
#include "gui/library/crates/GUILibrarySelector.h"
#include "gui/library/crates/GUILibrarySelectorElement.h"

#include "core/AppUtilities.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/LibraryContainer.h"
#include "library/SmartCrate.h"
#include "library/songs/SongList.h"
#include "platform/CdDrive.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Goes in as the second argument of KeyDown, the modifiers, while the codes below go in as the
// first. The plain Delete key and Ctrl+Delete therefore differ only in that second argument.
constexpr uint32_t kCtrl = 0x1000;
constexpr uint32_t kDeleteKey = 83;
constexpr uint32_t kHomeKey = 71;
constexpr uint32_t kEndKey = 79;
constexpr uint32_t kEscapeKey = 1;
constexpr uint32_t kEnterKey = 28;

// Answers kQueryDeleteMode as the protect-library button does.
class CProtectLibrary : public CMessageReceiver {
public:
    // The receiver is registered for exactly as long as the object lives. A test that declares one
    // as a local leaves no stale pointer on the message bus for the tests after it.
    CProtectLibrary() { RegisterMessageReceiver(kQueryDeleteMode, this); }
    ~CProtectLibrary() override { UnregisterMessageReceiver(kQueryDeleteMode, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        // The answer goes back through the data pointer, so without one there is nothing to answer
        // and the message counts as not handled.
        if (!data)
            return false;
        *static_cast<uint8_t*>(data) = on ? 0 : 1;
        return true;
    }
    // While this is off the query is answered with 1 and crates may be deleted; switched on, the
    // answer is 0 and Ctrl+Delete leaves them alone. A test can flip it between two key presses,
    // as it is read anew for each query.
    bool on = false;
};

// Holds a real crate manager, the containers and iTunes lists behind the rows, and a tree built on
// demand. The tree and its containers only get raw pointers, so the fixture owns everything and
// TearDown takes it apart from the tree downwards. Row lookups go by a container's short name,
// while lookups in the manager go by the full name with its "%%" parts.
class CrateTreeTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Sends the settings file into the test's own folder, so that a stored collapsed state
        // neither comes from the user's settings nor ends up in them.
        m_env.Set("XDG_CONFIG_HOME", (m_dir.Path() / "config").string());
        m_crates = std::make_unique<CCrateManager>();
        // What the code under test says on the status bar is collected in m_status. A test can so
        // tell a refusal with a text from a silent one.
        gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(m_status));
    }
    void TearDown() override
    {
        // The order matters: the rows point to the containers, and the containers point to the
        // song lists or crates. Each user goes before what it uses, and the crate manager stays
        // until no row or container can refer to its crates.
        m_tree.reset();
        m_containers.clear();
        m_lists.clear();
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        m_crates.reset();
        // Messages still waiting are dropped here, after the objects are gone, so that none is
        // left over for the next test.
        FreePostedMessages();
        GUIToolkitFixture::TearDown();
    }

    // Built on first use, not in SetUp. A test can install skin images or a recording receiver
    // before the tree exists, and after m_tree.reset() the next call gives a fresh, empty tree
    // over the same crate manager.
    CGUILibrarySelector& Tree()
    {
        if (!m_tree) {
            m_tree = std::make_unique<CGUILibrarySelector>(m_crates.get());
            // The view is ten rows high, from 10 to 10 + 10 * 18 = 190.
            m_tree->SetViewRect(CBigRect(10, 10 + 10 * Height(), 10, 210));
        }
        return *m_tree;
    }
    // Must equal the tree's own row height: RowPoint computes its points from it, and a different
    // value would put clicks and drops on the wrong rows.
    int32_t Height() const { return 18; }
    // Makes a container without adding it to the tree, for rows that are built by hand. The
    // returned pointer stays valid when m_containers grows, because the vector moves the owning
    // pointers and not the containers.
    CLibraryContainer* Container(const std::u16string& name, int32_t kind, CSongList* list = nullptr)
    {
        auto container = std::make_unique<CLibraryContainer>();
        container->SetName(name);
        container->SetKind(kind);
        container->SetSongList(list);
        m_containers.push_back(std::move(container));
        return m_containers.back().get();
    }
    // Expects the tree to take the container. A test of a refused container has to call
    // AddLibraryContainer itself.
    CLibraryContainer* Add(const std::u16string& name, int32_t kind, CSongList* list = nullptr)
    {
        CLibraryContainer* container = Container(name, kind, list);
        EXPECT_TRUE(Tree().AddLibraryContainer(container));
        return container;
    }
    // Takes the full name but labels the row with the crate's short name: "A%%A1" becomes the row
    // "A1", which is what Row and RowPoint look for. The kind follows the crate, 2 for a smart
    // crate and 1 for a plain one.
    CLibraryContainer* AddCrate(const std::u16string& fullName)
    {
        CCrate* crate = m_crates->GetOrCreateCrate(fullName);
        return Add(crate->GetName(), crate->IsSmartCrate() ? 2 : 1, crate);
    }
    // An iTunes list (owned by the test) under a parent list.
    CArraySongList* ITunesList(CArraySongList* parent)
    {
        m_lists.push_back(std::make_unique<CArraySongList>());
        if (parent)
            m_lists.back()->SetParent(parent);
        return m_lists.back().get();
    }
    // Goes through the rows in the tree's order, hidden ones included unless visibleOnly is set.
    // It shows what the tree holds, where CrateOrder shows what the manager holds.
    std::vector<std::u16string> Names(bool visibleOnly = false)
    {
        std::vector<std::u16string> names;
        for (size_t i = 0; i < Tree().GetRowCount(); ++i) {
            CGUILibrarySelectorElement* row = Tree().GetRow(i);
            if (!visibleOnly || !row->IsHidden())
                names.push_back(row->GetContainer()->GetName());
        }
        return names;
    }
    // An empty text stands for no selection, so a comparison with a name fails cleanly when
    // nothing is selected.
    std::u16string Selected() { return Tree().GetSelectedContainer() ? Tree().GetSelectedContainer()->GetName() : u""; }
    // The window point in the middle of a visible row.
    SGUIPoint RowPoint(const std::u16string& name, int32_t x = 60)
    {
        // The position counts visible rows only, since rows under a collapsed crate take no space.
        // The third visible row has index 2, so its middle lies 2 * 18 + 9 = 45 below the top of
        // the tree.
        const std::vector<CGUILibrarySelectorElement*> rows = Tree().VisibleRows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i]->GetContainer()->GetName() == name)
                return SGUIPoint{Tree().GetRect().left + x, Tree().GetRect().top + int32_t(i) * Height() + Height() / 2};
        }
        // Records the failure but does not end the test, as this helper has to return a point.
        ADD_FAILURE() << "no visible row " << WideToUtf8(name);
        return SGUIPoint{};
    }
    // Finds hidden rows too and returns the first match, so a test should not use the same short
    // name under two parents. Null means that no row has the name, which is also the case for the
    // old name after a rename.
    CGUILibrarySelectorElement* Row(const std::u16string& name)
    {
        for (size_t i = 0; i < Tree().GetRowCount(); ++i) {
            if (Tree().GetRow(i)->GetContainer()->GetName() == name)
                return Tree().GetRow(i);
        }
        return nullptr;
    }
    // Drags the selected crate and drops it at the point.
    bool DropCrateAt(const SGUIPoint& point)
    {
        // The payload says only that a list entry is being dragged, not which one, so the test
        // must select the crate first. It is reference counted: the AddRef keeps it alive through
        // DragEnter and Drop, and Release gives up the test's share.
        auto* payload = new CGUIDragonDrop(&Tree());
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kLibraryListEntry);
        // The tree sees the drag arrive before the drop, as with a real pointer.
        Tree().DragEnter(payload, &point);
        const bool dropped = Tree().Drop(payload, &point);
        payload->Release();
        return dropped;
    }
    std::vector<std::u16string> CrateOrder()
    {
        std::vector<std::u16string> names;
        for (CCrate* crate : m_crates->CopyCrateList())
            names.push_back(crate->GetFullName());
        return names;
    }
    // Sends the text one character at a time through Char, where refused characters are filtered
    // out. SetText on the box skips that path, which is how other tests get forbidden names as far
    // as the commit.
    void Type(const std::u16string& text)
    {
        for (char16_t c : text) {
            const std::u16string one(1, c);
            Tree().Char(c, 0, &one);
        }
    }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    // The recording status bar writes into this vector, so it has to outlive gStatusBarManager,
    // which TearDown deletes.
    std::vector<std::u16string> m_status;
    std::unique_ptr<CCrateManager> m_crates;
    std::vector<std::unique_ptr<CArraySongList>> m_lists;
    std::vector<std::unique_ptr<CLibraryContainer>> m_containers;
    std::unique_ptr<CGUILibrarySelector> m_tree;
};

// ---- Row order ------------------------------------------------------------------

TEST_F(CrateTreeTest, RowsTakeTheirPlaceByKind)
{
    struct Step {
        const char16_t* name;
        int32_t kind;
    };
    struct Case {
        const char* what;
        std::vector<Step> added;
        std::vector<std::u16string> expected;
    };
    // In the first case "All Audio..." is added after "CD 1" and still lands above it, because
    // kind 0 stays ahead of the CDs. "CD 2" then goes directly under the last library row, which
    // puts it above "CD 1".
    const std::vector<Case> cases = {
        {"a new CD goes under the library lists and above older CDs",
         {{u"All...", 0}, {u"CD 1", 3}, {u"All Audio...", 0}, {u"CD 2", 3}},
         {u"All...", u"All Audio...", u"CD 2", u"CD 1"}},
        {"iTunes rows follow the library and CD rows, crates stay last",
         {{u"All...", 0}, {u"Crate", 1}, {u"iTunes", 4}, {u"Playlist", 5}, {u"CD", 3}},
         {u"All...", u"CD", u"iTunes", u"Playlist", u"Crate"}},
        {"an iTunes row before any library row goes to the head",
         {{u"iTunes", 4}, {u"Crate", 1}, {u"All...", 0}},
         {u"All...", u"iTunes", u"Crate"}},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty tree; the first Add builds the new one.
        m_tree.reset();
        for (const Step& step : c.added)
            Add(step.name, step.kind);
        EXPECT_EQ(Names(), c.expected) << c.what;
        // The selection belongs to the row and not to its index. In the third case "iTunes" is
        // added first and stays selected although "All..." is later inserted above it.
        EXPECT_EQ(Selected(), c.added.front().name) << c.what << ": the first row added is selected";
    }
}

TEST_F(CrateTreeTest, CratesStayBelowTheITunesRowsInTheManagersOrderAfterChangedCrates)
{
    Add(u"All...", 0);
    AddCrate(u"A");
    AddCrate(u"B");
    Add(u"iTunes", 4);
    // The null second argument puts the crate at the head of the manager's list. The rows do not
    // follow until the message below and some ticks have passed.
    m_crates->InsertCrate(m_crates->FindCrateByName(u"B"), nullptr); // B first
    SendInternalMessage(kChangedCrates, nullptr, nullptr);
    Ticks(3);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"All...", u"iTunes", u"B", u"A"}));
}

TEST_F(CrateTreeTest, TheSameContainerTwiceLeavesOneRowAndTheFirstSelectionSaysItIsNotDeferred)
{
    // Has to listen before the first Add, because that call creates the tree and makes the first
    // selection.
    CRecordingReceiver selected({kLibraryChildSignal});
    CLibraryContainer* all = Add(u"All...", 0);
    EXPECT_FALSE(Tree().AddLibraryContainer(all));
    EXPECT_EQ(Tree().GetRowCount(), 1u);
    // Still one signal after the second attempt: the refused container did not select anything
    // again. The assertion stops the test here if there is no signal, since the next line reads
    // the last one.
    ASSERT_EQ(selected.Count(kLibraryChildSignal), 1u);
    EXPECT_EQ(selected.Last(kLibraryChildSignal)->data, nullptr);
}

TEST_F(CrateTreeTest, TenChangedCratesInConsecutiveTicksGiveOneReorderOneTickAfterTheLast)
{
    Add(u"All...", 0);
    AddCrate(u"A");
    // Lets any reorder caused by adding the rows finish, so that the count taken next is a stable
    // starting point.
    Ticks(3);
    const int32_t before = Tree().GetReorderCount();
    for (int i = 0; i < 10; ++i) {
        // Each message puts the reorder off again. With one message before each of the ten ticks
        // none of them reorders; the eleventh tick, the first without a new message, does it once
        // for all ten.
        SendInternalMessage(kChangedCrates, nullptr, nullptr);
        Tick();
        EXPECT_EQ(Tree().GetReorderCount(), before) << "tick " << i;
    }
    Tick();
    EXPECT_EQ(Tree().GetReorderCount(), before + 1);
    // Further ticks must add nothing: the single reorder has used up the request.
    Ticks(5);
    EXPECT_EQ(Tree().GetReorderCount(), before + 1);
}

// ---- Stepping and collapsing -----------------------------------------------------

TEST_F(CrateTreeTest, SteppingStopsAtTheLastVisibleRowAndSkipsRowsUnderACollapsedCrate)
{
    Add(u"All...", 0);
    AddCrate(u"A");
    AddCrate(u"A%%A1");
    AddCrate(u"A%%A1%%A2");
    AddCrate(u"B");
    AddCrate(u"C");
    Tree().LayoutRows();
    Row(u"A")->SetCollapsed(true);
    Ticks(2);
    // "A2" is hidden as well, although its own parent "A1" is not collapsed. One collapsed
    // ancestor at any level is enough.
    EXPECT_EQ(Names(true), (std::vector<std::u16string>{u"All...", u"A", u"B", u"C"}));

    Tree().SelectRow(Row(u"B"), false); // the second-to-last visible row
    // Five steps down from "B" with only "C" left below: the move ends on the last row and neither
    // wraps round nor fails.
    Tree().MoveSelection(5, true);
    EXPECT_EQ(Selected(), u"C");
    // The visible rows are "All...", "A", "B", "C", so two up from index 3 is index 1. Counting
    // the hidden rows would have ended on "A2".
    Tree().MoveSelection(-2, true);
    EXPECT_EQ(Selected(), u"A") << "A1 and A2 are hidden";

    // Expanding shows the child; a grandchild under a collapsed child stays
    // hidden; collapsing deselects a selected descendant.
    Row(u"A1")->SetCollapsed(true);
    Row(u"A")->SetCollapsed(false);
    Ticks(2);
    EXPECT_EQ(Names(true), (std::vector<std::u16string>{u"All...", u"A", u"A1", u"B", u"C"}));
    Tree().SelectRow(Row(u"A1"), false);
    Row(u"A")->SetCollapsed(true);
    Ticks(2);
    EXPECT_FALSE(Row(u"A1")->IsSelected());
    EXPECT_TRUE(Row(u"A1")->IsHidden());
    // The selection passes to the crate that was collapsed, so it does not stay on a row that has
    // just disappeared.
    EXPECT_EQ(Selected(), u"A");
}

TEST_F(CrateTreeTest, ACrateWithoutSubCratesStaysExpandedAndSaysSo)
{
    CRecordingReceiver announced({kLibrarySelectorElementCollapsed, kLibrarySelectorElementExpanded});
    AddCrate(u"Solo");
    // With nothing below it to hide, the crate refuses to collapse and announces itself as
    // expanded. A listener that had already drawn it as collapsed can so correct itself.
    Row(u"Solo")->SetCollapsed(true);
    EXPECT_FALSE(Row(u"Solo")->IsCollapsed());
    EXPECT_EQ(announced.Count(kLibrarySelectorElementCollapsed), 0u);
    EXPECT_GE(announced.Count(kLibrarySelectorElementExpanded), 2u);
}

TEST_F(CrateTreeTest, HomeAndEndSelectButAnswerNotHandled)
{
    Add(u"All...", 0);
    AddCrate(u"A");
    AddCrate(u"A%%Hidden");
    Row(u"A")->SetCollapsed(true);
    Ticks(2);
    // The result is false although the selection moves, so a caller cannot read false as "nothing
    // happened". End also goes by the last row of the tree, hidden or not, unlike MoveSelection.
    EXPECT_FALSE(Tree().KeyDown(kEndKey, 0, nullptr));
    EXPECT_EQ(Selected(), u"Hidden") << "End selects the last row even under a collapsed crate";
    EXPECT_FALSE(Tree().KeyDown(kHomeKey, 0, nullptr));
    EXPECT_EQ(Selected(), u"All...");
}

// ---- The controller knob ----------------------------------------------------------

TEST_F(CrateTreeTest, TheKnobScrollsAtUpTo150RowsASecondAndStopsInTheMiddle)
{
    struct Case {
        float value;
        int32_t speed;
    };
    // Values within 0.02 of the middle give no speed, so a knob that rests slightly off centre
    // does not creep. Beyond that the speed does not grow evenly: 0.76, about half way to the end,
    // gives 37 and not 75, which leaves fine control near the middle.
    for (const Case& c : std::vector<Case>{{0.5f, 0}, {0.48f, 0}, {0.52f, 0}, {1.0f, 150}, {0.0f, -150}, {0.76f, 37}})
        EXPECT_EQ(CGUILibrarySelector::ScrollSpeedFor(c.value), c.speed) << c.value;

    Add(u"All...", 0);
    // Forty crates and "All..." make 41 rows, enough that the scrolling below does not run into
    // the last row and hide a wrong speed.
    for (int i = 0; i < 40; ++i)
        AddCrate(u"crate " + Utf8ToWide(std::to_string(100 + i)));
    Ticks(3);
    ASSERT_EQ(Selected(), u"All...");
    Tick(0); // the scroll clock starts now
    Tree().HandleMIDI(1.0f, 0, 0xB0); // a Control Change
    // Moves the injected clock by 100 ms; the Tick(0) after it runs another tick without adding
    // time. 0.1 s at 150 rows a second is 15 rows, from index 0 to 15.
    Tick(100);
    Tick(0);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 15) << "100 ms at 150 rows a second";
    Tree().HandleMIDI(0.0f, 0, 0xB0);
    // 60 ms at -150 rows a second is 9 rows back, from 15 to 6.
    Tick(60);
    Tick(0);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 6);
    Tree().HandleMIDI(0.5f, 0, 0xB0);
    // A whole second with the knob in the middle must change nothing; any speed left over from
    // before would have moved the selection far from 6.
    Tick(1000);
    Tick(0);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 6);
    // The value is full speed again, and only the status byte differs. Taken for the knob, it
    // would run to the end of the list within the second.
    Tree().HandleMIDI(1.0f, 0, 0x90); // a note is not the knob
    Tick(1000);
    Tick(0);
    EXPECT_EQ(Tree().GetSelectedRowIndex(), 6);
}

// ---- Moving crates --------------------------------------------------------------------

TEST_F(CrateTreeTest, ACrateDroppedAmongTheLibraryRowsIsRefusedSilently)
{
    Add(u"All...", 0);
    Add(u"All Audio...", 0);
    Add(u"CD", 3);
    AddCrate(u"A");
    AddCrate(u"B");
    Ticks(2);
    Tree().SelectRow(Row(u"B"), false);
    const std::vector<std::u16string> order = CrateOrder();
    SGUIPoint between = RowPoint(u"All Audio...");
    // RowPoint is 9 below the top of the row; adding 9 + 1 gives 19, just past the row's lower
    // edge at 18.
    between.y += Height() / 2 + 1; // the gap under "All Audio..."
    EXPECT_FALSE(DropCrateAt(between));
    // Silent means that nothing at all is left behind: the manager's order, the status bar and the
    // selection are as they were before the drop.
    EXPECT_EQ(CrateOrder(), order);
    EXPECT_TRUE(m_status.empty());
    EXPECT_EQ(Selected(), u"B");
}

TEST_F(CrateTreeTest, ACrateDroppedJustBelowTheLastITunesRowGoesToTheHeadOfTheList)
{
    Add(u"All...", 0);
    // The playlist's list gets the library's list as its parent, which is what places it under the
    // "iTunes" row.
    CArraySongList* library = ITunesList(nullptr);
    Add(u"iTunes", 4, library);
    Add(u"Playlist", 5, ITunesList(library));
    AddCrate(u"A");
    AddCrate(u"B");
    SendInternalMessage(kFinishedImportingiTunes, nullptr, nullptr);
    Ticks(3);
    // Checked before the drop, because the point is computed from these positions.
    ASSERT_EQ(Names(true), (std::vector<std::u16string>{u"All...", u"iTunes", u"Playlist", u"A", u"B"}));
    Tree().SelectRow(Row(u"B"), false);
    // x = 10 keeps the pointer at the left, at the top level. The next test uses x = 30 to ask for
    // one level deeper.
    SGUIPoint below = RowPoint(u"Playlist", 10);
    below.y += Height() / 2 + 1;
    EXPECT_TRUE(DropCrateAt(below));
    // The manager's list changes during the drop itself; the rows follow only after the ticks
    // below.
    EXPECT_EQ(CrateOrder(), (std::vector<std::u16string>{u"B", u"A"}));
    Ticks(3);
    EXPECT_EQ(Names(true), (std::vector<std::u16string>{u"All...", u"iTunes", u"Playlist", u"B", u"A"}));
    EXPECT_EQ(Selected(), u"B");
}

TEST_F(CrateTreeTest, ACrateDroppedDeeperUnderAnotherBecomesItsSubCrateAndOntoItselfIsRefused)
{
    Add(u"All...", 0);
    AddCrate(u"A");
    AddCrate(u"B");
    Ticks(2);
    Tree().SelectRow(Row(u"B"), false);
    // The pointer in B's own line, one level in: B would be its own parent.
    SGUIPoint onItself = RowPoint(u"B", 30);
    // 9 + 2 = 11 is still inside the row of height 18, so the drop is aimed at "B" itself and not
    // at the gap below it.
    onItself.y += 2;
    EXPECT_FALSE(DropCrateAt(onItself));
    ASSERT_FALSE(m_status.empty());
    EXPECT_EQ(m_status.back(), u"You can't drop a crate onto itself");
    EXPECT_EQ(m_crates->FindCrateByName(u"B")->GetParentCrate(), nullptr);

    // Under A's line, one level in: B becomes A's sub-crate.
    SGUIPoint underA = RowPoint(u"A", 30);
    underA.y += Height() / 2 + 1;
    EXPECT_TRUE(DropCrateAt(underA));
    // The full name contains the path, so the move renames the crate from "B" to "A%%B" and it
    // must be looked up by the new name. The row keeps its short name "B".
    CCrate* b = m_crates->FindCrateByName(u"A%%B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetParentCrate(), m_crates->FindCrateByName(u"A"));
    Ticks(3);
    EXPECT_EQ(Row(u"B")->GetDepth(), 1);
}

TEST_F(CrateTreeTest, SmartCratesNeverNest)
{
    Add(u"All...", 0);
    CSmartCrate* first = m_crates->GetOrCreateSmartCrate(u"Smart 1");
    CSmartCrate* second = m_crates->GetOrCreateSmartCrate(u"Smart 2");
    Add(u"Smart 1", 2, first);
    Add(u"Smart 2", 2, second);
    Ticks(2);
    Tree().SelectRow(Row(u"Smart 2"), false);
    SGUIPoint under = RowPoint(u"Smart 1", 60);
    under.y += Height() / 2 + 1;
    // Whether the drop is accepted is left open on purpose. What is fixed is the outcome: no
    // parent, and a full name without a parent's part in front.
    DropCrateAt(under);
    EXPECT_EQ(second->GetParentCrate(), nullptr);
    EXPECT_EQ(second->GetFullName(), u"Smart 2");
}

TEST_F(CrateTreeTest, RowsRefuseParentsOfTheWrongKindWithTheirTexts)
{
    struct Case {
        int32_t dragged;
        int32_t parent; // -1: no parent
        bool accepted;
        const char16_t* text;
    };
    // Kinds 3 and 0 are refused even with no parent, since such rows cannot be moved into the
    // crates at all. For crates of kind 1 or 2 the parent decides: here only a plain crate or the
    // top level is accepted.
    const std::vector<Case> cases = {
        {3, -1, false, u"You can't create a sub-playlist with this playlist type"},
        {0, -1, false, u"You can't create a sub-playlist with this playlist type"},
        {1, 4, false, u"You can't drop a crate onto this playlist type"},
        {1, 2, false, u"You can't drop a crate onto this playlist type"},
        {1, 8, false, u"You can't drop a crate onto this playlist type"},
        {2, 0, false, u"You can't drop a crate onto this playlist type"},
        {1, 1, true, nullptr},
        {1, -1, true, nullptr},
    };
    // The same two crates stand behind every case, so the result can only come from the kinds set
    // on the containers.
    CCrate* dragged = m_crates->GetOrCreateCrate(u"Dragged");
    CCrate* parent = m_crates->GetOrCreateCrate(u"Parent");
    for (const Case& c : cases) {
        m_status.clear();
        // A row can be asked without a tree; it needs only its container.
        CGUILibrarySelectorElement row(Container(u"Dragged", c.dragged, dragged));
        std::unique_ptr<CGUILibrarySelectorElement> parentRow;
        if (c.parent >= 0)
            parentRow = std::make_unique<CGUILibrarySelectorElement>(Container(u"Parent", c.parent, parent));
        // CanDropOn also tells the user the reason, so each call that refuses must leave exactly
        // one text and each call that accepts none.
        EXPECT_EQ(row.CanDropOn(parentRow.get()), c.accepted) << c.dragged << " onto " << c.parent;
        if (c.text) {
            ASSERT_EQ(m_status.size(), 1u);
            EXPECT_EQ(m_status.back(), c.text);
        } else {
            EXPECT_TRUE(m_status.empty());
        }
    }
}

// ---- Renaming ---------------------------------------------------------------------------

TEST_F(CrateTreeTest, RenameRefusesTypedSeparatorsKeepsTakenNamesAndCommitsOnReselection)
{
    Add(u"All...", 0);
    AddCrate(u"House");
    AddCrate(u"House%%Deep");
    AddCrate(u"House%%Taken");
    Tree().SetFocused(true);
    Ticks(2);

    // Double-click on the name opens the box with the name in it.
    SGUIPoint name = RowPoint(u"Deep", 80);
    // Press, release and then the double click, in the order a real mouse sends them. x = 80 falls
    // on the name of this crate one level in.
    Tree().MouseDown(&name, 0);
    Tree().MouseUp(&name, 0);
    Tree().DoubleClick(&name, 0);
    CGUIEditBox* box = Row(u"Deep")->GetRenameBox();
    ASSERT_NE(box, nullptr);
    // Empties the box first, so that the result holds only what gets through the typing filter.
    box->SetText(u"");
    Type(u"a:b?c");
    EXPECT_EQ(box->Text(), u"abc") << "':' and '?' are refused when typed";
    EXPECT_TRUE(Tree().HasInputFocus());

    // A sibling's name: refused with its text, the old name kept.
    box->SetText(u"Taken");
    Tree().KeyDown(kEnterKey, 0, nullptr);
    EXPECT_FALSE(Row(u"Deep") == nullptr);
    // A refused name closes the box too; it does not stay open for another try.
    EXPECT_FALSE(Row(u"Deep")->IsRenaming());
    EXPECT_EQ(m_crates->FindCrateByName(u"House%%Deep")->GetName(), u"Deep");
    ASSERT_FALSE(m_status.empty());
    EXPECT_EQ(m_status.back(), u"A crate with this name already exists");

    // Escape keeps the old name silently.
    m_status.clear();
    // Enter has two roles: with no box open it opens one on the selected row, with a box open it
    // commits the text. The tests below rely on this pair.
    Tree().KeyDown(kEnterKey, 0, nullptr);
    ASSERT_NE(Row(u"Deep")->GetRenameBox(), nullptr);
    Row(u"Deep")->GetRenameBox()->SetText(u"Other");
    Tree().KeyDown(kEscapeKey, 0, nullptr);
    EXPECT_FALSE(Row(u"Deep")->IsRenaming());
    EXPECT_EQ(m_crates->FindCrateByName(u"House%%Deep")->GetName(), u"Deep");
    EXPECT_TRUE(m_status.empty());

    // Selecting another row commits what was typed.
    Tree().KeyDown(kEnterKey, 0, nullptr);
    Row(u"Deep")->GetRenameBox()->SetText(u"Soul");
    Tree().SelectRow(Row(u"House"), false);
    // Only the last part of the name changes; the crate stays under "House". The row's container
    // has to take the new name as well, or the tree would go on showing the old one.
    EXPECT_NE(m_crates->FindCrateByName(u"House%%Soul"), nullptr);
    EXPECT_EQ(Row(u"Soul")->GetContainer()->GetName(), u"Soul");
}

TEST_F(CrateTreeTest, APastedBarBecomesAHyphen)
{
    std::u16string clipboard = u"a|b";
    // Replaces the clipboard with two functions, one that accepts a copied text and one that
    // supplies the text to paste. The second reads the local variable by reference.
    SetEditBoxClipboard({[](const std::u16string&) { return true; }, [&] { return clipboard; }});
    AddCrate(u"Crate");
    Tree().SetFocused(true);
    Ticks(2);
    Tree().KeyDown(kEnterKey, 0, nullptr);
    CGUIEditBox* box = Row(u"Crate")->GetRenameBox();
    ASSERT_NE(box, nullptr);
    box->SetText(u"");
    Tree().KeyDown(259, 0, nullptr); // the paste command
    // The bar is replaced and not dropped, unlike the refused characters that are typed one by
    // one.
    EXPECT_EQ(box->Text(), u"a-b");
    Tree().KeyDown(kEscapeKey, 0, nullptr);
    // Takes the functions out again before the local text they read goes out of scope.
    SetEditBoxClipboard({});
}

TEST_F(CrateTreeTest, HostileNamesAreRefusedAndTheOldNameStays)
{
    // A crate and a smart crate follow the same name rules.
    AddCrate(u"Keep");
    CSmartCrate* smart = m_crates->GetOrCreateSmartCrate(u"Smart");
    Add(smart->GetName(), 2, smart);
    Tree().SetFocused(true);
    Ticks(2);
    // "%%" separates the parts of a full name, so a "%" at either end of a part would blur where
    // the separator begins. A leading dot would make a hidden file. The long names are measured in
    // bytes: 250 + 6 for ".crate" is 256, one over the usual limit of 255, and so is 125 * 2 + 6,
    // although that name has only 125 characters.
    const std::vector<std::u16string> hostile = {
        u"a%%b", u"%x", u"x%", u".hidden", u"", u"   ", u"\u3000", std::u16string(250, u'n'),
        std::u16string(125, u'\u00e9') // 125 two-byte characters + ".crate": a 256-byte file name
    };
    for (const std::u16string kept : {u"Keep", u"Smart"}) {
        Tree().SelectRow(Row(kept), false);
        for (const std::u16string& name : hostile) {
            m_status.clear();
            Tree().KeyDown(kEnterKey, 0, nullptr);
            ASSERT_NE(Row(kept), nullptr);
            ASSERT_NE(Row(kept)->GetRenameBox(), nullptr);
            Row(kept)->GetRenameBox()->SetText(name);
            Tree().KeyDown(kEnterKey, 0, nullptr);
            EXPECT_NE(m_crates->FindCrateByName(kept), nullptr) << WideToUtf8(name);
            // Two crates before and after: a refused name must neither remove the old crate nor
            // leave a second one under the new name.
            EXPECT_EQ(m_crates->CopyCrateList().size(), 2u) << WideToUtf8(name);
            EXPECT_EQ(Row(kept) ? Row(kept)->GetContainer()->GetName() : u"", kept) << WideToUtf8(name);
            // Exactly one text for each name, including the empty and the blank ones, so no
            // refusal is silent and none is said twice.
            EXPECT_EQ(m_status.size(), 1u) << WideToUtf8(name) << ": the refusal is said";
        }
    }
    // After all the refused renames the smart crate must still be one, not a plain crate of the
    // same name.
    EXPECT_TRUE(m_crates->FindCrateByName(u"Smart")->IsSmartCrate());
}

// ---- Deleting -------------------------------------------------------------------------

TEST_F(CrateTreeTest, CtrlDeleteDeletesTheCrateWithItsSubCratesUnlessTheLibraryIsProtected)
{
    CProtectLibrary protect;
    Add(u"All...", 0);
    AddCrate(u"Gone");
    AddCrate(u"Gone%%Child");
    AddCrate(u"Stays");
    Ticks(2);
    Tree().SelectRow(Row(u"Gone"), false);

    CRecordingReceiver hint({kShowCtrlDeleteMessage});
    // Without Ctrl the key is answered as not handled, and the crate with its sub-crate stays.
    EXPECT_FALSE(Tree().KeyDown(kDeleteKey, 0, nullptr));
    EXPECT_EQ(hint.Count(kShowCtrlDeleteMessage), 1u) << "without Ctrl only the hint";
    EXPECT_EQ(m_crates->CopyCrateList().size(), 3u);

    protect.on = true;
    // A protected library still answers the key as handled, but deletes nothing and gives neither
    // a status text nor another hint.
    EXPECT_TRUE(Tree().KeyDown(kDeleteKey, kCtrl, nullptr));
    EXPECT_EQ(m_crates->CopyCrateList().size(), 3u);
    EXPECT_TRUE(m_status.empty());
    EXPECT_EQ(hint.Count(kShowCtrlDeleteMessage), 1u);

    protect.on = false;
    Tree().SelectRow(Row(u"All..."), false);
    EXPECT_TRUE(Tree().KeyDown(kDeleteKey, kCtrl, nullptr));
    EXPECT_EQ(m_crates->CopyCrateList().size(), 3u) << "the library row is no crate";

    Tree().SelectRow(Row(u"Gone"), false);
    EXPECT_TRUE(Tree().KeyDown(kDeleteKey, kCtrl, nullptr));
    // Only "Gone" was selected, yet "Gone%%Child" has gone with it; a sub-crate cannot remain
    // without its parent.
    EXPECT_EQ(CrateOrder(), (std::vector<std::u16string>{u"Stays"}));
}

// ---- Removing rows --------------------------------------------------------------------

TEST_F(CrateTreeTest, RemovingTheSelectedRowSelectsTheNextVisibleRowFirst)
{
    CLibraryContainer* all = Add(u"All...", 0);
    // Rows of the crate kind without a song list are enough here, since only the selection and the
    // removal message are tested.
    CLibraryContainer* a = Add(u"A", 1);
    CLibraryContainer* b = Add(u"B", 1);
    CRecordingReceiver removed({kRemoveLibraryContainer});
    Tree().SelectRow(Row(u"A"), false);
    Tree().RemoveLibraryContainer(a);
    EXPECT_EQ(Selected(), u"B");
    EXPECT_EQ(removed.Count(kRemoveLibraryContainer), 1u);
    Tree().RemoveLibraryContainer(b); // the last row: the one above
    EXPECT_EQ(Selected(), u"All...");
    Tree().RemoveLibraryContainer(all); // the only row: none
    EXPECT_EQ(Tree().GetSelectedRow(), nullptr);
    EXPECT_EQ(Tree().GetRowCount(), 0u);
    // With no rows there is no selected index to start from. The call and the ticks after it have
    // to cope with an empty tree.
    Tree().MoveSelection(1, true); // nothing to refer to
    Ticks(2);
}

// ---- Buttons at the right edge ---------------------------------------------------------

TEST_F(CrateTreeTest, TheRightEdgeEjectsACDAndRefreshesASmartCrate)
{
    // An image of ten raw audio sectors of 2352 bytes, all silence, and a cue sheet that describes
    // it as one audio track. Both must exist before the drive named "image" is asked to eject.
    std::ofstream(m_dir / "disc.bin", std::ios::binary) << std::string(2352 * 10, '\0');
    std::ofstream(m_dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    m_env.Set("TARVEX_CD_IMAGE", (m_dir / "disc.cue").string());
    CLibraryContainer* cd = Add(u"Audio CD", 3);
    cd->SetDriveName("image");
    CSmartCrate* smart = m_crates->GetOrCreateSmartCrate(u"Smart");
    Add(u"Smart", 2, smart);
    AddCrate(u"Plain");
    Ticks(2);
    CRecordingReceiver refresh({kRefreshSmartCrateDelayed});
    // The counter belongs to the class and not to one drive object, so the test compares with its
    // value at the start and not with zero.
    const int32_t ejects = platform::CdImageDrive::EjectCount();
    // 8 inside the right side of the view, 210 - 8 = 202, where the button of a row is hit.
    // RowPoint supplies the height and only x is replaced.
    const int32_t edge = Tree().GetViewRect().right - 8;

    SGUIPoint p = RowPoint(u"Audio CD");
    p.x = edge;
    EXPECT_TRUE(Tree().MouseDown(&p, 0));
    EXPECT_EQ(platform::CdImageDrive::EjectCount(), ejects + 1);
    p = RowPoint(u"Smart");
    p.x = edge;
    EXPECT_TRUE(Tree().MouseDown(&p, 0));
    ASSERT_EQ(refresh.Count(kRefreshSmartCrateDelayed), 1u);
    // The message carries the crate itself, so the receiver knows which one to refresh.
    EXPECT_EQ(refresh.Last(kRefreshSmartCrateDelayed)->data, smart);
    p = RowPoint(u"Plain");
    p.x = edge;
    // A plain crate has no button there: the click is not answered as handled and simply selects
    // the row.
    EXPECT_FALSE(Tree().MouseDown(&p, 0));
    EXPECT_EQ(Selected(), u"Plain");
    EXPECT_EQ(refresh.Count(kRefreshSmartCrateDelayed), 1u);
    p = RowPoint(u"Audio CD", 40);
    Tree().MouseDown(&p, 0);
    EXPECT_EQ(platform::CdImageDrive::EjectCount(), ejects + 1) << "only the button ejects";
}

// ---- The iTunes library's collapsed state --------------------------------------------------

// The value of a dword line of the settings file, read by Python's csv
// module; -1 when absent.
long long SettingsDword(const std::filesystem::path& file, const std::string& name)
{
    // Each line of the file is expected to have three fields separated by tabs: type, name and
    // value. Reading it with another program checks the stored format itself and not just that the
    // library can read back its own output.
    const std::string script = "import csv,sys\n"
                               "for row in csv.reader(open(sys.argv[1]), delimiter='\\t'):\n"
                               "    if len(row) == 3 and row[0] == 'dword' and row[1] == sys.argv[2]:\n"
                               "        print(row[2])\n";
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file.string(), name});
    // An absent line prints nothing and a missing file makes the script fail; both come out as -1.
    // The tests can so tell "never written" from a stored 0.
    if (result.status != 0 || result.output.empty())
        return -1;
    return std::stoll(result.output);
}

TEST_F(CrateTreeTest, OnlyTheITunesLibraryRowWritesItsCollapsedStateWhichTheNextImportRestores)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    const auto settings = m_dir.Path() / "config" / "Tarvex" / "DJzarno" / "settings.txt";
    AddCrate(u"Crate");
    AddCrate(u"Crate%%Sub");
    CArraySongList* library = ITunesList(nullptr);
    // Three levels, library, folder and list, so that collapsing the library has to hide a folder
    // that can itself be collapsed.
    CArraySongList* folder = ITunesList(library);
    Add(u"iTunes", 4, library);
    Add(u"Folder", 8, folder);
    Add(u"List", 5, ITunesList(folder));
    SendInternalMessage(kFinishedImportingiTunes, nullptr, nullptr);
    Ticks(2);

    Row(u"Crate")->SetCollapsed(true);
    Row(u"Folder")->SetCollapsed(true);
    // Checked before the iTunes row is touched, as afterwards the line would exist in any case.
    EXPECT_EQ(SettingsDword(settings, "Library_iTunes_Collapsed"), -1) << "crates and folders write nothing";
    Row(u"iTunes")->SetCollapsed(true);
    // The state is in the file as soon as SetCollapsed returns, without waiting for a tick.
    EXPECT_EQ(SettingsDword(settings, "Library_iTunes_Collapsed"), 1);
    Ticks(2);
    EXPECT_TRUE(Row(u"Folder")->IsHidden());

    // A restart: new lists, new rows; the import's end restores the state.
    m_tree.reset();
    // The lists go after the tree whose rows used them. The settings file stays, and it alone
    // carries the state over to the new rows.
    m_lists.clear();
    CArraySongList* again = ITunesList(nullptr);
    Add(u"iTunes", 4, again);
    Add(u"Folder", 8, ITunesList(again));
    // A new row starts expanded; the stored state is applied only when the import reports its end,
    // when the rows below it are there to be hidden.
    EXPECT_FALSE(Row(u"iTunes")->IsCollapsed());
    SendInternalMessage(kFinishedImportingiTunes, nullptr, nullptr);
    Ticks(2);
    EXPECT_TRUE(Row(u"iTunes")->IsCollapsed());
    EXPECT_TRUE(Row(u"Folder")->IsHidden());
    Row(u"iTunes")->SetCollapsed(false);
    // Expanding stores a 0 and does not remove the line, which would read as -1.
    EXPECT_EQ(SettingsDword(settings, "Library_iTunes_Collapsed"), 0);
}

// ---- Colours --------------------------------------------------------------------------

TEST_F(CrateTreeTest, TheOddRowIconTintRaisesEachChannelWithoutCarrying)
{
    struct Case {
        uint32_t background;
        uint32_t tint;
    };
    // Each channel is raised by 0x11 on its own: 0x20 becomes 0x31. In the second case blue would
    // be 0xF8 + 0x11 = 0x109 and stops at 0xFF, giving 0x1111FF; a plain addition would carry into
    // green and give 0x111209. In the last case 0xEE + 0x11 is exactly 0xFF, the highest sum that
    // needs no limit.
    for (const Case& c : std::vector<Case>{{0x202020, 0x313131},
                                           {0x0000F8, 0x111109 + 0xF6}, // blue saturates at 0xFF
                                           {0xFFFFFF, 0xFFFFFF},
                                           {0x00F500, 0x11FF11},
                                           {0xEE0000, 0xFF1111}})
        EXPECT_EQ(CGUILibrarySelectorElement::OddRowIconTint(c.background), c.tint) << std::hex << c.background;
}

TEST_F(CrateTreeTest, AnOddRowDrawsTheOddBackgroundAndItsIconOnTheRaisedTint)
{
    // A half-transparent icon shows what it is composited onto.
    AddSkinImage(u"iCrate.png", 16, 16, 0x80000000);
    // Done before the first Add, which creates the tree and its rows.
    InstallSkinImages();
    Add(u"All...", 0);
    AddCrate(u"Odd");
    AddCrate(u"Even");
    // Lays the rows out at once, so no ticks are needed before drawing. "Odd" is at index 1 and
    // "Even" at index 2; the selected "All..." at index 0 is left out of the comparison.
    Tree().LayoutRows();
    BeginLayerDraw();
    Tree().Draw();
    EndLayerDraw();
    const uint32_t odd = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBUnselectedBGOdd"));
    const uint32_t even = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBUnselectedBG"));
    // x = 150 is far enough to the right to hit bare background, clear of the icon and the short
    // name.
    const SGUIPoint oddRow = RowPoint(u"Odd", 150);
    const SGUIPoint evenRow = RowPoint(u"Even", 150);
    EXPECT_EQ(LayerPixel(oddRow.x, oddRow.y), odd);
    EXPECT_EQ(LayerPixel(evenRow.x, evenRow.y), even);
    EXPECT_EQ(Row(u"Odd")->GetDrawState(), 3);
    CGUIImage* icon = Row(u"Odd")->GetImage(3, 0);
    ASSERT_NE(icon, nullptr);
    // The tint is raised from the even rows' background and not from the odd one that is drawn
    // behind the rest of this row.
    const uint32_t tint = CGUILibrarySelectorElement::OddRowIconTint(even);
    // The icon's pixel: black at half cover over the tint, per channel.
    const uint32_t pixel = LayerPixel(Tree().GetRect().left + 5 + 8, oddRow.y);
    for (int shift = 0; shift <= 16; shift += 8) {
        // Black at half cover leaves half of what lies beneath: a tint channel of 0x31 = 49 should
        // give about 24. The tolerance of 2 allows for rounding, as 0x80 of 0xFF is not exactly
        // one half.
        const int expected = int((tint >> shift) & 0xFF) / 2;
        EXPECT_NEAR(int((pixel >> shift) & 0xFF), expected, 2) << std::hex << pixel << " over " << tint;
    }
}

} // namespace
