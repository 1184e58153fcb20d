/*
 * Paints the exit box straight into the pixel buffer in three passes: fill, shadow, frame. The
 * passes overlap on purpose, and the later one wins, so their order matters. They share one
 * clipped rectangle loop that takes a small per-pixel function.
 */
#include "core/ExitScreenBox.h"

#include <algorithm>

namespace {

struct PixelTarget {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;

    // Applies `paint` to every pixel of rows [top, bottom] and columns
    // [left, right] (inclusive) that lies on the surface.
    template <typename Paint>
    void ForEach(int32_t top, int32_t bottom, int32_t left, int32_t right, Paint paint) const
    {
        // Clipping comes first, so a rectangle wholly off the surface ends up with top > bottom or
        // left > right and the loops do not run.
        top = std::max(top, 0);
        left = std::max(left, 0);
        bottom = std::min(bottom, height - 1);
        right = std::min(right, width - 1);
        for (int32_t y = top; y <= bottom; ++y) {
            uint32_t* row = pixels + static_cast<int64_t>(y) * stride;
            for (int32_t x = left; x <= right; ++x)
                row[x] = paint(row[x]);
        }
    }
};

} // namespace

void DrawExitScreenBox(uint32_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t rightEdge)
{
    if (!pixels || width <= 0 || height <= 0 || stride < width)
        return;
    const PixelTarget target{pixels, width, height, stride};
    const auto fill = [](uint32_t) { return 0x333333u; };
    // The mask drops the bit each colour byte shifts into its neighbour: 0x00FF8040 becomes
    // 0x007F4020.
    const auto shade = [](uint32_t p) { return (p >> 1) & 0x007F7F7Fu; };
    const auto black = [](uint32_t) { return 0u; };

    target.ForEach(100, 299, 100, rightEdge - 1, fill);

    // The two shadow strips must not share pixels, or the corner would be halved twice.
    target.ForEach(116, 315, rightEdge, rightEdge + 15, shade);
    target.ForEach(300, 315, 116, rightEdge - 1, shade);

    target.ForEach(100, 299, 100, 100, black);
    target.ForEach(100, 299, rightEdge, rightEdge, black);
    if (rightEdge >= 100) {
        target.ForEach(100, 100, 100, rightEdge, black);
        target.ForEach(300, 300, 100, rightEdge, black);
    }
}
