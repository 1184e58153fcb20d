/*
 * Checks drawing into two off-screen layers, a main and a popup one, and the copying of their
 * changed rectangles to a window that is held in memory. A test paints the current layer between
 * BeginLayerDraw and EndLayerDraw, lists rectangles with AddDirtyRect and calls FlushDirtyRects,
 * which hands them to the presenter, main layer first. The layers, the two lists, the fonts, the
 * clip state and the current layer are global, so the fixture builds them anew for each test and a
 * test that switches layer usually switches back. Layer pixels show what was drawn, window pixels
 * what was copied.
 */
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/TextRenderer.h"
#include "platform/WindowPresenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The window is just wide enough for ten containers at a pitch of four pixels, which the test with
// 40 containers relies on.
constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 30;

// CBigRect takes top, bottom, left, right, while platform::PixelRect lists left, top, right,
// bottom. Both leave out their bottom and right edges, so CBigRect(2, 6, 3, 9) is presented as {3,
// 2, 9, 6}.
class GUIDrawing : public ::testing::Test {
protected:
    // A flush copies nothing unless both a presenter and the application controller are present,
    // so both are set here and the tests of those conditions take them away again.
    void SetUp() override
    {
        SetWindowPresenter(&m_presenter);
        InitGUIGlobals(CBigRect(0, kHeight, 0, kWidth));
        SetApplicationControllerExists(true);
    }
    // The presenter is a member of the fixture, so the global pointer to it has to be cleared
    // before the fixture dies. The colour manager is replaced by a default one so that no colours
    // carry over to the next test.
    void TearDown() override
    {
        FreeGUIGlobals();
        SetWindowPresenter(nullptr);
        SetApplicationControllerExists(false);
        GetColorManager() = CColorManager();
    }

    // Fills a rectangle of the current layer.
    static void Paint(const CBigRect& rect, uint8_t r, uint8_t g, uint8_t b)
    {
        // A failed ASSERT leaves only this helper, not the calling test. Painting changes the
        // layer alone: it lists no dirty rectangle, so the window stays as it was until the caller
        // adds one and flushes.
        ASSERT_NE(BeginLayerDraw(), nullptr);
        SetDrawColor(SRGB{r, g, b});
        FillRectCurrentColor(rect);
        EndLayerDraw();
    }

    uint32_t Screen(int32_t x, int32_t y) const { return m_presenter.ScreenPixel(x, y); }
    // Rows are GetStride() pixels apart, which need not equal the width, so the index must use the
    // stride.
    uint32_t Layer(CGUISurface* layer, int32_t x, int32_t y) { return layer->GetPixels()[y * layer->GetStride() + x]; }

    platform::CMemoryWindowPresenter m_presenter{kWidth, kHeight};
    const CBigRect m_all{0, kHeight, 0, kWidth};
};

} // namespace

// An exact duplicate is dropped when it is added, so the count stays at 1. A rectangle that merely
// lies inside another is listed and left out later, at the flush.
TEST_F(GUIDrawing, TheSameRectangleAddedTwiceIsCopiedOnce)
{
    const CBigRect rect(2, 6, 3, 9);
    AddDirtyRect(rect);
    AddDirtyRect(CBigRect(2, 6, 3, 9));
    EXPECT_EQ(MainDirtyRectCount(), 1u);
    AddDirtyRect(CBigRect(3, 5, 4, 8)); // inside the first: copied with it
    // The result counts the rectangles taken from the lists, not the copies made: two were listed,
    // one copy reached the presenter.
    EXPECT_EQ(FlushDirtyRects(), 2);
    ASSERT_EQ(m_presenter.Presented().size(), 1u);
    EXPECT_EQ(m_presenter.Presented()[0], (platform::PixelRect{3, 2, 9, 6}));
    EXPECT_EQ(MainDirtyRectCount(), 0u);
    // A null rectangle is accepted and lists nothing.
    AddDirtyRect(nullptr);
    EXPECT_EQ(MainDirtyRectCount(), 0u);
}

// The small rectangle is added before the one that contains it, so the flush has to compare every
// pair and not just look back at earlier entries.
TEST_F(GUIDrawing, ARectangleInsideAnotherOfItsListIsCopiedWithThatOne)
{
    Paint(m_all, 10, 20, 30);
    Paint(CBigRect(6, 9, 6, 9), 200, 0, 0);     // inside the big one
    Paint(CBigRect(12, 24, 16, 32), 0, 200, 0); // overlaps it partly
    AddDirtyRect(CBigRect(6, 9, 6, 9));
    AddDirtyRect(CBigRect(2, 14, 2, 20));
    AddDirtyRect(CBigRect(12, 24, 16, 32));
    // Top, bottom and left are equal to those of the big rectangle and the right edge is 15
    // against 20. Shared edges still count as inside.
    AddDirtyRect(CBigRect(2, 14, 2, 20 - 5)); // shares three edges with the big one
    EXPECT_EQ(FlushDirtyRects(), 4);
    // In the order they were added, without those inside another.
    ASSERT_EQ(m_presenter.Presented().size(), 2u);
    EXPECT_EQ(m_presenter.Presented()[0], (platform::PixelRect{2, 2, 20, 14}));
    EXPECT_EQ(m_presenter.Presented()[1], (platform::PixelRect{16, 12, 32, 24}));
    // Every pixel of every rectangle reached the window.
    EXPECT_EQ(Screen(6, 6), 0x00C80000u);
    // The small rectangle ends at 9, so 8 is its last row and column. Its red arrived with the
    // copy of the big rectangle.
    EXPECT_EQ(Screen(8, 8), 0x00C80000u);
    EXPECT_EQ(Screen(2, 2), 0x000A141Eu);
    // This pixel is the last one of the big rectangle and also lies in the third one, which was
    // painted over it, hence green.
    EXPECT_EQ(Screen(19, 13), 0x0000C800u);
    EXPECT_EQ(Screen(31, 23), 0x0000C800u);
    // The layer holds 0x000A141E here as well, so a zero proves that the copy stayed within the
    // listed rectangles.
    EXPECT_EQ(Screen(1, 1), 0u); // outside them all
    EXPECT_EQ(Screen(33, 25), 0u);
}

TEST_F(GUIDrawing, ManySmallContainersEachWithAnElementInsideAllReachTheWindow)
{
    // 40 containers of 3 x 3 pixels, each with its middle pixel redrawn:
    // more containers than are tested as outer rectangles.
    Paint(m_all, 1, 1, 1);
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 10; ++i) {
            const int32_t x = i * 4, y = j * 4;
            // The red value i * 10 + j differs for each container (0 to 93), so an element copied
            // to the wrong place would be noticed.
            Paint(CBigRect(y + 1, y + 2, x + 1, x + 2), uint8_t(i * 10 + j), 100, 0);
            AddDirtyRect(CBigRect(y, y + 3, x, x + 3));
            AddDirtyRect(CBigRect(y + 1, y + 2, x + 1, x + 2));
        }
    EXPECT_EQ(FlushDirtyRects(), 80);
    // Sixteen rectangles serve as outer ones, so 16 middle pixels travel with their containers.
    // The other 24 are copied again on their own, which costs time but loses nothing: 40 + 24 = 64
    // copies.
    EXPECT_EQ(m_presenter.Presented().size(), 40u + (40u - 16u));
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 10; ++i) {
            const int32_t x = i * 4, y = j * 4;
            EXPECT_EQ(Screen(x + 1, y + 1), (uint32_t(i * 10 + j) << 16) | 0x6400u) << x << "," << y;
            EXPECT_EQ(Screen(x, y), 0x00010101u);
            // Containers are 3 pixels wide at a pitch of 4, so the fourth row and column belong to
            // none of them and stay unwritten.
            EXPECT_EQ(Screen(x + 3, y + 3), 0u); // between them
        }
}

// MarkCoveredRects works on the vectors it is given, so this test needs neither the fixture nor
// any layer.
TEST(DirtyRectangles, CoveredOnesAreThoseInsideAnother)
{
    struct Case {
        const char* what;
        std::vector<CBigRect> rects;
        // Runs parallel to rects: entry n tells whether rectangle n lies wholly inside one other
        // rectangle of the list.
        std::vector<bool> covered;
    };
    const CBigRect big(0, 100, 0, 100);
    // Among equal rectangles the first has to stay uncovered, or all of them would be dropped and
    // the area lost. A union does not count: columns 5 to 15 lie in 0 to 10 and 10 to 20 together,
    // but in neither alone. In "one pixel out" the big rectangle is the covered one, while the two
    // that exceed it on different sides do not contain each other.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one", {big}, {false}},
        {"equal ones keep the first", {big, big, big}, {false, true, true}},
        {"nested, smallest first", {CBigRect(40, 50, 40, 50), CBigRect(20, 80, 20, 80), big}, {true, true, false}},
        {"edges shared", {big, CBigRect(0, 100, 0, 1), CBigRect(99, 100, 0, 100)}, {false, true, true}},
        {"partly over", {big, CBigRect(50, 150, 50, 150)}, {false, false}},
        {"one pixel out", {big, CBigRect(0, 101, 0, 100), CBigRect(-1, 100, 0, 100)}, {true, false, false}},
        {"inside two together, not one", {CBigRect(0, 10, 0, 10), CBigRect(0, 10, 10, 20), CBigRect(2, 8, 5, 15)},
         {false, false, false}},
        {"beside each other", {CBigRect(0, 10, 0, 10), CBigRect(0, 10, 10, 20)}, {false, false}},
        {"off the window's edges", {CBigRect(-50, 5000, -50, 5000), big}, {false, true}},
    };
    for (const Case& c : cases) {
        // Starts with two stale true values, so the function has to set both the size and every
        // entry; for the empty list the result must be empty.
        std::vector<bool> covered = {true, true}; // replaced whole
        MarkCoveredRects(c.rects, covered);
        EXPECT_EQ(covered, c.covered) << c.what;
    }
}

// The list is chosen by the layer that is current at the moment of AddDirtyRect, not by where the
// rectangle lies.
TEST_F(GUIDrawing, RectanglesAddedWhileThePopupLayerIsCurrentGoToThePopupList)
{
    SetCurrentLayer(GetPopupLayer());
    AddDirtyRect(CBigRect(0, 5, 0, 5));
    // This one contains the rectangle before it, yet both are counted, since containment is not
    // looked at until the flush.
    AddDirtyRect(m_all); // whatever its position
    EXPECT_EQ(PopupDirtyRectCount(), 2u);
    EXPECT_EQ(MainDirtyRectCount(), 0u);
    SetCurrentLayer(GetMainLayer());
    AddDirtyRect(CBigRect(0, 5, 0, 5));
    EXPECT_EQ(MainDirtyRectCount(), 1u);
}

TEST_F(GUIDrawing, MainLayerGoesFirstAndNeverOverPopupRectangles)
{
    const CBigRect popup(5, 15, 10, 30);
    // Only the address matters: it identifies the popup when its rectangle is set and later
    // removed.
    const int owner = 0;
    SetPopupRect(&popup, &owner); // no current context: the window's clip excludes it
    Paint(m_all, 255, 0, 0);
    AddDirtyRect(m_all);
    SetCurrentLayer(GetPopupLayer());
    Paint(popup, 0, 0, 255);
    AddDirtyRect(popup);
    SetCurrentLayer(GetMainLayer());
    EXPECT_EQ(FlushDirtyRects(), 2);
    ASSERT_EQ(m_presenter.Presented().size(), 2u);
    // The main copy is presented as the whole window, and the popup's rectangle follows as a copy
    // of its own.
    EXPECT_EQ(m_presenter.Presented()[0], (platform::PixelRect{0, 0, kWidth, kHeight})); // main first
    EXPECT_EQ(m_presenter.Presented()[1], (platform::PixelRect{10, 5, 30, 15}));
    EXPECT_EQ(Screen(0, 0), 0x00FF0000u);
    EXPECT_EQ(Screen(10, 5), 0x000000FFu);
    EXPECT_EQ(Screen(29, 14), 0x000000FFu);

    // The main layer redrawn while the popup stays open: its area is kept.
    Paint(m_all, 0, 255, 0);
    AddDirtyRect(m_all);
    // No popup rectangle is listed this time, so the blue pixels below can survive only because
    // the main copy leaves out the popup's area.
    FlushDirtyRects();
    // Columns 9 and 30 are the neighbours of the popup's range 10 to 29, which checks that the
    // excluded area is not a pixel too wide on either side.
    EXPECT_EQ(Screen(9, 5), 0x0000FF00u);
    EXPECT_EQ(Screen(10, 5), 0x000000FFu);
    EXPECT_EQ(Screen(29, 14), 0x000000FFu);
    EXPECT_EQ(Screen(30, 14), 0x0000FF00u);

    // Closed: the main layer reaches the whole window again.
    SetPopupRect(nullptr, &owner);
    // Nothing is painted after the popup closed. The green was already in the main layer, so an
    // open popup held back the copy to the window, not the drawing into the layer.
    AddDirtyRect(m_all);
    FlushDirtyRects();
    EXPECT_EQ(Screen(10, 5), 0x0000FF00u);
}

// A flush that comes too early must keep both lists, or whatever was drawn before the controller
// existed would stay missing from the window.
TEST_F(GUIDrawing, NothingIsCopiedBeforeTheApplicationControllerExists)
{
    SetApplicationControllerExists(false);
    Paint(m_all, 1, 2, 3);
    AddDirtyRect(m_all);
    SetCurrentLayer(GetPopupLayer());
    AddDirtyRect(CBigRect(0, 1, 0, 1));
    SetCurrentLayer(GetMainLayer());
    EXPECT_EQ(FlushDirtyRects(), 0);
    EXPECT_EQ(MainDirtyRectCount(), 1u);
    EXPECT_EQ(PopupDirtyRectCount(), 1u);
    EXPECT_EQ(Screen(0, 0), 0u);
    EXPECT_TRUE(m_presenter.Presented().empty());
    SetApplicationControllerExists(true);
    // The same two rectangles are delivered now, without being added again.
    EXPECT_EQ(FlushDirtyRects(), 2);
    // Pixel (5, 5) is looked at because (0, 0) is also in the popup rectangle, and that layer, on
    // which nothing was painted, is copied after the main one.
    EXPECT_EQ(Screen(5, 5), 0x00010203u);
}

// With no presenter there is nowhere to copy to, so the flush reports 0 and the rectangle waits
// for the next window.
TEST_F(GUIDrawing, WithoutAWindowContextTheListsKeepTheirRectangles)
{
    SetWindowPresenter(nullptr);
    AddDirtyRect(m_all);
    EXPECT_EQ(FlushDirtyRects(), 0);
    EXPECT_EQ(MainDirtyRectCount(), 1u);
    SetWindowPresenter(&m_presenter);
    EXPECT_EQ(FlushDirtyRects(), 1);
}

// The current layer counts for the GUI thread alone: a worker adding a rectangle while a popup is
// being drawn must not have it copied from the popup layer.
TEST_F(GUIDrawing, RectanglesFromAnotherThreadGoToTheMainList)
{
    SetCurrentLayer(GetPopupLayer()); // a popup is drawing on the GUI thread
    std::thread worker([] { AddDirtyRect(CBigRect(1, 2, 3, 4)); });
    // Joining first makes the worker's addition complete and visible before the counts are read.
    worker.join();
    EXPECT_EQ(MainDirtyRectCount(), 1u);
    EXPECT_EQ(PopupDirtyRectCount(), 0u);
    SetCurrentLayer(GetMainLayer());
}

// Adding and flushing share the lists, so they have to be guarded against each other. The results
// of single flushes depend on timing and are not checked.
TEST_F(GUIDrawing, ConcurrentThreadsAddWhileTheGuiThreadFlushes)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([t, &stop] {
            // Each worker cycles through 20 rectangles, so duplicates meet constantly. The largest
            // ends at row 24 and column 7, inside the window.
            for (int i = 0; i < 2000 && !stop.load(); ++i)
                AddDirtyRect(CBigRect(i % 20, i % 20 + 5, t, t + 5));
        });
    for (int i = 0; i < 200; ++i)
        FlushDirtyRects();
    for (std::thread& w : workers)
        w.join();
    // Rectangles may have come in after the last flush of the loop. With the workers joined
    // nothing can be added any more, so this flush must leave the list empty.
    FlushDirtyRects();
    EXPECT_EQ(MainDirtyRectCount(), 0u);
}

TEST_F(GUIDrawing, FontSlots)
{
    // A height of 0 marks a slot that is expected to be empty, here 7 and 12.
    const int32_t heights[kGUIFontCount] = {12, 14, 14, 24, 16, 16, 36, 0, 9, 12, 15, 15, 0, 18, 15, 15};
    for (int32_t i = 0; i < kGUIFontCount; ++i) {
        if (heights[i] == 0) {
            EXPECT_EQ(GetFontByIndex(i), nullptr) << i;
            continue;
        }
        ASSERT_NE(GetFontByIndex(i), nullptr) << i;
        EXPECT_EQ(GetFontByIndex(i)->Height(), heights[i]) << i;
    }
    // An index outside the table yields null instead of reading past its ends.
    EXPECT_EQ(GetFontByIndex(-1), nullptr);
    EXPECT_EQ(GetFontByIndex(16), nullptr);
    // Slots 0 and 1 differ in weight too: 700 is bold, 400 is normal.
    EXPECT_EQ(GetFontByIndex(1)->Weight(), 700);
    EXPECT_EQ(GetFontByIndex(0)->Weight(), 400);

    // Selecting an empty slot changes nothing.
    CDrawContext* context = BeginLayerDraw();
    // Selecting a font acts on the context opened by BeginLayerDraw, and GetTextWidth measures
    // with the font selected there.
    SelectFontByIndex(3);
    EXPECT_EQ(context->GetFont(), GetFontByIndex(3));
    SelectFontByIndex(7);
    SelectFontByIndex(12);
    EXPECT_EQ(context->GetFont(), GetFontByIndex(3));
    EXPECT_EQ(GetTextWidth(u"Master"), GetFontByIndex(3)->MeasureText(u"Master"));
    EndLayerDraw();
    EXPECT_EQ(GetTextWidth(u"Master"), 0); // no context

    // Slot 7 never takes a font; others can be replaced.
    SetFontByIndex(7, CreateGUIFont("Arial", 10, 400));
    EXPECT_EQ(GetFontByIndex(7), nullptr);
    // Slot 12 starts empty like slot 7 but does accept a font, so being empty is not what makes
    // slot 7 special.
    SetFontByIndex(12, CreateGUIFont("Arial", 10, 400));
    ASSERT_NE(GetFontByIndex(12), nullptr);
    EXPECT_EQ(GetFontByIndex(12)->Height(), 10);
}

// Horizontal and vertical lines include their end point in either direction; other lines stop one
// pixel short of it.
TEST_F(GUIDrawing, AxisParallelLinesPaintTheirEndPoint)
{
    struct Case {
        int32_t x0, y0, x1, y1;
        int32_t painted;
    };
    // (5, 5)-(5, 10) paints 5..10: six pixels; a diagonal is not extended.
    const Case cases[] = {{5, 5, 5, 10, 6}, {5, 10, 5, 5, 6}, {2, 3, 8, 3, 7}, {0, 0, 4, 4, 4}, {-5, 2, 3, 2, 4}};
    for (const Case& c : cases) {
        // Black everywhere first, so the white pixels counted below come from this case alone.
        Paint(m_all, 0, 0, 0);
        BeginLayerDraw();
        SetDrawColor(SRGB{255, 255, 255});
        MoveDrawPosition(c.x0, c.y0);
        DrawLineTo(c.x1, c.y1);
        EndLayerDraw();
        int32_t painted = 0;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                painted += Layer(GetMainLayer(), x, y) == 0x00FFFFFFu;
        EXPECT_EQ(painted, c.painted) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }
    // The layer still holds the last case, as nothing is painted after its round.
    EXPECT_EQ(Layer(GetMainLayer(), 3, 2), 0x00FFFFFFu); // (-5, 2)-(3, 2) starts at 0 and ends at 3
}

TEST_F(GUIDrawing, BlendPixelAndRoundRect)
{
    Paint(m_all, 255, 255, 255);
    BeginLayerDraw();
    // The top byte is the opacity, 0x80 = 128, and the colour is black. White keeps 255 x 127 >> 8
    // = 126, which is the 0x7E expected below.
    BlendPixel(1, 1, 0x80000000);
    SetDrawColor(SRGB{0, 0, 255});
    FillRoundRectCurrentColor(CBigRect(10, 18, 10, 18), 4, 4);
    EndLayerDraw();
    EXPECT_EQ(Layer(GetMainLayer(), 1, 1), 0x007E7E7Eu);
    EXPECT_EQ(Layer(GetMainLayer(), 10, 10), 0x00FFFFFFu); // cut corner
    EXPECT_EQ(Layer(GetMainLayer(), 11, 10), 0x000000FFu);
    EXPECT_EQ(Layer(GetMainLayer(), 10, 11), 0x000000FFu);
}

// The rectangle goes in and comes out: its old bottom becomes the new top, the left edge stays,
// and right and bottom are computed from the width and the wrapped text.
TEST_F(GUIDrawing, MeasureTextRectStartsBelowTheRectangle)
{
    BeginLayerDraw();
    SelectFontByIndex(1);
    const int32_t h = GetFontByIndex(1)->Height();
    CBigRect rect(0, 20, 4, 10);
    const int32_t width = GetTextWidth(u"Load track");
    // The width is exactly that of "Load track", so "now" has to wrap and the text takes two
    // lines.
    MeasureTextRect(rect, width, u"Load track now");
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.left, 4);
    EXPECT_EQ(rect.right, 4 + width);
    EXPECT_EQ(rect.bottom, 20 + 2 * h);
    CBigRect empty(0, 7, 0, 10);
    MeasureTextRect(empty, 50, u"");
    EXPECT_EQ(empty.bottom, 7 + h); // an empty text still takes one line
    EndLayerDraw();
}

TEST_F(GUIDrawing, TextBackgroundOpaqueOrTransparent)
{
    Paint(m_all, 0, 0, 0);
    BeginLayerDraw();
    SelectFontByIndex(1);
    // The background colour is handed over by pointer, the text colour by value.
    const SRGB white{255, 255, 255}, grey{50, 50, 50};
    SetTextColors(white, &grey);
    ApplyTextBackgroundColor();
    DrawTextInRect(u"A", CBigRect(0, 20, 0, 40), platform::kTextSingleLine | platform::kTextNoPrefix);
    // The pixel in the corner of the cell shows the background, 50 = 0x32, and not a part of the
    // letter.
    EXPECT_EQ(Layer(GetMainLayer(), 0, 0), 0x00323232u); // the cell is filled
    // The grey stays set, but in transparent mode the cell is not filled, so the corner keeps the
    // black painted at the start.
    SetTextBackgroundTransparent(true);
    DrawTextInRect(u"A", CBigRect(20, 30, 30, 40), platform::kTextSingleLine);
    EXPECT_EQ(Layer(GetMainLayer(), 30, 20), 0u);
    EndLayerDraw();
}

// Each pushed rectangle narrows the clip to what it shares with those before it: 0 to 10 and 5 to
// 20 leave 5 to 10. Pixel (10, 9) lies in b alone and (4, 4) in a alone, so neither is painted.
TEST_F(GUIDrawing, ClipRectanglesIntersect)
{
    BeginLayerDraw();
    const CBigRect a(0, 10, 0, 10), b(5, 20, 5, 20);
    PushClipRect(&a);
    PushClipRect(&b);
    SetDrawColor(SRGB{9, 9, 9});
    FillRectCurrentColor(m_all);
    EXPECT_EQ(Layer(GetMainLayer(), 5, 5), 0x00090909u);
    EXPECT_EQ(Layer(GetMainLayer(), 9, 9), 0x00090909u);
    EXPECT_EQ(Layer(GetMainLayer(), 10, 9), 0u);
    EXPECT_EQ(Layer(GetMainLayer(), 4, 4), 0u);
    // Pushing null takes the latest rectangle off again. Two pushes need two of these before the
    // whole layer can be drawn on, as the fill below shows.
    PushClipRect(nullptr);
    PushClipRect(nullptr);
    SetDrawColor(SRGB{1, 1, 1});
    FillRectCurrentColor(m_all);
    EXPECT_EQ(Layer(GetMainLayer(), 30, 25), 0x00010101u);
    // Rectangles that do not meet clip everything away.
    const CBigRect c(0, 2, 0, 2), d(3, 4, 3, 4);
    // Ranges 0 to 2 and 3 to 4 share nothing. An empty clip must block all drawing and not be
    // taken for no clip, so (0, 0) keeps its earlier colour.
    PushClipRect(&c);
    PushClipRect(&d);
    SetDrawColor(SRGB{7, 7, 7});
    FillRectCurrentColor(m_all);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 0), 0x00010101u);
    PushClipRect(nullptr);
    PushClipRect(nullptr);
    EndLayerDraw();
}

TEST_F(GUIDrawing, APopupClipContextExcludesOnlyPopupsAboveIt)
{
    const CBigRect lower(0, 20, 0, 20), upper(10, 30, 10, 30);
    // Both values are 0, but the two variables have different addresses, and the address is what
    // tells the popups apart.
    const int lowerOwner = 0, upperOwner = 0;
    SetPopupRect(&lower, &lowerOwner);
    // The popup set later lies above the earlier one, so the order of these two calls matters for
    // what is excluded.
    SetPopupRect(&upper, &upperOwner);
    SetCurrentLayer(GetPopupLayer());
    BeginLayerDraw();
    SelectClipContext(&lowerOwner);
    PushClipRect(&lower); // into the lower popup's own list
    SetDrawColor(SRGB{0, 0, 200});
    // The fill covers the whole layer, but what remains is the lower popup's 0 to 20 without the
    // upper popup's 10 to 30 in both directions.
    FillRectCurrentColor(m_all);
    EXPECT_EQ(Layer(GetPopupLayer(), 0, 0), 0x000000C8u);
    EXPECT_EQ(Layer(GetPopupLayer(), 9, 19), 0x000000C8u);
    EXPECT_EQ(Layer(GetPopupLayer(), 10, 10), 0u); // under the upper popup
    EXPECT_EQ(Layer(GetPopupLayer(), 25, 5), 0u);  // outside its own clip
    // The context is deselected before the popups it refers to are removed.
    SelectClipContext(nullptr);
    EndLayerDraw();
    SetCurrentLayer(GetMainLayer());
    SetPopupRect(nullptr, &upperOwner);
    SetPopupRect(nullptr, &lowerOwner);
}

// Making new surfaces may replace both layer objects, so the current layer has to be carried over
// by its kind; a kept pointer could refer to the old popup layer.
TEST_F(GUIDrawing, NewWindowSurfacesKeepTheCurrentLayerKind)
{
    SetCurrentLayer(GetPopupLayer());
    CreateWindowSurfaces(CBigRect(0, 50, 0, 60));
    EXPECT_EQ(GetCurrentLayer(), GetPopupLayer());
    EXPECT_EQ(GetPopupLayer()->GetFrameWidth(), 60);
    SetCurrentLayer(GetMainLayer());
    CreateWindowSurfaces(CBigRect(0, kHeight, 0, kWidth));
    EXPECT_EQ(GetCurrentLayer(), GetMainLayer());
}

TEST_F(GUIDrawing, LayersMadeAgainAtTheSameSizeAreBlankInTheirOwnMemory)
{
    // Both layers drawn on, the popup layer current: at the same size both
    // come back blank in their own memory; at another size they are made
    // anew.
    Paint(m_all, 200, 100, 50);
    SetCurrentLayer(GetPopupLayer());
    Paint(CBigRect(2, 9, 3, 17), 10, 20, 30);
    const uint32_t* mainPixels = GetMainLayer()->GetPixels();
    const uint32_t* popupPixels = GetPopupLayer()->GetPixels();
    CreateWindowSurfaces(m_all);
    EXPECT_EQ(GetCurrentLayer(), GetPopupLayer());
    // The pixel addresses are compared, not just the contents, to show that the memory was cleared
    // in place and not allocated again.
    EXPECT_EQ(GetMainLayer()->GetPixels(), mainPixels);
    EXPECT_EQ(GetPopupLayer()->GetPixels(), popupPixels);
    // Counts every non-zero pixel in either layer, so a single leftover in one of them fails the
    // test.
    size_t lit = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            lit += (Layer(GetMainLayer(), x, y) != 0) + (Layer(GetPopupLayer(), x, y) != 0);
    EXPECT_EQ(lit, 0u);
    // The popup layer is still current, so this draws into the cleared memory and shows that it
    // can still be drawn on up to its last pixel.
    Paint(m_all, 1, 2, 3);
    EXPECT_EQ(Layer(GetPopupLayer(), kWidth - 1, kHeight - 1) & 0xFFFFFFu, 0x010203u);
    // One more row is enough to need new layers. The pixel painted just above must then be blank.
    // Addresses are not compared here, as new memory could happen to have the old one.
    CreateWindowSurfaces(CBigRect(0, kHeight + 1, 0, kWidth));
    EXPECT_EQ(GetPopupLayer()->GetFrameHeight(), kHeight + 1);
    EXPECT_EQ(Layer(GetPopupLayer(), kWidth - 1, kHeight - 1), 0u);
}

TEST_F(GUIDrawing, PaintWindowBackgroundUsesTheProfileBackground)
{
    // Called without BeginLayerDraw: the function both paints the main layer and lists the
    // rectangle, so the caller need not add it.
    PaintWindowBackground(CBigRect(0, 4, 0, 4));
    EXPECT_EQ(Layer(GetMainLayer(), 3, 3), GetColorManager().GetColor(0));
    EXPECT_EQ(MainDirtyRectCount(), 1u);
    PaintWindowBackgroundColor(CBigRect(4, 8, 0, 4), 0x123456);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 4), 0x00123456u);
}

TEST_F(GUIDrawing, GradientBandsFollowTheStops)
{
    BeginLayerDraw();
    // Two stops over ten rows: line k is 200 x k / 10.
    const int32_t two[] = {0x000000, 0x0000C8};
    const int32_t ends[] = {0, 100};
    FillRoundedRectGradient(CBigRect(0, 10, 0, 3), two, 2, ends, true, nullptr);
    for (int32_t y = 0; y < 10; ++y)
        EXPECT_EQ(Layer(GetMainLayer(), 1, y), static_cast<uint32_t>(20 * y)) << y;
    // Horizontal: the same over the width.
    FillRoundedRectGradient(CBigRect(12, 14, 0, 10), two, 2, ends, false, nullptr);
    // Column 7 of 10 has 200 x 7 / 10 = 140.
    EXPECT_EQ(Layer(GetMainLayer(), 7, 13), 140u);
    // Three stops at 0, 50, 100 over 10 rows: two bands of five lines.
    const int32_t three[] = {0x000000, 0x000064, 0x000000};
    const int32_t spread[] = {0, 50, 100};
    FillRoundedRectGradient(CBigRect(0, 10, 5, 6), three, 3, spread, true, nullptr);
    const uint32_t expected[] = {0, 20, 40, 60, 80, 100, 80, 60, 40, 20};
    for (int32_t y = 0; y < 10; ++y)
        EXPECT_EQ(Layer(GetMainLayer(), 5, y), expected[y]) << y;
    EndLayerDraw();
}

TEST_F(GUIDrawing, GradientsUseAtMostTenStops)
{
    BeginLayerDraw();
    int32_t colors[12], stops[12];
    for (int i = 0; i < 12; ++i) {
        // The first ten stops run from 0 to 45 percent. The last two are white at 100 percent, so
        // using them would paint the lines from 9 on.
        colors[i] = i < 10 ? 0x10 * i : 0xFFFFFF;
        stops[i] = i < 10 ? 5 * i : 100;
    }
    const CBigRect clip(0, 30, 0, 5);
    FillRoundedRectGradient(CBigRect(0, 20, 0, 10), colors, 12, stops, true, &clip);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 8), 0x80u); // one line per band of 5 percent
    EXPECT_EQ(Layer(GetMainLayer(), 0, 9), 0u);    // past the tenth stop nothing is drawn
    EXPECT_EQ(Layer(GetMainLayer(), 0, 19), 0u);
    EXPECT_EQ(Layer(GetMainLayer(), 5, 8), 0u);    // outside the clip rectangle

    SGradientRecord record;
    record.count = 2;
    record.colors[1] = 0x0000C8;
    record.stops[1] = 100;
    FillRoundedRectWithColors(CBigRect(20, 30, 20, 22), record);
    EXPECT_EQ(Layer(GetMainLayer(), 21, 25), 100u);
    EndLayerDraw();
}

TEST_F(GUIDrawing, StripesWithRoundedCorners)
{
    BeginLayerDraw();
    // One line of the first colour and two of the second repeat every three lines, counted from
    // the rectangle's top: 22, then 23 and 24, then 25 again.
    FillRoundedRectStriped(CBigRect(22, 28, 0, 10), 0x111111, 0x222222, 1, 2, 0, 0, nullptr);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 22), 0x111111u);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 23), 0x222222u);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 24), 0x222222u);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 25), 0x111111u);

    // Diameter 8: inset r - sqrt(r^2 - y^2) with r 4: 4, 1, 0 from the edge.
    FillRoundedRectStriped(CBigRect(0, 8, 0, 20), 0x333333, 0x333333, 2, 2, 0, 8, nullptr);
    EXPECT_EQ(Layer(GetMainLayer(), 3, 0), 0u);
    EXPECT_EQ(Layer(GetMainLayer(), 4, 0), 0x333333u);
    EXPECT_EQ(Layer(GetMainLayer(), 15, 0), 0x333333u);
    EXPECT_EQ(Layer(GetMainLayer(), 16, 0), 0u);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 1), 0u);
    EXPECT_EQ(Layer(GetMainLayer(), 1, 1), 0x333333u);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 2), 0x333333u);
    EXPECT_EQ(Layer(GetMainLayer(), 0, 7), 0u);
    EXPECT_EQ(Layer(GetMainLayer(), 4, 7), 0x333333u);
    // Only the clip rectangle's rows and columns.
    const CBigRect clip(10, 12, 0, 3);
    FillRoundedRectStriped(CBigRect(10, 20, 0, 10), 0x444444, 0x555555, 1, 1, 0, 0, &clip);
    EXPECT_EQ(Layer(GetMainLayer(), 2, 11), 0x555555u);
    EXPECT_EQ(Layer(GetMainLayer(), 3, 11), 0u);
    EXPECT_EQ(Layer(GetMainLayer(), 2, 12), 0u);
    EndLayerDraw();
}

TEST_F(GUIDrawing, ColourArithmeticAndFontNames)
{
    // Each side is multiplied by its weight and shifted right by 8, so even full weight gives 255
    // x 255 >> 8 = 254.
    EXPECT_EQ(BlendColor(0xFFFFFF, 0x000000, 0), 0xFEFEFEu); // 254, not 255
    EXPECT_EQ(BlendColor(0x000000, 0xFFFFFF, 255), 0xFEFEFEu);
    EXPECT_EQ(BlendColor(0x00FF00, 0x0000FF, 128), 0x007E7Fu); // 255 x 127 >> 8 = 126, 255 x 128 >> 8 = 127
    EXPECT_EQ(LightenColor(0x102030, 0), 0x0F1F2Fu);            // c - 1
    // Zero stays zero: the loss of one must not wrap round to 255.
    EXPECT_EQ(LightenColor(0x000000, 0), 0x000000u);
    EXPECT_EQ(LightenColor(0x102030, 65535), 0xFEFEFEu);
    EXPECT_EQ(GetFontIndexByName(u"font_1_header"), 0);
    EXPECT_EQ(GetFontIndexByName(u"font_pong"), 6);
    // This name leads to slot 7, which stays empty, so selecting the font by this index leaves the
    // previous one in place.
    EXPECT_EQ(GetFontIndexByName(u"font_1_italic"), 7);
    EXPECT_EQ(GetFontIndexByName(u"font_effects_cue"), 15);
    // An unknown name falls back to slot 1. Names are compared with their case, so the upper-case
    // spelling below counts as unknown too.
    EXPECT_EQ(GetFontIndexByName(u"font_unknown"), 1);
    EXPECT_EQ(GetFontIndexByName(u"FONT_PONG"), 1);
}

// These functions paint and list on the main layer even while a popup is current, and must put the
// popup layer back as the current one afterwards.
TEST_F(GUIDrawing, PaintRectGoesToTheMainLayer)
{
    SetCurrentLayer(GetPopupLayer());
    PaintRectColor(CBigRect(0, 2, 0, 2), 0x0A0B0C);
    PaintRectBackground(CBigRect(2, 4, 0, 2));
    EXPECT_EQ(GetCurrentLayer(), GetPopupLayer());
    SetCurrentLayer(GetMainLayer());
    EXPECT_EQ(Layer(GetMainLayer(), 1, 1), 0x0A0B0Cu);
    EXPECT_EQ(Layer(GetMainLayer(), 1, 3), GetColorManager().GetColor(0));
    EXPECT_EQ(Layer(GetPopupLayer(), 1, 1), 0u);
    EXPECT_EQ(MainDirtyRectCount(), 2u);
    EXPECT_EQ(PopupDirtyRectCount(), 0u);
}

TEST_F(GUIDrawing, ElementsPartlyOutsideTheWindowWriteOnlyInsideTheLayer)
{
    // The layers are exactly window-sized, so any write past them is caught
    // by the address sanitizer; the visible parts must still be drawn.
    BeginLayerDraw();
    SetDrawColor(SRGB{255, 0, 0});
    FillRectCurrentColor(CBigRect(-100, 5, -100, 5));
    FillRectCurrentColor(CBigRect(kHeight - 2, kHeight + 100, kWidth - 2, kWidth + 100));
    FillRoundRectCurrentColor(CBigRect(-20, 10, 30, 90), 8, 8);
    MoveDrawPosition(-1000, 3);
    DrawLineTo(100000, 3);
    MoveDrawPosition(kWidth - 1, -100);
    DrawLineTo(kWidth - 1, 100000);
    // The index of (-1, 0) would be one before the first pixel, so each coordinate has to be
    // checked by itself before it is turned into an index.
    BlendPixel(-1, 0, 0xFFFFFFFF);
    BlendPixel(kWidth, kHeight, 0xFFFFFFFF);
    SelectFontByIndex(6);
    DrawTextInRect(u"Outside", CBigRect(-20, 40, -30, 90), platform::kTextNoClip);
    CGUISurface element(CBigRect(0, 20, 0, 20));
    element.FillColor(0x00FF00);
    // Of the 20 x 20 surface the window shows only the first 5 x 5 pixels here, and the last 5 x 5
    // in the next call. Reading has to start inside the source there, not only writing inside the
    // layer.
    element.DrawAt(kWidth - 5, kHeight - 5);
    element.DrawAt(-15, -15);
    element.DrawBlended(-19, kHeight - 1);
    element.StretchDrawAt(-30, -30, 80, 80, 20, 20);
    EndLayerDraw();
    // The two opposite corners were painted red before the surface was drawn over them, so green
    // proves that the visible parts did arrive.
    EXPECT_EQ(Layer(GetMainLayer(), 0, 0), 0x0000FF00u);
    EXPECT_EQ(Layer(GetMainLayer(), kWidth - 1, kHeight - 1), 0x0000FF00u);
}
