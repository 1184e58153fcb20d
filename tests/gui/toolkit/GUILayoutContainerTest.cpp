/*
 * Checks how containers measure and place their children, switch pages, put off relayouts to the
 * tick, select a child by value and pop up. Placement tests are tables that run a bare container
 * and compare child rectangles. The later tests load a layout into the fixture, send messages or
 * change a child, and then tick, because the resulting layout and drawing work is done there.
 * Small counting subclasses reveal how often a container is laid out or an element drawn, which
 * the final rectangles would not show.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIHorizontalArrayContainer.h"
#include "gui/toolkit/GUIPopupFlowContainer.h"
#include "gui/toolkit/GUITextButton.h"

#include <atomic>
#include <string>
#include <vector>

namespace {
// The defaults describe a fixed child that takes up space, so a plain row needs just two numbers.
// For a horizontally resizable child the width also serves as its minimum width.
struct ChildSpec {
    int32_t w;
    int32_t h;
    bool resizableH = false;
    bool resizableV = false;
    bool takesUpSpace = true;
};

struct Placed {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// Adds the children first and sets the bounds last, as that call gives them their final
// rectangles. The results are in the order of the specs.
template <class Flow>
std::vector<Placed> Place(Flow& flow, const std::vector<ChildSpec>& specs, int32_t width, int32_t height)
{
    std::vector<CGUIElement*> children;
    for (const ChildSpec& s : specs) {
        auto* e = new CGUIElement();
        SGUIAttributes a;
        a.Add(u"min_width", std::u16string(u"") + char16_t(0)); // placeholder, replaced below
        e->SetSize(s.w, s.h);
        e->SetResizable(s.resizableH, s.resizableV);
        if (s.resizableH) {
            SGUIAttributes m;
            m.Add(u"min_width", [&] {
                std::string t = std::to_string(s.w);
                return std::u16string(t.begin(), t.end());
            }());
            e->ApplyAttributes(m);
            // Set once more after the attributes, so that the flags of the spec hold whatever
            // applying them did.
            e->SetResizable(true, s.resizableV);
        }
        if (!s.takesUpSpace)
            e->SetTakesUpSpace(false);
        flow.AddChild(e);
        children.push_back(e);
    }
    flow.SetBounds(0, 0, width, height);
    std::vector<Placed> out;
    for (CGUIElement* e : children) {
        const CBigRect r = e->GetRect();
        out.push_back(Placed{r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    return out;
}

void ExpectPlaced(const std::vector<Placed>& got, const std::vector<Placed>& want, const char* name)
{
    // A failed ASSERT leaves just this helper, not the calling test. It keeps the loop from
    // reading past the shorter list, and the caller goes on to its next case.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].left, want[i].left) << name << " child " << i << " left";
        EXPECT_EQ(got[i].top, want[i].top) << name << " child " << i << " top";
        EXPECT_EQ(got[i].width, want[i].width) << name << " child " << i << " width";
        EXPECT_EQ(got[i].height, want[i].height) << name << " child " << i << " height";
    }
}
} // namespace

// ---- flow measure and placement ----

TEST(GUIFlowLayout, HorizontalPlacementTable)
{
    // The alignment numbers are 0 for left or top, 1 for right or bottom, 2 for centre and 3 for
    // fill. Right: 100 - 5 - 30 = 65. Centre: (100 - 30) / 2 = 35. Fill shares the 70 free pixels
    // between two gaps, giving 0, 45 and 90. Two resizable children share 121 - 20 = 101 pixels,
    // and the first gets the odd one: 61 and 60. In the squeezed row the first child is expected
    // at (60 - 80) / 2 = -10 and the second at -10 + 40 - 24 = 6.
    struct Case {
        const char* name;
        int32_t halign, valign, hpad, vpad, hgap;
        std::vector<ChildSpec> children;
        int32_t width, height;
        std::vector<Placed> expected;
    } cases[] = {
        {"left with pads and gap", 0, 0, 5, 2, 3, {{10, 5}, {20, 8}}, 100, 20, {{5, 2, 10, 5}, {18, 2, 20, 8}}},
        {"right", 1, 0, 5, 0, 0, {{10, 5}, {20, 5}}, 100, 20, {{65, 0, 10, 5}, {75, 0, 20, 5}}},
        {"center", 2, 0, 0, 0, 0, {{10, 5}, {20, 5}}, 100, 20, {{35, 0, 10, 5}, {45, 0, 20, 5}}},
        {"fill spacing 35", 3, 0, 0, 0, 0, {{10, 5}, {10, 5}, {10, 5}}, 100, 20,
         {{0, 0, 10, 5}, {45, 0, 10, 5}, {90, 0, 10, 5}}},
        {"fill one child is centred", 3, 0, 0, 0, 0, {{10, 5}}, 100, 20, {{45, 0, 10, 5}}},
        {"fill two resizable share 101", 3, 0, 0, 0, 0, {{10, 5, true}, {10, 5, true}}, 121, 20,
         {{0, 0, 61, 5}, {61, 0, 60, 5}}},
        {"valign center", 0, 2, 0, 0, 0, {{10, 8}}, 100, 20, {{0, 6, 10, 8}}},
        {"valign bottom", 0, 1, 0, 3, 0, {{10, 8}}, 100, 20, {{0, 9, 10, 8}}},
        {"valign fill stretches vertically resizable", 0, 3, 0, 2, 0, {{10, 8, false, true}}, 100, 20,
         {{0, 2, 10, 16}}},
        {"no space child overlaps the next", 0, 0, 0, 0, 0, {{10, 5}, {10, 5, false, false, false}, {10, 5}}, 100, 20,
         {{0, 0, 10, 5}, {10, 0, 10, 5}, {10, 0, 10, 5}}},
        {"center wider than container squeezes", 2, 0, 2, 0, 0, {{40, 5}, {40, 5}}, 60, 20,
         {{-10, 0, 40, 5}, {6, 0, 40, 5}}}, // start at hpad, spacing (60 - 84) / 1
    };
    for (const Case& c : cases) {
        CGUIHorizontalFlowContainer flow;
        flow.SetHAlign(c.halign);
        flow.SetVAlign(c.valign);
        flow.SetPadding(c.hpad, c.vpad);
        flow.SetGaps(c.hgap, 0);
        ExpectPlaced(Place(flow, c.children, c.width, c.height), c.expected, c.name);
    }
}

TEST(GUIFlowLayout, VerticalPlacementTable)
{
    // Bottom: 100 - 5 - 13 = 82. Right: 50 - 4 - 10 = 36. A centred column that is too tall sticks
    // out evenly, (20 - 30) / 2 = -5, and is not squeezed as a centred row is. Fill expects other
    // numbers than the row as well: the second child is at 10 + 23 = 33, where 23 is a third of
    // the 70 free pixels, and the last one ends at the container's bottom. A child wider than the
    // container keeps its 80 pixels.
    struct Case {
        const char* name;
        int32_t halign, valign, hpad, vpad, vgap;
        std::vector<ChildSpec> children;
        int32_t width, height;
        std::vector<Placed> expected;
    } cases[] = {
        {"top with pads and gap", 0, 0, 3, 4, 2, {{10, 5}, {20, 8}}, 50, 100, {{3, 4, 10, 5}, {3, 11, 20, 8}}},
        {"bottom", 0, 1, 0, 5, 0, {{10, 5}, {10, 8}}, 50, 100, {{0, 82, 10, 5}, {0, 87, 10, 8}}},
        {"center taller than container", 0, 2, 0, 0, 0, {{10, 15}, {10, 15}}, 50, 20, {{0, -5, 10, 15}, {0, 10, 10, 15}}},
        {"fill spacing", 0, 3, 0, 0, 0, {{10, 10}, {10, 10}, {10, 10}}, 50, 100,
         {{0, 0, 10, 10}, {0, 33, 10, 10}, {0, 90, 10, 10}}},
        {"halign center", 2, 0, 0, 0, 0, {{10, 10}}, 50, 100, {{20, 0, 10, 10}}},
        {"halign right", 1, 0, 4, 0, 0, {{10, 10}}, 50, 100, {{36, 0, 10, 10}}},
        {"width limited to the container", 0, 0, 0, 0, 0, {{80, 10}}, 50, 100, {{0, 0, 80, 10}}},
    };
    for (const Case& c : cases) {
        CGUIVerticalFlowContainer flow;
        flow.SetHAlign(c.halign);
        flow.SetVAlign(c.valign);
        flow.SetPadding(c.hpad, c.vpad);
        flow.SetGaps(0, c.vgap);
        ExpectPlaced(Place(flow, c.children, c.width, c.height), c.expected, c.name);
    }
}

TEST(GUIFlowLayout, MeasuredSizesOfEmptyAndFilledFlows)
{
    // With no children just the padding on both sides is left: 2 * 6 = 12 by 2 * 4 = 8.
    CGUIHorizontalFlowContainer empty;
    empty.SetPadding(6, 4);
    empty.Relayout();
    EXPECT_EQ(empty.GetNaturalWidth(), 12);
    EXPECT_EQ(empty.GetNaturalHeight(), 8);
    EXPECT_TRUE(empty.IsEmptyContainer());

    CGUIVerticalFlowContainer emptyV;
    emptyV.SetPadding(6, 4);
    emptyV.Relayout();
    EXPECT_EQ(emptyV.GetNaturalWidth(), 12);
    EXPECT_EQ(emptyV.GetNaturalHeight(), 8);

    CGUIHorizontalFlowContainer row;
    row.SetPadding(5, 2);
    row.SetGaps(3, 0);
    for (int w : {10, 20, 30}) {
        auto* e = new CGUIElement();
        e->SetSize(w, w / 2);
        row.AddChild(e);
    }
    // The row is measured although Relayout was not called, so adding children must have updated
    // it. Widths add up with two gaps between three children, while the height is that of the
    // tallest child, 15, plus twice the padding of 2.
    EXPECT_EQ(row.GetWidth(), 5 + 10 + 3 + 20 + 3 + 30 + 5);
    EXPECT_EQ(row.GetHeight(), 15 + 4);
    EXPECT_EQ(row.GetFixedLength(), 76);
    EXPECT_EQ(row.GetCountedNumber(), 3);
    // Walks a copy of the list, because RemoveChild changes the container's own. Removing a child
    // does not delete it, so the loop does.
    for (CGUIElement* e : std::vector<CGUIElement*>(row.GetChildren())) {
        row.RemoveChild(e);
        delete e;
    }
}

// ---- layout container attributes ----

TEST(GUILayoutAttributes, BorderWidthIsPartOfThePadding)
{
    std::unique_ptr<CGUIElement> tree =
        BuildElementTree("<CGUIHorizontalFlowContainer borderwidth=\"3\" hpad=\"5\" vpad=\"1\"/>");
    auto* flow = dynamic_cast<CGUILayoutContainer*>(tree.get());
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->GetHPad(), 8);
    EXPECT_EQ(flow->GetVPad(), 4);
    // The border's share is replaced and not added to: 5 + 3 = 8 becomes 5 + 1 = 6, and 1 + 3 = 4
    // becomes 1 + 1 = 2.
    flow->SetBorder(0, 1);
    EXPECT_EQ(flow->GetHPad(), 6);
    EXPECT_EQ(flow->GetVPad(), 2);
}

TEST(GUILayoutAttributes, AlignmentTextsAndGradientStops)
{
    // The words must be in capitals. Other text, even lower case center, falls through to 3, which
    // is fill. Both attributes take the words of either direction, so halign TOP is 0 as well.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"LEFT", 0}, {"TOP", 0}, {"RIGHT", 1}, {"BOTTOM", 1}, {"CENTER", 2}, {"center", 3}, {"x", 3}};
    for (const Case& c : cases) {
        std::unique_ptr<CGUIElement> tree = BuildElementTree(std::string("<CGUIVerticalFlowContainer halign=\"") +
                                                             c.text + "\" valign=\"" + c.text + "\"/>");
        auto* flow = dynamic_cast<CGUILayoutContainer*>(tree.get());
        ASSERT_TRUE(flow);
        EXPECT_EQ(flow->GetHAlign(), c.value) << c.text;
        EXPECT_EQ(flow->GetVAlign(), c.value) << c.text;
    }
    std::unique_ptr<CGUIElement> tree =
        BuildElementTree("<CGUIVerticalFlowContainer gradient=\"0xFF0000,0x00FF00,0x0000FF\"/>");
    auto* flow = dynamic_cast<CGUILayoutContainer*>(tree.get());
    ASSERT_TRUE(flow);
    EXPECT_TRUE(flow->HasBackground());
    // Colours given without positions are spread evenly over 0 to 100, so three of them land on 0,
    // 50 and 100.
    EXPECT_EQ(flow->GetGradient().count, 3);
    EXPECT_EQ(flow->GetGradient().stops[0], 0);
    EXPECT_EQ(flow->GetGradient().stops[1], 50);
    EXPECT_EQ(flow->GetGradient().stops[2], 100);
}

// ---- pages, deferred relayout ----

class GUILayoutFixture : public GUIToolkitFixture {};

TEST_F(GUILayoutFixture, ActionPagesAreSwitchedByMessages)
{
    Load("<CGUIVerticalFlowContainer id=\"Root\" hpad=\"2\" vpad=\"2\">"
         "<CGUIHorizontalFlowContainer id=\"Pages\">"
         "<ACTION id=\"kPlaybackTab\"><CGUIElement id=\"P0\" min_width=\"10\" min_height=\"10\"/></ACTION>"
         "<ACTION id=\"kLibraryTab,kDefaultAction\"><CGUIElement id=\"P1\" min_width=\"20\" min_height=\"10\"/></ACTION>"
         "<ACTION id=\"kLibraryTab\"><CGUIElement id=\"P2\" min_width=\"30\" min_height=\"10\"/></ACTION>"
         "</CGUIHorizontalFlowContainer></CGUIVerticalFlowContainer>",
         20, 20);
    auto* pages = Find<CGUILayoutContainer>(u"Pages");
    auto* p0 = FindBuiltElement(u"P0");
    auto* p1 = FindBuiltElement(u"P1");
    auto* p2 = FindBuiltElement(u"P2");
    EXPECT_EQ(pages->GetPageCount(), 3);
    EXPECT_EQ(pages->GetCurrentPage(), 2) << "the last page is current after loading";
    Tick();
    EXPECT_TRUE(p2->IsShown());

    // What it holds does not matter. The messages need a pointer that is not null, because null
    // data asks for the kDefaultAction page.
    int marker = 1;
    SendInternalMessage(kPlaybackTab, &marker, nullptr);
    // The page number changes while the message is being sent, but which elements are shown is
    // checked after a tick.
    EXPECT_EQ(pages->GetCurrentPage(), 0);
    Tick();
    EXPECT_TRUE(p0->IsShown());
    EXPECT_FALSE(p2->IsShown());
    EXPECT_EQ(pages->GetActionEvent(), kPlaybackTab);

    SendInternalMessage(kLibraryTab, &marker, nullptr);
    Tick();
    EXPECT_EQ(pages->GetCurrentPage(), 1) << "the first ACTION listing the message wins";
    EXPECT_TRUE(p1->IsShown());

    // Goes back to the first page, so that the message with null data has a switch to make.
    SendInternalMessage(kPlaybackTab, &marker, nullptr);
    Tick();
    SendInternalMessage(kLibraryTab, nullptr, nullptr);
    Tick();
    EXPECT_EQ(pages->GetCurrentPage(), 1) << "null data selects the kDefaultAction page";

    SendInternalMessage(kDisplayTab, &marker, nullptr);
    Tick();
    EXPECT_EQ(pages->GetCurrentPage(), 1) << "a message no ACTION lists changes nothing";
}

TEST_F(GUILayoutFixture, ActionPagesFollowAUserIOOutput)
{
    CValueController controller;
    // The output is already on when the layout is loaded, so the pages have to pick up a value
    // that was there before them.
    controller.value = 1;
    RegisterUserOutputController(kPlay, &controller, 0, kDefaultDecks);
    Tick();
    Load("<CGUIHorizontalFlowContainer id=\"Pages\">"
         "<ACTION userio_output=\"kPlay\" deck_id=\"0\" state=\"off\"><CGUIElement id=\"Off\" min_width=\"5\" min_height=\"5\"/></ACTION>"
         "<ACTION userio_output=\"kPlay\" deck_id=\"0\" state=\"on\"><CGUIElement id=\"On\" min_width=\"5\" min_height=\"5\"/></ACTION>"
         "<ACTION userio_output=\"kPlay\" deck_id=\"0\" state=\"7\"><CGUIElement id=\"Seven\" min_width=\"5\" min_height=\"5\"/></ACTION>"
         "<ACTION userio_output=\"kPlay\" deck_id=\"0\" state=\"12\"><CGUIElement id=\"Twelve\" min_width=\"5\" min_height=\"5\"/></ACTION>"
         "</CGUIHorizontalFlowContainer>",
         20, 20);
    auto* pages = Find<CGUILayoutContainer>(u"Pages");
    EXPECT_EQ(pages->GetActions().size(), 3u) << "state 12 adds no action";
    Ticks(2);
    EXPECT_EQ(pages->GetCurrentPage(), 1);

    // The states off and on stand for the outputs 0 and 1, and a number stands for itself. Output
    // 12 comes right after 1 because it matches no action: the page must stay at 1.
    struct Case {
        int32_t value;
        int32_t page;
    } cases[] = {{0, 0}, {7, 2}, {1, 1}, {12, 1}, {0, 0}};
    for (const Case& c : cases) {
        controller.value = c.value;
        Ticks(2);
        EXPECT_EQ(pages->GetCurrentPage(), c.page) << "output " << c.value;
    }
    // The pages follow this output, so they go first. The controller is a local and has to be
    // unregistered before the test returns, or the hub would keep a pointer to a dead object.
    m_root.reset();
    UnregisterUserOutputController(kPlay, &controller, 0, kDefaultDecks);
}

namespace {
// Counts the layout runs of a row and otherwise behaves like one.
class CCountingFlow : public CGUIHorizontalFlowContainer {
public:
    void Relayout() override
    {
        ++relayouts;
        CGUIHorizontalFlowContainer::Relayout();
    }
    int relayouts = 0;
};
} // namespace

TEST_F(GUILayoutFixture, RelayoutIsDeferredToTheNextTickAndRunsOnce)
{
    Load("<CGUIVerticalFlowContainer id=\"Root\"/>", 20, 20);
    auto* root = Find<CGUIVerticalFlowContainer>(u"Root");
    auto* flow = new CCountingFlow();
    auto* a = new CGUIElement();
    a->SetSize(10, 10);
    flow->AddChild(a);
    root->AddChild(flow);
    root->AttachToParent(nullptr);
    root->RelayoutAndRedraw(true);
    // Uses up the relayouts caused by building the tree, so that the counter starts from a settled
    // layout.
    Tick();
    flow->relayouts = 0;

    // Counts relayout passes by their message. One pass may lay the container out more than once,
    // which is why its own counter is just required to reach 1.
    CRecordingReceiver passes({kChildHasChanged});
    a->ChildLayoutChanged(true);
    Tick();
    const int singleChange = flow->relayouts;
    EXPECT_GE(singleChange, 1);
    EXPECT_EQ(passes.Count(kChildHasChanged), 1u);

    flow->relayouts = 0;
    a->SetSize(30, 10);
    for (int i = 0; i < 5; ++i)
        a->ChildLayoutChanged(true);
    EXPECT_TRUE(flow->IsRelayoutPosted());
    EXPECT_EQ(flow->relayouts, 0) << "nothing happens before the tick";
    Tick();
    EXPECT_EQ(passes.Count(kChildHasChanged), 2u) << "five changes in one tick make one relayout pass";
    EXPECT_FALSE(flow->IsRelayoutPosted());
    EXPECT_EQ(flow->GetWidth(), 30);
    EXPECT_EQ(root->GetWidth(), 30) << "the size change reached the parent";
    // Remembered instead of being compared with a fixed number, since what matters is that an idle
    // tick adds nothing.
    const int afterChange = flow->relayouts;
    Tick();
    EXPECT_EQ(flow->relayouts, afterChange) << "no further relayout without a change";
}

TEST_F(GUILayoutFixture, ArrayContainerSelectsTheChildAtTheValue)
{
    Load("<CGUIHorizontalArrayContainer id=\"Array\" select_event=\"kCrossfader\" deselect_event=\"kPlay\">"
         "<CGUITextButton id=\"B0\" button_text=\"a\" momentary=\"true\"/><CGUITextButton id=\"B1\" button_text=\"b\" momentary=\"true\"/>"
         "<CGUITextButton id=\"B2\" button_text=\"c\" momentary=\"true\"/><CGUITextButton id=\"B3\" button_text=\"d\" momentary=\"true\"/>"
         "</CGUIHorizontalArrayContainer>",
         20, 20);
    auto* array = Find<CGUIHorizontalArrayContainer>(u"Array");
    CGUIButton* buttons[4] = {Find<CGUIButton>(u"B0"), Find<CGUIButton>(u"B1"), Find<CGUIButton>(u"B2"),
                              Find<CGUIButton>(u"B3")};
    // The value picks child floor(value * 4): 0.5 gives index 2 and 0 gives index 0. A value of 1
    // gives 4, one past the last child, so no button is on.
    SendUserIOMessage(kCrossfader, NewUserIOFloatMessage(kCrossfader, kDefaultDecks, 0.5f, 0));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i]->IsOn(), i == 2) << i;
    array->Select(1.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(buttons[i]->IsOn()) << i;
    array->Select(0.0f);
    EXPECT_TRUE(buttons[0]->IsOn());
    SendUserIOMessage(kPlay, NewUserIOIntMessage(kPlay, kDefaultDecks, 0, 1, 0));
    EXPECT_FALSE(buttons[0]->IsOn());
}

TEST_F(GUILayoutFixture, PopupFlowTakesPressesWhileUpAndAnswersTheQuery)
{
    Load("<CGUIVerticalFlowContainer id=\"Root\" min_width=\"400\" min_height=\"300\"/>", 0, 0);
    // The popup is a tree of its own beside the root and is owned by this test, not by the
    // fixture.
    std::unique_ptr<CGUIElement> popupTree = BuildElementTree(
        "<CGUIPopupFlowContainer id=\"Popup\" popup_message=\"kPlaybackTab\" is_popped_up_message=\"kLibraryTab\">"
        "<CGUITextButton id=\"Inside\" button_text=\"ok\"/></CGUIPopupFlowContainer>");
    auto* popup = dynamic_cast<CGUIPopupFlowContainer*>(popupTree.get());
    ASSERT_TRUE(popup);
    auto* inside = dynamic_cast<CGUIButton*>(FindBuiltElement(u"Inside"));
    int marker = 1;
    SendInternalMessage(kPlaybackTab, &marker, nullptr);
    EXPECT_TRUE(popup->IsPoppedUp());
    // While it is up the popup holds the router's drag element, so presses reach it first. It must
    // give that up when it closes, since the router would otherwise point to an element destroyed
    // with this test.
    EXPECT_EQ(m_router.GetDragElement(), popup);
    // The same message again must not close the popup; null data does that further down.
    SendInternalMessage(kPlaybackTab, &marker, nullptr);
    // The query is answered through its data pointer: the popup writes its state into this bool
    // during the call.
    bool up = false;
    SendInternalMessage(kLibraryTab, &up, nullptr);
    EXPECT_TRUE(up);
    const CBigRect r = inside->GetRect();
    // Makes sure the button has been laid out, so that the point one pixel inside its corner
    // really lies on it.
    ASSERT_GT(r.right - r.left, 2) << r.left << "," << r.top << " " << popup->GetRect().left;
    Click(r.left + 1, r.top + 1);
    EXPECT_TRUE(inside->IsOn());
    SendInternalMessage(kPlaybackTab, nullptr, nullptr);
    EXPECT_FALSE(popup->IsPoppedUp());
    EXPECT_EQ(m_router.GetDragElement(), nullptr);
}

namespace {
// Counts its own draws, which tells a redraw of the whole layout from one of the neighbouring
// container.
class CCountingElement : public CGUIElement {
public:
    void Draw() override
    {
        ++draws;
        CGUIElement::Draw();
    }
    int draws = 0;
};
} // namespace

TEST_F(GUILayoutFixture, ALayoutMeasuredAfreshBeforeAWholeDrawLeavesAWaitingRelayoutToItsContainer)
{
    // A child grows while its container's relayout waits for the tick, and
    // the whole layout is laid out and drawn meanwhile (the window got its
    // size). Measured afresh first, the layout already gives the container
    // its new size and the waiting relayout draws only the container; with
    // the old measures it finds a change and the whole layout is drawn again.
    for (const bool measureAfresh : {true, false}) {
        Load("<CGUIVerticalFlowContainer id=\"Root\"/>", 20, 20);
        auto* root = Find<CGUIVerticalFlowContainer>(u"Root");
        auto* sibling = new CCountingElement();
        sibling->SetSize(10, 10);
        auto* flow = new CGUIHorizontalFlowContainer();
        auto* grown = new CGUIElement();
        grown->SetSize(10, 10);
        flow->AddChild(grown);
        root->AddChild(sibling);
        root->AddChild(flow);
        root->AttachToParent(nullptr);
        root->RelayoutAndRedraw(true);
        Tick();

        grown->SetSize(30, 10);
        // Posts the container's relayout. No tick runs before the drawing below, so it is still
        // waiting then.
        grown->ChildLayoutChanged(true);
        if (measureAfresh)
            root->MarkLayoutDirty(true);
        root->SetBounds(20, 20, 100, 100);
        root->Draw();
        // With fresh measures the container is already 30 wide; with the old ones it keeps 10
        // until the tick.
        EXPECT_EQ(flow->GetRect().right - flow->GetRect().left, measureAfresh ? 30 : 10) << measureAfresh;
        // Forgets the whole draw just made, so that the count below covers the tick alone.
        sibling->draws = 0;
        Tick();
        EXPECT_EQ(flow->GetRect().right - flow->GetRect().left, 30) << measureAfresh;
        // The sibling has not changed, so a draw of it means that the whole layout was drawn
        // again.
        EXPECT_EQ(sibling->draws, measureAfresh ? 0 : 1) << measureAfresh;
        m_root.reset();
    }
}
