#include "platform/Surface32.h"

#include <algorithm>
#include <limits>

namespace platform {

PixelRect IntersectRects(const PixelRect& a, const PixelRect& b)
{
    PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    if (IsEmptyRect(r))
        return PixelRect{};
    return r;
}

void CSurface32::Resize(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) {
        m_pixels.clear();
        m_width = m_height = 0;
        return;
    }
    m_width = width;
    m_height = height;
    m_pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
}

void CClipRegion::Reset()
{
    m_unbounded = true;
    m_rects.clear();
}

void CClipRegion::SetEmpty()
{
    m_unbounded = false;
    m_rects.clear();
}

void CClipRegion::SetRect(const PixelRect& rect)
{
    m_unbounded = false;
    m_rects.clear();
    if (!IsEmptyRect(rect))
        m_rects.push_back(rect);
}

void CClipRegion::Intersect(const PixelRect& rect)
{
    if (m_unbounded) {
        SetRect(rect);
        return;
    }
    std::vector<PixelRect> kept;
    kept.reserve(m_rects.size());
    for (const PixelRect& r : m_rects) {
        PixelRect i = IntersectRects(r, rect);
        if (!IsEmptyRect(i))
            kept.push_back(i);
    }
    m_rects.swap(kept);
}

void CClipRegion::Exclude(const PixelRect& rect)
{
    if (IsEmptyRect(rect))
        return;
    if (m_unbounded) {
        const int32_t lo = std::numeric_limits<int32_t>::min();
        const int32_t hi = std::numeric_limits<int32_t>::max();
        m_unbounded = false;
        m_rects.assign(1, PixelRect{lo, lo, hi, hi});
    }
    std::vector<PixelRect> out;
    out.reserve(m_rects.size() + 4);
    for (const PixelRect& r : m_rects) {
        PixelRect i = IntersectRects(r, rect);
        if (IsEmptyRect(i)) {
            out.push_back(r);
            continue;
        }
        // Up to four pieces: the band above, the band below, and left and
        // right of the cut within its rows.
        if (r.top < i.top)
            out.push_back(PixelRect{r.left, r.top, r.right, i.top});
        if (i.bottom < r.bottom)
            out.push_back(PixelRect{r.left, i.bottom, r.right, r.bottom});
        if (r.left < i.left)
            out.push_back(PixelRect{r.left, i.top, i.left, i.bottom});
        if (i.right < r.right)
            out.push_back(PixelRect{i.right, i.top, r.right, i.bottom});
    }
    m_rects.swap(out);
}

bool CClipRegion::Contains(int32_t x, int32_t y) const
{
    if (m_unbounded)
        return true;
    for (const PixelRect& r : m_rects)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    return false;
}

} // namespace platform
