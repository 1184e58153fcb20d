/*
 * Holds a block of 32-bit pixels, usually made from a skin image, and copies, blends or stretches
 * it into the current draw context. CreateFromImage only allocates the bitmap and marks the image
 * as waiting; the first draw that needs the pixels converts them, either whole through
 * ConvertPending or one frame at a time through ConvertPendingFrame. m_pending, m_convertedFrames
 * and m_frameStrip together record how far that has gone, so whatever replaces the pixels must
 * reset all three. BeginDraw and EndDraw redirect drawing into the surface and have to be paired.
 */
#include "gui/toolkit/GUISurface.h"

#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Blit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <new>

namespace {

// The set top byte keeps this mark apart from tints that use only the lower 24 bits, black
// included.
constexpr uint32_t kNoTint = 0xFF000000u;

inline uint32_t Byte(uint32_t value, int shift) { return (value >> shift) & 0xFFu; }

// The current context's target and clip, or false when there is none.
bool CurrentTarget(CDrawContext*& context)
{
    context = GetCurrentDrawContext();
    return context != nullptr && context->Target().IsValid();
}

} // namespace

CGUISurface::CGUISurface(const CBigRect& rect) : CGUISurface(rect, platform::CSurface32()) {}

CGUISurface::CGUISurface(const CBigRect& rect, platform::CSurface32&& pixels)
{
    // Only the size of the rectangle is kept: the surface starts at 0, 0, and an extent beyond the
    // 32-bit range is clamped, not wrapped.
    auto size = [](int64_t extent) { return static_cast<int32_t>(std::clamp<int64_t>(extent, INT32_MIN, INT32_MAX)); };
    m_rect = CBigRect(0, size(rect.Height()), 0, size(rect.Width()));
    m_tint = 0;
    CreateBitmap(std::move(pixels));
    m_frameCount = 1;
}

CGUISurface::CGUISurface() = default;

platform::CSurface32 CGUISurface::TakePixels()
{
    // A waiting image is converted first, so that the caller receives finished pixels.
    ConvertPending();
    platform::CSurface32 pixels = std::move(m_bitmap);
    m_hasBitmap = false;
    // Rebuilt so that the context no longer refers to the pixels given away.
    m_context = CDrawContext(m_bitmap.View());
    return pixels;
}

CGUISurface::~CGUISurface()
{
    // If the surface goes while it is still the drawing target, the context saved by BeginDraw is
    // put back; otherwise the current context would point into a destroyed object.
    if (GetCurrentDrawContext() == &m_context)
        SetCurrentDrawContext(m_savedContext);
}

void CGUISurface::CreateBitmap(platform::CSurface32&& reuse)
{
    const int32_t width = m_rect.right;
    const int32_t height = m_rect.bottom;
    // Waiting conversions and frame marks belong to the old bitmap and are dropped before it is
    // replaced.
    m_hasBitmap = false;
    m_pending = Pending::None;
    ForgetConvertedFrames();
    m_bitmap.Resize(0, 0);
    // Offered pixels are taken over only if their size matches exactly; they are cleared, so
    // nothing of their old content shows.
    if (width > 0 && height > 0 && reuse.Pixels() != nullptr && reuse.Width() == width && reuse.Height() == height) {
        m_bitmap = std::move(reuse);
        m_bitmap.Clear();
        m_hasBitmap = true;
    } else if (width > 0 && height > 0) {
        try {
            m_bitmap.Resize(width, height);
            m_hasBitmap = m_bitmap.Pixels() != nullptr;
        } catch (const std::exception&) { // too large to allocate
            m_bitmap = platform::CSurface32();
        }
    }
    // An empty size is not an error: it leaves the surface without a bitmap and prints nothing.
    if (!m_hasBitmap && width > 0 && height > 0)
        std::fprintf(stderr, "Drawing surface of %d x %d pixels could not be created\n", width, height);
    // The pixel memory may have changed, so the context has to be built on it anew.
    m_context = CDrawContext(m_bitmap.View());
    m_frameWidth = width;
    m_frameHeight = height;
}

bool CGUISurface::CreateFromImage(const CSkinImage* image, int32_t frameCount, int32_t, uint32_t tint,
                                  bool horizontal, float opacity)
{
    // Only the pointer is kept, and the pixels are read at the first draw, so the image has to
    // live at least until it has been converted.
    m_image = image;
    NoteSkinImageInUse(image);
    m_tint = tint;
    m_opacity = opacity;
    const int32_t width = image != nullptr ? image->width : 0;
    const int32_t height = image != nullptr ? image->height : 0;
    m_rect = CBigRect(0, height, 0, width);
    CreateBitmap();
    // At least 1, so the divisions below cannot be by zero. This follows CreateBitmap, which sets
    // the frame to the whole image: a 640 x 32 image with 10 frames side by side then gets frames
    // of 64 x 32.
    m_frameCount = std::max(frameCount, 1);
    m_frameWidth = width;
    m_frameHeight = height;
    if (horizontal)
        m_frameWidth = width / m_frameCount;
    else
        m_frameHeight = height / m_frameCount;
    // Has to follow CreateBitmap, which clears the waiting state.
    LoadPixels();
    return m_hasBitmap;
}

void CGUISurface::FillColor(uint32_t systemColor)
{
    // The fill works on the current context, so this surface's own is put in for the call and the
    // previous one restored. Fetching it through GetContext also converts a waiting image first,
    // so that a later conversion cannot overwrite the fill.
    CDrawContext* previous = GetCurrentDrawContext();
    SetCurrentDrawContext(GetContext());
    SetDrawColor(SRGB{static_cast<uint8_t>(systemColor), static_cast<uint8_t>(systemColor >> 8),
                      static_cast<uint8_t>(systemColor >> 16)});
    FillRectCurrentColor(m_rect);
    SetCurrentDrawContext(previous);
}

bool CGUISurface::BeginDraw()
{
    // There is room for one saved context: a second BeginDraw on the same surface before EndDraw
    // would lose the first.
    m_savedContext = GetCurrentDrawContext();
    SetCurrentDrawContext(GetContext()); // converts a waiting image first
    m_drawStart = m_bitmap.Pixels();
    m_drawStride = GetStride();
    // Covers m_frameHeight rows, and stays null when there is no bitmap.
    m_drawEnd = m_drawStart == nullptr ? nullptr : m_drawStart + static_cast<size_t>(m_frameHeight) * m_drawStride;
    m_drawing = true;
    return true;
}

void CGUISurface::EndDraw()
{
    m_drawing = false;
    SetCurrentDrawContext(m_savedContext);
}

void CGUISurface::DrawAt(int32_t x, int32_t y)
{
    CDrawContext* context = nullptr;
    if (!CurrentTarget(context))
        return;
    // Comes after the target test, so a surface that is never drawn is never converted. The copy
    // takes the first frame and does not blend.
    ConvertPending();
    platform::CopyRect(context->Target(), context->ClipForDrawing(), x, y, m_frameWidth, m_frameHeight,
                       m_bitmap.View(), 0, 0);
}

void CGUISurface::DrawPart(int32_t offsetX, int32_t offsetY, const CBigRect& rect)
{
    CDrawContext* context = nullptr;
    if (!CurrentTarget(context))
        return;
    ConvertPending();
    // The rectangle is in target coordinates, and the offsets say where the surface's top left
    // corner lies there: with offsetX 100 and rect.left 130, copying starts at source column 30.
    platform::CopyRect(context->Target(), context->ClipForDrawing(), rect.left, rect.top,
                       static_cast<int32_t>(std::min<int64_t>(rect.Width(), INT32_MAX)),
                       static_cast<int32_t>(std::min<int64_t>(rect.Height(), INT32_MAX)), m_bitmap.View(),
                       rect.left - offsetX, rect.top - offsetY);
}

void CGUISurface::DrawWrappedV(int32_t x, int32_t y, int32_t split)
{
    CDrawContext* context = nullptr;
    if (GetWindowContext() == nullptr || !CurrentTarget(context))
        return;
    ConvertPending();
    const platform::CClipRegion* clip = context->ClipForDrawing();
    if (split == 0) {
        platform::CopyRect(context->Target(), clip, x, y, m_frameWidth, m_frameHeight, m_bitmap.View(), 0, 0);
        return;
    }
    // The surface is read as a ring that starts at row split. With a height of 100 and a split of
    // 30, rows 30 to 99 go to the top and rows 0 to 29 below them, from y + 70.
    platform::CopyRect(context->Target(), clip, x, y + m_frameHeight - split, m_frameWidth, split, m_bitmap.View(),
                       0, 0);
    platform::CopyRect(context->Target(), clip, x, y, m_frameWidth, m_frameHeight - split, m_bitmap.View(), 0,
                       split);
}

void CGUISurface::DrawWrappedH(int32_t x, int32_t y, int32_t split)
{
    CDrawContext* context = nullptr;
    if (GetWindowContext() == nullptr || !CurrentTarget(context))
        return;
    ConvertPending();
    const platform::CClipRegion* clip = context->ClipForDrawing();
    if (split == 0) {
        platform::CopyRect(context->Target(), clip, x, y, m_frameWidth, m_frameHeight, m_bitmap.View(), 0, 0);
        return;
    }
    // The same ring over columns: with a width of 200 and a split of 50, columns 50 to 199 are
    // drawn at x and columns 0 to 49 at x + 150.
    platform::CopyRect(context->Target(), clip, x + m_frameWidth - split, y, split, m_frameHeight, m_bitmap.View(),
                       0, 0);
    platform::CopyRect(context->Target(), clip, x, y, m_frameWidth - split, m_frameHeight, m_bitmap.View(), split,
                       0);
}

void CGUISurface::DrawFrame(int32_t x, int32_t y, int32_t frameIndex, bool vertical)
{
    CDrawContext* context = nullptr;
    if (!CurrentTarget(context))
        return;
    const int32_t count = std::max(m_frameCount, 1);
    // Wraps in both directions: with 8 frames, index 9 gives 1 and index -1 gives 7. The second
    // modulo is needed because % keeps the sign in C++.
    const int32_t frame = ((frameIndex % count) + count) % count;
    // Has to run before the source is chosen, since it decides whether the frame lies in the strip
    // or in the bitmap.
    const bool fromStrip = ConvertPendingFrame(frame, vertical);
    const platform::SurfaceView source = fromStrip ? m_frameStrip.View() : m_bitmap.View();
    // In the strip the frames always lie one under another, even if the image has them side by
    // side.
    const int32_t sourceX = vertical || fromStrip ? 0 : frame * m_frameWidth;
    const int32_t sourceY = vertical || fromStrip ? frame * m_frameHeight : 0;
    // Without a tint the converted pixels carry alpha and must be blended; with one they are
    // already mixed with the tint and can be copied.
    if (m_tint == kNoTint)
        platform::BlendRect(context->Target(), context->ClipForDrawing(), x, y, m_frameWidth, m_frameHeight, source,
                            sourceX, sourceY);
    else
        platform::CopyRect(context->Target(), context->ClipForDrawing(), x, y, m_frameWidth, m_frameHeight, source,
                           sourceX, sourceY);
}

void CGUISurface::DrawBlended(int32_t x, int32_t y)
{
    CDrawContext* context = nullptr;
    if (!CurrentTarget(context))
        return;
    ConvertPending();
    platform::BlendRect(context->Target(), context->ClipForDrawing(), x, y, m_frameWidth, m_frameHeight,
                        m_bitmap.View(), 0, 0);
}

void CGUISurface::StretchDrawInto(CDrawContext* context, int32_t width, int32_t height, int32_t sourceWidth,
                                  int32_t sourceHeight)
{
    // Draws into the context passed in, at its origin, and leaves the current one alone.
    if (context == nullptr || !context->Target().IsValid())
        return;
    ConvertPending();
    platform::StretchHalftone(context->Target(), context->ClipForDrawing(), platform::PixelRect{0, 0, width, height},
                              m_bitmap.View(), platform::PixelRect{0, 0, sourceWidth, sourceHeight});
}

void CGUISurface::StretchDrawAt(int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceWidth,
                                int32_t sourceHeight)
{
    CDrawContext* context = nullptr;
    if (!CurrentTarget(context))
        return;
    ConvertPending();
    platform::StretchHalftone(context->Target(), context->ClipForDrawing(),
                              platform::MakeRect(x, y, width, height), m_bitmap.View(),
                              platform::PixelRect{0, 0, sourceWidth, sourceHeight});
}

uint32_t CGUISurface::ConvertSkinPixel(uint32_t pixel, uint32_t tint)
{
    const uint32_t transparency = pixel >> 24;
    // Without a tint the transparency is turned into alpha and the colours are multiplied by it: a
    // transparency of 51 gives alpha 204, and a channel of 200 becomes 200 * 204 / 255 = 160.
    if (tint == kNoTint) {
        const uint32_t alpha = 255 - transparency;
        uint32_t out = alpha << 24;
        for (int shift = 0; shift < 24; shift += 8)
            out |= std::min<uint32_t>(Byte(pixel, shift) * alpha / 255, 255) << shift;
        return out;
    }
    // With a tint the pixel is mixed with it and the top byte of the result is 0. A transparency
    // of 51 takes 80 percent of the pixel, so 200 over a tint of 100 gives about 180; 255 leaves
    // the plain tint.
    const float opacity = 1.0f - static_cast<float>(transparency) / 255.0f;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float mixed = Byte(pixel, shift) * opacity + Byte(tint, shift) * (1.0f - opacity);
        out |= std::min<uint32_t>(static_cast<uint32_t>(mixed), 255) << shift;
    }
    return out;
}

uint32_t CGUISurface::ApplySurfaceOpacity(uint32_t pixel, uint32_t tint, float opacity)
{
    // Fades the converted pixel towards the tint: at opacity 0.25, a channel of 200 over a tint of
    // 0 becomes 50. The top byte is not carried over.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float mixed = Byte(tint, shift) * (1.0f - opacity) + Byte(pixel, shift) * opacity;
        out |= std::min<uint32_t>(static_cast<uint32_t>(mixed), 255) << shift;
    }
    return out;
}

void CGUISurface::ConvertPending() const
{
    if (m_pending == Pending::None)
        return;
    const bool inverted = m_pending == Pending::Inverted;
    // Either no frame was converted by itself, or those that were lie in the separate strip and
    // the bitmap is still untouched; both need the whole image.
    if (m_convertedFrames.empty() || !m_convertedVertical) {
        Convert(inverted, 0, 0, INT32_MAX, INT32_MAX, m_bitmap.View(), 0, 0);
    } else {
        // The frames no draw has converted yet, and what lies past the last
        // frame.
        const int32_t count = static_cast<int32_t>(m_convertedFrames.size());
        // The extra round with frame == count covers the rows left when the height does not divide
        // evenly.
        for (int32_t frame = 0; frame <= count; ++frame) {
            if (frame < count && m_convertedFrames[static_cast<size_t>(frame)])
                continue;
            // Computed in 64 bits, since a frame number times a height could overflow 32.
            const int64_t start = static_cast<int64_t>(frame) * m_frameHeight;
            if (start >= INT32_MAX)
                break;
            Convert(inverted, 0, static_cast<int32_t>(start), INT32_MAX, frame < count ? m_frameHeight : INT32_MAX,
                    m_bitmap.View(), 0, 0);
        }
    }
    // Cleared only after the work is done. The strip can go too, because the bitmap now holds all
    // frames.
    m_pending = Pending::None;
    ForgetConvertedFrames();
}

// Returns true only if the caller must read the frame from m_frameStrip; on false the frame is
// ready in m_bitmap. Expects a frame number from 0 to count - 1, as DrawFrame's wrapping provides.
bool CGUISurface::ConvertPendingFrame(int32_t frame, bool vertical) const
{
    if (m_pending == Pending::None)
        return false;
    // Frames one under another are converted in place: a frame's rows lie
    // together. Frames side by side go to the frame strip, one under
    // another, so that converting one touches the memory of that frame only
    // (in place, each of its rows would bring in a page of its own).
    constexpr int32_t kMostFramesTracked = 4096;
    const int32_t count = std::max(m_frameCount, 1);
    // m_image cannot be null here, because a conversion is only marked as waiting when there is an
    // image.
    const int32_t rows = std::min(m_image->height, m_bitmap.Height());
    const int32_t columns = std::min(m_image->width, m_bitmap.Width());
    const bool fits = m_frameWidth > 0 && m_frameHeight > 0 &&
                      (vertical ? m_frameWidth <= columns && int64_t(count) * m_frameHeight <= rows
                                : m_frameHeight <= rows && int64_t(count) * m_frameWidth <= columns);
    // Single frames, very long strips, frames that do not fit the image and a change of direction
    // halfway are all handled by converting everything at once.
    if (!fits || count == 1 || count > kMostFramesTracked ||
        (!m_convertedFrames.empty() && vertical != m_convertedVertical)) {
        ConvertPending();
        return false;
    }
    if (m_convertedFrames.empty()) {
        if (!vertical) {
            try {
                m_frameStrip.Resize(m_frameWidth, m_frameHeight * count);
            } catch (const std::bad_alloc&) {
                // Without memory for the strip the image is converted in place. No frame marks
                // exist yet, so ConvertPending takes its whole-image branch.
                ConvertPending();
                return false;
            }
        }
        // Set only once the strip exists, because a filled list means that frame-by-frame
        // conversion has begun.
        m_convertedFrames.assign(static_cast<size_t>(count), false);
        m_convertedVertical = vertical;
    }
    if (!m_convertedFrames[static_cast<size_t>(frame)]) {
        const bool inverted = m_pending == Pending::Inverted;
        // Side by side, the shifts move the frame into its strip slot: frame 3 of 64 x 32 starts
        // at column 192, which becomes 192 - 192 = 0, and its row 0 becomes row 96.
        if (vertical)
            Convert(inverted, 0, frame * m_frameHeight, m_frameWidth, m_frameHeight, m_bitmap.View(), 0, 0);
        else
            Convert(inverted, frame * m_frameWidth, 0, m_frameWidth, m_frameHeight, m_frameStrip.View(),
                    -frame * m_frameWidth, frame * m_frameHeight);
        m_convertedFrames[static_cast<size_t>(frame)] = true;
        ++m_convertedFrameCount;
    }
    // Only frames converted in place can complete the bitmap. Side by side, the bitmap stays
    // unconverted and the strip remains the source.
    if (vertical && m_convertedFrameCount == count) {
        ConvertPending(); // what lies past the last frame, then nothing waits
        return false;
    }
    return !vertical;
}

void CGUISurface::ForgetConvertedFrames() const
{
    // An empty list is the sign that no frame has been converted by itself.
    m_convertedFrames.clear();
    m_convertedFrames.shrink_to_fit();
    m_convertedFrameCount = 0;
    m_frameStrip.Resize(0, 0);
}

void CGUISurface::Convert(bool inverted, int32_t x, int32_t y, int32_t width, int32_t height,
                          const platform::SurfaceView& to, int32_t shiftX, int32_t shiftY) const
{
    const uint32_t* pixels = m_image != nullptr ? m_image->Pixels() : nullptr;
    if (pixels == nullptr || to.pixels == nullptr)
        return;
    // Source and target may differ in size, so the area is limited to what the image and the
    // bitmap share.
    const int32_t rows = std::min(m_image->height, m_bitmap.Height());
    const int32_t columns = std::min(m_image->width, m_bitmap.Width());
    const int32_t top = std::clamp(y, 0, rows);
    // Callers pass INT32_MAX for "to the end", so the sum needs 64 bits: y = 64 with that height
    // and 100 rows ends at 100.
    const int32_t bottom = static_cast<int32_t>(std::clamp<int64_t>(int64_t(y) + height, top, rows));
    const int32_t left = std::clamp(x, 0, columns);
    const int32_t right = static_cast<int32_t>(std::clamp<int64_t>(int64_t(x) + width, left, columns));
    if (left + shiftX < 0 || right + shiftX > to.width || top + shiftY < 0 || bottom + shiftY > to.height)
        return; // callers keep the target inside
    // The opacity applies to plain conversion only; an inverted image ignores it.
    const bool opacityStep = !inverted && m_opacity < 1.0f;
    for (int32_t row = top; row < bottom; ++row) {
        const uint32_t* from = pixels + static_cast<size_t>(row) * m_image->width;
        uint32_t* into = to.Row(row + shiftY) + shiftX;
        for (int32_t column = left; column < right; ++column) {
            uint32_t source = from[column];
            // Inverts the colour and keeps the transparency byte. Subtracting from 0xFFFFFF never
            // borrows between channels: 0x0A1428 becomes 0xF5EBD7.
            if (inverted)
                source = (source & 0xFF000000u) | (0xFFFFFFu - (source & 0xFFFFFFu));
            uint32_t converted = ConvertSkinPixel(source, m_tint);
            if (opacityStep)
                converted = ApplySurfaceOpacity(converted, m_tint, m_opacity);
            into[column] = converted;
        }
    }
}

void CGUISurface::LoadPixels()
{
    // Only marks the image as waiting. The next conversion writes over the bitmap, including
    // whatever was drawn into it since. Without an image or a bitmap the state does not change.
    if (m_image != nullptr && m_hasBitmap) {
        m_pending = Pending::Plain;
        ForgetConvertedFrames();
    }
}

void CGUISurface::LoadPixelsInverted()
{
    if (m_image != nullptr && m_hasBitmap) {
        // Replaces a plain conversion that is still waiting; the last of the two calls decides.
        m_pending = Pending::Inverted;
        ForgetConvertedFrames();
    }
}

void CGUISurface::CopyPixelsFrom(const CGUISurface& other)
{
    // The source has to be finished before it is read, and this surface as well, or its own
    // waiting image would later overwrite the copy.
    other.ConvertPending();
    ConvertPending();
    if (other.m_bitmap.Pixels() == nullptr || m_bitmap.Pixels() == nullptr)
        return;
    if (other.m_frameWidth != m_frameWidth || other.m_frameHeight != m_frameHeight || other.GetStride() != GetStride())
        return;
    // Equal strides let the rows be copied as one run. The smallest height bounds it, so neither
    // bitmap is passed; with frames one under another only the first frame's rows are copied.
    const size_t count = static_cast<size_t>(std::min({m_frameHeight, m_bitmap.Height(), other.m_bitmap.Height()})) *
                         static_cast<size_t>(GetStride());
    std::copy_n(other.m_bitmap.Pixels(), count, m_bitmap.Pixels());
}
