#pragma once

#include <cstdint>

// CBigRect: a GUI rectangle of four 32-bit edges kept in the order top,
// bottom, left, right. Right and bottom are exclusive.
class CBigRect {
public:
    CBigRect() = default;
    CBigRect(int32_t top, int32_t bottom, int32_t left, int32_t right)
        : top(top), bottom(bottom), left(left), right(right)
    {
    }
    virtual ~CBigRect() = default;
    CBigRect(const CBigRect&) = default;
    CBigRect& operator=(const CBigRect&) = default;

    // True when any of the four edges differ.
    bool Differs(const CBigRect& other) const;
    // left <= x < right and top <= y < bottom.
    bool ContainsPoint(int32_t x, int32_t y) const;

    int64_t Width() const { return int64_t(right) - left; }
    int64_t Height() const { return int64_t(bottom) - top; }
    bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }

    bool operator==(const CBigRect& other) const { return !Differs(other); }
    bool operator!=(const CBigRect& other) const { return Differs(other); }

    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;
};

// out := the overlap of a and b, its right edge never left of its left edge
// and its bottom never above its top. True when the overlap has an area, so
// rectangles that only touch along an edge do not intersect.
bool IntersectBigRects(const CBigRect& a, const CBigRect& b, CBigRect& out);
