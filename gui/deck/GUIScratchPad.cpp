#include "gui/deck/GUIScratchPad.h"

#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "formats/BufferReader.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"

#include <algorithm>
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

} // namespace

float PlatterStripeRevolutions(double cueMs, double positionMs, double rpm)
{
    return static_cast<float>((cueMs - positionMs) / 60000.0 * rpm);
}

double PlatterStripeAngle(float revolutions)
{
    return (double(revolutions) - std::floor(double(revolutions))) * 2.0 * M_PI;
}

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

CGUIScratchPad::~CGUIScratchPad()
{
    UnregisterMessageReceiver(kSongMarkerChanged, this);
    UnregisterMessageReceiver(kSongLabelChanged, this);
    UnregisterMessageReceiver(kChangedSongDeck, this);
    UnregisterMessageReceiver(k33RPM, this);
    UnregisterMessageReceiver(k45RPM, this);
}

void CGUIScratchPad::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUILayoutContainer::SetAttributes(count, names, values);
    // The layout's size, when it gives one, is the preferred size.
    if (m_minWidth > 0 && m_minHeight > 0)
        m_preferred = std::max(m_minWidth, m_minHeight);
}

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
        redraw = data != nullptr && data == song;
        break;
    case kChangedSongDeck:
        redraw = static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) == deckIndex;
        break;
    case k33RPM:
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

void CGUIScratchPad::SetDirty(bool dirty)
{
    m_dirty = dirty;
    CGUILayoutContainer::SetDirty(dirty);
}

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

CGUIElement* CGUIScratchPad::ElementAt(const SGUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    return child != nullptr ? child : this;
}

CGUIElement* CGUIScratchPad::FindLayoutContainerAt(const SGUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    if (child == nullptr)
        return this;
    if (auto* layout = dynamic_cast<CGUILayoutContainer*>(child))
        return layout->FindLayoutContainerAt(point);
    return child->ElementAt(point);
}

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
    auto* payload = new CGUIDragonDrop(this);
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kLibraryItems);
    payload->AddItem(std::move(item));
    payload->SetDragWidth(m_rect.right - m_rect.left);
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
    if (!m_dirty && parts.reader != nullptr) {
        const double position = parts.reader->GetPlayPositionSamples();
        if (position != m_cachedPosition) {
            m_cachedPosition = position;
            m_dirty = true;
        } else if (CSongInfo* song = parts.song) {
            const bool complete = song->IsInformationReady();
            if (!complete && song->GetScanProgress() != m_scanProgress) {
                m_scanProgress = song->GetScanProgress();
                m_dirty = true;
            } else if (!m_scanComplete && complete) {
                m_dirty = true;
            } else if (song->IsStreaming()) {
                m_dirty = true;
            }
        }
    }
    for (CGUIElement* child : ChildrenCopy()) {
        child->Update();
        if (child->IsDirty())
            m_dirty = true;
    }
}

uint32_t* CGUIScratchPad::LayerPixel(int32_t px, int32_t py, double coverage) const
{
    const int32_t x = m_rect.left + px, y = m_rect.top + py;
    if (coverage <= 0.0 || x < 0 || y < 0 || x >= m_layerWidth || y >= m_layerHeight)
        return nullptr;
    return &m_pixels[static_cast<intptr_t>(y) * m_stride + x];
}

void CGUIScratchPad::BlendAt(int32_t px, int32_t py, uint32_t colour, double coverage)
{
    if (uint32_t* pixel = LayerPixel(px, py, coverage))
        *pixel = Mix(*pixel & 0xFFFFFF, colour, coverage);
}

void CGUIScratchPad::BlendAt(int32_t px, int32_t py, uint32_t colour, double coverage, SBlendMemo& memo)
{
    uint32_t* pixel = LayerPixel(px, py, coverage);
    if (pixel == nullptr)
        return;
    const uint32_t under = *pixel & 0xFFFFFF;
    if (memo.under != under || memo.over != colour) {
        memo.under = under;
        memo.over = colour;
        memo.out = Mix(under, colour, coverage);
    }
    *pixel = memo.out;
}

void CGUIScratchPad::PrepareGeometry()
{
    if (m_geometryWidth == m_width && m_geometryHeight == m_height && m_geometryRadius == m_radius)
        return;
    m_geometryWidth = m_width;
    m_geometryHeight = m_height;
    m_geometryRadius = m_radius;
    m_bandPixels.clear();
    m_outsidePixels.clear();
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
        const double hy = double(m_height - 1 - 2 * py);
        for (int32_t px = 0; px < m_width; ++px) {
            const double hx = double(2 * px + 1 - m_width);
            const double rho = std::sqrt(hx * hx + hy * hy);
            // Every point outside the band's inner circle, anti-aliased
            // across it.
            const double band = std::clamp((rho - (inner - 1.0)) / 2.0, 0.0, 1.0);
            const double coverage = std::clamp((rho - (edge - kDiscEdge)) / (2.0 * kDiscEdge), 0.0, 1.0);
            // A point the outside covers whole shows the background
            // whatever lies under it: the band leaves it alone.
            if (band > 0.0 && coverage < 1.0) {
                // Clockwise from twelve o'clock.
                double theta = std::atan2(hx, hy);
                if (theta < 0.0)
                    theta += 2.0 * M_PI;
                m_bandPixels.push_back(SBandPixel{px, py, rho, theta, band, {}});
            }
            if (coverage > 0.0)
                m_outsidePixels.push_back(SOutsidePixel{px, py, coverage, {}});
        }
    }
}

void CGUIScratchPad::DrawBand(float f, bool haveReader, uint32_t elapsedColour)
{
    PrepareGeometry();
    const bool empty = !haveReader || !(f > 0.0f);
    const double elapsed = std::min(double(f), 1.0) * 2.0 * M_PI;
    for (SBandPixel& p : m_bandPixels) {
        double grey = 0.0;
        if (!empty) {
            // The boundary ray at the elapsed angle is anti-aliased one
            // half-pixel each side.
            const double delta = elapsed - p.theta;
            if (elapsed >= 2.0 * M_PI)
                grey = 1.0;
            else if (std::fabs(delta) < M_PI / 2.0 && p.rho * std::fabs(delta) < kClearOfTheRay)
                grey = std::clamp((p.rho * std::sin(delta) + 1.0) / 2.0, 0.0, 1.0);
            else
                grey = delta > 0.0 ? 1.0 : 0.0;
        }
        BlendAt(p.px, p.py, Mix(0x000000, elapsedColour, grey), p.band, p.memo);
    }
}

void CGUIScratchPad::DrawStripe(double positionMs, CSongInfo* song)
{
    double cueMs = 0.0;
    uint32_t colour = 0;
    bool fade = false;
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        const CSongMarker* cue = song->GetNearestCue(static_cast<int32_t>(positionMs));
        if (cue == nullptr)
            return;
        cueMs = cue->start;
        colour = cue->colour & 0xFFFFFF;
        fade = cue->flag != 0;
    }
    const float b = PlatterStripeRevolutions(cueMs, positionMs, m_rpm);
    const int32_t length = PlatterStripeLength(b, m_radius, fade);
    if (length <= 0)
        return;
    const double angle = PlatterStripeAngle(b);
    const double c = std::cos(angle), s = std::sin(angle);
    const double half = double(m_stripeWidth - 2);
    // Only pixels of the stripe's rectangle (along -1 .. length + 1, across
    // up to half + 1 half-pixels) get any of its colour: the loops run over
    // that rectangle's bounds, two half-pixels wider on each side.
    const double a0 = -1.0, a1 = double(length) + 1.0, w = half + 1.0;
    const double hxLow = std::min(a0 * c, a1 * c) - w * std::fabs(s) - 2.0;
    const double hxHigh = std::max(a0 * c, a1 * c) + w * std::fabs(s) + 2.0;
    const double hyLow = std::min(a0 * s, a1 * s) - w * std::fabs(c) - 2.0;
    const double hyHigh = std::max(a0 * s, a1 * s) + w * std::fabs(c) + 2.0;
    const int32_t pxFirst = std::max(0, static_cast<int32_t>(std::floor((hxLow + m_width - 1) / 2.0)));
    const int32_t pxLast = std::min(m_width - 1, static_cast<int32_t>(std::ceil((hxHigh + m_width - 1) / 2.0)));
    const int32_t pyFirst = std::max(0, static_cast<int32_t>(std::floor((m_height - 1 - hyHigh) / 2.0)));
    const int32_t pyLast = std::min(m_height - 1, static_cast<int32_t>(std::ceil((m_height - 1 - hyLow) / 2.0)));
    // Along a row `along` and `across` change linearly with hx: the row's
    // columns narrow to those where the stripe can have any cover (with a
    // pixel to spare each side; the test below still decides each pixel).
    auto narrow = [&](double slope, double offset, double low, double high, int32_t& first, int32_t& last) {
        if (std::fabs(slope) < 1e-9)
            return;
        double a = (low - offset) / slope, b = (high - offset) / slope;
        if (a > b)
            std::swap(a, b);
        // hx = 2 px + 1 - width.
        const double pxLow = std::floor((a + m_width - 1) / 2.0) - 1.0;
        const double pxHigh = std::ceil((b + m_width - 1) / 2.0) + 1.0;
        first = std::max(first, static_cast<int32_t>(std::clamp(pxLow, -1.0, double(m_width))));
        last = std::min(last, static_cast<int32_t>(std::clamp(pxHigh, -1.0, double(m_width))));
    };
    for (int32_t py = pyFirst; py <= pyLast; ++py) {
        const double hy = double(m_height - 1 - 2 * py);
        int32_t first = pxFirst, last = pxLast;
        narrow(c, hy * s, -1.0, length + 1.0, first, last);  // along = hx c + hy s
        narrow(-s, hy * c, -(w + 1.0), w + 1.0, first, last); // across = |hy c - hx s|, below half + 1
        for (int32_t px = first; px <= last; ++px) {
            const double hx = double(2 * px + 1 - m_width);
            const double along = hx * c + hy * s;
            if (along < -1.0 || along > length + 1.0)
                continue;
            const double across = std::fabs(hy * c - hx * s);
            const double side = std::clamp((half - across + 1.0) / 2.0, 0.0, 1.0);
            const double end = std::clamp((std::min(along, length - along) + 1.0) / 2.0, 0.0, 1.0);
            BlendAt(px, py, colour, side * end);
        }
    }
}

void CGUIScratchPad::DrawPin()
{
    const CSkinImage* pin = FindSkinImage(u"iPin.png");
    const uint32_t* pinPixels = pin != nullptr ? pin->Pixels() : nullptr;
    if (pinPixels == nullptr)
        return;
    const int32_t x0 = (m_width - pin->width) / 2;
    const int32_t y0 = (m_height - pin->height) / 2;
    for (int32_t y = 0; y < pin->height; ++y)
        for (int32_t x = 0; x < pin->width; ++x) {
            const uint32_t source = pinPixels[size_t(y) * size_t(pin->width) + size_t(x)];
            const uint32_t opacity = 255u - (source >> 24);
            BlendAt(x0 + x, y0 + y, kPinColour, opacity / 255.0);
        }
}

void CGUIScratchPad::DrawOutside()
{
    PrepareGeometry();
    for (SOutsidePixel& p : m_outsidePixels)
        BlendAt(p.px, p.py, m_backgroundColor & 0xFFFFFF, p.coverage, p.memo);
}

void CGUIScratchPad::SetTrackEndWarning(bool on)
{
    if (on == m_trackEndWarning)
        return;
    m_trackEndWarning = on;
    SetDirty(true);
}

bool CGUIScratchPad::IsTrackEndWarningLit(double positionMs, double lengthMs)
{
    const double left = lengthMs - positionMs;
    if (!(left > 0.0) || left > kTrackEndWarningMs)
        return false;
    return static_cast<int64_t>(left / 500.0) % 2 == 0;
}

void CGUIScratchPad::Draw()
{
    m_dirty = false;
    CGUISurface* layer = GetCurrentLayer();
    if (layer == nullptr || layer->GetPixels() == nullptr || m_width <= 0 || m_height <= 0)
        return;
    const platform::SurfaceView view = layer->View();
    m_pixels = view.pixels;
    m_stride = view.stride;
    m_layerWidth = view.width;
    m_layerHeight = view.height;

    const SDeckViewParts parts = Parts();
    CSongInfo* song = parts.song;
    SetDrawColor(ToRGB(song != nullptr ? song->GetTrackColour() & 0xFFFFFF : kEmptyDisc));
    FillRectCurrentColor(m_rect);
    bool scanning = false;
    if (song != nullptr) {
        const bool complete = song->IsInformationReady();
        scanning = !complete;
        if (parts.reader == nullptr) {
            DrawBand(0.0f, false);
        } else if (!complete) {
            m_scanProgress = song->GetScanProgress();
            DrawBand(m_scanProgress, true);
        } else {
            const double rate = song->GetSampleRate();
            const double lengthMs = std::trunc(song->GetLengthMs());
            const double positionMs =
                rate > 0.0 ? std::trunc(parts.reader->GetPlayPositionSamples() / rate * 1000.0) : 0.0;
            // A song of no length has no progress and nothing to turn.
            const bool hasLength = lengthMs > 0.0;
            const bool warn = hasLength && m_trackEndWarning && IsTrackEndWarningLit(positionMs, lengthMs);
            DrawBand(hasLength ? static_cast<float>(positionMs / lengthMs) : 0.0f, true,
                     warn ? kWarningColour : kElapsed);
            if (hasLength)
                DrawStripe(positionMs, song);
        }
        m_scanComplete = complete;
    }
    if (!scanning)
        DrawPin();
    DrawOutside();
    m_pixels = nullptr;
    for (CGUIElement* child : ChildrenCopy())
        if (child->IsVisible() && child->IsShown())
            child->Draw();
    AddDirtyRect(&m_rect);
}
