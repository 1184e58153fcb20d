/*
 * Shapes and paints are plain functions of a point, made by the factories here and joined with
 * Union, Subtract and Intersect. Canvas::Fill samples a shape at the pixel centres of its box,
 * turns the distance into coverage and hands it with the paint's colour to Blend, which composites
 * it over what is already there. The order of fills therefore matters: later ones cover earlier
 * ones. Colours stay floating point until Pixels packs them, so rounding happens once, at the end.
 */
#pragma once

// A small anti-aliased raster used by the skin generator to draw the
// built-in images: shapes are given as signed distance functions (negative
// inside, in pixels) and blended over the canvas with the coverage of each
// pixel centre. Host-side only; nothing of this runs in the program.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skin {

constexpr float kPi = 3.14159265358979f;

// The channels are not multiplied by alpha, so opacity can change without touching them. The
// default is fully transparent black, which is how a new Canvas starts.
struct Color {
    float r = 0, g = 0, b = 0, a = 0; // 0..255 channels, alpha 0..1 (straight)
};

inline Color Rgb(uint32_t rgb, float alpha = 1.0f)
{
    return Color{float((rgb >> 16) & 0xFF), float((rgb >> 8) & 0xFF), float(rgb & 0xFF), alpha};
}

inline Color Mix(const Color& a, const Color& b, float t)
{
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

inline Color WithAlpha(Color c, float alpha)
{
    c.a = alpha;
    return c;
}

using Distance = std::function<float(float x, float y)>;
using Paint = std::function<Color(float x, float y)>;

// Distance functions.
inline Distance Circle(float cx, float cy, float r)
{
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}

inline Distance Ring(float cx, float cy, float r, float width)
{
    // The band straddles r, half the width on each side: r = 6 with width 1 covers radii 5.5 to
    // 6.5.
    return [=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2; };
}

inline Distance RoundRect(float x0, float y0, float x1, float y1, float radius)
{
    return [=](float x, float y) {
        const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        // Half extents of the box shrunk by the radius; subtracting the radius again at the end
        // grows it back with rounded corners. The radius must not exceed half the shorter side, or
        // these turn negative.
        const float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
        const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
        return outside + std::min(std::max(qx, qy), 0.0f) - radius;
    };
}

inline Distance Segment(float ax, float ay, float bx, float by, float width)
{
    return [=](float x, float y) {
        const float dx = bx - ax, dy = by - ay;
        const float lengthSquared = dx * dx + dy * dy;
        // Position of the nearest point along the segment, clamped to its ends below, which gives
        // round caps. Coinciding end points yield a dot instead of a division by zero.
        float t = lengthSquared > 0 ? ((x - ax) * dx + (y - ay) * dy) / lengthSquared : 0;
        t = std::clamp(t, 0.0f, 1.0f);
        return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) - width / 2;
    };
}

// Angles in radians, 0 pointing up, growing clockwise; from a0 to a1.
inline Distance Arc(float cx, float cy, float r, float width, float a0, float a1)
{
    return [=](float x, float y) {
        // The swapped arguments put 0 at the top and make angles grow clockwise. The result lies
        // within -pi..pi, so a0 and a1 must too, and an arc cannot run across the bottom.
        const float angle = std::atan2(x - cx, cy - y);
        auto inRange = [&](float a) { return a >= std::min(a0, a1) && a <= std::max(a0, a1); };
        if (inRange(angle))
            return std::fabs(std::hypot(x - cx, y - cy) - r) - width / 2;
        // Outside the angle range the nearer end point counts, which rounds off both ends.
        const float ex0 = cx + r * std::sin(a0), ey0 = cy - r * std::cos(a0);
        const float ex1 = cx + r * std::sin(a1), ey1 = cy - r * std::cos(a1);
        return std::min(std::hypot(x - ex0, y - ey0), std::hypot(x - ex1, y - ey1)) - width / 2;
    };
}

// A convex polygon, points in either winding.
inline Distance Polygon(std::vector<float> points)
{
    float area = 0;
    const size_t n = points.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        area += points[2 * i] * points[2 * j + 1] - points[2 * j] * points[2 * i + 1];
    }
    // The sign of the shoelace sum tells the winding; it flips the normals below so that they
    // point outward either way.
    const float sign = area >= 0 ? 1.0f : -1.0f;
    return [=](float x, float y) {
        float d = -1e9f;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            const float ex = points[2 * j] - points[2 * i], ey = points[2 * j + 1] - points[2 * i + 1];
            const float length = std::hypot(ex, ey);
            if (length <= 0)
                continue;
            // Outward normal for a clockwise (screen) winding.
            const float nx = sign * ey / length, ny = -sign * ex / length;
            // The largest distance to any edge line decides, so a point is inside only when it is
            // behind all of them. This is why the polygon must be convex.
            d = std::max(d, (x - points[2 * i]) * nx + (y - points[2 * i + 1]) * ny);
        }
        return d;
    };
}

inline Distance Union(Distance a, Distance b)
{
    return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

inline Distance Subtract(Distance a, Distance b)
{
    return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

inline Distance Intersect(Distance a, Distance b)
{
    return [=](float x, float y) { return std::max(a(x, y), b(x, y)); };
}

inline Paint Solid(Color c)
{
    return [=](float, float) { return c; };
}

inline Paint VerticalGradient(Color top, Color bottom, float y0, float y1)
{
    // The span is taken as at least 1 pixel, which avoids dividing by zero when y0 equals y1.
    return [=](float, float y) { return Mix(top, bottom, std::clamp((y - y0) / std::max(y1 - y0, 1.0f), 0.0f, 1.0f)); };
}

class Canvas {
public:
    Canvas(int width, int height) : m_width(width), m_height(height), m_pixels(size_t(width) * height) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Color& At(int x, int y) { return m_pixels[size_t(y) * m_width + x]; }
    const Color& At(int x, int y) const { return m_pixels[size_t(y) * m_width + x]; }

    void Blend(int x, int y, const Color& c, float coverage)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height || coverage <= 0)
            return;
        Color& d = m_pixels[size_t(y) * m_width + x];
        const float sa = c.a * std::min(coverage, 1.0f);
        const float outA = sa + d.a * (1 - sa);
        // Both source and destination are transparent here; dividing by outA would give NaN.
        if (outA <= 0) {
            d = Color{};
            return;
        }
        // Each colour is weighted by its alpha, then divided by the combined alpha. Red 200 at sa
        // 0.5 over red 100 at alpha 0.5 gives outA 0.75 and (100 + 25) / 0.75, about 167.
        d.r = (c.r * sa + d.r * d.a * (1 - sa)) / outA;
        d.g = (c.g * sa + d.g * d.a * (1 - sa)) / outA;
        d.b = (c.b * sa + d.b * d.a * (1 - sa)) / outA;
        d.a = outA;
    }

    // Blends paint wherever the shape covers a pixel (within the clip box
    // given by x0..x1, y0..y1; the whole canvas by default).
    void Fill(const Distance& shape, const Paint& paint) { Fill(shape, paint, 0, 0, m_width, m_height); }
    void Fill(const Distance& shape, Color c) { Fill(shape, Solid(c)); }
    void Fill(const Distance& shape, const Paint& paint, int x0, int y0, int x1, int y1)
    {
        for (int y = std::max(y0, 0); y < std::min(y1, m_height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, m_width); ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                // A centre half a pixel inside is fully covered, one on the edge half, one half a
                // pixel outside not at all. Straight edges on whole coordinates thus stay sharp.
                const float coverage = std::clamp(0.5f - shape(px, py), 0.0f, 1.0f);
                if (coverage > 0)
                    Blend(x, y, paint(px, py), coverage);
            }
    }

    // Copies another canvas in at (x, y), blending it over.
    void Draw(const Canvas& other, int x, int y)
    {
        for (int j = 0; j < other.m_height; ++j)
            for (int i = 0; i < other.m_width; ++i) {
                const Color& c = other.m_pixels[size_t(j) * other.m_width + i];
                // Parts beyond the border are dropped by Blend.
                Blend(x + i, y + j, c, 1.0f);
            }
    }

    // Scales every pixel's opacity (for disabled states).
    void Fade(float factor)
    {
        for (Color& c : m_pixels)
            c.a *= factor;
    }

    // 0xTTRRGGBB, TT the transparency; fully transparent pixels are 0xFF000000.
    std::vector<uint32_t> Pixels() const
    {
        std::vector<uint32_t> out;
        out.reserve(m_pixels.size());
        for (const Color& c : m_pixels) {
            const int alpha = int(std::lround(std::clamp(c.a, 0.0f, 1.0f) * 255));
            // Invisible pixels share one value whatever their colour, so they form long runs in
            // the generator's run-length stream.
            if (alpha == 0) {
                out.push_back(0xFF000000u);
                continue;
            }
            auto channel = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f))); };
            // Alpha is stored inverted: 0.5 rounds to 128 and becomes 127 (0x7F) in the top byte.
            out.push_back(uint32_t(255 - alpha) << 24 | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b));
        }
        return out;
    }

private:
    int m_width;
    int m_height;
    // Row by row from the top, m_width entries per row.
    std::vector<Color> m_pixels;
};

} // namespace skin
