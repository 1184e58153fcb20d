// The colour picker: a grid of swatches on the popup layer, opened and
// closed by presses, choosing the swatch under a press.
#include "gui/toolkit/GUIColorPicker.h"
#include "tests/gui/toolkit/GUITestFixture.h"

namespace {

class GUIColorPickerTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        m_picker = std::make_unique<CGUIColorPicker>(2);
        m_picker->swatches = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
        m_picker->event = kSongColorChanged;
        m_picker->SetPosition(100, 50);
    }
    void TearDown() override
    {
        m_picker.reset();
        GUIToolkitFixture::TearDown();
    }
    void Open()
    {
        const SGUIPoint nowhere{-1, -1};
        m_picker->MouseDown(&nowhere, 0);
    }
    std::unique_ptr<CGUIColorPicker> m_picker;
};

TEST_F(GUIColorPickerTest, GeometryAndDrawingOnThePopupLayer)
{
    EXPECT_EQ(m_picker->GetRect(), CBigRect(50, 50 + 2 * 14 + 2, 100, 100 + 3 * 22 + 2));
    Open();
    ASSERT_TRUE(m_picker->IsOpen());
    EXPECT_EQ(m_router.GetDragElement() != nullptr, true);
    Tick();
    EXPECT_EQ(ScreenPixel(100, 50), 0xFFFFFFu);          // gap: white
    EXPECT_EQ(ScreenPixel(102, 52), 0xFF0000u);          // first swatch
    EXPECT_EQ(ScreenPixel(102 + 22, 52 + 14), 0x00FFFFu); // row 1, column 1
    EXPECT_EQ(ScreenPixel(123, 52), 0xFFFFFFu);          // the gap right of it
    // A main-layer paint under the open grid leaves it on the window.
    PaintRectColor(CBigRect(40, 100, 90, 200), 0x0000FE);
    Tick();
    EXPECT_EQ(ScreenPixel(102, 52), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(95, 45), 0x0000FEu);
}

TEST_F(GUIColorPickerTest, PressesChooseOrCloseWithoutAChoice)
{
    CRecordingReceiver chosen({kSongColorChanged});
    struct Case {
        const char* what;
        int32_t x, y;
        bool handled;
        bool choice;
        uint32_t color;
    };
    const Case cases[] = {
        {"swatch 0", 105, 55, true, true, 0xFF0000},
        {"swatch 5", 100 + 44 + 5, 50 + 14 + 5, true, true, 0xFF00FF},
        {"gap between swatches", 100 + 22, 55, true, false, 0},
        {"top gap", 105, 51, true, false, 0},
        {"outside", 10, 10, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        ASSERT_TRUE(m_picker->IsOpen());
        chosen.records.clear();
        m_picker->chosenColor = 0;
        const SGUIPoint point{c.x, c.y};
        // The press reaches the picker through the modal popup window.
        m_router.MouseDown(point.x, point.y, 0);
        m_router.MouseUp(point.x, point.y, 0);
        EXPECT_FALSE(m_picker->IsOpen());
        EXPECT_EQ(m_router.GetDragElement(), nullptr);
        EXPECT_EQ(chosen.Count(kSongColorChanged), c.choice ? 1u : 0u);
        EXPECT_EQ(m_picker->chosenColor, c.color);
        // The picker's own answer for the same press.
        Open();
        EXPECT_EQ(m_picker->MouseDown(&point, 0), c.handled);
    }
}

} // namespace
