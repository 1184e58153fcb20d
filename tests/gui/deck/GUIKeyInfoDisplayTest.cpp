// The key readout on the toolkit fixture: the song's key, cut to three
// characters, drawn as the text layer draws the same string; no key, no
// room.
#include "core/MessageNames.h"
#include "gui/deck/GUIKeyInfoDisplay.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/ColumnVocabulary.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Drives a key readout inside a horizontal row and compares its width, text and pixels with what
// the tests expect. SetUp builds the tree and hands it to m_root, so m_display is a borrowed
// pointer, good only until TearDown. A test gives the readout its song first, then calls SetKey,
// which changes the song and announces it on the message bus, and then lets ticks or a direct
// Update carry the change into the layout.
class KeyInfoDisplayTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        m_song = new testsupport::CGeneratorSong(44100.0, 44100);
        auto* row = new CGUIHorizontalFlowContainer();
        m_display = new CGUIKeyInfoDisplay();
        SGUIAttributes attributes;
        attributes.Add(u"min_height", u"30");
        attributes.Add(u"text_color", u"FFAA00");
        m_display->ApplyAttributes(attributes);
        row->AddChild(m_display);
        m_root.reset(row);
        row->AttachToParent(nullptr);
        row->SetBounds(20, 20, 200, 30);
        Tick();
    }
    void TearDown() override
    {
        // The widgets go before the song: the tests hand m_song to the readout, so the fixture
        // gives up its reference only once the tree is gone.
        m_root.reset();
        m_song->Drop();
        GUIToolkitFixture::TearDown();
    }

    void SetKey(const char16_t* key)
    {
        {
            // The inner scope ends before the message is sent, so receivers that take the song
            // lock do not run while this helper still holds it.
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            m_song->SetTextWithSortKey(kColumnKey, key);
        }
        SendInternalMessage(kChangedSongInfo, m_song, nullptr);
    }

    testsupport::CGeneratorSong* m_song = nullptr;
    CGUIKeyInfoDisplay* m_display = nullptr;
};

TEST_F(KeyInfoDisplayTest, ShowsTheFirstThreeCharactersOfTheKeyAsTheTextLayerDrawsThem)
{
    EXPECT_EQ(m_display->GetWidth(), 0); // no song, no room
    m_display->SetSong(m_song);
    SetKey(u"F#m7");
    Ticks(3);
    ASSERT_TRUE(m_display->HasKey());
    // The readout keeps the whole key; the cut to "F#m" exists only in the drawing.
    EXPECT_EQ(m_display->GetKeyText(), u"F#m7");
    const CBigRect rect = m_display->GetRect();
    ASSERT_EQ(rect.right - rect.left, CGUIKeyInfoDisplay::kKeyWidth);
    m_display->SetDirty(true);
    BeginLayerDraw();
    m_display->Draw();
    EndLayerDraw();

    // The reference: "F#m" in the same font, colour and box on a surface of
    // the readout's size.
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    CGUISurface reference(CBigRect(0, h, 0, w));
    ASSERT_TRUE(reference.BeginDraw());
    // Looked up by name, so the reference background follows whatever colour profile is current.
    const int32_t slot = CColorManager::GetColorIndex(u"kRGBInfoDisplay");
    SetDrawColor(ToRGB(GetColorManager().GetColor(slot) & 0xFFFFFF));
    FillRectCurrentColor(CBigRect(0, h, 0, w));
    SetTextBackgroundTransparent(true);
    SelectFontByIndex(4);
    SetTextColors(ToRGB(0xFFAA00), nullptr);
    CBigRect box(8, h, -4, w - 4);
    DrawTextInRect(u"F#m", box, 0x825);
    reference.EndDraw();
    int lit = 0;
    for (int32_t y = 8; y < h; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
            const uint32_t expected = reference.GetPixels()[y * reference.GetStride() + x] & 0xFFFFFF;
            ASSERT_EQ(LayerPixel(rect.left + x, rect.top + y), expected) << x << "," << y;
            // Counts pixels that differ from the background. Without it, two blank surfaces would
            // match and the test would pass with no text drawn.
            lit += expected != (GetColorManager().GetColor(slot) & 0xFFFFFF);
        }
    EXPECT_GT(lit, 10); // the text is there
}

TEST_F(KeyInfoDisplayTest, AnEmptyKeyCollapsesTheReadoutAndItsParentLaysOutAgain)
{
    m_display->SetSong(m_song);
    SetKey(u"Am");
    Ticks(3);
    ASSERT_EQ(m_display->GetWidth(), CGUIKeyInfoDisplay::kKeyWidth);
    auto* row = dynamic_cast<CGUILayoutContainer*>(m_root.get());
    // Lets the relayout caused by the widening finish, so a posted relayout seen later can only
    // come from the collapse.
    Ticks(2);
    ASSERT_FALSE(row->IsRelayoutPosted());
    SetKey(u"");
    // Update is called directly because a tick could carry out the posted relayout and clear the
    // flag before it is checked.
    m_display->Update();
    EXPECT_FALSE(m_display->HasKey());
    EXPECT_EQ(m_display->GetWidth(), 0);
    EXPECT_TRUE(row->IsRelayoutPosted());
    // Another song's change is not its business.
    auto* other = new testsupport::CGeneratorSong(44100.0, 100);
    EXPECT_FALSE(m_display->OnMessage(kChangedSongInfo, other, nullptr));
    other->Drop();
}

} // namespace
