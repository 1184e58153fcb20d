/*
 * Exercises a tabbed panel from its layout text down to its pixels: building, switching, hiding,
 * pointer lookups, keyboard focus and unlinking. Trees come from the fixture's Load, either with
 * the three tabs of LoadThree or with a layout of the test's own; panels built directly serve
 * where no tree is needed. Keys, bus messages, SelectTab calls and clicks drive the panel, and
 * Current then checks that buttons, child list and page agree on one tab. A Load replaces the tree
 * before it, so a panel pointer is good only until the next one.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/KeyboardFocusManager.h"

#include <string>
#include <vector>

namespace {

// The key codes must fit in eight bits, because SwitchCase keeps them in the low byte of an input.
constexpr uint32_t kTab = 15;
constexpr uint32_t kLeft = 75;
constexpr uint32_t kRight = 77;
// The modifier as KeyDown takes it; in a SwitchCase input it stands shifted left by 8, above the
// key code.
constexpr uint32_t kShift = 0x200;

// The TAB tag has to come right before its button, since the panel takes the next element as that
// tab's button. Without a message the tag is bare and the tab can be reached only by index, key or
// click. The 20 by 10 minimum enters the size sums below.
std::string TabButton(int i, const char* message = nullptr)
{
    const std::string tab = message ? std::string("<TAB id=\"") + message + "\"/>" : std::string("<TAB/>");
    return tab + "<CGUIButton id=\"t" + std::to_string(i) + "\" min_width=\"20\" min_height=\"10\"/>";
}

std::string Page(int i, int w = 60, int h = 30)
{
    return "<CGUIElement id=\"p" + std::to_string(i) + "\" min_width=\"" + std::to_string(w) + "\" min_height=\"" +
           std::to_string(h) + "\"/>";
}

// Only the first character of the prefix is used: Id("t", 10) gives u"t10", the id that
// TabButton(10) writes.
std::u16string Id(const char* prefix, int i)
{
    std::u16string id(1, char16_t(prefix[0]));
    for (char c : std::to_string(i))
        id += char16_t(c);
    return id;
}

// Colour profile 0 (its built-in colours tell focus and background apart)
// while it lives; the profile before comes back after.
class ProfileZero {
public:
    // The old profile is read in the initialiser, before the body switches to 0. An instance has
    // to exist before the panel is drawn, or the pixels would show the other profile's colours.
    ProfileZero() : m_before(GetColorManager().GetCurrentProfile()) { GetColorManager().SetCurrentProfile(0); }
    ~ProfileZero() { GetColorManager().SetCurrentProfile(m_before); }
    ProfileZero(const ProfileZero&) = delete;
    ProfileZero& operator=(const ProfileZero&) = delete;

private:
    uint32_t m_before;
};

class TabbedPanelTest : public GUIToolkitFixture {
protected:
    // Three tabs (kHardwareTab, kPlaybackTab, kLibraryTab) over three pages.
    CGUITabbedPanel* LoadThree()
    {
        // The middle page is larger than the two others, which lets the tests tell whether the
        // panel sizes itself by its current page or by the largest one.
        Load("<CGUITabbedPanel id=\"tabs\">" + TabButton(0, "kHardwareTab") + Page(0) + TabButton(1, "kPlaybackTab") +
             Page(1, 80, 40) + TabButton(2, "kLibraryTab") + Page(2) + "</CGUITabbedPanel>");
        return Find<CGUITabbedPanel>(u"tabs");
    }
    // The current tab, checked against the buttons (only its own is on) and
    // the child list (the tab row and that tab's page).
    int Current(CGUITabbedPanel* panel)
    {
        const int current = panel->GetCurrentTab();
        for (int i = 0; i < panel->GetTabCount(); ++i)
            EXPECT_EQ(panel->GetTabButton(i)->IsOn(), i == current) << "button " << i;
        // The pages of the other tabs are not children of the panel, though GetTabPage and
        // FindBuiltElement still reach them.
        const GUIChildList expected{panel->GetTabRow(), panel->GetTabPage(current)};
        EXPECT_EQ(panel->GetChildren(), expected);
        EXPECT_EQ(panel->GetCurrentTabPage(), panel->GetTabPage(current));
        return current;
    }
};

TEST_F(TabbedPanelTest, TabTagsMakeButtonsAndOtherChildrenPages)
{
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetTabCount(), 3);
    EXPECT_EQ(panel->GetTabPageCount(), 3);
    EXPECT_EQ(panel->GetTabRow()->GetChildren(),
              (GUIChildList{FindBuiltElement(u"t0"), FindBuiltElement(u"t1"), FindBuiltElement(u"t2")}));
    EXPECT_EQ(panel->GetTabMessage(0), kHardwareTab);
    EXPECT_EQ(panel->GetTabMessage(1), kPlaybackTab);
    EXPECT_EQ(panel->GetTabMessage(2), kLibraryTab);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(panel->GetTabButton(i)->GetEvent(0), kTabButtonEvent);
    EXPECT_EQ(Current(panel), 0);
    // Sizes: the widest and tallest page, the tab row, pads 4.
    EXPECT_EQ(panel->GetWidth(), 80 + 2 * 4);
    EXPECT_EQ(panel->GetHeight(), 10 + 2 * 4 + 40);
    // The tab row sits above the page.
    EXPECT_LT(panel->GetTabRow()->GetRect().top, FindBuiltElement(u"p0")->GetRect().top);
}

// One row of the switching test: inputs played in order on a fresh panel that starts at tab 0, the
// tab expected at the end, and the result of the last key or message. A SelectTab input returns
// nothing and leaves that result as it was.
struct SwitchCase {
    const char* name;
    std::vector<std::pair<char, uint32_t>> inputs; // 'k' key with modifiers, 'm' message id, 's' SelectTab
    int expected;
    bool lastHandled;
};

TEST_F(TabbedPanelTest, KeysMessagesAndSelectSwitchTabs)
{
    const std::vector<SwitchCase> cases = {
        {"Right arrow", {{'k', kRight}}, 1, true},
        {"Right wraps", {{'k', kRight}, {'k', kRight}, {'k', kRight}}, 0, true},
        {"Left wraps to the last", {{'k', kLeft}}, 2, true},
        {"Tab is the next tab, handled", {{'k', kTab}}, 1, true},
        {"Shift+Tab is the previous tab, unhandled", {{'s', 1}, {'k', kTab | (kShift << 8)}}, 0, false},
        {"a tab's message selects it", {{'m', kLibraryTab}}, 2, true},
        {"SelectTab", {{'s', 1}}, 1, true},
        {"SelectTab -1 does nothing", {{'s', 2}, {'s', uint32_t(-1)}}, 2, true},
        {"other keys are not handled", {{'k', 28}}, 0, false},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading again for each case puts the panel back at tab 0, so no case depends on the one
        // before.
        CGUITabbedPanel* panel = LoadThree();
        ASSERT_NE(panel, nullptr);
        // Starts as true so that cases made of SelectTab alone, which never assign it, can expect
        // true.
        bool handled = true;
        for (const auto& input : c.inputs) {
            // Unpacks key and modifiers: Shift+Tab is stored as 0x2000F, giving key 0x0F and
            // modifiers 0x200. For 's' the cast back to a signed number turns uint32_t(-1) into -1
            // again.
            if (input.first == 'k')
                handled = panel->KeyDown(input.second & 0xFF, input.second >> 8, nullptr);
            else if (input.first == 'm')
                handled = SendInternalMessage(static_cast<int32_t>(input.second), reinterpret_cast<void*>(1), nullptr);
            else
                panel->SelectTab(static_cast<int32_t>(input.second));
        }
        EXPECT_EQ(Current(panel), c.expected);
        EXPECT_EQ(handled, c.lastHandled);
    }
}

TEST_F(TabbedPanelTest, HiddenTabsAreSteppedOver)
{
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    panel->HideTab(kPlaybackTab); // the middle tab; selects tab 0
    EXPECT_FALSE(panel->GetTabButton(1)->TakesUpSpace());
    EXPECT_FALSE(panel->GetTabButton(1)->IsVisible());
    EXPECT_EQ(Current(panel), 0);
    // With tab 1 hidden, Right goes from 0 straight to 2.
    panel->KeyDown(kRight, 0, nullptr);
    EXPECT_EQ(Current(panel), 2);
    panel->SelectTab(0);
    panel->KeyDown(kLeft, 0, nullptr);
    EXPECT_EQ(Current(panel), 2);
    panel->ShowTab(kPlaybackTab);
    EXPECT_TRUE(panel->GetTabButton(1)->TakesUpSpace());
    // From tab 2, Left now stops at 1; were that tab still hidden, it would go on to 0.
    panel->KeyDown(kLeft, 0, nullptr);
    EXPECT_EQ(Current(panel), 1);
}

TEST_F(TabbedPanelTest, HidingTheFirstTabWhileCurrentSelectsTheSecond)
{
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    // Hiding the current tab must move the selection, here to the next one because no tab comes
    // before it.
    panel->HideTab(kHardwareTab);
    EXPECT_EQ(Current(panel), 1);
    panel->HideTab(kMixerTab); // no such tab
    EXPECT_EQ(Current(panel), 1);
}

TEST_F(TabbedPanelTest, TabWalkingEndsWhenNoTabQualifies)
{
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    // The flag is cleared on the buttons directly rather than through HideTab, which would also
    // change the selection. Tab 0 stays current while the search finds no candidate, so a walk
    // without an end condition would circle for ever.
    for (int i = 0; i < 3; ++i)
        panel->GetTabButton(i)->SetTakesUpSpace(false);
    EXPECT_EQ(panel->NextTab(true), -1);
    EXPECT_EQ(panel->NextTab(false), -1);
    // The arrow counts as handled even though there is no tab to move to.
    EXPECT_TRUE(panel->KeyDown(kRight, 0, nullptr));
    EXPECT_EQ(Current(panel), 0);
    // Only the current tab qualifies: it stays.
    panel->GetTabButton(0)->SetTakesUpSpace(true);
    EXPECT_EQ(panel->NextTab(true), 0);
    EXPECT_EQ(panel->NextTab(false), 0);

    // A panel without any tab must survive the same calls: no next tab, Shift+Tab unhandled, and
    // -1 as the current tab.
    CGUITabbedPanel empty;
    EXPECT_EQ(empty.NextTab(true), -1);
    EXPECT_FALSE(empty.KeyDown(kTab, kShift, nullptr));
    EXPECT_EQ(empty.GetCurrentTab(), -1);
}

TEST_F(TabbedPanelTest, TabTagsBeyondTheTenthAreIgnoredWithTheirButton)
{
    std::string xml = "<CGUITabbedPanel id=\"tabs\">";
    for (int i = 0; i < 10; ++i)
        xml += TabButton(i);
    // Twelve tabs in all, t0 to t11. The last two carry messages so that the test can also check
    // that these were not registered.
    xml += TabButton(10, "kMixerTab") + TabButton(11, "kDisplayTab") + Page(0) + Page(1) + "</CGUITabbedPanel>";
    Load(xml);
    auto* panel = Find<CGUITabbedPanel>(u"tabs");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetTabCount(), CGUITabbedPanel::kMaxTabs);
    EXPECT_EQ(panel->GetTabRow()->GetChildren().size(), 10u);
    EXPECT_NE(FindBuiltElement(Id("t", 9)), nullptr);
    // A child the panel refuses is taken out of the id map and deleted by the tree builder, so a
    // null here means the button was turned away.
    EXPECT_EQ(FindBuiltElement(Id("t", 10)), nullptr);
    EXPECT_EQ(FindBuiltElement(Id("t", 11)), nullptr);
    // The pages after them are still pages.
    EXPECT_EQ(panel->GetTabPageCount(), 2);
    // The ignored tabs' messages select nothing.
    panel->SelectTab(1);
    // Tab 1 was selected beforehand so that a wrong jump to the first tab would show as well.
    SendInternalMessage(kMixerTab, reinterpret_cast<void*>(1), nullptr);
    SendInternalMessage(kDisplayTab, reinterpret_cast<void*>(1), nullptr);
    EXPECT_EQ(panel->GetCurrentTab(), 1);
}

TEST_F(TabbedPanelTest, ATabFollowedByAnotherElementIsDropped)
{
    // The first TAB is followed by a plain element where its button should be. Both are dropped,
    // and the next tab becomes tab 0 with its own message.
    Load("<CGUITabbedPanel id=\"tabs\"><TAB id=\"kHardwareTab\"/>" + Page(9) + TabButton(0, "kPlaybackTab") +
         Page(0) + "</CGUITabbedPanel>");
    auto* panel = Find<CGUITabbedPanel>(u"tabs");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(FindBuiltElement(u"p9"), nullptr);
    EXPECT_EQ(panel->GetTabCount(), 1);
    EXPECT_EQ(panel->GetTabMessage(0), kPlaybackTab);
    EXPECT_EQ(panel->GetTabPageCount(), 1);
    SendInternalMessage(kHardwareTab, reinterpret_cast<void*>(1), nullptr);
    EXPECT_EQ(Current(panel), 0);
}

TEST_F(TabbedPanelTest, AClickOnATabButtonSelectsItAndSendsNothing)
{
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    CRecordingReceiver receiver({1, 2, kUnknown});
    // Runs backwards because tab 0 is current after loading: each click then changes the tab, and
    // the loop ends on tab 0, which the next check needs.
    for (int tab : {2, 1, 0}) {
        SCOPED_TRACE(tab);
        const CBigRect r = panel->GetTabButton(tab)->GetRect();
        Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        EXPECT_EQ(Current(panel), tab);
        EXPECT_TRUE(panel->GetTabButton(tab)->IsOn());
    }
    EXPECT_TRUE(receiver.records.empty());
    // Latching: a second click on the current tab keeps it on.
    const CBigRect first = panel->GetTabButton(0)->GetRect();
    Click((first.left + first.right) / 2, (first.top + first.bottom) / 2);
    EXPECT_EQ(Current(panel), 0);
    // A press on the page does not change the tab.
    const CBigRect page = FindBuiltElement(u"p0")->GetRect();
    Click(page.left + 1, page.top + 1);
    EXPECT_EQ(Current(panel), 0);
}

TEST_F(TabbedPanelTest, PointerLookupsSearchTheCurrentPageOnly)
{
    // The first page is an 80 by 40 container around a 20 by 10 button, which leaves room inside
    // the page where no element lies.
    Load("<CGUITabbedPanel id=\"tabs\">" + TabButton(0) + TabButton(1) +
         "<CGUIHorizontalFlowContainer id=\"page\" resizable_h=\"false\" resizable_v=\"false\" min_width=\"80\" "
         "min_height=\"40\"><CGUIButton id=\"inner\" min_width=\"20\" min_height=\"10\"/>"
         "</CGUIHorizontalFlowContainer>" +
         Page(1) + "</CGUITabbedPanel>");
    auto* panel = Find<CGUITabbedPanel>(u"tabs");
    ASSERT_NE(panel, nullptr);
    CGUIElement* inner = FindBuiltElement(u"inner");
    const CBigRect button = panel->GetTabButton(1)->GetRect();
    const CBigRect innerRect = inner->GetRect();
    const CBigRect page = FindBuiltElement(u"page")->GetRect();
    // Guards the third case below: its point, one pixel above the page's bottom edge, misses the
    // inner button only if the page is taller than it.
    ASSERT_GT(page.bottom - page.top, innerRect.bottom - innerRect.top);
    struct Case {
        const char* name;
        SGUIPoint point;
        CGUIElement* element;
        CGUIElement* container;
    };
    // The panel answers for its tab buttons itself, and also for empty spots of the page; only an
    // element inside the page is returned in its own right.
    const Case cases[] = {
        {"a tab button", {button.left + 1, button.top + 1}, panel, panel},
        {"an element of the page", {innerRect.left + 1, innerRect.top + 1}, inner, inner},
        {"the page where it has no element", {innerRect.left + 1, page.bottom - 1}, panel, panel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel->ElementAt(&c.point), c.element);
        EXPECT_EQ(panel->FindLayoutContainerAt(&c.point), c.container);
    }
}

TEST_F(TabbedPanelTest, SwitchingRedrawsThePanel)
{
    const ProfileZero profile;
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    // Taken before the switch and still valid after it, because the panel's size already allows
    // for the larger page.
    const CBigRect r = panel->GetRect();
    const uint32_t background = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBPanelBackground"));
    panel->SelectTab(1);
    // The panel background under the new (larger) page's padding.
    EXPECT_EQ(LayerPixel(r.left + 10, r.bottom - 2), background & 0xFFFFFF);
    // LayerPixel returns 0 when there is no layer to read, so a black background would let the
    // check above pass with nothing drawn.
    EXPECT_NE(background & 0xFFFFFF, 0u);
    EXPECT_GT(MainDirtyRectCount(), 0u);
}

TEST_F(TabbedPanelTest, APanelIsATabStopOfTheFocusChainWhileItLives)
{
    CKeyboardFocusManager manager;
    // The panels find the manager through this global while they are constructed, so it has to be
    // set before the first one is made.
    gKeyboardFocusManager = &manager;
    {
        // The inner block ends both panels while the manager still exists, which lets the test see
        // them leave the chain.
        CGUITabbedPanel first;
        CGUITabbedPanel second;
        EXPECT_EQ(manager.ItemCount(), 2u);
        manager.MoveFocus(true);
        EXPECT_EQ(manager.GetKeyboardFocusElement(), nullptr); // not shown
        // Attaching without a parent shows the panel as a root, and only a shown panel can take
        // the focus.
        second.AttachToParent(nullptr);
        manager.MoveFocus(true);
        EXPECT_EQ(manager.GetKeyboardFocusElement(), &second); // at the head
        EXPECT_TRUE(second.IsFocused());
    }
    EXPECT_EQ(manager.ItemCount(), 0u);
    EXPECT_EQ(manager.GetKeyboardFocusElement(), nullptr);
    // The manager is a local variable, so the global must be cleared before it goes out of scope.
    // An ASSERT that returned early from this test would skip the line.
    gKeyboardFocusManager = nullptr;
}

} // namespace

namespace {

TEST_F(TabbedPanelTest, TheFocusShowsAsAFrameRoundTheTabRow)
{
    const ProfileZero profile;
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    const CBigRect row = panel->GetTabRow()->GetRect();
    const uint32_t focus = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBFocusSelectedBG"));
    // Draws the panel into the layer by hand, so the pixels read next reflect the focus state just
    // set without waiting for a tick.
    auto redraw = [&] {
        BeginLayerDraw();
        panel->Draw();
        EndLayerDraw();
    };
    panel->SetFocused(true);
    EXPECT_TRUE(panel->IsFocused());
    redraw();
    EXPECT_EQ(LayerPixel(row.left, row.top), focus & 0xFFFFFF);
    // The right and bottom edges are exclusive, so the last pixel of the frame lies one inside
    // them. Together the two corners show that the frame spans the whole row.
    EXPECT_EQ(LayerPixel(row.right - 1, row.bottom - 1), focus & 0xFFFFFF);
    panel->SetFocused(false);
    redraw();
    EXPECT_NE(LayerPixel(row.left, row.top), focus & 0xFFFFFF);
}

TEST_F(TabbedPanelTest, UnlinkingLeavesAnEmptyPanel)
{
    CGUITabbedPanel* panel = LoadThree();
    ASSERT_NE(panel, nullptr);
    // Collected before ClearPages, since afterwards the panel no longer knows its buttons and
    // pages, and the test has to delete them.
    std::vector<CGUIElement*> unlinked;
    for (int i = 0; i < 3; ++i) {
        unlinked.push_back(panel->GetTabButton(i));
        unlinked.push_back(panel->GetTabPage(i));
    }
    panel->ClearPages();
    EXPECT_EQ(panel->GetTabCount(), 0);
    EXPECT_EQ(panel->GetTabPageCount(), 0);
    EXPECT_EQ(panel->GetCurrentTab(), -1);
    EXPECT_EQ(panel->GetCurrentTabPage(), nullptr);
    EXPECT_EQ(panel->GetChildren(), GUIChildList{panel->GetTabRow()});
    EXPECT_TRUE(panel->GetTabRow()->GetChildren().empty());
    EXPECT_FALSE(unlinked[0]->IsShown() && unlinked[1]->IsShown());
    // Unlinked elements belong to whoever rebuilds the tree.
    for (CGUIElement* element : unlinked) {
        EXPECT_TRUE(element->GetHolders().empty());
        delete element;
    }
    panel->SelectTab(0); // no tab: nothing breaks
    // The index is stored even without a tab behind it: the current tab goes from -1 to 0.
    EXPECT_EQ(panel->GetCurrentTab(), 0);
    // The tab messages left the bus with their tabs: once the panel is
    // gone a send of one reaches nothing (under the address sanitizer a
    // receiver left behind is a use after free).
    m_router.SetRoot(nullptr);
    // The router lets go of the tree before it is destroyed. TearDown repeats both steps, which
    // then find nothing left to do.
    m_root.reset();
    EXPECT_FALSE(SendInternalMessage(kHardwareTab, reinterpret_cast<void*>(1), nullptr));
}

} // namespace
