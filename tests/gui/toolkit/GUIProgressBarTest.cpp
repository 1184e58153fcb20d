// Progress bars: what a new value redraws, how values are kept and drawn,
// the text variant, and values from a worker while the GUI ticks.
#include "gui/screens/GUILayoutLoader.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <atomic>
#include <thread>

namespace {

// MakeBar passes this same colour as the text 2040C0, so the two must change together.
constexpr uint32_t kBar = 0x2040C0;
constexpr uint32_t kBack = 0x101010;

class GUIProgressBarTest : public GUIToolkitFixture {
protected:
    std::unique_ptr<CGUIProgressBar> MakeBar(bool task, int32_t width = 200)
    {
        const char16_t* names[] = {u"task", u"bar_color", u"background"};
        const char16_t* values[] = {task ? u"true" : u"false", u"2040C0", u"101010"};
        auto bar = std::make_unique<CGUIProgressBar>();
        bar->SetAttributes(3, names, values);
        bar->SetBounds(20, 20, width, 10);
        bar->AttachToParent(nullptr);
        return bar;
    }
    // The first x (from the bar's left) that shows the background.
    int32_t FilledPixels(int32_t width = 200)
    {
        // Row 25 is halfway down the bar, which covers rows 20 to 29. A bar with no background
        // pixel returns its whole width, so a full bar reads 200 and an empty one 0.
        for (int32_t x = 0; x < width; ++x)
            if (ScreenPixel(20 + x, 25) == kBack)
                return x;
        return width;
    }
};

TEST_F(GUIProgressBarTest, ATaskModeBarRedrawsOnlyWhenItsFilledPixelsChange)
{
    struct Case {
        bool task;
        std::vector<float> values;
        std::vector<bool> dirty; // after each value
    };
    // The bar is 200 pixels wide and task mode drops part pixels: 0.5001, 0.5002 and 0.5049 give
    // 100.02, 100.04 and 100.98, all 100 pixels, while 0.505 gives 101. The plain bar redraws for
    // a value that differs from the one before, however little.
    const Case cases[] = {
        {true, {0.5001f, 0.5002f, 0.5049f, 0.505f}, {true, false, false, true}},
        {false, {0.5001f, 0.5002f, 0.5002f, 0.505f}, {true, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task ? "task mode" : "plain");
        auto bar = MakeBar(c.task);
        // Setting 0 and ticking drains the redraw left by attaching, so the first dirty flag comes
        // from the first case value alone.
        bar->SetProgress(0.0f);
        Ticks(2);
        for (size_t i = 0; i < c.values.size(); ++i) {
            bar->SetProgress(c.values[i]);
            EXPECT_EQ(bar->IsDirty(), c.dirty[i]) << c.values[i];
            Ticks(2);
            EXPECT_FALSE(bar->IsDirty());
        }
        EXPECT_EQ(FilledPixels(), 101);
    }
}

TEST_F(GUIProgressBarTest, ValuesAreClampedWhenStoredAndDrawnAsAFraction)
{
    auto bar = MakeBar(false);
    struct Case {
        float value;
        float stored;       // right after SetProgress
        int32_t filled;     // pixels drawn
        float afterDraw;    // stored after the draw
    };
    // Storing limits a value to the range 0 to 100 and drawing then limits it to 1. So 1.5
    // survives until the draw, while 250 is cut to 100 at once and to 1 afterwards.
    const Case cases[] = {
        {0.25f, 0.25f, 50, 0.25f},
        {1.5f, 1.5f, 200, 1.0f}, // full; the draw keeps 1
        {-3.0f, 0.0f, 0, 0.0f},
        {250.0f, 100.0f, 200, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        bar->SetProgress(c.value);
        EXPECT_EQ(bar->GetProgress(), c.stored);
        Ticks(3);
        EXPECT_EQ(FilledPixels(), c.filled);
        EXPECT_EQ(bar->GetProgress(), c.afterDraw);
    }
    // The system's colour references (0x00BBGGRR) are turned round.
    bar->SetBarColor(0x00C04020);
    bar->SetProgress(0.5f);
    Ticks(3);
    // Blue C0, green 40 and red 20 in the reference become 0x2040C0 on screen. Column 25 is 5
    // pixels into a fill of 100.
    EXPECT_EQ(ScreenPixel(25, 25), kBar);
    EXPECT_EQ(bar->GetWidth(), 32) << "the layout size, not the rectangle";
    EXPECT_EQ(bar->GetHeight(), 16);
}

TEST_F(GUIProgressBarTest, TheTextVariantDrawsItsTextOverTheBarAndKeepsItsWidth)
{
    CNameHashTable<CGUIElement> table;
    CGUILayoutLoader loader(table);
    ASSERT_TRUE(loader.LoadLayoutFromText(
        R"(<CGUIHorizontalFlowContainer id="Root" min_width="300" min_height="30">)"
        R"(<CGUIProgressBarWithText id="Bar" min_width="240" min_height="20" bar_color="2040C0" background="101010")"
        R"( message_color="FFFFFF" halign="CENTER" progress="0.5"/></CGUIHorizontalFlowContainer>)"));
    auto* bar = dynamic_cast<CGUIProgressBarWithText*>(table.Find(u"Bar"));
    ASSERT_NE(bar, nullptr);
    auto* root = dynamic_cast<CGUILayoutContainer*>(loader.GetRootElement());
    root->AttachToParent(nullptr);
    root->SetBounds(10, 10, root->GetWidth(), root->GetHeight());
    root->RelayoutAndRedraw(true);
    Ticks(2);
    // At progress 0.5 the fill is 120 of 240 pixels, so the samples taken 3 pixels in from either
    // end fall in different halves.
    const CBigRect rect = bar->GetRect();
    ASSERT_EQ(rect.right - rect.left, 240);
    auto whitePixels = [&] {
        int count = 0;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                count += ScreenPixel(x, y) == 0xFFFFFFu;
        return count;
    };
    EXPECT_EQ(whitePixels(), 0);
    EXPECT_EQ(ScreenPixel(rect.left + 3, rect.top + 3), kBar);
    EXPECT_EQ(ScreenPixel(rect.right - 3, rect.top + 3), kBack);
    const std::u16string text = u"Updating firmware";
    bar->SetMessage(&text);
    EXPECT_TRUE(bar->IsDirty());
    Ticks(2);
    EXPECT_GT(whitePixels(), 20) << "the text shows over both parts";
    EXPECT_EQ(ScreenPixel(rect.left + 3, rect.top + 3), kBar);
    EXPECT_EQ(bar->GetRect().right - bar->GetRect().left, 240);
}

TEST_F(GUIProgressBarTest, AWorkerSetsProgressWhileTheGuiTicks)
{
    auto bar = MakeBar(true);
    std::atomic<bool> stop{false};
    // The values run from 0 to 0.999 and start over, so the ticks meet a fill that keeps changing.
    std::thread worker([&] {
        for (int i = 0; !stop.load(); i = (i + 1) % 1000)
            bar->SetProgress(static_cast<float>(i) / 1000.0f);
    });
    for (int i = 0; i < 200; ++i)
        Tick(16);
    // The flag must be set before the join, or the join would wait for ever. The join must come
    // before the last value, or the worker could overwrite 0.75, which fills 150 of 200 pixels.
    stop = true;
    worker.join();
    bar->SetProgress(0.75f);
    Ticks(2);
    EXPECT_EQ(FilledPixels(), 150);
}

} // namespace
