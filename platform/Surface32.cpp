/*
 * Manages zeroed pixel memory and the rectangle arithmetic that limits drawing. The byte count for
 * freeing a surface is worked out again from m_count, so the pointer and the count must change
 * together. A clip region starts unbounded, without a list; the first bounded operation gives it a
 * list of half-open rectangles, and later cuts keep these disjoint.
 */
#include "platform/Surface32.h"

#include "platform/ZeroPages.h"

#include <algorithm>
#include <limits>
#include <new>

namespace platform {

PixelRect IntersectRects(const PixelRect& a, const PixelRect& b)
{
    PixelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    // Rectangles that miss each other give crossed edges; the zero rectangle replaces them, so
    // empty results compare equal.
    if (IsEmptyRect(r))
        return PixelRect{};
    return r;
}

void CSurface32::Resize(int32_t width, int32_t height)
{
    Release();
    if (width <= 0 || height <= 0)
        return;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (count > std::numeric_limits<size_t>::max() / sizeof(uint32_t))
        throw std::bad_alloc();
    // MappedBytes reads m_count, so the count is set before the allocation and taken back when
    // memory is refused, which leaves an empty surface behind the exception.
    m_count = count;
    void* memory = AllocateZeroPages(MappedBytes(), kMapBytes);
    if (memory == nullptr) {
        m_count = 0;
        throw std::bad_alloc();
    }
    m_pixels = static_cast<uint32_t*>(memory);
    // A surface this large is a layer or a frame, written whole or nearly:
    // large pages from its first write.
    if (MappedBytes() >= kLargePageBytes)
        AdviseLargeZeroPages(memory, MappedBytes());
    m_width = width;
    m_height = height;
}

size_t CSurface32::MappedBytes() const
{
    const size_t bytes = m_count * sizeof(uint32_t);
    if (bytes < kLargePageBytes)
        return bytes;
    // Rounds up to whole large pages: four bytes over one page map two. Near the top of size_t,
    // where the addition would wrap, the plain size stands.
    return bytes > std::numeric_limits<size_t>::max() - (kLargePageBytes - 1)
               ? bytes
               : (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
}

void CSurface32::PrepareWholeWrite()
{
    const size_t bytes = MappedBytes();
    if (m_pixels == nullptr || bytes < kMapBytes)
        return;
    AdviseLargeZeroPages(m_pixels, bytes);
    PrepareZeroPages(m_pixels, bytes);
}

void CSurface32::Clear()
{
    if (m_pixels != nullptr)
        ClearZeroPages(m_pixels, m_count * sizeof(uint32_t), kMapBytes);
}

void CSurface32::Release()
{
    // The size has to be asked for before m_count is zeroed, since it must equal the one
    // allocated.
    if (m_pixels != nullptr)
        FreeZeroPages(m_pixels, MappedBytes(), kMapBytes);
    m_pixels = nullptr;
    m_count = 0;
    m_width = m_height = 0;
}

void CSurface32::Take(CSurface32& other)
{
    // Overwrites this surface without freeing it, so the caller releases first or starts empty.
    // The other surface ends up empty and its destructor frees nothing.
    m_pixels = other.m_pixels;
    m_count = other.m_count;
    m_width = other.m_width;
    m_height = other.m_height;
    other.m_pixels = nullptr;
    other.m_count = 0;
    other.m_width = other.m_height = 0;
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
        // An unbounded region has no list to cut, so it first becomes one rectangle over the
        // int32_t range. Its right and bottom are exclusive, so coordinate 2147483647 is outside
        // from then on.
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
        // Cutting {2,2,5,5} out of {0,0,10,10} leaves {0,0,10,2}, {0,5,10,10}, {0,2,2,5} and
        // {5,2,10,5}, none overlapping another.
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
