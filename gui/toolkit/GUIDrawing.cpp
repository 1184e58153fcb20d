/*
 * Draws the toolkit's shapes and text through the calling thread's current context and brings
 * finished areas to the window. Painting goes into an off-screen main or popup layer between
 * BeginLayerDraw and EndLayerDraw; AddDirtyRect notes the area, and FlushDirtyRects later copies
 * the noted areas into the window's framebuffer and presents them. Layers, fonts and clip lists
 * sit in one shared Globals, the current context and colours belong to each thread, and the dirty
 * lists have their own lock. Clip and popup changes end in ApplyClipping, which works out the clip
 * again from the lists. Clipping and flushing do nothing until SetWindowPresenter has supplied a
 * presenter.
 */
#include "gui/toolkit/GUIDrawing.h"

#include "core/Lock.h"
#include "core/TextConversion.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/ToolkitHooks.h"
#include "platform/Blit.h"
#include "platform/TextRenderer.h"
#include "platform/Window.h"
#include "platform/WindowPresenter.h"
#include "platform/ZeroPages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One popup's area and the clip rectangles pushed while it is selected. The owner pointer is only
// compared, as a key. Records are allocated singly, so the pointers in clipContexts stay valid
// when the popups vector grows.
struct PopupRecord {
    CBigRect rect;
    const void* owner = nullptr;
    std::vector<CBigRect> clips; // front first
};

struct FontSpec {
    int32_t index;
    const char* face;
    int32_t height;
    int32_t weight;
};

// Created in this order; 7 and 12 stay empty.
const FontSpec kFonts[] = {
    {0, "Arial", 12, 400},  {1, "Arial", 14, 700},  {2, "Arial", 14, 700},  {3, "Arial", 24, 400},
    {4, "Arial", 16, 700},  {5, "Arial", 16, 700},  {6, "System", 36, 700}, {8, "Arial", 9, 400},
    {9, "Arial", 12, 700},  {10, "Arial", 15, 700}, {11, "Arial", 15, 700}, {13, "Arial", 18, 700},
    {14, "Arial", 15, 700}, {15, "Arial", 15, 700},
};

struct Globals {
    platform::IWindowPresenter* presenter = nullptr;
    CDrawContext windowContext;
    bool hasWindowContext = false;
    std::unique_ptr<CGUISurface> mainLayer;
    std::unique_ptr<CGUISurface> popupLayer;
    // Brings in the first main layer's pages; joined before the layers
    // change or a message box forks (under the lock: either thread may).
    std::thread mainLayerPages;
    std::mutex mainLayerPagesLock;
    CGUISurface* currentLayer = nullptr;
    CDrawContext* popupLayerContext = nullptr;
    SRGB furtherColors[2] = {SRGB{255, 255, 255}, SRGB{0, 0, 0}};
    std::unique_ptr<CGUIFont> fonts[kGUIFontCount];
    // The fonts InitGUIGlobals named and no one has asked for yet: each is
    // made at its first use (the font configuration and the fonts' files
    // are still being read on a thread of their own while the first
    // managers, which draw no text, are made).
    const FontSpec* pendingFonts[kGUIFontCount] = {};
    // Replaced fonts stay alive until FreeGUIGlobals: a context may still
    // have one selected.
    std::vector<std::unique_ptr<CGUIFont>> retiredFonts;
    std::vector<CBigRect> baseClips;                  // front first
    std::vector<std::unique_ptr<PopupRecord>> popups; // lowest first
    std::vector<PopupRecord*> clipContexts;           // selected first

    // The destructor body runs before the members are destroyed, so the helper thread has finished
    // with the main layer before that layer goes.
    ~Globals() { JoinMainLayerPages(); }

    void JoinMainLayerPages()
    {
        // Held through the join, so a second caller waits until the helper is done instead of
        // joining the same thread twice. Once joined, later calls return at once.
        std::lock_guard<std::mutex> hold(mainLayerPagesLock);
        if (mainLayerPages.joinable())
            mainLayerPages.join();
    }
};

Globals& G()
{
    static Globals globals;
    return globals;
}

// What a thread draws with: its current context and colours. Each thread
// has its own, so a thread that draws into a surface of its own (the album
// art thread scaling a picture) never meets the GUI thread's.
struct DrawState {
    CDrawContext* current = nullptr;
    SRGB drawColor;
    SRGB backgroundColor;
    uint32_t penColor = 0;
};

// A new thread starts with no current context, and the drawing functions here do nothing for it
// until it has one.
DrawState& State()
{
    thread_local DrawState state;
    return state;
}

// The two dirty lists share one lock with a busy flag beside it.
struct DirtyLists {
    CLock lock;
    std::atomic<bool> busy{false};
    std::thread::id owner; // the GUI thread; written and read under the lock
    std::vector<CBigRect> main;
    std::vector<CBigRect> popup;
};

DirtyLists& Dirty()
{
    static DirtyLists lists;
    return lists;
}

std::atomic<bool> gControllerExists{false};

// Packs as 0x00RRGGBB: red 255, green 128, blue 0 gives 0xFF8000. UnpackRGB is the reverse.
inline uint32_t Pixel(const SRGB& c) { return static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b; }

inline platform::PixelRect ToPixelRect(const CBigRect& r) { return platform::PixelRect{r.left, r.top, r.right, r.bottom}; }

// Falls back to font 1 when the context has no font, and also when there is no context at all,
// which MeasureTextRect relies on. The result can still be null.
CGUIFont* ContextFont(CDrawContext* context)
{
    if (context != nullptr && context->GetFont() != nullptr)
        return context->GetFont();
    return GetFontByIndex(1);
}

// The intersection of a clip list, ANDed into the region.
void IntersectList(platform::CClipRegion& region, const std::vector<CBigRect>& list)
{
    // An empty list leaves the region as it was, while two rectangles that do not meet leave
    // nothing to draw in.
    for (const CBigRect& r : list)
        region.Intersect(ToPixelRect(r));
}

// The layers go; their pixels are handed over where asked for.
void DeleteLayers(platform::CSurface32* mainPixels = nullptr, platform::CSurface32* popupPixels = nullptr)
{
    Globals& g = G();
    // The helper writes into the main layer, so it must have ended before the pixels are taken or
    // the layer is deleted.
    AwaitMainLayerPages();
    CDrawContext*& current = State().current;
    // The contexts belong to the layers, so a current pointer to one of them would dangle after
    // the resets below. This clears the calling thread's pointer alone; another thread must not
    // have a layer's context current here.
    if (current != nullptr && ((g.mainLayer && current == g.mainLayer->GetContext()) ||
                               (g.popupLayer && current == g.popupLayer->GetContext())))
        current = nullptr;
    // The pixels have to be taken before the reset destroys the layer that holds them.
    if (mainPixels != nullptr && g.mainLayer)
        *mainPixels = g.mainLayer->TakePixels();
    if (popupPixels != nullptr && g.popupLayer)
        *popupPixels = g.popupLayer->TakePixels();
    g.mainLayer.reset();
    g.popupLayer.reset();
    g.currentLayer = nullptr;
    g.popupLayerContext = nullptr;
}

} // namespace

void AwaitMainLayerPages() { G().JoinMainLayerPages(); }

void InitGUIGlobals(const CBigRect& windowRect)
{
    Globals& g = G();
    g.baseClips.clear();
    g.popups.clear();
    g.clipContexts.clear();
    {
        DirtyLists& d = Dirty();
        std::lock_guard<CLock> guard(d.lock);
        // The calling thread becomes the one whose dirty rectangles may go to the popup layer, so
        // this function has to run on the GUI thread.
        d.owner = std::this_thread::get_id();
    }
    State().drawColor = SRGB{};
    State().backgroundColor = SRGB{};
    g.furtherColors[0] = SRGB{255, 255, 255};
    g.furtherColors[1] = SRGB{};
    State().penColor = 0;
    for (const FontSpec& spec : kFonts) {
        // Retires a font left from before and clears the pending entry, which is why the new entry
        // is set after this call and not before.
        SetFontByIndex(spec.index, nullptr);
        g.pendingFonts[spec.index] = &spec;
    }
    CreateWindowSurfaces(windowRect);
    // A window-sized main layer's pages come in on a helper while the
    // screens are built; the first draw into the layer would otherwise stop
    // for them. A message box (shown from a forked process) waits for it.
    CGUISurface* layer = g.mainLayer.get();
    // Four bytes a pixel, multiplied in 64 bits from the first factor on: a 1920 by 1080 layer
    // comes to 8294400 bytes.
    const int64_t bytes = layer ? int64_t{4} * layer->GetFrameWidth() * layer->GetFrameHeight() : 0;
    if (bytes >= static_cast<int64_t>(platform::kLargePageBytes)) {
        // Registered before the thread starts, so the helper never runs without the wait being in
        // place.
        platform::FinishBeforeMessageBoxes(&AwaitMainLayerPages);
        std::lock_guard<std::mutex> hold(g.mainLayerPagesLock);
        try {
            // Assigning over a thread that is still joinable would end the program;
            // CreateWindowSurfaces has just joined any earlier one through DeleteLayers. The
            // captured pointer stays valid because DeleteLayers joins again before it deletes the
            // layer.
            g.mainLayerPages = std::thread([layer] { layer->PrepareWholeWrite(); });
        } catch (const std::system_error&) {
            // The pages come in with the first writes.
        }
    }
}

void CreateWindowSurfaces(const CBigRect& windowRect)
{
    Globals& g = G();
    // Both answers are needed before DeleteLayers, which sets currentLayer to null. No current
    // layer counts as the main one, so the first call makes the main layer current.
    const bool mainWasCurrent = g.currentLayer == nullptr || g.currentLayer == g.mainLayer.get();
    const bool popupWasCurrent = g.currentLayer != nullptr && g.currentLayer == g.popupLayer.get();
    // Layers made again at the same size keep their memory (cleared): the
    // main layer's pages stay in, and a popup layer never drawn stays free.
    platform::CSurface32 mainPixels, popupPixels;
    DeleteLayers(&mainPixels, &popupPixels);
    g.mainLayer = std::make_unique<CGUISurface>(windowRect, std::move(mainPixels));
    g.popupLayer = std::make_unique<CGUISurface>(windowRect, std::move(popupPixels));
    g.popupLayerContext = g.popupLayer->GetContext();
    // A current layer that was neither of the two ends up as null, as it has no counterpart among
    // the new layers.
    g.currentLayer = popupWasCurrent ? g.popupLayer.get() : (mainWasCurrent ? g.mainLayer.get() : nullptr);
    // The window context is given the presenter's present framebuffer, so that it does not go on
    // drawing through the view it held before.
    if (g.presenter != nullptr)
        g.windowContext.SetTarget(g.presenter->GetFramebuffer());
}

void FreeGUIGlobals()
{
    Globals& g = G();
    g.baseClips.clear();
    g.popups.clear();
    g.clipContexts.clear();
    // The layers go before the fonts, since their contexts may still have one selected; the window
    // context outlives them and drops its font by hand in the next step.
    DeleteLayers();
    g.windowContext.SetFont(nullptr);
    for (auto& font : g.fonts)
        font.reset();
    // Without this a later GetFontByIndex would still find its entry and make the font anew.
    for (auto& pending : g.pendingFonts)
        pending = nullptr;
    g.retiredFonts.clear();
    State().current = nullptr;
    DirtyLists& d = Dirty();
    std::lock_guard<CLock> guard(d.lock);
    // Rectangles still waiting are dropped without being copied, as the layers they refer to are
    // gone.
    d.main.clear();
    d.popup.clear();
}

void SetWindowPresenter(platform::IWindowPresenter* presenter)
{
    Globals& g = G();
    // The window context is replaced below, so this thread must select it again afterwards through
    // SetCurrentDrawContext. A null presenter leaves GetWindowContext() returning null.
    if (State().current == &g.windowContext)
        State().current = nullptr;
    g.presenter = presenter;
    g.hasWindowContext = presenter != nullptr;
    g.windowContext = CDrawContext(presenter != nullptr ? presenter->GetFramebuffer() : platform::SurfaceView{});
}

CDrawContext* GetWindowContext()
{
    Globals& g = G();
    return g.hasWindowContext ? &g.windowContext : nullptr;
}

bool GetWindowPointerPosition(int32_t& x, int32_t& y)
{
    Globals& g = G();
    return g.presenter != nullptr && g.presenter->GetPointerPosition(x, y);
}

// Until this is set to true, FlushDirtyRects leaves the waiting rectangles in their lists; they
// are copied by a flush after that.
void SetApplicationControllerExists(bool exists) { gControllerExists.store(exists, std::memory_order_release); }

CDrawContext* GetCurrentDrawContext() { return State().current; }
void SetCurrentDrawContext(CDrawContext* context)
{
    Globals& g = G();
    // The presenter is told before the window context becomes current, because from then on
    // drawing calls write straight into its framebuffer.
    if (context != nullptr && context == &g.windowContext && g.presenter != nullptr)
        g.presenter->BeginFramebufferWrite();
    State().current = context;
}
CGUISurface* GetMainLayer() { return G().mainLayer.get(); }
CGUISurface* GetPopupLayer() { return G().popupLayer.get(); }
CGUISurface* GetCurrentLayer() { return G().currentLayer; }
void SetCurrentLayer(CGUISurface* layer) { G().currentLayer = layer; }

// Returns null when no layer is current, and the caller then skips both drawing and EndLayerDraw.
CDrawContext* BeginLayerDraw()
{
    CGUISurface* layer = G().currentLayer;
    if (layer == nullptr)
        return nullptr;
    layer->BeginDraw();
    return layer->GetContext();
}

void EndLayerDraw()
{
    // Looks the current layer up again, so the layer must not be switched between BeginLayerDraw
    // and this call, or the wrong one is ended.
    if (CGUISurface* layer = G().currentLayer)
        layer->EndDraw();
}

CGUIFont* GetFontByIndex(int32_t index)
{
    if (index < 0 || index >= kGUIFontCount)
        return nullptr;
    Globals& g = G();
    // The entry is cleared as it is read, so a font is made at most once: if creation yields null,
    // the slot stays null and later calls do not try again.
    if (const FontSpec* spec = std::exchange(g.pendingFonts[index], nullptr))
        g.fonts[index] = CreateGUIFont(spec->face, spec->height, spec->weight);
    return g.fonts[index].get();
}

void SetFontByIndex(int32_t index, std::unique_ptr<CGUIFont> font)
{
    // Index 7 is refused like one out of range, and the font passed in is destroyed on return.
    if (index < 0 || index >= kGUIFontCount || index == 7)
        return;
    Globals& g = G();
    // Cleared even when the new font is null; otherwise the next GetFontByIndex would make the
    // pending font over the one set here.
    g.pendingFonts[index] = nullptr;
    if (g.fonts[index])
        g.retiredFonts.push_back(std::move(g.fonts[index]));
    g.fonts[index] = std::move(font);
}

void SelectFontByIndex(int32_t index)
{
    CDrawContext* context = State().current;
    // Looked up before the context is checked, so a pending font is made even when there is
    // nothing to select it into. An empty slot leaves the context's font unchanged.
    CGUIFont* font = GetFontByIndex(index);
    if (context != nullptr && font != nullptr)
        context->SetFont(font);
}

std::unique_ptr<CGUIFont> CreateGUIFont(const std::string& face, int32_t height, int32_t weight)
{
    return platform::CFont::Create(face, height, weight);
}

std::vector<platform::FontFace> GUIFontFaces()
{
    std::vector<platform::FontFace> faces;
    // All are made at the first show. The first frame's texts are drawn in
    // fonts 1 (the default), 2, 10, 8 and 4, most of them in the first two:
    // their letters are rendered ahead.
    constexpr int32_t kFirstFrameFonts[] = {1, 2, 10, 8, 4};
    // One entry for each row of the table, so equal faces can repeat: fonts 1 and 2 are both Arial
    // 14 at weight 700.
    for (const FontSpec& spec : kFonts) {
        const bool warm = std::find(std::begin(kFirstFrameFonts), std::end(kFirstFrameFonts), spec.index) !=
                          std::end(kFirstFrameFonts);
        faces.push_back(platform::FontFace{spec.face, spec.weight, spec.height, warm});
    }
    return faces;
}

void SetDrawColor(const SRGB& color)
{
    // Without a current context the colour is not remembered either, so a context has to be
    // selected before its colours are set.
    if (State().current == nullptr)
        return;
    State().drawColor = color;
    // The pen colour is kept in step with the draw colour: lines and round rectangles read the
    // pen, plain fills read the draw colour.
    State().penColor = Pixel(color);
}

void SetTextColors(const SRGB& foreground, const SRGB* background)
{
    if (State().current == nullptr)
        return;
    // The two colours take different ways: the foreground reaches the context at once, while the
    // background waits in the thread's state until ApplyTextBackgroundColor hands it over.
    State().current->SetTextColor(Pixel(foreground));
    if (background != nullptr)
        State().backgroundColor = *background;
}

void ApplyTextBackgroundColor()
{
    if (State().current != nullptr)
        State().current->SetTextBackground(Pixel(State().backgroundColor));
}

void SetTextBackgroundTransparent(bool transparent)
{
    if (CDrawContext* context = State().current)
        context->SetTextBackgroundTransparent(transparent);
}

SRGB GetDrawColor() { return State().drawColor; }
SRGB GetBackgroundColor() { return State().backgroundColor; }

void FillRectCurrentColor(const CBigRect& rect)
{
    CDrawContext* context = State().current;
    if (context != nullptr)
        platform::FillRect(context->Target(), context->ClipForDrawing(), ToPixelRect(rect), Pixel(State().drawColor));
}

void InvertRectCurrent(const CBigRect& rect)
{
    CDrawContext* context = State().current;
    if (context != nullptr)
        platform::InvertRect(context->Target(), context->ClipForDrawing(), ToPixelRect(rect));
}

void FillRectBackgroundColor(const CBigRect& rect)
{
    CDrawContext* context = State().current;
    if (context != nullptr)
        platform::FillRect(context->Target(), context->ClipForDrawing(), ToPixelRect(rect),
                           Pixel(State().backgroundColor));
}

// Uses the pen colour, not the draw colour; SetDrawColor sets both to the same value.
void FillRoundRectCurrentColor(const CBigRect& rect, int32_t cornerWidth, int32_t cornerHeight)
{
    CDrawContext* context = State().current;
    if (context != nullptr)
        platform::FillRoundRect(context->Target(), context->ClipForDrawing(), ToPixelRect(rect), cornerWidth,
                                cornerHeight, State().penColor);
}

void MoveDrawPosition(int32_t x, int32_t y)
{
    if (CDrawContext* context = State().current)
        context->MoveTo(x, y);
}

void DrawLineTo(int32_t x, int32_t y)
{
    CDrawContext* context = State().current;
    if (context == nullptr)
        return;
    // A line that crosses the left edge is cut at x = 0: from -5 to 20 it starts at 0, and from 20
    // to -5 it ends there. The y values are kept as they are.
    int32_t x0 = context->PositionX();
    const int32_t y0 = context->PositionY();
    if (x0 < 0 && x > 0)
        x0 = 0;
    if (x < 0 && x0 > 0)
        x = 0;
    // Horizontal and vertical lines are passed on one pixel longer in their own direction: from
    // (2,5) to (10,5) the end given is 11. Slanted lines keep their end. The sum is made in 64
    // bits so that an end at INT32_MAX does not overflow before the clamp.
    int64_t endX = x, endY = y;
    if (x0 == x && y0 != y)
        endY += y > y0 ? 1 : -1;
    else if (y0 == y && x0 != x)
        endX += x > x0 ? 1 : -1;
    auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    platform::DrawLine(context->Target(), context->ClipForDrawing(), x0, y0, clamp32(endX), clamp32(endY),
                       State().penColor);
    // The position becomes the end without the extra pixel, so a following DrawLineTo starts
    // exactly where this line was meant to stop.
    context->MoveTo(x, y);
}

void BlendPixel(int32_t x, int32_t y, uint32_t color)
{
    CDrawContext* context = State().current;
    if (context != nullptr)
        platform::BlendPixel(context->Target(), context->ClipForDrawing(), x, y, color);
}

void UnpackRGB(uint32_t rgb, SRGB& out)
{
    out.r = static_cast<uint8_t>(rgb >> 16);
    out.g = static_cast<uint8_t>(rgb >> 8);
    out.b = static_cast<uint8_t>(rgb);
}

SRGB ToRGB(uint32_t rgb)
{
    SRGB out;
    UnpackRGB(rgb, out);
    return out;
}

// Gives 0 without a current context, unlike MeasureTextRect, which then measures in font 1.
int32_t GetTextWidth(const std::u16string& text)
{
    CDrawContext* context = State().current;
    if (context == nullptr)
        return 0;
    CGUIFont* font = ContextFont(context);
    return font != nullptr ? font->MeasureText(text) : 0;
}

int32_t DrawTextInRect(const std::u16string& text, const CBigRect& rect, uint32_t format)
{
    CDrawContext* context = State().current;
    if (context == nullptr)
        return 0;
    CGUIFont* font = ContextFont(context);
    if (font == nullptr)
        return 0;
    // A local copy, so whatever the text call does to its rectangle does not reach the caller.
    platform::PixelRect r = ToPixelRect(rect);
    const platform::TextColors colors{context->GetTextColor(), context->GetTextBackground(),
                                      !context->IsTextBackgroundTransparent()};
    return platform::DrawText(context->Target(), context->ClipForDrawing(), *font, text, r, format, colors);
}

// Of the rectangle passed in, just left and bottom are used: the result begins at the old bottom
// and runs down from there. With left 10, bottom 100, width 200 and a text height of 30 it becomes
// left 10, top 100, right 210, bottom 130, which lets blocks of text be stacked by passing the
// same rectangle again.
void MeasureTextRect(CBigRect& rect, int32_t width, const std::u16string& text)
{
    auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    rect.top = rect.bottom;
    rect.right = clamp32(int64_t(rect.left) + width);
    CGUIFont* font = ContextFont(State().current);
    int32_t height = 0;
    if (font != nullptr) {
        platform::PixelRect r = ToPixelRect(rect);
        // Nothing is drawn: the surface is empty and the flags ask for the size alone. The
        // returned height is what counts; the changed copy of the rectangle is dropped.
        height = platform::DrawText(platform::SurfaceView{}, nullptr, *font, text, r,
                                    platform::kTextCalcRect | platform::kTextWordBreak | platform::kTextExpandTabs |
                                        platform::kTextVCenter | platform::kTextNoPrefix,
                                    platform::TextColors{});
    }
    // Text that measures as nothing still takes up one line of the font. Without any font the
    // height stays 0.
    if (height == 0 && font != nullptr)
        height = font->Height();
    rect.bottom = clamp32(int64_t(rect.top) + height);
}

void PushClipRect(const CBigRect* rect)
{
    Globals& g = G();
    // Pushes go to the selected popup's own list, or to the base list when no popup is selected. A
    // push and its pop (a null rectangle) must therefore run under the same selection. A pop from
    // an empty list changes nothing.
    std::vector<CBigRect>& list = g.clipContexts.empty() ? g.baseClips : g.clipContexts.front()->clips;
    if (rect != nullptr)
        list.insert(list.begin(), *rect);
    else if (!list.empty())
        list.erase(list.begin());
    ApplyClipping();
}

// With a rectangle it stacks a new popup on top; with null it removes the owner's popup. If an
// owner has several, one call removes the lowest of them.
void SetPopupRect(const CBigRect* rect, const void* owner)
{
    Globals& g = G();
    if (rect != nullptr) {
        auto record = std::make_unique<PopupRecord>();
        record->rect = *rect;
        record->owner = owner;
        g.popups.push_back(std::move(record));
    } else {
        auto found = std::find_if(g.popups.begin(), g.popups.end(),
                                  [&](const std::unique_ptr<PopupRecord>& p) { return p->owner == owner; });
        if (found != g.popups.end()) {
            // A selected clip context of that popup goes with it.
            PopupRecord* gone = found->get();
            // Every selection of this popup is removed, since the same one can be selected more
            // than once and each pointer would dangle after the erase below.
            g.clipContexts.erase(std::remove(g.clipContexts.begin(), g.clipContexts.end(), gone),
                                 g.clipContexts.end());
            g.popups.erase(found);
        }
    }
    ApplyClipping();
}

bool HasPopupRects() { return !G().popups.empty(); }

// True just when a single popup holds the whole rectangle, with shared edges allowed. One lying
// across two adjoining popups counts as visible, which costs a needless draw but never leaves an
// area unpainted. The popup layer is never hidden.
bool HiddenUnderPopup(const CBigRect& rect)
{
    const Globals& g = G();
    if (g.currentLayer == nullptr || g.currentLayer != g.mainLayer.get())
        return false;
    for (const std::unique_ptr<PopupRecord>& popup : g.popups) {
        const CBigRect& p = popup->rect;
        if (rect.left >= p.left && rect.right <= p.right && rect.top >= p.top && rect.bottom <= p.bottom)
            return true;
    }
    return false;
}

// Selections form a stack: an owner puts its popup in front and null takes the front one away. An
// owner without a popup adds nothing, so the popup must be set with SetPopupRect first.
void SelectClipContext(const void* owner)
{
    Globals& g = G();
    if (owner != nullptr) {
        auto found = std::find_if(g.popups.begin(), g.popups.end(),
                                  [&](const std::unique_ptr<PopupRecord>& p) { return p->owner == owner; });
        if (found != g.popups.end())
            g.clipContexts.insert(g.clipContexts.begin(), found->get());
    } else if (!g.clipContexts.empty()) {
        g.clipContexts.erase(g.clipContexts.begin());
    }
    ApplyClipping();
}

void ApplyClipping()
{
    Globals& g = G();
    if (!g.hasWindowContext)
        return;
    // Changes the clip of the calling thread's context, or of the window when that thread has
    // none.
    CDrawContext* target = State().current != nullptr ? State().current : &g.windowContext;
    // The old clip is dropped whole and built again from the lists, since a region that has been
    // cut down cannot be widened.
    target->RemoveClip();
    // Popup rectangles are cut from the popup layer when it is the target,
    // otherwise from the window (where the main layer is copied).
    CDrawContext* excludeFrom =
        (g.popupLayerContext != nullptr && target == g.popupLayerContext) ? g.popupLayerContext : &g.windowContext;
    size_t firstExcluded = 0;
    if (g.clipContexts.empty()) {
        if (!g.baseClips.empty())
            IntersectList(target->Clip(), g.baseClips);
    } else {
        PopupRecord* selected = g.clipContexts.front();
        IntersectList(target->Clip(), selected->clips);
        // Starts at the end, so no popup is cut out unless the loop finds the selected one. With
        // popups A, B and C stacked in that order and B selected, C alone is cut out; with no
        // selection all three are.
        firstExcluded = g.popups.size();
        for (size_t i = 0; i < g.popups.size(); ++i)
            if (g.popups[i].get() == selected) {
                firstExcluded = i + 1; // only the popups stacked above it
                break;
            }
    }
    for (size_t i = firstExcluded; i < g.popups.size(); ++i)
        excludeFrom->Clip().Exclude(ToPixelRect(g.popups[i]->rect));
}

void AddDirtyRect(const CBigRect* rect)
{
    if (rect == nullptr)
        return;
    DirtyLists& d = Dirty();
    std::lock_guard<CLock> guard(d.lock);
    d.busy.store(true, std::memory_order_relaxed);
    // Only the GUI thread knows which layer is current; any other thread's
    // rectangle belongs to the main layer.
    const bool guiThread = std::this_thread::get_id() == d.owner;
    // The thread test comes first, so other threads do not read the current layer, which the GUI
    // thread may be changing.
    const bool popup = guiThread && G().currentLayer != nullptr && G().currentLayer == G().popupLayer.get();
    std::vector<CBigRect>& list = popup ? d.popup : d.main;
    const CBigRect& r = *rect;
    // Drops exact repeats only, so an element that is repainted often before a flush is listed
    // once. Rectangles inside larger ones are left for MarkCoveredRects.
    const bool listed = std::any_of(list.begin(), list.end(), [&r](const CBigRect& other) {
        return other.top == r.top && other.bottom == r.bottom && other.left == r.left && other.right == r.right;
    });
    if (!listed)
        list.push_back(r);
    d.busy.store(false, std::memory_order_relaxed);
}

void MarkCoveredRects(const std::vector<CBigRect>& rects, std::vector<bool>& covered)
{
    const size_t count = rects.size();
    // Sized even when returning early, because the caller reads one flag for each rectangle.
    covered.assign(count, false);
    if (count < 2)
        return;
    // Largest first: a container's rectangle is met before those of the
    // elements inside it. Equal areas keep their order, so of equal
    // rectangles the first stays. Each is tested against the largest ones
    // kept so far only (the containers): one missed is copied on its own.
    constexpr size_t kContainersTested = 16;
    std::vector<std::pair<int64_t, size_t>> order(count);
    for (size_t i = 0; i < count; ++i) {
        const CBigRect& r = rects[i];
        // The area is negated so that the ascending sort puts the largest first, and the index
        // settles ties. A 10 by 10 rectangle at index 0 and a 100 by 100 one at index 1 sort as
        // {-10000, 1}, {-100, 0}. Empty rectangles get 0 and come last.
        order[i] = {r.IsEmpty() ? 0 : -(r.Width() * r.Height()), i};
    }
    std::sort(order.begin(), order.end());
    struct Edges {
        int32_t top, bottom, left, right;
    } kept[kContainersTested];
    size_t keptCount = 0;
    for (const auto& entry : order) {
        const CBigRect& r = rects[entry.second];
        bool inside = false;
        // Shared edges count as inside, so a rectangle equal to a kept one is covered too.
        for (size_t k = 0; k < keptCount && !inside; ++k)
            inside = kept[k].left <= r.left && kept[k].top <= r.top && kept[k].right >= r.right &&
                     kept[k].bottom >= r.bottom;
        // Once sixteen are kept, a further rectangle is neither marked nor kept. It is still
        // copied, so the limit costs at most a double copy and never a missing one.
        if (inside)
            covered[entry.second] = true;
        else if (keptCount < kContainersTested)
            kept[keptCount++] = {r.top, r.bottom, r.left, r.right};
    }
}

// Returns how many listed rectangles were taken, with the covered ones included, so the number can
// be higher than that of the copies made. Leaves the calling thread without a current context
// whenever there was something waiting.
int32_t FlushDirtyRects()
{
    Globals& g = G();
    if (!g.hasWindowContext)
        return 0;
    DirtyLists& d = Dirty();
    std::vector<platform::PixelRect> presented;
    int32_t copied = 0;
    std::vector<bool> covered;
    auto takeList = [&](std::vector<CBigRect>& list, CGUISurface* layer) {
        // The lock is held while the list is copied and cleared, so a rectangle added meanwhile by
        // another thread waits for the next flush instead of being cleared uncopied.
        std::lock_guard<CLock> guard(d.lock);
        // Returns before the list is cleared, so nothing is lost while the controller does not
        // exist.
        if (!gControllerExists.load(std::memory_order_acquire))
            return;
        // A rectangle inside another of the same list is copied with that
        // one, from the same layer under the same clip.
        MarkCoveredRects(list, covered);
        for (size_t i = 0; i < list.size(); ++i) {
            ++copied;
            if (covered[i])
                continue;
            if (layer != nullptr)
                layer->DrawPart(0, 0, list[i]);
            presented.push_back(ToPixelRect(list[i]));
        }
        list.clear();
    };
    bool mainWaiting, popupWaiting;
    {
        // This lock covers the look at the lists and is let go before takeList locks for itself. A
        // list found empty here is left for the next flush, even if it fills in between.
        std::lock_guard<CLock> guard(d.lock);
        mainWaiting = !d.main.empty();
        popupWaiting = !d.popup.empty();
    }
    // Announced once ahead of both copies, and not at all when neither list has anything to write.
    if ((mainWaiting || popupWaiting) && g.presenter != nullptr)
        g.presenter->BeginFramebufferWrite();
    if (mainWaiting) {
        State().current = &g.windowContext; // keeps the window's clip: the popups are cut out
        takeList(d.main, g.mainLayer.get());
        State().current = nullptr;
    }
    if (popupWaiting) {
        State().current = &g.windowContext;
        g.windowContext.SaveState();
        // The window's clip has the popups cut out, which would stop the popup layer's own pixels
        // from being copied. It is taken away for this list and restored afterwards for the next
        // main layer copy.
        g.windowContext.RemoveClip();
        takeList(d.popup, g.popupLayer.get());
        g.windowContext.RestoreState();
        State().current = nullptr;
    }
    // Runs after the list lock has been released, so other threads can add rectangles while the
    // window is being updated.
    if (g.presenter != nullptr && !presented.empty()) {
        const platform::PixelRect bounds = g.windowContext.Target().Bounds();
        std::vector<platform::PixelRect> visible;
        for (const platform::PixelRect& r : presented) {
            // Cut to the framebuffer, since listed rectangles may reach past the window; those
            // wholly outside are dropped.
            const platform::PixelRect v = platform::IntersectRects(r, bounds);
            if (!platform::IsEmptyRect(v))
                visible.push_back(v);
        }
        if (!visible.empty())
            g.presenter->Present(visible.data(), visible.size());
    }
    return copied;
}

// Shows what is already in the framebuffer, for code that drew straight into the window context.
// No layer is copied and the dirty lists are not touched.
void PresentWindowRect(const CBigRect& rect)
{
    Globals& g = G();
    if (g.presenter == nullptr || !g.hasWindowContext)
        return;
    const platform::PixelRect visible = platform::IntersectRects(ToPixelRect(rect), g.windowContext.Target().Bounds());
    if (!platform::IsEmptyRect(visible))
        g.presenter->Present(&visible, 1);
}

size_t MainDirtyRectCount()
{
    std::lock_guard<CLock> guard(Dirty().lock);
    return Dirty().main.size();
}

size_t PopupDirtyRectCount()
{
    std::lock_guard<CLock> guard(Dirty().lock);
    return Dirty().popup.size();
}

bool MakeDirectory(const std::u16string& path)
{
    std::error_code error;
    // True only when the directory was newly made: one that already exists gives false without an
    // error, and a missing parent makes the call fail.
    return std::filesystem::create_directory(std::filesystem::u8path(WideToUtf8(path)), error) && !error;
}

void PaintWindowBackground(const CBigRect& rect)
{
    PaintWindowBackgroundColor(rect, GetColorManager().GetColor(0));
}

void PaintWindowBackgroundColor(const CBigRect& rect, uint32_t rgb)
{
    // With no current layer nothing is painted and nothing is marked dirty.
    if (BeginLayerDraw() == nullptr)
        return;
    SetDrawColor(ToRGB(rgb));
    FillRectCurrentColor(rect);
    EndLayerDraw();
    // Marked while the layer just painted is still current, because AddDirtyRect picks the list by
    // the current layer.
    AddDirtyRect(&rect);
}

void PaintRectColor(const CBigRect& rect, uint32_t rgb)
{
    Globals& g = G();
    CGUISurface* previous = g.currentLayer;
    // Makes the main layer current for both the fill and the dirty mark, whichever layer the
    // caller was using, and puts the caller's layer back afterwards.
    g.currentLayer = g.mainLayer.get();
    PaintWindowBackgroundColor(rect, rgb);
    g.currentLayer = previous;
}

void PaintRectBackground(const CBigRect& rect) { PaintRectColor(rect, GetColorManager().GetColor(0)); }

uint32_t LightenColor(uint32_t rgb, uint32_t weight)
{
    // Mixes each channel with 255 by a 16-bit weight; higher bits of the weight are ignored. The
    // XOR gives 0xFFFF minus the weight. For channel 128 and weight 0x8000: (128 * 32767 + 255 *
    // 32768) >> 16 = 191. The shift rounds down.
    const uint32_t w = weight & 0xFFFFu;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (rgb >> shift) & 0xFFu;
        out |= (((c * (w ^ 0xFFFFu) + 255u * w) >> 16) & 0xFFu) << shift;
    }
    return out;
}

uint32_t BlendColor(uint32_t rgb1, uint32_t rgb2, uint32_t weight)
{
    // A weight of 0 leans to the first colour and 255 to the second; only the low eight bits
    // count, so 256 acts as 0. Channels 200 and 100 at weight 128 give (200 * 127 + 100 * 128) >>
    // 8 = 149.
    const uint32_t a = weight & 0xFFu;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c1 = (rgb1 >> shift) & 0xFFu, c2 = (rgb2 >> shift) & 0xFFu;
        out |= (((c1 * (255 - a) + c2 * a) >> 8) & 0xFFu) << shift;
    }
    return out;
}

int32_t GetFontIndexByName(const std::u16string& name)
{
    static const struct {
        const char16_t* name;
        int32_t index;
    } kNames[] = {
        {u"font_1_header", 0},        {u"font_1", 1},          {u"font_1_bold", 2},
        {u"font_time1", 3},           {u"font_songinfo1", 4},  {u"font_songinfo_resizable", 5},
        {u"font_pong", 6},            {u"font_1_italic", 7},   {u"font_1_big", 8},
        {u"font_big_time", 9},        {u"font_library_resizable", 10}, {u"font_effects_current", 13},
        {u"font_effects_source", 14}, {u"font_effects_cue", 15},
    };
    // The match is exact, including case, and an unknown name gets the default font 1. The italic
    // name leads to slot 7, which stays empty, so selecting it leaves the context's font
    // unchanged.
    for (const auto& entry : kNames)
        if (name == entry.name)
            return entry.index;
    return 1;
}

namespace {

// The drawing region of a fill: the context's clip and the clip rectangle
// (the fill rectangle itself when none is given).
platform::CClipRegion FillRegion(CDrawContext& context, const CBigRect& rect, const CBigRect* clip)
{
    // Works on a copy, so a fill never narrows the context's own clip.
    platform::CClipRegion region = context.Clip();
    region.Intersect(ToPixelRect(clip != nullptr ? *clip : rect));
    return region;
}

} // namespace

void FillRoundedRectWithColors(const CBigRect& rect, const SGradientRecord& gradient)
{
    // The layout's gradients run from top to bottom.
    FillRoundedRectGradient(rect, gradient.colors, gradient.count, gradient.stops, true, nullptr);
}

// Paints one line of pixels at a time, across the gradient's direction, and mixes the colour for
// each line. Stops are percentages of the extent and should rise; a pair that does not rise paints
// nothing and does not move the start. The outline comes from the clip region alone.
void FillRoundedRectGradient(const CBigRect& rect, const int32_t* colors, int32_t count, const int32_t* stops,
                             bool vertical, const CBigRect* clip)
{
    CDrawContext* context = State().current;
    if (context == nullptr || colors == nullptr || stops == nullptr || count < 2)
        return;
    count = std::min(count, platform::kMaxGradientStops); // at most ten stops; more are ignored
    const platform::CClipRegion region = FillRegion(*context, rect, clip);
    const int64_t extent = vertical ? rect.Height() : rect.Width();
    int64_t start = vertical ? rect.top : rect.left;
    for (int32_t i = 0; i + 1 < count; ++i) {
        // Rounded down to whole lines: stops 0, 50 and 100 over 30 lines give two segments of 15,
        // while half of 33 lines is 16.
        const int64_t length = (static_cast<int64_t>(stops[i + 1]) - stops[i]) * extent / 100;
        for (int64_t k = 0; k < length; ++k) {
            uint32_t color = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int64_t a = (static_cast<uint32_t>(colors[i]) >> shift) & 0xFF;
                const int64_t b = (static_cast<uint32_t>(colors[i + 1]) >> shift) & 0xFF;
                // From 0 to 200 over 10 lines the channel takes 0, 20, 40 and so on up to 180; the
                // value 200 itself is the first line of the next segment. The length is at least 1
                // inside this loop, so the division is always defined.
                color |= static_cast<uint32_t>(a + (b - a) * k / length) << shift;
            }
            const int64_t line = start + k;
            // Lines outside the 32-bit range are skipped. INT32_MAX itself is left out too,
            // because the pixel rectangle needs the line plus one.
            if (line < INT32_MIN || line >= INT32_MAX)
                continue;
            const int32_t at = static_cast<int32_t>(line);
            const platform::PixelRect pixels = vertical ? platform::PixelRect{rect.left, at, rect.right, at + 1}
                                                        : platform::PixelRect{at, rect.top, at + 1, rect.bottom};
            platform::FillRect(context->Target(), &region, pixels, color);
        }
        if (length > 0)
            start += length;
    }
}

// Fills with alternating stripes from the top down, beginning with the first colour, and shortens
// the rows near the top and bottom to round the corners. The unnamed parameter has no effect.
void FillRoundedRectStriped(const CBigRect& rect, uint32_t color1, uint32_t color2, int32_t height1,
                            int32_t height2, int32_t, int32_t diameter, const CBigRect* clip)
{
    CDrawContext* context = State().current;
    if (context == nullptr || rect.IsEmpty())
        return;
    const platform::CClipRegion region = FillRegion(*context, rect, clip);
    // At least one row for each stripe; a height of 0 would leave the row where it is and the loop
    // would never end.
    const int64_t h1 = std::max(height1, 1), h2 = std::max(height2, 1);
    const double r = std::max(diameter, 0) / 2.0;
    int32_t row = rect.top;
    int64_t stripe = 0;
    while (row < rect.bottom) {
        const bool first = stripe % 2 == 0;
        // The last stripe is cut off at the bottom edge, and the 64-bit sum keeps a very large
        // stripe height from overflowing.
        const int64_t end = std::min<int64_t>(rect.bottom, row + (first ? h1 : h2));
        const uint32_t color = (first ? color1 : color2) & 0x00FFFFFFu;
        for (int32_t y = row; y < end; ++y) {
            // Rows closer than r to the top or bottom edge are inset by the
            // corner circle.
            int32_t inset = 0;
            const double fromTop = y - rect.top, fromBottom = rect.bottom - 1 - y;
            const double near = std::min(fromTop, fromBottom);
            if (r > 0.0 && near < r) {
                // Measures how far the row lies from the circle's centre line and takes the inset
                // from the circle there. With diameter 10 (r = 5), the outermost row has d = 5 and
                // inset 5, the next d = 4 and inset 2, and the third d = 3 and inset 1.
                const double d = r - near;
                inset = static_cast<int32_t>(r - std::sqrt(std::max(0.0, r * r - d * d)));
            }
            platform::FillRect(context->Target(), &region,
                               platform::PixelRect{rect.left + inset, y, rect.right - inset, y + 1}, color);
        }
        row = static_cast<int32_t>(end);
        ++stripe;
    }
}
