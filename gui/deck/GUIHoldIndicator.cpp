/*
 * Runs a lamp that jumps to full on a hit, steps down with time and fades out, with an optional
 * message beside it. Hits come from direct calls or from counters that GetPriority polls, so
 * counting, decay and dirty marking happen while the lamp is asked for its priority; Draw then
 * picks the colour and paints. The level and the colour triggers are atomics, as a hit may come
 * from another thread. The totals go to a log file when the lamp is destroyed.
 */
#include "gui/deck/GUIHoldIndicator.h"

#include "audio/LevelMeterLink.h"
#include "audio/Limiter.h"
#include "audio/SoundDevice.h"
#include "core/ControllerParts.h"
#include "core/LogFiles.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/Clock.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kOrange = 0xCC8800;
constexpr int32_t kTextGap = 8;

// Each channel (colour x (255 - g) + base x g) / 256.
uint32_t FadeToward(uint32_t colour, uint32_t base, uint32_t g)
{
    // Blends blue, green and red in turn. Dividing by 256 rounds down: a channel of 255 fading to
    // 0 gives 254 at g = 0 and 126 at g = 128.
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (colour >> shift) & 0xFF;
        const uint32_t b = (base >> shift) & 0xFF;
        out |= (((c * (255 - g) + b * g) / 256) & 0xFF) << shift;
    }
    return out;
}

std::u16string Total(const char* caption, int32_t count)
{
    const std::string text = std::string(caption) + std::to_string(count);
    return std::u16string(text.begin(), text.end());
}

void BindLampByName(const char16_t* name, const CLimiter* limiter)
{
    if (auto* lamp = dynamic_cast<CGUIHoldIndicator*>(FindLayoutElement(name)))
        lamp->WatchLimiter(limiter);
}

} // namespace

void InstallLimiterLampBinder() { SetLimiterLampBinder(&BindLampByName); }

void InstallDropoutIndicatorPart()
{
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters&) {
        if (auto* usb = dynamic_cast<CGUIHoldIndicator*>(FindLayoutElement(u"USB Dropout Indicator")))
            usb->WatchCount([] { return SoundDevice().UsbDropoutFlashes(); });
        if (auto* callback = dynamic_cast<CGUIHoldIndicator*>(FindLayoutElement(u"Callback Dropout Indicator")))
            callback->WatchCount([] { return SoundDevice().CallbackDropoutFlashes(); });
    };
    SetControllerPartHooks(EControllerPart::DropoutIndicator, hooks);
}

CGUIHoldIndicator::CGUIHoldIndicator() = default;

CGUIHoldIndicator::~CGUIHoldIndicator()
{
    // A library root that cannot be written takes nothing, silently.
    AppendToLogFile(GetId(), kLogFile, true);
    AppendToLogFile(Total("Total Unmasked Dropouts: ", GetUnmaskedTotal()), kLogFile, true);
    AppendToLogFile(Total("Total Masked Dropouts: ", GetMaskedTotal()), kLogFile, true);
}

void CGUIHoldIndicator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"indicator_size") {
            const int32_t size = std::max(0, AttributeInt(value.c_str()));
            m_rect = CBigRect(0, size, 0, size);
        } else if (name == u"message") {
            m_message = value;
            CGUIFont* font = GetFontByIndex(1);
            const int32_t width = font ? font->MeasureText(m_message) : 0;
            // Draw starts the text after the square and the gap. With a size of 20 and a measured
            // width of 60 the right edge is 128 and the text starts at 28, leaving 100 for it. An
            // indicator_size read after the message would reset this width.
            m_rect.right = m_rect.left + kTextGap + 2 * width;
        } else if (name == u"background") {
            int32_t slot = -1;
            m_baseColour = ReadLayoutColor(value, slot);
        } else if (name == u"text_color") {
            m_textSlot = CColorManager::GetColorIndex(value);
        }
    });
}

void CGUIHoldIndicator::Hit(ETrigger trigger)
{
    (trigger == ETrigger::kRed ? m_redTrigger : m_greenTrigger).store(true, std::memory_order_relaxed);
    m_level.store(kMaxLevel, std::memory_order_relaxed);
}

void CGUIHoldIndicator::SetLevel(int32_t level)
{
    m_level.store(std::clamp(level, 0, kMaxLevel), std::memory_order_relaxed);
}

void CGUIHoldIndicator::Decay(uint32_t now)
{
    int32_t level = m_level.load(std::memory_order_relaxed);
    if (level <= 0) {
        m_stepClockRunning = false;
        return;
    }
    if (!m_stepClockRunning) {
        m_stepClockRunning = true;
        m_lastStep = now;
        return;
    }
    const uint32_t passed = now - m_lastStep;
    if (passed <= kStepMs)
        return;
    const uint32_t steps = passed / kStepMs;
    // A hit on another thread between the load and the store wins.
    const int32_t lowered = std::max(0, level - static_cast<int32_t>(std::min<uint32_t>(steps, kMaxLevel)));
    m_level.compare_exchange_strong(level, lowered, std::memory_order_relaxed);
    // The clock moves by whole steps, not to now, so the remainder counts towards the next one:
    // two and a half steps take two levels and leave half a step.
    m_lastStep += steps * kStepMs;
    if (lowered == 0)
        m_stepClockRunning = false;
}

// The pointer is kept and polled, not owned, so it must be rebound or set to null before the
// limiter goes away. Starting from the current count keeps earlier hits from lighting the lamp.
void CGUIHoldIndicator::WatchLimiter(const CLimiter* limiter)
{
    m_limiter = limiter;
    m_limiterHits = limiter ? limiter->HitBlocks() : 0;
}

void CGUIHoldIndicator::WatchCount(std::function<uint32_t()> count)
{
    m_count = std::move(count);
    m_countSeen = m_count ? m_count() : 0;
}

float CGUIHoldIndicator::GetPriority(uint32_t now)
{
    if (m_count) {
        const uint32_t seen = m_count();
        if (seen != m_countSeen) {
            // The unsigned difference stays right when the counter wraps: from 0xFFFFFFFE to 2
            // adds 4. However large the jump, it makes one hit.
            m_unmasked.fetch_add(static_cast<int32_t>(seen - m_countSeen), std::memory_order_relaxed);
            m_countSeen = seen;
            Hit(ETrigger::kRed);
        }
    }
    if (m_limiter) {
        const uint32_t hits = m_limiter->HitBlocks();
        if (hits != m_limiterHits) {
            m_unmasked.fetch_add(static_cast<int32_t>(hits - m_limiterHits), std::memory_order_relaxed);
            m_limiterHits = hits;
            Hit(ETrigger::kRed);
        }
    }
    Decay(now);
    const int32_t level = GetLevel();
    // At level 1 the colour changes with time alone, so the lamp is redrawn on each poll; other
    // levels need a redraw only when they change.
    if (level == 1 || level != m_lastDrawnLevel)
        SetDirty(true);
    // indicator_size leaves the rect at 0, 0, so the lamp gets no run until it is placed away from
    // both the top and the left edge.
    if (m_rect.top == 0 || m_rect.left == 0)
        return -10.0f;
    if (!m_alwaysRunTask && (!IsShown() || !IsDirty()))
        return -10.0f;
    return static_cast<float>(static_cast<uint32_t>(now - m_lastRun.load())) / 1000.0f - 0.01f;
}

void CGUIHoldIndicator::Draw()
{
    m_dirty = false;
    const int32_t level = GetLevel();
    SetDrawColor(ToRGB(NamedRgb(u"kRGBBackground")));
    FillRectCurrentColor(m_rect);
    bool lamp = true;
    if (level >= kMaxLevel) {
        // Green is taken first and red second, so red wins when both are pending.
        if (m_greenTrigger.exchange(false, std::memory_order_relaxed))
            m_lampColour = kGreen;
        if (m_redTrigger.exchange(false, std::memory_order_relaxed))
            m_lampColour = kRed;
        if (m_lampColour == m_baseColour || m_lampColour == 0)
            m_lampColour = kRed;
    } else if (level >= 2) {
        if (m_greenTrigger.exchange(false, std::memory_order_relaxed))
            m_lampColour = kGreen;
        // A red hit that is first drawn after the level has dropped below full shows orange.
        if (m_redTrigger.exchange(false, std::memory_order_relaxed))
            m_lampColour = kOrange;
    } else if (level == 1) {
        const uint32_t since = platform::GetMilliseconds() - m_lastStep;
        const uint32_t g = std::min<uint32_t>(1000, since) * 255 / 1000;
        m_lampColour = FadeToward(m_lampColour, m_baseColour, g);
        // The disc goes out well before the fade ends: at 219 ms g is 55 and 200 is still above
        // 199, at 220 ms g is 56 and the lamp is off. The message stays until level 0.
        lamp = 255 - g > 199;
    } else {
        m_lampColour = m_baseColour;
        lamp = false;
    }
    const int32_t side = m_rect.bottom - m_rect.top;
    if (lamp && side > 0) {
        // An anti-aliased disc in the square at the left edge.
        const float radius = static_cast<float>(side) / 2.0f;
        const float cx = static_cast<float>(m_rect.left) + radius;
        const float cy = static_cast<float>(m_rect.top) + radius;
        SetDrawColor(ToRGB(m_lampColour));
        for (int32_t y = m_rect.top; y < m_rect.bottom; ++y) {
            for (int32_t x = m_rect.left; x < m_rect.left + side; ++x) {
                const float d = std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
                // Coverage falls from 1 to 0 over the last pixel of the radius. With radius 10, a
                // pixel centre 9.25 away gets 0.75, an alpha of 191.
                const float cover = std::clamp(radius - d, 0.0f, 1.0f);
                if (cover >= 1.0f)
                    FillRectCurrentColor(CBigRect(y, y + 1, x, x + 1));
                else if (cover > 0.0f)
                    BlendPixel(x, y, (static_cast<uint32_t>(cover * 255.0f) << 24) | m_lampColour);
            }
        }
    }
    if (level > 0 && !m_message.empty()) {
        const uint32_t text = m_textSlot >= 0 ? GetColorManager().GetColor(m_textSlot) & 0xFFFFFF
                                              : NamedRgb(u"kRGBText");
        SelectFontByIndex(1);
        SetTextColors(ToRGB(text), nullptr);
        SetTextBackgroundTransparent(true);
        DrawTextInRect(m_message, CBigRect(m_rect.top, m_rect.bottom, m_rect.left + side + kTextGap, m_rect.right),
                       0x824);
    }
    // Stores the level read at the start, so a hit that raised it during the drawing still shows
    // as a change in GetPriority.
    m_lastDrawnLevel = level;
}
