/*
 * Checks which element holds the keyboard focus, first on a focus manager alone, then with keys
 * and clicks sent through the input router. The elements are probes that store a focus flag and
 * the keys they receive, so a test can compare the manager's answer with what the elements were
 * told. The router tests publish their manager in the global pointer before they build a row, and
 * restoring a screen's focus reads the current screen number from a variable that the test sets.
 * Between the two groups, one test covers creating and deleting the global manager.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "core/GlobalManagers.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/KeyboardFocusManager.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTab = 15;
constexpr uint32_t kEnter = 28;
// Goes into the modifiers argument of KeyDown, not the key argument; with kTab it turns the walk
// backward.
constexpr uint32_t kShift = 0x200;

// An element that shows the focus by a flag and records the keys it gets.
class CFocusProbe : public CGUIElement {
public:
    explicit CFocusProbe(const char16_t* name, bool takesTab = false) : m_takesTab(takesTab)
    {
        // The 20 x 10 size gives HitTest a rectangle to check, which the click tests rely on.
        SetId(name);
        SetSize(20, 10);
        AttachToParent(nullptr); // shown
    }
    void SetFocused(bool focused) override { m_focused = focused; }
    bool IsFocused() const override { return m_focused; }
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    // The key is recorded before the answer is chosen, so a Tab that the probe declines still
    // counts as offered. Only a declined Tab returns false, and that answer is what lets the focus
    // move on. The modifiers are ignored, so a probe that takes Tab takes Shift+Tab too.
    bool KeyDown(uint32_t key, uint32_t, const std::u16string*) override
    {
        keys.push_back(key);
        return key != kTab || m_takesTab;
    }
    bool Char(char16_t character, uint32_t, const std::u16string*) override
    {
        chars += character;
        return true;
    }
    std::vector<uint32_t> keys;
    std::u16string chars;

private:
    bool m_focused = false;
    bool m_takesTab;
};

class FocusChainTest : public ::testing::Test {
protected:
    // Elements a..e, none in the chain yet, and an empty chain.
    void SetUp() override { Reset(); }
    void Reset()
    {
        // The chain was given raw pointers, so the elements leave it before probes.clear()
        // destroys them. On the first call, from SetUp, there are no probes yet and the loop does
        // nothing.
        for (auto& probe : probes)
            manager.RemoveKeyboardFocusElement(probe.get());
        ASSERT_EQ(manager.ItemCount(), 0u);
        ASSERT_EQ(manager.GetKeyboardFocusElement(), nullptr);
        probes.clear();
        for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"})
            probes.push_back(std::make_unique<CFocusProbe>(name));
    }
    // The name must be 'a' to 'e', since it becomes an index without a check: 'c' - 'a' is 2, the
    // third probe.
    CFocusProbe* P(char name) { return probes[static_cast<size_t>(name - 'a')].get(); }
    void Chain(const std::string& names)
    {
        for (char n : names)
            manager.AddKeyboardFocusElement(P(n), true);
    }
    // The focused element's name ('-' for none); checks that exactly that
    // element shows the focus.
    char Focused()
    {
        CGUIElement* element = manager.GetKeyboardFocusElement();
        // Every probe is compared, not just the focused one, so an old element that was never told
        // it lost the focus also fails here.
        for (auto& probe : probes)
            EXPECT_EQ(probe->IsFocused(), probe.get() == element) << char(probe->GetId()[0]);
        return element ? static_cast<char>(element->GetId()[0]) : '-';
    }
    // '>' moves forward and any other character backward. The result has one letter per move, and
    // Focused() checks the flags after each of them.
    std::string Walk(const std::string& moves)
    {
        std::string out;
        for (char m : moves) {
            manager.MoveFocus(m == '>');
            out += Focused();
        }
        return out;
    }

    std::vector<std::unique_ptr<CFocusProbe>> probes;
    CKeyboardFocusManager manager;
};

// The letters in chain are added in order as tab stops, then those in hidden are made invisible.
// expected holds one letter for each move.
struct WalkCase {
    const char* name;
    std::string chain;
    std::string hidden;
    char start; // '-' none
    std::string moves;
    std::string expected;
};

TEST_F(FocusChainTest, TabWalksVisibleTabStopsOnceEachAndWraps)
{
    // In the first case b is hidden and the focus starts on a: the first move skips b and lands on
    // c, the second wraps to a, the third gives c again, hence "cac".
    const std::vector<WalkCase> cases = {
        {"hidden middle skipped, wrap to the head", "abc", "b", 'a', ">>>", "cac"},
        {"backward wraps from the tail", "abc", "b", 'a', "<<", "ca"},
        {"full circle visits each once", "abcd", "", 'b', ">>>>", "cdab"},
        {"backward circle", "abcd", "", 'b', "<<<<", "adcb"},
        {"single visible item keeps the focus", "abc", "ac", 'b', "><", "bb"},
        {"no visible item leaves no focus", "ab", "ab", '-', "><", "--"},
        {"without focus forward starts at the head", "abc", "", '-', ">", "a"},
        {"without focus backward starts at the tail", "abc", "", '-', "<", "c"},
        {"without focus hidden head skipped", "abc", "a", '-', ">", "b"},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the chain, the focus and the hidden flags of the
        // previous case have to go first.
        Reset();
        Chain(c.chain);
        for (char h : c.hidden)
            P(h)->SetVisible(false);
        if (c.start != '-') {
            manager.SetFocusTo(P(c.start));
            ASSERT_EQ(Focused(), c.start);
        }
        EXPECT_EQ(Walk(c.moves), c.expected);
    }
}

TEST_F(FocusChainTest, NonTabStopsAndUnshownElementsAreSkippedButClickable)
{
    manager.AddKeyboardFocusElement(P('a'), true);
    manager.AddKeyboardFocusElement(P('b'), false);
    manager.AddKeyboardFocusElement(P('c'), true);
    // Undoes the attachment made in the probe's constructor: c keeps its entry in the chain but is
    // no longer shown.
    P('c')->DetachFromParent(nullptr);
    manager.SetFocusTo(P('a'));
    // b is no tab stop and c is not shown, so the walk comes round to a again.
    EXPECT_EQ(Walk(">"), "a");
    manager.SetFocusTo(P('b'));
    EXPECT_EQ(Focused(), 'b');
    manager.SetFocusTo(P('c')); // not shown
    EXPECT_EQ(Focused(), 'b');
    manager.SetFocusTo(P('d')); // not in the chain
    EXPECT_EQ(Focused(), 'b');
}

TEST_F(FocusChainTest, AddInsertFindAndReplace)
{
    manager.AddKeyboardFocusElement(P('a'), true);
    manager.AddElement(P('b'), true); // at the head
    // The new entry goes behind the element named second, so the chain is now b, c, a.
    manager.InsertKeyboardFocusElement(P('c'), P('b'));
    manager.InsertKeyboardFocusElement(P('d'), P('e')); // e has no entry: nothing
    EXPECT_EQ(manager.ItemCount(), 3u);
    manager.MoveFocus(true);
    // The move before this started without a focus and landed on the head, b. From there three
    // steps give c, a and, after the wrap, b.
    EXPECT_EQ(Walk(">>>"), "cab");

    P('e')->SetFocusGroupKey(7);
    manager.AddKeyboardFocusElement(P('e'), true);
    EXPECT_EQ(manager.FindKeyboardFocusElement(7), P('e'));
    EXPECT_EQ(manager.FindKeyboardFocusElement(8), nullptr);
    manager.SetFocusTo(P('e'));
    // d has no entry at this point, because the insert behind e did nothing. It takes over e's
    // place together with its key 7 and the focus, and Focused() also checks that e gave up its
    // flag.
    manager.ReplaceKeyboardFocusElement(7, P('d'));
    EXPECT_EQ(P('d')->GetFocusGroupKey(), 7);
    EXPECT_EQ(Focused(), 'd');
    EXPECT_EQ(manager.FindKeyboardFocusElement(7), P('d'));
}

TEST_F(FocusChainTest, RemovingTheFocusedElementMovesTheFocusFirst)
{
    Chain("abc");
    manager.SetFocusTo(P('b'));
    manager.RemoveKeyboardFocusElement(P('b'));
    // The focus goes forward to the next entry, not back to a.
    EXPECT_EQ(Focused(), 'c');
    EXPECT_EQ(manager.ItemCount(), 2u);
    manager.RemoveKeyboardFocusElement(P('a'));
    manager.RemoveKeyboardFocusElement(P('c'));
    // c was the last entry, so there was no other element to take the focus.
    EXPECT_EQ(Focused(), '-');
    EXPECT_EQ(manager.ItemCount(), 0u);
    manager.RemoveKeyboardFocusElement(nullptr);
}

TEST_F(FocusChainTest, ResetAndValidate)
{
    Chain("abc");
    P('a')->SetVisible(false);
    manager.ResetKeyboardFocus();
    EXPECT_EQ(Focused(), 'b');
    P('b')->SetVisible(false);
    // Unlike a reset, which looks for the first visible element, this starts from a focused
    // element that has just been hidden and moves on to c.
    manager.ValidateKeyboardFocus();
    EXPECT_EQ(Focused(), 'c');
    P('c')->SetVisible(false);
    manager.ResetKeyboardFocus();
    EXPECT_EQ(Focused(), '-');
}

TEST_F(FocusChainTest, EachScreenGetsItsFocusBack)
{
    Chain("abc");
    manager.SetFocusTo(P('b'));
    manager.RememberScreenFocus(2); // leaving the setup screen on b
    manager.SetFocusTo(P('a'));
    manager.RememberScreenFocus(1);
    // The message brings back what was stored under number 2, and kMainScreen below what was
    // stored under 1.
    EXPECT_TRUE(manager.OnMessage(kSetupScreen, nullptr, nullptr));
    EXPECT_EQ(Focused(), 'b');
    EXPECT_TRUE(manager.OnMessage(kMainScreen, nullptr, nullptr));
    EXPECT_EQ(Focused(), 'a');
    // A hidden remembered element: the focus moves on instead.
    P('b')->SetVisible(false);
    manager.FocusScreenElement(2);
    EXPECT_EQ(Focused(), 'c');
    // Nothing remembered for the screen: forward.
    manager.FocusScreenElement(3);
    // The focus was on c, the tail, so one step forward wraps to a.
    EXPECT_EQ(Focused(), 'a');
    EXPECT_FALSE(manager.OnMessage(kAllScreens, nullptr, nullptr));
    EXPECT_TRUE(manager.OnMessage(kBetaWarningScreen, nullptr, nullptr));
    // Removing an element forgets what the screens remembered.
    manager.SetFocusTo(P('c'));
    manager.RememberScreenFocus(4);
    manager.RemoveKeyboardFocusElement(P('a'));
    // Screen 4 remembered c, which is still in the chain. Removing a clears what the other screens
    // remembered as well, not only the entries for a.
    EXPECT_EQ(manager.GetScreenItem(4), nullptr);
    EXPECT_EQ(manager.GetScreenItem(1), nullptr);
}

TEST_F(FocusChainTest, MovingTheFocusStopsTheLibraryScroll)
{
    // Has to exist before the moves to count their messages. No Tick follows, so the count relies
    // on delivery during MoveFocus itself.
    CRecordingReceiver receiver({kMidi_Library_Scroll_Stop});
    Chain("ab");
    manager.MoveFocus(true);
    manager.MoveFocus(false);
    EXPECT_EQ(receiver.Count(kMidi_Library_Scroll_Stop), 2u);
}

TEST(KeyboardFocusManagerHooks, StartUpCreatesAndShutdownDeletesTheGlobal)
{
    // Hooks are process-wide: clearing them first leaves just this manager's steps to run, and
    // clearing them at the end keeps them out of later tests.
    ClearGlobalStepHooks();
    InstallKeyboardFocusManagerHooks();
    // The order is top, bottom, left, right, so this is 1024 wide and 700 high.
    StartUpApplication(CBigRect(0, 700, 0, 1024));
    EXPECT_NE(gKeyboardFocusManager, nullptr);
    ShutDownApplication();
    EXPECT_EQ(gKeyboardFocusManager, nullptr);
    ClearGlobalStepHooks();
}

// ---- key routing through the input router ----

int32_t g_screen = 0;
int32_t CurrentScreenForTest() { return g_screen; }

class FocusRoutingTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // The fixture hands m_manager to nothing else, so the router and the layout elements reach
        // it through this global.
        gKeyboardFocusManager = &m_manager;
        m_manager.SetCurrentScreenSource(&CurrentScreenForTest);
        g_screen = 0;
    }
    void TearDown() override
    {
        GUIToolkitFixture::TearDown();
        m_probes.clear();
        // Cleared last, so the pointer stays valid during the base class's teardown, and cleared
        // at all because m_manager ends with the fixture.
        gKeyboardFocusManager = nullptr;
    }
    // A row of probes a, b, c (20 x 10 each) in a horizontal flow at (10, 10).
    void BuildRow(const std::vector<bool>& takesTab = {false, false, false})
    {
        auto root = std::make_unique<CGUIHorizontalFlowContainer>();
        const char16_t* names[] = {u"a", u"b", u"c"};
        // One probe for each flag; names has three entries, so takesTab may hold at most three.
        for (size_t i = 0; i < takesTab.size(); ++i) {
            auto* probe = new CFocusProbe(names[i], takesTab[i]);
            root->AddChild(probe); // owned by the row
            m_probes.push_back(probe);
            m_manager.AddKeyboardFocusElement(probe, true);
        }
        root->AttachToParent(nullptr);
        root->SetBounds(10, 10, root->GetWidth(), root->GetHeight());
        // The router keeps a plain pointer. Moving the unique_ptr into m_root afterwards does not
        // change the object's address.
        m_router.SetRoot(root.get());
        m_root = std::move(root);
    }
    char Focused() const
    {
        CGUIElement* element = m_manager.GetKeyboardFocusElement();
        return element ? static_cast<char>(element->GetId()[0]) : '-';
    }
    std::string Keys(const std::vector<uint32_t>& modifiers)
    {
        std::string out;
        for (uint32_t m : modifiers) {
            m_router.KeyDown(kTab, m, nullptr);
            out += Focused();
        }
        return out;
    }

    CKeyboardFocusManager m_manager;
    std::vector<CFocusProbe*> m_probes;
};

TEST_F(FocusRoutingTest, TabAndShiftTabWalkTheChainWithWrap)
{
    BuildRow();
    // The first Tab restores the focus (to the head, a), which passes it on.
    EXPECT_EQ(Keys({0, 0, 0, 0, kShift, kShift, kShift}), "bcabacb");
    // Each focused element was offered the Tab first.
    EXPECT_EQ(m_probes[0]->keys.size(), 3u);
}

TEST_F(FocusRoutingTest, KeysAndCharactersGoToTheFocusedElement)
{
    BuildRow();
    m_manager.SetFocusTo(m_probes[1]);
    EXPECT_TRUE(m_router.KeyDown(kEnter, 0, nullptr));
    EXPECT_TRUE(m_router.Char(u'x', 0, nullptr));
    EXPECT_EQ(m_probes[1]->keys, std::vector<uint32_t>{kEnter});
    EXPECT_EQ(m_probes[1]->chars, u"x");
    EXPECT_TRUE(m_probes[0]->keys.empty());
    // A modal element takes them instead.
    m_router.SetActiveDragElement(m_probes[2]);
    // The focus is still on b, yet the key goes to c, and b's count stays at the one Enter from
    // before.
    m_router.KeyDown(kEnter, 0, nullptr);
    EXPECT_EQ(m_probes[2]->keys, std::vector<uint32_t>{kEnter});
    EXPECT_EQ(m_probes[1]->keys.size(), 1u);
    m_router.SetActiveDragElement(nullptr);
}

TEST_F(FocusRoutingTest, AnElementThatTakesTabKeepsTheFocus)
{
    BuildRow({false, true, false});
    // The first Tab restores the focus to a, which declines it, so b gets the focus. b then
    // consumes the next Tab and the Shift+Tab.
    EXPECT_EQ(Keys({0, 0, kShift}), "bbb");
}

TEST_F(FocusRoutingTest, APressGivesTheFocus)
{
    BuildRow();
    // The row starts at x 10 with probes 20 wide, so x 35 falls in b (30 to 50) and 55 below in c
    // (50 to 70).
    Click(10 + 20 + 5, 15);
    EXPECT_EQ(Focused(), 'b');
    Click(10 + 40 + 5, 15);
    EXPECT_EQ(Focused(), 'c');
    EXPECT_TRUE(m_probes[2]->IsFocused());
    EXPECT_FALSE(m_probes[1]->IsFocused());
}

TEST_F(FocusRoutingTest, AKeyWithoutFocusRestoresTheCurrentScreensFocus)
{
    BuildRow();
    m_manager.SetFocusTo(m_probes[2]);
    m_manager.RememberScreenFocus(2);
    // Hiding c and moving away must not erase what screen 2 remembers; c is shown again before the
    // key arrives.
    m_probes[2]->SetVisible(false);
    m_manager.ValidateKeyboardFocus(); // moves on to a
    m_probes[2]->SetVisible(true);
    m_manager.SetFocusTo(m_probes[1]);
    m_probes[1]->SetVisible(false); // the focused element is hidden
    g_screen = 2;
    m_router.KeyDown(kEnter, 0, nullptr);
    EXPECT_EQ(Focused(), 'c');
    EXPECT_EQ(m_probes[2]->keys, std::vector<uint32_t>{kEnter});
    EXPECT_TRUE(m_probes[1]->keys.empty());
}

TEST_F(FocusRoutingTest, ATabbedPanelTakesTabButNotShiftTab)
{
    Load("<CGUITabbedPanel id=\"tabs\">"
         "<TAB/><CGUIButton id=\"t0\" min_width=\"20\" min_height=\"10\"/>"
         "<TAB/><CGUIButton id=\"t1\" min_width=\"20\" min_height=\"10\"/>"
         "<CGUIElement min_width=\"40\" min_height=\"20\"/><CGUIElement min_width=\"40\" min_height=\"20\"/>"
         "</CGUITabbedPanel>");
    auto* panel = Find<CGUITabbedPanel>(u"tabs");
    ASSERT_NE(panel, nullptr);
    auto* other = new CFocusProbe(u"z");
    std::unique_ptr<CFocusProbe> owner(other);
    m_manager.AddKeyboardFocusElement(other, true);
    // The panel put itself at the head of the chain as a tab stop.
    m_manager.MoveFocus(true);
    EXPECT_EQ(m_manager.GetKeyboardFocusElement(), panel);
    EXPECT_TRUE(panel->IsFocused());
    m_router.KeyDown(kTab, 0, nullptr);
    EXPECT_EQ(m_manager.GetKeyboardFocusElement(), panel);
    EXPECT_EQ(panel->GetCurrentTab(), 1);
    // The panel steps back from tab 1 to 0 but does not claim the key, so the focus also moves.
    // Going backward from the head wraps to the tail, where the probe was added.
    m_router.KeyDown(kTab, kShift, nullptr);
    EXPECT_EQ(panel->GetCurrentTab(), 0);
    EXPECT_EQ(m_manager.GetKeyboardFocusElement(), other);
    // owner deletes the probe when the test body ends, while m_manager lives on in the fixture, so
    // the entry must go first.
    m_manager.RemoveKeyboardFocusElement(other);
}

} // namespace
