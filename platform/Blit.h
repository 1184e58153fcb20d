#pragma once

#include "platform/Surface32.h"

#include <cstdint>

// The drawing operations of the software drawing layer. Every operation
// writes only inside its target surface and inside the clip region (null:
// no region), so a shape that lies partly or wholly outside is cut, never
// written past the buffer. Colours are 0xAARRGGBB; operations on opaque
// layers write the colour as given.
namespace platform {

// Solid fill.
void FillRect(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, uint32_t color);

// Opaque copy of width x height pixels from (sourceX, sourceY) of the source
// to (x, y) of the target. Source and target may be the same surface.
void CopyRect(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, int32_t width,
              int32_t height, const SurfaceView& source, int32_t sourceX, int32_t sourceY);

// Premultiplied alpha blend of a source area over the target:
// target = source x constant + target x (255 - source alpha x constant) / 255,
// each channel rounded to the nearest value.
void BlendRect(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, int32_t width,
               int32_t height, const SurfaceView& source, int32_t sourceX, int32_t sourceY,
               uint8_t constantAlpha = 255);

// Halftone stretch of the source rectangle onto the destination rectangle:
// each destination pixel is the area average of the source pixels it covers
// when reducing, a bilinear mix of the nearest four when enlarging (the two
// axes are treated separately). All four channels are stretched.
void StretchHalftone(const SurfaceView& target, const CClipRegion* clip, const PixelRect& destination,
                     const SurfaceView& source, const PixelRect& sourceRect);

// Inverts red, green and blue; alpha is kept. Twice is the identity.
void InvertRect(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect);

// A 1-pixel line from (x0, y0) towards (x1, y1) with the end point left out,
// as the system's line drawing does.
void DrawLine(const SurfaceView& target, const CClipRegion* clip, int32_t x0, int32_t y0, int32_t x1,
              int32_t y1, uint32_t color);

// A line of the given width with round caps: every pixel whose centre lies
// within width / 2 of the segment. Coordinates are in pixels, (0, 0) being
// the top-left corner of the first pixel.
void DrawThickLine(const SurfaceView& target, const CClipRegion* clip, float x0, float y0, float x1, float y1,
                   float width, uint32_t color);

// An arc of the given pen width with round caps around (centerX, centerY).
// Angles are radians, 0 at twelve o'clock, growing clockwise; the arc runs
// clockwise from startAngle to endAngle (endAngle >= startAngle, at most one
// turn). A pixel is painted when its centre lies within width / 2 of the arc.
void DrawThickArc(const SurfaceView& target, const CClipRegion* clip, float centerX, float centerY, float radius,
                  float startAngle, float endAngle, float width, uint32_t color);

// A filled rectangle whose corners are quarter ellipses of cornerWidth x
// cornerHeight (the system's rounded rectangle drawn with pen and brush of
// one colour). A pixel is painted when its centre lies inside the shape.
void FillRoundRect(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, int32_t cornerWidth,
                   int32_t cornerHeight, uint32_t color);

// Alternating horizontal stripes counted from rect.top: height1 rows of
// color1, height2 rows of color2, ...; corners rounded by radius (0: square).
// A stripe height below 1 counts as 1.
void FillStripes(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect, uint32_t color1,
                 int32_t height1, uint32_t color2, int32_t height2, int32_t radius);

// The most stops a gradient has; further colours are ignored.
constexpr int kMaxGradientStops = 10;

// Vertical gradient over rect: stop i has colors[i] at stopsPercent[i]
// percent of the height (0 at rect.top, 100 at the last row); between two
// stops the colour is mixed linearly; above the first stop the first colour,
// below the last the last. count above kMaxGradientStops is cut to it; 0
// draws nothing, 1 fills with the one colour.
void FillVerticalGradient(const SurfaceView& target, const CClipRegion* clip, const PixelRect& rect,
                          const uint32_t* colors, const int32_t* stopsPercent, int count);

// The pixel at (x, y); 0xFFFFFFFF outside the surface.
uint32_t GetPixel(const SurfaceView& target, int32_t x, int32_t y);
void SetPixel(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, uint32_t color);
// Mixes the colour 0xAARRGGBB into the pixel with its alpha a, per channel
// (pixel x (255 - a) + colour x a) / 256; the pixel's alpha byte is kept.
void BlendPixel(const SurfaceView& target, const CClipRegion* clip, int32_t x, int32_t y, uint32_t color);

} // namespace platform
