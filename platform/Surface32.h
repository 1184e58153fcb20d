#pragma once

#include "platform/Window.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The 32-bit pixel surfaces everything on screen is drawn into.
// A pixel is uint32_t 0xAARRGGBB; rows run top-down; the stride counts
// pixels, not bytes. Layers and the window framebuffer are opaque (their
// alpha byte means nothing); skin-image surfaces hold premultiplied alpha.
namespace platform {

// PixelRect (platform/Window.h): left and top inclusive, right and bottom
// exclusive. The window and the drawing layer share it.
inline bool IsEmptyRect(const PixelRect& r) { return r.right <= r.left || r.bottom <= r.top; }
inline int64_t RectWidth(const PixelRect& r) { return int64_t(r.right) - r.left; }
inline int64_t RectHeight(const PixelRect& r) { return int64_t(r.bottom) - r.top; }
inline bool operator==(const PixelRect& a, const PixelRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const PixelRect& a, const PixelRect& b) { return !(a == b); }

PixelRect IntersectRects(const PixelRect& a, const PixelRect& b);

inline PixelRect MakeRect(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return PixelRect{left, top, left + width, top + height};
}

// A view of pixels someone else owns. An empty view (no pixels) is a valid
// target that every operation leaves alone.
struct SurfaceView {
    uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0; // pixels per row, >= width

    bool IsValid() const { return pixels != nullptr && width > 0 && height > 0; }
    PixelRect Bounds() const { return PixelRect{0, 0, width, height}; }
    uint32_t* Row(int32_t y) const { return pixels + static_cast<intptr_t>(y) * stride; }
};

// A surface that owns its pixels (cleared to 0 when made). Large surfaces
// are untouched zero pages until drawn into: a layer or a waveform ring that
// is made again while the screen is laid out, or never shown, costs no
// memory traffic.
class CSurface32 {
public:
    // Surfaces of at least this many bytes get pages of their own.
    static constexpr size_t kMapBytes = 64 * 1024;

    CSurface32() = default;
    CSurface32(int32_t width, int32_t height) { Resize(width, height); }
    ~CSurface32() { Release(); }
    CSurface32(const CSurface32&) = delete;
    CSurface32& operator=(const CSurface32&) = delete;
    CSurface32(CSurface32&& other) noexcept { Take(other); }
    CSurface32& operator=(CSurface32&& other) noexcept
    {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }

    // Sizes at or below 0 give an empty surface; any other size gives a
    // cleared one. Throws std::bad_alloc when the memory is refused.
    void Resize(int32_t width, int32_t height);
    // Every pixel 0 again, as when made. Pages in memory are cleared in
    // place; the others are given back (they read as zeros and cost nothing
    // until written), so a surface mostly never drawn stays cheap.
    void Clear();

    // For a surface about to be written from end to end: brings in all its
    // pages in one call, large ones where the system gives them, instead of
    // a fault per page on the first writes. Nothing changes in the pixels;
    // small surfaces (heap memory) are left as they are.
    void PrepareWholeWrite();

    SurfaceView View() { return SurfaceView{m_pixels, m_width, m_height, m_width}; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    uint32_t* Pixels() { return m_pixels; }
    const uint32_t* Pixels() const { return m_pixels; }
    uint32_t At(int32_t x, int32_t y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

private:
    void Release();
    void Take(CSurface32& other);
    // The bytes of the memory behind the pixels: surfaces of a large page
    // or more are mapped in whole large pages, so that large pages cover
    // the last rows too.
    size_t MappedBytes() const;

    uint32_t* m_pixels = nullptr;
    size_t m_count = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// A clip region: either unbounded (no clipping) or a set of disjoint
// rectangles. Drawing is limited to the union of the rectangles.
class CClipRegion {
public:
    // Unbounded: nothing is clipped.
    void Reset();
    // Clips everything away.
    void SetEmpty();
    void SetRect(const PixelRect& rect);

    // AND with a rectangle (an empty rectangle clips everything away).
    void Intersect(const PixelRect& rect);
    // Removes a rectangle from the drawable area.
    void Exclude(const PixelRect& rect);

    bool IsUnbounded() const { return m_unbounded; }
    bool IsEmpty() const { return !m_unbounded && m_rects.empty(); }
    bool Contains(int32_t x, int32_t y) const;
    const std::vector<PixelRect>& Rects() const { return m_rects; }

private:
    bool m_unbounded = true;
    std::vector<PixelRect> m_rects;
};

} // namespace platform
