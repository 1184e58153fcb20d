/*
 * Draws a horizontal progress bar, optionally with text over it, from values that worker threads
 * may set. Setters store the value or colour under one lock and mark the element dirty; Draw takes
 * the same lock, clears the mark and fills the two parts of the bar. Each colour has an index
 * beside it: from 0 up it follows the colour scheme and is read again on kUpdateColors, while a
 * negative one means a fixed colour. The lock is a plain std::mutex, so code holding it must not
 * call a method that takes it again.
 */
#include "gui/toolkit/GUIProgressBar.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"

#include <algorithm>
#include <cmath>

namespace {

// 0x00BBGGRR to 0xRRGGBB.
uint32_t FromColorReference(uint32_t reference)
{
    // Red and blue change places and the top byte is dropped: 0x00112233 becomes 0x332211.
    return ((reference & 0xFF) << 16) | (reference & 0xFF00) | ((reference >> 16) & 0xFF);
}

// A known colour name sets an index from 0 up, so the colour follows later scheme changes. Other
// text is parsed as a colour, and the negative index left behind keeps kUpdateColors from
// replacing it.
uint32_t ColorOfAttribute(const char16_t* value, int32_t& index)
{
    index = CColorManager::GetColorIndex(value);
    return index >= 0 ? GetColorManager().GetColor(index) : GetColorManager().ParseColor(value);
}

} // namespace

// ---- progress bar ----

CGUIProgressBar::CGUIProgressBar()
{
    SetName(u"CGUITaskElement");
    SetResizable(true, true);
    m_barColorIndex = CColorManager::GetColorIndex(u"kRGBProgressBar");
    m_backgroundColorIndex = CColorManager::GetColorIndex(u"kRGBProgressBackground");
    CColorManager& colors = GetColorManager();
    if (m_barColorIndex >= 0)
        m_barColor = colors.GetColor(m_barColorIndex);
    if (m_backgroundColorIndex >= 0)
        m_backgroundColor = colors.GetColor(m_backgroundColorIndex);
    m_filled = m_rect.right - m_rect.left;
    RegisterMessageReceiver(kUpdateColors, this);
}

CGUIProgressBar::~CGUIProgressBar() { UnregisterMessageReceiver(kUpdateColors, this); }

void CGUIProgressBar::SetProgress(float value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // NaN has to go first: std::clamp would let it through, and converting it to an integer below
    // is undefined.
    if (std::isnan(value))
        value = 0.0f;
    value = std::clamp(value, 0.0f, 100.0f);
    if (m_taskMode) {
        // With a width of 200, values 0.502 and 0.504 both give 100 pixels and cause no new
        // drawing; 0.506 gives 101 and does.
        const int32_t filled = static_cast<int32_t>(static_cast<float>(m_rect.right - m_rect.left) * value);
        if (filled != m_filled) {
            m_filled = filled;
            SetDirty(true);
        }
    } else if (value != m_value) {
        SetDirty(true);
    }
    // Stored even when nothing was marked, so the next drawing and GetProgress use the latest
    // value.
    m_value = value;
}

float CGUIProgressBar::GetProgress() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_value;
}

void CGUIProgressBar::SetBackgroundColor(uint32_t colorReference)
{
    std::lock_guard<std::mutex> guard(m_lock); // workers colour the bar
    m_backgroundColor = FromColorReference(colorReference);
    // Cuts the tie to the colour scheme; otherwise the next kUpdateColors would overwrite the
    // colour just set.
    m_backgroundColorIndex = -1;
    SetDirty(true);
}

void CGUIProgressBar::SetBarColor(uint32_t colorReference)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_barColor = FromColorReference(colorReference);
    m_barColorIndex = -1;
    SetDirty(true);
}

uint32_t CGUIProgressBar::GetBarColor() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_barColor;
}

uint32_t CGUIProgressBar::GetBackgroundColor() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_backgroundColor;
}

void CGUIProgressBar::SetBarColorIndex(int32_t index)
{
    // A negative index keeps the present colour but stops it following the scheme.
    m_barColorIndex = index;
    if (index >= 0)
        m_barColor = GetColorManager().GetColor(index);
    SetDirty(true);
}

bool CGUIProgressBar::OnMessage(int32_t id, void*, void*)
{
    if (id == kUpdateColors) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_backgroundColorIndex >= 0)
            m_backgroundColor = GetColorManager().GetColor(m_backgroundColorIndex);
        if (m_barColorIndex >= 0)
            m_barColor = GetColorManager().GetColor(m_barColorIndex);
        SetDirty(true);
    }
    return true;
}

void CGUIProgressBar::SetSize(int32_t width, int32_t height)
{
    // Under the lock: SetProgress reads the width on other threads.
    std::lock_guard<std::mutex> guard(m_lock);
    CGUITaskElement::SetSize(width, height);
    m_filled = width;
}

void CGUIProgressBar::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The loop runs without the lock because "progress" goes through SetProgress, which takes it.
    // Attributes apply in list order, so "task" affects a "progress" that comes after it. The
    // "min_" values change what GetWidth and GetHeight report, not the rectangle.
    CGUITaskElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        if (AttributeIs(name, u"task"))
            m_taskMode = AttributeFlag(value);
        else if (AttributeIs(name, u"progress"))
            SetProgress(AttributeFloat(value));
        else if (AttributeIs(name, u"min_width"))
            m_layoutWidth = AttributeInt(value);
        else if (AttributeIs(name, u"min_height"))
            m_layoutHeight = AttributeInt(value);
        else if (AttributeIs(name, u"bar_color"))
            m_barColor = ColorOfAttribute(value, m_barColorIndex);
        else if (AttributeIs(name, u"background"))
            m_backgroundColor = ColorOfAttribute(value, m_backgroundColorIndex);
    }
}

void CGUIProgressBar::DrawBar()
{
    // The clamp is written back: a stored 50 draws as a full bar, and GetProgress then returns 1.
    m_value = std::clamp(m_value, 0.0f, 1.0f);
    // Both fills share this edge. With left 10, width 200 and value 0.25 the split is 60: bar
    // colour from 10 to 60, background from 60 to 210.
    const int32_t split = m_rect.left + static_cast<int32_t>(static_cast<float>(m_rect.right - m_rect.left) * m_value);
    SetDrawColor(ToRGB(m_barColor));
    FillRectCurrentColor(CBigRect(m_rect.top, m_rect.bottom, m_rect.left, split));
    SetDrawColor(ToRGB(m_backgroundColor));
    FillRectCurrentColor(CBigRect(m_rect.top, m_rect.bottom, split, m_rect.right));
}

void CGUIProgressBar::Draw()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared under the lock before drawing, so a value set by a worker afterwards marks the bar
    // again and is not lost.
    m_dirty = false;
    DrawBar();
}

// ---- progress bar with text ----

CGUIProgressBarWithText::CGUIProgressBarWithText() : m_label(std::make_unique<CGUIMessageBox>())
{
    const char16_t* names[] = {u"message_color"};
    const char16_t* values[] = {u"kRGBProgressBarText"};
    m_label->SetAttributes(1, names, values);
}

CGUIProgressBarWithText::CGUIProgressBarWithText(int count, const char16_t* const* names,
                                                 const char16_t* const* values)
    : CGUIProgressBarWithText()
{
    // During construction this call reaches this class's own SetAttributes, so the label gets the
    // list too.
    SetAttributes(count, names, values);
}

void CGUIProgressBarWithText::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    m_label->SetAttributes(count, names, values);
    CGUIProgressBar::SetAttributes(count, names, values);
}

void CGUIProgressBarWithText::SetMessage(const std::u16string* text)
{
    // A copy of the old text is needed because the label changes next. Comparing what the label
    // holds, not the argument, leaves it to the label what a null text means.
    const std::u16string before = m_label->GetMessage();
    m_label->SetMessage(text);
    if (m_label->GetMessage() != before)
        SetDirty(true);
}

void CGUIProgressBarWithText::SetTextColor(uint32_t color)
{
    m_label->SetTextColor(color);
    SetDirty(true);
}

void CGUIProgressBarWithText::Draw()
{
    // Calls DrawBar rather than the base Draw, which would lock the same mutex a second time.
    std::lock_guard<std::mutex> guard(m_lock);
    m_dirty = false;
    DrawBar();
    const std::u16string text = m_label->GetMessage();
    if (text.empty())
        return;
    SelectFontByIndex(m_label->GetFontIndex());
    SetTextColors(ToRGB(m_label->GetTextColor()), nullptr);
    SetTextBackgroundTransparent(true);
    // The padding narrows the text at both sides: with padding 4, a bar from 10 to 210 leaves 14
    // to 206.
    CBigRect area = m_rect;
    area.left += m_label->GetPadding();
    area.right -= m_label->GetPadding();
    DrawTextInRect(text, area, m_label->GetFormat());
}
