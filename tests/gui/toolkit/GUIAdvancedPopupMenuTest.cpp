// The advanced popup menu on the toolkit fixture with a fake publisher of
// menu trees: sorting, the MIDI knob and encoder with the pending choice,
// MIDI navigation's automatic choice, the remembered value across a
// rebuild, the arrow keys, and presses in and outside the open list.
#include "core/AdvancedPopupMenuTreeAtom.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "gui/toolkit/GUIAdvancedPopupMenu.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// These repeat the width and height attributes that Make sets as text, so the two places must
// change together.
constexpr int32_t kW = 120, kH = 20;

// Publishes a pointer output (a tree atom for kEffectMenuPopulate, a value
// for kEffectMenuSelect); set `pointer`, then tick.
class CPointerController : public CUserOutputController {
public:
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override
    {
        // The cast is valid only for a spare message of pointer kind. Any other spare is passed on
        // as null.
        auto* m = spare && spare->kind == kUserIOPointerKind ? static_cast<UserIO_VoidPtrMessageData*>(spare) : nullptr;
        return SetUserIOVoidPtrMessage(m, id, deckSet, deck, pointer, property);
    }
    void* pointer = nullptr;
};

// Records the pointer payloads of kEffectMenuSelect.
class CSelectRecorder : public CUserIOMessageReceiver {
public:
    CSelectRecorder() { RegisterUserIOReceiver(kEffectMenuSelect, this, 0, kDefaultDecks); }
    ~CSelectRecorder() override { UnregisterUserIOReceiver(kEffectMenuSelect, this, 0, kDefaultDecks); }
    bool OnUserIOMessage(int32_t, const UserIO_MessageData& message) override
    {
        // The pointer is no address: it carries a row's value, which is cast back to a number
        // here.
        values.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(message.GetPointer())));
        return true;
    }
    std::vector<int32_t> values;
};

class AdvancedPopupMenuTest : public GUIToolkitFixture {
protected:
    void TearDown() override
    {
        // This is a borrowed pointer into the tree under m_root, so it is cleared before the base
        // class takes the fixture down.
        m_menu = nullptr;
        GUIToolkitFixture::TearDown();
    }

    CGUIAdvancedPopupMenu* Make(bool alphabetized = false)
    {
        m_menu = new CGUIAdvancedPopupMenu();
        SGUIAttributes attributes;
        // A choice is reported on the bus event and on the UserIO event. The select id also serves
        // as output, through which the unit names its current value, and the rows arrive as a tree
        // on the populate output.
        attributes.Add(u"event", u"kEffectLoaded");
        attributes.Add(u"userio_event", u"kEffectMenuSelect");
        attributes.Add(u"deck_id", u"0");
        attributes.Add(u"userio_output", u"kEffectMenuSelect");
        attributes.Add(u"populate_data_userio_output", u"kEffectMenuPopulate");
        attributes.Add(u"alphabetized", alphabetized ? u"true" : u"false");
        attributes.Add(u"width", u"120");
        attributes.Add(u"height", u"20");
        m_menu->ApplyAttributes(attributes);
        auto* row = new CGUIHorizontalFlowContainer();
        row->AddChild(m_menu);
        m_root.reset(row);
        row->AttachToParent(nullptr);
        row->SetBounds(0, 0, kWidth, kHeight);
        row->RelayoutAndRedraw(true);
        // The menu has its place only after the relayout, so the position that later clicks use is
        // read here.
        kLeft = m_menu->GetRect().left;
        kTop = m_menu->GetRect().top;
        m_router.SetRoot(row);
        return m_menu;
    }
    // The publisher builds a tree (values 1..n) and publishes it; each tree
    // is a new one, so the output's value changes.
    void Publish(const std::vector<std::u16string>& texts)
    {
        // Earlier trees stay alive in m_trees for the whole test, since only a raw pointer is
        // published.
        m_trees.push_back(std::make_unique<CGUIAdvancedPopupMenuTreeAtom>(0, u""));
        int32_t value = 1;
        // Values count from 1 in the order given, not in the order shown: of HPF, LPF and ECHO,
        // ECHO has value 3 but sits in row 2.
        for (const auto& text : texts)
            m_trees.back()->AddChild(value++, text);
        m_tree.pointer = m_trees.back().get();
        // Registration waits for the first tree, so the menu is never offered a null one. Later
        // calls only swap the pointer.
        if (!m_treeRegistered) {
            RegisterUserOutputController(kEffectMenuPopulate, &m_tree, 0, kDefaultDecks);
            m_treeRegistered = true;
        }
        Ticks(2);
    }
    // The unit names its current value.
    void Current(int32_t value)
    {
        m_current.pointer = reinterpret_cast<void*>(static_cast<intptr_t>(value));
        if (!m_currentRegistered) {
            RegisterUserOutputController(kEffectMenuSelect, &m_current, 0, kDefaultDecks);
            m_currentRegistered = true;
        }
        Ticks(2);
    }
    // Each test ends with this, because the hub knows the two controllers by address and they are
    // members of the fixture. The flags skip a controller that was never registered.
    void Unregister()
    {
        if (m_treeRegistered)
            UnregisterUserOutputController(kEffectMenuPopulate, &m_tree, 0, kDefaultDecks);
        if (m_currentRegistered)
            UnregisterUserOutputController(kEffectMenuSelect, &m_current, 0, kDefaultDecks);
        m_treeRegistered = m_currentRegistered = false;
    }
    std::vector<intptr_t> Events() const
    {
        std::vector<intptr_t> values;
        for (const auto& record : m_events.records)
            values.push_back(reinterpret_cast<intptr_t>(record.data));
        return values;
    }
    // A point inside row `row` of the open list.
    SGUIPoint RowPoint(int32_t row) const
    {
        const CBigRect list = m_menu->GetListRect();
        // Rows are 16 high, so the middle of row 2 lies at 16 * 2 + 8 = 40 below the top of the
        // list.
        return SGUIPoint{(list.left + list.right) / 2, list.top + 16 * row + 8};
    }

    std::vector<std::unique_ptr<CGUIAdvancedPopupMenuTreeAtom>> m_trees;
    CGUIAdvancedPopupMenu* m_menu = nullptr;
    // Where the layout put the menu.
    int32_t kLeft = 0;
    int32_t kTop = 0;
    CPointerController m_tree;
    CPointerController m_current;
    bool m_treeRegistered = false;
    bool m_currentRegistered = false;
    CRecordingReceiver m_events{{kEffectLoaded}};
};

TEST_F(AdvancedPopupMenuTest, AlphabetizedRowsSortCaseInsensitively)
{
    Make(true);
    Publish({u"beta", u"Alpha"});
    EXPECT_EQ(m_menu->RowTexts(), (std::vector<std::u16string>{u"Alpha", u"beta"}));
    Publish({u"b", u"A", u"a"});
    const auto rows = m_menu->RowTexts();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], u"b");
    // The two differ only in case and count as equal, so either order is accepted. Only the place
    // of "b" is fixed.
    EXPECT_TRUE((rows[0] == u"A" && rows[1] == u"a") || (rows[0] == u"a" && rows[1] == u"A"));
    Unregister();
}

TEST_F(AdvancedPopupMenuTest, AKnobAtTheTopSelectsNothingAndJustBelowItTheLastRow)
{
    Make();
    Publish({u"HPF", u"LPF", u"ECHO"});
    m_menu->HandleMIDI(1.0f, 0, 0xB0);
    EXPECT_EQ(m_menu->ChosenText(), u"");
    EXPECT_FALSE(m_menu->HasPendingChoice());
    // With three rows, 0.999 * 3 = 2.997 falls in row 2, the last. The full 1.0 would be row 3,
    // which does not exist, and so it chooses nothing.
    m_menu->HandleMIDI(0.999f, 0, 0xB0);
    EXPECT_EQ(m_menu->ChosenText(), u"ECHO") << "shown at once";
    EXPECT_TRUE(Events().empty());
    Ticks(40);
    // The event carries the row's value 3, not its index 2, and comes only once the pending time
    // has run out.
    EXPECT_EQ(Events(), (std::vector<intptr_t>{3}));
    Unregister();
}

TEST_F(AdvancedPopupMenuTest, AnEncoderTurnedWhileClosedSendsHalfASecondAfterTheLastChange)
{
    Make();
    CSelectRecorder selects;
    Publish({u"HPF", u"LPF", u"ECHO", u"REVERB"});
    // With nothing chosen yet the step counts from the first row, so one step on lands on the
    // second.
    m_menu->HandleMIDIStep(0, 1, 0xB0); // one row on
    EXPECT_EQ(m_menu->ChosenText(), u"LPF");
    Ticks(20, 20); // 400 ms
    EXPECT_TRUE(Events().empty());
    m_menu->HandleMIDIStep(0, 1, 0xB0);
    EXPECT_EQ(m_menu->ChosenText(), u"ECHO");
    Ticks(20, 20); // 400 ms after the last change: 800 after the first
    EXPECT_TRUE(Events().empty()) << "the pending time starts again with each change";
    // Ten more ticks of 20 ms bring the time since the second step from 400 to 600 ms, past the
    // half second.
    Ticks(10, 20);
    EXPECT_EQ(Events(), (std::vector<intptr_t>{3}));
    EXPECT_TRUE(selects.values.empty()) << "a pending choice reports only the event";
    Unregister();
}

TEST_F(AdvancedPopupMenuTest, MidiNavigationInAnOpenListChoosesAfterThreeSecondsUnlessTheMouseMoves)
{
    Make();
    CSelectRecorder selects;
    Publish({u"HPF", u"LPF", u"ECHO"});
    // Gives the pointer a known resting place before the list opens, so only the later move to 8,
    // 9 counts as mouse movement.
    m_presenter.SetPointerPosition(5, 5);
    Click(kLeft + 10, kTop + 10);
    ASSERT_TRUE(m_menu->IsOpen());
    Tick();
    m_menu->HandleMIDIStep(0, 2, 0xB0);
    EXPECT_EQ(m_menu->HighlightedText(), u"ECHO");
    // By the times noted here, a tick runs at the present time and then moves the clock on. Ten
    // ticks of 290 ms run at 0 to 2610 ms after the step and leave the clock at 2900, where the
    // next one runs.
    Ticks(10, 290); // runs up to 2.61 s after the step
    Tick(100);      // 2.9 s
    Tick(100);      // exactly 3.0 s: still waiting
    EXPECT_TRUE(m_menu->IsOpen());
    Tick(100); // 3.1 s: chosen
    EXPECT_FALSE(m_menu->IsOpen());
    EXPECT_EQ(m_menu->ChosenText(), u"ECHO");
    // A choice made in the open list goes out on both the event and the UserIO event, unlike the
    // pending choice of a closed menu, which reports only the event.
    EXPECT_EQ(Events(), (std::vector<intptr_t>{3}));
    EXPECT_EQ(selects.values, (std::vector<int32_t>{3}));

    // Again, but the mouse moves: nothing is chosen.
    Click(kLeft + 10, kTop + 10);
    ASSERT_TRUE(m_menu->IsOpen());
    Tick();
    m_menu->HandleMIDIStep(0, 1, 0xB0);
    EXPECT_EQ(m_menu->HighlightedText(), u"LPF");
    m_presenter.SetPointerPosition(8, 9);
    // Twenty ticks of 200 ms last 4 s, longer than the three seconds of waiting, so a list that is
    // still open shows that the automatic choice was called off.
    Ticks(20, 200);
    EXPECT_TRUE(m_menu->IsOpen());
    EXPECT_EQ(m_menu->ChosenText(), u"ECHO");
    EXPECT_EQ(Events().size(), 1u);
    m_menu->Close();
    Unregister();
}

TEST_F(AdvancedPopupMenuTest, ARebuildKeepsTheRememberedValue)
{
    Make();
    Publish({u"HPF", u"LPF", u"ECHO"});
    // The menu remembers the value and not the text or the row, so a new list shows whichever row
    // carries value 2.
    Current(2);
    EXPECT_EQ(m_menu->ChosenText(), u"LPF");
    Publish({u"FLANGER", u"PHASER", u"DELAY"});
    EXPECT_EQ(m_menu->ChosenText(), u"PHASER") << "value 2 again";
    Publish({u"ONLY"});
    EXPECT_EQ(m_menu->ChosenText(), u"") << "a remembered value that names no row chooses nothing";
    Unregister();
}

TEST_F(AdvancedPopupMenuTest, ArrowKeysStopAtTheEndsAndEnterChooses)
{
    Make();
    CSelectRecorder selects;
    Publish({u"HPF", u"LPF", u"ECHO"});
    Click(kLeft + 10, kTop + 10);
    ASSERT_TRUE(m_menu->IsOpen());
    // Key 80 is Down, 72 is Up and 28 is Enter. With nothing highlighted, Down moves on from the
    // first row to the second, whereas Up stops on the first.
    m_router.KeyDown(80, 0, nullptr);
    EXPECT_EQ(m_menu->HighlightedText(), u"LPF") << "the first Down highlights the second row";
    m_router.KeyDown(80, 0, nullptr);
    m_router.KeyDown(80, 0, nullptr);
    EXPECT_EQ(m_menu->HighlightedText(), u"ECHO") << "Down on the last row stays";
    // Two presses would reach the first row from the last; the other two check that the highlight
    // neither wraps round nor gets lost.
    for (int i = 0; i < 4; ++i)
        m_router.KeyDown(72, 0, nullptr);
    EXPECT_EQ(m_menu->HighlightedText(), u"HPF") << "Up on the first row stays";
    m_router.KeyDown(80, 0, nullptr);
    m_router.KeyDown(28, 0, nullptr);
    EXPECT_FALSE(m_menu->IsOpen());
    EXPECT_EQ(m_menu->ChosenText(), u"LPF");
    EXPECT_EQ(Events(), (std::vector<intptr_t>{2}));
    EXPECT_EQ(selects.values, (std::vector<int32_t>{2}));

    // With nothing highlighted the first Up highlights the first row.
    Click(kLeft + 10, kTop + 10);
    m_router.KeyDown(72, 0, nullptr);
    EXPECT_EQ(m_menu->HighlightedText(), u"HPF");
    // Key 1 closes the list.
    m_router.KeyDown(1, 0, nullptr);
    EXPECT_FALSE(m_menu->IsOpen());
    Unregister();
}

TEST_F(AdvancedPopupMenuTest, APressOnARowChoosesItAndAPressOverNoListClosesWithoutAChoice)
{
    Make();
    CSelectRecorder selects;
    Publish({u"HPF", u"LPF", u"ECHO"});
    Click(kLeft + 10, kTop + 10);
    ASSERT_TRUE(m_menu->IsOpen());
    const CBigRect list = m_menu->GetListRect();
    EXPECT_EQ(list.right, kLeft + kW) << "the list hangs from the element's right edge";
    EXPECT_EQ(list.top, kTop + kH);
    EXPECT_EQ(list.bottom - list.top, 3 * 16);
    Tick();
    // Drawn on the popup layer: the list is on the window after the flush.
    Tick();
    const SGUIPoint row = RowPoint(2);
    // Only a press is sent, with no release, because the row is chosen as soon as the button goes
    // down.
    Press(row.x, row.y);
    EXPECT_FALSE(m_menu->IsOpen());
    EXPECT_EQ(m_menu->ChosenText(), u"ECHO");
    EXPECT_EQ(Events(), (std::vector<intptr_t>{3}));
    EXPECT_EQ(selects.values, (std::vector<int32_t>{3}));

    Click(kLeft + 10, kTop + 10);
    ASSERT_TRUE(m_menu->IsOpen());
    // This point lies outside both the list and the menu. The list closes, and the counts below
    // stay at the one earlier choice.
    Press(10, 400);
    EXPECT_FALSE(m_menu->IsOpen());
    EXPECT_EQ(m_menu->ChosenText(), u"ECHO");
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(selects.values.size(), 1u);
    Unregister();
}

} // namespace
