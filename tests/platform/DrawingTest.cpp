// Pixel-exact tables for the software drawing layer. Surfaces are small;
// expected pictures are drawn as text: one character per pixel.
#include "platform/Blit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace {

// Opaque and different in each colour byte, so a swapped or lost channel shows up as '?' in a
// picture.
constexpr uint32_t kInk = 0xFF112233;

// The surface as text rows: '.' for `background`, 'X' for `ink`, '?' else.
std::vector<std::string> Picture(const CSurface32& s, uint32_t ink = kInk, uint32_t background = 0)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < s.Height(); ++y) {
        std::string row;
        for (int32_t x = 0; x < s.Width(); ++x) {
            const uint32_t p = s.At(x, y);
            // Ink is tested before background. A third colour, such as the second stripe colour
            // further down, comes out as '?'.
            row += p == ink ? 'X' : p == background ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A region covering the whole surface but two rectangles.
CClipRegion RegionWithTwoHoles()
{
    // A new region has no limits, so cutting out is enough. Right and bottom edges are not part of
    // a rectangle: the first hole takes columns 1 and 2 of rows 1 and 2, the second columns 5 and
    // 6 of rows 2 and 3.
    CClipRegion region;
    region.Exclude(PixelRect{1, 1, 3, 3});
    region.Exclude(PixelRect{5, 2, 7, 4});
    return region;
}

} // namespace

TEST(DrawingLayer, FillIsClippedToTargetAndToARegionWithTwoHoles)
{
    CSurface32 s(8, 6);
    CClipRegion region = RegionWithTwoHoles();
    // Starts outside the surface at -2 and ends before column 7 and row 5, so the last column and
    // the last row must stay blank even though no hole covers them.
    FillRect(s.View(), &region, PixelRect{-2, -2, 7, 5}, kInk);
    const std::vector<std::string> expected = {
        "XXXXXXX.",
        "X..XXXX.",
        "X..XX...",
        "XXXXX...",
        "XXXXXXX.",
        "........",
    };
    EXPECT_EQ(Picture(s), expected);
}

// Three limits act together: the size asked for, the pixels the source really has, and the region.
TEST(DrawingLayer, CopyIsClippedToTargetSourceAndRegion)
{
    CSurface32 source(3, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            source.Pixels()[y * 3 + x] = kInk;
    CSurface32 s(8, 6);
    CClipRegion region = RegionWithTwoHoles();
    // Asks for 10 x 10 pixels; the source supplies 3 x 3 from (0, 0).
    CopyRect(s.View(), &region, 0, 0, 10, 10, source.View(), 0, 0);
    // The 3 x 3 source lands on columns 5 to 7 of rows 1 to 3. The second hole takes columns 5 and
    // 6 of rows 2 and 3, so row 1 is whole and only column 7 remains below it.
    CopyRect(s.View(), &region, 5, 1, 10, 10, source.View(), 0, 0);
    const std::vector<std::string> expected = {
        "XXX.....",
        "X....XXX",
        "X......X",
        ".......X",
        "........",
        "........",
    };
    EXPECT_EQ(Picture(s), expected);
}

// Rows 0 to 2 move down by one within the same pixels. A plain copy from the top would overwrite
// row 1 before reading it and give 1, 1, 1, 1 instead of 1, 1, 2, 3.
TEST(DrawingLayer, CopyWithinOneSurfaceMovesOverlappingRows)
{
    CSurface32 s(1, 4);
    for (int32_t y = 0; y < 4; ++y)
        s.Pixels()[y] = static_cast<uint32_t>(y + 1);
    CopyRect(s.View(), nullptr, 0, 1, 1, 3, s.View(), 0, 0);
    EXPECT_EQ(s.At(0, 0), 1u);
    EXPECT_EQ(s.At(0, 1), 1u);
    EXPECT_EQ(s.At(0, 2), 2u);
    EXPECT_EQ(s.At(0, 3), 3u);
}

TEST(DrawingLayer, PremultipliedBlendOverAKnownPixel)
{
    // result = source + destination x (255 - source alpha) / 255, rounded.
    struct Case {
        uint32_t source;
        uint32_t expected;
    };
    // Opaque on purpose: the alpha byte goes through the same formula as the colours, so over this
    // pixel it must come out as 255 again, for instance 128 + 255 x 127 / 255.
    const uint32_t destination = 0xFF0000FF; // opaque blue
    const Case cases[] = {
        {0x00000000, 0xFF0000FF}, // alpha 0: nothing changes
        {0x80800000, 0xFF80007F}, // alpha 128, red 255 premultiplied to 128: 128 + 255 x 127 / 255
        {0x80404040, 0xFF4040BF}, // alpha 128 grey 128 premultiplied: 64 + 0, 64 + 127
        {0xFFFF0000, 0xFFFF0000}, // alpha 255: the source
    };
    for (const Case& c : cases) {
        CSurface32 target(1, 1), source(1, 1);
        target.Pixels()[0] = destination;
        source.Pixels()[0] = c.source;
        BlendRect(target.View(), nullptr, 0, 0, 1, 1, source.View(), 0, 0);
        EXPECT_EQ(target.At(0, 0), c.expected) << std::hex << c.source;
    }
}

TEST(DrawingLayer, HalftoneReducesFourToOneByAreaAverage)
{
    // A 4 x 4 checker of single pixels becomes one mid-grey pixel.
    CSurface32 checker(4, 4);
    // Half of the 16 pixels are white, so the average must be the same whichever corner the
    // checker starts with.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            checker.Pixels()[y * 4 + x] = (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000;
    CSurface32 one(1, 1);
    StretchHalftone(one.View(), nullptr, PixelRect{0, 0, 1, 1}, checker.View(), PixelRect{0, 0, 4, 4});
    EXPECT_EQ(one.At(0, 0), 0xFF808080u); // 255 x 8 / 16 = 127.5, rounded up

    // A 16 x 16 checker of 4 x 4 cells becomes a 4 x 4 checker of pixels.
    CSurface32 cells(16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            cells.Pixels()[y * 16 + x] = (x / 4 + y / 4) % 2 ? 0xFFFFFFFF : 0xFF000000;
    // Each target pixel covers exactly one 4 x 4 cell, so the average must stay pure black or
    // white. An area shifted by a single source pixel would mix two cells and show grey.
    CSurface32 small(4, 4);
    StretchHalftone(small.View(), nullptr, PixelRect{0, 0, 4, 4}, cells.View(), PixelRect{0, 0, 16, 16});
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(small.At(x, y), (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
}

TEST(DrawingLayer, HalftoneEnlargesBilinearly)
{
    // Pixel centres are mapped, not corners: target pixel 1 samples at (1 + 0.5) x 2 / 4 - 0.5 =
    // 0.25.
    CSurface32 two(2, 1);
    two.Pixels()[0] = 0;
    two.Pixels()[1] = 200;
    CSurface32 four(4, 1);
    StretchHalftone(four.View(), nullptr, PixelRect{0, 0, 4, 1}, two.View(), PixelRect{0, 0, 2, 1});
    // Sample points -0.25 (clamped), 0.25, 0.75, 1.25 (clamped).
    EXPECT_EQ(four.At(0, 0), 0u);
    // A quarter of the way from 0 to 200.
    EXPECT_EQ(four.At(1, 0), 50u);
    EXPECT_EQ(four.At(2, 0), 150u);
    // The sample lies beyond the centre of the last source pixel, so that pixel's value is held
    // rather than carried on to 250 or faded out.
    EXPECT_EQ(four.At(3, 0), 200u);
}

// Inverting flips the three colour bytes and leaves alpha alone, which makes the operation its own
// reverse.
TEST(DrawingLayer, InvertTwiceIsIdentity)
{
    CSurface32 s(3, 2);
    // The product wraps at 32 bits, so the alpha byte alternates between 0x80 and 0x00 and the
    // test covers both.
    for (int i = 0; i < 6; ++i)
        s.Pixels()[i] = 0x80123456u * (i + 1);
    const std::vector<uint32_t> before(s.Pixels(), s.Pixels() + 6);
    InvertRect(s.View(), nullptr, PixelRect{0, 0, 3, 2});
    EXPECT_EQ(s.At(0, 0), before[0] ^ 0x00FFFFFFu);
    InvertRect(s.View(), nullptr, PixelRect{0, 0, 3, 2});
    EXPECT_EQ(std::vector<uint32_t>(s.Pixels(), s.Pixels() + 6), before);
}

// The start is drawn and the end is not, so the direction matters: from row 0 to 4 the line covers
// rows 0 to 3, from row 4 to 0 it covers rows 4 to 1. A line whose ends coincide draws nothing.
TEST(DrawingLayer, LinesLeaveOutTheirEndPoint)
{
    struct Case {
        int32_t x0, y0, x1, y1;
        std::vector<std::string> expected;
    };
    // In the last case the ends are 4294967295 apart, more than 32 signed bits hold, so the
    // distance needs a wider type. Its end lies far outside the surface, which is why pixel (4, 4)
    // is drawn here but not in the line from (0, 0) to (4, 4).
    const Case cases[] = {
        {1, 0, 1, 4, {".X...", ".X...", ".X...", ".X...", "....."}},
        {1, 4, 1, 0, {".....", ".X...", ".X...", ".X...", ".X..."}},
        {0, 2, 4, 2, {".....", ".....", "XXXX.", ".....", "....."}},
        {0, 0, 4, 4, {"X....", ".X...", "..X..", "...X.", "....."}},
        {4, 0, 0, 4, {"....X", "...X.", "..X..", ".X...", "....."}},
        {2, 2, 2, 2, {".....", ".....", ".....", ".....", "....."}},
        // Far outside on both ends: only the visible part, at once.
        {-1000000000, 3, 1000000000, 3, {".....", ".....", ".....", "XXXXX", "....."}},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {"X....", ".X...", "..X..", "...X.", "....X"}},
    };
    for (const Case& c : cases) {
        CSurface32 s(5, 5);
        DrawLine(s.View(), nullptr, c.x0, c.y0, c.x1, c.y1, kInk);
        EXPECT_EQ(Picture(s), c.expected) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    }
}

TEST(DrawingLayer, RoundRectCornersFollowTheEllipse)
{
    // Pixels whose centres lie inside a rectangle with elliptic corners.
    CSurface32 a(8, 8);
    // The two 4s are the full width and height of the corner ellipse, so its radius is 2. The
    // centre of pixel (0, 0) lies 2.12 from the ellipse centre (2, 2) and is left out; that of
    // pixel (1, 0) lies 1.58 away and is filled.
    FillRoundRect(a.View(), nullptr, PixelRect{0, 0, 8, 8}, 4, 4, kInk);
    const std::vector<std::string> small = {
        ".XXXXXX.", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX",
        "XXXXXXXX", "XXXXXXXX", "XXXXXXXX", ".XXXXXX.",
    };
    EXPECT_EQ(Picture(a), small);

    CSurface32 b(10, 10);
    // Here the radius is 4 round (4, 4). In row 0 the centre of pixel 1 is 4.30 away and stays
    // blank, that of pixel 2 is 3.81 away and is filled; in row 1 pixel 1 is already inside at
    // 3.54.
    FillRoundRect(b.View(), nullptr, PixelRect{0, 0, 10, 10}, 8, 8, kInk);
    const std::vector<std::string> large = {
        "..XXXXXX..", ".XXXXXXXX.", "XXXXXXXXXX", "XXXXXXXXXX", "XXXXXXXXXX",
        "XXXXXXXXXX", "XXXXXXXXXX", "XXXXXXXXXX", ".XXXXXXXX.", "..XXXXXX..",
    };
    EXPECT_EQ(Picture(b), large);
}

TEST(DrawingLayer, ThickArcDrawnLargeAndReducedIsSymmetric)
{
    // As a knob draws its arc: 4x the size, pen 8, reduced four to one.
    const int32_t w = 16;
    CSurface32 work(4 * w, 4 * w), arc(w, w);
    // Gives 28. With the pen's half width of 4 the band runs from 24 to 32, so it just reaches the
    // edge of the 64 pixel surface without being cut.
    const float radius = 4.0f * (w / 2.0f - 1.0f);
    // Angles are in radians from twelve o'clock. Equal limits on both sides make the arc symmetric
    // and leave a gap of about 0.94 round six o'clock.
    DrawThickArc(work.View(), nullptr, 2.0f * w, 2.0f * w, radius, -2.67f, 2.67f, 8.0f, 0xFFFFFFFF);
    StretchHalftone(arc.View(), nullptr, PixelRect{0, 0, w, w}, work.View(), PixelRect{0, 0, 4 * w, 4 * w});
    // The axis of symmetry falls between columns 7 and 8, so column x is compared with 15 - x.
    for (int32_t y = 0; y < w; ++y)
        for (int32_t x = 0; x < w; ++x)
            EXPECT_EQ(arc.At(x, y), arc.At(w - 1 - x, y)) << x << "," << y;
    // Twelve o'clock is on the arc; six o'clock lies in the gap.
    EXPECT_EQ(work.At(2 * w, 2 * w - static_cast<int32_t>(radius)), 0xFFFFFFFFu);
    EXPECT_EQ(work.At(2 * w, 2 * w + static_cast<int32_t>(radius)), 0u);
    // This pixel averages rows 4 to 7 of the large drawing, which lie inside the band, so the arc
    // must survive the reduction.
    EXPECT_GT(arc.At(w / 2, 1) & 0xFF, 0u);
}

TEST(DrawingLayer, ThickLineHasRoundCaps)
{
    CSurface32 s(9, 7);
    // Thickness 4 means a reach of 2 to each side. Row 2 has its centres 1 away from the segment,
    // so the caps add 1.73 at each end: from 1.27 to 7.73, which holds the centres of columns 1 to
    // 7.
    DrawThickLine(s.View(), nullptr, 3.0f, 3.5f, 6.0f, 3.5f, 4.0f, kInk);
    // Centres within 2 pixels of the segment (3, 3.5)-(6, 3.5): the caps are
    // half discs, so rows 1 and 5 (exactly 2 away) keep only the straight part.
    const std::vector<std::string> expected = {
        ".........", "...XXX...", ".XXXXXXX.", ".XXXXXXX.", ".XXXXXXX.", "...XXX...", ".........",
    };
    EXPECT_EQ(Picture(s), expected);
}

// The first row stands for 0 percent and the last for 100, so 11 rows make steps of 10 percent.
// Row 3 is at 30 percent of 200, which is 60.
TEST(DrawingLayer, GradientMixesBetweenStops)
{
    CSurface32 s(1, 11);
    const uint32_t colors[] = {0x00000000, 0x000000C8};
    const int32_t stops[] = {0, 100};
    FillVerticalGradient(s.View(), nullptr, PixelRect{0, 0, 1, 11}, colors, stops, 2);
    for (int32_t y = 0; y < 11; ++y)
        EXPECT_EQ(s.At(0, y), static_cast<uint32_t>(20 * y)) << y;

    // Three stops at 0, 50 and 100 percent.
    const uint32_t three[] = {0x00000000, 0x00000064, 0x00000000};
    const int32_t spread[] = {0, 50, 100};
    FillVerticalGradient(s.View(), nullptr, PixelRect{0, 0, 1, 11}, three, spread, 3);
    // Each row mixes only the two stops it lies between: row 6 is at 60 percent, a fifth of the
    // way from 100 back to 0, hence 80.
    const uint32_t expected[] = {0, 20, 40, 60, 80, 100, 80, 60, 40, 20, 0};
    for (int32_t y = 0; y < 11; ++y)
        EXPECT_EQ(s.At(0, y), expected[y]) << y;
}

TEST(DrawingLayer, GradientUsesAtMostTenStops)
{
    // Twelve colours: the eleventh and twelfth are ignored with their stops.
    uint32_t colors[12];
    int32_t stops[12];
    for (int i = 0; i < 12; ++i) {
        // The ten stops that count end at 45 percent with 0x90; the two extra ones are white at
        // 100 percent. With 21 rows the last row lies at 100 percent, so it would turn white if an
        // eleventh stop were used.
        colors[i] = i < 10 ? 0x00000010u * i : 0x00FFFFFFu;
        stops[i] = i < 10 ? i * 5 : 100;
    }
    CSurface32 s(1, 21);
    FillVerticalGradient(s.View(), nullptr, PixelRect{0, 0, 1, 21}, colors, stops, 12);
    EXPECT_EQ(s.At(0, 20), colors[9]); // past the tenth stop: its colour
}

TEST(DrawingLayer, StripesAlternateFromTheTop)
{
    CSurface32 s(2, 7);
    // Two rows of ink and one of the other colour repeat every three rows. Row 6 starts the third
    // round and is cut off by the rectangle, so it shows ink alone.
    FillStripes(s.View(), nullptr, PixelRect{0, 0, 2, 7}, kInk, 2, 0xFF999999, 1, 0);
    const std::vector<std::string> expected = {"XX", "XX", "??", "XX", "XX", "??", "XX"};
    EXPECT_EQ(Picture(s), expected);
}

TEST(DrawingLayer, PixelGetSetAndBlend)
{
    CSurface32 s(2, 2);
    // White with alpha 0 is chosen because reading outside the surface answers 0xFFFFFFFF; the two
    // can then be told apart.
    SetPixel(s.View(), nullptr, 1, 0, 0x00FFFFFF);
    EXPECT_EQ(GetPixel(s.View(), 1, 0), 0x00FFFFFFu);
    EXPECT_EQ(GetPixel(s.View(), 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(GetPixel(s.View(), -1, 0), 0xFFFFFFFFu);
    SetPixel(s.View(), nullptr, 5, 5, kInk); // outside: nothing
    // (255 x 127 + 0 x 128) / 256 = 126 per channel.
    BlendPixel(s.View(), nullptr, 1, 0, 0x80000000);
    // The blend rounds down, from 126.5 to 126, and the alpha byte stays 0.
    EXPECT_EQ(GetPixel(s.View(), 1, 0), 0x007E7E7Eu);
    // (0 x 55 + 200 x 200) / 256 = 156.
    BlendPixel(s.View(), nullptr, 0, 1, 0xC8C80000);
    // The colour is weighted by its own alpha here and the sum divided by 256. BlendRect differs
    // in both: its source is already premultiplied and it divides by 255.
    EXPECT_EQ(GetPixel(s.View(), 0, 1), 0x009C0000u);
}

TEST(DrawingLayer, EveryWriterStaysInsideItsTarget)
{
    // A 6 x 5 view inside a larger buffer: the guard pixels around it must
    // stay untouched whatever the shapes' coordinates.
    const int32_t stride = 16, rows = 11;
    std::vector<uint32_t> buffer(static_cast<size_t>(stride * rows), 0xDEADBEEF);
    // The view covers rows 3 to 7 and columns 5 to 10 of the buffer. That leaves three guard rows
    // above and below and five guard columns on either side. The stride is that of the buffer, so
    // a write past the right edge lands in a guard pixel.
    SurfaceView view{buffer.data() + 3 * stride + 5, 6, 5, stride};
    CSurface32 source(40, 40);
    for (int32_t i = 0; i < 40 * 40; ++i)
        source.Pixels()[i] = 0x80FFFFFF;
    const uint32_t colors[] = {1, 2, 3};
    const int32_t stops[] = {0, 50, 100};
    // The offsets push shapes wholly outside, across an edge or onto the view. What is drawn
    // inside is not checked; only the guards are.
    for (int32_t offset : {-30, -3, 0, 4, 30}) {
        FillRect(view, nullptr, PixelRect{offset - 10, offset - 10, offset + 20, offset + 20}, kInk);
        CopyRect(view, nullptr, offset, -offset, 40, 40, source.View(), 0, 0);
        BlendRect(view, nullptr, -offset, offset, 40, 40, source.View(), 0, 0);
        StretchHalftone(view, nullptr, PixelRect{offset, offset, offset + 30, offset + 25}, source.View(),
                        PixelRect{0, 0, 40, 40});
        InvertRect(view, nullptr, PixelRect{offset - 50, -50, 50, 50});
        DrawLine(view, nullptr, offset, -20, -offset, 20, kInk);
        DrawLine(view, nullptr, -20, offset, 20, offset, kInk);
        DrawThickLine(view, nullptr, offset, 0.0f, 10.0f, offset, 6.0f, kInk);
        DrawThickArc(view, nullptr, offset, 2.0f, 8.0f, -3.0f, 3.0f, 5.0f, kInk);
        FillRoundRect(view, nullptr, PixelRect{offset, offset, offset + 9, offset + 9}, 6, 6, kInk);
        FillStripes(view, nullptr, PixelRect{offset, -offset, offset + 9, 40}, 1, 2, 3, 1, 3);
        FillVerticalGradient(view, nullptr, PixelRect{offset, -offset, 40, 40}, colors, stops, 3);
        // Row 6 here and column 6 in the next call lie beyond the 6 x 5 view for each offset, so
        // neither call may write.
        SetPixel(view, nullptr, offset, 6, kInk);
        BlendPixel(view, nullptr, 6, offset, 0xFFFFFFFF);
    }
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < stride; ++x) {
            // Must match the position and size given to the view above.
            const bool inside = y >= 3 && y < 8 && x >= 5 && x < 11;
            if (!inside) {
                EXPECT_EQ(buffer[static_cast<size_t>(y * stride + x)], 0xDEADBEEFu) << x << "," << y;
            }
        }
}

TEST(DrawingLayer, RegionIntersectAndExclude)
{
    CClipRegion region;
    // Unbounded and empty are opposites: a new region lets everything through, while one
    // intersected down to nothing lets nothing through.
    EXPECT_TRUE(region.IsUnbounded());
    region.Intersect(PixelRect{0, 0, 10, 10});
    region.Intersect(PixelRect{5, 5, 20, 20});
    EXPECT_EQ(region.Rects().size(), 1u);
    EXPECT_EQ(region.Rects()[0], (PixelRect{5, 5, 10, 10}));
    // The hole ends before column 8 and row 8, so (8, 8) still belongs to the region, as does (5,
    // 9) to the left of the hole.
    region.Exclude(PixelRect{6, 6, 8, 8});
    EXPECT_FALSE(region.Contains(6, 6));
    EXPECT_TRUE(region.Contains(8, 8));
    EXPECT_TRUE(region.Contains(5, 9));
    region.Intersect(PixelRect{0, 0, 0, 0}); // an empty rectangle clips everything
    EXPECT_TRUE(region.IsEmpty());
}

TEST(DrawingLayer, ExtremeCoordinatesCostOnlyTheVisiblePart)
{
    CSurface32 s(4, 4), source(2, 2);
    for (int i = 0; i < 4; ++i)
        source.Pixels()[i] = kInk;
    // Its width is 4294967295, which overflows a 32-bit signed difference, so sizes have to be
    // worked out in a wider type. Work must also be limited to the visible pixels, or these calls
    // would not end in reasonable time.
    const PixelRect everything{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    // A stretch onto a destination of 2^32 pixels a side: only 4 x 4 are made.
    StretchHalftone(s.View(), nullptr, everything, source.View(), PixelRect{0, 0, 2, 2});
    // The source is ink throughout, so the result does not depend on which source pixel is
    // sampled.
    EXPECT_EQ(s.At(3, 3), kInk);
    FillRoundRect(s.View(), nullptr, everything, 8, 8, 0x1);
    EXPECT_EQ(s.At(0, 0), 0x1u);
    // This call and the next only have to return; the gradient after them repaints the surface
    // before it is looked at.
    FillStripes(s.View(), nullptr, everything, 0x2, 1, 0x3, 1, 4);
    FillVerticalGradient(s.View(), nullptr, everything, &kInk, nullptr, 1);
    const uint32_t one[] = {0x7};
    const int32_t stop[] = {0};
    FillVerticalGradient(s.View(), nullptr, everything, one, stop, 1);
    EXPECT_EQ(s.At(2, 2), 0x7u);
    // The ends lie beyond the range of a 32-bit integer, so they cannot be turned into pixel
    // numbers before being limited. The diagonal passes through the centre of pixel (2, 2).
    DrawThickLine(s.View(), nullptr, -3.0e9f, -3.0e9f, 3.0e9f, 3.0e9f, 2.0f, kInk);
    EXPECT_EQ(s.At(2, 2), kInk);
    // A source area beyond any surface draws nothing.
    CSurface32 t(2, 2);
    StretchHalftone(t.View(), nullptr, PixelRect{0, 0, 2, 2}, source.View(), everything);
    EXPECT_EQ(t.At(0, 0), 0u);
}

// A surface is cleared whenever it is made, whether its pixels come from the
// heap or are pages of its own, also where an earlier surface was drawn on;
// a moved surface hands its pixels over and leaves an empty one behind.
TEST(DrawingLayer, SurfacesAreClearedWhenMadeOnEitherSideOfTheMapSize)
{
    // The width at which 64 rows make up kMapBytes, if that divides evenly. The sizes with 63 and
    // 64 rows then lie just below and right at the limit.
    const int32_t mapWidth = static_cast<int32_t>(CSurface32::kMapBytes / sizeof(uint32_t) / 64);
    for (const auto& [width, height] : std::vector<std::pair<int32_t, int32_t>>{
             {3, 2}, {mapWidth, 63}, {mapWidth, 64}, {1024, 700}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        CSurface32 s(width, height);
        // The second round looks at the surface after it was filled with ink and resized to the
        // size it already had: that too must clear it.
        for (int round = 0; round < 2; ++round) {
            ASSERT_NE(s.Pixels(), nullptr);
            ASSERT_EQ(s.Width(), width);
            ASSERT_EQ(s.Height(), height);
            size_t nonZero = 0;
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    nonZero += s.At(x, y) != 0;
            EXPECT_EQ(nonZero, 0u);
            FillRect(s.View(), nullptr, PixelRect{0, 0, width, height}, kInk);
            s.Resize(width, height);
        }
        CSurface32 moved(std::move(s));
        EXPECT_EQ(moved.Width(), width);
        EXPECT_EQ(s.Pixels(), nullptr);
        EXPECT_EQ(s.Width(), 0);
        // Assigns back into the surface emptied by the move above, so a surface that was moved
        // from must remain usable as a target.
        s = std::move(moved);
        EXPECT_EQ(s.Height(), height);
        EXPECT_EQ(moved.Pixels(), nullptr);
        // One side of zero is enough to leave no pixels and a view that is not valid.
        s.Resize(0, height);
        EXPECT_EQ(s.Pixels(), nullptr);
        EXPECT_EQ(s.View().IsValid(), false);
    }
}
