// Text placement is tested through ink bounding boxes and relations
// between measured widths, never through the glyph pixels of one font
// version.
#include "platform/Blit.h"
#include "platform/TextRenderer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace platform;

namespace {

constexpr uint32_t kPaper = 0x00000000;
constexpr uint32_t kInk = 0x00FFFFFF;

struct InkBox {
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN; // inclusive
    bool Empty() const { return left > right; }
};

InkBox Ink(const CSurface32& s)
{
    InkBox box;
    for (int32_t y = 0; y < s.Height(); ++y)
        for (int32_t x = 0; x < s.Width(); ++x)
            if (s.At(x, y) != kPaper) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

std::unique_ptr<CFont> Font(int32_t height = 14, int32_t weight = 700)
{
    auto font = CFont::Create("Arial", height, weight);
    EXPECT_NE(font, nullptr);
    return font;
}

CSurface32 Draw(CFont& font, const std::u16string& text, PixelRect rect, uint32_t format, int32_t width = 120,
                int32_t height = 40)
{
    CSurface32 s(width, height);
    TextColors colors{kInk, kPaper, false};
    DrawText(s.View(), nullptr, font, text, rect, format, colors);
    return s;
}

bool SamePixels(const CSurface32& a, const CSurface32& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    return std::equal(a.Pixels(), a.Pixels() + a.Width() * a.Height(), b.Pixels());
}

} // namespace

TEST(TextRenderer, AFontOfHeightNReportsHeightN)
{
    for (int32_t height : {9, 12, 14, 15, 16, 18, 24, 36}) {
        auto font = Font(height, 400);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->Height(), height);
        EXPECT_EQ(font->Ascent() + font->Descent(), height);
        EXPECT_GT(font->Ascent(), font->Descent());
    }
}

TEST(TextRenderer, PrefersAMetricCompatibleSans)
{
    auto font = Font();
    const std::string family = font->FamilyName();
    EXPECT_TRUE(family == "Liberation Sans" || family == "DejaVu Sans") << family;
}

TEST(TextRenderer, WidthIsTheSumOfAdvances)
{
    auto font = Font();
    EXPECT_EQ(font->MeasureText(u""), 0);
    const int32_t a = font->MeasureText(u"Tempo");
    const int32_t b = font->MeasureText(u" 128.00");
    EXPECT_GT(a, 0);
    EXPECT_EQ(font->MeasureText(u"Tempo 128.00"), a + b);
    EXPECT_EQ(font->MeasureText(u"Tempo"), a); // the cached advances give the same answer
    // A bold face is wider than the normal one.
    auto normal = Font(14, 400);
    EXPECT_GT(a, normal->MeasureText(u"Tempo"));
}

TEST(TextRenderer, SurrogatePairsAreOneCharacter)
{
    auto font = Font();
    const std::u16string pair = u"\xD834\xDD1E"; // U+1D11E
    EXPECT_EQ(font->MeasureText(u"a" + pair + u"b"),
              font->MeasureText(u"a") + font->MeasureText(pair) + font->MeasureText(u"b"));
    // A lone surrogate is one replacement character.
    EXPECT_EQ(font->MeasureText(u"\xD834"), font->MeasureText(u"\xFFFD"));
    EXPECT_EQ(font->MeasureText(u"\xDD1E\xD834"), 2 * font->MeasureText(u"\xFFFD"));
}

TEST(TextRenderer, HorizontalAlignmentPlacesTheLine)
{
    auto font = Font();
    const std::u16string text = u"Deck A";
    const int32_t width = font->MeasureText(text);
    const PixelRect rect{10, 5, 110, 35};
    const CSurface32 left = Draw(*font, text, rect, kTextLeft | kTextSingleLine);
    const CSurface32 centre = Draw(*font, text, rect, kTextCenter | kTextSingleLine);
    const CSurface32 right = Draw(*font, text, rect, kTextRight | kTextSingleLine);
    const InkBox l = Ink(left), c = Ink(centre), r = Ink(right);
    ASSERT_FALSE(l.Empty());
    // The same line moved by the alignment offsets.
    EXPECT_EQ(c.left - l.left, (100 - width) / 2);
    EXPECT_EQ(r.left - l.left, 100 - width);
    EXPECT_EQ(c.top, l.top);
    EXPECT_EQ(r.bottom, l.bottom);
    // Ink lies where the measure says.
    EXPECT_GE(l.left, rect.left - 1);
    EXPECT_LE(l.left, rect.left + 2);
    EXPECT_LE(r.right, rect.right);
    EXPECT_GE(r.right, rect.right - 3);
    EXPECT_LE(std::abs((c.left + c.right + 1) - (rect.left + rect.right)), 4);
}

TEST(TextRenderer, SingleLineVerticalCentreOnlyWithSingleLine)
{
    auto font = Font();
    const std::u16string text = u"Sync";
    const PixelRect rect{0, 0, 120, 40};
    const int32_t offset = (40 - font->Height()) / 2;
    const CSurface32 centred = Draw(*font, text, rect, kTextVCenter | kTextSingleLine);
    const CSurface32 placed = Draw(*font, text, PixelRect{0, offset, 120, offset + font->Height()}, kTextSingleLine);
    EXPECT_TRUE(SamePixels(centred, placed));
    const InkBox box = Ink(centred);
    EXPECT_LE(std::abs((box.top + box.bottom + 1) - 40), 6); // the ink sits about the middle

    // Without kTextSingleLine the vertical centre flag does nothing.
    const CSurface32 notCentred = Draw(*font, text, rect, kTextVCenter);
    const CSurface32 top = Draw(*font, text, rect, kTextLeft);
    EXPECT_TRUE(SamePixels(notCentred, top));
    EXPECT_LT(Ink(top).top, box.top);

    // kTextBottom puts the line's cell on the bottom edge.
    const CSurface32 bottom = Draw(*font, text, rect, kTextBottom | kTextSingleLine);
    const CSurface32 atBottom = Draw(*font, text, PixelRect{0, 40 - font->Height(), 120, 40}, kTextSingleLine);
    EXPECT_TRUE(SamePixels(bottom, atBottom));
}

TEST(TextRenderer, WordWrapMeasureReturnsLinesTimesHeight)
{
    auto font = Font();
    const std::u16string text = u"Load track now";
    const int32_t h = font->Height();
    struct Case {
        int32_t width;
        int32_t lines;
    };
    const Case cases[] = {
        {font->MeasureText(u"Load track now"), 1},
        {font->MeasureText(u"Load track"), 2},
        {font->MeasureText(u"track"), 3},
        {1, 3}, // words wider than the width stand alone on their lines
    };
    for (const Case& c : cases) {
        PixelRect rect{0, 0, c.width, 0};
        const int32_t height =
            DrawText(SurfaceView{}, nullptr, *font, text, rect, kTextCalcRect | kTextWordBreak | kTextNoPrefix, {});
        EXPECT_EQ(height, c.lines * h) << c.width;
        EXPECT_EQ(rect.bottom, c.lines * h);
        const int32_t widestWord = std::max({font->MeasureText(u"Load"), font->MeasureText(u"track"),
                                             font->MeasureText(u"now")});
        EXPECT_LE(rect.right, std::max(c.width, widestWord));
    }
    // Line breaks count without word breaking; single line ignores them.
    PixelRect rect{0, 0, 500, 0};
    EXPECT_EQ(DrawText(SurfaceView{}, nullptr, *font, u"a\nb\r\nc", rect, kTextCalcRect, {}), 3 * h);
    EXPECT_EQ(DrawText(SurfaceView{}, nullptr, *font, u"a\nb", rect, kTextCalcRect | kTextSingleLine, {}), h);
    EXPECT_EQ(DrawText(SurfaceView{}, nullptr, *font, u"", rect, kTextCalcRect, {}), 0);
}

TEST(TextRenderer, TabsExpandToEightAverageCharacters)
{
    auto font = Font();
    const int32_t tab = 8 * font->AverageCharWidth();
    PixelRect rect{0, 0, 500, 0};
    DrawText(SurfaceView{}, nullptr, *font, u"ab\tc", rect, kTextCalcRect | kTextExpandTabs | kTextSingleLine, {});
    EXPECT_EQ(rect.right, tab + font->MeasureText(u"c"));
}

TEST(TextRenderer, PrefixAmpersandUnlessNoPrefix)
{
    auto font = Font();
    PixelRect rect{0, 0, 500, 0};
    DrawText(SurfaceView{}, nullptr, *font, u"R&&B &Hits", rect, kTextCalcRect | kTextSingleLine, {});
    EXPECT_EQ(rect.right, font->MeasureText(u"R&B Hits"));
    rect = PixelRect{0, 0, 500, 0};
    DrawText(SurfaceView{}, nullptr, *font, u"R&B", rect, kTextCalcRect | kTextSingleLine | kTextNoPrefix, {});
    EXPECT_EQ(rect.right, font->MeasureText(u"R&B"));
}

TEST(TextRenderer, OpaqueBackgroundFillsTheLineCells)
{
    auto font = Font();
    CSurface32 s(100, 30);
    PixelRect rect{5, 5, 95, 25};
    const TextColors colors{kInk, 0x00FF0000, true};
    DrawText(s.View(), nullptr, *font, u"Cue", rect, kTextSingleLine, colors);
    const int32_t width = font->MeasureText(u"Cue");
    EXPECT_EQ(s.At(5, 5), 0x00FF0000u);                    // cell corner, above the ink
    EXPECT_EQ(s.At(5 + width - 1, 5 + font->Height() - 1), 0x00FF0000u);
    EXPECT_EQ(s.At(5 + width, 5), kPaper);                 // past the line
    EXPECT_EQ(s.At(5, 5 + font->Height()), kPaper);        // below the cell
}

TEST(TextRenderer, DrawingIsClippedToTheRectangleAndTheRegion)
{
    auto font = Font(24);
    // The rectangle cuts the line; the region removes its left half.
    CSurface32 s(120, 40);
    CClipRegion region;
    region.Exclude(PixelRect{0, 0, 30, 40});
    PixelRect rect{10, 0, 60, 12};
    DrawText(s.View(), &region, *font, u"WWWWWWWW", rect, kTextSingleLine, TextColors{kInk, kPaper, false});
    const InkBox box = Ink(s);
    ASSERT_FALSE(box.Empty());
    EXPECT_GE(box.left, 30);
    EXPECT_LT(box.right, 60);
    EXPECT_LT(box.bottom, 12);
    // Far outside the surface: nothing is written and nothing breaks.
    CSurface32 t(20, 20);
    PixelRect away{-400, -300, -100, -200};
    DrawText(t.View(), nullptr, *font, u"Away", away, kTextNoClip, TextColors{kInk, kPaper, true});
    PixelRect partly{-10, -10, 15, 8};
    DrawText(t.View(), nullptr, *font, u"Partly", partly, kTextNoClip, TextColors{kInk, kPaper, true});
    EXPECT_FALSE(Ink(t).Empty());
}

TEST(TextRenderer, TextStaysInsideItsTarget)
{
    auto font = Font(36);
    // A 30 x 20 view inside a larger buffer: the guard pixels stay untouched.
    const int32_t stride = 64, rows = 40;
    std::vector<uint32_t> buffer(static_cast<size_t>(stride * rows), 0xDEADBEEF);
    const SurfaceView view{buffer.data() + 10 * stride + 17, 30, 20, stride};
    for (int32_t offset : {-40, -10, 0, 12, 25}) {
        for (uint32_t format : {uint32_t(kTextNoClip), uint32_t(kTextNoClip | kTextWordBreak), uint32_t(kTextSingleLine | kTextCenter)}) {
            PixelRect rect{offset, offset / 2, offset + 200, offset + 100};
            DrawText(view, nullptr, *font, u"Wg\tMy\nJq", rect, format | kTextExpandTabs,
                     TextColors{kInk, 0x00123456, true});
        }
    }
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < stride; ++x) {
            const bool inside = y >= 10 && y < 30 && x >= 17 && x < 47;
            if (!inside) {
                ASSERT_EQ(buffer[static_cast<size_t>(y * stride + x)], 0xDEADBEEFu) << x << "," << y;
            }
        }
}

// The program chooses its fonts' files on the preload thread while the
// window opens; each family and weight is chosen once. A font of a family
// fontconfig lists is that family at any size and weight, whether its file
// was chosen ahead or not; one it does not list falls back to Liberation
// Sans, else DejaVu Sans.
TEST(TextRenderer, FontsOfPreloadedFacesAreTheFamiliesFontconfigLists)
{
    REQUIRE_TOOL("fc-list");
    const testsupport::CommandResult listed = testsupport::RunCommand({"fc-list", ":", "family"});
    ASSERT_EQ(listed.status, 0);
    std::set<std::string> families;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        families.insert(line.substr(0, line.find(',')));
    ASSERT_TRUE(families.count("Liberation Sans") || families.count("DejaVu Sans")) << listed.output;
    const std::string fallback = families.count("Liberation Sans") ? "Liberation Sans" : "DejaVu Sans";

    const std::vector<FontFace> faces = {{"Arial", 400},       {"Arial", 700},           {"DejaVu Sans Mono", 700},
                                         {"DejaVu Sans", 400}, {"Liberation Serif", 400}, {"No Such Family", 700}};
    PreloadFonts(faces);
    for (int round = 0; round < 2; ++round)
        for (const FontFace& face : faces) {
            auto font = CFont::Create(face.family, 12 + 6 * round, face.weight);
            ASSERT_NE(font, nullptr) << face.family;
            const std::string expected = families.count(face.family) ? face.family : fallback;
            EXPECT_EQ(font->FamilyName(), expected) << face.family << " " << face.weight << " round " << round;
        }
}

namespace {

// Ends the process with 0 when every font made ahead measures and draws
// as one made on the spot.
[[noreturn]] void MakeFontsAheadAndCompare()
{
    std::vector<FontFace> faces;
    for (int32_t height = 9; height <= 24; ++height)
        faces.push_back(FontFace{"Arial", height % 2 ? 400 : 700, height, height == 14});
    faces.push_back(FontFace{"Arial", 700, 14, false}); // the same font twice
    PreloadFonts(faces);
    const std::u16string text = u"Deck A: 128.00 BPM \u00e9 \u4e2d";
    // The last first: some are taken made, some waited for, some
    // left to the caller.
    std::vector<std::unique_ptr<CFont>> ahead(faces.size());
    for (size_t i = faces.size(); i-- > 0;)
        ahead[i] = CFont::Create(faces[i].family, faces[i].height, faces[i].weight);
    FinishFontPreload();
    bool same = true;
    for (size_t i = 0; i < faces.size(); ++i) {
        auto onTheSpot = CFont::Create(faces[i].family, faces[i].height, faces[i].weight);
        if (!ahead[i] || !onTheSpot) {
            same = false;
            continue;
        }
        same = same && ahead[i]->MeasureText(text) == onTheSpot->MeasureText(text) &&
               ahead[i]->Ascent() == onTheSpot->Ascent() && ahead[i]->FamilyName() == onTheSpot->FamilyName();
        const PixelRect rect{0, 0, 300, 40};
        same = same && SamePixels(Draw(*ahead[i], text, rect, 0, 300, 40),
                                  Draw(*onTheSpot, text, rect, 0, 300, 40));
    }
    std::exit(same ? 0 : 1);
}

} // namespace

// Fonts asked for ahead are made on the preload thread while the window
// opens (the default font with its Latin letters); each CFont::Create of
// the same face, height and weight takes one, waits for it while it is
// being made, or makes its own when its turn has not come. Whichever way
// it came, a font measures and draws exactly as one made on the spot.
// (In a process of its own: the preload runs once, before any font.)
TEST(TextRenderer, FontsMadeAheadDrawAsFontsMadeOnTheSpot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MakeFontsAheadAndCompare(), ::testing::ExitedWithCode(0), "");
}
