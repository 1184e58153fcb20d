// testcard OUTPUT.png [WIDTH HEIGHT]
//
// Draws a test card through the toolkit's drawing path (layer, dirty
// rectangle, flush to a window presenter) and writes what reached the
// "screen" as a PNG: fills, gradients and stripes, round rectangles, knob
// arcs drawn at four times the size and reduced, 1-pixel and thick lines,
// and text in every GUI font with its alignments. For looking at, not for
// comparing.
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/Blit.h"
#include "platform/PngWriter.h"
#include "platform/TextRenderer.h"
#include "platform/WindowPresenter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Fill(const CBigRect& rect, uint32_t rgb)
{
    SRGB color;
    UnpackRGB(rgb, color);
    SetDrawColor(color);
    FillRectCurrentColor(rect);
}

void Frame(const CBigRect& rect, uint32_t rgb)
{
    SRGB color;
    UnpackRGB(rgb, color);
    SetDrawColor(color);
    MoveDrawPosition(rect.left, rect.top);
    DrawLineTo(rect.right - 1, rect.top);
    DrawLineTo(rect.right - 1, rect.bottom - 1);
    DrawLineTo(rect.left, rect.bottom - 1);
    DrawLineTo(rect.left, rect.top);
}

void Label(const std::u16string& text, const CBigRect& rect, uint32_t format, uint32_t rgb = 0xCCCCCC)
{
    SRGB color;
    UnpackRGB(rgb, color);
    SetTextColors(color, nullptr);
    SetTextBackgroundTransparent(true);
    DrawTextInRect(text, rect, format | platform::kTextNoPrefix);
}

// A knob arc as the knob draws it: 4x the size, pen 8, reduced four to one.
void KnobArc(int32_t x, int32_t y, int32_t w, float angle, uint32_t lit, uint32_t unlit)
{
    CGUISurface work(CBigRect(0, 4 * w, 0, 4 * w));
    platform::FillRect(work.View(), nullptr, platform::PixelRect{0, 0, 4 * w, 4 * w}, 0x111111);
    const float radius = 4.0f * (w / 2.0f - 1.0f);
    const float c = 2.0f * w;
    platform::DrawThickArc(work.View(), nullptr, c, c, radius, -2.67f, angle, 8.0f, lit);
    platform::DrawThickArc(work.View(), nullptr, c, c, radius, angle, 2.67f, 8.0f, unlit);
    platform::DrawThickLine(work.View(), nullptr, c, c, c + radius * 0.7f * std::sin(angle),
                            c - radius * 0.7f * std::cos(angle), 6.0f, 0xFFFFFF);
    work.StretchDrawAt(x, y, w, w, 4 * w, 4 * w);
}

} // namespace

int main(int argc, char** argv)
{
    // Both sizes or neither; whole numbers within the card's bounds (the
    // largest keeps each drawing surface at 64 MiB).
    constexpr long kMinWidth = 320, kMinHeight = 240, kMaxSide = 4096;
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: testcard OUTPUT.png [WIDTH HEIGHT]%s\n",
                     argc == 3 ? " (give both sizes or neither)" : "");
        return 2;
    }
    auto side = [](const char* text, long low, long& value) {
        const size_t length = std::strlen(text);
        if (length == 0 || length > 5 || std::strspn(text, "0123456789") != length)
            return false;
        value = std::strtol(text, nullptr, 10);
        return value >= low && value <= kMaxSide;
    };
    long w = 640, h = 480;
    if (argc == 4 && (!side(argv[2], kMinWidth, w) || !side(argv[3], kMinHeight, h))) {
        std::fprintf(stderr, "testcard: WIDTH must be a whole number %ld..%ld and HEIGHT %ld..%ld, not \"%.20s\" x \"%.20s\"\n",
                     kMinWidth, kMaxSide, kMinHeight, kMaxSide, argv[2], argv[3]);
        return 2;
    }
    const int32_t width = int32_t(w);
    const int32_t height = int32_t(h);
    platform::CMemoryWindowPresenter presenter(width, height);
    SetWindowPresenter(&presenter);
    InitGUIGlobals(CBigRect(0, height, 0, width));
    SetApplicationControllerExists(true);
    CColorManager& colors = GetColorManager();
    colors.SetCurrentProfile(0);

    BeginLayerDraw();
    Fill(CBigRect(0, height, 0, width), colors.GetColor(0)); // kRGBBackground

    // Row 1: colour swatches of the profile's deck colours, then a grey ramp.
    const int32_t slots[] = {1, 2, 13, 47, 48, 50, 51, 52, 53, 74, 76, 77, 99, 100};
    int32_t x = 10;
    for (int32_t slot : slots) {
        Fill(CBigRect(10, 30, x, x + 18), colors.GetColor(slot));
        x += 20;
    }
    for (int32_t i = 0; i < 16; ++i) {
        const uint32_t v = static_cast<uint32_t>(i * 17);
        Fill(CBigRect(10, 30, x + i * 8, x + i * 8 + 8), v << 16 | v << 8 | v);
    }

    // Row 2: gradients and stripes.
    const int32_t deckColors[] = {0x000000, 0xFFC600, 0x000000};
    const int32_t spread[] = {0, 50, 100};
    FillRoundedRectGradient(CBigRect(40, 100, 10, 90), deckColors, 3, spread, true, nullptr);
    const int32_t blues[] = {0x00C6FF, 0x123789};
    const int32_t ends[] = {0, 100};
    FillRoundedRectGradient(CBigRect(40, 100, 100, 180), blues, 2, ends, true, nullptr);
    FillRoundedRectStriped(CBigRect(40, 100, 190, 270), 0x292929, 0x333333, 3, 3, 0, 16, nullptr);
    FillRoundedRectStriped(CBigRect(40, 100, 280, 360), 0x993300, 0x111111, 1, 1, 0, 0, nullptr);

    // Row 3: round rectangles with growing corners.
    x = 10;
    for (int32_t corner : {0, 4, 8, 16, 30}) {
        SetDrawColor(SRGB{0x45, 0x78, 0x45});
        FillRoundRectCurrentColor(CBigRect(110, 150, x, x + 60), corner, corner);
        Label(u"r " + std::u16string(1, char16_t(u'0' + corner / 10)) + std::u16string(1, char16_t(u'0' + corner % 10)),
              CBigRect(110, 150, x, x + 60), platform::kTextCenter | platform::kTextVCenter | platform::kTextSingleLine,
              0xFFFFFF);
        x += 70;
    }

    // Row 4: knob arcs at several positions, and lines.
    x = 10;
    for (float angle : {-2.67f, -1.3f, 0.0f, 1.3f, 2.67f}) {
        KnobArc(x, 160, 48, angle, 0xFF5500, 0x555555);
        x += 56;
    }
    SetDrawColor(SRGB{0xCC, 0xCC, 0xCC});
    for (int32_t i = 0; i < 8; ++i) {
        MoveDrawPosition(300 + i * 6, 160);
        DrawLineTo(300 + i * 6, 208); // vertical, end point included
        MoveDrawPosition(350, 160 + i * 6);
        DrawLineTo(398, 160 + i * 6 + i * 3); // slopes
    }
    CGUISurface* layer = GetCurrentLayer();
    platform::DrawThickLine(layer->View(), nullptr, 410.0f, 165.0f, 470.0f, 205.0f, 6.0f, 0x00C6FF);
    platform::DrawThickLine(layer->View(), nullptr, 410.0f, 205.0f, 470.0f, 165.0f, 2.0f, 0xFFC600);

    // Rows 5+: every GUI font, with its slot and height.
    int32_t y = 220;
    for (int32_t index = 0; index < kGUIFontCount && y < height - 60; ++index) {
        CGUIFont* font = GetFontByIndex(index);
        if (font == nullptr)
            continue;
        SelectFontByIndex(index);
        std::string line = "font " + std::to_string(index) + ": " + std::to_string(font->Height()) + " px " +
                           (font->Weight() >= 600 ? "bold" : "normal") + "  Tempo 128.00  Deck A ";
        const std::u16string text = std::u16string(line.begin(), line.end()) + u"\u00DCber 1/4 \u266A";
        Label(text, CBigRect(y, y + font->Height(), 10, width - 10), platform::kTextSingleLine);
        y += font->Height() + 2;
    }

    // Alignment boxes at the bottom right, font 1.
    SelectFontByIndex(1);
    const CBigRect boxes[] = {CBigRect(height - 50, height - 10, width - 310, width - 210),
                              CBigRect(height - 50, height - 10, width - 205, width - 105),
                              CBigRect(height - 50, height - 10, width - 100, width - 10)};
    const uint32_t formats[] = {platform::kTextLeft, platform::kTextCenter, platform::kTextRight};
    const char16_t* names[] = {u"Left", u"Centre", u"Right"};
    for (int i = 0; i < 3; ++i) {
        Frame(boxes[i], 0x999999);
        Label(names[i], boxes[i], formats[i] | platform::kTextVCenter | platform::kTextSingleLine);
    }
    EndLayerDraw();

    AddDirtyRect(CBigRect(0, height, 0, width));
    FlushDirtyRects();
    std::string error;
    const bool written = platform::WritePng(argv[1], presenter.GetScreen(), &error);
    FreeGUIGlobals();
    SetWindowPresenter(nullptr);
    if (!written) {
        std::fprintf(stderr, "testcard: could not write %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
