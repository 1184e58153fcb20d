#pragma once

#include "core/BigRect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDrawContext;
class CGUISurface;
struct SGradientRecord;

namespace platform {
class CFont;
class IWindowPresenter;
} // namespace platform

// The toolkit's drawing state: the current drawing context that every
// helper below draws into, the window context (the presenter's
// framebuffer), the main and popup layers, the colours, the 16 GUI font
// slots, the clip lists and popup records, and the two dirty-rectangle
// lists that each GUI tick copies from the layers to the window.
//
// Threads: everything belongs to the GUI thread (the thread that called
// InitGUIGlobals) except AddDirtyRect, which any thread may call: the two
// dirty lists are guarded by one lock, and a rectangle added by another
// thread always goes to the main list.

using CGUIFont = platform::CFont;

// Three bytes, red, green, blue.
struct SRGB {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

constexpr int32_t kGUIFontCount = 16;

// Lifetime (window host). InitGUIGlobals starts a helper thread that brings
// in the main layer's pages while the screens are built;
// AwaitMainLayerPages returns once it has ended.
void InitGUIGlobals(const CBigRect& windowRect);
void CreateWindowSurfaces(const CBigRect& windowRect);
void AwaitMainLayerPages();
void FreeGUIGlobals();

// The window host connects its presenter: its framebuffer becomes the
// window context (null: no window context, nothing is flushed). Call again
// after the presenter was resized.
void SetWindowPresenter(platform::IWindowPresenter* presenter);
CDrawContext* GetWindowContext();
// The pointer in window coordinates from the presenter; false without a
// presenter or when the pointer is not over the window.
bool GetWindowPointerPosition(int32_t& x, int32_t& y);
// Set by the application controller when it is constructed and cleared at
// shutdown; FlushDirtyRects copies nothing while it is false.
void SetApplicationControllerExists(bool exists);

// Current drawing context (null: none) and layers. Making the window
// context current first waits until the screen has read what was last
// presented from it (IWindowPresenter::BeginFramebufferWrite).
CDrawContext* GetCurrentDrawContext();
void SetCurrentDrawContext(CDrawContext* context);
CGUISurface* GetMainLayer();
CGUISurface* GetPopupLayer();
CGUISurface* GetCurrentLayer();
// Popups make the popup layer current while they draw, then the main one.
void SetCurrentLayer(CGUISurface* layer);
CDrawContext* BeginLayerDraw();
void EndLayerDraw();

// Fonts: slots 0..15; 7 and 12 hold none unless set.
CGUIFont* GetFontByIndex(int32_t index);
void SetFontByIndex(int32_t index, std::unique_ptr<CGUIFont> font);
void SelectFontByIndex(int32_t index);
// A GUI font: face, height in pixels (ascent + descent), weight.
std::unique_ptr<CGUIFont> CreateGUIFont(const std::string& face, int32_t height, int32_t weight);

// Colours and primitives; each does nothing without a current context.
void SetDrawColor(const SRGB& color);
void SetTextColors(const SRGB& foreground, const SRGB* background);
void ApplyTextBackgroundColor();
// The context's text background mode (the system's background mode).
void SetTextBackgroundTransparent(bool transparent);
SRGB GetDrawColor();
SRGB GetBackgroundColor();
void FillRectCurrentColor(const CBigRect& rect);
// Inverts red, green and blue in place; twice restores the pixels.
void InvertRectCurrent(const CBigRect& rect);
void FillRectBackgroundColor(const CBigRect& rect);
void FillRoundRectCurrentColor(const CBigRect& rect, int32_t cornerWidth, int32_t cornerHeight);
void MoveDrawPosition(int32_t x, int32_t y);
// 1-pixel line in the pen colour from the current position; an
// axis-parallel line also paints its end point.
void DrawLineTo(int32_t x, int32_t y);
// Per channel (pixel x (255 - alpha) + colour x alpha) / 256; colour 0xAARRGGBB.
void BlendPixel(int32_t x, int32_t y, uint32_t color);
void UnpackRGB(uint32_t rgb, SRGB& out);
SRGB ToRGB(uint32_t rgb); // the same, as a value

// Text in the context's font (GUI font 1 when none is selected).
int32_t GetTextWidth(const std::u16string& text);
// Returns the text height as the system's DrawText does.
int32_t DrawTextInRect(const std::u16string& text, const CBigRect& rect, uint32_t format);
// The format of one line centred across and down the rectangle, no prefix.
constexpr uint32_t kTextCentred = 0x825;
// The text box below rect: top := old bottom, right := left + width,
// bottom := top + the word-wrapped height (or one line when it is 0).
void MeasureTextRect(CBigRect& rect, int32_t width, const std::u16string& text);

// Clipping and popups.
void PushClipRect(const CBigRect* rect);
void SetPopupRect(const CBigRect* rect, const void* owner);
void SelectClipContext(const void* owner);
void ApplyClipping();
// True while any popup rectangle is registered.
bool HasPopupRects();
// True while the main layer is current and the rectangle lies wholly inside
// an open popup: drawing it there would only be seen, stale, once the
// popup closes.
bool HiddenUnderPopup(const CBigRect& rect);

// Dirty rectangles.
void AddDirtyRect(const CBigRect* rect);
inline void AddDirtyRect(const CBigRect& rect) { AddDirtyRect(&rect); }
// First step of every GUI tick: the main layer's dirty rectangles, then the
// popup layer's, copied to the window and presented. Returns the number of
// rectangles copied; 0 without a window context. A rectangle that lies inside
// another of its layer's list is copied and presented as part of that one.
int32_t FlushDirtyRects();
// covered[i] := rects[i] lies inside another of the rectangles (of equal
// ones, all but the first). Only the 16 largest that are not inside others
// are tested as the outer ones.
void MarkCoveredRects(const std::vector<CBigRect>& rects, std::vector<bool>& covered);
// Presents what was drawn straight onto the window context inside the
// rectangle (the tool tips); nothing without a presenter.
void PresentWindowRect(const CBigRect& rect);
// Counts waiting in the lists (tests and diagnostics).
size_t MainDirtyRectCount();
size_t PopupDirtyRectCount();

bool MakeDirectory(const std::u16string& path);

// Painting helpers.
void PaintWindowBackground(const CBigRect& rect);
void PaintWindowBackgroundColor(const CBigRect& rect, uint32_t rgb);
// On the main layer: fill with the colour (or the profile's kRGBBackground)
// and add the rectangle to the main dirty list.
void PaintRectColor(const CBigRect& rect, uint32_t rgb);
void PaintRectBackground(const CBigRect& rect);

// Each channel (c x (w XOR 0xFFFF) + 255 x w) >> 16, w the low 16 bits.
uint32_t LightenColor(uint32_t rgb, uint32_t weight);
// Each channel (c1 x (255 - a) + c2 x a) >> 8, a the low 8 bits.
uint32_t BlendColor(uint32_t rgb1, uint32_t rgb2, uint32_t weight);

// The GUI font slot of a layout font name; 1 for any name not known.
int32_t GetFontIndexByName(const std::u16string& name);

// Fills of the current context, limited to the clip rectangle (the fill
// rectangle when null). Colours are 0xRRGGBB.
// A gradient: for each pair of neighbouring stops a band of
// (stop[i+1] - stop[i]) x extent / 100 lines follows the previous band,
// every line mixed linearly from colour i to colour i + 1 (truncated);
// vertical runs over the height, otherwise over the width. At most ten
// stops are used; further ones are ignored.
void FillRoundedRectWithColors(const CBigRect& rect, const SGradientRecord& gradient);
void FillRoundedRectGradient(const CBigRect& rect, const int32_t* colors, int32_t count, const int32_t* stops,
                             bool vertical, const CBigRect* clip);
// Horizontal stripes from the top, height1 rows of colour 1 and height2
// rows of colour 2 in turn; rows nearer than d / 2 to the top or bottom
// edge are inset by the corner circle of diameter d.
void FillRoundedRectStriped(const CBigRect& rect, uint32_t color1, uint32_t color2, int32_t height1,
                            int32_t height2, int32_t unused, int32_t diameter, const CBigRect* clip);
