/*
 * Draws into and copies between 32-bit pixel surfaces: fills, copies, blends, scaled copies,
 * lines, arcs, rounded shapes, stripes, gradients and single pixels. The area functions work out a
 * bounding rectangle and hand it to ForEachPiece, which cuts it to the surface and the clip and
 * calls back with pieces whose rows can be written without further checks. Shape and colour are
 * computed from the uncut rectangle or the original coordinates, so clipping hides pixels but does
 * not move or rescale the drawing. DrawLine and the single-pixel functions test each pixel
 * instead. The functions share no state, so calls depend on each other only through the pixels
 * already written.
 */
#include "platform/Blit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Calls f for every piece of rect that lies inside the target and the clip
// region. The region's rectangles are disjoint, so no pixel is visited twice.
template <class F>
void ForEachPiece(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, F&& f)
{
    // Cutting to the surface comes before the clip, so no clip rectangle can lead a callback
    // outside the pixel memory.
    if (!target.IsValid())
        return;
    PixelRect r = IntersectRects(rect, target.Bounds());
    if (IsEmptyRect(r))
        return;
    // A missing clip and an unbounded one mean the same: a single call with the whole visible
    // rectangle. A bounded region without rectangles draws nothing.
    if (clip == nullptr || clip->IsUnbounded()) {
        f(r);
        return;
    }
    for (const PixelRect& c : clip->Rects()) {
        PixelRect piece = IntersectRects(r, c);
        if (!IsEmptyRect(piece))
            f(piece);
    }
}

// The one-pixel counterpart of ForEachPiece. The surface test comes first, so the clip is asked
// only about coordinates on the surface.
inline bool Visible(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y)
{
    return target.IsValid() && x >= 0 && y >= 0 && x < target.width && y < target.height &&
           (clip == nullptr || clip->Contains(x, y));
}

// Shifts 0, 8 and 16 pick the colour bytes; shift 24 picks the byte that the blending functions
// use as alpha.
inline uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// Fills the horizontal spans that rowSpan gives for each row of rect (clipped).
// rowSpan(y, &left, &right, &color) returns false for a row without pixels.
template <class RowSpan>
void FillRows(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, RowSpan&& rowSpan)
{
    ForEachPiece(target, clip, rect, [&](const PixelRect& piece) {
        for (int32_t y = piece.top; y < piece.bottom; ++y) {
            int32_t left = 0, right = 0;
            uint32_t color = 0;
            if (!rowSpan(y, left, right, color))
                continue;
            // The callback reports the span of the whole shape, so it is cut to the piece here. A
            // span of 10 to 50 in a piece from 20 to 30 writes columns 20 to 29; a span beside the
            // piece leaves left >= right and the loop does not run.
            left = std::max(left, piece.left);
            right = std::min(right, piece.right);
            uint32_t* row = target.Row(y);
            for (int32_t x = left; x < right; ++x)
                row[x] = color;
        }
    });
}

// Horizontal extent of a rectangle with elliptic corners in row y: the
// pixels whose centres lie inside the shape.
bool RoundRectSpan(const PixelRect& rect, double rx, double ry, int32_t y, int32_t& left, int32_t& right)
{
    if (y < rect.top || y >= rect.bottom)
        return false;
    // The inset is how far the ellipse pulls both sides in at the height of the row's centre. It
    // stays 0 between the corners, and everywhere when either radius is 0. With rx = ry = 4, the
    // top row has its centre 3.5 above the corner's centre, so q = 0.875 and the inset is about
    // 2.06.
    double inset = 0.0;
    if (rx > 0.0 && ry > 0.0) {
        const double yc = y + 0.5;
        double dy = 0.0;
        if (yc < rect.top + ry)
            dy = rect.top + ry - yc;
        else if (yc > rect.bottom - ry)
            dy = yc - (rect.bottom - ry);
        const double q = dy / ry;
        inset = rx - rx * std::sqrt(std::max(0.0, 1.0 - q * q));
    }
    // Left is the first column whose centre is not before the edge, right is one past the last
    // whose centre is not beyond it. A rectangle from 0 to 10 with an inset of 2.06 gives left = 2
    // and right = 8, so columns 2 to 7; without an inset the result is exactly rect.left and
    // rect.right.
    left = static_cast<int32_t>(std::ceil(rect.left + inset - 0.5));
    right = static_cast<int32_t>(std::floor(rect.right - inset - 0.5)) + 1;
    return right > left;
}

// The weights belong to the source indexes first, first + 1 and so on, and add up to 1 apart from
// rounding. The indexes are surface coordinates and may lie outside the surface until ClampIndex
// is applied.
struct Taps {
    int64_t first = 0;
    std::vector<float> weights;
};

// Source taps of the destination indexes first..last-1 (of destLength)
// along one axis: area average when reducing, bilinear when enlarging.
// Indices are clamped to the source when used.
std::vector<Taps> AxisTaps(int64_t destLength, int64_t first, int64_t last, int32_t sourceStart, int64_t sourceLength)
{
    std::vector<Taps> taps(static_cast<size_t>(std::max<int64_t>(last - first, 0)));
    for (int64_t d = first; d < last; ++d) {
        Taps& t = taps[static_cast<size_t>(d - first)];
        // When reducing, destination pixel d covers the source stretch from a to b, and each
        // source pixel counts by its share of that stretch. From 10 to 4 pixels, d = 1 covers 2.5
        // to 5, so pixels 2, 3 and 4 get 0.2, 0.4 and 0.4. Equal lengths end up here too and give
        // a single weight of 1, a plain copy.
        if (destLength <= sourceLength) {
            const double a = static_cast<double>(d) * sourceLength / destLength;
            const double b = static_cast<double>(d + 1) * sourceLength / destLength;
            const int64_t i0 = static_cast<int64_t>(std::floor(a));
            const int64_t i1 = static_cast<int64_t>(std::ceil(b));
            t.first = i0 + sourceStart;
            for (int64_t i = i0; i < i1; ++i) {
                const double overlap = std::min(b, i + 1.0) - std::max(a, static_cast<double>(i));
                t.weights.push_back(static_cast<float>(overlap / (b - a)));
            }
        } else {
            // When enlarging, the destination centre is mapped to a position between source
            // centres. From 2 to 4 pixels, d = 1 gives p = 0.25 and the weights 0.75 and 0.25. The
            // outer pixels would fall half outside (d = 0 gives -0.25), so the clamp holds them on
            // the edge pixel.
            double p = (d + 0.5) * sourceLength / destLength - 0.5;
            p = std::clamp(p, 0.0, static_cast<double>(sourceLength - 1));
            const int64_t i0 = static_cast<int64_t>(std::floor(p));
            const double f = p - i0;
            t.first = i0 + sourceStart;
            t.weights.push_back(static_cast<float>(1.0 - f));
            // At the last source pixel the clamp leaves f = 0, so leaving out the second tap also
            // keeps the reads inside the source rectangle.
            if (f > 0.0)
                t.weights.push_back(static_cast<float>(f));
        }
    }
    return taps;
}

// Indexes beyond the surface repeat its edge pixel. The limit must be at least 1, since 0 would
// yield -1.
inline int32_t ClampIndex(int64_t i, int32_t limit)
{
    return static_cast<int32_t>(i < 0 ? 0 : (i >= limit ? limit - 1 : i));
}

// Computes floor((2n + d) / 2d). Integer division cuts towards zero, so a negative quotient with a
// remainder is lowered by one: -5/3 becomes -7/6, cut to -1, then -2, while -3/2 gives exactly -1.
// The 128-bit numerator holds the product of a step number and a coordinate difference, which can
// outgrow 64 bits.
inline int64_t RoundDiv(__int128 n, int64_t d) // d > 0, halves round up
{
    const __int128 num = 2 * n + d;
    const __int128 den = 2 * static_cast<__int128>(d);
    __int128 q = num / den;
    if ((num % den != 0) && ((num < 0) != (den < 0)))
        --q;
    return static_cast<int64_t>(q);
}

constexpr double kPi = 3.14159265358979323846;

} // namespace

void FillRect(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, uint32_t color)
{
    // The colour replaces the whole pixel, top byte included; nothing is blended.
    ForEachPiece(target, clip, rect, [&](const PixelRect& piece) {
        const int32_t w = static_cast<int32_t>(RectWidth(piece));
        for (int32_t y = piece.top; y < piece.bottom; ++y)
            std::fill_n(target.Row(y) + piece.left, w, color);
    });
}

namespace {

// The destination area of a copy, limited to what the source can supply.
PixelRect CopyArea(int32_t x, int32_t y, int32_t width, int32_t height, const SurfaceView& source, int32_t sourceX,
                   int32_t sourceY)
{
    if (!source.IsValid() || width <= 0 || height <= 0)
        return PixelRect{};
    // dx and dy are the target position of the source's pixel (0, 0), and the result is the
    // overlap of the asked area with the source laid there. With x = 10, width 20, sourceX = -3
    // and a source 8 wide, dx is 13 and only columns 13 to 20 are kept. The sums are 64-bit
    // because x + width may exceed an int32_t.
    const int64_t dx = static_cast<int64_t>(x) - sourceX;
    const int64_t dy = static_cast<int64_t>(y) - sourceY;
    const int64_t left = std::max<int64_t>(x, dx);
    const int64_t top = std::max<int64_t>(y, dy);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, dx + source.width);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, dy + source.height);
    if (right <= left || bottom <= top)
        return PixelRect{};
    auto clamp32 = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return PixelRect{clamp32(left), clamp32(top), clamp32(right), clamp32(bottom)};
}

} // namespace

void CopyRect(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, int32_t width,
              int32_t height, const SurfaceView& source, int32_t sourceX, int32_t sourceY)
{
    const PixelRect area = CopyArea(x, y, width, height, source, sourceX, sourceY);
    if (IsEmptyRect(area))
        return;
    // Adding the offset to a target coordinate gives the source coordinate. It comes from the
    // arguments as passed, so it stays right after the area has been cut.
    const int64_t offsetX = static_cast<int64_t>(sourceX) - x;
    const int64_t offsetY = static_cast<int64_t>(sourceY) - y;
    const bool sameSurface = target.pixels == source.pixels;
    ForEachPiece(target, clip, area, [&](const PixelRect& piece) {
        const size_t bytes = static_cast<size_t>(RectWidth(piece)) * sizeof(uint32_t);
        // When pixels move down within one surface, a piece is copied from its last row up. Moving
        // down by 2 from the top would overwrite row 5 before row 7 had read it.
        const bool upward = sameSurface && offsetY < 0; // copy bottom-up when moving down
        for (int32_t i = 0; i < RectHeight(piece); ++i) {
            const int32_t row = upward ? piece.bottom - 1 - i : piece.top + i;
            const uint32_t* from = source.Row(static_cast<int32_t>(row + offsetY)) + (piece.left + offsetX);
            // Source and target of one row may overlap in a sideways move, which memmove allows
            // and memcpy does not.
            std::memmove(target.Row(row) + piece.left, from, bytes);
        }
    });
}

// Source-over blending for premultiplied source pixels: the source colour is added as it is, and
// only the target is scaled by the remaining alpha. The target's alpha byte is blended the same
// way as its colours.
void BlendRect(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, int32_t width,
               int32_t height, const SurfaceView& source, int32_t sourceX, int32_t sourceY, uint8_t constantAlpha)
{
    if (constantAlpha == 0)
        return;
    const PixelRect area = CopyArea(x, y, width, height, source, sourceX, sourceY);
    if (IsEmptyRect(area))
        return;
    const int64_t offsetX = static_cast<int64_t>(sourceX) - x;
    const int64_t offsetY = static_cast<int64_t>(sourceY) - y;
    ForEachPiece(target, clip, area, [&](const PixelRect& piece) {
        for (int32_t row = piece.top; row < piece.bottom; ++row) {
            const uint32_t* from = source.Row(static_cast<int32_t>(row + offsetY)) + (piece.left + offsetX);
            uint32_t* to = target.Row(row) + piece.left;
            for (int32_t i = 0; i < RectWidth(piece); ++i) {
                uint32_t s = from[i];
                // The constant alpha scales all four bytes, so colour and alpha stay in proportion
                // and the pixel stays premultiplied. Adding 127 rounds to nearest: at 128, a byte
                // of 255 becomes 128 and one of 128 becomes 64.
                if (constantAlpha != 255) {
                    uint32_t scaled = 0;
                    for (int shift = 0; shift < 32; shift += 8)
                        scaled |= ((Channel(s, shift) * constantAlpha + 127) / 255) << shift;
                    s = scaled;
                }
                const uint32_t sa = s >> 24;
                // With full alpha the formula below would give the source pixel itself, so the
                // target need not be read.
                if (sa == 255) {
                    to[i] = s;
                    continue;
                }
                const uint32_t d = to[i];
                const uint32_t inverse = 255 - sa;
                uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    uint32_t c = Channel(s, shift) + (Channel(d, shift) * inverse + 127) / 255;
                    // A source colour larger than its own alpha can pass 255: 200 at alpha 128
                    // over 255 gives 200 + 127 = 327. Without the limit the extra bit would spill
                    // into the next channel.
                    out |= std::min<uint32_t>(c, 255) << shift;
                }
                to[i] = out;
            }
        }
    });
}

void StretchHalftone(const SurfaceView& target, const CClipRegion* clip, const PixelRect& destination,
                     const SurfaceView& source, const PixelRect& sourceRect)
{
    if (!source.IsValid() || IsEmptyRect(destination) || IsEmptyRect(sourceRect) || !target.IsValid())
        return;
    // Weights are built for this part alone, so a huge destination costs no more than the surface
    // can show.
    const PixelRect visible = IntersectRects(destination, target.Bounds());
    if (IsEmptyRect(visible))
        return;
    // Source areas beyond any real surface are refused; the taps are made
    // only for the visible part of the destination.
    constexpr int64_t kLargestSource = 1 << 16;
    if (RectWidth(sourceRect) > kLargestSource || RectHeight(sourceRect) > kLargestSource)
        return;
    // Indexes count from the destination's own left edge, not the visible one, so a partly hidden
    // image keeps its scale. With a destination starting at -50 and a visible part starting at 0,
    // the first entry belongs to destination column 50.
    const std::vector<Taps> columns =
        AxisTaps(RectWidth(destination), int64_t(visible.left) - destination.left,
                 int64_t(visible.right) - destination.left, sourceRect.left, RectWidth(sourceRect));
    const std::vector<Taps> rows =
        AxisTaps(RectHeight(destination), int64_t(visible.top) - destination.top,
                 int64_t(visible.bottom) - destination.top, sourceRect.top, RectHeight(sourceRect));
    ForEachPiece(target, clip, visible, [&](const PixelRect& piece) {
        for (int32_t y = piece.top; y < piece.bottom; ++y) {
            const Taps& rt = rows[static_cast<size_t>(y - visible.top)];
            uint32_t* out = target.Row(y);
            for (int32_t x = piece.left; x < piece.right; ++x) {
                const Taps& ct = columns[static_cast<size_t>(x - visible.left)];
                float acc[4] = {0, 0, 0, 0};
                for (size_t j = 0; j < rt.weights.size(); ++j) {
                    // The source rectangle may reach past its surface; clamping repeats the border
                    // pixels there.
                    const uint32_t* srow = source.Row(ClampIndex(rt.first + static_cast<int64_t>(j), source.height));
                    for (size_t i = 0; i < ct.weights.size(); ++i) {
                        // The weight of a source pixel is its row weight times its column weight.
                        // These products also add up to about 1, so the sums stay in the byte
                        // range apart from rounding.
                        const float w = rt.weights[j] * ct.weights[i];
                        const uint32_t p = srow[ClampIndex(ct.first + static_cast<int64_t>(i), source.width)];
                        acc[0] += w * Channel(p, 0);
                        acc[1] += w * Channel(p, 8);
                        acc[2] += w * Channel(p, 16);
                        acc[3] += w * Channel(p, 24);
                    }
                }
                uint32_t result = 0;
                for (int c = 0; c < 4; ++c) {
                    // Adding 0.5 before the floor rounds to nearest. The small extra lifts sums
                    // that float weights left just under a half, so 127.49995 still becomes 128.
                    // The clamp catches what rounding pushes past the range.
                    const long v = std::lround(std::floor(acc[c] + 0.5f + 1e-4f));
                    result |= static_cast<uint32_t>(std::clamp<long>(v, 0, 255)) << (8 * c);
                }
                out[x] = result;
            }
        }
    });
}

void InvertRect(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect)
{
    ForEachPiece(target, clip, rect, [&](const PixelRect& piece) {
        for (int32_t y = piece.top; y < piece.bottom; ++y) {
            uint32_t* row = target.Row(y);
            // The top byte is left alone, and a second call on the same area restores the pixels.
            for (int32_t x = piece.left; x < piece.right; ++x)
                row[x] ^= 0x00FFFFFFu;
        }
    });
}

void DrawLine(const SurfaceView& target, const CClipRegion* clip, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              uint32_t color)
{
    if (!target.IsValid())
        return;
    const int64_t dx = static_cast<int64_t>(x1) - x0;
    const int64_t dy = static_cast<int64_t>(y1) - y0;
    const int64_t adx = dx < 0 ? -dx : dx;
    const int64_t ady = dy < 0 ? -dy : dy;
    // A line without length has only its left-out end point, so nothing is drawn; this also keeps
    // steps, the divisor below, above zero.
    if (adx == 0 && ady == 0)
        return;
    // Stepping along the longer axis sets one pixel per column or row, so the line has no gaps.
    // Exact diagonals step along x.
    const bool xMajor = adx >= ady;
    const int64_t steps = xMajor ? adx : ady;                     // the end point is step `steps`, left out
    const int64_t limit = xMajor ? target.width : target.height; // along the major axis
    const int64_t start = xMajor ? x0 : y0;
    const int64_t dir = (xMajor ? dx : dy) < 0 ? -1 : 1;
    // Only the steps whose major coordinate lies inside the target.
    int64_t kFirst = 0, kLast = steps - 1;
    // Solves the surface limits for k, so a line from far away does not loop over its hidden part.
    // From x = -1000 to the right on a surface 100 wide, k runs from 1000 to at most 1099; from x
    // = 150 to the left it starts at 51.
    if (dir > 0) {
        kFirst = std::max<int64_t>(kFirst, -start);
        kLast = std::min<int64_t>(kLast, limit - 1 - start);
    } else {
        kFirst = std::max<int64_t>(kFirst, start - (limit - 1));
        kLast = std::min<int64_t>(kLast, start);
    }
    for (int64_t k = kFirst; k <= kLast; ++k) {
        const int64_t major = start + dir * k;
        // The minor coordinate is computed afresh from k rather than accumulated, so skipping the
        // first steps does not shift the line. From (0, 0) to (4, 2) the offsets 0, 0.5, 1 and 1.5
        // give the rows 0, 1, 1 and 2.
        const int64_t minor = (xMajor ? y0 : x0) + RoundDiv(static_cast<__int128>(k) * (xMajor ? dy : dx), steps);
        const int64_t px = xMajor ? major : minor;
        const int64_t py = xMajor ? minor : major;
        // The range of k bounds only the major axis; the minor one can still leave the surface.
        if (px < 0 || py < 0 || px >= target.width || py >= target.height)
            continue;
        if (clip != nullptr && !clip->Contains(static_cast<int32_t>(px), static_cast<int32_t>(py)))
            continue;
        target.Row(static_cast<int32_t>(py))[px] = color;
    }
}

namespace {

PixelRect BoundsOf(double left, double top, double right, double bottom)
{
    // The limits keep the conversion to int32_t defined for huge coordinates and leave room for
    // the added 1. A box slightly too large does no harm, because the callers test each pixel in
    // it.
    auto lo = [](double v) { return static_cast<int32_t>(std::clamp(std::floor(v), -2.0e9, 2.0e9)); };
    auto hi = [](double v) { return static_cast<int32_t>(std::clamp(std::ceil(v), -2.0e9, 2.0e9)); };
    return PixelRect{lo(left), lo(top), hi(right) + 1, hi(bottom) + 1};
}

double SegmentDistanceSquared(double px, double py, double x0, double y0, double x1, double y1)
{
    const double vx = x1 - x0, vy = y1 - y0;
    const double len2 = vx * vx + vy * vy;
    // t is the pixel's projection onto the segment, 0 at the start and 1 at the end. Clamping it
    // measures pixels beyond an end to the end point itself, which gives thick lines round caps. A
    // segment without length counts as a point and draws a dot.
    double t = len2 > 0.0 ? ((px - x0) * vx + (py - y0) * vy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = x0 + t * vx - px, ey = y0 + t * vy - py;
    return ex * ex + ey * ey;
}

} // namespace

void DrawThickLine(const SurfaceView& target, const CClipRegion* clip, float x0, float y0, float x1, float y1,
                   float width, uint32_t color)
{
    // Written as a negation so that a NaN width is refused along with zero and negative ones.
    if (!(width > 0.0f))
        return;
    const double half = width / 2.0;
    // The tiny addition keeps centres lying exactly on the edge inside despite rounding. A
    // horizontal line at y = 10 with width 1 therefore paints rows 9 and 10, whose centres are
    // both 0.5 away.
    const double half2 = half * half + 1e-9;
    const PixelRect box = BoundsOf(std::min(x0, x1) - half, std::min(y0, y1) - half, std::max(x0, x1) + half,
                                   std::max(y0, y1) + half);
    ForEachPiece(target, clip, box, [&](const PixelRect& piece) {
        for (int32_t y = piece.top; y < piece.bottom; ++y) {
            uint32_t* row = target.Row(y);
            for (int32_t x = piece.left; x < piece.right; ++x)
                if (SegmentDistanceSquared(x + 0.5, y + 0.5, x0, y0, x1, y1) <= half2)
                    row[x] = color;
        }
    });
}

void DrawThickArc(const SurfaceView& target, const CClipRegion* clip, float centerX, float centerY, float radius,
                  float startAngle, float endAngle, float width, uint32_t color)
{
    if (!(width > 0.0f) || !(radius >= 0.0f) || endAngle < startAngle)
        return;
    const double half = width / 2.0;
    const double half2 = half * half + 1e-9;
    // Angles are in radians and an arc covers one full turn at most. The end point for the cap
    // still comes from the unshortened endAngle.
    const double span = std::min<double>(endAngle - startAngle, 2.0 * kPi);
    // With angle 0 at twelve and y growing downwards, a point on the circle is (+sin, -cos) from
    // the centre.
    const double sx = centerX + radius * std::sin(startAngle), sy = centerY - radius * std::cos(startAngle);
    const double ex = centerX + radius * std::sin(endAngle), ey = centerY - radius * std::cos(endAngle);
    const double reach = radius + half;
    const PixelRect box = BoundsOf(centerX - reach, centerY - reach, centerX + reach, centerY + reach);
    ForEachPiece(target, clip, box, [&](const PixelRect& piece) {
        for (int32_t y = piece.top; y < piece.bottom; ++y) {
            uint32_t* row = target.Row(y);
            const double py = y + 0.5;
            for (int32_t x = piece.left; x < piece.right; ++x) {
                const double px = x + 0.5;
                const double rx = px - centerX, ry = py - centerY;
                const double distance = std::sqrt(rx * rx + ry * ry);
                bool inside = false;
                if (std::fabs(distance - radius) <= half + 1e-9) {
                    double angle = std::atan2(rx, -ry) - startAngle; // 0 at twelve, clockwise
                    // Measures the angle from the arc's start and brings it into one turn; fmod
                    // keeps the sign, hence the addition. This lets arcs cross twelve: for a start
                    // at 270 degrees and a span of 180, a pixel at twelve gives -270, then 90, and
                    // is inside.
                    angle = std::fmod(angle, 2.0 * kPi);
                    if (angle < 0.0)
                        angle += 2.0 * kPi;
                    inside = angle <= span + 1e-12;
                }
                // Pixels outside the ring section may still belong to the round caps, discs of
                // half the width around both end points.
                if (!inside) {
                    const double ds = (px - sx) * (px - sx) + (py - sy) * (py - sy);
                    const double de = (px - ex) * (px - ex) + (py - ey) * (py - ey);
                    inside = ds <= half2 || de <= half2;
                }
                if (inside)
                    row[x] = color;
            }
        }
    });
}

void FillRoundRect(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, int32_t cornerWidth,
                   int32_t cornerHeight, uint32_t color)
{
    if (IsEmptyRect(rect))
        return;
    // The corner sizes are full ellipse diameters, so they are halved: a cornerWidth of 8 gives rx
    // = 4, but 3 in a rectangle 6 wide. Zero or negative sizes give square corners.
    const double rx = std::min(std::max(cornerWidth, 0) / 2.0, RectWidth(rect) / 2.0);
    const double ry = std::min(std::max(cornerHeight, 0) / 2.0, RectHeight(rect) / 2.0);
    FillRows(target, clip, rect, [&](int32_t y, int32_t& left, int32_t& right, uint32_t& c) {
        c = color;
        return RoundRectSpan(rect, rx, ry, y, left, right);
    });
}

void FillStripes(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, uint32_t color1,
                 int32_t height1, uint32_t color2, int32_t height2, int32_t radius)
{
    if (IsEmptyRect(rect))
        return;
    // Heights below 1 count as 1, so the stripe period is never zero.
    const int64_t h1 = std::max(height1, 1), h2 = std::max(height2, 1);
    const double r = std::max(radius, 0);
    // Here the radius is used as given, not halved as in FillRoundRect.
    const double rx = std::min(r, RectWidth(rect) / 2.0), ry = std::min(r, RectHeight(rect) / 2.0);
    FillRows(target, clip, rect, [&](int32_t y, int32_t& left, int32_t& right, uint32_t& c) {
        // The pattern starts at the top of the rectangle, not of the clipped piece, so partial
        // repaints line up. With heights 2 and 3, rows 0 and 1 take color1, rows 2 to 4 color2,
        // and row 5 starts again.
        const int64_t phase = (static_cast<int64_t>(y) - rect.top) % (h1 + h2);
        c = phase < h1 ? color1 : color2;
        return RoundRectSpan(rect, rx, ry, y, left, right);
    });
}

void FillVerticalGradient(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect,
                          const uint32_t* colors, const int32_t* stopsPercent, int count)
{
    if (IsEmptyRect(rect) || colors == nullptr || stopsPercent == nullptr || count <= 0)
        return;
    // Stops beyond the maximum are ignored, so the last one kept then colours the bottom.
    count = std::min(count, kMaxGradientStops);
    const int64_t height = RectHeight(rect);
    FillRows(target, clip, rect, [&](int32_t y, int32_t& left, int32_t& right, uint32_t& c) {
        left = rect.left;
        right = rect.right;
        // The position in percent runs from 0 in the first row to 100 in the last; a rectangle one
        // row high uses 0 and avoids the division by zero.
        const double t = height > 1 ? (static_cast<double>(y) - rect.top) * 100.0 / (height - 1) : 0.0;
        if (count == 1 || t <= stopsPercent[0]) {
            c = colors[0];
            return true;
        }
        // Holds for rows below the last stop. Stops must ascend: a pair that descends matches no
        // row.
        c = colors[count - 1];
        for (int i = 0; i + 1 < count; ++i) {
            const double a = stopsPercent[i], b = stopsPercent[i + 1];
            if (t >= a && t <= b) {
                // Two stops at the same percentage would divide zero by zero, so such a pair takes
                // the later colour. Otherwise the channels are mixed in proportion: between 0 at
                // 0% and 200 at 100%, a row at 25% gets 50.
                const double f = b > a ? (t - a) / (b - a) : 1.0;
                uint32_t mixed = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const double ca = Channel(colors[i], shift), cb = Channel(colors[i + 1], shift);
                    mixed |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * f)) << shift;
                }
                c = mixed;
                break;
            }
        }
        return true;
    });
}

uint32_t GetPixel(const SurfaceView& target, int32_t x, int32_t y)
{
    // The answer outside the surface is also a possible pixel value, so callers cannot tell the
    // two apart from the result alone. No clip applies to reading.
    if (!Visible(target, nullptr, x, y))
        return 0xFFFFFFFFu;
    return target.Row(y)[x];
}

void SetPixel(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, uint32_t color)
{
    if (Visible(target, clip, x, y))
        target.Row(y)[x] = color;
}

// Unlike BlendRect, this expects a colour that is not premultiplied: it is weighted by its own
// alpha here. The target keeps its top byte.
void BlendPixel(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, uint32_t color)
{
    if (!Visible(target, clip, x, y))
        return;
    uint32_t& p = target.Row(y)[x];
    const uint32_t a = color >> 24;
    uint32_t out = p & 0xFF000000u;
    // The shift divides by 256 rather than 255, so results come out slightly low: 255 at full
    // alpha is stored as 254.
    for (int shift = 0; shift < 24; shift += 8)
        out |= (((Channel(p, shift) * (255 - a) + Channel(color, shift) * a) >> 8) & 0xFFu) << shift;
    p = out;
}

} // namespace platform
