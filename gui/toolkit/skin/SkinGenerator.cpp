// Draws the built-in skin images and writes them as a C++ source holding a
// compact run-length stream per image (see gui/toolkit/BuiltInSkin.cpp for
// the decoder). Run by the build:
//   tarvex_skin_generator OUTPUT.cpp     write the source
//   tarvex_skin_generator --list         print name, size and frame count
//   tarvex_skin_generator --raw FOLDER   write every image as NAME.rgba
//                                        (height, width, pixels) for viewing

#include "gui/toolkit/skin/SkinCanvas.h"
#include "gui/toolkit/skin/SkinFont.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace skin;

namespace {

// ---------------------------------------------------------------------------
// Palette and colour profiles

const Color kShadow = Rgb(0x121316);
const Color kBodyTop = Rgb(0x43474e);
const Color kBodyBottom = Rgb(0x2b2e33);
const Color kDisabledTop = Rgb(0x2a2c30);
const Color kDisabledBottom = Rgb(0x222427);
const Color kLabel = Rgb(0xc9cdd3);
const Color kLabelDisabled = Rgb(0x5a5e65);
const Color kWhite = Rgb(0xffffff);
const Color kIcon = Rgb(0xd2d6dc);
const Color kRed = Rgb(0xe5484d);
const Color kAmber = Rgb(0xffb224);
const Color kGreen = Rgb(0x46d17a);
const Color kBlue = Rgb(0x4aa8ff);
const Color kPurple = Rgb(0xb48cff);

// The plain images and the two colour profiles' variants ("_zarno_" and
// "_dul_" in front of the plain name) differ in their accent colour.
struct Theme {
    std::string prefix;
    Color accent;
};

const Theme kThemes[] = {
    {"", Rgb(0x35c4f0)},
    {"_zarno_", Rgb(0xff8c28)},
    {"_dul_", Rgb(0x5ee07a)},
};

enum class State { Off, On, Disabled };

// ---------------------------------------------------------------------------
// The image list

struct Image {
    std::string name;
    int frames;
    std::vector<uint32_t> pixels;
    int width, height;
};

std::vector<Image> gImages;

void Add(const std::string& name, const Canvas& canvas, int frames = 1)
{
    for (const Image& image : gImages)
        if (image.name == name) {
            std::fprintf(stderr, "duplicate skin image %s\n", name.c_str());
            std::exit(1);
        }
    gImages.push_back(Image{name, frames, canvas.Pixels(), canvas.Width(), canvas.Height()});
}

// Adds the plain image and one variant per colour profile.
template <typename Draw>
void AddThemed(const std::string& name, Draw draw, int frames = 1)
{
    for (const Theme& theme : kThemes)
        Add(theme.prefix + name, draw(theme.accent), frames);
}

// ---------------------------------------------------------------------------
// Buttons

Color LabelColor(State state, Color lit)
{
    switch (state) {
    case State::On:
        return Mix(lit, kWhite, 0.55f);
    case State::Disabled:
        return kLabelDisabled;
    default:
        return kLabel;
    }
}

Canvas ButtonBody(int w, int h, State state, Color lit, float radius = 3.5f)
{
    Canvas c(w, h);
    c.Fill(RoundRect(0, 0, w, h, radius), WithAlpha(kShadow, 0.95f));
    Color top = kBodyTop, bottom = kBodyBottom;
    if (state == State::On) {
        top = Mix(kBodyTop, lit, 0.42f);
        bottom = Mix(kBodyBottom, lit, 0.26f);
    } else if (state == State::Disabled) {
        top = kDisabledTop;
        bottom = kDisabledBottom;
    }
    c.Fill(RoundRect(1, 1, w - 1, h - 1, radius - 1), VerticalGradient(top, bottom, 1, h - 1));
    if (state != State::Disabled)
        c.Fill(Segment(radius + 0.5f, 1.75f, w - radius - 0.5f, 1.75f, 0.8f), WithAlpha(kWhite, 0.14f));
    if (state == State::On)
        c.Fill(Subtract(RoundRect(1, 1, w - 1, h - 1, radius - 1), RoundRect(2, 2, w - 2, h - 2, radius - 2)),
               WithAlpha(lit, 0.9f));
    return c;
}

Canvas LabelButton(int w, int h, State state, Color lit, const std::string& label)
{
    Canvas c = ButtonBody(w, h, state, lit);
    DrawTextCentred(c, 0, 0, w, h, label, LabelColor(state, lit));
    return c;
}

void AddLabelButton(const std::string& base, const std::string& offSuffix, const std::string& onSuffix, int w, int h,
                    const std::string& label)
{
    AddThemed(base + offSuffix, [&](Color lit) { return LabelButton(w, h, State::Off, lit, label); });
    AddThemed(base + onSuffix, [&](Color lit) { return LabelButton(w, h, State::On, lit, label); });
}

// The keyboard-focused variants of a label button: the same body with a
// 1-pixel ring in the accent colour just inside its edge.
Canvas FocusedLabelButton(int w, int h, State state, Color lit, const std::string& label)
{
    Canvas c = LabelButton(w, h, state, lit, label);
    c.Fill(Subtract(RoundRect(0.5f, 0.5f, w - 0.5f, h - 0.5f, 3.0f), RoundRect(1.5f, 1.5f, w - 1.5f, h - 1.5f, 2.0f)),
           lit);
    return c;
}

void AddFocusedLabelButton(const std::string& base, int w, int h, const std::string& label)
{
    AddThemed(base + "_FOCUS_OFF.png", [&](Color lit) { return FocusedLabelButton(w, h, State::Off, lit, label); });
    AddThemed(base + "_FOCUS_ON.png", [&](Color lit) { return FocusedLabelButton(w, h, State::On, lit, label); });
}

// Text field backgrounds: a white field in a thin grey frame; while the
// field holds the keyboard focus, a 2-pixel frame in the accent colour.
Canvas TextField(int w, int h, bool focused, Color accent)
{
    Canvas c(w, h);
    c.Fill(RoundRect(0, 0, w, h, 0), focused ? accent : Rgb(0x6b7078));
    const float inset = focused ? 2.0f : 1.0f;
    c.Fill(RoundRect(inset, inset, w - inset, h - inset, 0), kWhite);
    return c;
}

void AddTextField(const std::string& base, int w, int h)
{
    AddThemed(base + "_Active.png", [&](Color lit) { return TextField(w, h, true, lit); });
    AddThemed(base + "_Inactive.png", [&](Color lit) { return TextField(w, h, false, lit); });
}

// Draws a glyph (icon) given as a function of its colour over a body.
template <typename Icon>
Canvas IconButton(int w, int h, State state, Color lit, Icon icon)
{
    Canvas c = ButtonBody(w, h, state, lit);
    icon(c, LabelColor(state, lit));
    return c;
}

template <typename Icon>
void AddIconButton(const std::string& base, const std::string& offSuffix, const std::string& onSuffix, int w, int h,
                   Icon icon, bool fixedLit = false, Color fixed = Color{})
{
    AddThemed(base + offSuffix, [&](Color lit) { return IconButton(w, h, State::Off, fixedLit ? fixed : lit, icon); });
    AddThemed(base + onSuffix, [&](Color lit) { return IconButton(w, h, State::On, fixedLit ? fixed : lit, icon); });
}

// Icon shapes, drawn centred at (cx, cy) with size s.
void PlayTriangle(Canvas& c, float cx, float cy, float s, Color color)
{
    c.Fill(Polygon({cx - s * 0.4f, cy - s * 0.5f, cx + s * 0.55f, cy, cx - s * 0.4f, cy + s * 0.5f}), color);
}

void EjectGlyph(Canvas& c, float cx, float cy, float s, Color color)
{
    c.Fill(Polygon({cx - s * 0.5f, cy + s * 0.1f, cx, cy - s * 0.45f, cx + s * 0.5f, cy + s * 0.1f}), color);
    c.Fill(RoundRect(cx - s * 0.5f, cy + s * 0.25f, cx + s * 0.5f, cy + s * 0.45f, 0.5f), color);
}

void Cross(Canvas& c, float cx, float cy, float s, float width, Color color)
{
    c.Fill(Segment(cx - s / 2, cy - s / 2, cx + s / 2, cy + s / 2, width), color);
    c.Fill(Segment(cx - s / 2, cy + s / 2, cx + s / 2, cy - s / 2, width), color);
}

void Plus(Canvas& c, float cx, float cy, float s, float width, Color color)
{
    c.Fill(Segment(cx - s / 2, cy, cx + s / 2, cy, width), color);
    c.Fill(Segment(cx, cy - s / 2, cx, cy + s / 2, width), color);
}

void Minus(Canvas& c, float cx, float cy, float s, float width, Color color)
{
    c.Fill(Segment(cx - s / 2, cy, cx + s / 2, cy, width), color);
}

void Tick(Canvas& c, float x, float y, float s, float width, Color color)
{
    c.Fill(Union(Segment(x + s * 0.1f, y + s * 0.55f, x + s * 0.4f, y + s * 0.85f, width),
                 Segment(x + s * 0.4f, y + s * 0.85f, x + s * 0.92f, y + s * 0.15f, width)),
           color);
}

// A check box square (size s at x, y) with an optional label to its right.
Canvas CheckBox(int w, int h, int box, State state, Color lit, const std::string& label)
{
    Canvas c(w, h);
    const float y0 = (h - box) / 2.0f;
    c.Fill(RoundRect(0, y0, box, y0 + box, 2.5f), Rgb(0x6b7078));
    c.Fill(RoundRect(1, y0 + 1, box - 1, y0 + box - 1, 1.5f),
           state == State::On ? VerticalGradient(Mix(lit, kWhite, 0.15f), lit, y0, y0 + box)
                              : VerticalGradient(Rgb(0x1b1d20), Rgb(0x25282c), y0, y0 + box));
    if (state == State::On)
        Tick(c, 2, y0 + 2, box - 4, std::max(1.5f, box / 7.0f), Rgb(0x101214));
    if (!label.empty())
        DrawText(c, box + 3, (h - kGlyphHeight + 1) / 2, label, state == State::Disabled ? kLabelDisabled : kLabel);
    return c;
}

void AddCheckBox(const std::string& base, int w, int h, int box, const std::string& label)
{
    AddThemed(base + "_OFF.png", [&](Color lit) { return CheckBox(w, h, box, State::Off, lit, label); });
    AddThemed(base + "_ON.png", [&](Color lit) { return CheckBox(w, h, box, State::On, lit, label); });
}

// ---------------------------------------------------------------------------
// Knobs: a strip of frames side by side, the pointer turning from 7 o'clock
// (first frame) to 5 o'clock (last frame); a value arc in the accent colour
// runs from the start (or, for centred knobs, from 12 o'clock).

Canvas KnobStrip(int size, int frames, bool centred, Color accent)
{
    Canvas strip(size * frames, size);
    const float start = -0.75f * kPi, end = 0.75f * kPi;
    const float c = size / 2.0f;
    const float arcRadius = size / 2.0f - 2.0f;
    const float bodyRadius = size / 2.0f - 5.0f;
    for (int f = 0; f < frames; ++f) {
        Canvas k(size, size);
        const float angle = start + (end - start) * f / float(frames - 1);
        k.Fill(Arc(c, c, arcRadius, 2.0f, start, end), Rgb(0x2f3237));
        const float from = centred ? 0.0f : start;
        if (std::fabs(angle - from) > 0.02f)
            k.Fill(Arc(c, c, arcRadius, 2.0f, from, angle), accent);
        k.Fill(Circle(c, c + 0.6f, bodyRadius + 1.0f), WithAlpha(kShadow, 0.9f));
        k.Fill(Circle(c, c, bodyRadius), VerticalGradient(Rgb(0x565b63), Rgb(0x2a2d32), c - bodyRadius, c + bodyRadius));
        k.Fill(Circle(c, c, bodyRadius - 2.0f), VerticalGradient(Rgb(0x3c4046), Rgb(0x33363b), c - bodyRadius, c + bodyRadius));
        const float sx = std::sin(angle), sy = -std::cos(angle);
        k.Fill(Segment(c + sx * bodyRadius * 0.3f, c + sy * bodyRadius * 0.3f, c + sx * (bodyRadius - 1.5f),
                       c + sy * (bodyRadius - 1.5f), std::max(1.8f, size / 15.0f)),
               Rgb(0xf2f4f6));
        strip.Draw(k, f * size, 0);
    }
    return strip;
}

// ---------------------------------------------------------------------------
// Sliders: tracks and caps, drawn upright and turned for horizontal ones.

Canvas Transpose(const Canvas& in)
{
    Canvas out(in.Height(), in.Width());
    for (int y = 0; y < in.Height(); ++y)
        for (int x = 0; x < in.Width(); ++x)
            out.At(y, x) = in.At(x, y);
    return out;
}

Canvas Track(int w, int h, int capLength, bool centreMark, Color accent)
{
    Canvas c(w, h);
    const float cx = w / 2.0f;
    const float margin = capLength / 2.0f;
    // Tick marks on both sides, eleven steps over the travel.
    for (int i = 0; i <= 10; ++i) {
        const float y = std::round(margin + (h - 2 * margin) * i / 10.0f) - 0.5f + 1;
        const bool major = i == 0 || i == 5 || i == 10;
        // Marks fit between the edge and the groove; narrow tracks have none.
        const float room = cx - 4.5f - 1.5f;
        const float length = std::min(major ? 5.0f : 3.0f, room);
        if (length < 1.0f)
            continue;
        Color mark = major && centreMark && i == 5 ? accent : Rgb(0x5a5f66);
        c.Fill(Segment(1.5f, y, 1.5f + length, y, 1.0f), mark);
        c.Fill(Segment(w - 1.5f - length, y, w - 1.5f, y, 1.0f), mark);
    }
    c.Fill(RoundRect(cx - 3, margin - 3, cx + 3, h - margin + 3, 3), Rgb(0x0c0d0f));
    c.Fill(RoundRect(cx - 2, margin - 2, cx + 2, h - margin + 2, 2), Rgb(0x1a1c1f));
    return c;
}

Canvas Cap(int w, int h, Color accent)
{
    Canvas c(w, h);
    c.Fill(RoundRect(0, 0, w, h, 2.5f), WithAlpha(kShadow, 0.95f));
    c.Fill(RoundRect(1, 1, w - 1, h - 1, 1.5f), VerticalGradient(Rgb(0x666b73), Rgb(0x34373c), 1, h - 1));
    for (float y = 3.5f; y < h - 2; y += 3)
        if (std::fabs(y - h / 2.0f) > 1.2f)
            c.Fill(Segment(2.5f, y, w - 2.5f, y, 0.8f), WithAlpha(Rgb(0x1d1f22), 0.7f));
    c.Fill(Segment(2, h / 2.0f, w - 2, h / 2.0f, 1.6f), accent);
    return c;
}

// ---------------------------------------------------------------------------
// Meters and digits

Canvas LedStrip(bool horizontal, bool lit)
{
    const Color colours[3] = {Rgb(0xff3b30), Rgb(0xffb020), Rgb(0x3ddc84)};
    Canvas c(9, 24);
    for (int frame = 0; frame < 3; ++frame) {
        const float y0 = frame * 8.0f;
        const Color base = colours[frame];
        if (lit) {
            c.Fill(RoundRect(1, y0 + 1, 8, y0 + 7, 1.2f), VerticalGradient(Mix(base, kWhite, 0.3f), base, y0 + 1, y0 + 7));
        } else {
            c.Fill(RoundRect(1, y0 + 1, 8, y0 + 7, 1.2f), Mix(base, Rgb(0x141518), 0.8f));
        }
    }
    if (!horizontal)
        return c;
    // Frames lie side by side: frame k occupies x = 8k..8k+7 with the LED
    // upright (9 high).
    Canvas h(24, 9);
    for (int frame = 0; frame < 3; ++frame)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x)
                h.At(frame * 8 + y, x) = c.At(x, frame * 8 + y);
    return h;
}

Canvas DigitStrip(int cellWidth, int height, Color color)
{
    const char cells[] = "0123456789-+";
    Canvas c(cellWidth * 12, height);
    for (int i = 0; i < 12; ++i)
        DrawSegmentDigit(c, i * cellWidth + 1.0f, 1.0f, cellWidth - 2.0f, height - 2.0f, cells[i], color);
    return c;
}

Canvas ColonDot(int height, Color color)
{
    Canvas c(8, height);
    const float r = 1.1f;
    c.Fill(Circle(2, height * 0.33f, r), color);
    c.Fill(Circle(2, height * 0.7f, r), color);
    c.Fill(Circle(6, height - 2.0f, r), color);
    return c;
}

// ---------------------------------------------------------------------------
// Icons

void Note(Canvas& c, float x, float y, float s, Color color)
{
    // A quaver: head at bottom left, stem and flag; fits an s x s box at x, y.
    c.Fill(Circle(x + s * 0.3f, y + s * 0.78f, s * 0.2f), color);
    c.Fill(Segment(x + s * 0.48f, y + s * 0.78f, x + s * 0.48f, y + s * 0.1f, std::max(1.2f, s * 0.1f)), color);
    c.Fill(Segment(x + s * 0.48f, y + s * 0.12f, x + s * 0.8f, y + s * 0.35f, std::max(1.2f, s * 0.12f)), color);
}

void Folder(Canvas& c, float x, float y, float w, float h, bool open, Color color)
{
    c.Fill(RoundRect(x, y + h * 0.05f, x + w * 0.45f, y + h * 0.3f, 1.0f), Mix(color, kShadow, 0.25f));
    c.Fill(RoundRect(x, y + h * 0.18f, x + w, y + h, 1.2f), Mix(color, kShadow, 0.25f));
    if (open)
        c.Fill(Polygon({x + w * 0.18f, y + h * 0.42f, x + w, y + h * 0.42f, x + w * 0.82f, y + h, x, y + h}), color);
    else
        c.Fill(RoundRect(x, y + h * 0.32f, x + w, y + h, 1.2f), color);
}

void Page(Canvas& c, float x, float y, float w, float h, Color color)
{
    const float fold = w * 0.35f;
    c.Fill(Polygon({x, y, x + w - fold, y, x + w, y + fold, x + w, y + h, x, y + h}), color);
    c.Fill(Polygon({x + w - fold, y, x + w, y + fold, x + w - fold, y + fold}), Mix(color, kShadow, 0.4f));
}

void Film(Canvas& c, float x, float y, float w, float h, Color color)
{
    c.Fill(RoundRect(x, y, x + w, y + h, 1.0f), color);
    c.Fill(RoundRect(x + w * 0.25f, y + 1.5f, x + w * 0.75f, y + h - 1.5f, 0.5f), Mix(color, kShadow, 0.6f));
    for (float py = y + 1.5f; py < y + h - 1; py += 2.5f) {
        c.Fill(RoundRect(x + 1, py, x + w * 0.25f - 1, py + 1.2f, 0.2f), kShadow);
        c.Fill(RoundRect(x + w * 0.75f + 1, py, x + w - 1, py + 1.2f, 0.2f), kShadow);
    }
}

void Chain(Canvas& c, float x, float y, float s, Color color)
{
    const float r = s * 0.22f, width = std::max(1.3f, s * 0.11f);
    c.Fill(Subtract(Segment(x + s * 0.22f, y + s * 0.78f, x + s * 0.5f, y + s * 0.5f, r * 2 + width),
                    Segment(x + s * 0.22f, y + s * 0.78f, x + s * 0.5f, y + s * 0.5f, r * 2 - width)),
           color);
    c.Fill(Subtract(Segment(x + s * 0.5f, y + s * 0.5f, x + s * 0.78f, y + s * 0.22f, r * 2 + width),
                    Segment(x + s * 0.5f, y + s * 0.5f, x + s * 0.78f, y + s * 0.22f, r * 2 - width)),
           color);
}

void Lock(Canvas& c, float x, float y, float s, Color color)
{
    c.Fill(Arc(x + s * 0.5f, y + s * 0.42f, s * 0.22f, std::max(1.3f, s * 0.12f), -0.5f * kPi, 0.5f * kPi), color);
    c.Fill(Segment(x + s * 0.28f, y + s * 0.42f, x + s * 0.28f, y + s * 0.5f, std::max(1.3f, s * 0.12f)), color);
    c.Fill(Segment(x + s * 0.72f, y + s * 0.42f, x + s * 0.72f, y + s * 0.5f, std::max(1.3f, s * 0.12f)), color);
    c.Fill(RoundRect(x + s * 0.15f, y + s * 0.5f, x + s * 0.85f, y + s * 0.95f, 1.0f), color);
}

void Slash(Canvas& c, float x, float y, float s, Color color)
{
    c.Fill(Segment(x + s * 0.15f, y + s * 0.85f, x + s * 0.85f, y + s * 0.15f, std::max(1.5f, s * 0.13f)), color);
}

// A small round badge at the lower right of an s x s icon.
void Badge(Canvas& c, float s, Color color, char mark)
{
    const float r = s * 0.26f, cx = s - r - 0.2f, cy = s - r - 0.2f;
    c.Fill(Circle(cx, cy, r + 0.8f), kShadow);
    c.Fill(Circle(cx, cy, r), color);
    if (mark == 'x')
        Cross(c, cx, cy, r, 1.1f, kWhite);
    else if (mark == '!')
        c.Fill(Segment(cx, cy - r * 0.5f, cx, cy + r * 0.5f, 1.2f), kWhite);
}

Canvas NoteCircle(int s, Color color)
{
    Canvas c(s, s);
    c.Fill(Ring(s / 2.0f, s / 2.0f, s / 2.0f - 1.0f, 1.2f), color);
    Note(c, s * 0.22f, s * 0.18f, s * 0.6f, color);
    return c;
}

template <typename Draw>
Canvas Icon(int w, int h, Draw draw)
{
    Canvas c(w, h);
    draw(c);
    return c;
}

void Star(Canvas& c, float cx, float cy, float r, Color color)
{
    std::vector<float> outer;
    for (int i = 0; i < 5; ++i) {
        const float a = -kPi / 2 + i * 2 * kPi / 5;
        outer.push_back(cx + r * std::cos(a));
        outer.push_back(cy + r * std::sin(a));
    }
    // Union of the pentagon and five spikes.
    c.Fill(Polygon(outer), color);
    for (int i = 0; i < 5; ++i) {
        const float a = -kPi / 2 + i * 2 * kPi / 5;
        const float b1 = a + kPi / 5, b0 = a - kPi / 5;
        c.Fill(Polygon({cx + r * 1.7f * std::cos(a), cy + r * 1.7f * std::sin(a), cx + r * 0.8f * std::cos(b1),
                        cy + r * 0.8f * std::sin(b1), cx + r * 0.8f * std::cos(b0), cy + r * 0.8f * std::sin(b0)}),
               color);
    }
}

void Crate(Canvas& c, float x, float y, float w, float h, Color color)
{
    c.Fill(RoundRect(x, y + h * 0.25f, x + w, y + h, 1.2f), color);
    c.Fill(RoundRect(x + 2, y + h * 0.25f + 2, x + w - 2, y + h - 2, 0.6f), Mix(color, kShadow, 0.55f));
    for (int i = 0; i < 3; ++i) {
        const float sx = x + 3 + i * (w - 6) / 2.5f;
        c.Fill(RoundRect(sx, y, sx + 2.2f, y + h * 0.6f, 0.6f), Mix(color, kWhite, 0.25f));
    }
}

void Disc(Canvas& c, float cx, float cy, float r, Color color)
{
    c.Fill(Subtract(Circle(cx, cy, r), Circle(cx, cy, r * 0.22f)), color);
    c.Fill(Ring(cx, cy, r * 0.62f, 0.8f), Mix(color, kShadow, 0.35f));
}

void Lines(Canvas& c, float x, float y, float w, int count, float pitch, Color color)
{
    for (int i = 0; i < count; ++i)
        c.Fill(Segment(x, y + i * pitch, x + w, y + i * pitch, 1.4f), color);
}

void CircularArrow(Canvas& c, float cx, float cy, float r, Color color)
{
    const float a0 = -0.9f * kPi, a1 = 0.6f * kPi;
    c.Fill(Arc(cx, cy, r, 1.6f, a0, a1), color);
    // Arrow head at the end, pointing on clockwise.
    const float ex = cx + r * std::sin(a1), ey = cy - r * std::cos(a1);
    const float tx = std::cos(a1), ty = std::sin(a1);  // tangent
    const float nx = std::sin(a1), ny = -std::cos(a1); // outward
    c.Fill(Polygon({ex + tx * 3.2f, ey + ty * 3.2f, ex + nx * 3.0f, ey + ny * 3.0f, ex - nx * 3.0f, ey - ny * 3.0f}), color);
}

// ---------------------------------------------------------------------------
// The images

void DrawAll()
{
    const Color lamp = kAmber;

    // Dialog buttons.
    AddLabelButton("bYes", "Off.png", "On.png", 60, 22, "YES");
    AddLabelButton("bConfirmation_Yes", "_OFF.png", "_ON.png", 60, 22, "YES");
    AddLabelButton("bConfirmation_No", "_OFF.png", "_ON.png", 60, 22, "NO");
    AddLabelButton("bExitScreen_Yes", "_OFF.png", "_ON.png", 60, 22, "YES");
    AddLabelButton("bExitScreen_No", "_OFF.png", "_ON.png", 60, 22, "NO");
    AddFocusedLabelButton("bExitScreen_Yes", 60, 22, "YES");
    AddFocusedLabelButton("bExitScreen_No", 60, 22, "NO");

    // Text fields: the library search and the recording name.
    AddTextField("tSearchField", 220, 20);
    AddTextField("tMicSaveField", 230, 20);

    // Smart crate editor.
    AddLabelButton("bLibrary_SmartCrates_Save", "_OFF.png", "_ON.png", 39, 18, "SAVE");
    AddLabelButton("bLibrary_SmartCrates_Cancel", "_OFF.png", "_ON.png", 51, 18, "CANCEL");
    AddLabelButton("bLibrary_SmartCrates_AddRule", "_OFF.png", "_ON.png", 63, 18, "ADD RULE");
    AddIconButton("bLibrary_SmartCrates_Delete", "_OFF.png", "_ON.png", 18, 18,
                  [](Canvas& c, Color color) { Minus(c, 9, 9, 8, 2, color); });
    AddCheckBox("cbLibrary_SmartCrates_MatchAll", 183, 16, 14, "MATCH ALL RULES");
    AddCheckBox("cbLibrary_SmartCrates_LiveUpdate", 80, 16, 12, "LIVE UPDATE");
    AddCheckBox("cbLibrary_History_DisplayWarning", 120, 16, 14, "DO NOT ASK AGAIN");
    AddCheckBox("checkbox_tick", 16, 16, 16, "");
    AddCheckBox("cbCheck", 16, 16, 14, "");

    // Pitch bend and small square buttons.
    AddIconButton("bMinusPitch", "Off.png", "On.png", 16, 16, [](Canvas& c, Color color) { Minus(c, 8, 8, 7, 1.8f, color); });
    AddIconButton("bPlusPitch", "Off.png", "On.png", 16, 16, [](Canvas& c, Color color) { Plus(c, 8, 8, 7, 1.8f, color); });
    AddIconButton("bColumns", "Off.png", "On.png", 12, 12, [](Canvas& c, Color color) {
        for (int i = 0; i < 3; ++i)
            c.Fill(Segment(3.5f + i * 2.5f, 3, 3.5f + i * 2.5f, 9, 1.1f), color);
    });

    // Deck transport and deck buttons.
    AddIconButton(
        "bPlay", "_OFF.png", "_ON.png", 48, 28,
        [](Canvas& c, Color color) {
            PlayTriangle(c, 19, 14, 11, color);
            c.Fill(RoundRect(27, 9, 29.5f, 19, 0.5f), color);
            c.Fill(RoundRect(31.5f, 9, 34, 19, 0.5f), color);
        },
        true, kGreen);
    AddLabelButton("bCue", "_OFF.png", "_ON.png", 48, 28, "CUE");
    AddLabelButton("bSync", "_OFF.png", "_ON.png", 48, 28, "SYNC");
    AddLabelButton("bKeyLock", "_OFF.png", "_ON.png", 36, 18, "KEY");
    AddLabelButton("bTap", "_OFF.png", "_ON.png", 36, 18, "TAP");
    AddLabelButton("bLoopIn", "_OFF.png", "_ON.png", 36, 18, "IN");
    AddLabelButton("bLoopOut", "_OFF.png", "_ON.png", 36, 18, "OUT");
    AddLabelButton("bReloop", "_OFF.png", "_ON.png", 36, 18, "LOOP");
    AddLabelButton("bLoopHalf", "_OFF.png", "_ON.png", 36, 18, "1/2");
    AddLabelButton("bLoopDouble", "_OFF.png", "_ON.png", 36, 18, "X2");
    AddLabelButton("bFX1", "_OFF.png", "_ON.png", 36, 18, "FX1");
    AddLabelButton("bFX2", "_OFF.png", "_ON.png", 36, 18, "FX2");
    AddLabelButton("bFXOn", "_OFF.png", "_ON.png", 36, 18, "ON");
    for (int i = 1; i <= 5; ++i)
        AddLabelButton("bHotCue" + std::to_string(i), "_OFF.png", "_ON.png", 24, 18, std::to_string(i));
    AddIconButton("bEject", "_OFF.png", "_ON.png", 24, 18,
                  [](Canvas& c, Color color) { EjectGlyph(c, 12, 9, 9, color); });
    AddIconButton("bHeadphone", "_OFF.png", "_ON.png", 36, 18, [](Canvas& c, Color color) {
        c.Fill(Arc(18, 10, 5.5f, 1.4f, -0.5f * kPi, 0.5f * kPi), color);
        c.Fill(RoundRect(11.5f, 9, 14.5f, 14, 1), color);
        c.Fill(RoundRect(21.5f, 9, 24.5f, 14, 1), color);
    });
    AddIconButton(
        "bRecord", "_OFF.png", "_ON.png", 36, 18,
        [](Canvas& c, Color color) {
            c.Fill(Circle(10, 9, 3.2f), kRed);
            DrawText(c, 16, 5, "REC", color);
        },
        true, kRed);
    AddIconButton("bSamplePlay", "_OFF.png", "_ON.png", 24, 18,
                  [](Canvas& c, Color color) { PlayTriangle(c, 12, 9, 8, color); });
    AddLabelButton("bButton", "_OFF.png", "_ON.png", 48, 18, "");
    AddLabelButton("bSmall", "_OFF.png", "_ON.png", 18, 18, "");

    // Cue marker row.
    auto cuePlay = [](Canvas& c, Color color) { PlayTriangle(c, 9, 9, 7, color); };
    AddThemed("bCuePoint_Play_OFF.png", [&](Color lit) { return IconButton(18, 18, State::Off, lit, cuePlay); });
    AddThemed("bCuePoint_Play_ON.png", [&](Color lit) { return IconButton(18, 18, State::On, lit, cuePlay); });
    AddThemed("bCuePoint_Play_DISABLED.png", [&](Color lit) { return ButtonBody(18, 18, State::Disabled, lit); });
    auto cueAdd = [](Canvas& c, Color color) { Plus(c, 9, 9, 8, 1.8f, color); };
    auto cueDelete = [](Canvas& c, Color color) { Cross(c, 9, 9, 7, 1.8f, color); };
    AddThemed("bCuePoint_Add_OFF.png", [&](Color lit) { return IconButton(18, 18, State::Off, lit, cueAdd); });
    AddThemed("bCuePoint_Add_DISABLED.png", [&](Color lit) { return IconButton(18, 18, State::Disabled, lit, cueAdd); });
    AddThemed("bCuePoint_Delete_OFF.png", [&](Color lit) { return IconButton(18, 18, State::Off, lit, cueDelete); });

    // Sample player eject (tinted by its owner).
    Add("bQX4_Eject.png", Icon(14, 12, [](Canvas& c) { EjectGlyph(c, 7, 6, 10, kIcon); }));

    // Knobs: 64 frames each.
    AddThemed("kKnob_Big.png", [](Color accent) { return KnobStrip(36, 64, false, accent); }, 64);
    AddThemed("kKnob.png", [](Color accent) { return KnobStrip(28, 64, true, accent); }, 64);
    AddThemed("kKnob_Small.png", [](Color accent) { return KnobStrip(22, 64, false, accent); }, 64);

    // Sliders.
    AddThemed("sFader_Track.png", [](Color accent) { return Track(20, 150, 14, false, accent); });
    AddThemed("sFader_Cap.png", [](Color accent) { return Cap(28, 14, accent); });
    AddThemed("sPitch_Track.png", [](Color accent) { return Track(20, 150, 14, true, accent); });
    AddThemed("sPitch_Cap.png", [](Color accent) { return Cap(32, 14, accent); });
    AddThemed("sCrossfader_Track.png", [](Color accent) { return Transpose(Track(20, 160, 14, true, accent)); });
    AddThemed("sCrossfader_Cap.png", [](Color accent) { return Transpose(Cap(28, 14, accent)); });
    AddThemed("sSlider_Track_V.png", [](Color accent) { return Track(16, 100, 10, false, accent); });
    AddThemed("sSlider_Cap_V.png", [](Color accent) { return Cap(16, 10, accent); });
    AddThemed("sSetup_Track.png", [](Color accent) { return Transpose(Track(12, 200, 10, false, accent)); });
    AddThemed("sShort_Track.png", [](Color accent) { return Transpose(Track(12, 90, 10, false, accent)); });
    AddThemed("sSetup_Cap.png", [](Color accent) { return Transpose(Cap(16, 10, accent)); });

    // Level meter LEDs: three frames each.
    Add("gLevel_LED_OFF.png", LedStrip(false, false), 3);
    Add("gLevel_LED_ON.png", LedStrip(false, true), 3);
    Add("gLevel_LED_Horizontal_OFF.png", LedStrip(true, false), 3);
    Add("gLevel_LED_Horizontal_ON.png", LedStrip(true, true), 3);

    // Digits: 0-9, "-", "+"; the colon strip holds ":" and ".".
    Add("DigitsSml.png", DigitStrip(8, 12, Rgb(0xe9ecef)), 12);
    // Medium cells are 7 wide: a cue row's 51-pixel time "00:10.00" fits.
    Add("DigitsMed.png", DigitStrip(7, 16, Rgb(0xe9ecef)), 12);
    Add("colon_dot.png", ColonDot(12, Rgb(0xe9ecef)), 2);

    // Scroll bar arrows (tinted with the bar's end colour): vertical bars
    // take the 11 x 10 pair (first arrow up, second down), horizontal bars
    // the 10 x 11 pair (first arrow left, second right). The bars are 12
    // pixels thick and their arrows start one pixel in, so an arrow is at
    // most 11 pixels across.
    auto arrow = [](int w, int h, int direction, bool pressed) {
        Canvas c(w, h);
        c.Fill(RoundRect(1, 1, w - 1, h - 1, 2), pressed ? Rgb(0x5b6068) : Rgb(0x34373c));
        const float cx = w / 2.0f, cy = h / 2.0f, s = 3.2f;
        std::vector<float> p;
        switch (direction) {
        case 0: p = {cx - s, cy + s * 0.6f, cx + s, cy + s * 0.6f, cx, cy - s * 0.7f}; break; // up
        case 1: p = {cx - s, cy - s * 0.6f, cx + s, cy - s * 0.6f, cx, cy + s * 0.7f}; break; // down
        case 2: p = {cx + s * 0.6f, cy - s, cx + s * 0.6f, cy + s, cx - s * 0.7f, cy}; break; // left
        default: p = {cx - s * 0.6f, cy - s, cx - s * 0.6f, cy + s, cx + s * 0.7f, cy}; break; // right
        }
        c.Fill(Polygon(p), pressed ? kWhite : kLabel);
        return c;
    };
    Add("LeftArrowON.png", arrow(11, 10, 0, true));
    Add("LeftArrowOFF.png", arrow(11, 10, 0, false));
    Add("RightArrowON.png", arrow(11, 10, 1, true));
    Add("RightArrowOFF.png", arrow(11, 10, 1, false));
    Add("UPArrowON.png", arrow(10, 11, 2, true));
    Add("UPArrowOFF.png", arrow(10, 11, 2, false));
    Add("DownArrowON.png", arrow(10, 11, 3, true));
    Add("DownArrowOFF.png", arrow(10, 11, 3, false));

    // Menu marks.
    Add("DownArrow.png", Icon(9, 6, [](Canvas& c) { c.Fill(Polygon({0.5f, 0.5f, 8.5f, 0.5f, 4.5f, 5.5f}), kLabel); }));
    Add("drop_down_triangle.png", Icon(8, 5, [](Canvas& c) { c.Fill(Polygon({0.5f, 0.5f, 7.5f, 0.5f, 4, 4.5f}), kLabel); }));
    Add("iTick.png", Icon(10, 10, [](Canvas& c) { Tick(c, 0.5f, 0.5f, 9, 1.8f, kLabel); }));
    Add("iMenuArrow.png", Icon(5, 9, [](Canvas& c) { c.Fill(Polygon({0.5f, 0.5f, 4.5f, 4.5f, 0.5f, 8.5f}), kLabel); }));
    Add("iTriangle.png", Icon(8, 8, [](Canvas& c) { c.Fill(Polygon({1.5f, 0.5f, 7, 4, 1.5f, 7.5f}), kLabel); }));
    Add("triangle_collapsed.png", Icon(9, 9, [](Canvas& c) { c.Fill(Polygon({2, 1, 7.5f, 4.5f, 2, 8}), kLabel); }));
    Add("triangle_expanded.png", Icon(9, 9, [](Canvas& c) { c.Fill(Polygon({1, 2, 8, 2, 4.5f, 7.5f}), kLabel); }));

    // Warning and the platter centre pin (a mask: its opacity matters).
    Add("warning.png", Icon(18, 16, [](Canvas& c) {
        c.Fill(Intersect(Polygon({9, 0.5f, 17.5f, 15.5f, 0.5f, 15.5f}), RoundRect(0, 0, 18, 16, 1)), kAmber);
        c.Fill(Segment(9, 5.5f, 9, 10, 1.8f), Rgb(0x1a1a1a));
        c.Fill(Circle(9, 12.8f, 1.1f), Rgb(0x1a1a1a));
    }));
    Add("iPin.png", Icon(16, 16, [](Canvas& c) {
        c.Fill(Circle(8, 8, 3.5f), Rgb(0xcccccc));
        c.Fill(Ring(8, 8, 6, 1.0f), Rgb(0xcccccc, 0.45f));
    }));

    // Default album art: a record on a dark square.
    Add("gLibrary_DefaultArt.png", Icon(64, 64, [](Canvas& c) {
        c.Fill(RoundRect(0, 0, 64, 64, 0), Rgb(0x202226));
        c.Fill(Circle(32, 32, 27), Rgb(0x0f1012));
        for (float r = 10; r < 26; r += 3)
            c.Fill(Ring(32, 32, r, 0.6f), Rgb(0x2a2c30));
        c.Fill(Circle(32, 32, 8), Rgb(0x4a4f57));
        c.Fill(Circle(32, 32, 1.6f), Rgb(0x0f1012));
    }));

    // Library row status icons (14 x 14).
    const int s = 14;
    Add("iMissing.png", Icon(s, s, [&](Canvas& c) {
        c.Fill(Circle(7, 7, 6.5f), kRed);
        DrawText(c, 5, 4, "?", kWhite);
    }));
    Add("iCorrupt.png", Icon(s, s, [&](Canvas& c) {
        c.Fill(Circle(7, 7, 6.5f), Rgb(0xd9622b));
        Cross(c, 7, 7, 5.5f, 1.6f, kWhite);
    }));
    Add("iLocked.png", Icon(s, s, [&](Canvas& c) { Lock(c, 0, 0, s, kIcon); }));
    Add("iVideo.png", Icon(s, s, [&](Canvas& c) { Film(c, 1, 2, 12, 10, kBlue); }));
    Add("iVideoLink.png", Icon(s, s, [&](Canvas& c) { Chain(c, 0, 0, s, kBlue); }));
    Add("iVideoLinkMissing.png", Icon(s, s, [&](Canvas& c) {
        Chain(c, 0, 0, s, kBlue);
        Badge(c, s, kRed, 'x');
    }));
    Add("iunsupported.png", Icon(s, s, [&](Canvas& c) {
        c.Fill(Ring(7, 7, 5.6f, 1.6f), Rgb(0x9aa0a8));
        Slash(c, 1, 1, 12, Rgb(0x9aa0a8));
    }));
    Add("iBeatgridLocked.png", Icon(s, s, [&](Canvas& c) {
        for (int i = 0; i < 4; ++i)
            c.Fill(Segment(1.5f + i * 3, 1, 1.5f + i * 3, 9, 1.0f), kAmber);
        Lock(c, 6, 6, 8, kIcon);
    }));
    Add("iTunesIcon.png", NoteCircle(s, kPurple));
    Add("iTunesMissing.png", Icon(s, s, [&](Canvas& c) {
        c.Draw(NoteCircle(s, kPurple), 0, 0);
        Badge(c, s, kRed, '!');
    }));
    Add("iTunesCorrupt.png", Icon(s, s, [&](Canvas& c) {
        c.Draw(NoteCircle(s, kPurple), 0, 0);
        Badge(c, s, Rgb(0xd9622b), 'x');
    }));
    Add("iTunesVideoIcon.png", Icon(s, s, [&](Canvas& c) {
        Film(c, 1, 2, 12, 10, kPurple);
    }));
    Add("iTunesVideoLinkIcon.png", Icon(s, s, [&](Canvas& c) { Chain(c, 0, 0, s, kPurple); }));
    Add("iTunesVideoLinkMissingIcon.png", Icon(s, s, [&](Canvas& c) {
        Chain(c, 0, 0, s, kPurple);
        Badge(c, s, kRed, 'x');
    }));

    // Crate tree (18 x 18 icons; 22 x 16 expanders).
    const int t = 18;
    Add("iLibrary.png", Icon(t, t, [&](Canvas& c) {
        for (int i = 0; i < 3; ++i)
            c.Fill(RoundRect(2, 3 + i * 4.5f, 16, 6.5f + i * 4.5f, 1.2f), Mix(kIcon, kShadow, i * 0.15f));
    }));
    Add("iAudioLibraryIcon.png", Icon(t, t, [&](Canvas& c) { Note(c, 2, 1, 15, kIcon); }));
    Add("iVideoLibraryIcon.png", Icon(t, t, [&](Canvas& c) { Film(c, 2, 3, 14, 12, kIcon); }));
    Add("iCrate.png", Icon(t, t, [&](Canvas& c) { Crate(c, 1.5f, 2, 15, 14, Rgb(0xc39a62)); }));
    Add("iSmartCrate.png", Icon(t, t, [&](Canvas& c) {
        Crate(c, 1.5f, 2, 15, 14, Rgb(0xc39a62));
        Star(c, 13, 5, 2.4f, kAmber);
    }));
    Add("iCD.png", Icon(t, t, [&](Canvas& c) { Disc(c, 9, 9, 8, Rgb(0xb8c2cc)); }));
    Add("iTunesLibrary.png", NoteCircle(t, kPurple));
    Add("iTunesLibraryClosed.png", Icon(t, t, [&](Canvas& c) {
        c.Fill(Polygon({2, 5, 7, 9, 2, 13}), kLabel);
        Note(c, 7, 2, 12, kPurple);
    }));
    Add("iTunesLibraryOpen.png", Icon(t, t, [&](Canvas& c) {
        c.Fill(Polygon({1, 6, 8, 6, 4.5f, 11}), kLabel);
        Note(c, 7, 2, 12, kPurple);
    }));
    Add("iPlaylist.png", Icon(t, t, [&](Canvas& c) {
        Lines(c, 2, 4, 8, 3, 4, kIcon);
        Note(c, 9, 5, 9, kIcon);
    }));
    Add("iSmartPlaylist.png", Icon(t, t, [&](Canvas& c) {
        Lines(c, 2, 4, 8, 3, 4, kIcon);
        Star(c, 13, 10, 2.6f, kAmber);
    }));
    Add("iPartyShuffle.png", Icon(t, t, [&](Canvas& c) {
        c.Fill(Segment(2, 5, 13, 13, 1.6f), kIcon);
        c.Fill(Segment(2, 13, 13, 5, 1.6f), kIcon);
        c.Fill(Polygon({12, 2, 17, 5, 12, 8}), kIcon);
        c.Fill(Polygon({12, 10, 17, 13, 12, 16}), kIcon);
    }));
    Add("iTunesFolderClosed.png", Icon(t, t, [&](Canvas& c) { Folder(c, 1, 2, 16, 14, false, kPurple); }));
    Add("iTunesFolderOpen.png", Icon(t, t, [&](Canvas& c) { Folder(c, 1, 2, 16, 14, true, kPurple); }));
    Add("SubCrateUp_BIG.png", Icon(22, 16, [](Canvas& c) { c.Fill(Polygon({7, 10.5f, 15, 10.5f, 11, 5}), kLabel); }));
    Add("SubCrateDown_BIG.png", Icon(22, 16, [](Canvas& c) { c.Fill(Polygon({7, 5.5f, 15, 5.5f, 11, 11}), kLabel); }));
    Add("bRefresh.png", Icon(16, 16, [](Canvas& c) { CircularArrow(c, 8, 8, 5.5f, kLabel); }));
    Add("bRefreshing.png", Icon(16, 16, [&](Canvas& c) { CircularArrow(c, 8, 8, 5.5f, lamp); }));
    Add("bRU6_Eject.png", Icon(16, 16, [](Canvas& c) { EjectGlyph(c, 8, 8, 10, kLabel); }));

    // File browser (16 x 16).
    const int u = 16;
    Add("iFolder.png", Icon(u, u, [&](Canvas& c) { Folder(c, 1, 2, 14, 12, false, Rgb(0xd9b25f)); }));
    Add("iMusicDir.png", Icon(u, u, [&](Canvas& c) {
        Folder(c, 1, 2, 14, 12, false, Rgb(0xd9b25f));
        Note(c, 5, 6, 8, Rgb(0x3b2f16));
    }));
    Add("iDocumentDir.png", Icon(u, u, [&](Canvas& c) {
        Folder(c, 1, 2, 14, 12, false, Rgb(0xd9b25f));
        Lines(c, 4.5f, 7.5f, 7, 2, 3, Rgb(0x3b2f16));
    }));
    Add("iFile.png", Icon(u, u, [&](Canvas& c) { Page(c, 3, 1, 10, 14, kIcon); }));
    Add("iSoundFile.png", Icon(u, u, [&](Canvas& c) {
        Page(c, 3, 1, 10, 14, kIcon);
        Note(c, 4.5f, 5, 8, Rgb(0x2a2d32));
    }));
    Add("iDrive.png", Icon(u, u, [&](Canvas& c) {
        c.Fill(RoundRect(1, 4, 15, 12, 1.5f), kIcon);
        c.Fill(Segment(3, 9.5f, 9, 9.5f, 1), Rgb(0x5a5f66));
        c.Fill(Circle(12, 9.5f, 1), kGreen);
    }));

    // Program name.
    AddThemed("gLogo.png", [](Color accent) {
        Canvas c(100, 22);
        c.Fill(RoundRect(0, 0, 22, 22, 4), accent);
        c.Fill(Circle(11, 11, 6.5f), kShadow);
        c.Fill(Circle(11, 11, 1.5f), accent);
        DrawText(c, 30, 8, "TARVEX", kLabel);
        DrawText(c, 31, 8, "TARVEX", kLabel);
        return c;
    });
}

// ---------------------------------------------------------------------------
// Output

// Run-length stream: a control byte c; with bit 7 set, (c & 0x7F) + 1
// copies of the following pixel; otherwise c + 1 pixels follow as they
// stand. Pixels are 4 bytes, little-endian.
std::string Encode(const std::vector<uint32_t>& pixels)
{
    std::string out;
    auto put = [&](uint32_t p) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((p >> (8 * i)) & 0xFF));
    };
    size_t i = 0;
    while (i < pixels.size()) {
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run >= 2) {
            out.push_back(char(0x80 | (run - 1)));
            put(pixels[i]);
            i += run;
            continue;
        }
        size_t literal = 1;
        while (i + literal < pixels.size() && literal < 128 &&
               !(i + literal + 1 < pixels.size() && pixels[i + literal] == pixels[i + literal + 1]))
            ++literal;
        out.push_back(char(literal - 1));
        for (size_t k = 0; k < literal; ++k)
            put(pixels[i + k]);
        i += literal;
    }
    return out;
}

void AppendLiteral(std::string& source, const std::string& bytes)
{
    source += "    \"";
    int column = 0;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '?') {
            source.push_back(char(b));
            column += 1;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", b);
            source += escape;
            column += 4;
        }
        if (column >= 110) {
            source += "\"\n    \"";
            column = 0;
        }
    }
    source += "\"\n";
}

std::string Source()
{
    std::string bytes;
    std::ostringstream records;
    for (const Image& image : gImages) {
        const std::string stream = Encode(image.pixels);
        records << "    {u\"" << image.name << "\", " << image.height << ", " << image.width << ", " << bytes.size()
                << ", " << stream.size() << "},\n";
        bytes += stream;
    }
    std::string source = "// Generated by the skin generator (gui/toolkit/skin); do not edit.\n"
                         "#include \"gui/toolkit/skin/BuiltInSkinData.h\"\n\n"
                         "namespace {\n\n"
                         "const char kBytes[] =\n";
    AppendLiteral(source, bytes);
    source += ";\n\nconst SBuiltInSkinRecord kRecords[] = {\n" + records.str() + "};\n\n} // namespace\n\n";
    source += "const SBuiltInSkinRecord* BuiltInSkinRecords(size_t& count)\n{\n"
              "    count = sizeof kRecords / sizeof kRecords[0];\n    return kRecords;\n}\n\n"
              "const uint8_t* BuiltInSkinBytes(size_t& length)\n{\n"
              "    length = sizeof kBytes - 1;\n    return reinterpret_cast<const uint8_t*>(kBytes);\n}\n";
    return source;
}

// Leaves an output that already holds the text alone, so the build does not
// recompile it.
bool WriteIfChanged(const std::string& path, const std::string& text, std::string& error)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text)
                return true;
        }
    }
    return platform::ReplaceFileContents(path, text, &error);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp | --list | --raw FOLDER\n", argv[0]);
        return 2;
    }
    DrawAll();
    // Sorted by name in UTF-16 code unit order; the names are ASCII, so byte
    // order is the same.
    std::sort(gImages.begin(), gImages.end(), [](const Image& a, const Image& b) { return a.name < b.name; });
    const std::string mode = argv[1];
    if (mode == "--list") {
        for (const Image& image : gImages)
            std::printf("%s %dx%d%s\n", image.name.c_str(), image.width, image.height,
                        image.frames > 1 ? (" frames=" + std::to_string(image.frames)).c_str() : "");
        return 0;
    }
    if (mode == "--raw" && argc > 2) {
        for (const Image& image : gImages) {
            const int32_t size[2] = {image.height, image.width};
            std::string bytes(reinterpret_cast<const char*>(size), sizeof size);
            bytes.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size() * 4);
            std::string error;
            if (!platform::ReplaceFileContents(std::string(argv[2]) + "/" + image.name + ".rgba", bytes, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        }
        return 0;
    }
    std::string error;
    if (!WriteIfChanged(mode, Source(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
