/*
 * Scrolls a CGUIScrolledWindow by moving its content rectangle behind a fixed view rectangle.
 * Presses, drags, repeat messages and calls such as EnsureVisible work out a new content position
 * and hand it to PlaceContent; FitContentToView keeps it within its limits, and UpdateThumb then
 * derives the thumb from the result. The content position is thus the real state and the thumb
 * follows it, even during a drag. All bars share a single repeat task for held presses, so one bar
 * at a time can own it.
 */
#include "gui/toolkit/GUIScrollBar.h"

#include "core/LibraryDisplaySettings.h"
#include "core/PollingTask.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIScrolledWindow.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"

#include <algorithm>
#include <cmath>

namespace {

// The three colours are looked up at each use, so a scheme change needs nothing but a redraw for
// them; the arrow images keep their tint and have to be made again.
uint32_t TrackColor() { return NamedColor(u"kRGBScrollBarTrackColor"); }
uint32_t BarColor() { return NamedColor(u"kRGBScrollBarBarColor"); }
uint32_t EndColor() { return NamedColor(u"kRGBScrollBarEndColor"); }

// The one repeat of a held press in the whole program, and the bar it
// belongs to.
struct SSharedRepeat {
    std::unique_ptr<CPollingTask> task;
    CGUIScrollBar* owner = nullptr;
};
SSharedRepeat& SharedRepeat()
{
    static SSharedRepeat repeat;
    return repeat;
}

// Halves go upward for negative values too: 2.5 gives 3, -2.5 gives -2.
int32_t RoundHalfUp(double value) { return static_cast<int32_t>(std::floor(value + 0.5)); }

void OffsetAlong(CBigRect& r, bool vertical, int32_t delta)
{
    if (vertical) {
        r.top += delta;
        r.bottom += delta;
    } else {
        r.left += delta;
        r.right += delta;
    }
}

} // namespace

// ---- CGUIScrollEnd ----

CGUIScrollEnd::CGUIScrollEnd()
{
    m_rect = CBigRect(0, kDiameter, 0, kDiameter);
    const double r = kDiameter / 2.0;
    for (int32_t row = 0; row < kDiameter; ++row) {
        const double y = row + 0.5 - r;
        for (int32_t column = 0; column < kDiameter; ++column) {
            const double x = column + 0.5 - r;
            // Coverage falls from 1 to 0 across one pixel at the rim. A pixel centre exactly on
            // the circle gets 0.5, stored as 127; half a pixel further in it is 255, half a pixel
            // further out 0.
            const double coverage = std::clamp(r - std::sqrt(x * x + y * y) + 0.5, 0.0, 1.0);
            m_mask[static_cast<size_t>(row * kDiameter + column)] = static_cast<uint8_t>(coverage * 255.0);
        }
    }
}

uint8_t CGUIScrollEnd::Coverage(int32_t column, int32_t row) const
{
    if (column < 0 || row < 0 || column >= kDiameter || row >= kDiameter)
        return 0;
    return m_mask[static_cast<size_t>(row * kDiameter + column)];
}

// Draws half of the round mask in one of two ways. With blend, the old pixel is ignored: the track
// colour fills the circle and color the corners around it, which rounds off an end box. Without
// blend, the bar colour is laid over the pixels already there and color is not used.
void CGUIScrollEnd::DrawHalf(int32_t x, int32_t y, EHalf half, bool blend, uint32_t color)
{
    // Where the pixels go: the own surface (placed at the element), else the
    // current drawing context in window coordinates.
    platform::SurfaceView target;
    const platform::CClipRegion* clip = nullptr;
    int32_t originX = 0;
    int32_t originY = 0;
    // An own surface starts at the element's corner, so window coordinates are shifted by it. The
    // shared context needs no shift but brings a clip region.
    if (CGUISurface* own = GetOwnSurface(); own && own->GetContext()) {
        target = own->GetContext()->Target();
        originX = m_rect.left;
        originY = m_rect.top;
    } else if (CDrawContext* context = GetCurrentDrawContext()) {
        target = context->Target();
        clip = context->ClipForDrawing();
    }
    if (!target.IsValid())
        return;
    const int32_t half5 = kDiameter / 2;
    // The right and bottom halves read the mask from its middle on, but are still placed with
    // their first pixel at x, y.
    const int32_t firstColumn = half == kRightHalf ? half5 : 0;
    const int32_t columns = half == kLeftHalf || half == kRightHalf ? half5 : kDiameter;
    const int32_t firstRow = half == kBottomHalf ? half5 : 0;
    const int32_t rows = half == kTopHalf || half == kBottomHalf ? half5 : kDiameter;
    const uint32_t track = TrackColor();
    const uint32_t bar = BarColor();
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t px = x + c - originX;
            const int32_t py = y + r - originY;
            if (px < 0 || py < 0 || px >= target.width || py >= target.height)
                continue;
            if (clip && !clip->Contains(px, py))
                continue;
            const uint32_t mask = Coverage(firstColumn + c, firstRow + r);
            uint32_t& pixel = target.Row(py)[px];
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                uint32_t value;
                if (blend) {
                    // The weights add up to 255 while the division is by 256, so results come out
                    // slightly low: a full 255 channel becomes 254. They cannot overflow a byte.
                    value = (mask * ((track >> shift) & 0xFF) + (255 - mask) * ((color >> shift) & 0xFF)) / 256;
                } else {
                    value = (((pixel >> shift) & 0xFF) * (255 - mask) + ((bar >> shift) & 0xFF) * mask) / 256;
                }
                out |= (value & 0xFF) << shift;
            }
            // The pixel's top byte stays as it was.
            pixel = (pixel & 0xFF000000u) | out;
        }
    }
}

// ---- CGUIScrollBar ----

CGUIScrollBar::CGUIScrollBar(const CBigRect& rect, int32_t orientation)
    : m_orientation(orientation == kHorizontal ? kHorizontal : kVertical)
{
    m_rect = rect;
    m_end = std::make_unique<CGUIScrollEnd>();
    // The images come before UpdateThumb, which needs their extents to lay out the arrows and the
    // track.
    MakeArrowImages();
    m_arrowStep = GetLibraryRowHeight();
    UpdateThumb();
    RegisterMessageReceiver(kUpdateColors, this);
}

CGUIScrollBar::~CGUIScrollBar()
{
    // The shared task carries this pointer as its owner and message data, so it has to stop before
    // the bar is gone. Another bar's repeat is left running.
    if (SharedRepeat().owner == this)
        StopRepeat();
    if (m_pollingRegistered)
        UnregisterMessageReceiver(kPollingTask, this);
    UnregisterMessageReceiver(kUpdateColors, this);
}

// Slots 0 and 1 are the first arrow held and at rest, 2 and 3 the second. A missing image leaves
// its slot null, which drawing skips, and counts as extent 0.
void CGUIScrollBar::MakeArrowImages()
{
    static const char16_t* const kVerticalNames[4] = {u"LeftArrowON.png", u"LeftArrowOFF.png", u"RightArrowON.png",
                                                      u"RightArrowOFF.png"};
    static const char16_t* const kHorizontalNames[4] = {u"UPArrowON.png", u"UPArrowOFF.png", u"DownArrowON.png",
                                                        u"DownArrowOFF.png"};
    const char16_t* const* names = IsVertical() ? kVerticalNames : kHorizontalNames;
    const uint32_t tint = EndColor();
    for (size_t i = 0; i < m_arrows.size(); ++i) {
        const CSkinImage* image = FindSkinImage(names[i]);
        m_arrows[i] = image ? std::make_unique<CGUIImage>(image, tint) : nullptr;
    }
    auto extent = [this](size_t index) {
        const CGUIImage* image = m_arrows[index].get();
        if (!image)
            return 0;
        const CBigRect r = image->GetRect();
        return IsVertical() ? r.bottom - r.top : r.right - r.left;
    };
    m_firstExtent = extent(0);
    m_secondExtent = extent(2);
}

void CGUIScrollBar::SetScrolledElement(CGUIScrolledWindow* window)
{
    m_scrolled = window;
    UpdateThumb();
}

bool CGUIScrollBar::Inside(const CBigRect& r, const SGUIPoint& p)
{
    return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
}

// Lengthens a rectangle along the axis so that the round caps drawn beyond its ends can be hit as
// well.
CBigRect CGUIScrollBar::Zone(const CBigRect& r) const
{
    CBigRect zone = r;
    if (IsVertical()) {
        zone.top -= kCapReach;
        zone.bottom += kCapReach;
    } else {
        zone.left -= kCapReach;
        zone.right += kCapReach;
    }
    return zone;
}

void CGUIScrollBar::SetSize(int32_t width, int32_t height)
{
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
    UpdateThumb();
}

// ---- geometry ----

void CGUIScrollBar::UpdateThumb()
{
    const int32_t T = m_rect.top, B = m_rect.bottom, L = m_rect.left, R = m_rect.right;
    const int32_t a1 = m_firstExtent, a2 = m_secondExtent;
    if (IsVertical()) {
        // Both arrows sit at the far end. For a bar from 0 to 200 with arrows of 16, the track is
        // 10..158, the first arrow 167..183 and the second 184..200; the 10 pixels at each end of
        // the track belong to the end boxes.
        m_track = CBigRect(T + 10, B - a2 - a1 - 10, L, R);
        m_firstArrow = CBigRect(B - a2 - a1 - 1, B - a2 - 1, L + 1, R + 1);
        m_secondArrow = CBigRect(B - a2, B, L + 1, R + 1);
    } else {
        m_track = CBigRect(T, B, L + 10, R - a2 - a1 - 10);
        m_firstArrow = CBigRect(T + 1, B + 1, R - a2 - a1 - 1, R - a2 - 1);
        m_secondArrow = CBigRect(T + 1, B + 1, R - a2, R);
    }
    const CBigRect old = m_thumb;
    int64_t c = 0, v = 0;
    int32_t contentStart = 0, viewStart = 0;
    if (m_scrolled) {
        const CBigRect content = m_scrolled->GetRect();
        const CBigRect view = m_scrolled->GetViewRect();
        c = End(content) - Start(content);
        v = End(view) - Start(view);
        contentStart = Start(content);
        viewStart = Start(view);
        // Empty space shown after the content counts as content here, so the thumb's length and
        // place allow for it.
        if (m_trailingSpace && !IsVertical() && content.right < view.right)
            c += view.right - content.right;
    }
    // Nothing to scroll: the thumb fills the track. The tests for zero also keep the divisions
    // below from dividing by zero.
    if (!m_scrolled || c < v || c == 0 || v == 0) {
        m_thumb = IsVertical() ? CBigRect(m_track.top, m_track.bottom, m_track.left + 1, m_track.right - 1)
                               : CBigRect(m_track.top + 1, m_track.bottom - 1, m_track.left, m_track.right);
    } else {
        const int64_t t = End(m_track) - Start(m_track);
        // Thumb length is to track length as view is to content, and the offset is the scrolled
        // share of what is left. With content 1000, view 250 and track 148 the length is 37;
        // scrolled by 250, the offset is 250 * 111 / 750 = 37. No minimum applies: very long
        // content can give length 0, leaving just the caps.
        const int32_t m = RoundHalfUp(static_cast<double>(v) * static_cast<double>(t) / static_cast<double>(c));
        const int32_t o = c == v ? 0
                                 : RoundHalfUp(static_cast<double>(viewStart - contentStart) *
                                               static_cast<double>(t - m) / static_cast<double>(c - v));
        if (IsVertical())
            m_thumb = CBigRect(m_track.top + o, std::min(m_track.bottom, m_track.top + o + m), L + 1, R - 1);
        else
            m_thumb = CBigRect(T + 1, B - 1, m_track.left + o, std::min(m_track.right, m_track.left + o + m));
    }
    if (!(m_thumb == old))
        m_dirty = true;
}

// Changes the rectangle passed in and reports whether it moved; the window itself is not touched.
// With a view of 0..100, content at 20..320 goes to 0..300, short content at -10..50 goes to
// 0..60, and content at -250..50 goes to -200..100. The last pull is left out for a horizontal bar
// with trailing space.
bool CGUIScrollBar::FitContentToView(CBigRect& content, const CBigRect& view) const
{
    const bool vertical = IsVertical();
    const int32_t extent = End(content) - Start(content);
    const int32_t viewExtent = End(view) - Start(view);
    bool moved = false;
    if (Start(view) < Start(content)) {
        OffsetAlong(content, vertical, Start(view) - Start(content));
        moved = true;
    }
    if (extent < viewExtent && Start(content) < Start(view)) {
        OffsetAlong(content, vertical, Start(view) - Start(content));
        moved = true;
    }
    const bool keepTrailing = !vertical && m_trailingSpace;
    if (!keepTrailing && extent >= viewExtent && End(content) < End(view)) {
        OffsetAlong(content, vertical, End(view) - End(content));
        moved = true;
    }
    return moved;
}

// Brings the content back within its limits after a change made elsewhere. The thumb is worked out
// again even if nothing moved, because the content or view size may have changed.
void CGUIScrollBar::ClampContent()
{
    if (!m_scrolled)
        return;
    CBigRect content = m_scrolled->GetRect();
    if (FitContentToView(content, m_scrolled->GetViewRect()))
        m_scrolled->SetBounds(content.left, content.top, content.right - content.left, content.bottom - content.top);
    UpdateThumb();
}

// Expects m_scrolled to be set; its callers check that first.
void CGUIScrollBar::PlaceContent(const CBigRect& content, bool resize)
{
    m_scrolled->MoveTo(content.left, content.top);
    if (resize)
        m_scrolled->SetSize(content.right - content.left, content.bottom - content.top);
}

void CGUIScrollBar::ScrollContentBy(int32_t dx, int32_t dy)
{
    if (!m_scrolled)
        return;
    const CBigRect before = m_scrolled->GetRect();
    CBigRect content(before.top + dy, before.bottom + dy, before.left + dx, before.right + dx);
    FitContentToView(content, m_scrolled->GetViewRect());
    // At the limit the fitted rectangle equals the old one, so neither a redraw nor a new thumb is
    // caused.
    if (content == before)
        return;
    m_scrolled->SetDirty(true);
    PlaceContent(content, true);
    UpdateThumb();
}

// A positive delta moves the content toward larger coordinates and so shows what lies nearer its
// start; a negative one goes toward the end. Expects m_scrolled to be set.
void CGUIScrollBar::MoveContentAlongAxis(int32_t delta)
{
    CBigRect content = m_scrolled->GetRect();
    const CBigRect view = m_scrolled->GetViewRect();
    if (!IsVertical() && delta < 0) {
        // Toward the end no further than the content's end.
        delta = -std::min(-delta, std::max(0, content.right - view.right));
    }
    OffsetAlong(content, IsVertical(), delta);
    FitContentToView(content, view);
    PlaceContent(content, true);
}

void CGUIScrollBar::ScrollStep(bool towardStart)
{
    if (!m_scrolled || m_arrowStep < 1)
        return;
    MoveContentAlongAxis(towardStart ? m_arrowStep : -m_arrowStep);
    // Each step is one pixel longer than the last, so a held arrow speeds up: from a row height of
    // 16 the steps are 16, 17, 18. MouseDown sets it back to the row height.
    ++m_arrowStep;
    UpdateThumb();
    m_dirty = true;
}

void CGUIScrollBar::ScrollPage(bool towardStart)
{
    if (!m_scrolled)
        return;
    const CBigRect view = m_scrolled->GetViewRect();
    const int32_t viewExtent = End(view) - Start(view);
    if (viewExtent < kMinimumPageView)
        return;
    // A page is shorter than the view by the overlap, so a strip of the old page stays visible.
    // The size check above rejects views too small for paging.
    const int32_t page = viewExtent - kPageOverlap;
    MoveContentAlongAxis(towardStart ? page : -page);
    UpdateThumb();
}

// start and end are positions as they are at the call, in the same coordinates as the view. Both
// corrections therefore begin from the content rectangle at the call, not from one the first may
// have moved. If the range sticks out at both sides, the second wins and its end is shown. With a
// view of 0..100, a range of 120..140 moves the content by -40.
void CGUIScrollBar::EnsureVisible(int32_t start, int32_t end)
{
    if (!m_scrolled)
        return;
    const CBigRect view = m_scrolled->GetViewRect();
    const CBigRect atCall = m_scrolled->GetRect();
    if (start < Start(view)) {
        CBigRect content = atCall;
        OffsetAlong(content, IsVertical(), Start(view) - start);
        PlaceContent(content, true);
        m_scrolled->SetDirty(true);
        ClampContent();
    }
    if (end > End(view)) {
        CBigRect content = atCall;
        OffsetAlong(content, IsVertical(), End(view) - end);
        PlaceContent(content, true);
        m_scrolled->SetDirty(true);
        ClampContent();
    }
    m_dirty = true;
}

void CGUIScrollBar::CenterRange(int32_t start, int32_t end)
{
    if (!m_scrolled)
        return;
    const CBigRect view = m_scrolled->GetViewRect();
    // Distance from the range's middle to the view's: for a view of 0..100 and a range of 120..140
    // it is 50 - 130 = -80. ClampContent then limits the move, so ranges near either end of the
    // content stay off centre.
    const int32_t d = (Start(view) + (End(view) - Start(view)) / 2) - (start + (end - start) / 2);
    if (d != 0) {
        CBigRect content = m_scrolled->GetRect();
        OffsetAlong(content, IsVertical(), d);
        PlaceContent(content, false);
        m_scrolled->SetDirty(true);
        ClampContent();
    }
    m_dirty = true;
}

// ---- input ----

bool CGUIScrollBar::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (!point || (modifiers & kRightButton) || !IsVisible())
        return false;
    m_thumbDrag = m_paging = m_arrowHeld = false;
    m_pressPoint = *point;
    const CBigRect thumbZone = Zone(m_thumb);
    // The thumb is tested before the track, since it lies within the track's zone and would
    // otherwise start paging.
    if (Inside(thumbZone, *point)) {
        m_dragThumb = m_thumb;
        m_thumbDrag = true;
    } else if (Inside(Zone(m_track), *point)) {
        // The side is decided against the thumb zone from before the page scroll, which moves the
        // thumb. The first page or arrow step happens at once; the repeat adds the later ones.
        m_towardStart = IsVertical() ? point->y < thumbZone.top : point->x < thumbZone.left;
        ScrollPage(m_towardStart);
        m_paging = true;
        StartRepeat();
    } else if (Inside(m_firstArrow, *point) || Inside(m_secondArrow, *point)) {
        m_towardStart = Inside(m_firstArrow, *point);
        m_arrowHeld = true;
        m_arrowStep = GetLibraryRowHeight();
        ScrollStep(m_towardStart);
        StartRepeat();
    }
    return false;
}

bool CGUIScrollBar::MouseMove(const SGUIPoint* point)
{
    if (!m_thumbDrag || !point)
        return false;
    const bool vertical = IsVertical();
    // The thumb is placed from where it was at the press plus the whole pointer distance, not from
    // its last place, so rounding does not add up during a drag.
    CBigRect thumb = m_dragThumb;
    OffsetAlong(thumb, vertical, vertical ? point->y - m_pressPoint.y : point->x - m_pressPoint.x);
    if (Start(thumb) < Start(m_track))
        OffsetAlong(thumb, vertical, Start(m_track) - Start(thumb));
    if (End(thumb) > End(m_track))
        OffsetAlong(thumb, vertical, End(m_track) - End(thumb));
    m_thumb = thumb;
    if (m_scrolled) {
        const CBigRect content = m_scrolled->GetRect();
        const CBigRect view = m_scrolled->GetViewRect();
        const int64_t c = End(content) - Start(content);
        const int64_t v = End(view) - Start(view);
        const int64_t free = (End(m_track) - Start(m_track)) - (End(thumb) - Start(thumb));
        if (v < c && free > 0) {
            // The reverse of the offset in UpdateThumb: a thumb 37 pixels into the track, with 750
            // of hidden content and 111 free pixels, puts the content start 250 before the view
            // start.
            const int64_t start = Start(view) - (Start(thumb) - Start(m_track)) * (c - v) / free;
            CBigRect placed = content;
            OffsetAlong(placed, vertical, static_cast<int32_t>(start - Start(content)));
            PlaceContent(placed, true);
            m_scrolled->SetDirty(true);
        }
        // UpdateThumb, called in here, replaces the dragged thumb with the one that fits the
        // content's final place.
        ClampContent();
    }
    m_dirty = true;
    return true;
}

bool CGUIScrollBar::MouseUp(const SGUIPoint*, uint32_t)
{
    if (m_paging)
        StopRepeat();
    // The redraw shows the arrow at rest again.
    if (m_arrowHeld) {
        StopRepeat();
        m_dirty = true;
    }
    m_thumbDrag = m_paging = m_arrowHeld = false;
    return false;
}

// ---- the held-press repeat ----

bool CGUIScrollBar::IsRepeating() const { return SharedRepeat().owner == this && SharedRepeat().task != nullptr; }

void CGUIScrollBar::StartRepeat()
{
    SSharedRepeat& shared = SharedRepeat();
    // The previous owner has to let go first, so that it also ends its registration for polling
    // messages.
    if (shared.owner && shared.owner != this)
        shared.owner->StopRepeat();
    if (!m_pollingRegistered) {
        RegisterMessageReceiver(kPollingTask, this);
        m_pollingRegistered = true;
    }
    m_repeatInterval = kRepeatStartMs;
    if (shared.task)
        shared.task->Stop();
    shared.task = std::make_unique<CPollingTask>(u"Scroll Bar Repeat");
    shared.owner = this;
    // The task is fully set up before Start. Its data is this bar, by which OnMessage tells its
    // own ticks from others.
    shared.task->messageId = kPollingTask;
    shared.task->messageData = this;
    shared.task->firstIntervalMs = kFirstRepeatMs;
    shared.task->repeatIntervalMs = kRepeatStartMs;
    shared.task->enabled = true;
    shared.task->Start();
}

// May be called at any time, also twice: just the owner ends the shared task, while interval and
// registration are reset for this bar in any case.
void CGUIScrollBar::StopRepeat()
{
    SSharedRepeat& shared = SharedRepeat();
    if (shared.owner == this) {
        // The task may be the one running now: it touches nothing of itself
        // after its message, so it may go here.
        if (shared.task)
            shared.task->Stop();
        shared.task.reset();
        shared.owner = nullptr;
    }
    m_repeatInterval = kRepeatStartMs;
    if (m_pollingRegistered) {
        UnregisterMessageReceiver(kPollingTask, this);
        m_pollingRegistered = false;
    }
}

void CGUIScrollBar::RepeatStep()
{
    SGUIPoint cursor;
    // The pointer is asked for directly, because it may rest without causing any move events while
    // a press is held.
    const bool known = GetWindowPointerPosition(cursor.x, cursor.y);
    const CBigRect thumbZone = Zone(m_thumb);
    if (known && Inside(Zone(m_track), cursor) && !Inside(thumbZone, cursor) && IsVisible()) {
        // Paging pauses once the thumb reaches the pointer, but the repeat keeps running, so it
        // goes on if the pointer moves further the same way. This applies to a vertical bar; a
        // horizontal one pages on the press alone.
        if (IsVertical() && ((m_towardStart && cursor.y < thumbZone.top) || (!m_towardStart && cursor.y >= thumbZone.bottom)))
            ScrollPage(m_towardStart);
        return;
    }
    if (!m_arrowHeld)
        return;
    const CBigRect& arrow = m_towardStart ? m_firstArrow : m_secondArrow;
    if (known && Inside(arrow, cursor)) {
        ScrollStep(m_towardStart);
        return;
    }
    // Leaving the held arrow ends the repeat for good: coming back with the button still down does
    // not start it again.
    m_arrowHeld = false;
    StopRepeat();
    m_dirty = true;
}

bool CGUIScrollBar::OnMessage(int32_t id, void* data, void*)
{
    if (id == kUpdateColors) {
        MakeArrowImages();
        m_dirty = true;
        return false;
    }
    // Other senders may use kPollingTask too, and a tick may arrive after the repeat has stopped;
    // both are turned away here, which also ensures that the task exists below.
    if (id != kPollingTask || data != this || !IsRepeating())
        return false;
    // Each tick shortens the wait until the fastest interval is reached, so a held press speeds
    // up.
    if (m_repeatInterval > kFastestRepeatMs)
        m_repeatInterval -= kRepeatStepMs;
    CPollingTask* task = SharedRepeat().task.get();
    // The intervals are set before RepeatStep because that may call StopRepeat, which destroys the
    // task this pointer refers to.
    task->repeatIntervalMs = m_repeatInterval;
    task->currentIntervalMs = m_repeatInterval;
    RepeatStep();
    return true;
}

// ---- drawing ----

void CGUIScrollBar::Draw() { DrawBar(m_rect); }

// The fills use rect, but thumb, arrows and caps use what UpdateThumb worked out from m_rect, so
// the parts line up when both are the same rectangle.
void CGUIScrollBar::DrawBar(const CBigRect& rect)
{
    const uint32_t track = TrackColor();
    const uint32_t bar = BarColor();
    const uint32_t end = EndColor();
    const int32_t T = rect.top, L = rect.left, R = rect.right, B = rect.bottom;
    const int32_t a1 = m_firstExtent, a2 = m_secondExtent;
    SetDrawColor(ToRGB(track));
    FillRectCurrentColor(rect);
    SetDrawColor(ToRGB(bar));
    FillRectCurrentColor(m_thumb);
    SetDrawColor(ToRGB(end));
    if (IsVertical()) {
        FillRectCurrentColor(CBigRect(T + 1, T + 10, L + 1, R - 1));
        FillRectCurrentColor(CBigRect(B - a2 - a1 - 10, B - a2 - a1, L + 1, R - 1));
    } else {
        FillRectCurrentColor(CBigRect(T + 1, B - 1, L + 1, L + 10));
        FillRectCurrentColor(CBigRect(T + 1, B - 1, R - a2 - a1 - 10, R - a2 - a1 - 2));
    }
    const bool firstHeld = m_arrowHeld && m_towardStart;
    const bool secondHeld = m_arrowHeld && !m_towardStart;
    if (CGUIImage* first = m_arrows[firstHeld ? 0 : 1].get())
        first->DrawOpaque(m_firstArrow.left, m_firstArrow.top);
    if (CGUIImage* second = m_arrows[secondHeld ? 2 : 3].get())
        second->DrawOpaque(m_secondArrow.left, m_secondArrow.top);
    SetDrawColor(ToRGB(track));
    if (IsVertical()) {
        MoveDrawPosition(m_firstArrow.left, m_firstArrow.bottom);
        DrawLineTo(m_firstArrow.right - 2, m_firstArrow.bottom);
        MoveDrawPosition(m_firstArrow.left, m_firstArrow.top);
        DrawLineTo(m_firstArrow.right - 2, m_firstArrow.top);
        // The caps come last, thumb caps after track caps: a thumb at the end of the track lies
        // over the track's cap, and its own caps blend with the pixels already there. The offset
        // of 5 fits the half circle as long as kDiameter / 2 is 5.
        m_end->DrawHalf(m_track.left + 1, m_track.top - 5, CGUIScrollEnd::kTopHalf, true, end);
        m_end->DrawHalf(m_track.left + 1, m_track.bottom, CGUIScrollEnd::kBottomHalf, true, end);
        m_end->DrawHalf(m_thumb.left, m_thumb.top - 5, CGUIScrollEnd::kTopHalf, false, bar);
        m_end->DrawHalf(m_thumb.left, m_thumb.bottom, CGUIScrollEnd::kBottomHalf, false, bar);
    } else {
        MoveDrawPosition(m_firstArrow.right, m_firstArrow.top);
        DrawLineTo(m_firstArrow.right, m_firstArrow.bottom - 2);
        m_end->DrawHalf(m_track.left - 5, m_track.top + 1, CGUIScrollEnd::kLeftHalf, true, end);
        m_end->DrawHalf(m_track.right, m_track.top + 1, CGUIScrollEnd::kRightHalf, true, end);
        m_end->DrawHalf(m_thumb.left - 5, m_thumb.top, CGUIScrollEnd::kLeftHalf, false, bar);
        m_end->DrawHalf(m_thumb.right, m_thumb.top, CGUIScrollEnd::kRightHalf, false, bar);
    }
    m_dirty = false;
}
