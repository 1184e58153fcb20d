// Scroll bars, scrolled windows, panels and list boxes on the window-less
// fixture with its fake clock: geometry from the closed forms of the bar,
// the held-press repeat timing, drag hover in the panel, the list box's
// keys, presses and renaming, and the pixels the bar and rows leave.
#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIListBox.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "gui/toolkit/GUIScrolledWindow.h"
#include "gui/toolkit/SkinImages.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <cmath>
#include <memory>

namespace {

constexpr int32_t kRow = CGUIListBox::kRowHeight;

// Expected colours are looked up by name in the colour manager when a check runs, so the pixel
// tests hold no copies of the skin's values.
uint32_t Slot(const char16_t* name) { return GetColorManager().GetColor(CColorManager::GetColorIndex(name)); }

// An element of a fixed size.
class CBlock : public CGUIElement {
public:
    // CBigRect takes top, bottom, left, right, so the height comes before the width here. The same
    // order holds for each rectangle built in these tests.
    CBlock(int32_t width, int32_t height) { m_rect = CBigRect(0, height, 0, width); }
};

// A stack that accepts every drop, as the library's lists do.
class CDropStack : public CGUIScrolledElementWindow {
public:
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
};

class ScrollingTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        // The arrow test measures its steps against the library row height, so settings changed by
        // an earlier test must not carry over.
        ResetLibraryDisplaySettings();
    }

    // A panel at (40, 40) of the size with a vertical bar (and a
    // horizontal one when asked) around a list of `rows` rows.
    void MakeListPanel(int32_t width, int32_t height, int rows, bool horizontal = false)
    {
        // The panel's edges are fixed at 40, so a size of 200 by 171 ends at x 240 and y 211. The
        // bars are added before the list is put in, and the rows last, so the list grows while it
        // is already shown.
        m_panel = std::make_unique<CGUIPanel>(CBigRect(40, 40 + height, 40, 40 + width));
        m_panel->AddVerticalScrollBar();
        if (horizontal)
            m_panel->SetHorizontalScrollBar(true);
        m_list = std::make_unique<CGUIListBox>();
        m_panel->SetScrolledWindow(m_list.get());
        // The letters start again after Z, so row 26 is called "Row A" like row 0. Tests that use
        // many rows must tell them apart by index, not by text.
        for (int i = 0; i < rows; ++i)
            m_list->AddItem(std::make_unique<CGUIListBoxItem>(u"Row " + std::u16string(1, char16_t(u'A' + i % 26))));
    }

    void DrawPanel()
    {
        // The panel draws between the begin and end of a layer, and tests read the result with
        // LayerPixel afterwards.
        BeginLayerDraw();
        m_panel->Draw();
        EndLayerDraw();
    }

    CGUIScrollBar* VBar() { return m_panel->GetVerticalScrollBar(); }
    SGUIPoint Center(const CBigRect& r) { return SGUIPoint{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    // The list outlives the panel that shows it.
    std::unique_ptr<CGUIListBox> m_list;
    // Members are destroyed in reverse order of declaration, so this must stay below m_list for
    // the panel to go first.
    std::unique_ptr<CGUIPanel> m_panel;
};

// ---- scroll bar geometry ----

TEST_F(ScrollingTest, ContentShorterThanTheViewFillsTheTrackAndIsPinnedToTheViewStart)
{
    // Three rows of 17 pixels make 51, far less than the 170-pixel view, so there is nothing to
    // scroll.
    MakeListPanel(200, 171, 3);
    CGUIScrollBar* bar = VBar();
    const CBigRect track = bar->GetTrackRect();
    const CBigRect thumb = bar->GetThumbRect();
    EXPECT_EQ(thumb.top, track.top);
    EXPECT_EQ(thumb.bottom, track.bottom);
    EXPECT_EQ(thumb.left, track.left + 1);
    EXPECT_EQ(thumb.right, track.right - 1);
    // Scrolling either way leaves the content at the view's top.
    const int32_t viewTop = m_list->GetViewRect().top;
    // Each distance goes through both the bar and the list, since either can move the content and
    // both must hold the limit. A step of -1 catches a limit that is off by a single pixel.
    for (int32_t dy : {-50, 50, -1}) {
        bar->ScrollContentBy(0, dy);
        m_list->ScrollBy(0, dy);
        EXPECT_EQ(m_list->GetRect().top, viewTop) << dy;
    }
}

TEST_F(ScrollingTest, AHundredRowsInATenRowViewGiveTheThumbOfTheClosedFormAndTheThumbDragReachesTheEnd)
{
    // Panel height 171: the view is 170 pixels (ten rows) under the frame.
    MakeListPanel(200, 171, 100);
    CGUIScrollBar* bar = VBar();
    const CBigRect view = m_list->GetViewRect();
    ASSERT_EQ(view.bottom - view.top, 10 * kRow);
    // With rows of 17 pixels the content is 1700 and the view 170. The track is 131, so the thumb
    // is 170 * 131 / 1700 = 13.1, rounded to 13.
    const int32_t c = 100 * kRow, v = 10 * kRow;
    // Track: the bar less 10 at the top, 10 before the arrows and the two
    // 10-pixel arrows: 171 - 40.
    const CBigRect track = bar->GetTrackRect();
    const int32_t t = track.bottom - track.top;
    ASSERT_EQ(t, 171 - 40);
    const int32_t m = static_cast<int32_t>(std::floor(double(v) * t / c + 0.5));
    EXPECT_EQ(bar->GetThumbRect().bottom - bar->GetThumbRect().top, m);

    // To the middle: the thumb sits at round(offset x (t - m) / (c - v)).
    const int32_t offset = (c - v) / 2;
    // A negative distance moves the content up, which shows later rows and moves the thumb down.
    bar->ScrollContentBy(0, -offset);
    EXPECT_EQ(m_list->GetRect().top, view.top - offset);
    const int32_t o = static_cast<int32_t>(std::floor(double(offset) * (t - m) / (c - v) + 0.5));
    EXPECT_EQ(bar->GetThumbRect().top, track.top + o);

    // Dragging the thumb past the track's end: the content's end is at the
    // view's end.
    const SGUIPoint grab = Center(bar->GetThumbRect());
    bar->MouseDown(&grab, 0);
    EXPECT_TRUE(bar->IsThumbDragging());
    // Moving 500 pixels is far more than the 131-pixel track allows, so the end position comes
    // from the limit and not from the pointer's exact place.
    const SGUIPoint far{grab.x, grab.y + 500};
    EXPECT_TRUE(bar->MouseMove(&far));
    bar->MouseUp(&far, 0);
    EXPECT_EQ(m_list->GetRect().bottom, view.bottom);
    EXPECT_EQ(bar->GetThumbRect().bottom, track.bottom);
    // And back to the start.
    bar->MouseDown(&far, 0);
    const SGUIPoint up{grab.x, track.top - 300};
    // The thumb has moved since the first grab, so its centre is worked out again. A press at the
    // old point would not be on it.
    const SGUIPoint thumb = Center(bar->GetThumbRect());
    bar->MouseDown(&thumb, 0);
    bar->MouseMove(&up);
    bar->MouseUp(&up, 0);
    EXPECT_EQ(m_list->GetRect().top, view.top);
}

TEST_F(ScrollingTest, AHeldSecondArrowStepsByTheRowHeightGrowingByOneAtTheRepeatIntervalsUntilThePointerLeaves)
{
    MakeListPanel(200, 171, 100);
    CGUIScrollBar* bar = VBar();
    const SGUIPoint arrow = Center(bar->GetSecondArrowRect());
    // A held press is repeated by ticks, which bring no point of their own, so the presenter must
    // report the pointer over the arrow before the press.
    m_presenter.SetPointerPosition(arrow.x, arrow.y);
    const uint32_t pressed = Now();
    int32_t top = m_list->GetRect().top;
    bar->MouseDown(&arrow, 0);
    // The press steps at once by the library row height.
    EXPECT_EQ(top - m_list->GetRect().top, GetLibraryRowHeight());
    top = m_list->GetRect().top;

    // Then 1 ms ticks: each repeat comes after its interval and steps one
    // pixel further than the last.
    struct Repeat {
        uint32_t at;
        int32_t step;
    };
    std::vector<Repeat> repeats;
    // The nine intervals add up to 1275 ms, or 1293 ms with the 2 ms allowed on each. The limit of
    // 3000 ms only ends the loop when repeats fail to come.
    while (repeats.size() < 9 && Now() - pressed < 3000) {
        Tick(1);
        const int32_t now = m_list->GetRect().top;
        if (now != top) {
            // Now() - 1 is the clock as it stood before this 1 ms tick.
            repeats.push_back(Repeat{Now() - 1, top - now});
            top = now;
        }
    }
    ASSERT_EQ(repeats.size(), 9u);
    // After the first wait of 500 ms the interval starts at 175 and loses 25 at each repeat until
    // it reaches 50, where it stays.
    const uint32_t intervals[] = {500, 175, 150, 125, 100, 75, 50, 50, 50};
    uint32_t previous = pressed;
    for (size_t i = 0; i < repeats.size(); ++i) {
        // Each gap is measured from the repeat before it, so small delays do not add up. The step
        // is the row height plus 1 on the first repeat and plus 9 on the ninth, because the press
        // itself already made the plain step.
        const uint32_t gap = repeats[i].at - previous;
        EXPECT_GE(gap, intervals[i]) << "repeat " << i;
        EXPECT_LE(gap, intervals[i] + 2) << "repeat " << i;
        EXPECT_EQ(repeats[i].step, GetLibraryRowHeight() + 1 + static_cast<int32_t>(i)) << "repeat " << i;
        previous = repeats[i].at;
    }
    EXPECT_TRUE(bar->IsRepeating());

    // The pointer leaves the arrow: the next repeat ends the hold.
    m_presenter.SetPointerPosition(arrow.x - 100, arrow.y);
    // By now the interval is 50 ms, so 60 ticks of 1 ms are sure to include the repeat that finds
    // the pointer gone.
    Ticks(60, 1);
    EXPECT_FALSE(bar->IsRepeating());
    EXPECT_FALSE(bar->IsArrowHeld());
    const int32_t stopped = m_list->GetRect().top;
    // Coming back to the arrow must not revive the hold. The 300 ms would have room for about six
    // repeats at the 50 ms interval.
    m_presenter.SetPointerPosition(arrow.x, arrow.y);
    Ticks(300, 1);
    EXPECT_EQ(m_list->GetRect().top, stopped);
    bar->MouseUp(&arrow, 0);
}

TEST_F(ScrollingTest, AHeldTrackPressPagesByTheViewLessSixteenUntilTheThumbReachesThePointer)
{
    MakeListPanel(200, 171, 100);
    CGUIScrollBar* bar = VBar();
    const CBigRect track = bar->GetTrackRect();
    // Three quarters down a 131-pixel track is 98 pixels from its top, well below the 13-pixel
    // thumb that starts there.
    const SGUIPoint press{(track.left + track.right) / 2, track.top + (track.bottom - track.top) * 3 / 4};
    m_presenter.SetPointerPosition(press.x, press.y);
    const int32_t start = m_list->GetRect().top;
    bar->MouseDown(&press, 0);
    EXPECT_TRUE(bar->IsPaging());
    // A page is 170 - 16 = 154 pixels, so the last 16 pixels of one page are still in view on the
    // next. It moves the thumb about 154 * 118 / 1530 = 12 pixels, less than its length of 13, so
    // the thumb cannot jump over the pointer.
    const int32_t page = 10 * kRow - 16;
    EXPECT_EQ(start - m_list->GetRect().top, page);
    Ticks(3000, 1);
    const int32_t moved = start - m_list->GetRect().top;
    // The full travel of 1530 is not a multiple of 154, so whole pages also show that paging
    // stopped before the content's end cut a step short.
    EXPECT_EQ(moved % page, 0) << moved;
    EXPECT_GT(moved, page);
    // The thumb's press zone has reached the pointer, and paging stops there.
    const CBigRect thumb = bar->GetThumbRect();
    EXPECT_LE(thumb.top - CGUIScrollBar::kCapReach, press.y);
    EXPECT_GT(thumb.bottom + CGUIScrollBar::kCapReach, press.y);
    const int32_t settled = m_list->GetRect().top;
    Ticks(500, 1);
    EXPECT_EQ(m_list->GetRect().top, settled);
    bar->MouseUp(&press, 0);
    EXPECT_FALSE(bar->IsRepeating());
}

TEST_F(ScrollingTest, ARightButtonPressOnTheBarDoesNothing)
{
    MakeListPanel(200, 171, 100);
    CGUIScrollBar* bar = VBar();
    const int32_t top = m_list->GetRect().top;
    // The rectangles are copied into the list before the loop starts. The track's point is moved
    // near its bottom to keep it clear of the thumb, which lies at the top.
    for (const CBigRect& target : {bar->GetSecondArrowRect(), bar->GetThumbRect(), bar->GetTrackRect()}) {
        SGUIPoint p = Center(target);
        if (target == bar->GetTrackRect())
            p.y = target.bottom - 2;
        bar->MouseDown(&p, CGUIScrollBar::kRightButton);
        EXPECT_FALSE(bar->IsRepeating());
        EXPECT_FALSE(bar->IsThumbDragging());
        EXPECT_EQ(m_list->GetRect().top, top);
    }
}

TEST_F(ScrollingTest, TheWheelMovesTheContent32PixelsAnEvent)
{
    MakeListPanel(200, 171, 100);
    const SGUIPoint p = Center(m_list->GetViewRect());
    const int32_t top = m_list->GetRect().top;
    // Not while a row is renamed.
    m_list->SelectIndex(0, false);
    // While a row is being renamed the edit box lies over it, so the wheel must leave the content
    // where it is until EndEdit.
    m_list->BeginEditSelected();
    m_list->MouseWheel(&p, -32);
    EXPECT_EQ(m_list->GetRect().top, top);
    m_list->EndEdit(false);
    m_list->MouseWheel(&p, -32);
    EXPECT_EQ(m_list->GetRect().top, top - 32);
    // From top - 32 the two events go to top - 64 and back, so opposite turns cancel out when no
    // limit is met.
    m_list->MouseWheel(&p, -32);
    m_list->MouseWheel(&p, 32);
    EXPECT_EQ(m_list->GetRect().top, top - 32);
}

TEST_F(ScrollingTest, TheTrailingSpaceFlagLetsTheContentEndBeforeTheViewEnd)
{
    for (bool trailing : {false, true}) {
        CGUIPanel panel(CBigRect(40, 240, 40, 240));
        panel.SetHorizontalScrollBar(true);
        CGUIScrolledElementWindow stack;
        // The stack is declared after the panel and so is destroyed before it. That is why the
        // loop ends by taking the stack out of the panel.
        stack.SetResizable(false, false);
        CBlock wide(400, 20);
        stack.AddChild(&wide);
        panel.SetScrolledWindow(&stack);
        // With resizing off the stack keeps the size given here: 400 across for the wide block,
        // and 20 plus the gap of 1 down.
        stack.SetSize(400, 21);
        panel.GetHorizontalScrollBar()->SetTrailingSpace(trailing);
        // Content 400 wide in a view of about 199 leaves some 201 pixels of travel. Asking for 350
        // goes past that, so the flag alone decides whether the content stops at the view's end or
        // leaves a space.
        panel.GetHorizontalScrollBar()->ScrollContentBy(-350, 0);
        const CBigRect view = stack.GetViewRect();
        if (trailing)
            EXPECT_LT(stack.GetRect().right, view.right);
        else
            EXPECT_EQ(stack.GetRect().right, view.right);
        panel.SetScrolledWindow(nullptr);
    }
}

TEST_F(ScrollingTest, StackedChildrenOf20And30And40WithGapOneMake93)
{
    struct Case {
        int32_t minimum;
        int32_t expected;
    };
    // A gap follows every child, the last one too: 20 + 1 + 30 + 1 + 40 + 1 = 93. A minimum of 90
    // is already met and changes nothing, while 120 stretches the stack.
    for (const Case& c : {Case{0, 93}, Case{90, 93}, Case{120, 120}}) {
        CGUIScrolledElementWindow stack;
        stack.SetMinContentHeight(c.minimum);
        CBlock a(50, 20), b(50, 30), d(50, 40);
        stack.MoveTo(10, 100);
        stack.AddChild(&a);
        stack.AddChild(&b);
        stack.AddChild(&d);
        EXPECT_EQ(stack.GetRect().bottom - stack.GetRect().top, c.expected) << c.minimum;
        // Each top is the one before plus that child's height and the gap: 100, then 100 + 20 + 1
        // = 121, then 121 + 30 + 1 = 152. The minimum height does not move the children.
        EXPECT_EQ(a.GetRect().top, 100);
        EXPECT_EQ(b.GetRect().top, 121);
        EXPECT_EQ(d.GetRect().top, 152);
    }
}

// ---- pixels of the bar ----

TEST_F(ScrollingTest, TheBarDrawsItsColoursAndNothingOutsideItsRectangle)
{
    MakeListPanel(200, 171, 100);
    CGUIScrollBar* bar = VBar();
    const CBigRect r = bar->GetRect();
    // A sentinel around the bar.
    BeginLayerDraw();
    // The odd colour is laid 20 pixels beyond the bar on each side, in the same layer and before
    // the bar, so a stray pixel of the bar would replace it.
    SetDrawColor(ToRGB(0x123456));
    FillRectCurrentColor(CBigRect(r.top - 20, r.bottom + 20, r.left - 20, r.right + 20));
    bar->Draw();
    EndLayerDraw();
    for (int32_t y = r.top - 20; y < r.bottom + 20; ++y)
        for (int32_t x = r.left - 20; x < r.right + 20; ++x)
            if (!r.ContainsPoint(x, y)) {
                ASSERT_EQ(LayerPixel(x, y), 0x123456u) << x << "," << y;
            }
    // The content is at its start, so the thumb is at the top of the track. The track sample is
    // taken 40 pixels below the track's centre, out of the thumb's reach.
    const CBigRect thumb = bar->GetThumbRect();
    EXPECT_EQ(LayerPixel(Center(thumb).x, Center(thumb).y), Slot(u"kRGBScrollBarBarColor"));
    EXPECT_EQ(LayerPixel(r.left, Center(bar->GetTrackRect()).y + 40), Slot(u"kRGBScrollBarTrackColor"));
    // The arrows fit the bar: their images are at most 11 pixels across.
    for (const char16_t* name : {u"LeftArrowON.png", u"RightArrowOFF.png"})
        EXPECT_LE(FindSkinImage(name)->width, CGUIScrollBar::kThickness - 1);
    for (const char16_t* name : {u"UPArrowON.png", u"DownArrowOFF.png"})
        EXPECT_LE(FindSkinImage(name)->height, CGUIScrollBar::kThickness - 1);
}

TEST_F(ScrollingTest, TheThumbEndsAreRoundedHalfDiscs)
{
    MakeListPanel(200, 171, 100);
    CGUIScrollBar* bar = VBar();
    DrawPanel();
    const CBigRect thumb = bar->GetThumbRect();
    const uint32_t barColor = Slot(u"kRGBScrollBarBarColor");
    const uint32_t trackColor = Slot(u"kRGBScrollBarTrackColor");
    // The cap's centre column above the thumb is bar-coloured; its corner
    // keeps the track colour.
    EXPECT_EQ(LayerPixel(thumb.left + 5, thumb.top - 1), barColor);
    // The round cap covers the middle of the thumb's width but not its outer corner, so one sample
    // just above the thumb is bar-coloured and this one is not.
    EXPECT_EQ(LayerPixel(thumb.left, thumb.top - 5), trackColor);
    // Coverage runs from 0, where the track shows through, to 255, where the bar colour is full.
    // The corner and the inside of the disc give the two ends of that range.
    CGUIScrollEnd end;
    EXPECT_EQ(end.Coverage(0, 0), 0);
    EXPECT_EQ(end.Coverage(4, 4), 255);
    EXPECT_EQ(end.Coverage(4, 5), 255);
}

// ---- panel ----

TEST_F(ScrollingTest, APanelWithoutBarsGivesItsInsideLessTheFrameToTheWindow)
{
    // The panel spans 50 to 150 down and 60 to 260 across. The frame takes one pixel at the top
    // and left only, so the view's bottom and right match the panel's.
    CGUIPanel panel(CBigRect(50, 150, 60, 260));
    CGUIScrolledElementWindow stack;
    panel.SetScrolledWindow(&stack);
    EXPECT_EQ(stack.GetViewRect(), CBigRect(51, 150, 61, 260));
    // With a vertical bar the view ends 12 pixels before the right edge.
    panel.AddVerticalScrollBar();
    // The size is the same 200 by 100 as before. The view's right edge becomes 260 - 12 = 248.
    panel.SetSize(200, 100);
    EXPECT_EQ(stack.GetViewRect(), CBigRect(51, 150, 61, 248));
    panel.SetScrolledWindow(nullptr);
}

class PanelDragTest : public ScrollingTest {
protected:
    // Twenty blocks of 40 with a gap of 1 make 820 pixels in a panel 200 high, so there is plenty
    // left to scroll during a hover.
    void Prepare(int32_t kind)
    {
        m_panel = std::make_unique<CGUIPanel>(CBigRect(40, 240, 40, 240));
        m_panel->AddVerticalScrollBar();
        m_stack.SetResizable(false, false);
        for (int i = 0; i < 20; ++i) {
            // The stack is given plain pointers to the blocks. Each block has its own allocation,
            // so those pointers stay good when the vector grows.
            m_blocks.push_back(std::make_unique<CBlock>(100, 40));
            m_stack.AddChild(m_blocks.back().get());
        }
        m_panel->SetScrolledWindow(&m_stack);
        // The payload is counted by reference, so TearDown gives it up with Release and not with
        // delete.
        m_payload = new CGUIDragonDrop();
        m_payload->SetKind(kind);
    }
    // The stack belongs to this class and is destroyed before the panel, which belongs to the base
    // class. The panel therefore has to let go of the stack and be destroyed here, before the
    // members go.
    void TearDown() override
    {
        if (m_panel)
            m_panel->SetScrolledWindow(nullptr);
        m_panel.reset();
        if (m_payload)
            m_payload->Release();
        ScrollingTest::TearDown();
    }
    // The payload rests near the bottom of the content.
    void Hover()
    {
        const CBigRect content = m_panel->ContentRect();
        const SGUIPoint p{(content.left + content.right) / 2, content.bottom - 5};
        ASSERT_TRUE(m_panel->IsInScrollBand(p));
        // The point goes to the presenter as well as to the panel's drag calls, because the
        // scrolling happens later, in ticks that carry no point.
        m_presenter.SetPointerPosition(p.x, p.y);
        m_panel->DragEnter(m_payload, &p);
        m_panel->DragOver(m_payload, &p);
    }

    CDropStack m_stack;
    std::vector<std::unique_ptr<CBlock>> m_blocks;
    CGUIDragonDrop* m_payload = nullptr;
};

TEST_F(PanelDragTest, ADragRestingInTheEdgeBandScrollsFromTheSecondTick)
{
    Prepare(CGUIDragonDrop::kSongRecords);
    Hover();
    EXPECT_TRUE(m_panel->IsDragOverContent());
    const int32_t top = m_stack.GetRect().top;
    // The first tick in the band must not scroll, so a payload that only passes through the edge
    // leaves the content alone.
    Tick();
    EXPECT_EQ(m_stack.GetRect().top, top);
    Tick();
    EXPECT_TRUE(m_panel->IsAutoScrolling());
    // Depth 32 - 5 = 27 pixels a tick toward the end.
    EXPECT_EQ(m_stack.GetRect().top, top - 27);
    Tick();
    EXPECT_EQ(m_stack.GetRect().top, top - 54);
    // Leaving must end the scrolling at once: three more ticks would otherwise add up to 81
    // pixels.
    m_panel->DragLeave(m_payload, nullptr);
    Ticks(3);
    EXPECT_EQ(m_stack.GetRect().top, top - 54);
}

TEST_F(PanelDragTest, APayloadOfKindOneNeverScrollsVertically)
{
    Prepare(1);
    Hover();
    const int32_t top = m_stack.GetRect().top;
    // Ten ticks are well past the second one, at which a payload of song records starts to scroll
    // from this same place.
    Ticks(10);
    EXPECT_EQ(m_stack.GetRect().top, top);
}

TEST_F(ScrollingTest, APressInTheCornerWithoutACornerElementReachesTheChildren)
{
    CGUIPanel panel(CBigRect(40, 240, 40, 240));
    CGUIListBox list;
    panel.SetScrolledWindow(&list);
    list.AddItem(std::make_unique<CGUIListBoxItem>(u"first"));
    list.AddItem(std::make_unique<CGUIListBoxItem>(u"second"));
    // The point is 4 pixels in from the right edge and 8 below the top, where a corner element
    // would sit. It also falls on the first row, so the press selects index 0.
    const SGUIPoint corner{240 - 4, 40 + 8};
    EXPECT_EQ(panel.ChildAt(&corner), &list);
    panel.MouseDown(&corner, 0);
    EXPECT_EQ(list.GetSelectedIndex(), 0);
    // The list is destroyed before the panel because it was declared after it, so the panel has to
    // drop it first.
    panel.SetScrolledWindow(nullptr);
}

// ---- list box ----

class ListBoxTest : public ScrollingTest {
protected:
    // The list starts empty so that each test adds its own rows. The six messages are given by
    // position, and the tests rely on that order: selection, rename begun, completed, cancelled,
    // activated, deleted.
    void SetUp() override
    {
        ScrollingTest::SetUp();
        MakeListPanel(200, 171, 0);
        m_list->SetMessages(SListBoxMessages{kMidi_Presets_Selection_Changed, kMidi_Presets_Rename,
                                             kMidi_Presets_Rename_Complete, kMidi_Presets_Rename_Canceled,
                                             kMidi_Presets_Load, kMidi_Presets_Delete});
    }
    void Add(const std::u16string& text, bool renamable = true)
    {
        m_list->AddItem(std::make_unique<CGUIListBoxItem>(text, CGUIListBoxItem::kDefaultTextColor,
                                                          CGUIListBoxItem::kDefaultTextColor, nullptr, renamable));
    }
    // The messages carry a row index in their pointer-sized data field, not an address. An index
    // of -1 stands for no row.
    static intptr_t Data(const CRecordingReceiver::Record* r) { return reinterpret_cast<intptr_t>(r->data); }

    // The receiver has to list the same six messages that SetUp gives the list, as the tests count
    // them by these names.
    CRecordingReceiver m_messages{{kMidi_Presets_Selection_Changed, kMidi_Presets_Rename, kMidi_Presets_Rename_Complete,
                                   kMidi_Presets_Rename_Canceled, kMidi_Presets_Load, kMidi_Presets_Delete}};
};

TEST_F(ListBoxTest, DownOnAnEmptyListReportsMinusOneAndDownOnTheLastRowNothing)
{
    // Key 80 is Down. The key is handled and a message is sent even though there is no row to
    // select.
    EXPECT_TRUE(m_list->KeyDown(80, 0, nullptr));
    ASSERT_EQ(m_messages.Count(kMidi_Presets_Selection_Changed), 1u);
    EXPECT_EQ(Data(m_messages.Last(kMidi_Presets_Selection_Changed)), -1);
    EXPECT_EQ(m_messages.Last(kMidi_Presets_Selection_Changed)->sender, m_list.get());

    Add(u"one");
    Add(u"two");
    // The report of -1 from the empty list is dropped here, so the counts below cover only the
    // moves between rows.
    m_messages.records.clear();
    // With nothing selected the first Down goes to row 0 and the second to row 1. The third finds
    // no further row, so the message count stays at 2.
    m_list->KeyDown(80, 0, nullptr);
    m_list->KeyDown(80, 0, nullptr);
    ASSERT_EQ(m_messages.Count(kMidi_Presets_Selection_Changed), 2u);
    EXPECT_EQ(Data(m_messages.Last(kMidi_Presets_Selection_Changed)), 1);
    m_list->KeyDown(80, 0, nullptr);
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Selection_Changed), 2u);
    EXPECT_EQ(m_list->GetSelectedIndex(), 1);
    m_list->KeyDown(72, 0, nullptr);
    EXPECT_EQ(m_list->GetSelectedIndex(), 0);
    // Enter activates, Ctrl+Delete and Ctrl+Backspace delete.
    m_list->KeyDown(28, 0, nullptr);
    m_list->KeyDown(83, 0x1000, nullptr);
    m_list->KeyDown(14, 0x1000, nullptr);
    m_list->KeyDown(83, 0, nullptr);
    // The last press of key 83 has no Ctrl flag, so three delete keys make only two messages.
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Load), 1u);
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Delete), 2u);
}

TEST_F(ListBoxTest, APressSelectsTheRowFourPixelsAboveIt)
{
    for (const char16_t* text : {u"a", u"b", u"c", u"d"})
        Add(text);
    const int32_t top = m_list->GetRect().top;
    struct Case {
        int32_t y;
        int32_t row;
    };
    // The top 4 pixels of row n select n - 1 (row 0 for the first row).
    const Case cases[] = {{top + 1, 0},           {top + kRow + 3, 0},      {top + kRow + 4, 1},
                          {top + 2 * kRow, 1},    {top + 2 * kRow + 4, 2},  {top + 3 * kRow + 10, 3}};
    // The row is (y - 4) / 17 rounded down, and never below 0. At y 20 that is 16 / 17, row 0; at
    // 21 it is 17 / 17, row 1; at 34 it is 30 / 17, still row 1; at 38 it is 34 / 17, row 2.
    for (const Case& c : cases) {
        const SGUIPoint p{m_list->GetRect().left + 20, c.y};
        m_list->MouseDown(&p, 0);
        m_list->MouseUp(&p, 0);
        EXPECT_EQ(m_list->GetSelectedIndex(), c.row) << "y " << c.y - top;
    }
}

TEST_F(ListBoxTest, EnterAcceptsAndEscapeCancelsARenameAndAnEmptyNameCancels)
{
    Add(u"first");
    Add(u"second");
    m_list->SetRenameOnDoubleClick(true);
    m_list->SelectIndex(1, false);
    // The point is 17 + 8 = 25 pixels down. Less the 4-pixel shift that is 21, which lies in row
    // 1.
    const SGUIPoint onSecond{m_list->GetRect().left + 20, m_list->GetRect().top + kRow + 8};
    m_list->DoubleClick(&onSecond, 0);
    ASSERT_TRUE(m_list->IsEditing());
    EXPECT_TRUE(m_list->HasInputFocus());
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Rename), 1u);
    EXPECT_EQ(m_list->GetEditBox()->Text(), u"second");
    // The edit box lies over the row.
    m_list->GetEditBox()->SetText(u"renamed");
    // Keys go to the list, not to the edit box. While a rename is open, Enter takes the box's text
    // into the row, where it would otherwise activate the row.
    m_list->KeyDown(28, 0, nullptr);
    EXPECT_FALSE(m_list->IsEditing());
    ASSERT_EQ(m_messages.Count(kMidi_Presets_Rename_Complete), 1u);
    EXPECT_EQ(Data(m_messages.Last(kMidi_Presets_Rename_Complete)), 1);
    EXPECT_EQ(m_list->GetItem(1)->GetText(), u"renamed");

    m_list->BeginEditSelected();
    m_list->GetEditBox()->SetText(u"never");
    // Escape drops the typed text: the row keeps its earlier name and the cancel message is sent.
    m_list->KeyDown(1, 0, nullptr);
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Rename_Canceled), 1u);
    EXPECT_EQ(m_list->GetItem(1)->GetText(), u"renamed");

    m_list->BeginEditSelected();
    m_list->GetEditBox()->SetText(u"");
    // Enter on an empty box counts as a cancel, so a row cannot lose its name this way. The count
    // of completed renames stays at 1.
    m_list->KeyDown(28, 0, nullptr);
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Rename_Canceled), 2u);
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Rename_Complete), 1u);
    EXPECT_EQ(m_list->GetItem(1)->GetText(), u"renamed");

    // A press on another row accepts the edit.
    m_list->BeginEditSelected();
    m_list->GetEditBox()->SetText(u"by press");
    const SGUIPoint onFirst{m_list->GetRect().left + 20, m_list->GetRect().top + 8};
    // The press both ends the edit and is handled as a press. The typed name goes to row 1, which
    // was being edited, not to the row under the pointer.
    EXPECT_TRUE(m_list->MouseDown(&onFirst, 0));
    EXPECT_EQ(m_list->GetItem(1)->GetText(), u"by press");
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Rename_Complete), 2u);

    // A row that may not be renamed ignores the double click.
    Add(u"fixed", false);
    m_list->SelectIndex(2, false);
    m_list->DoubleClick(&onFirst, 0);
    EXPECT_FALSE(m_list->IsEditing());
}

TEST_F(ListBoxTest, RemovingRowsWhileOneIsRenamedCancelsTheRename)
{
    Add(u"one");
    Add(u"two");
    m_list->SelectIndex(1, false);
    m_list->BeginEditSelected();
    // The edited row itself is removed, so the rename must end with it; an edit left open would
    // refer to a row that is gone.
    m_list->RemoveItem(m_list->GetItem(1));
    EXPECT_FALSE(m_list->IsEditing());
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Rename_Canceled), 1u);
    EXPECT_EQ(m_list->GetItemCount(), 1);
    m_list->SelectIndex(0, false);
    m_list->BeginEditSelected();
    // Clearing the whole list while row 0 is edited cancels in the same way, which brings the
    // count to 2.
    m_list->RemoveAllItems();
    EXPECT_FALSE(m_list->IsEditing());
    EXPECT_EQ(m_messages.Count(kMidi_Presets_Rename_Canceled), 2u);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    // Keys and presses after that find no row.
    m_list->KeyDown(28, 0, nullptr);
    const SGUIPoint p{m_list->GetRect().left + 5, m_list->GetRect().top + 30};
    // With no rows left, Enter, a press 30 pixels down and a draw must each cope with an empty
    // list and leave nothing selected.
    m_list->MouseDown(&p, 0);
    DrawPanel();
    EXPECT_EQ(m_list->GetSelectedItem(), nullptr);
}

TEST_F(ListBoxTest, PresetRowsShowTheirNameAndBuiltInOnesReadOnly)
{
    // Each preset is handed over as a unique_ptr, so the row it is given to takes ownership of it.
    auto preset = [](int32_t type, const char16_t* name) {
        auto info = std::make_unique<CMIDIPresetInfo>();
        info->type = type;
        info->name = name;
        return info;
    };
    m_list->AddItem(std::make_unique<CGUIListBoxItem>(u"mine", 34, 34, preset(CMIDIPresetInfo::kUser, u"mine"), true));
    m_list->AddItem(
        std::make_unique<CGUIListBoxItem>(u"MixDeck", 39, 39, preset(CMIDIPresetInfo::kBuiltInFirst, u"MixDeck"), false));
    // The text holds format codes on purpose: it must come out unchanged, with only the suffix
    // added. The row shows its own text and not the preset's name, which is x here.
    m_list->AddItem(std::make_unique<CGUIListBoxItem>(u"%s%n", 39, 39, preset(CMIDIPresetInfo::kReadOnly, u"x"), false));
    EXPECT_EQ(m_list->GetItem(0)->DisplayText(), u"mine");
    EXPECT_EQ(m_list->GetItem(1)->DisplayText(), u"MixDeck (read only)");
    EXPECT_EQ(m_list->GetItem(2)->DisplayText(), u"%s%n (read only)");
    // Searching compares the stored text and not the displayed one, so the name with its suffix is
    // not found. A null name gives -1 as well.
    EXPECT_EQ(m_list->FindItem(u"MixDeck"), 1);
    EXPECT_EQ(m_list->FindItem(u"MixDeck (read only)"), -1);
    EXPECT_EQ(m_list->FindItem(nullptr), -1);
}

TEST_F(ListBoxTest, RowsDrawTheirBackgroundsAndAHugeRowStaysInsideTheView)
{
    Add(u"first");
    // Ten thousand wide letters make a row far wider than the view, so any drawing that is not
    // clipped would run over the area to the right of the panel.
    Add(std::u16string(10000, u'W'));
    Add(u"%s%n%s%n");
    m_list->SelectIndex(1, false);
    // A sentinel right of the panel.
    BeginLayerDraw();
    SetDrawColor(ToRGB(0x123456));
    // The marked area starts at x 241, just beyond the panel's right edge at 240. It is filled in
    // an earlier layer pass, so the panel is drawn afterwards and could spoil it.
    FillRectCurrentColor(CBigRect(0, kHeight, 241, kWidth));
    EndLayerDraw();
    DrawPanel();
    const CBigRect view = m_list->GetViewRect();
    const int32_t top = m_list->GetRect().top;
    // The background samples lie 2 pixels into the view, left of where the text search begins. Row
    // 1 is selected and row 0 is not, so the two colours differ by selection.
    EXPECT_EQ(LayerPixel(view.left + 2, top + kRow + 8), Slot(u"kRGBFocusSelectedBG"));
    EXPECT_EQ(LayerPixel(view.left + 2, top + 8), Slot(u"kRGBUnselectedBG"));
    EXPECT_EQ(LayerPixel(view.left + 40, top + kRow), Slot(u"kRGBTextDividingLine"));
    // The row's text is drawn (the text colour appears in row 0).
    bool textSeen = false;
    // Any pixel in this part of row 0 that is not the background counts as text, so the check does
    // not depend on the font's shapes. The top and bottom 2 pixels are left out to avoid the
    // dividing line.
    for (int32_t x = view.left + 5; x < view.left + 40 && !textSeen; ++x)
        for (int32_t y = top + 2; y < top + kRow - 2 && !textSeen; ++y)
            textSeen = LayerPixel(x, y) != Slot(u"kRGBUnselectedBG");
    EXPECT_TRUE(textSeen);
    // Steps of 3 down and 7 across sample the area without reading every pixel.
    for (int32_t y = 0; y < kHeight; y += 3)
        for (int32_t x = 241; x < kWidth; x += 7)
            ASSERT_EQ(LayerPixel(x, y), 0x123456u) << x << "," << y;
    // The huge row made the content wide; the view did not move.
    EXPECT_GT(m_list->GetRect().right - m_list->GetRect().left, 10000);
    EXPECT_EQ(m_list->GetViewRect(), view);
}

TEST_F(ScrollingTest, AScrollableListInA200PixelPanelHasTheMinimumWidthOfThePanelLessTheBar)
{
    CGUIListBoxScrollable scrollable;
    scrollable.SetBounds(30, 30, 200, 120);
    CGUIScrollBar* bar = scrollable.GetVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->IsVisible());
    // The bar is 12 pixels wide, so 200 - 12 = 188 is left for the rows. The minimum height is the
    // full 120, as no horizontal bar takes a share.
    EXPECT_EQ(scrollable.GetListBox()->GetMinContentWidth(), 200 - (bar->GetRect().right - bar->GetRect().left));
    EXPECT_EQ(scrollable.GetListBox()->GetMinContentWidth(), 188);
    EXPECT_EQ(scrollable.GetListBox()->GetMinContentHeight(), 120);
    // Keys reach the list.
    scrollable.GetListBox()->AddItem(std::make_unique<CGUIListBoxItem>(u"x"));
    scrollable.GetListBox()->AddItem(std::make_unique<CGUIListBoxItem>(u"y"));
    // The key is given to the outer element and passed on to the list, which goes from no
    // selection to row 0 and then to row 1.
    scrollable.KeyDown(80, 0, nullptr);
    EXPECT_EQ(scrollable.GetListBox()->GetSelectedIndex(), 0);
    scrollable.KeyDown(80, 0, nullptr);
    EXPECT_EQ(scrollable.GetListBox()->GetSelectedIndex(), 1);
}

TEST_F(ListBoxTest, SelectingWithScrollBringsTheRowIntoView)
{
    for (int i = 0; i < 40; ++i)
        Add(u"row");
    // Forty rows make 680 pixels and the view shows ten rows, so row 30, at 510 to 527, is out of
    // sight until the list scrolls.
    m_list->SelectIndex(30, true);
    const CBigRect view = m_list->GetViewRect();
    const int32_t rowTop = m_list->GetRect().top + 30 * kRow;
    // The row must be wholly visible, so both its top and its bottom are compared with the view.
    EXPECT_GE(rowTop, view.top);
    EXPECT_LE(rowTop + kRow, view.bottom);
    // Without scroll the content stays.
    const int32_t top = m_list->GetRect().top;
    // Row 0 is now above the view, so selecting it would move the content if the flag were
    // ignored.
    m_list->SelectIndex(0, false);
    EXPECT_EQ(m_list->GetRect().top, top);
}

} // namespace
