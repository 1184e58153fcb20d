/*
 * Tests a drawing surface built from skin images, and the lookup of those images by name and
 * colour profile. Pixels start as transparency-and-colour values in a test image, are converted
 * against a tint and opacity when the surface is first used, and are then drawn into a second
 * surface whose pixels the test compares with worked values. Drawing goes to one shared current
 * context, which a begin call sets and the matching end call puts back, so begin and end must
 * nest. The window presenter, image table and colour manager are shared state too, so a test that
 * sets one resets it at its end.
 */
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/WindowPresenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// Passed as the tint, this value makes conversion keep per-pixel alpha in the top byte. The other
// tints used here have a zero top byte and give a copy already mixed with the tint, its own top
// byte zero.
constexpr uint32_t kNoTint = 0xFF000000u;

// A skin image made in the test: pixels 0xTTRRGGBB.
struct TestImage {
    std::vector<uint32_t> pixels;
    CSkinImage image;
    TestImage(int32_t width, int32_t height, uint32_t fill = 0)
        : pixels(static_cast<size_t>(width) * height, fill)
    {
        image.width = width;
        image.height = height;
        // The image only points into the vector, so the vector must not be resized afterwards. A
        // copied TestImage would still point at the pixels of the one it was copied from.
        image.pixels = pixels.data();
    }
    // Rows are stored top first and without padding, so (x, y) is at y * width + x. There is no
    // bounds check.
    uint32_t& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * image.width + x]; }
};

// A blank target surface made current for the test's drawing.
struct Target {
    CGUISurface surface;
    // The rectangle takes its sides in the order top, bottom, left, right, hence height before
    // width. Drawing starts here and ends in the destructor, so the life of a Target is exactly
    // the time its context is current; tests use inner blocks to end it early.
    explicit Target(int32_t width, int32_t height) : surface(CBigRect(0, height, 0, width)) { surface.BeginDraw(); }
    ~Target() { surface.EndDraw(); }
    // Steps rows by the stride and returns the stored value, top byte included. The coordinates
    // are not checked.
    uint32_t At(int32_t x, int32_t y) { return surface.GetPixels()[y * surface.GetStride() + x]; }
};

} // namespace

TEST(GUISurface, BlankSurfaceTakesTheRectangleSizeAtTheOrigin)
{
    // The sides are top 10, bottom 30, left 5, right 45, so the size is 30 - 10 = 20 high and 45 -
    // 5 = 40 wide. The position is dropped; only the size survives.
    CGUISurface surface(CBigRect(10, 30, 5, 45));
    EXPECT_EQ(surface.GetRect(), CBigRect(0, 20, 0, 40));
    EXPECT_EQ(surface.GetFrameWidth(), 40);
    EXPECT_EQ(surface.GetFrameHeight(), 20);
    EXPECT_EQ(surface.GetFrameCount(), 1);
    EXPECT_EQ(surface.GetTint(), 0u);
    EXPECT_FLOAT_EQ(surface.GetOpacity(), 1.0f);
    EXPECT_EQ(surface.GetStride(), 40);
    ASSERT_NE(surface.GetPixels(), nullptr);
}

TEST(GUISurface, ImageStripOfTwoFramesAndFrameIndexWraps)
{
    // Height 17, width 34: two 17 x 17 frames side by side.
    TestImage strip(34, 17);
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 34; ++x)
            strip.At(x, y) = x < 17 ? 0x00FF0000 : 0x0000FF00; // frame 0 red, frame 1 green, opaque
    CGUISurface surface;
    surface.CreateFromImage(&strip.image, 2, 0, kNoTint, true, 1.0f);
    EXPECT_EQ(surface.GetFrameWidth(), 17);
    EXPECT_EQ(surface.GetFrameHeight(), 17);
    EXPECT_EQ(surface.GetRect(), CBigRect(0, 17, 0, 34));

    Target target(20, 20);
    // Drawn at (1, 2), the 17 x 17 frame covers x 1 to 17 and y 2 to 18. The checks below take its
    // two opposite corners and the pixels just past its right and left edges.
    surface.DrawFrame(1, 2, 3, false); // frame 3 mod 2 = frame 1
    EXPECT_EQ(target.At(1, 2), 0xFF00FF00u);
    EXPECT_EQ(target.At(17, 18), 0xFF00FF00u);
    EXPECT_EQ(target.At(18, 18), 0u); // outside the frame
    EXPECT_EQ(target.At(0, 2), 0u);
    // 4 mod 2 = 0, so the red frame replaces the green one at the same place.
    surface.DrawFrame(1, 2, 4, false);
    EXPECT_EQ(target.At(1, 2), 0xFFFF0000u);
}

TEST(GUISurface, VerticalStripFramesStepByFrameHeight)
{
    TestImage strip(3, 6);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 3; ++x)
            strip.At(x, y) = y < 2 ? 0x00000001 : y < 4 ? 0x00000002 : 0x00000003;
    CGUISurface surface;
    surface.CreateFromImage(&strip.image, 3, 0, 0x00000000, false, 1.0f); // tinted: opaque copy
    EXPECT_EQ(surface.GetFrameHeight(), 2);
    Target target(3, 2);
    surface.DrawFrame(0, 0, 2, true);
    EXPECT_EQ(target.At(0, 0), 3u);
    // In C++ -1 % 3 is -1, so a plain remainder would start two rows before the first pixel. The
    // index has to wrap to 2, the frame of rows 4 and 5.
    surface.DrawFrame(0, 0, -1, true); // negative index: the last frame, never before the strip
    EXPECT_EQ(target.At(2, 1), 3u);
}

TEST(GUISurface, SkinPixelConversion)
{
    struct Case {
        uint32_t pixel;
        uint32_t tint;
        uint32_t expected;
    };
    // Alpha is 255 minus the top byte, so 0x80 gives 127. Without a tint, each channel is
    // multiplied by alpha and divided by 255 with the fraction cut off: 200 * 127 / 255 = 99.6
    // becomes 99 (0x63).
    const Case cases[] = {
        {0x00FF8040, kNoTint, 0xFFFF8040},     // opaque: alpha 255, channels kept
        {0xFF123456, kNoTint, 0x00000000},     // fully transparent: 0
        {0x80FF0000, kNoTint, 0x7F7F0000},     // alpha 127: 255 x 127 / 255
        {0x8064C8FF, kNoTint, 0x7F31637F},     // 100, 200, 255 x 127 / 255: 49, 99, 127
        {0xFF123456, 0x00AABBCC, 0x00AABBCC},  // fully transparent on a tint: the tint
        {0x00123456, 0x00AABBCC, 0x00123456},  // opaque on a tint: the pixel
        {0x00123456, 0x00000000, 0x00123456},  // black tint
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGUISurface::ConvertSkinPixel(c.pixel, c.tint), c.expected) << std::hex << c.pixel;
}

TEST(GUISurface, OpacityMixesWithTheTint)
{
    TestImage image(2, 1);
    image.At(0, 0) = 0x00C86432; // 200, 100, 50
    image.At(1, 0) = 0xFF000000; // transparent: the tint
    struct Case {
        uint32_t tint;
        float opacity;
        uint32_t first;
        uint32_t second;
    };
    // Opacity is the share of the pixel and the rest comes from the tint: 200 * 0.5 + 100 * 0.5 =
    // 150 (0x96). The transparent pixel has already become the tint, so mixing it with the tint
    // again leaves it as it was.
    const Case cases[] = {
        {0x00000000, 1.0f, 0x00C86432, 0x00000000},
        {0x00000000, 0.5f, 0x00643219, 0x00000000}, // half way to black
        {0x00646464, 0.5f, 0x0096644B, 0x00646464}, // half way to 100: 150, 100, 75
    };
    for (const Case& c : cases) {
        CGUISurface surface;
        surface.CreateFromImage(&image.image, 1, 0, c.tint, true, c.opacity);
        EXPECT_EQ(surface.GetPixels()[0], c.first) << c.opacity;
        EXPECT_EQ(surface.GetPixels()[1], c.second) << c.opacity;
    }
}

TEST(GUISurface, InvertedLoadKeepsTransparency)
{
    TestImage image(1, 1, 0x00FF0000);
    CGUISurface surface;
    surface.CreateFromImage(&image.image, 1, 0, kNoTint, true, 0.5f);
    // Only the colour channels are inverted: opaque red 0xFFFF0000 becomes 0xFF00FFFF with alpha
    // still 255. The 0.5 given above has no effect on this form.
    surface.LoadPixelsInverted(); // no opacity step
    EXPECT_EQ(surface.GetPixels()[0], 0xFF00FFFFu);
}

TEST(GUISurface, BlendedDrawUsesPerPixelAlpha)
{
    TestImage image(1, 1, 0x80FF0000); // half transparent red
    CGUISurface surface;
    surface.CreateFromImage(&image.image, 1, 0, kNoTint, true, 1.0f);
    Target target(1, 1);
    // The background is blue with a zero top byte. Its colour still counts in full, as the blend
    // weighs it by the source's alpha alone: 255 * (255 - 127) / 255 = 128 (0x80).
    target.surface.GetPixels()[0] = 0x000000FF;
    surface.DrawBlended(0, 0);
    // 127 + 0, 0, 0 + 255 x 128 / 255; alpha 127 + 0.
    EXPECT_EQ(target.At(0, 0), 0x7F7F0080u);
}

TEST(GUISurface, WrappedDrawsSplitTheRingBuffer)
{
    platform::CMemoryWindowPresenter presenter(8, 8);
    // The wrapped draws need a window presenter as well as a current context. The presenter is a
    // local passed by address, so it is unset before the test returns.
    SetWindowPresenter(&presenter);
    CGUISurface ring(CBigRect(0, 4, 0, 1));
    for (int32_t y = 0; y < 4; ++y)
        ring.GetPixels()[y] = static_cast<uint32_t>(y + 1);
    {
        Target target(1, 4);
        ring.DrawWrappedV(0, 0, 1); // row 0 to the bottom, rows 1..3 to the top
        EXPECT_EQ(target.At(0, 0), 2u);
        EXPECT_EQ(target.At(0, 1), 3u);
        EXPECT_EQ(target.At(0, 2), 4u);
        EXPECT_EQ(target.At(0, 3), 1u);
    }
    CGUISurface row(CBigRect(0, 1, 0, 4));
    for (int32_t x = 0; x < 4; ++x)
        row.GetPixels()[x] = static_cast<uint32_t>(x + 1);
    {
        Target target(4, 1);
        // With the split at 3, column 3 goes to the left edge and columns 0 to 2 follow it, so the
        // row reads 4, 1, 2, 3.
        row.DrawWrappedH(0, 0, 3);
        EXPECT_EQ(target.At(0, 0), 4u);
        EXPECT_EQ(target.At(1, 0), 1u);
        EXPECT_EQ(target.At(3, 0), 3u);
    }
    // Without the window's context the wrapped draws do nothing.
    SetWindowPresenter(nullptr);
    {
        Target target(4, 1);
        // A Target is current here, so the missing presenter is the one thing that stops this
        // draw.
        row.DrawWrappedH(0, 0, 0);
        EXPECT_EQ(target.At(0, 0), 0u);
    }
}

TEST(GUISurface, PartCopyStretchAndPixelCopy)
{
    CGUISurface source(CBigRect(0, 4, 0, 4));
    for (int32_t i = 0; i < 16; ++i)
        source.GetPixels()[i] = 0x00000010u * static_cast<uint32_t>(i);
    {
        Target target(4, 4);
        // The rectangle is in target coordinates, rows 1 to 2 and columns 2 to 3, while (1, 0) is
        // where the source's corner would lie. Subtracting it turns target (2, 1) into source (1,
        // 1), and (1, 1) on the target is outside the rectangle and stays blank.
        source.DrawPart(1, 0, CBigRect(1, 3, 2, 4)); // from (1, 1)..(3, 3)
        EXPECT_EQ(target.At(2, 1), source.GetPixels()[1 * 4 + 1]);
        EXPECT_EQ(target.At(3, 2), source.GetPixels()[2 * 4 + 2]);
        EXPECT_EQ(target.At(1, 1), 0u);
    }
    {
        Target target(2, 2);
        source.StretchDrawAt(0, 0, 1, 1, 2, 2); // the 2 x 2 corner averaged into one pixel
        // The values are at most 0xF0, so just the blue channel takes part. The sum is 160, and
        // adding 2 before dividing by 4 rounds to nearest: 162 / 4 = 40.
        EXPECT_EQ(target.At(0, 0), (0x00u + 0x10u + 0x40u + 0x50u + 2) / 4);
        EXPECT_EQ(target.At(1, 1), 0u);
    }
    CGUISurface same(CBigRect(0, 4, 0, 4)), other(CBigRect(0, 5, 0, 4));
    same.CopyPixelsFrom(source);
    EXPECT_EQ(same.GetPixels()[15], source.GetPixels()[15]);
    other.CopyPixelsFrom(source); // another frame height: nothing
    EXPECT_EQ(other.GetPixels()[15], 0u);
}

TEST(GUISurface, NothingIsDrawnWithoutACurrentContext)
{
    // Checks first that no earlier test left a context current; otherwise the draws below would
    // land in it.
    ASSERT_EQ(GetCurrentDrawContext(), nullptr);
    CGUISurface surface(CBigRect(0, 4, 0, 4));
    surface.DrawAt(0, 0);
    surface.DrawBlended(0, 0);
    surface.DrawFrame(0, 0, 1, false);
    surface.StretchDrawAt(0, 0, 8, 8, 4, 4);
    surface.DrawPart(0, 0, CBigRect(0, 4, 0, 4));
    EXPECT_EQ(GetCurrentDrawContext(), nullptr);
}

TEST(GUISurface, FillColorTakesASystemColourValue)
{
    CGUISurface surface(CBigRect(0, 2, 0, 2));
    // The lowest byte is red in this form, so red 0x11, green 0x22 and blue 0x33 are stored as
    // 0x00112233. The fill is called outside any begin and end pair, and must leave no context
    // current behind it.
    surface.FillColor(0x00332211); // 0x00BBGGRR
    EXPECT_EQ(surface.GetPixels()[3], 0x00112233u);
    EXPECT_EQ(GetCurrentDrawContext(), nullptr); // the previous context is back
}

TEST(GUISurface, BeginAndEndDrawSwapTheCurrentContext)
{
    CGUISurface outer(CBigRect(0, 2, 0, 2)), inner(CBigRect(0, 3, 0, 2));
    outer.BeginDraw();
    inner.BeginDraw();
    EXPECT_TRUE(inner.IsDrawing());
    EXPECT_EQ(GetCurrentDrawContext(), inner.GetContext());
    EXPECT_EQ(inner.GetDrawEnd() - inner.GetDrawStart(), 3 * 2);
    // The inner surface ends first, which hands the context back to the outer one. Each end
    // restores what was current at its own begin, so pairs must close in reverse order.
    inner.EndDraw();
    EXPECT_FALSE(inner.IsDrawing());
    EXPECT_EQ(GetCurrentDrawContext(), outer.GetContext());
    outer.EndDraw();
    EXPECT_EQ(GetCurrentDrawContext(), nullptr);
}

TEST(SkinImages, RecordsAndProfilePrefixedLookup)
{
    // A record is a height, a width and then the pixels, each as four bytes with the lowest first.
    // Here that is 8 + 2 * 1 * 4 = 16 bytes, so one byte fewer must be refused.
    std::vector<uint8_t> bytes = {2, 0, 0, 0, 1, 0, 0, 0, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0xFF};
    CSkinImage parsed;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(CSkinImage::FromRecord(bytes.data(), bytes.size(), parsed, pixels));
    EXPECT_EQ(parsed.height, 2);
    EXPECT_EQ(parsed.width, 1);
    EXPECT_EQ(parsed.pixels[0], 0x00332211u);
    EXPECT_EQ(parsed.pixels[1], 0xFF665544u);
    EXPECT_FALSE(CSkinImage::FromRecord(bytes.data(), bytes.size() - 1, parsed, pixels)); // too short
    // The height reads as -1, which must be refused and not taken as a huge unsigned size.
    const std::vector<uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    EXPECT_FALSE(CSkinImage::FromRecord(negative.data(), negative.size(), parsed, pixels));

    TestImage plain(1, 1, 1), zarno(1, 1, 2), dul(1, 1, 3);
    const SSkinImageEntry table[] = {
        {u"_dul_bPlay.png", &dul.image},
        {u"_zarno_bPlay.png", &zarno.image},
        {u"bPlay.png", &plain.image},
        {u"bStop.png", &plain.image},
    };
    SetSkinImageTable(table, 4);
    // The colour manager is shared by the whole program, so it is replaced with a fresh one to
    // start without profiles, and again at the end.
    GetColorManager() = CColorManager();
    EXPECT_EQ(FindSkinImageExact(u"bPlay.png"), &plain.image);
    EXPECT_EQ(FindSkinImageExact(u"bplay.png"), nullptr); // case-sensitive
    EXPECT_EQ(FindSkinImage(u"bPlay.png"), &plain.image); // no profile names yet

    // Profiles are numbered in the order their tables are begun: _zarno is 0 and _dul is 1. The
    // lookup joins the profile name, an underscore and the image name, giving _zarno_bPlay.png,
    // and falls back to the plain name.
    GetColorManager().BeginColorTable(u"_zarno");
    GetColorManager().EndColorTable();
    GetColorManager().BeginColorTable(u"_dul");
    GetColorManager().EndColorTable();
    GetColorManager().SetCurrentProfile(0);
    EXPECT_EQ(FindSkinImage(u"bPlay.png"), &zarno.image);
    EXPECT_EQ(FindSkinImage(u"bStop.png"), &plain.image); // no profile image: the plain one
    GetColorManager().SetCurrentProfile(1);
    EXPECT_EQ(FindSkinImage(u"bPlay.png"), &dul.image);
    EXPECT_EQ(FindSkinImage(u"bPause.png"), nullptr);
    SetSkinImageTable(nullptr, 0);
    GetColorManager() = CColorManager();
}

TEST(GUISurface, ASurfaceTooLargeToMakeHasNoPixelsAndDrawsNothing)
{
    // Each side would be 2^32 - 1 long, which does not fit in a signed 32-bit integer. The
    // rectangle after it has a height and width of -10. Both must leave the surface without
    // pixels, and every draw from such a surface must cope with that.
    CGUISurface huge(CBigRect(INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX));
    EXPECT_EQ(huge.GetPixels(), nullptr);
    EXPECT_EQ(huge.GetContext(), nullptr);
    CGUISurface negative(CBigRect(10, 0, 10, 0));
    EXPECT_EQ(negative.GetPixels(), nullptr);
    Target target(2, 2);
    huge.DrawAt(0, 0);
    huge.DrawFrame(0, 0, 1, true);
    negative.DrawBlended(0, 0);
    EXPECT_EQ(target.At(0, 0), 0u);
}

TEST(GUISurface, AnImageIsConvertedOnItsFirstUseWithTheLastTintAndFormGiven)
{
    platform::CMemoryWindowPresenter presenter(8, 8);
    SetWindowPresenter(&presenter);
    TestImage image(2, 1);
    image.At(0, 0) = 0x00123456; // opaque
    image.At(1, 0) = 0xFF000000; // transparent: the tint
    constexpr uint32_t kFirstTint = 0x00AABBCC, kTint = 0x00102030;
    const uint32_t plain[2] = {0x00123456, kTint};
    // Inverting changes the opaque pixel, 0xFF - 0x12 = 0xED and so on, but the transparent one
    // still shows the tint uninverted. If the first tint were used by mistake, the second value
    // would be 0x00AABBCC.
    const uint32_t inverted[2] = {0x00EDCBA9, kTint};

    // Each way of reaching the pixels; each returns the two pixels it saw.
    using Use = std::function<std::pair<uint32_t, uint32_t>(CGUISurface&)>;
    auto drawn = [](const std::function<void(CGUISurface&)>& draw) {
        // The draw function is captured by copy because the parameter may refer to a temporary
        // that is gone by the time this lambda runs. The pixels are read while the Target still
        // exists, as it owns them.
        return [draw](CGUISurface& surface) {
            Target target(2, 1);
            draw(surface);
            return std::make_pair(target.At(0, 0), target.At(1, 0));
        };
    };
    auto read = [](const uint32_t* pixels) { return std::make_pair(pixels[0], pixels[1]); };
    // The blended draw can share the expected values with the plain ones: a tinted copy has a zero
    // top byte and the target starts at zero, so the blend adds nothing to the colours.
    const std::pair<const char*, Use> uses[] = {
        {"pixels", [&](CGUISurface& s) { return read(s.GetPixels()); }},
        {"view", [&](CGUISurface& s) { return read(s.View().pixels); }},
        {"context", [&](CGUISurface& s) { return read(s.GetContext()->Target().pixels); }},
        {"begin draw", [&](CGUISurface& s) {
             s.BeginDraw();
             const auto seen = read(s.GetDrawStart());
             s.EndDraw();
             return seen;
         }},
        {"draw at", drawn([](CGUISurface& s) { s.DrawAt(0, 0); })},
        {"draw frame", drawn([](CGUISurface& s) { s.DrawFrame(0, 0, 0, false); })},
        {"draw blended", drawn([](CGUISurface& s) { s.DrawBlended(0, 0); })},
        {"draw part", drawn([](CGUISurface& s) { s.DrawPart(0, 0, CBigRect(0, 1, 0, 2)); })},
        {"draw wrapped", drawn([](CGUISurface& s) { s.DrawWrappedH(0, 0, 0); })},
        {"stretch at", drawn([](CGUISurface& s) { s.StretchDrawAt(0, 0, 2, 1, 2, 1); })},
        {"stretch into", drawn([](CGUISurface& s) { s.StretchDrawInto(GetCurrentDrawContext(), 2, 1, 2, 1); })},
        {"copied from", [&](CGUISurface& s) {
             CGUISurface copy(CBigRect(0, 1, 0, 2));
             copy.CopyPixelsFrom(s);
             return read(copy.GetPixels());
         }},
    };
    for (const auto& [name, use] : uses) {
        for (const bool invert : {false, true}) {
            CGUISurface surface;
            ASSERT_TRUE(surface.CreateFromImage(&image.image, 1, 0, kFirstTint, true, 1.0f));
            EXPECT_TRUE(surface.HasPendingConversion()) << name;
            // Given again before any use (a colour change): the last tint holds.
            ASSERT_TRUE(surface.CreateFromImage(&image.image, 1, 0, kTint, true, 1.0f));
            // A draw with nowhere to go must return before converting, or a later change of tint
            // or form would come after the work was done.
            surface.DrawAt(0, 0); // no current context: nothing drawn, still waiting
            EXPECT_TRUE(surface.HasPendingConversion()) << name;
            if (invert)
                surface.LoadPixelsInverted();
            const uint32_t* expected = invert ? inverted : plain;
            // This is the first use, so the conversion happens inside it and must take the second
            // tint and the form chosen last.
            EXPECT_EQ(use(surface), std::make_pair(expected[0], expected[1])) << name << (invert ? " inverted" : "");
            EXPECT_FALSE(surface.HasPendingConversion()) << name;
            // Drawing on the converted surface, then loading the image again,
            // shows the image again.
            surface.GetPixels()[0] = 0x00FFFFFF;
            // Loading goes back to the source image, so the white pixel written above is lost. It
            // also returns to the plain form, which is why plain values are expected even after an
            // inverted load.
            surface.LoadPixels();
            EXPECT_EQ(read(surface.GetPixels()), std::make_pair(plain[0], plain[1])) << name;
        }
    }
    SetWindowPresenter(nullptr);
}

TEST(GUISurface, AFrameDrawConvertsItsFrameAndTheRestFollowsOnTheNextWholeUse)
{
    // A strip of 7 x 3 pixels, each different, with part transparency: cut
    // into 3 frames along either side there is a remainder past the last
    // frame (7 = 3 * 2 + 1 across, 3 rows make 3 frames of 1 down).
    TestImage strip(7, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 7; ++x)
            strip.At(x, y) = (static_cast<uint32_t>(x * 37 + y * 11) << 24) | (0x102030u * (x + 1) + 0x0B0A09u * y);
    struct Load {
        uint32_t tint;
        float opacity;
        bool inverted;
    };
    const Load loads[] = {{kNoTint, 1.0f, false}, {0x00405060, 1.0f, false}, {0x00405060, 0.5f, false},
                          {0x00405060, 1.0f, true}};
    auto make = [&](CGUISurface& surface, const Load& load, bool horizontal) {
        ASSERT_TRUE(surface.CreateFromImage(&strip.image, 3, 0, load.tint, horizontal, load.opacity));
        if (load.inverted)
            surface.LoadPixelsInverted();
    };
    auto pixels = [](CGUISurface& surface) {
        const uint32_t* p = surface.GetPixels();
        return std::vector<uint32_t>(p, p + 7 * 3);
    };
    // Frame draws in each direction (the second pair draws across a strip
    // cut the other way), then a whole use.
    const std::vector<std::pair<int32_t, bool>> drawSequences[] = {
        {{1, false}}, {{2, false}, {0, false}, {1, false}}, {{0, true}, {2, true}}, {{1, false}, {1, true}}};
    for (const Load& load : loads) {
        for (const bool horizontal : {true, false}) {
            CGUISurface whole;
            make(whole, load, horizontal);
            // Asking for all pixels before any frame is drawn converts this surface in one go. It
            // is the reference for the surfaces below, which are converted frame by frame.
            const std::vector<uint32_t> expected = pixels(whole);
            for (const auto& draws : drawSequences) {
                CGUISurface surface;
                make(surface, load, horizontal);
                for (const auto& [frame, vertical] : draws) {
                    // The two names are copied into new captures because, before C++20, a lambda
                    // cannot capture a structured binding directly.
                    auto drawn = [&, frame = frame, vertical = vertical](CGUISurface& from) {
                        // The target is as large as the whole strip, so a frame draw that writes
                        // too many pixels shows up in the comparison.
                        Target target(7, 3);
                        from.DrawFrame(0, 0, frame, vertical);
                        std::vector<uint32_t> seen;
                        for (int32_t y = 0; y < 3; ++y)
                            for (int32_t x = 0; x < 7; ++x)
                                seen.push_back(target.At(x, y));
                        return seen;
                    };
                    EXPECT_EQ(drawn(surface), drawn(whole))
                        << "frame " << frame << " tint " << load.tint << " horizontal " << horizontal;
                }
                // Cut across, the frames cover columns 0 to 5 and column 6 belongs to none of
                // them. This whole use must fill in that remainder and any undrawn frames without
                // spoiling the frames already converted.
                EXPECT_EQ(pixels(surface), expected) << "tint " << load.tint << " horizontal " << horizontal;
                EXPECT_FALSE(surface.HasPendingConversion());
            }
        }
    }
}

TEST(GUISurface, ALoadAfterSomeFramesWereConvertedConvertsThemAgain)
{
    TestImage strip(4, 1);
    for (int32_t x = 0; x < 4; ++x)
        strip.At(x, 0) = 0x00102030u * (x + 1); // opaque
    CGUISurface surface;
    ASSERT_TRUE(surface.CreateFromImage(&strip.image, 4, 0, 0x00000000, true, 1.0f));
    {
        Target target(1, 1);
        surface.DrawFrame(0, 0, 1, false);
        EXPECT_EQ(target.At(0, 0), 0x00204060u);
    }
    EXPECT_TRUE(surface.HasPendingConversion()); // three frames still wait
    // Frame 1 has already been converted in the plain form. The new load must make it wait again,
    // or the next draw would still show 0x00204060 instead of its inverse 0x00DFBF9F.
    surface.LoadPixelsInverted();
    {
        Target target(1, 1);
        surface.DrawFrame(0, 0, 1, false);
        EXPECT_EQ(target.At(0, 0), 0x00DFBF9Fu);
    }
    const uint32_t* p = surface.GetPixels();
    EXPECT_EQ(std::vector<uint32_t>(p, p + 4),
              (std::vector<uint32_t>{0x00EFDFCFu, 0x00DFBF9Fu, 0x00CF9F6Fu, 0x00BF7F3Fu}));
    // Every frame of a strip cut downwards drawn one by one: nothing waits
    // after the last.
    TestImage column(1, 4);
    for (int32_t y = 0; y < 4; ++y)
        column.At(0, y) = 0x00102030u * (y + 1);
    // The surface is reused after a complete conversion, so creating it from another image must
    // set it waiting again.
    ASSERT_TRUE(surface.CreateFromImage(&column.image, 4, 0, 0x00000000, false, 1.0f));
    for (int32_t frame = 0; frame < 4; ++frame) {
        // Checked before each draw, so the first three draws must not end the wait early. Four
        // frames of one row fill the column with no remainder, and the fourth draw therefore
        // completes the conversion without a whole use.
        EXPECT_TRUE(surface.HasPendingConversion());
        Target target(1, 1);
        surface.DrawFrame(0, 0, frame, true);
        EXPECT_EQ(target.At(0, 0), 0x00102030u * (frame + 1));
    }
    EXPECT_FALSE(surface.HasPendingConversion());
}
