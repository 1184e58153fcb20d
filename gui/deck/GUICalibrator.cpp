/*
 * Shows a deck's timecode signal as a fading green trace with readouts over it. PlotSignal turns a
 * stereo frame into surface coordinates and PlotPoint lights that pixel; neither draws on screen.
 * They and the setters leave a moved point or m_redrawRequest behind, Update turns that, or a
 * changed readout, into the dirty mark, and Draw fades the surface, copies it out and writes the
 * text. m_lock guards the surface, point, threshold and zoom step, while m_player and the drawn
 * strings are used without it and so belong to the GUI thread.
 */
#include "gui/deck/GUICalibrator.h"

#include "core/ControllerParts.h"
#include "core/TextConversion.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/LayoutElementLookup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr uint32_t kLeftAligned = 0x824;
constexpr uint32_t kRightAligned = 0x826;
constexpr double kRpmOfSpeed = 33.333332;

// Looks the calibrator up by name at each call, so no pointer to it is kept here. Any deck but 0
// means B, and the result is null when the cast fails, which callers must check.
CGUICalibrator* DeckCalibrator(int32_t deck)
{
    return dynamic_cast<CGUICalibrator*>(FindLayoutElement(deck == 0 ? u"Calibrator A" : u"Calibrator B"));
}

} // namespace

std::u16string CGUICalibrator::FormatPosition(double positionMs, double sampleOffset)
{
    // With 68000 ms and an offset of 44100 samples, t is 68 - 1 - 3 = 64, written as "01:04.000".
    const double t = positionMs * 0.001 - sampleOffset / 44100.0 - 3.0;
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%06.3f", static_cast<int>(std::trunc(t / 60.0)),
                  std::fabs(std::fmod(t, 60.0)));
    return Latin1ToWide(text);
}

std::u16string CGUICalibrator::FormatThreshold(float thresholdDb)
{
    char text[48];
    std::snprintf(text, sizeof text, "%3.1f dB threshold", static_cast<double>(thresholdDb));
    return Latin1ToWide(text);
}

std::u16string CGUICalibrator::FormatSpeed(double speed)
{
    char text[48];
    // A speed that is not finite is written as 0.0; a speed of 1.0 gives "33.3".
    std::snprintf(text, sizeof text, "%3.1f", std::isfinite(speed) ? speed * kRpmOfSpeed : 0.0);
    return Latin1ToWide(text);
}

std::u16string CGUICalibrator::FormatQuality(double quality)
{
    char text[48];
    // Clamped before the cast, so the integer stays within 0..100. The cast cuts the decimals:
    // 0.876 becomes "87%".
    std::snprintf(text, sizeof text, "%d%%",
                  std::isfinite(quality) ? static_cast<int>(std::clamp(quality, 0.0, 1.0) * 100.0) : 0);
    return Latin1ToWide(text);
}

void CGUICalibrator::SetPlayer(CTurntableDecoder* player)
{
    m_player = player;
    // The formatted texts are never empty, so clearing these makes the next Update see a
    // difference for a new player.
    m_drawnSpeed.clear();
    m_drawnQuality.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    m_redrawRequest = true;
}

CGUICalibrator::CGUICalibrator()
{
    m_rect = CBigRect(0, kDefaultSize, 0, kDefaultSize);
    RemakeSurface(kDefaultSize, kDefaultSize);
}

CGUICalibrator::~CGUICalibrator() = default;

void CGUICalibrator::RemakeSurface(int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // CBigRect takes top, bottom, left, right, hence the height first. A zero or negative size
    // still gets one pixel. The old trace goes with the old surface, and the lock keeps a plotting
    // thread out of it meanwhile.
    m_surface = std::make_unique<CGUISurface>(CBigRect(0, std::max(1, height), 0, std::max(1, width)));
    m_redrawRequest = true;
}

void CGUICalibrator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    int32_t width = kDefaultSize;
    int32_t height = kDefaultSize;
    bool sized = false;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"key") {
            m_key = value;
        } else if (name == u"width") {
            width = AttributeInt(value.c_str());
            sized = true;
        } else if (name == u"height") {
            height = AttributeInt(value.c_str());
            sized = true;
        }
    });
    // Without a width or height, a calibrator still at 100 x 100 is left alone; one of another
    // size goes to its minimum size if it has one, else back to 100 x 100. A width of 200 alone
    // gives 200 x 100.
    if (sized || m_rect.right - m_rect.left != width || m_rect.bottom - m_rect.top != height) {
        if (!sized && m_minWidth > 0 && m_minHeight > 0) {
            width = m_minWidth;
            height = m_minHeight;
        }
        m_rect.right = m_rect.left + width;
        m_rect.bottom = m_rect.top + height;
        RemakeSurface(width, height);
    }
}

void CGUICalibrator::SetSize(int32_t width, int32_t height)
{
    // Compared before the base call, since that may already change m_rect. An unchanged size keeps
    // the surface and its trace.
    const bool changed = width != m_rect.right - m_rect.left || height != m_rect.bottom - m_rect.top;
    CGUITaskElement::SetSize(width, height);
    if (changed)
        RemakeSurface(width, height);
}

void CGUICalibrator::SetThreshold(float thresholdDb)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_thresholdDb = thresholdDb;
    m_redrawRequest = true;
}

float CGUICalibrator::GetThreshold() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_thresholdDb;
}

void CGUICalibrator::SetZoomStep(int32_t step)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_zoomStep == step)
        return;
    // Kept as given; SignalScale limits it to 1..8 when it is used.
    m_zoomStep = step;
    m_redrawRequest = true;
}

int32_t CGUICalibrator::GetZoomStep() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_zoomStep;
}

void CGUICalibrator::PlotPoint(double x, double y)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Stored before the bounds check, so a point off the surface still counts as movement for
    // Update and the trace goes on fading.
    m_pointX = x;
    m_pointY = y;
    if (!m_surface)
        return;
    const CBigRect rect = m_surface->GetRect();
    // Outside the surface (or not a number): nothing to plot.
    if (!(x >= 0.0 && y >= 0.0 && x < rect.right - rect.left && y < rect.bottom - rect.top))
        return;
    const int32_t px = static_cast<int32_t>(x);
    const int32_t py = static_cast<int32_t>(y);
    m_surface->GetPixels()[py * m_surface->GetStride() + px] |= 0x00FF00;
}

double CGUICalibrator::SignalScale(int32_t zoomStep, int32_t halfSize)
{
    // Half size times 2^(8 - step): with a half size of 50, step 8 gives 50 pixels and step 6
    // gives 200.
    return std::ldexp(static_cast<double>(halfSize), kDefaultZoomStep - std::clamp(zoomStep, 1, kDefaultZoomStep));
}

void CGUICalibrator::PlotSignal(float left, float right)
{
    double x = 0.0, y = 0.0;
    {
        // This inner scope releases the lock before PlotPoint takes it again; std::mutex is not
        // recursive, so it must not be held across that call.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_surface || !std::isfinite(left) || !std::isfinite(right))
            return;
        const CBigRect rect = m_surface->GetRect();
        const int32_t halfWidth = (rect.right - rect.left) / 2;
        const int32_t halfHeight = (rect.bottom - rect.top) / 2;
        const int32_t half = std::min(halfWidth, halfHeight);
        // On a 100 x 100 surface at step 8, a frame of 0.5 and 0.5 lands on x = 50 + 25 = 75, y =
        // 50 - 25 = 25.
        x = halfWidth + std::floor(left * SignalScale(m_zoomStep, half) + 0.5);
        y = halfHeight - std::floor(right * SignalScale(m_zoomStep, half) + 0.5);
    }
    PlotPoint(x, y);
}

float CGUICalibrator::GetPriority(uint32_t now)
{
    if (!IsShown() || !IsDirty())
        return -10.0f;
    // Seconds since the last run less 0.03, so it turns positive after 30 ms: 50 ms gives 0.02.
    // The unsigned difference stays right when the tick count wraps.
    return static_cast<float>(static_cast<uint32_t>(now - m_lastRun.load())) / 1000.0f - 0.03f;
}

void CGUICalibrator::Update()
{
    // Compares the texts, not the values, so a change too small to show causes no redraw.
    if (m_player != nullptr && (FormatSpeed(m_player->GetPlatterSpeed()) != m_drawnSpeed ||
                                FormatQuality(m_player->GetSignalQuality()) != m_drawnQuality))
        SetDirty(true);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_redrawRequest || m_pointX != m_drawnX || m_pointY != m_drawnY)
        SetDirty(true);
}

void CGUICalibrator::Draw()
{
    m_dirty = false;
    float threshold = 0.0f;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_surface)
            return;
        const CBigRect rect = m_surface->GetRect();
        const int32_t width = rect.right - rect.left;
        const int32_t height = rect.bottom - rect.top;
        uint32_t* pixels = m_surface->GetPixels();
        const int32_t stride = m_surface->GetStride();
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                uint32_t green = (pixels[y * stride + x] >> 8) & 0xFF;
                // 255 fades to 240, then 225. Below 16 the division gives 0, so an old trace rests
                // at 15 instead of reaching black.
                green -= green / 16;
                // Grid pixels gain 4 per redraw against the fade and settle where a sixteenth is
                // also 4: from black they climb to 64 and stay there.
                if (y % kStrip == 0 || x % kStrip == 0)
                    green = std::min<uint32_t>(255, green + 4);
                pixels[y * stride + x] = green << 8;
            }
        }
        // Recorded under the same lock as the fade, so a point that moves later differs from these
        // and brings another redraw.
        m_drawnX = m_pointX;
        m_drawnY = m_pointY;
        m_redrawRequest = false;
        threshold = m_thresholdDb;
        m_surface->DrawAt(m_rect.left, m_rect.top);
    }
    SelectFontByIndex(1);
    SetTextColors(ToRGB(kTextColour), nullptr);
    SetTextBackgroundTransparent(true);
    // The strip is cut to the element when that is lower than 32 pixels.
    const CBigRect bottom(std::max(m_rect.top, m_rect.bottom - kStrip), m_rect.bottom, m_rect.left + 8, m_rect.right - 8);
    DrawTextInRect(FormatThreshold(threshold), bottom, kLeftAligned);
    if (m_player != nullptr) {
        const CBigRect top(m_rect.top, std::min(m_rect.bottom, m_rect.top + kStrip), m_rect.left + 8, m_rect.right - 8);
        m_drawnSpeed = FormatSpeed(m_player->GetPlatterSpeed());
        m_drawnQuality = FormatQuality(m_player->GetSignalQuality());
        DrawTextInRect(m_drawnSpeed, top, kRightAligned);
        DrawTextInRect(m_drawnQuality, bottom, kRightAligned);
    }
}

void InstallCalibratorsPart()
{
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters&) {
        CVirtualPlayerManager* decks = GetDeckPlayerManager();
        for (int32_t deck : {0, 1})
            if (CGUICalibrator* calibrator = DeckCalibrator(deck))
                calibrator->SetPlayer(decks != nullptr ? decks->GetDecoder(deck) : nullptr);
    };
    // The calibrators hold plain pointers that Update and Draw read, so these must be cleared
    // before the decoders go.
    hooks.destroy = [] {
        for (int32_t deck : {0, 1})
            if (CGUICalibrator* calibrator = DeckCalibrator(deck))
                calibrator->SetPlayer(nullptr);
    };
    SetControllerPartHooks(EControllerPart::Calibrators, hooks);
    GetControllerPartCalls().applyNoiseFloor = [](int32_t deck, float decibels, double) {
        if (CGUICalibrator* calibrator = DeckCalibrator(deck))
            calibrator->SetThreshold(decibels);
    };
}
