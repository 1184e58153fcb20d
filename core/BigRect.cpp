#include "core/BigRect.h"

#include <algorithm>

bool CBigRect::Differs(const CBigRect& other) const
{
    return top != other.top || bottom != other.bottom || left != other.left || right != other.right;
}

bool CBigRect::ContainsPoint(int32_t x, int32_t y) const
{
    return left <= x && x < right && top <= y && y < bottom;
}

bool IntersectBigRects(const CBigRect& a, const CBigRect& b, CBigRect& out)
{
    CBigRect result;
    result.left = std::max(a.left, b.left);
    result.top = std::max(a.top, b.top);
    result.right = std::max(std::min(a.right, b.right), result.left);
    result.bottom = std::max(std::min(a.bottom, b.bottom), result.top);
    out = result; // a or b may be out itself
    // Both spans are >= 0 here; in 64 bits so that wide rectangles can not
    // overflow the area test.
    return result.Width() > 0 && result.Height() > 0;
}
