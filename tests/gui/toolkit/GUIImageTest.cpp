/*
 * Loads small layouts with images, links and an indicator, then checks their size, hit testing,
 * chosen frame and painted pixels. The tests first put plainly coloured pictures into the skin,
 * then load a layout that names them and run ticks before they read the screen. The last two tests
 * use the static side of the image class instead: album art drawn straight into a layer, and
 * images shared through a counted slot. That static state and the link opener would outlast a test
 * body, so they are reset by hand.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIIndicator.h"
#include "gui/toolkit/GUISurface.h"

#include <string>
#include <vector>

class GUIImageFixture : public GUIToolkitFixture {
protected:
    void TearDown() override
    {
        // The opener is set through a static function, and one test installs a lambda that
        // captures a local vector by reference. It must be dropped here, or a later click on a
        // link would call into a vector that is gone.
        CGUILink::SetOpenerForTesting(nullptr);
        GUIToolkitFixture::TearDown();
    }
};

TEST_F(GUIImageFixture, StripImageShowsItsFirstFrame)
{
    // The width given is that of one frame, so the four frames make a strip 100 pixels wide.
    // Sampling near both the left and the right edge below shows that no part of the second frame
    // is drawn.
    AddSkinStrip(u"strip.png", 25, 40, {0x00AA0000, 0x0000AA00, 0x000000AA, 0x00AAAAAA});
    Load("<CGUIHorizontalFlowContainer><CGUIImage id=\"I\" bitmap=\"strip.png\" num_images=\"4\" "
         "background=\"0x000000\"/></CGUIHorizontalFlowContainer>",
         40, 40);
    auto* image = Find<CGUIImage>(u"I");
    EXPECT_EQ(image->GetRect().Width(), 25);
    EXPECT_EQ(image->GetRect().Height(), 40);
    Ticks(2);
    const CBigRect r = image->GetRect();
    EXPECT_EQ(ScreenPixel(r.left + 1, r.top + 1), 0xAA0000u);
    EXPECT_EQ(ScreenPixel(r.right - 1, r.top + 1), 0xAA0000u);
    SendInternalMessage(kUpdateColors, nullptr, nullptr);
    EXPECT_EQ(image->GetRect().Width(), 25) << "a colour profile change keeps one frame";
    EXPECT_EQ(image->GetSurface()->GetFrameWidth(), 25);
}

TEST_F(GUIImageFixture, ClicksPassThroughImagesButHitLinks)
{
    AddSkinImage(u"logo.png", 10, 10, 0x00FFFFFF);
    Load("<CGUIHorizontalFlowContainer><CGUIImage id=\"I\" bitmap=\"logo.png\"/>"
         "<CGUILink id=\"L\" bitmap=\"logo.png\" url=\"https://example.org/help\"/></CGUIHorizontalFlowContainer>",
         40, 40);
    auto* image = Find<CGUIImage>(u"I");
    auto* link = Find<CGUILink>(u"L");
    const SGUIPoint onImage{image->GetRect().left + 1, image->GetRect().top + 1};
    const SGUIPoint onLink{link->GetRect().left + 1, link->GetRect().top + 1};
    EXPECT_FALSE(image->HitTest(&onImage));
    EXPECT_TRUE(link->HitTest(&onLink));
}

TEST_F(GUIImageFixture, LinkOpensOnlyWebAddresses)
{
    AddSkinImage(u"logo.png", 10, 10, 0x00FFFFFF);
    std::vector<std::string> opened;
    CGUILink::SetOpenerForTesting([&](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://example.org/help", true},
        {"http://example.org/a b", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The vector is shared by the cases, so an address opened by an earlier one would spoil
        // the size check.
        opened.clear();
        Load(std::string("<CGUIHorizontalFlowContainer><CGUILink id=\"L\" bitmap=\"logo.png\" url=\"") + c.url +
             "\"/></CGUIHorizontalFlowContainer>");
        auto* link = Find<CGUILink>(u"L");
        const CBigRect r = link->GetRect();
        Click(r.left + 1, r.top + 1);
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1u) << c.url;
            EXPECT_EQ(opened[0], c.url) << "the address is passed unchanged as one argument";
        } else {
            EXPECT_TRUE(opened.empty()) << c.url;
        }
    }
}

TEST_F(GUIImageFixture, IndicatorShowsTheCurrentEntry)
{
    AddSkinImage(u"a.png", 12, 6, 0x00112233);
    AddSkinImage(u"b.png", 30, 20, 0x00445566);
    Load("<CGUIHorizontalFlowContainer><CGUIIndicator id=\"N\" bitmap_list=\"a.png,missing.png,b.png\"/>"
         "</CGUIHorizontalFlowContainer>",
         40, 40);
    auto* indicator = Find<CGUIIndicator>(u"N");
    // The entry without a picture keeps its place in the list, which is why index 2 below means
    // b.png.
    EXPECT_EQ(indicator->GetCount(), 3);
    EXPECT_EQ(indicator->GetRect().Width(), 12);
    EXPECT_EQ(indicator->GetRect().Height(), 6);
    Ticks(2);
    const CBigRect r = indicator->GetRect();
    EXPECT_EQ(ScreenPixel(r.left + 1, r.top + 1), 0x112233u);
    indicator->SetCurrent(2);
    indicator->Update();
    EXPECT_TRUE(indicator->IsDirty());
    Ticks(2);
    EXPECT_EQ(ScreenPixel(r.left + 1, r.top + 1), 0x445566u);
}

TEST_F(GUIImageFixture, DefaultAlbumArtIsFittedOnBlack)
{
    AddSkinImage(u"gLibrary_DefaultArt.png", 200, 100, 0x0000C000);
    BeginLayerDraw();
    SRGB white{255, 255, 255};
    SetDrawColor(white);
    // White goes down first, so the black expected above and below the picture must have been
    // painted by the album art call. The target is a square of 100 x 100; the 200 x 100 picture is
    // halved to fit and covers rows 125 to 175. The samples at 124/126 and 174/176 sit on either
    // side of those edges.
    FillRectCurrentColor(CBigRect(100, 200, 100, 200));
    CGUIImage::DrawDefaultAlbumArt(CBigRect(100, 200, 100, 200));
    EndLayerDraw();
    // 100 x 50, 25 pixels from the top; black above and below.
    EXPECT_EQ(LayerPixel(150, 110), 0x000000u);
    EXPECT_EQ(LayerPixel(150, 124), 0x000000u);
    EXPECT_EQ(LayerPixel(150, 126), 0x00C000u);
    EXPECT_EQ(LayerPixel(101, 150), 0x00C000u);
    EXPECT_EQ(LayerPixel(150, 174), 0x00C000u);
    EXPECT_EQ(LayerPixel(150, 176), 0x000000u);
    CGUIImage::ReleaseSharedImagesForTesting();
}

TEST_F(GUIImageFixture, SharedImagesAreCountedAndTheTickFollowsItsSlot)
{
    const CSkinImage* record = AddSkinImage(u"iTick.png", 8, 8, 0x00FFFFFF);
    CGUIImage* slot = nullptr;
    CGUIImage* first = CGUIImage::AcquireSharedImage(&slot, record, 0, nullptr);
    // No record is needed the second time, because the slot already holds the image; the call just
    // adds a reference.
    CGUIImage* second = CGUIImage::AcquireSharedImage(&slot, nullptr, 0, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetReferenceCount(), 2);
    second->Release();
    first->Release();

    CGUIImage::BindTickImageColor();
    ASSERT_TRUE(CGUIImage::GetSharedTickImage());
    EXPECT_EQ(CGUIImage::GetSharedTickImage()->GetSurface()->GetTint(), GetColorManager().GetColor(62));
    CGUIImage::ReleaseSharedImagesForTesting();
}
