/*
 * Finds font files through fontconfig, renders their glyphs with FreeType and draws text into
 * 32-bit surfaces. CFont::Create first asks for a font that the preload thread made ahead and
 * otherwise makes one itself; both ways go through MakeFont, which picks the file and sizes the
 * face. DrawText decodes UTF-16 to code points, splits them into lines, measures with cached
 * advances and blends glyph masks through the clip region. One mutex guards the font configuration
 * and the prepared list, another the opening and closing of faces. The glyph caches have no lock,
 * so a font serves one thread at a time.
 */
#include "platform/TextRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

std::mutex gFreeTypeMutex; // FT_New_Face / FT_Done_Face share the library
FT_Library gFreeType = nullptr;

FT_Library FreeType()
{
    // A failed start is remembered as null and not tried again; MakeFont then gives no font.
    static std::once_flag once;
    std::call_once(once, [] {
        if (FT_Init_FreeType(&gFreeType) != 0)
            gFreeType = nullptr;
    });
    return gFreeType;
}

} // namespace

// One sized FreeType face with the glyphs rendered from it so far. Get fills the cache on demand,
// so even measuring text changes this object.
struct CFont::Impl {
    struct Glyph {
        int32_t advance = 0;
        int32_t left = 0; // bitmap offset from the pen position
        int32_t top = 0;  // bitmap top above the baseline
        int32_t width = 0;
        int32_t rows = 0;
        // One byte per pixel from 0 to 255, top row first, exactly width bytes per row without
        // padding.
        std::vector<uint8_t> coverage;
    };

    FT_Face face = nullptr;
    std::string requested;
    std::string family;
    int32_t height = 0;
    int32_t ascent = 0;
    int32_t weight = 400;
    // Set when bold was asked for but the chosen file is not bold; Get then thickens each outline.
    bool embolden = false;
    // Stays -1 until AverageCharWidth first works it out.
    int32_t averageWidth = -1;
    // Skips the hash lookup for code points below 256. The pointers lead into glyphs, whose
    // elements keep their addresses when the map grows; erasing an element there would leave a
    // dangling pointer here.
    std::array<const Glyph*, 256> latin{};
    std::unordered_map<char32_t, Glyph> glyphs;
    // Code points of the last MeasureText call, kept so that its memory is used again.
    std::vector<char32_t> scratch;

    ~Impl()
    {
        if (face != nullptr) {
            std::lock_guard<std::mutex> guard(gFreeTypeMutex);
            FT_Done_Face(face);
        }
    }

    const Glyph& Get(char32_t c)
    {
        if (c < 256 && latin[c] != nullptr)
            return *latin[c];
        auto found = glyphs.find(c);
        if (found != glyphs.end())
            return found->second;
        // The entry is stored before loading, so a glyph that fails stays cached and is not tried
        // again. A failed load leaves advance 0; a failed rendering keeps the advance and draws
        // nothing.
        Glyph& g = glyphs[c];
        if (c < 256)
            latin[c] = &g;
        // A character the font lacks gives index 0, the font's own missing-glyph shape; no other
        // font is searched.
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0)
            return g;
        FT_GlyphSlot slot = face->glyph;
        if (embolden)
            FT_GlyphSlot_Embolden(slot);
        // Read after the thickening, which can widen the advance. The unit is 1/64 pixel and
        // adding 32 rounds to the nearest: 600 is 9.375 pixels, and 632 >> 6 gives 9.
        g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return g;
        const FT_Bitmap& bitmap = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int32_t>(bitmap.width);
        g.rows = static_cast<int32_t>(bitmap.rows);
        // The slot's bitmap is overwritten by the face's next glyph, so the pixels are copied out.
        // They go row by row because pitch can differ from the width.
        g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
        for (int32_t y = 0; y < g.rows; ++y) {
            const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            std::copy(src, src + g.width, g.coverage.begin() + static_cast<ptrdiff_t>(y) * g.width);
        }
        return g;
    }
};

namespace {

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct FontFile {
    std::string path;
    // Which face to open in a file that holds several, such as a font collection.
    int index = 0;
    std::string family;
    bool bold = false;
};

// A font the preload makes ahead for a CFont::Create to come.
struct PreparedFont {
    // The preload moves an entry from Waiting through Making to Made. CFont::Create moves it to
    // Taken, either from Waiting, to make the font itself, or from Made, to receive it. Each
    // change happens under the configuration mutex.
    enum class State { Waiting, Making, Made, Taken };
    FontFace face;
    State state = State::Waiting;
    std::unique_ptr<CFont::Impl> impl; // once Made (null: it could not be made)
};

// One font configuration for the process, read on first use (or by the
// preload thread), released at exit after the preload thread has ended.
struct FontConfiguration {
    std::mutex mutex; // guards everything below
    FcConfig* config = nullptr;
    // True after the first attempt, even a failed one, so a null config is not loaded over and
    // over.
    bool loaded = false;
    std::thread preload;
    // The file CFont::Create chose for each family and boldness (none: no
    // file at all): the fonts of one family differ only in their sizes.
    std::map<std::pair<std::string, bool>, std::optional<FontFile>> chosen;
    // The fonts the preload makes ahead, in its order; each is handed over
    // whole to one CFont::Create (the preload never touches it after).
    std::vector<PreparedFont> prepared;
    std::condition_variable preparedChanged;

    ~FontConfiguration()
    {
        // The thread uses the configuration and this object, so it has to end before either is
        // torn down.
        if (preload.joinable())
            preload.join();
        if (config != nullptr)
            FcConfigDestroy(config);
        if (loaded)
            FcFini();
    }
    // With the mutex held.
    FcConfig* Get()
    {
        if (!loaded) {
            config = FcInitLoadConfigAndFonts();
            loaded = true;
        }
        return config;
    }
};

FontConfiguration& Fonts()
{
    static FontConfiguration fonts;
    return fonts;
}

// fontconfig's best file for the family; with exact, only a file whose
// family is the one asked for.
bool MatchFont(const std::string& family, bool bold, bool exact, FontFile& out)
{
    FontConfiguration& fonts = Fonts();
    // Held for the whole match. The mutex is not recursive, so a caller must not hold it already.
    std::lock_guard<std::mutex> guard(fonts.mutex);
    FcConfig* config = fonts.Get();
    if (config == nullptr)
        return false;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to come before the match: the first applies configuration rules such
    // as family aliases, the second fills in what the pattern leaves open.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return false;
    bool ok = false;
    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch) {
        // Both strings belong to match, so they are copied before it is destroyed.
        out.path = reinterpret_cast<const char*>(file);
        out.family = reinterpret_cast<const char*>(matchedFamily);
        int index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        out.index = index;
        int weight = FC_WEIGHT_REGULAR;
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        out.bold = weight >= FC_WEIGHT_DEMIBOLD;
        // fontconfig answers with a near font when the family is missing, so an exact request
        // compares the names, ignoring the case of ASCII letters. On a mismatch out is already
        // filled, but the answer is false.
        ok = !exact || Lower(out.family) == Lower(family);
    }
    FcPatternDestroy(match);
    return ok;
}

// 600 is semi-bold on the usual scale from 100 to 900, in step with the FC_WEIGHT_DEMIBOLD test in
// MatchFont.
bool IsBold(int32_t weight) { return weight >= 600; }

// The file for a font of `face`: the family itself, else Liberation Sans or
// DejaVu Sans, else fontconfig's best sans-serif. Chosen once per family
// and boldness.
bool ChooseFontFile(const std::string& face, bool bold, FontFile& out)
{
    FontConfiguration& fonts = Fonts();
    const auto key = std::make_pair(face, bold);
    {
        // Released again before the search, because MatchFont takes the same mutex. Two threads
        // can therefore search for one key at once; the later one simply stores its answer over
        // the first.
        std::lock_guard<std::mutex> guard(fonts.mutex);
        const auto known = fonts.chosen.find(key);
        if (known != fonts.chosen.end()) {
            // An entry without a file records a fruitless search, which is then not repeated.
            if (known->second)
                out = *known->second;
            return known->second.has_value();
        }
    }
    FontFile file;
    bool found = false;
    for (const std::string& candidate : {face, std::string("Liberation Sans"), std::string("DejaVu Sans")})
        if (!candidate.empty() && MatchFont(candidate, bold, true, file)) {
            found = true;
            break;
        }
    if (!found)
        found = MatchFont("sans-serif", bold, false, file);
    std::lock_guard<std::mutex> guard(fonts.mutex);
    fonts.chosen[key] = found ? std::optional<FontFile>(file) : std::nullopt;
    if (found)
        out = file;
    return found;
}

// UTF-16 to code points; a lone surrogate becomes U+FFFD.
void Decode(const char16_t* text, size_t length, std::vector<char32_t>& out)
{
    out.clear();
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        // A high surrogate without its low half falls through to U+FFFD, and the unit after it is
        // decoded on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(c);
        }
    }
}

} // namespace

namespace {

// A font of the face's file at the pixel height, its glyphs yet to come;
// null when there is no file or FreeType refuses it.
std::unique_ptr<CFont::Impl> MakeFont(const std::string& face, int32_t pixelHeight, int32_t weight)
{
    // The call to FreeType() also sets up gFreeType, which is used directly below.
    if (pixelHeight <= 0 || FreeType() == nullptr)
        return nullptr;
    const bool bold = IsBold(weight);
    FontFile file;
    if (!ChooseFontFile(face, bold, file))
        return nullptr;

    auto impl = std::make_unique<CFont::Impl>();
    {
        std::lock_guard<std::mutex> guard(gFreeTypeMutex);
        if (FT_New_Face(gFreeType, file.path.c_str(), file.index, &impl->face) != 0) {
            // Keeps the destructor from closing a face that was never opened.
            impl->face = nullptr;
            return nullptr;
        }
    }
    FT_Face ft = impl->face;
    // Ascent + descent (the face's real dimensions) become the pixel height.
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    // FreeType takes this height in 1/64 pixel, so 16 pixels are 1024. The width stays 0 and
    // follows the height's scale.
    request.height = static_cast<FT_Long>(pixelHeight) * 64;
    if (FT_Request_Size(ft, &request) != 0)
        return nullptr;
    impl->requested = face;
    impl->family = file.family;
    impl->height = pixelHeight;
    impl->weight = weight;
    impl->embolden = bold && !file.bold;
    // The descender is normally negative, so the difference is the full extent. With ascender
    // 1900, descender -500 and 24 pixels, the ascent is 24 * 1900 / 2400 = 19. Without a positive
    // extent the baseline goes to the bottom edge.
    const double units = static_cast<double>(ft->ascender) - ft->descender;
    impl->ascent = units > 0 ? static_cast<int32_t>(std::lround(pixelHeight * ft->ascender / units)) : pixelHeight;
    impl->ascent = std::clamp(impl->ascent, 0, pixelHeight);
    return impl;
}

// On the preload thread: makes the fonts asked for ahead, in order, each
// one not yet claimed by a CFont::Create.
void MakePreparedFonts(FontConfiguration& fonts)
{
    for (size_t i = 0;; ++i) {
        FontFace face;
        {
            std::lock_guard<std::mutex> guard(fonts.mutex);
            if (i >= fonts.prepared.size())
                return;
            PreparedFont& entry = fonts.prepared[i];
            if (entry.state != PreparedFont::State::Waiting)
                continue;
            // Claims the entry: from here on a CFont::Create for it waits instead of making the
            // same font twice.
            entry.state = PreparedFont::State::Making;
            face = entry.face;
        }
        // Runs without the mutex, which MakeFont needs for itself through ChooseFontFile. The
        // index i still fits afterwards, as the list is not resized while its fonts are being
        // made.
        std::unique_ptr<CFont::Impl> impl = MakeFont(face.family, face.height, face.weight);
        // Renders the 95 printable ASCII glyphs into the cache. No lock is needed, as the font
        // still belongs to this thread alone.
        if (impl && face.warmLatin)
            for (char32_t c = U' '; c <= U'~'; ++c)
                impl->Get(c);
        {
            std::lock_guard<std::mutex> guard(fonts.mutex);
            PreparedFont& entry = fonts.prepared[i];
            entry.impl = std::move(impl);
            // Set even when impl is null, since TakePreparedFont would otherwise wait for ever.
            // CFont::Create then tries MakeFont itself.
            entry.state = PreparedFont::State::Made;
        }
        fonts.preparedChanged.notify_all();
    }
}

// The font made ahead for this face, height and weight, waiting while it
// is being made; null when none was asked for, none is left, or its turn
// has not come (the preload then leaves it to the caller).
std::unique_ptr<CFont::Impl> TakePreparedFont(const std::string& face, int32_t pixelHeight, int32_t weight)
{
    FontConfiguration& fonts = Fonts();
    std::unique_lock<std::mutex> guard(fonts.mutex);
    for (PreparedFont& entry : fonts.prepared) {
        // Taken entries are passed over, so a font listed twice can be handed out twice.
        if (entry.state == PreparedFont::State::Taken || entry.face.family != face ||
            entry.face.height != pixelHeight || entry.face.weight != weight)
            continue;
        if (entry.state == PreparedFont::State::Waiting) {
            // Makes the preload skip this entry. The caller makes the font at once instead of
            // waiting behind the others in the list.
            entry.state = PreparedFont::State::Taken;
            return nullptr;
        }
        // Waiting releases the mutex, which the preload needs in order to mark the entry Made.
        fonts.preparedChanged.wait(guard, [&entry] { return entry.state == PreparedFont::State::Made; });
        entry.state = PreparedFont::State::Taken;
        return std::move(entry.impl);
    }
    return nullptr;
}

} // namespace

void PreloadFonts(std::vector<FontFace> faces)
{
    FontConfiguration& fonts = Fonts();
    std::lock_guard<std::mutex> guard(fonts.mutex);
    // Once the configuration is read, a preload is running or fonts are listed, a further call
    // does nothing.
    if (fonts.loaded || fonts.preload.joinable() || !fonts.prepared.empty())
        return;
    for (const FontFace& face : faces)
        if (face.height > 0)
            fonts.prepared.push_back(PreparedFont{face});
    try {
        // The mutex is held while the thread starts, so the thread cannot touch the configuration
        // until fonts.preload has been assigned.
        fonts.preload = std::thread([&fonts, faces = std::move(faces)] {
            FreeType();
            {
                std::lock_guard<std::mutex> hold(fonts.mutex);
                fonts.Get();
            }
            FontFile file;
            // This covers faces without a positive height too, which prepared leaves out: their
            // file is chosen now and their fonts are made on request. Files for the whole list are
            // settled before the first prepared font is made.
            for (const FontFace& face : faces)
                ChooseFontFile(face.family, IsBold(face.weight), file);
            MakePreparedFonts(fonts);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the first font reads the configuration itself,
        // and each font is made when it is asked for.
        fonts.prepared.clear();
    }
}

void FinishFontPreload()
{
    FontConfiguration& fonts = Fonts();
    std::thread preload;
    {
        std::lock_guard<std::mutex> guard(fonts.mutex);
        // Moved out so that the join happens without the mutex, which the thread needs to finish;
        // joining under the lock could block for ever. A second call finds nothing to join.
        preload = std::move(fonts.preload);
    }
    if (preload.joinable())
        preload.join();
}

std::unique_ptr<CFont> CFont::Create(const std::string& face, int32_t pixelHeight, int32_t weight)
{
    std::unique_ptr<Impl> impl = TakePreparedFont(face, pixelHeight, weight);
    // Reached for a font that was not asked for ahead, one whose turn had not come and one the
    // preload could not make.
    if (!impl)
        impl = MakeFont(face, pixelHeight, weight);
    if (!impl)
        return nullptr;
    return std::unique_ptr<CFont>(new CFont(std::move(impl)));
}

CFont::CFont(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CFont::~CFont() = default;

const std::string& CFont::RequestedFace() const { return m_impl->requested; }
const std::string& CFont::FamilyName() const { return m_impl->family; }
int32_t CFont::Height() const { return m_impl->height; }
int32_t CFont::Ascent() const { return m_impl->ascent; }
int32_t CFont::Descent() const { return m_impl->height - m_impl->ascent; }
int32_t CFont::Weight() const { return m_impl->weight; }

int32_t CFont::AverageCharWidth()
{
    if (m_impl->averageWidth < 0)
        m_impl->averageWidth = std::max(1, m_impl->Get(U'x').advance);
    return m_impl->averageWidth;
}

// Adds up plain glyph advances. Tabs, line ends and '&' count as ordinary characters here, unlike
// in DrawText.
int32_t CFont::MeasureText(const char16_t* text, size_t length)
{
    if (text == nullptr)
        return 0;
    Decode(text, length, m_impl->scratch);
    int32_t width = 0;
    for (char32_t c : m_impl->scratch)
        width += m_impl->Get(c).advance;
    return width;
}

namespace {

struct Line {
    size_t begin = 0; // indexes into the code point array
    size_t end = 0;
    int32_t width = 0;
};

// Measures code points and splits them into lines for one DrawText call. It only refers to the
// font, which must outlive it.
class Layout {
public:
    Layout(CFont::Impl& font, CFont& owner, uint32_t format) : m_font(font), m_owner(owner), m_format(format) {}

    int32_t Advance(char32_t c, int32_t x)
    {
        if (c == U'\t' && (m_format & kTextExpandTabs)) {
            // Tab stops lie 8 average widths apart, counted from the line's start. With an average
            // of 7 they are 56 apart: at x = 60 the advance is (60 / 56 + 1) * 56 - 60 = 52, and
            // exactly on a stop it is a full 56.
            const int32_t tab = 8 * m_owner.AverageCharWidth();
            return (x / tab + 1) * tab - x;
        }
        return m_font.Get(c).advance;
    }

    int32_t Width(const std::vector<char32_t>& text, size_t begin, size_t end)
    {
        // Summed from the line's start, because a tab's advance depends on where it begins.
        int32_t x = 0;
        for (size_t i = begin; i < end; ++i)
            x += Advance(text[i], x);
        return x;
    }

    void AddLine(const std::vector<char32_t>& text, size_t begin, size_t end, std::vector<Line>& lines)
    {
        lines.push_back(Line{begin, end, Width(text, begin, end)});
    }

    // Greedy breaking between words: a line takes words while they fit; a
    // word wider than the width stands alone on its line.
    void BreakParagraph(const std::vector<char32_t>& text, size_t begin, size_t end, int32_t width,
                        std::vector<Line>& lines)
    {
        size_t lineStart = begin;
        while (true) {
            size_t lineEnd = lineStart; // end of the last word that fits
            size_t i = lineStart;
            bool any = false;
            while (i < end) {
                // A word is taken together with the spaces before it, so those spaces count toward
                // the fit.
                size_t wordEnd = i;
                while (wordEnd < end && text[wordEnd] == U' ')
                    ++wordEnd;
                while (wordEnd < end && text[wordEnd] != U' ')
                    ++wordEnd;
                // The first word passes whatever its width; without that exception a word too wide
                // would be tried for ever on empty lines.
                if (any && Width(text, lineStart, wordEnd) > width)
                    break;
                lineEnd = wordEnd;
                any = true;
                i = wordEnd;
            }
            // An empty paragraph still adds one line of width 0, so blank lines keep their height.
            AddLine(text, lineStart, lineEnd, lines);
            size_t next = lineEnd;
            // Spaces at a break belong to neither line: "aa bb cc" with room for two words gives
            // "aa bb" and "cc".
            while (next < end && text[next] == U' ')
                ++next;
            if (next >= end)
                return;
            lineStart = next;
        }
    }

private:
    CFont::Impl& m_font;
    CFont& m_owner;
    uint32_t m_format;
};

// Blends the three colour channels by coverage / 255 and keeps the top byte of dst. Adding 127
// rounds to the nearest: 0 and 200 at coverage 128 give (25600 + 127) / 255 = 100.
inline uint32_t Mix(uint32_t dst, uint32_t src, uint32_t coverage)
{
    const uint32_t inverse = 255 - coverage;
    uint32_t out = dst & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t d = (dst >> shift) & 0xFF, s = (src >> shift) & 0xFF;
        out |= ((d * inverse + s * coverage + 127) / 255) << shift;
    }
    return out;
}

void DrawGlyph(const SurfaceView& target, const CClipRegion& clip, const CFont::Impl::Glyph& g, int32_t x,
               int32_t y, uint32_t color)
{
    if (g.width == 0 || g.rows == 0)
        return;
    const PixelRect box{x, y, x + g.width, y + g.rows};
    auto draw = [&](const PixelRect& piece) {
        for (int32_t row = piece.top; row < piece.bottom; ++row) {
            // Counted from the glyph's own corner and not the piece's, so a clipped piece reads
            // the matching part of the mask.
            const uint8_t* cov = g.coverage.data() + static_cast<size_t>(row - y) * g.width;
            uint32_t* out = target.Row(row);
            for (int32_t col = piece.left; col < piece.right; ++col) {
                const uint32_t c = cov[col - x];
                if (c == 0)
                    continue;
                out[col] = c == 255 ? ((out[col] & 0xFF000000u) | (color & 0x00FFFFFFu)) : Mix(out[col], color, c);
            }
        }
    };
    const PixelRect inside = IntersectRects(box, target.Bounds());
    if (IsEmptyRect(inside))
        return;
    if (clip.IsUnbounded()) {
        draw(inside);
        return;
    }
    // The rectangles must not overlap, or partly covered pixels would be blended twice.
    for (const PixelRect& r : clip.Rects()) {
        const PixelRect piece = IntersectRects(inside, r);
        if (!IsEmptyRect(piece))
            draw(piece);
    }
}

} // namespace

// Returns the text height, or for a single line placed at the centre or bottom the distance from
// rect.top to the text's lower edge. rect changes only with kTextCalcRect, and then nothing is
// drawn.
int32_t DrawText(const SurfaceView& target, const CClipRegion* clip, CFont& font, const char16_t* text,
                 size_t length, PixelRect& rect, uint32_t format, const TextColors& colors)
{
    CFont::Impl& impl = font.GetImpl();
    std::vector<char32_t> chars;
    Decode(text == nullptr ? u"" : text, text == nullptr ? 0 : length, chars);
    // Prefix characters: "&x" shows x, "&&" shows one '&'.
    if (!(format & kTextNoPrefix)) {
        std::vector<char32_t> shown;
        shown.reserve(chars.size());
        for (size_t i = 0; i < chars.size(); ++i) {
            // A lone '&' at the end vanishes: "a&&b&c&" is shown as "a&bc".
            if (chars[i] == U'&') {
                if (i + 1 < chars.size())
                    shown.push_back(chars[++i]);
                continue;
            }
            shown.push_back(chars[i]);
        }
        chars.swap(shown);
    }
    const bool singleLine = (format & kTextSingleLine) != 0;
    // Line ends are dropped without a space in their place, so words on both sides of one run
    // together.
    if (singleLine)
        chars.erase(std::remove_if(chars.begin(), chars.end(), [](char32_t c) { return c == U'\r' || c == U'\n'; }),
                    chars.end());
    else
        chars.erase(std::remove(chars.begin(), chars.end(), U'\r'), chars.end());

    Layout layout(impl, font, format);
    std::vector<Line> lines;
    if (!chars.empty()) {
        size_t start = 0;
        while (true) {
            // After a final line feed, start equals the size and the search ends there at once,
            // which adds an empty last line.
            size_t end = singleLine ? chars.size() : std::find(chars.begin() + start, chars.end(), U'\n') - chars.begin();
            if ((format & kTextWordBreak) && !singleLine)
                layout.BreakParagraph(chars, start, end,
                                     static_cast<int32_t>(std::clamp<int64_t>(RectWidth(rect), 0, INT32_MAX)), lines);
            else
                layout.AddLine(chars, start, end, lines);
            if (end >= chars.size())
                break;
            start = end + 1;
        }
    }

    const int32_t lineHeight = font.Height();
    const int32_t textHeight = static_cast<int32_t>(lines.size()) * lineHeight;
    int32_t top = rect.top;
    // A rectangle lower than a line puts top above it: height 10 with a line of 16 gives rect.top
    // - 3.
    if (singleLine && (format & kTextVCenter))
        top = static_cast<int32_t>(rect.top + (RectHeight(rect) - lineHeight) / 2);
    else if (singleLine && (format & kTextBottom))
        top = rect.bottom - lineHeight;
    const int32_t result = (singleLine && (format & (kTextVCenter | kTextBottom))) ? top - rect.top + textHeight
                                                                                  : textHeight;
    if (format & kTextCalcRect) {
        int32_t widest = 0;
        for (const Line& line : lines)
            widest = std::max(widest, line.width);
        rect.right = rect.left + widest;
        rect.bottom = rect.top + textHeight;
        return textHeight;
    }
    if (!target.IsValid() || lines.empty())
        return result;

    // A copy, so that narrowing it to rect leaves the caller's clip as it was.
    CClipRegion region;
    if (clip != nullptr)
        region = *clip;
    if (!(format & kTextNoClip))
        region.Intersect(rect);
    if (region.IsEmpty())
        return result;

    int32_t y = top;
    for (const Line& line : lines) {
        int32_t x = rect.left;
        if (format & kTextCenter)
            x = static_cast<int32_t>(rect.left + (RectWidth(rect) - line.width) / 2);
        else if (format & kTextRight)
            x = static_cast<int32_t>(int64_t(rect.right) - line.width);
        if (colors.opaque) {
            const PixelRect cells{x, y, x + line.width, y + lineHeight};
            // The background goes down before the line's glyphs, which are blended over it. An
            // unbounded region has no rectangles to walk, so the line's own box stands in for
            // them.
            for (const PixelRect& r : region.IsUnbounded() ? std::vector<PixelRect>{cells} : region.Rects()) {
                const PixelRect piece = IntersectRects(IntersectRects(cells, r), target.Bounds());
                for (int32_t row = piece.top; row < piece.bottom; ++row)
                    std::fill_n(target.Row(row) + piece.left, RectWidth(piece), colors.background);
            }
        }
        const int32_t baseline = y + font.Ascent();
        int32_t pen = 0;
        // Advance gets pen, not the surface position, so tab stops fall where Width measured them
        // and the drawn line matches line.width.
        for (size_t i = line.begin; i < line.end; ++i) {
            const char32_t c = chars[i];
            const int32_t advance = layout.Advance(c, pen);
            if (c != U'\t' || !(format & kTextExpandTabs))
                DrawGlyph(target, region, impl.Get(c), x + pen + impl.Get(c).left, baseline - impl.Get(c).top,
                          colors.text);
            pen += advance;
        }
        y += lineHeight;
    }
    return result;
}

} // namespace platform
