/*
 * Measures how wide a deck's speed bar and its clean part should be, and paints them. A reading
 * comes from an installed source or from the deck's decoder, Measure turns it into pixel spans and
 * a shade of red, and Draw fills them over the background. Draw keeps the spans it painted in
 * m_drawn, and Update compares fresh spans with them to decide whether the element is dirty.
 */
#include "gui/deck/GUIQualityIndicator.h"

#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/GUIDrawing.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<CGUIQualityIndicator::ReadingSource> gReadingSource{nullptr};

} // namespace

void CGUIQualityIndicator::SetReadingSource(ReadingSource source) { gReadingSource.store(source); }

std::optional<CGUIQualityIndicator::Reading> CGUIQualityIndicator::ReadPlayer(const CDeckComponent& deck)
{
    CTurntableDecoder* player = GetComponentDecoder(deck);
    if (player == nullptr)
        return std::nullopt;
    return Reading{player->GetMeanSpeedB(), player->GetSignalQuality()};
}

CGUIQualityIndicator::Spans CGUIQualityIndicator::Measure(int32_t width, double meanSpeed, double quality)
{
    // Adding 0.5 before truncating rounds to the nearest pixel: width 200, speed 0.5 and quality
    // 0.75 give good 75, total 100 and a red of 216. Speed has no lower clamp; a negative one
    // yields spans for which Draw shows just the background.
    Spans spans;
    const double s = std::min(meanSpeed, 1.0);
    const double q = std::clamp(quality, 0.0, 1.0);
    spans.good = static_cast<int32_t>(std::trunc(q * s * width + 0.5));
    spans.total = static_cast<int32_t>(std::trunc(width * s + 0.5));
    spans.red = static_cast<uint32_t>(std::trunc((1.0 - q) * 51.0 + 204.0)) << 16;
    return spans;
}

CGUIQualityIndicator::CGUIQualityIndicator()
{
    m_rect = CBigRect(0, 4, 0, 8);
    SetResizable(true, false);
}

void CGUIQualityIndicator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
}

std::optional<CGUIQualityIndicator::Spans> CGUIQualityIndicator::CurrentSpans() const
{
    const ReadingSource source = gReadingSource.load();
    const std::optional<Reading> reading = source ? source(*this) : ReadPlayer(*this);
    if (!reading)
        return std::nullopt;
    return Measure(m_rect.right - m_rect.left, reading->meanSpeed, reading->quality);
}

void CGUIQualityIndicator::Update()
{
    // Redrawn when what it would show changes.
    const std::optional<Spans> spans = CurrentSpans();
    const bool same = spans.has_value() == m_drawn.has_value() &&
                      (!spans || (spans->good == m_drawn->good && spans->total == m_drawn->total &&
                                  spans->red == m_drawn->red));
    if (!same)
        SetDirty(true);
}

void CGUIQualityIndicator::Draw()
{
    m_dirty = false;
    SetDrawColor(ToRGB(kBackground));
    FillRectCurrentColor(m_rect);
    // Stored before the early return, so a missing reading is remembered too and Update does not
    // ask for a redraw again while it stays missing.
    m_drawn = CurrentSpans();
    if (!m_drawn)
        return;
    const Spans spans = *m_drawn;
    if (spans.good < spans.total) {
        SetDrawColor(ToRGB(spans.red));
        FillRectCurrentColor(CBigRect(m_rect.top, m_rect.bottom, m_rect.left + spans.good, m_rect.left + spans.total));
    }
    if (spans.good > 0) {
        SetDrawColor(ToRGB(kGood));
        FillRectCurrentColor(CBigRect(m_rect.top, m_rect.bottom, m_rect.left, m_rect.left + spans.good));
    }
}
