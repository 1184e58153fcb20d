/*
 * Paints the exit sequence's progress bar and text on demand. The setters only store a value and
 * raise m_changed when it differs from the last one; the flag lifts the task's priority from 0 to
 * 1, and Run clears it and repaints both rectangles in full.
 */
#include "app/ExitProgressDisplay.h"

#include "core/ExitScreenBox.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kColourProgressBar = 8;
constexpr int32_t kColourProgressText = 10;

} // namespace

// CBigRect takes top, bottom, left, right. In a window 1024 wide the bar spans x 200 to 824 and
// the text 240 to 784; the max keeps each at least one pixel wide in a narrow window.
CExitProgressDisplay::CExitProgressDisplay(int32_t windowWidth)
    : CTask(u"Exit progress"),
      m_barRect(200, 220, 200, std::max(201, windowWidth - 200)),
      m_textRect(140, 180, 240, std::max(241, windowWidth - 240))
{
}

void CExitProgressDisplay::SetProgress(float fraction)
{
    // NaN and infinity count as 0. A NaN would pass through clamp and compare unequal to itself,
    // marking a change on every call.
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f);
    if (fraction != m_progress)
        m_changed = true;
    m_progress = fraction;
}

void CExitProgressDisplay::SetMessage(const std::u16string& text)
{
    if (text != m_message)
        m_changed = true;
    m_message = text;
}

void CExitProgressDisplay::Run()
{
    m_changed = false;
    if (!BeginLayerDraw())
        return;
    const uint32_t barColour = GetColorManager().GetColor(kColourProgressBar);
    const uint32_t textColour = GetColorManager().GetColor(kColourProgressText);
    SetDrawColor(ToRGB(0x000000));
    FillRectCurrentColor(m_barRect);
    const int32_t width = m_barRect.right - m_barRect.left;
    // A bar 624 wide at fraction 0.25 gets 156 filled pixels. The black fill above covers the
    // whole bar first, so a fraction that went down leaves no old colour behind.
    const auto filled = static_cast<int32_t>(std::lround(m_progress * static_cast<float>(width)));
    if (filled > 0) {
        SetDrawColor(ToRGB(barColour));
        FillRectCurrentColor(CBigRect(m_barRect.top, m_barRect.bottom, m_barRect.left, m_barRect.left + filled));
    }
    SetDrawColor(ToRGB(0x333333));
    FillRectCurrentColor(m_textRect);
    SetTextColors(ToRGB(textColour), nullptr);
    SetTextBackgroundTransparent(true);
    DrawTextInRect(m_message, m_textRect, 0x25); // centred on one line
    EndLayerDraw();
    AddDirtyRect(m_barRect);
    AddDirtyRect(m_textRect);
}

void DrawExitScreenBoxOnMainLayer(int32_t windowWidth)
{
    CGUISurface* layer = GetMainLayer();
    if (!layer || !BeginLayerDraw())
        return;
    const CBigRect& rect = layer->GetRect();
    DrawExitScreenBox(layer->GetPixels(), layer->GetStride(), rect.bottom - rect.top, layer->GetStride(),
                      windowWidth - 100);
    EndLayerDraw();
    AddDirtyRect(CBigRect(100, 500, 100, windowWidth));
}
