/*
 * Checks that an entry's text width comes from the installed measurer, in the font selected on the
 * GUI layer. The fixture sets the window presenter, then builds the GUI globals, then installs the
 * measurer, and undoes this in reverse. An entry has to be told through InvalidateTextWidth when
 * the font changes.
 */
#include "gui/toolkit/EntryTextMeasurer.h"

#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/Entry.h"
#include "platform/TextRenderer.h"
#include "platform/WindowPresenter.h"

#include <gtest/gtest.h>

namespace {

class EntryTextMeasurer : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetWindowPresenter(&m_presenter);
        InitGUIGlobals(CBigRect(0, 30, 0, 40));
        SetTextWidthMeasurer(&m_measurer);
    }
    void TearDown() override
    {
        SetTextWidthMeasurer(nullptr);
        FreeGUIGlobals();
        SetWindowPresenter(nullptr);
    }
    platform::CMemoryWindowPresenter m_presenter{40, 30};
    CGUIEntryTextMeasurer m_measurer;
};

TEST_F(EntryTextMeasurer, EntriesMeasureTheirTextsInTheGUIFont)
{
    ASSERT_NE(GetFontByIndex(1), nullptr);
    CEntry entry;
    entry.SetText(kColumnTitle, u"Windowlicker (Acid Edit)", false);
    const int32_t expected = GetFontByIndex(1)->MeasureText(u"Windowlicker (Acid Edit)");
    EXPECT_GT(expected, 0);
    EXPECT_EQ(entry.GetTextWidth(kColumnTitle), expected);
    // A wider font selected on the layer measures wider texts; the context
    // that was current before the measurement is current afterwards.
    CDrawContext* context = BeginLayerDraw();
    ASSERT_NE(context, nullptr);
    // The selection outlasts EndLayerDraw, which is why the later measurement uses font 0.
    SelectFontByIndex(0);
    EndLayerDraw();
    EXPECT_EQ(GetCurrentDrawContext(), nullptr);
    // The entry was already measured in font 1; without this call it could answer with that old
    // width.
    entry.InvalidateTextWidth(kColumnTitle);
    EXPECT_EQ(entry.GetTextWidth(kColumnTitle), GetFontByIndex(0)->MeasureText(u"Windowlicker (Acid Edit)"));
    EXPECT_EQ(GetCurrentDrawContext(), nullptr);
    EXPECT_EQ(entry.GetTextWidth(kColumnArtist), 0); // no text
}

} // namespace
