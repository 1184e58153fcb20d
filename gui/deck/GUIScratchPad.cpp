/*
 * Paints a deck's platter: a progress ring running clockwise from twelve o'clock, a turning stripe
 * for the nearest cue, a centre pin and a smooth round edge. It also starts the drag of the deck's
 * song. Update compares the deck's state with the values seen before and marks the pad dirty; Draw
 * then takes a snapshot of everything that shapes the picture, works out which row spans differ
 * from the last one and repaints just those in a kept image. Distances are in half-pixels from the
 * pad's centre with y upwards, and PrepareGeometry must have run for the current size before the
 * other drawing steps.
 */
#include "gui/deck/GUIScratchPad.h"

#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "formats/BufferReader.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"
#include "platform/Blit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

constexpr int32_t kBandWidth = 20; // half-pixels
constexpr double kDiscEdge = 0.75; // half-pixels on each side of the disc's edge
// Beyond this many half-pixels times radians from the elapsed ray, rho x
// sin(delta) exceeds 1 (sin x >= 2x / pi up to pi / 2, and 1.6 x 2 / pi is
// 1.02), so the anti-aliased grey is clamped whole: 1 ahead of the ray, 0
// behind it.
constexpr double kClearOfTheRay = 1.6;

uint32_t Mix(uint32_t under, uint32_t over, double coverage)
{
    if (coverage >= 1.0)
        return over;
    if (coverage <= 0.0)
        return under;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double a = (under >> shift) & 0xFF;
        const double b = (over >> shift) & 0xFF;
        out |= uint32_t(a + (b - a) * coverage + 0.5) << shift;
    }
    return out;
}

// The first of the row's pixels [first, end) (left to right, their columns
// in xs) at or right of column x.
size_t FirstInSpan(const std::vector<int32_t>& xs, size_t first, size_t end, int32_t x)
{
    // The binary search needs the columns within [first, end) in ascending order. The result is an
    // index into the whole list, and equals end when the row has nothing that far right.
    return size_t(std::lower_bound(xs.begin() + std::ptrdiff_t(first), xs.begin() + std::ptrdiff_t(end), x) - xs.begin());
}

// Whether drawing under the clip reaches every pixel of the rectangle that
// lies on the target (the clip's rectangles are disjoint).
bool ClipCovers(const platform::CClipRegion* clip, const platform::PixelRect& rect, const platform::SurfaceView& target)
{
    // No clip region means nothing is cut.
    if (clip == nullptr)
        return true;
    const platform::PixelRect wanted = platform::IntersectRects(rect, target.Bounds());
    // Because the pieces are disjoint, their overlaps with the wanted rectangle add up to its full
    // area exactly when no pixel is missing.
    int64_t covered = 0;
    for (const platform::PixelRect& piece : clip->Rects())
        if (const platform::PixelRect part = platform::IntersectRects(piece, wanted); !platform::IsEmptyRect(part))
            covered += platform::RectWidth(part) * platform::RectHeight(part);
    return platform::IsEmptyRect(wanted) || covered == platform::RectWidth(wanted) * platform::RectHeight(wanted);
}

} // namespace

// Positive while the cue lies ahead, negative once it has passed. At 33 1/3 rpm a cue 1800 ms
// ahead is 1800 / 60000 x 33.33, one full turn.
float PlatterStripeRevolutions(double cueMs, double positionMs, double rpm)
{
    return static_cast<float>((cueMs - positionMs) / 60000.0 * rpm);
}

double PlatterStripeAngle(float revolutions)
{
    return (double(revolutions) - std::floor(double(revolutions))) * 2.0 * M_PI;
}

// A fading stripe shortens in steps of a fifth of the radius for each whole turn, rounded, between
// the cue and the position, on either side of the cue. With radius 199 and 2.3 turns: 199 x 2 / 5
// is 79 in integers, so the length is 199 - 79 + 1 = 121. At exactly 5 turns 1 is left, beyond
// that nothing.
int32_t PlatterStripeLength(float revolutions, int32_t radius, bool fade)
{
    if (!fade)
        return radius;
    const double ahead = std::fabs(double(revolutions));
    if (ahead > 5.0)
        return 0;
    return radius - radius * static_cast<int32_t>(ahead + 0.5) / 5 + 1;
}

CGUIScratchPad::CGUIScratchPad()
{
    SetName(u"CGUIScratchPad");
    SetContinuousTask(true);
    // The pad is seen and drawn for itself, whether or not children sit in
    // its corners.
    SetForwardFlag(kForwardIsVisible, false);
    SetForwardFlag(kForwardSetVisible, false);
    RegisterMessageReceiver(kSongMarkerChanged, this);
    RegisterMessageReceiver(kSongLabelChanged, this);
    RegisterMessageReceiver(kChangedSongDeck, this);
    RegisterMessageReceiver(k33RPM, this);
    RegisterMessageReceiver(k45RPM, this);
}

// Mirrors the constructor's registrations one for one; a message added there has to be removed
// here too, since the registration holds a pointer to this pad.
CGUIScratchPad::~CGUIScratchPad()
{
    UnregisterMessageReceiver(kSongMarkerChanged, this);
    UnregisterMessageReceiver(kSongLabelChanged, this);
    UnregisterMessageReceiver(kChangedSongDeck, this);
    UnregisterMessageReceiver(k33RPM, this);
    UnregisterMessageReceiver(k45RPM, this);
}

// The preferred size is one number, so a minimum of 120 by 150 gives 150. If either side is not
// above zero the earlier preference stays.
void CGUIScratchPad::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUILayoutContainer::SetAttributes(count, names, values);
    // The layout's size, when it gives one, is the preferred size.
    if (m_minWidth > 0 && m_minHeight > 0)
        m_preferred = std::max(m_minWidth, m_minHeight);
}

// Asked for afresh by each message, mouse move, update and draw, so a change of song or reader is
// picked up without being stored here. A source set in m_partsSource takes precedence over the
// deck's own parts.
SDeckViewParts CGUIScratchPad::Parts() const
{
    return m_partsSource ? m_partsSource() : ReadDeckViewParts(*this);
}

void CGUIScratchPad::SetVinylMode(bool on)
{
    if (on == m_vinyl)
        return;
    m_vinyl = on;
    m_dirty = true;
}

// Stores the wish only; the disc's geometry follows SetSize. True tells the caller that the
// preference really changed, false that the size was not positive or was already set.
bool CGUIScratchPad::SetPadSize(int32_t size)
{
    if (size <= 0 || size == m_preferred)
        return false;
    m_preferred = size;
    m_dirty = true;
    return true;
}

bool CGUIScratchPad::OnMessage(int32_t id, void* data, void* sender)
{
    CSongInfo* song = Parts().song;
    bool redraw = false;
    switch (id) {
    case kSongMarkerChanged:
    case kSongLabelChanged:
        // The message carries the song it concerns. The null test matters on an empty deck, where
        // a null payload would otherwise equal the null song.
        redraw = data != nullptr && data == song;
        break;
    case kChangedSongDeck:
        // Here the payload is no pointer to anything: the deck index itself is packed into the
        // pointer value.
        redraw = static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) == deckIndex;
        break;
    case k33RPM:
        // The speed messages carry no deck check, so each pad that receives one changes its speed.
        // The value only scales how far the stripe turns per millisecond.
        m_rpm = 100.0 / 3.0;
        redraw = true;
        break;
    case k45RPM:
        m_rpm = 45.0;
        redraw = true;
        break;
    default:
        break;
    }
    // Messages that do not concern this pad's picture go on to the container; a handled one ends
    // here and just marks the pad for redrawing.
    if (!redraw)
        return CGUILayoutContainer::OnMessage(id, data, sender);
    m_dirty = true;
    return true;
}

void CGUIScratchPad::AttachToParent(CGUILayoutContainer* parent)
{
    CGUILayoutContainer::AttachToParent(parent);
    CTask::Start(); // it redraws itself as the deck turns
}

void CGUIScratchPad::DetachFromParent(CGUILayoutContainer* parent)
{
    CGUILayoutContainer::DetachFromParent(parent);
    CTask::Stop();
}

bool CGUIScratchPad::IsDirty() const
{
    return m_dirty || CGUILayoutContainer::IsDirty();
}

// Sets both flags because IsDirty reports either of them: clearing only one could leave the pad
// dirty.
void CGUIScratchPad::SetDirty(bool dirty)
{
    m_dirty = dirty;
    CGUILayoutContainer::SetDirty(dirty);
}

// The children's order picks the corner: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
// Further children keep their place. Positions come from m_rect, so the rectangle must be updated
// before this is called.
void CGUIScratchPad::PlaceCorners()
{
    const GUIChildList children = ChildrenCopy();
    for (size_t i = 0; i < children.size() && i < 4; ++i) {
        CGUIElement* child = children[i];
        const CBigRect r = child->GetRect();
        const int32_t w = r.right - r.left, h = r.bottom - r.top;
        const int32_t x = (i % 2 == 0) ? m_rect.left : m_rect.right - w;
        const int32_t y = (i < 2) ? m_rect.top : m_rect.bottom - h;
        child->MoveTo(x, y);
    }
}

void CGUIScratchPad::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    m_width = width;
    m_height = height;
    // The radius is in half-pixels, which is why the smaller side is not halved: a 200 pixel pad
    // gets 199, the distance from its centre to the middle of an outermost pixel.
    m_radius = std::min(width, height) - 1;
    PlaceCorners();
    m_dirty = true;
}

void CGUIScratchPad::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    PlaceCorners();
    m_dirty = true;
}

// Falls back to the pad itself without testing the point against its rectangle, so the answer is
// never null.
CGUIElement* CGUIScratchPad::ElementAt(const SGUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    return child != nullptr ? child : this;
}

// A child that is itself a layout container continues the search inside itself; another kind of
// child answers with its own element at the point.
CGUIElement* CGUIScratchPad::FindLayoutContainerAt(const SGUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    if (child == nullptr)
        return this;
    if (auto* layout = dynamic_cast<CGUILayoutContainer*>(child))
        return layout->FindLayoutContainerAt(point);
    return child->ElementAt(point);
}

// A press on a corner child belongs to that child and does not arm a drag. Elsewhere the press is
// only remembered, with its x for the grab offset, and MouseMove starts the drag.
bool CGUIScratchPad::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (point != nullptr && ChildAt(point) != nullptr)
        return CGUILayoutContainer::MouseDown(point, modifiers);
    m_pressed = point != nullptr;
    m_pressX = point != nullptr ? point->x : 0;
    return false;
}

bool CGUIScratchPad::MouseMove(const SGUIPoint* point)
{
    CSongInfo* song = Parts().song;
    if (!m_pressed || song == nullptr)
        return CGUILayoutContainer::MouseMove(point);
    // A move with the button held drags the deck's song out, once a press.
    m_pressed = false;
    auto item = std::make_unique<CFinderItem>(CFinderItem::kFile, song->GetPath(), song);
    item->sourcePlayer = GetComponentDecoder(*this);
    // The reference taken here keeps the payload alive through StartDrag, and Release gives it
    // back at the end; whatever StartDrag needs for longer has to hold its own.
    auto* payload = new CGUIDragonDrop(this);
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kLibraryItems);
    payload->AddItem(std::move(item));
    payload->SetDragWidth(m_rect.right - m_rect.left);
    // Zero or negative for a press on the pad: with the pad's left edge at 100 and a press at 130
    // the offset is -30.
    payload->SetGrabOffset(m_rect.left - m_pressX);
    payload->StartDrag();
    payload->Release();
    return false;
}

bool CGUIScratchPad::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    m_pressed = false;
    return CGUILayoutContainer::MouseUp(point, modifiers);
}

void CGUIScratchPad::Update()
{
    const SDeckViewParts parts = Parts();
    // A pad already dirty will be drawn anyway, so the comparisons are skipped; without a reader
    // there is no position to compare.
    if (!m_dirty && parts.reader != nullptr) {
        const double position = parts.reader->GetPlayPositionSamples();
        // Compared exactly, so the smallest movement counts as a change. The scan and streaming
        // tests below matter only while the position stands still.
        if (position != m_cachedPosition) {
            m_cachedPosition = position;
            m_dirty = true;
        } else if (CSongInfo* song = parts.song) {
            const bool complete = song->IsInformationReady();
            if (!complete && song->GetScanProgress() != m_scanProgress) {
                m_scanProgress = song->GetScanProgress();
                m_dirty = true;
            } else if (!m_scanComplete && complete) {
                // m_scanComplete is not set here but by Picture when the redraw happens, which
                // ends this condition.
                m_dirty = true;
            } else if (song->IsStreaming()) {
                m_dirty = true;
            }
        }
    }
    // Children are updated even if the pad is already dirty. A dirty child forces the pad to be
    // redrawn as well, because the child is painted over the pad's pixels.
    for (CGUIElement* child : ChildrenCopy()) {
        child->Update();
        if (child->IsDirty())
            m_dirty = true;
    }
}

CGUIScratchPad::SSpan CGUIScratchPad::RowSpan(int32_t py) const
{
    // Half the integer range stands for "no limit", so callers can still subtract an offset from
    // either end without overflow.
    if (m_everyPixel)
        return SSpan{INT32_MIN / 2, INT32_MAX / 2};
    return py >= 0 && py < m_height && size_t(py) < m_rows.size() ? m_rows[size_t(py)] : SSpan{};
}

// Null means there is nothing to paint: no coverage, a column outside the row's span, or a place
// off the target. The span is tested in pad coordinates, the target's bounds after adding the
// origin.
uint32_t* CGUIScratchPad::TargetPixel(int32_t px, int32_t py, double coverage) const
{
    if (coverage <= 0.0)
        return nullptr;
    if (const SSpan row = RowSpan(py); px < row.x0 || px >= row.x1)
        return nullptr;
    const int32_t x = m_originX + px, y = m_originY + py;
    if (x < 0 || y < 0 || x >= m_layerWidth || y >= m_layerHeight)
        return nullptr;
    // The row is widened before the multiplication so that the product is not computed in 32 bits;
    // the stride counts pixels, not bytes.
    return &m_pixels[static_cast<intptr_t>(y) * m_stride + x];
}

void CGUIScratchPad::BlendAt(int32_t px, int32_t py, uint32_t colour, double coverage)
{
    if (uint32_t* pixel = TargetPixel(px, py, coverage))
        *pixel = Mix(*pixel & 0xFFFFFF, colour, coverage);
}

void CGUIScratchPad::BlendAt(int32_t px, int32_t py, uint32_t colour, double coverage, SBlendMemo& memo)
{
    uint32_t* pixel = TargetPixel(px, py, coverage);
    if (pixel == nullptr)
        return;
    const uint32_t under = *pixel & 0xFFFFFF;
    // The memo compares the two colours but not the coverage. It therefore has to belong to one
    // pixel whose coverage is fixed, as in the band and outside lists, which are rebuilt whenever
    // the geometry changes.
    if (memo.under != under || memo.over != colour) {
        memo.under = under;
        memo.over = colour;
        memo.out = Mix(under, colour, coverage);
    }
    *pixel = memo.out;
}

void CGUIScratchPad::PrepareGeometry()
{
    // The lists depend on nothing but these three values, so a redraw at the same size reuses them
    // along with their blend memos.
    if (m_geometryWidth == m_width && m_geometryHeight == m_height && m_geometryRadius == m_radius)
        return;
    m_geometryWidth = m_width;
    m_geometryHeight = m_height;
    m_geometryRadius = m_radius;
    m_bandPixels.clear();
    m_outsidePixels.clear();
    m_bandXs.clear();
    m_outsideXs.clear();
    m_bandAngles.clear();
    // Row py owns the entries from rows[py] up to rows[py + 1]. The leading 0 gives the first row
    // its start, so the table ends with one entry more than there are rows.
    m_bandRows.assign(1, 0);
    m_outsideRows.assign(1, 0);
    m_bandInnermost = 0.0;
    // With radius 199 the inner circle is 180, and the band's cover climbs from 0 at 179 to 1 at
    // 181.
    const double inner = double(m_radius + 1 - kBandWidth);
    const double edge = double(m_radius);
    // Sized once, from the areas the band's ring and the outside cover with
    // two pixels to spare round each edge, instead of growing by doubling:
    // a platter's lists hold thousands of pixels.
    auto discPixels = [](double halfPixels) {
        const double r = std::max(0.0, halfPixels) / 2.0;
        return M_PI * r * r;
    };
    const double pixels = double(m_width) * double(m_height);
    m_bandPixels.reserve(static_cast<size_t>(
        std::min(pixels, discPixels(edge + kDiscEdge + 4.0) - discPixels(inner - 1.0 - 4.0))));
    m_outsidePixels.reserve(static_cast<size_t>(std::max(0.0, pixels - discPixels(edge - kDiscEdge - 4.0))));
    for (int32_t py = 0; py < m_height; ++py) {
        // Height 200 gives 199 for the top row and -199 for the bottom one. The centre of an
        // even-sized pad falls between two pixels, which half-pixel units express in whole
        // numbers.
        const double hy = double(m_height - 1 - 2 * py);
        for (int32_t px = 0; px < m_width; ++px) {
            const double hx = double(2 * px + 1 - m_width);
            const double rho = std::sqrt(hx * hx + hy * hy);
            // Every point outside the band's inner circle, anti-aliased
            // across it.
            const double band = std::clamp((rho - (inner - 1.0)) / 2.0, 0.0, 1.0);
            // The outside fades in across the disc's edge: for radius 199 it is 0 up to 198.25,
            // one half at 199 and whole from 199.75.
            const double coverage = std::clamp((rho - (edge - kDiscEdge)) / (2.0 * kDiscEdge), 0.0, 1.0);
            // A point the outside covers whole shows the background
            // whatever lies under it: the band leaves it alone.
            if (band > 0.0 && coverage < 1.0) {
                // Clockwise from twelve o'clock.
                double theta = std::atan2(hx, hy);
                // atan2 answers within -pi..pi; shifting the left half gives one rising scale of
                // 0..2 pi, with nine o'clock at 1.5 pi instead of -0.5 pi.
                if (theta < 0.0)
                    theta += 2.0 * M_PI;
                // The innermost pixel sees the widest angle for a given distance from the ray, so
                // ChangedRows derives its safety margin from this value.
                if (m_bandPixels.empty() || rho < m_bandInnermost)
                    m_bandInnermost = rho;
                m_bandPixels.push_back(SBandPixel{px, py, rho, theta, band, {}});
                m_bandXs.push_back(px);
                m_bandAngles.push_back(SBandAngle{theta, px, py});
            }
            if (coverage > 0.0) {
                m_outsidePixels.push_back(SOutsidePixel{px, py, coverage, {}});
                m_outsideXs.push_back(px);
            }
        }
        m_bandRows.push_back(m_bandPixels.size());
        m_outsideRows.push_back(m_outsidePixels.size());
    }
    // Only this copy is sorted by angle, for the binary search in ChangedRows. The pixel lists
    // must stay in row and column order for FirstInSpan.
    std::sort(m_bandAngles.begin(), m_bandAngles.end(),
              [](const SBandAngle& a, const SBandAngle& b) { return a.theta < b.theta; });
}

// Visits the listed pixels that fall inside the rows' current spans, passing their index in the
// list. The offsets and columns must come from PrepareGeometry for the present height.
template <typename Visit>
void CGUIScratchPad::ForEachPixelInSpans(const std::vector<size_t>& rows, const std::vector<int32_t>& xs,
                                         Visit visit) const
{
    for (int32_t py = 0; py < m_height; ++py) {
        const SSpan row = RowSpan(py);
        if (row.Empty())
            continue;
        const size_t rowEnd = rows[size_t(py) + 1];
        for (size_t i = FirstInSpan(xs, rows[size_t(py)], rowEnd, row.x0); i < rowEnd && xs[i] < row.x1; ++i)
            visit(i);
    }
}

void CGUIScratchPad::DrawBand(float f, bool haveReader, uint32_t elapsedColour)
{
    // Written as a negated comparison so that a progress that is not a number counts as empty too.
    const bool empty = !haveReader || !(f > 0.0f);
    const double elapsed = std::min(double(f), 1.0) * 2.0 * M_PI;
    ForEachPixelInSpans(m_bandRows, m_bandXs, [&](size_t i) {
        SBandPixel& p = m_bandPixels[i];
        double grey = 0.0;
        if (!empty) {
            // The boundary ray at the elapsed angle is anti-aliased one
            // half-pixel each side.
            const double delta = elapsed - p.theta;
            // A completed ring has no boundary left. Without this case the pixels just before
            // twelve o'clock would still be softened against a ray at 2 pi. Otherwise rho x
            // sin(delta) is the distance from the ray: at progress 0.25 the ray points to three
            // o'clock, and a pixel right on it gets grey 0.5. The quarter-turn limit is needed
            // because the sine falls again beyond it.
            if (elapsed >= 2.0 * M_PI)
                grey = 1.0;
            else if (std::fabs(delta) < M_PI / 2.0 && p.rho * std::fabs(delta) < kClearOfTheRay)
                grey = std::clamp((p.rho * std::sin(delta) + 1.0) / 2.0, 0.0, 1.0);
            else
                grey = delta > 0.0 ? 1.0 : 0.0;
        }
        // The ring runs from black to the elapsed colour, and its inner edge is then blended over
        // the disc. p.band is fixed per pixel, as the memo requires.
        BlendAt(p.px, p.py, Mix(0x000000, elapsedColour, grey), p.band, p.memo);
    });
}

CGUIScratchPad::SStripe CGUIScratchPad::Stripe(double positionMs, CSongInfo* song) const
{
    SStripe stripe;
    double cueMs = 0.0;
    bool fade = false;
    {
        // The lock covers the search and the reading of the marker. What is needed is copied out,
        // and the marker is not touched after the lock is released. The song must not be null.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        const CSongMarker* cue = song->GetNearestCue(static_cast<int32_t>(positionMs));
        if (cue == nullptr)
            return stripe;
        cueMs = cue->start;
        stripe.colour = cue->colour & 0xFFFFFF;
        fade = cue->flag != 0;
    }
    const float b = PlatterStripeRevolutions(cueMs, positionMs, m_rpm);
    stripe.length = PlatterStripeLength(b, m_radius, fade);
    // A cue that has faded out leaves the stripe switched off, just as if there were no cue.
    if (stripe.length <= 0)
        return stripe;
    stripe.on = true;
    stripe.angle = PlatterStripeAngle(b);
    return stripe;
}

namespace {

// A stripe's reach: only pixels of its rectangle (along -1 .. length + 1,
// across up to half + 1 half-pixels) get any of its colour; the bounds are
// two half-pixels wider on each side.
struct SStripeReach {
    // c and s are the direction of the stripe, half the distance from its centre line at which
    // cover is one half, and w the distance at which it reaches zero.
    double c, s, half, w;
    int32_t height;
    int32_t pxFirst, pxLast, pyFirst, pyLast;
};

// Turns the rotated rectangle into a pixel box clamped to the pad. For a 200 by 200 pad, angle 0,
// length 199 and stripe width 8, w is 7 and the box is columns 98..199 and rows 95..104. Since y
// points upwards, the highest hy gives the first row.
SStripeReach StripeReach(double angle, int32_t length, int32_t stripeWidth, int32_t width, int32_t height)
{
    SStripeReach r{};
    r.height = height;
    r.c = std::cos(angle);
    r.s = std::sin(angle);
    r.half = double(stripeWidth - 2);
    const double a0 = -1.0, a1 = double(length) + 1.0;
    r.w = r.half + 1.0;
    const double c = r.c, s = r.s, w = r.w;
    const double hxLow = std::min(a0 * c, a1 * c) - w * std::fabs(s) - 2.0;
    const double hxHigh = std::max(a0 * c, a1 * c) + w * std::fabs(s) + 2.0;
    const double hyLow = std::min(a0 * s, a1 * s) - w * std::fabs(c) - 2.0;
    const double hyHigh = std::max(a0 * s, a1 * s) + w * std::fabs(c) + 2.0;
    r.pxFirst = std::max(0, static_cast<int32_t>(std::floor((hxLow + width - 1) / 2.0)));
    r.pxLast = std::min(width - 1, static_cast<int32_t>(std::ceil((hxHigh + width - 1) / 2.0)));
    r.pyFirst = std::max(0, static_cast<int32_t>(std::floor((height - 1 - hyHigh) / 2.0)));
    r.pyLast = std::min(height - 1, static_cast<int32_t>(std::ceil((height - 1 - hyLow) / 2.0)));
    return r;
}

// The pixels of row py the stripe can cover ([first, last], none when
// first > last).
void StripeRow(const SStripeReach& r, int32_t length, int32_t width, int32_t py, int32_t& first, int32_t& last)
{
    const int32_t height = r.height;
    first = r.pxFirst;
    last = r.pxLast;
    if (py < r.pyFirst || py > r.pyLast) {
        last = first - 1;
        return;
    }
    // Along a row `along` and `across` change linearly with hx: the row's
    // columns narrow to those where the stripe can have any cover (with a
    // pixel to spare each side; the stripe's drawing still tests each pixel).
    auto narrow = [&](double slope, double offset, double low, double high) {
        // With almost no slope the value is the same along the whole row, so it cannot narrow the
        // columns, and dividing by it would blow up.
        if (std::fabs(slope) < 1e-9)
            return;
        double a = (low - offset) / slope, b = (high - offset) / slope;
        if (a > b)
            std::swap(a, b);
        // hx = 2 px + 1 - width.
        const double pxLow = std::floor((a + width - 1) / 2.0) - 1.0;
        const double pxHigh = std::ceil((b + width - 1) / 2.0) + 1.0;
        // Clamped while still a double: a shallow slope can give a quotient too large for a 32-bit
        // integer.
        first = std::max(first, static_cast<int32_t>(std::clamp(pxLow, -1.0, double(width))));
        last = std::min(last, static_cast<int32_t>(std::clamp(pxHigh, -1.0, double(width))));
    };
    const double hy = double(height - 1 - 2 * py);
    narrow(r.c, hy * r.s, -1.0, length + 1.0);          // along = hx c + hy s
    narrow(-r.s, hy * r.c, -(r.w + 1.0), r.w + 1.0); // across = |hy c - hx s|, below half + 1
}

} // namespace

void CGUIScratchPad::DrawStripe(const SStripe& stripe)
{
    const int32_t length = stripe.length;
    const SStripeReach r = StripeReach(stripe.angle, length, m_stripeWidth, m_width, m_height);
    const double c = r.c, s = r.s, half = r.half;
    for (int32_t py = r.pyFirst; py <= r.pyLast; ++py) {
        const SSpan row = RowSpan(py);
        if (row.Empty())
            continue;
        const double hy = double(m_height - 1 - 2 * py);
        int32_t first = 0, last = -1;
        StripeRow(r, length, m_width, py, first, last);
        // The row's span is half-open while first and last are inclusive, hence the minus one.
        first = std::max(first, row.x0);
        last = std::min(last, row.x1 - 1);
        for (int32_t px = first; px <= last; ++px) {
            const double hx = double(2 * px + 1 - m_width);
            const double along = hx * c + hy * s;
            if (along < -1.0 || along > length + 1.0)
                continue;
            const double across = std::fabs(hy * c - hx * s);
            // For stripe width 8, half is 6: cover is whole up to 5 half-pixels from the centre
            // line, one half at 6 and gone at 7. The ends are softened the same way around 0 and
            // length, and the product rounds off the corners.
            const double side = std::clamp((half - across + 1.0) / 2.0, 0.0, 1.0);
            const double end = std::clamp((std::min(along, length - along) + 1.0) / 2.0, 0.0, 1.0);
            BlendAt(px, py, stripe.colour, side * end);
        }
    }
}

void CGUIScratchPad::DrawPin(const SPicture& picture)
{
    const int32_t x0 = (m_width - picture.pinWidth) / 2;
    const int32_t y0 = (m_height - picture.pinHeight) / 2;
    for (int32_t y = 0; y < picture.pinHeight; ++y) {
        const SSpan row = RowSpan(y0 + y);
        // The span is shifted into the pin's own columns, so only the part of the pin inside the
        // span is read.
        const int32_t xEnd = std::min(picture.pinWidth, row.x1 - x0);
        for (int32_t x = std::max(0, row.x0 - x0); x < xEnd; ++x) {
            const uint32_t source = picture.pinPixels[size_t(y) * size_t(picture.pinWidth) + size_t(x)];
            // The image's top byte works as transparency: 0 paints the pin colour fully, 255
            // leaves the pixel alone. The image's own colours are not used.
            const uint32_t opacity = 255u - (source >> 24);
            BlendAt(x0 + x, y0 + y, kPinColour, opacity / 255.0);
        }
    }
}

void CGUIScratchPad::DrawOutside()
{
    ForEachPixelInSpans(m_outsideRows, m_outsideXs, [&](size_t i) {
        SOutsidePixel& p = m_outsidePixels[i];
        BlendAt(p.px, p.py, m_backgroundColor & 0xFFFFFF, p.coverage, p.memo);
    });
}

void CGUIScratchPad::SetTrackEndWarning(bool on)
{
    if (on == m_trackEndWarning)
        return;
    m_trackEndWarning = on;
    SetDirty(true);
}

// Blinks by the remaining time in half-second steps, lit on even ones: with 1200 ms left the step
// is 2 and lit, with 700 ms it is 1 and dark, provided that is within the warning range. As it
// follows the position and not a clock, it freezes when the deck stops.
bool CGUIScratchPad::IsTrackEndWarningLit(double positionMs, double lengthMs)
{
    const double left = lengthMs - positionMs;
    if (!(left > 0.0) || left > kTrackEndWarningMs)
        return false;
    return static_cast<int64_t>(left / 500.0) % 2 == 0;
}

// Collects everything Render uses that can change between draws. Besides building the snapshot it
// records the scan state that Update compares against. An empty deck gets the empty disc colour
// and the pin, but no ring.
CGUIScratchPad::SPicture CGUIScratchPad::Picture(const SDeckViewParts& parts)
{
    SPicture picture;
    picture.width = m_width;
    picture.height = m_height;
    picture.radius = m_radius;
    picture.stripeWidth = m_stripeWidth;
    picture.background = m_backgroundColor & 0xFFFFFF;
    CSongInfo* song = parts.song;
    picture.disc = song != nullptr ? song->GetTrackColour() & 0xFFFFFF : kEmptyDisc;
    bool scanning = false;
    if (song != nullptr) {
        const bool complete = song->IsInformationReady();
        scanning = !complete;
        picture.band = true;
        if (parts.reader == nullptr) {
            picture.progress = 0.0f;
            picture.haveReader = false;
        } else if (!complete) {
            // While the song is being scanned the ring shows the scan's progress instead of the
            // play position, and neither stripe nor pin is drawn.
            m_scanProgress = song->GetScanProgress();
            picture.progress = m_scanProgress;
            picture.haveReader = true;
        } else {
            const double rate = song->GetSampleRate();
            // Length and position are cut to whole milliseconds, so a movement within the same
            // millisecond gives an equal picture and nothing to repaint.
            const double lengthMs = std::trunc(song->GetLengthMs());
            const double positionMs =
                rate > 0.0 ? std::trunc(parts.reader->GetPlayPositionSamples() / rate * 1000.0) : 0.0;
            // A song of no length has no progress and nothing to turn.
            const bool hasLength = lengthMs > 0.0;
            const bool warn = hasLength && m_trackEndWarning && IsTrackEndWarningLit(positionMs, lengthMs);
            picture.progress = hasLength ? static_cast<float>(positionMs / lengthMs) : 0.0f;
            picture.haveReader = true;
            picture.elapsedColour = warn ? kWarningColour : kElapsed;
            if (hasLength)
                picture.stripe = Stripe(positionMs, song);
        }
        m_scanComplete = complete;
    }
    if (!scanning) {
        const CSkinImage* pin = FindSkinImage(u"iPin.png");
        const uint32_t* pixels = pin != nullptr ? pin->Pixels() : nullptr;
        if (pixels != nullptr && pin->width > 0 && pin->height > 0) {
            picture.pin = true;
            picture.pinWidth = pin->width;
            picture.pinHeight = pin->height;
            // The pixels are copied, so the snapshot can later be compared with the next one
            // without relying on the skin image still being there.
            picture.pinPixels.assign(pixels, pixels + size_t(pin->width) * size_t(pin->height));
        }
    }
    return picture;
}

// Ranges are half-open and clamped to the pad. A row holds a single span, which grows to enclose
// both parts: 10..20 and 60..70 become 10..70. The extra pixels cost time but stay correct, as a
// span is repainted from the disc colour up.
void CGUIScratchPad::AddRows(int32_t y0, int32_t y1, int32_t x0, int32_t x1)
{
    y0 = std::max(y0, 0);
    y1 = std::min(y1, m_height);
    x0 = std::max(x0, 0);
    x1 = std::min(x1, m_width);
    if (x1 <= x0)
        return;
    for (int32_t py = y0; py < y1; ++py) {
        SSpan& row = m_rows[size_t(py)];
        if (row.Empty())
            row = SSpan{x0, x1};
        else
            row = SSpan{std::min(row.x0, x0), std::max(row.x1, x1)};
    }
}

// Leaves in m_rows the spans where the two snapshots can differ. A field added to SPicture has to
// be compared here as well, or the kept image would go on showing its old value.
void CGUIScratchPad::ChangedRows(const SPicture& was, const SPicture& now)
{
    m_rows.assign(size_t(std::max(m_height, 0)), SSpan{});
    if (was.width != now.width || was.height != now.height || was.radius != now.radius ||
        was.stripeWidth != now.stripeWidth || was.disc != now.disc || was.background != now.background ||
        was.band != now.band || was.haveReader != now.haveReader || was.elapsedColour != now.elapsedColour ||
        was.pin != now.pin || was.pinWidth != now.pinWidth || was.pinHeight != now.pinHeight ||
        was.pinPixels != now.pinPixels) {
        AddRows(0, m_height, 0, m_width);
        return;
    }
    if (now.band && was.progress != now.progress) {
        const bool emptyWas = !was.haveReader || !(was.progress > 0.0f);
        const bool emptyNow = !now.haveReader || !(now.progress > 0.0f);
        const double full = 2.0 * M_PI;
        const double e0 = std::min(double(was.progress), 1.0) * full;
        const double e1 = std::min(double(now.progress), 1.0) * full;
        // Away from the elapsed ray (rho x |delta| at least 1.6) a band
        // pixel is grey or black whole: only pixels whose angle lies
        // between the two rays, or that close to either, change.
        const double margin = m_bandInnermost > 0.0 ? kClearOfTheRay / m_bandInnermost + 1e-6 : full;
        // These cases change the ring as a whole, or leave a margin too wide for a narrow sector
        // to be worth anything, so the entire pad is repainted.
        if (emptyWas != emptyNow || (!emptyNow && (e0 >= full) != (e1 >= full)) ||
            (!emptyNow && e0 < full && margin >= M_PI)) {
            AddRows(0, m_height, 0, m_width);
            return;
        }
        if (!emptyNow && e0 < full) {
            // Going from 0.25 to 0.26 with the innermost pixel near 180, the margin is about 0.009
            // and the sector about 1.56..1.64. The range does not wrap past twelve o'clock,
            // because DrawBand does not wrap its angle difference either.
            const double low = std::min(e0, e1) - margin, high = std::max(e0, e1) + margin;
            auto first = std::lower_bound(m_bandAngles.begin(), m_bandAngles.end(), low,
                                          [](const SBandAngle& a, double t) { return a.theta < t; });
            for (auto it = first; it != m_bandAngles.end() && it->theta <= high; ++it)
                AddRows(it->py, it->py + 1, it->px, it->px + 1);
        }
    }
    if (!(was.stripe == now.stripe)) {
        // Both places are needed: the old one to erase the stripe, the new one to draw it.
        for (const SStripe* stripe : {&was.stripe, &now.stripe}) {
            if (!stripe->on)
                continue;
            const SStripeReach r = StripeReach(stripe->angle, stripe->length, m_stripeWidth, m_width, m_height);
            for (int32_t py = r.pyFirst; py <= r.pyLast; ++py) {
                int32_t first = 0, last = -1;
                StripeRow(r, stripe->length, m_width, py, first, last);
                AddRows(py, py + 1, first, last + 1);
            }
        }
    }
}

// The order is the layering: the stripe crosses the ring, the pin covers the stripe's inner end,
// and the outside comes last to trim whatever reaches over the disc's edge. The caller must
// already have filled the disc colour.
void CGUIScratchPad::Render(const SPicture& picture)
{
    if (picture.band)
        DrawBand(picture.progress, picture.haveReader, picture.elapsedColour);
    if (picture.stripe.on)
        DrawStripe(picture.stripe);
    if (picture.pin)
        DrawPin(picture);
    DrawOutside();
}

void CGUIScratchPad::SetTarget(const platform::SurfaceView& target, int32_t originX, int32_t originY)
{
    m_pixels = target.pixels;
    m_stride = target.stride;
    m_layerWidth = target.width;
    m_layerHeight = target.height;
    m_originX = originX;
    m_originY = originY;
}

void CGUIScratchPad::Draw()
{
    m_dirty = false;
    CGUISurface* layer = GetCurrentLayer();
    if (layer == nullptr || layer->GetPixels() == nullptr || m_width <= 0 || m_height <= 0)
        return;
    const platform::SurfaceView view = layer->View();
    // Must come before the snapshots are compared, since ChangedRows searches the angle list and
    // its margin.
    PrepareGeometry();
    SPicture picture = Picture(Parts());
    CDrawContext* context = GetCurrentDrawContext();
    // The pad is kept as an image of its own and copied whole: its pixels
    // do not depend on what the layer held. Under a clip that cuts the pad
    // (the fill is cut, the blends are not) or with a pin wider than the pad
    // it is drawn straight onto the layer instead.
    const bool direct = (context != nullptr &&
                         !ClipCovers(context->ClipForDrawing(),
                                     platform::PixelRect{m_rect.left, m_rect.top, m_rect.right, m_rect.bottom}, view)) ||
                        m_rect.right - m_rect.left != m_width || m_rect.bottom - m_rect.top != m_height ||
                        (picture.pin && (picture.pinWidth > m_width || picture.pinHeight > m_height));
    SetDrawColor(ToRGB(picture.disc));
    // The direct path leaves the kept image and m_drawn untouched, so they still match each other
    // when a later draw returns to the other path.
    if (direct) {
        FillRectCurrentColor(m_rect);
        SetTarget(view, m_rect.left, m_rect.top);
        m_everyPixel = true;
        Render(picture);
    } else {
        const size_t pixels = size_t(m_width) * size_t(m_height);
        // Only the pixel count is tested. A pad going from 200 by 100 to 100 by 200 passes, but
        // ChangedRows then sees the new width and repaints all of it.
        if (m_image.size() != pixels) {
            m_image.assign(pixels, 0u);
            m_imageValid = false;
        }
        const platform::SurfaceView image{m_image.data(), m_width, m_height, m_width};
        SetTarget(image, 0, 0);
        if (m_imageValid) {
            ChangedRows(m_drawn, picture);
        } else {
            m_rows.assign(size_t(m_height), SSpan{});
            AddRows(0, m_height, 0, m_width);
        }
        // The changed pixels are drawn whole, from the disc up.
        for (int32_t py = 0; py < m_height; ++py)
            if (const SSpan row = m_rows[size_t(py)]; !row.Empty())
                std::fill(image.Row(py) + row.x0, image.Row(py) + row.x1, picture.disc);
        // Blending twice over the same pixel would change it, so the blends must be held to
        // exactly the spans that were just refilled.
        m_everyPixel = false;
        Render(picture);
        m_everyPixel = true;
        // Moved only after Render has finished reading it; from here on it describes what the kept
        // image holds.
        m_drawn = std::move(picture);
        m_imageValid = true;
        platform::CopyRect(view, nullptr, m_rect.left, m_rect.top, m_width, m_height, image, 0, 0);
    }
    // The target was only borrowed for this draw, so the pointer is dropped before the children
    // paint on top.
    m_pixels = nullptr;
    for (CGUIElement* child : ChildrenCopy())
        if (child->IsVisible() && child->IsShown())
            child->Draw();
    AddDirtyRect(&m_rect);
}
