#pragma once

#include "core/BigRect.h"
#include "gui/toolkit/DrawContext.h"
#include "platform/Surface32.h"

#include <cstdint>
#include <vector>

struct CSkinImage;

// An off-screen 32-bit surface with its own drawing context: blank (the
// window-sized layers, the waveform ring buffers) or made from a skin image
// cut into a strip of equal frames (buttons, knobs, meters, digits). Image
// surfaces hold premultiplied alpha when untinted, or opaque pixels
// flattened onto the tint colour. Drawing copies into the current drawing
// context (gui/toolkit/GUIDrawing.h); with no current context nothing
// happens. An image is converted into the pixels on the first access that
// needs them (a draw, a context, the pixels), not when it is given: most
// strips are never shown, or are given again with another tint first. A
// frame draw converts only the frame it shows (a knob shows one of a strip
// of dozens), frames side by side into a strip of their own; any other
// access converts what still waits.
//
// Threads: GUI thread only.
class CGUISurface {
public:
    // A blank surface of the rectangle's size, placed at the origin.
    explicit CGUISurface(const CBigRect& rect);
    // The same, made in the given pixels (cleared) when they have exactly
    // that size: a window layer made again at an unchanged size keeps its
    // memory.
    CGUISurface(const CBigRect& rect, platform::CSurface32&& pixels);
    // An empty surface, to be made with CreateFromImage.
    CGUISurface();
    ~CGUISurface();
    CGUISurface(const CGUISurface&) = delete;
    CGUISurface& operator=(const CGUISurface&) = delete;

    // Tint 0xFF000000 keeps the image's alpha (drawn blended); any other
    // tint is a background the image is flattened onto (drawn opaque).
    // Frames lie side by side with the horizontal flag, else one under the
    // other. Opacity below 1 mixes the pixels with the tint.
    bool CreateFromImage(const CSkinImage* image, int32_t frameCount, int32_t unused, uint32_t tint, bool horizontal,
                         float opacity);

    // Fills the placement rectangle with a system colour value 0x00BBGGRR.
    void FillColor(uint32_t systemColor);

    // Makes the surface's context current (remembering the one before).
    bool BeginDraw();
    // Drawing flag off, the remembered context current again.
    void EndDraw();

    // Copies the first frame to (x, y) of the current context.
    void DrawAt(int32_t x, int32_t y);
    // Copies the rectangle of the current context from the surface at the
    // rectangle's position minus the offset.
    void DrawPart(int32_t offsetX, int32_t offsetY, const CBigRect& rect);
    // Ring buffer drawn with a split: with split 0 a plain copy; else rows
    // 0..split-1 go to y + frame height - split and the rest to y. Nothing
    // while the window's context does not exist.
    void DrawWrappedV(int32_t x, int32_t y, int32_t split);
    // The same with columns.
    void DrawWrappedH(int32_t x, int32_t y, int32_t split);
    // Frame (index mod frame count): blended without a tint, copied with one.
    void DrawFrame(int32_t x, int32_t y, int32_t frameIndex, bool vertical);
    // The first frame blended with its per-pixel alpha.
    void DrawBlended(int32_t x, int32_t y);
    // Halftone stretch of (0, 0, sourceWidth, sourceHeight) onto the
    // context's origin, or onto (x, y) of the current context.
    void StretchDrawInto(CDrawContext* context, int32_t width, int32_t height, int32_t sourceWidth,
                         int32_t sourceHeight);
    void StretchDrawAt(int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceWidth,
                       int32_t sourceHeight);

    // Converts the image into the pixels (premultiplied, or flattened onto
    // the tint, then mixed by the opacity); nothing without image or pixels.
    // The conversion happens on the next access to the pixels.
    void LoadPixels();
    // The same with each colour inverted first and no opacity step.
    void LoadPixelsInverted();
    // For a surface about to be written whole (a layer filled at once):
    // its pages come in together rather than one fault at a time.
    void PrepareWholeWrite() { m_bitmap.PrepareWholeWrite(); }
    // Hands over the pixels (the surface is left without any).
    platform::CSurface32 TakePixels();
    // Copies the other surface's pixels when frame size and stride agree.
    void CopyPixelsFrom(const CGUISurface& other);

    // Pixel access for direct writers (waveforms, meters).
    uint32_t* GetPixels()
    {
        ConvertPending();
        return m_bitmap.Pixels();
    }
    int32_t GetStride() const { return m_bitmap.Width(); }
    platform::SurfaceView View()
    {
        ConvertPending();
        return m_bitmap.View();
    }
    CDrawContext* GetContext()
    {
        ConvertPending();
        return m_hasBitmap ? &m_context : nullptr;
    }
    // True while the image, or a frame of it, waits to be converted into
    // the pixels.
    bool HasPendingConversion() const { return m_pending != Pending::None; }

    const CBigRect& GetRect() const { return m_rect; }
    void SetRect(const CBigRect& rect) { m_rect = rect; }
    int32_t GetFrameWidth() const { return m_frameWidth; }
    int32_t GetFrameHeight() const { return m_frameHeight; }
    int32_t GetFrameCount() const { return m_frameCount; }
    uint32_t GetTint() const { return m_tint; }
    float GetOpacity() const { return m_opacity; }
    const CSkinImage* GetImage() const { return m_image; }
    bool IsDrawing() const { return m_drawing; }
    uint32_t* GetDrawStart() const { return m_drawStart; }
    uint32_t* GetDrawEnd() const { return m_drawEnd; }
    int32_t GetDrawStride() const { return m_drawStride; }

    // Pixel conversions (0xTTRRGGBB skin pixel, TT the transparency).
    static uint32_t ConvertSkinPixel(uint32_t pixel, uint32_t tint);
    static uint32_t ApplySurfaceOpacity(uint32_t pixel, uint32_t tint, float opacity);

private:
    enum class Pending : uint8_t { None, Plain, Inverted };

    // Blank pixels of the placement rectangle's size, in `reuse` when it
    // has exactly that size.
    void CreateBitmap(platform::CSurface32&& reuse = platform::CSurface32());
    // Runs the conversion asked for by LoadPixels or LoadPixelsInverted, if
    // one is still waiting. Const: a const surface copied from still shows
    // its image.
    void ConvertPending() const;
    // Converts the frame a frame draw reads, when the image waits. True
    // when the frame is to be drawn from the frame strip (frame index times
    // the frame height down), false from the pixels.
    bool ConvertPendingFrame(int32_t frame, bool vertical) const;
    // Converts the part of the image inside the rectangle (x, y, width,
    // height), clipped to the image and the pixels, into the target, image
    // pixel (column, row) to target pixel (column + shiftX, row + shiftY).
    void Convert(bool inverted, int32_t x, int32_t y, int32_t width, int32_t height, const platform::SurfaceView& to,
                 int32_t shiftX, int32_t shiftY) const;
    // The image waits whole again (after a new load or a new bitmap).
    void ForgetConvertedFrames() const;

    float m_opacity = 1.0f;
    CDrawContext m_context;
    const CSkinImage* m_image = nullptr;
    uint32_t m_tint = 0;
    CBigRect m_rect;
    int32_t m_frameWidth = 0;
    int32_t m_frameHeight = 0;
    int32_t m_frameCount = 1;
    bool m_drawing = false;
    bool m_hasBitmap = false;
    mutable Pending m_pending = Pending::None;
    // Frames already converted while the image waits, counted along the
    // direction of the first frame draw; empty when none is.
    mutable std::vector<bool> m_convertedFrames;
    mutable int32_t m_convertedFrameCount = 0;
    mutable bool m_convertedVertical = false;
    // Frames side by side converted by frame draws while the image waits,
    // one under another; empty otherwise.
    mutable platform::CSurface32 m_frameStrip;
    mutable platform::CSurface32 m_bitmap; // written by a deferred conversion
    CDrawContext* m_savedContext = nullptr;
    uint32_t* m_drawStart = nullptr;
    uint32_t* m_drawEnd = nullptr;
    int32_t m_drawStride = 0;
};
