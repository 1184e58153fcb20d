/*
 * Checks the behaviour of GUI elements and containers: events chosen by modifiers, attribute
 * reading, geometry, visibility, pointer capture and the lists of holders. The plain tests work on
 * elements built in code. The fixture tests load a layout from XML, find elements by id and add
 * children that count the calls they get. Where pixels or laid-out positions are read, the root is
 * first attached and then laid out and redrawn. Screen pixels are read after a Tick, while layer
 * pixels can be read straight after drawing.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "core/MessageBus.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIImage.h"
#include "platform/KeyCodes.h"

#include <string>

namespace {
using platform::kModifierAlt;
using platform::kModifierCapsLock;
using platform::kModifierCtrl;
using platform::kModifierPress;
using platform::kModifierRightButton;
using platform::kModifierShift;

// An element that fills its rectangle with one colour and counts calls.
class CFilledElement : public CGUIElement {
public:
    // The size is set here because the tests add this element from code, with no min_width or
    // min_height to give it one.
    explicit CFilledElement(uint32_t color = 0x00FF00, int32_t w = 10, int32_t h = 10) : m_color(color)
    {
        SetSize(w, h);
    }
    // The base Draw is not called, so the override clears m_dirty itself once the rectangle is
    // painted.
    void Draw() override
    {
        ++draws;
        SRGB rgb;
        UnpackRGB(m_color, rgb);
        SetDrawColor(rgb);
        FillRectCurrentColor(m_rect);
        m_dirty = false;
    }
    // The whole rectangle counts as hit, so where two of these overlap the container's own rule
    // has to pick one.
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    // True reports the press as handled. The capture test expects the container to return true too
    // and to hold this element as its captured child.
    bool MouseDown(const SGUIPoint*, uint32_t) override
    {
        ++downs;
        return true;
    }
    bool MouseMove(const SGUIPoint*) override
    {
        ++moves;
        return false;
    }
    // A null point is accepted and recorded as -1, which the tests can tell from a real
    // coordinate.
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override
    {
        ++ups;
        lastUpModifiers = modifiers;
        lastUpX = point ? point->x : -1;
        return false;
    }
    int draws = 0, downs = 0, moves = 0, ups = 0;
    // Starts at 99 so that a 0 found later proves that MouseUp ran and was given no modifiers.
    uint32_t lastUpModifiers = 99;
    int32_t lastUpX = 0;

private:
    uint32_t m_color;
};

SGUIAttributes Attributes(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    SGUIAttributes a;
    for (const auto& p : list)
        a.Add(p.first, p.second);
    return a;
}
} // namespace

// ---- element base ----

TEST(GUIElementEvents, ModifierWordChoosesTheModifierEvent)
{
    CGUIElement element;
    element.ApplyAttributes(Attributes({{u"event", u"kPlaybackTab"},
                                      {u"ctrl_event", u"kLibraryTab"},
                                      {u"shift_event", u"kDisplayTab"},
                                      {u"ctrl_shift_event", u"kAbsoluteModeA"},
                                      {u"alt_event", u"kRelativeModeA"}}));
    // Caps lock, the right button and the press bit have no say in the choice: ctrl with caps lock
    // still gives kLibraryTab. Ctrl with alt is a combination of its own, so it falls back to the
    // plain event and not to ctrl_event or alt_event.
    struct Case {
        uint32_t word;
        int32_t event;
    } cases[] = {
        {0, kPlaybackTab},
        {kModifierCtrl, kLibraryTab},
        {kModifierShift, kDisplayTab},
        {kModifierCtrl | kModifierShift, kAbsoluteModeA},
        {kModifierAlt, kRelativeModeA},
        {kModifierCapsLock, kPlaybackTab},
        {kModifierRightButton | kModifierPress, kPlaybackTab},
        {kModifierCtrl | kModifierAlt, kPlaybackTab}, // index 5 is never filled by the layout
        {kModifierCtrl | kModifierCapsLock, kLibraryTab},
    };
    for (const Case& c : cases)
        EXPECT_EQ(element.GetEvent(c.word), c.event) << std::hex << c.word;
}

TEST(GUIElementEvents, CtrlWithoutCtrlEventGivesTheDefaultAndUnknownNamesGiveUnknown)
{
    CGUIElement element;
    element.ApplyAttributes(Attributes({{u"event", u"kNoSuchMessageName"}}));
    EXPECT_EQ(element.GetEvent(0), kUnknown);
    // Applying attributes again to the same element replaces the event, so the kUnknown from the
    // first call does not stick.
    element.ApplyAttributes(Attributes({{u"event", u"kPlaybackTab"}}));
    EXPECT_EQ(element.GetEvent(kModifierCtrl), kPlaybackTab);
}

TEST(GUIElementAttributes, FlagsAreTrueOnlyForExactTrueAndVisibleAlwaysHides)
{
    struct Case {
        const char16_t* value;
        bool flag;
    } cases[] = {{u"true", true}, {u"True", false}, {u"1", false}, {u"yes", false}, {u"", false}};
    // A fresh element is built for each value so that a flag set by one case cannot leak into the
    // next. The comparison is exact, so "True" and "1" count as false. The visible attribute is
    // different: its presence hides the element, even when the value is "true".
    for (const Case& c : cases) {
        CGUIElement element;
        element.ApplyAttributes(Attributes({{u"resizable_h", c.value},
                                          {u"resizable_v", c.value},
                                          {u"always_run_task", c.value},
                                          {u"takes_up_space", c.value},
                                          {u"visible", c.value}}));
        EXPECT_EQ(element.IsResizable(true), c.flag);
        EXPECT_EQ(element.IsResizable(false), c.flag);
        EXPECT_EQ(element.AlwaysRunsTask(), c.flag);
        EXPECT_EQ(element.TakesUpSpace(), c.flag);
        EXPECT_FALSE(element.IsVisible()) << "visible=\"" << std::string(c.value, c.value + 0) << "\" hides";
    }
}

TEST(GUIElementAttributes, SizeLimitsSetTheSizeOnlyWhenBothArePositive)
{
    CGUIElement onlyWidth;
    // One limit alone is not enough: the height stays at zero, so no rectangle is set and the
    // width of 30 is not used either.
    onlyWidth.ApplyAttributes(Attributes({{u"min_width", u"30"}}));
    EXPECT_FALSE(onlyWidth.IsRectSet());
    EXPECT_EQ(onlyWidth.GetRect().Width(), 0);

    CGUIElement both;
    // The height is given before the width to show that their order does not matter. CBigRect
    // takes top, bottom, left, right, so a 30 by 12 box at the origin is (0, 12, 0, 30).
    both.ApplyAttributes(Attributes({{u"min_height", u"12"}, {u"min_width", u"30"}, {u"id", u"Box"}}));
    EXPECT_EQ(both.GetRect(), CBigRect(0, 12, 0, 30));
    EXPECT_EQ(both.GetId(), u"Box");

    CGUIElement notNumbers;
    // Text that is not a number reads as 0, which is not positive, so the valid height of 12 has
    // no effect on the rectangle.
    notNumbers.ApplyAttributes(Attributes({{u"min_width", u"wide"}, {u"min_height", u"12"}}));
    EXPECT_EQ(notNumbers.GetMinWidth(), 0);
    EXPECT_FALSE(notNumbers.IsRectSet());
}

TEST(GUIElementAttributes, LongAttributeListsAreReadToTheEnd)
{
    // A tag with more than 30 attributes: the ones after the 30th count too.
    std::string xml = "<CGUIElement";
    // The forty fillers push id, min_width and min_height to places 41 to 43, well past the
    // thirtieth.
    for (int i = 0; i < 40; ++i)
        xml += " unknown" + std::to_string(i) + "=\"x\"";
    xml += " id=\"Late\" min_width=\"7\" min_height=\"9\"/>";
    std::unique_ptr<CGUIElement> element = BuildElementTree(xml);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->GetId(), u"Late");
    EXPECT_EQ(element->GetRect(), CBigRect(0, 9, 0, 7));
}

TEST(GUIElementGeometry, OperationsTable)
{
    CGUIElement e;
    // SetBounds takes x, y, width and height, while the rectangle is top, bottom, left, right: y 6
    // plus height 10 gives 6 to 16, and x 5 plus width 20 gives 5 to 25.
    e.SetBounds(5, 6, 20, 10);
    EXPECT_EQ(e.GetRect(), CBigRect(6, 16, 5, 25));
    // Moving keeps the size of 20 by 10, and the SetSize that follows keeps the top left corner at
    // (100, 50).
    e.MoveTo(100, 50);
    EXPECT_EQ(e.GetRect(), CBigRect(50, 60, 100, 120));
    e.SetSize(4, 3);
    EXPECT_EQ(e.GetRect(), CBigRect(50, 53, 100, 104));
    e.SetRect(CBigRect(1, 2, 3, 4));
    EXPECT_EQ(e.GetRect(), CBigRect(1, 2, 3, 4));
    EXPECT_TRUE(e.IsRectSet());

    CGUIElement resizable;
    // A horizontally resizable element takes its min_width of 33 in place of the 200 offered. The
    // height is not resizable, so it takes the 10 it is given.
    resizable.ApplyAttributes(Attributes({{u"resizable_h", u"true"}, {u"min_width", u"33"}}));
    resizable.SetBounds(0, 0, 200, 10);
    EXPECT_EQ(resizable.GetWidth(), 33);
    EXPECT_EQ(resizable.GetHeight(), 10);
}

TEST(GUIElementVisibility, HideOfAnElementNotShownKeepsItHiddenWhenAttached)
{
    CGUIElement e;
    // Hide on an unattached element clears the remembered visibility. Attaching then restores that
    // value, so the element ends up shown, meaning attached, but not visible.
    e.Hide();
    EXPECT_FALSE(e.GetRememberedVisibility());
    e.AttachToParent(nullptr);
    EXPECT_TRUE(e.IsShown());
    EXPECT_FALSE(e.IsVisible());

    CGUIElement shown;
    // The reverse case: Show makes the element visible but does not attach it.
    shown.Show();
    EXPECT_TRUE(shown.IsVisible());
    EXPECT_FALSE(shown.IsShown());
}

TEST(GUIElementVisibility, DetachRemembersTheVisibilityOnlyFromItsParent)
{
    CGUIHorizontalFlowContainer parent, other;
    CGUIElement e;
    e.AttachToParent(&parent);
    // A detach naming a container that is not the parent is ignored, so the element stays shown.
    e.DetachFromParent(&other);
    EXPECT_TRUE(e.IsShown());
    e.SetVisible(false);
    // Detaching from the real parent saves the current visibility, here false. The parent pointer
    // is left in place, so a parent that is not null does not prove that an element is attached.
    e.DetachFromParent(&parent);
    EXPECT_FALSE(e.IsShown());
    EXPECT_FALSE(e.GetRememberedVisibility());
    EXPECT_EQ(e.GetParent(), &parent);
}

// ---- fixture-based element behaviour ----

class GUIElementFixture : public GUIToolkitFixture {};

TEST_F(GUIElementFixture, HideRepaintsTheParentBackgroundAndShowDrawsAtOnce)
{
    Load("<CGUIHorizontalFlowContainer id=\"Root\" background=\"0x102030\" hpad=\"4\" vpad=\"4\"/>", 20, 20);
    auto* root = Find<CGUIHorizontalFlowContainer>(u"Root");
    auto* child = new CFilledElement(0x00FF00, 10, 10);
    root->AddChild(child);
    root->AttachToParent(nullptr);
    root->RelayoutAndRedraw(true);
    Tick();
    // The root starts at 20 and its padding is 4, so the child starts at 24 and ends at 34. The
    // pixel at (28, 28) therefore lies inside it.
    EXPECT_EQ(child->GetRect(), CBigRect(24, 34, 24, 34));
    EXPECT_EQ(ScreenPixel(28, 28), 0x00FF00u);

    // Hiding leaves nothing to redraw in the child itself; the parent's background takes its place
    // on the screen after the next Tick.
    child->Hide();
    EXPECT_FALSE(child->IsVisible());
    EXPECT_FALSE(child->IsDirty());
    Tick();
    EXPECT_EQ(ScreenPixel(28, 28), 0x102030u);

    // The count is compared before the Tick to prove that Show draws at once and does not wait for
    // the next pass.
    const int drawsBefore = child->draws;
    child->Show();
    EXPECT_EQ(child->draws, drawsBefore + 1);
    Tick();
    EXPECT_EQ(ScreenPixel(28, 28), 0x00FF00u);
}

TEST_F(GUIElementFixture, InvalidateInParentClimbsToTheNearestBackground)
{
    // Inner has no background of its own, so the repaint has to climb past it to Outer's 0x405060.
    Load("<CGUIHorizontalFlowContainer id=\"Outer\" background=\"0x405060\" hpad=\"2\" vpad=\"2\">"
         "<CGUIHorizontalFlowContainer id=\"Inner\" hpad=\"3\" vpad=\"3\"/>"
         "</CGUIHorizontalFlowContainer>",
         30, 30);
    auto* inner = Find<CGUIHorizontalFlowContainer>(u"Inner");
    auto* child = new CFilledElement(0xFF0000, 8, 8);
    inner->AddChild(child);
    m_router.GetRoot()->AttachToParent(nullptr);
    m_router.GetRoot()->RelayoutAndRedraw(true);
    Tick();
    const CBigRect r = child->GetRect();
    EXPECT_EQ(LayerPixel(r.left + 1, r.top + 1), 0xFF0000u);
    // InvalidateInParent paints into the layer, so the call sits between BeginLayerDraw and
    // EndLayerDraw. The child is not drawn again afterwards, which is why its red is gone from the
    // layer.
    BeginLayerDraw();
    child->InvalidateInParent(nullptr);
    EndLayerDraw();
    EXPECT_EQ(LayerPixel(r.left + 1, r.top + 1), 0x405060u);
}

// ---- containers ----

class GUIContainerFixture : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because Load relies on what the fixture prepares.
        GUIToolkitFixture::SetUp();
        Load("<CGUIHorizontalFlowContainer id=\"Root\"/>", 10, 10);
        root = Find<CGUIHorizontalFlowContainer>(u"Root");
    }
    CGUIHorizontalFlowContainer* root = nullptr;
};

TEST_F(GUIContainerFixture, PressGoesToTheFirstVisibleChildHitAndItKeepsThePointer)
{
    auto* a = new CFilledElement(0x111111, 20, 20);
    auto* b = new CFilledElement(0x222222, 20, 20);
    auto* hidden = new CFilledElement(0x333333, 20, 20);
    // The hidden child is added first, so it would win the hit test if visibility were not
    // checked.
    root->AddChild(hidden);
    root->AddChild(a);
    root->AddChild(b);
    EXPECT_FALSE(root->AddChild(a)) << "a child is listed once";
    EXPECT_EQ(root->GetChildren().size(), 3u);
    root->SetBounds(10, 10, 200, 100);
    // The children get their bounds after the root, so nothing the root does to them in its own
    // SetBounds can undo the overlap.
    hidden->SetBounds(50, 50, 20, 20);
    a->SetBounds(50, 50, 20, 20);
    b->SetBounds(60, 50, 20, 20);
    hidden->SetVisible(false);

    // The x of 65 lies in a, from 50 to 70, and in b, from 60 to 80.
    const SGUIPoint overlap{65, 55};
    EXPECT_EQ(root->ChildAt(&overlap), a) << "hidden children are skipped, the earlier child wins";

    EXPECT_TRUE(root->MouseDown(&overlap, kModifierShift));
    EXPECT_EQ(root->GetCapturedChild(), a);
    // This point is inside the root but outside each child, so the move and the release can reach
    // a only through the capture.
    const SGUIPoint outside{150, 90};
    root->MouseMove(&outside);
    root->MouseUp(&outside, kModifierShift);
    EXPECT_EQ(a->downs, 1);
    EXPECT_EQ(a->moves, 1);
    EXPECT_EQ(a->ups, 1);
    EXPECT_EQ(a->lastUpModifiers, 0u) << "the release reaches the child with no modifiers";
    EXPECT_EQ(a->lastUpX, 150);
    EXPECT_EQ(b->downs + b->moves + b->ups, 0);
    // The release ends the capture, so a later press is free to choose another child.
    EXPECT_EQ(root->GetCapturedChild(), nullptr);
}

TEST_F(GUIContainerFixture, ReleaseWithoutPressIsNotHandledAndNothingIsCaptured)
{
    auto* a = new CFilledElement();
    root->AddChild(a);
    const SGUIPoint point{0, 0};
    // A release is delivered to the captured child. With no press before it there is none, so the
    // call returns false.
    EXPECT_FALSE(root->MouseUp(&point, 0));
    EXPECT_EQ(root->GetCapturedChild(), nullptr);
    EXPECT_EQ(a->ups, 0);
}

TEST_F(GUIContainerFixture, RouterSendsPressesToTheDeepestElementAndTheReleaseToTheSameOne)
{
    // This replaces the layout loaded by SetUp, so the test goes through Find and m_router and
    // leaves the root member alone.
    Load("<CGUIVerticalFlowContainer id=\"Top\" hpad=\"5\" vpad=\"5\">"
         "<CGUIHorizontalFlowContainer id=\"Row\" hgap=\"4\"/>"
         "</CGUIVerticalFlowContainer>",
         100, 100);
    auto* row = Find<CGUIHorizontalFlowContainer>(u"Row");
    auto* left = new CFilledElement(0x111111, 20, 20);
    auto* right = new CFilledElement(0x222222, 20, 20);
    row->AddChild(left);
    row->AddChild(right);
    m_router.GetRoot()->AttachToParent(nullptr);
    m_router.GetRoot()->RelayoutAndRedraw(true);
    // The rectangle is read after the relayout, since the children have no place in the row before
    // it.
    const CBigRect r = right->GetRect();
    Press(r.left + 2, r.top + 2);
    // The pointer leaves the row before the release, so right gets both calls through the capture
    // held along the chain of containers.
    Move(0, 0);
    Release(0, 0);
    EXPECT_EQ(right->downs, 1);
    EXPECT_EQ(right->moves, 1);
    EXPECT_EQ(right->ups, 1);
    EXPECT_EQ(left->downs, 0);
}

TEST(GUIContainerForwarding, ShowForwardFlagDecidesWhoseVisibilityChanges)
{
    CGUIContainer container;
    CGUIElement child;
    container.AddChild(&child);
    // With these two flags off, the container's visibility is its own, so the test can tell a
    // change of the container from a change of the child.
    container.SetForwardFlag(kForwardIsVisible, false);
    container.SetForwardFlag(kForwardSetVisible, false);
    container.SetVisible(false);
    child.SetVisible(false);

    container.Show(); // forwarded: only the child changes
    EXPECT_TRUE(child.IsVisible());
    EXPECT_FALSE(container.IsVisible());

    child.SetVisible(false);
    // With this flag off as well, Show acts on the container and leaves the child hidden.
    container.SetForwardFlag(kForwardShow, false);
    container.Show();
    EXPECT_TRUE(container.IsVisible());
    EXPECT_FALSE(child.IsVisible());
    // The child is a stack object, so it is taken off the list here and not left to the
    // destructors.
    container.RemoveChild(&child);
}

TEST(GUIElementHolders, DestroyedElementLeavesEveryContainerThatListsIt)
{
    CGUIHorizontalFlowContainer first, second;
    auto* element = new CGUIElement();
    first.AddChild(element);
    // One element may be listed by several containers, and it keeps a record of each holder. Its
    // destructor uses that record to leave both lists, which would otherwise keep dangling
    // pointers.
    second.AddChild(element);
    EXPECT_EQ(element->GetHolders().size(), 2u);
    delete element;
    EXPECT_TRUE(first.GetChildren().empty());
    EXPECT_TRUE(second.GetChildren().empty());

    auto* kept = new CGUIElement();
    first.AddChild(kept);
    // RemoveChild also drops the holder record but does not delete the element, so the caller
    // still has to.
    first.RemoveChild(kept);
    EXPECT_TRUE(kept->GetHolders().empty());
    delete kept;
}
