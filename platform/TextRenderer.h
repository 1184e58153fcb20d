#pragma once

#include "platform/Surface32.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Text for the software drawing layer: fonts found with fontconfig and
// rendered with FreeType as grayscale coverage, measured as the sum of the
// glyph advances, and laid out with the system DrawText flags the toolkit
// uses. Text is UTF-16; surrogate pairs are one character.
//
// Threads: a font and its glyph cache belong to one thread at a time (the
// GUI thread; a test or tool may use its own fonts on its own thread).
// Creating fonts is safe from any thread.
namespace platform {

// DrawText format flags (the system's values).
enum TextFormat : uint32_t {
    kTextLeft = 0x0,
    kTextCenter = 0x1,
    kTextRight = 0x2,
    kTextVCenter = 0x4,     // only with kTextSingleLine
    kTextBottom = 0x8,      // only with kTextSingleLine
    kTextWordBreak = 0x10,  // break lines between words to fit the width
    kTextSingleLine = 0x20, // line breaks do not break
    kTextExpandTabs = 0x40, // tabs advance to the next multiple of 8 average characters
    kTextNoClip = 0x100,
    kTextCalcRect = 0x400,  // measure only: the rectangle is set to the text's extent
    kTextNoPrefix = 0x800,  // '&' is an ordinary character
};

class CFont {
public:
    // A font of the face (matched by fontconfig; a metric-compatible sans
    // stands in for "Arial" and unknown faces: "Liberation Sans", else
    // "DejaVu Sans"), scaled so that ascent + descent is pixelHeight pixels.
    // Weight 600 and above is bold. Null only when no font file is usable.
    static std::unique_ptr<CFont> Create(const std::string& face, int32_t pixelHeight, int32_t weight);
    ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    const std::string& RequestedFace() const;
    const std::string& FamilyName() const; // the family actually used
    int32_t Height() const;                // ascent + descent, the requested pixel height
    int32_t Ascent() const;
    int32_t Descent() const;
    int32_t Weight() const;
    // Average character width (the advance of 'x'); tab stops are 8 of it.
    int32_t AverageCharWidth();

    // Sum of the advances; tabs are not expanded (as the system's text
    // extent measure).
    int32_t MeasureText(const char16_t* text, size_t length);
    int32_t MeasureText(const std::u16string& text) { return MeasureText(text.data(), text.size()); }

    struct Impl;
    Impl& GetImpl() { return *m_impl; }

private:
    explicit CFont(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A family and weight whose file a later CFont::Create looks up. With a
// height, a font of that size is to be made soon: it is made ahead, and
// with warmLatin its printable ASCII glyphs are rendered ahead too.
struct FontFace {
    std::string family;
    int32_t weight = 400;
    int32_t height = 0;
    bool warmLatin = false;
};

// Starts reading the font configuration (and the system's font list) on a
// thread of its own, so that it overlaps the program's other start-up work,
// and then chooses the files of `faces` and makes those with a height, one
// after the other: the CFont::Create asking for the same face, height and
// weight takes the font made ahead (waiting for it when it is being made,
// making its own when its turn has not come). The first CFont::Create
// waits for the configuration. Harmless to call twice.
void PreloadFonts(std::vector<FontFace> faces = {});

// Waits until a preload started above has ended (at once when none runs).
void FinishFontPreload();

struct TextColors {
    uint32_t text = 0;
    uint32_t background = 0;
    bool opaque = false; // fill each line's cells with the background first
};

// Draws (or with kTextCalcRect measures) the text in rect with the DrawText
// flags. Returns the height of the text; with kTextVCenter or kTextBottom
// the offset from rect.top to the bottom of the text. kTextCalcRect draws
// nothing and sets rect.right to left + the widest line and rect.bottom to
// top + lines x font height. Drawing is clipped to rect (unless
// kTextNoClip), to the target and to the clip region.
int32_t DrawText(const SurfaceView& target, const CClipRegion* clip, CFont& font, const char16_t* text,
                 size_t length, PixelRect& rect, uint32_t format, const TextColors& colors);

inline int32_t DrawText(const SurfaceView& target, const CClipRegion* clip, CFont& font, const std::u16string& text,
                        PixelRect& rect, uint32_t format, const TextColors& colors)
{
    return DrawText(target, clip, font, text.data(), text.size(), rect, format, colors);
}

} // namespace platform
