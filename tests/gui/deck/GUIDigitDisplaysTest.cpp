// The digit box and the time display on the toolkit fixture with the
// built-in skin: the texts of the two, the time's cells compared pixel for
// pixel with the cells of the skin's digit and colon strips, centring, and
// a time wider than its element.
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds small elements, feeds them values and attributes, and checks both the text they format
// and the pixels they leave on the layer. The formatting tests run tables through the static
// format functions. The drawing tests go through DrawNow and then read the layer with LayerPixel,
// or compare whole glyph cells through CellAt. SetUp installs the built-in skin after the base
// fixture is up, because the strips and colour names used here are looked up in it.
class DigitDisplaysTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
    }

    // Puts one element's Draw between the fixture's begin and end of a layer draw. Set bounds,
    // value and colours before the call, and read pixels only after it returns.
    void DrawNow(CGUIElement& element)
    {
        BeginLayerDraw();
        element.Draw();
        EndLayerDraw();
    }

    // True when the layer at (x, y) holds cell `cell` of the strip, each
    // pixel flattened onto `background` as the skin's conversion does it.
    ::testing::AssertionResult CellAt(const char16_t* strip, int32_t cells, int32_t cell, int32_t x, int32_t y,
                                      uint32_t background)
    {
        const CSkinImage* image = FindSkinImage(strip);
        if (image == nullptr)
            return ::testing::AssertionFailure() << "no strip";
        // The cells lie side by side at equal width, so callers must pass the strip's real cell
        // count: 12 for the digit strips, 2 for colon_dot.png.
        const int32_t w = image->width / cells;
        for (int32_t row = 0; row < image->height; ++row)
            for (int32_t column = 0; column < w; ++column) {
                // Pixels are stored row by row over the whole strip, so cell 5 starts 5 * w pixels
                // into each row.
                const uint32_t source = image->Pixels()[row * image->width + cell * w + column];
                // The mask drops the top byte, as the colours read back from the layer are
                // compared as 24-bit values.
                const uint32_t expected = CGUISurface::ConvertSkinPixel(source, background) & 0xFFFFFF;
                const uint32_t seen = LayerPixel(x + column, y + row);
                if (seen != expected)
                    return ::testing::AssertionFailure() << "cell " << cell << " pixel " << column << "," << row
                                                         << ": " << std::hex << seen << " != " << expected;
            }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(DigitDisplaysTest, DigitTextsByMode)
{
    // Decimal mode pads to two whole digits and two decimals, with the sign in front: -2.5 gives
    // "-02.50". Integer mode cuts towards zero, so -7.9 gives "-7" and not "-8".
    struct Case {
        float value;
        bool integer;
        std::u16string text;
    } cases[] = {
        {3.0f, true, u"3"}, {-2.5f, false, u"-02.50"}, {12.345f, false, u"12.35"}, {-7.9f, true, u"-7"},
        {0.0f, true, u"0"}, {1.5f, false, u"01.50"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGUIDisplayDigits::FormatValue(c.value, c.integer), c.text) << c.value;

    CGUIDisplayDigits digits;
    SGUIAttributes attributes;
    attributes.Add(u"integer", u"true");
    attributes.Add(u"value", u"3");
    digits.ApplyAttributes(attributes);
    EXPECT_TRUE(digits.IsIntegerMode());
    EXPECT_EQ(digits.Text(), u"3");
    // A formatter replaces the built-in text even in integer mode; the value is still 3, which is
    // above 2, so the answer is "A".
    digits.formatter = [](float v) { return v > 2 ? std::u16string(u"A") : std::u16string(u"B"); };
    EXPECT_EQ(digits.Text(), u"A");
}

TEST_F(DigitDisplaysTest, DigitsDrawTheirFrameFillAndCentredText)
{
    CGUIDisplayDigits digits;
    digits.SetBounds(40, 40, 30, 20);
    digits.frameColor = 0x800000;
    digits.SetFillColor(0x003000);
    digits.textColorIndex = CColorManager::GetColorIndex(u"kRGBText");
    digits.SetValue(7);
    DrawNow(digits);
    EXPECT_EQ(LayerPixel(40, 40), 0x800000u);
    // The frame is two pixels thick: column 41 still belongs to it, on the bottom row 59, while
    // (42, 42) is already fill.
    EXPECT_EQ(LayerPixel(41, 59), 0x800000u);
    EXPECT_EQ(LayerPixel(42, 42), 0x003000u);
    // The text sits in the middle band, not at the top (single-line centring).
    int32_t textTop = -1;
    // Scans the area inside the frame, rows 42 to 57 and columns 42 to 67, for the first row
    // holding a pixel that is not fill.
    for (int32_t y = 42; y < 58 && textTop < 0; ++y)
        for (int32_t x = 42; x < 68; ++x)
            if (LayerPixel(x, y) != 0x003000u) {
                textTop = y;
                break;
            }
    ASSERT_GE(textTop, 0) << "no text drawn";
    EXPECT_GT(textTop, 43);
}

TEST_F(DigitDisplaysTest, TimeTextsByFormat)
{
    // Format 0 shows tenths and format 1 hundredths: 65300 ms is 1 minute, 5 seconds and 3 tenths,
    // "01:05.3". Format 2 yields an empty text.
    struct Case {
        float ms;
        int32_t format;
        std::string text;
    } cases[] = {
        {65300.0f, 0, "01:05.3"}, {-1500.0f, 1, "-00:01.50"}, {10000.0f, 1, "00:10.00"},
        {600000.0f, 0, "10:00.0"}, {1234.0f, 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGUIDisplayTime::FormatTime(c.ms, c.format), c.text) << c.ms;
}

TEST_F(DigitDisplaysTest, TimeCellsAreTheStripsCellsCentredInTheElement)
{
    const CSkinImage* strip = FindSkinImage(u"DigitsSml.png");
    const CSkinImage* colon = FindSkinImage(u"colon_dot.png");
    ASSERT_TRUE(strip && colon);
    const int32_t dw = strip->width / 12, cw = colon->width / 2;

    CGUIDisplayTime time; // the factory's strip
    // The size the Part gives: strip height + 5, w / 2 + w / 12 + colon width + 4.
    EXPECT_EQ(time.GetRect().bottom - time.GetRect().top, strip->height + 5);
    EXPECT_EQ(time.GetRect().right - time.GetRect().left, strip->width / 2 + strip->width / 12 + colon->width + 4);
    SGUIAttributes attributes;
    attributes.Add(u"text_bkcolor", u"kRGBButton");
    time.ApplyAttributes(attributes);
    time.OnMessage(kUpdateColors, nullptr, nullptr);
    const uint32_t background = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBButton")) & 0xFFFFFF;

    const int32_t left = 50, top = 60, width = 120, height = 30;
    time.SetBounds(left, top, width, height);
    time.SetFormat(1);
    time.SetTime(-1500.0f); // "-00:01.50"
    DrawNow(time);
    // "-00:01.50" takes seven digit cells, the minus sign being one of them, and two separator
    // cells.
    const int32_t v = 7 * dw + 2 * cw;
    // This is the column just past the text. If v were 70, the margin would be 25 and right 50 +
    // 119 - 25 = 144, so the last glyph column would be 143.
    const int32_t right = left + width - 1 - (width - v) / 2;
    const int32_t y = top + (height - strip->height) / 2;
    // Right to left: 0 5 . 1 0 : 0 0 -
    struct Cell {
        const char16_t* strip;
        int32_t cells;
        int32_t cell;
        int32_t width;
    } expected[] = {{u"DigitsSml.png", 12, 0, dw}, {u"DigitsSml.png", 12, 5, dw}, {u"colon_dot.png", 2, 1, cw},
                    {u"DigitsSml.png", 12, 1, dw}, {u"DigitsSml.png", 12, 0, dw}, {u"colon_dot.png", 2, 0, cw},
                    {u"DigitsSml.png", 12, 0, dw}, {u"DigitsSml.png", 12, 0, dw}, {u"DigitsSml.png", 12, 10, dw}};
    int32_t x = right;
    for (const Cell& cell : expected) {
        // Subtracting first turns the right edge of a cell into its left edge, which is what
        // CellAt expects; after the loop x is the left edge of the minus sign.
        x -= cell.width;
        EXPECT_TRUE(CellAt(cell.strip, cell.cells, cell.cell, x, y, background));
    }
    EXPECT_EQ(LayerPixel(x - 1, y), background) << "nothing left of the text";
    EXPECT_EQ(LayerPixel(left, top), background);

    // Not shown: the background alone.
    time.SetShown(false);
    DrawNow(time);
    // Samples every third column along the middle row of the digits, where the earlier draw had
    // put glyphs.
    for (int32_t px = left; px < left + width; px += 3)
        EXPECT_EQ(LayerPixel(px, y + strip->height / 2), background);
}

TEST_F(DigitDisplaysTest, ATimeWiderThanItsElementKeepsItsRightEndAtRightMinusOne)
{
    CGUIDisplayTime time(u"DigitsMed.png");
    SGUIAttributes attributes;
    attributes.Add(u"text_bkcolor", u"kRGBButton");
    time.ApplyAttributes(attributes);
    time.OnMessage(kUpdateColors, nullptr, nullptr);
    const uint32_t background = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBButton")) & 0xFFFFFF;
    const CSkinImage* strip = FindSkinImage(u"DigitsMed.png");
    ASSERT_NE(strip, nullptr);
    const int32_t dw = strip->width / 12;
    time.SetBounds(200, 100, 40, 18);
    time.SetFormat(0);
    time.SetTime(65300.0f); // "01:05.3", wider than 40
    DrawNow(time);
    // "3" ends at right - 1 and starts top + 1.
    EXPECT_TRUE(CellAt(u"DigitsMed.png", 12, 3, 240 - 1 - dw, 101, background));
    const int32_t cw = FindSkinImage(u"colon_dot.png")->width / 2;
    // The 5 lies one digit and one dot further left than the 3, hence two digit widths and one
    // separator width from the end.
    EXPECT_TRUE(CellAt(u"DigitsMed.png", 12, 5, 240 - 1 - 2 * dw - cw, 101, background));
}

} // namespace
