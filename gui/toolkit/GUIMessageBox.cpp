/*
 * Shows one line of text with optional background and border, and keeps its width in step with the
 * text. SetMessage, called directly or through OnUserOutput, stores the text, drops the measured
 * width and marks the box dirty; Update then measures through GetWidth, moves the right edge and
 * has the containers lay out again, and Draw paints. The text, its colour and the cached width are
 * shared between threads under m_lock, which is not recursive, so code holding it must not call
 * the methods that take it.
 */
#include "gui/toolkit/GUIMessageBox.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <algorithm>

CGUIMessageBox::CGUIMessageBox()
{
    SetName(u"CGUIMessageBox");
    // The arguments are top, bottom, left, right: 16 high and no width. SetAttributes recognises a
    // box not yet sized by that zero width.
    m_rect = CBigRect(0, 16, 0, 0);
}

CGUIMessageBox::CGUIMessageBox(int count, const char16_t* const* names, const char16_t* const* values, int32_t)
    : CGUIMessageBox()
{
    SetAttributes(count, names, values);
}

CGUIMessageBox::~CGUIMessageBox()
{
    if (m_colorUpdates)
        UnregisterMessageReceiver(kUpdateColors, this);
}

void CGUIMessageBox::RegisterColorUpdates()
{
    // Several colour attributes may name slots, but the box registers once, and the destructor
    // unregisters only if that happened.
    if (!m_colorUpdates) {
        m_colorUpdates = true;
        RegisterMessageReceiver(kUpdateColors, this);
    }
}

// A slot name yields its index and current colour and makes the box follow profile changes.
// Another value is parsed as a colour and leaves the index negative, so OnMessage passes it over.
uint32_t CGUIMessageBox::ParseColorAttribute(const char16_t* value, int32_t& index)
{
    index = CColorManager::GetColorIndex(value);
    if (index >= 0) {
        RegisterColorUpdates();
        return GetColorManager().GetColor(index);
    }
    return GetColorManager().ParseColor(value);
}

void CGUIMessageBox::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    ReadDeckAttributes(count, names, values);
    const int32_t messageIo = BindOutputAttribute(u"message_io", count, names, values);
    if (messageIo >= 0)
        m_messageIo = messageIo;
    bool borderColorGiven = false;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        if (AttributeIs(name, u"background")) {
            m_background = ParseColorAttribute(value, m_backgroundIndex);
            // This exact value stands for no background. Attributes are taken in order, so a later
            // draw_background overrides the choice, and the reverse.
            if (m_background == 0xFF000000u)
                m_noOwnBackground = true;
        } else if (AttributeIs(name, u"draw_background")) {
            m_noOwnBackground = !AttributeFlag(value);
        } else if (AttributeIs(name, u"padding")) {
            m_padding = AttributeInt(value);
        } else if (AttributeIs(name, u"font")) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_font = GetFontIndexByName(value);
            m_measuredWidth = -1;
        } else if (AttributeIs(name, u"message")) {
            const std::u16string text = value;
            // SetMessage takes m_lock itself, so it must not be held here.
            SetMessage(&text);
        } else if (AttributeIs(name, u"message_color")) {
            m_textColor = ParseColorAttribute(value, m_textColorIndex);
        } else if (AttributeIs(name, u"halign")) {
            // Only these upper-case spellings count; another value leaves the format as it was.
            // The three formats differ in their lowest two bits alone.
            const std::u16string align = value;
            if (align == u"RIGHT")
                m_format = 0x826;
            else if (align == u"CENTER")
                m_format = 0x825;
            else if (align == u"LEFT")
                m_format = 0x824;
        } else if (AttributeIs(name, u"border")) {
            m_border = AttributeFlag(value);
        } else if (AttributeIs(name, u"border_color")) {
            m_borderColor = ParseColorAttribute(value, m_borderColorIndex);
            borderColorGiven = true;
        } else {
            // Each side has its own bit, so switching one line off leaves the others. All four
            // start on, but they are drawn only when border is set.
            const uint32_t bit = AttributeIs(name, u"left_line")     ? 1u
                                 : AttributeIs(name, u"right_line")  ? 2u
                                 : AttributeIs(name, u"top_line")    ? 4u
                                 : AttributeIs(name, u"bottom_line") ? 8u
                                                                     : 0u;
            if (bit != 0) {
                if (AttributeFlag(value))
                    m_borderSides |= bit;
                else
                    m_borderSides &= ~bit;
            }
        }
    }
    // Without a border_color in this call the border takes the background's colour and slot, and
    // so follows the same profile changes.
    if (!borderColorGiven) {
        m_borderColor = m_background;
        m_borderColorIndex = m_backgroundIndex;
    }
    bool hasText;
    {
        // The flag is copied out so that the lock is free again before GetWidth below takes it.
        std::lock_guard<std::mutex> guard(m_lock);
        hasText = m_hasText;
    }
    // Sizes a box that has text but no width yet. SetSize also fixes the width of a box that
    // cannot stretch, so from then on Update no longer follows its text.
    if (!IsResizable(true) && hasText && m_rect.right == m_rect.left)
        SetSize(GetWidth(), GetHeight());
}

bool CGUIMessageBox::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    if (m_backgroundIndex >= 0)
        m_background = GetColorManager().GetColor(m_backgroundIndex);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_textColorIndex >= 0)
            m_textColor = GetColorManager().GetColor(m_textColorIndex);
    }
    if (m_borderColorIndex >= 0)
        m_borderColor = GetColorManager().GetColor(m_borderColorIndex);
    SetDirty(true);
    return false;
}

void CGUIMessageBox::SetMessage(const std::u16string* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Null and the empty string differ: after a null, an empty text still counts as a change,
    // because m_hasText was false.
    if (text && m_hasText && *text == m_text)
        return;
    m_hasText = text != nullptr;
    m_text = text ? *text : std::u16string();
    m_measuredWidth = -1;
    m_dirty = true;
}

void CGUIMessageBox::OnUserOutput(const UserIO_MessageData& message)
{
    // The first test keeps an unbound box, whose m_messageIo is -1, from matching a message.
    if (m_messageIo >= 0 && message.id == m_messageIo)
        SetMessage(message.GetText());
}

void CGUIMessageBox::Update()
{
    if (m_fixedWidth)
        return;
    // Only a new text width moves the edge: a layout that stretches the box
    // afterwards is not fought every tick.
    const int32_t width = GetWidth();
    if (width == m_appliedWidth)
        return;
    // Recorded even if the edge need not move. With a text width of 90 and a box later stretched
    // to 200, the next tick finds 90 already applied and leaves the 200 alone.
    m_appliedWidth = width;
    if (width == m_rect.right - m_rect.left)
        return;
    const CBigRect before = m_rect;
    m_rect.right = m_rect.left + width;
    UpdateOwnSurfacePlacement();
    // The containers listing the box repaint behind its old place (within
    // their own rectangle) and lay out again.
    const std::vector<CGUILayoutContainer*> holders = GetHolders();
    for (CGUILayoutContainer* holder : holders) {
        CBigRect vacated;
        if (IntersectBigRects(before, holder->GetRect(), vacated))
            RepaintVacatedArea(vacated);
        holder->RelayoutAndRedraw(true);
    }
    m_dirty = true;
}

void CGUIMessageBox::SetTextColor(uint32_t color)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Done before the comparison, so that even an unchanged colour stops following its slot.
    m_textColorIndex = -1;
    if (m_textColor == color)
        return;
    m_textColor = color;
    m_dirty = true;
}

uint32_t CGUIMessageBox::GetTextColor() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_textColor;
}

std::u16string CGUIMessageBox::GetMessage() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

void CGUIMessageBox::SetSize(int32_t width, int32_t height)
{
    CGUITaskElement::SetSize(width, height);
    if (!IsResizable(true))
        m_fixedWidth = true;
}

int32_t CGUIMessageBox::GetWidth()
{
    if (m_fixedWidth && !IsResizable(true))
        return m_rect.right - m_rect.left;
    int32_t width = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Measured only when the cache is empty. If no drawing layer is available, the width stays
        // -1, counts as 0 for now and is tried again on the next call.
        if (m_measuredWidth < 0 && BeginLayerDraw() != nullptr) {
            SelectFontByIndex(m_font);
            m_measuredWidth = GetTextWidth(m_text);
            EndLayerDraw();
        }
        width = std::max(0, m_measuredWidth);
    }
    // With padding 4 and a text of 60 this gives 68, or 80 if the minimum width is 80.
    return std::max(2 * m_padding + width, GetMinWidth());
}

void CGUIMessageBox::Draw()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared under the lock: a SetMessage from another thread waits until drawing ends and then
    // sets the flag again, so its redraw is not lost.
    m_dirty = false;
    const CBigRect rect = m_rect;
    if (!m_noOwnBackground) {
        SetDrawColor(ToRGB(m_background));
        FillRectCurrentColor(rect);
    } else {
        InvalidateInParent(nullptr);
    }
    if (m_hasText) {
        SelectFontByIndex(m_font);
        const SRGB text = ToRGB(m_textColor);
        SetTextColors(text, nullptr);
        SetTextBackgroundTransparent(true);
        // Padding narrows the text at left and right only; the height stays whole for vertical
        // centring.
        DrawTextInRect(m_text, CBigRect(rect.top, rect.bottom, rect.left + m_padding, rect.right - m_padding), m_format);
    }
    // Right and bottom lie just outside the box, hence the -1: with bottom 16 the lower line is at
    // 15. Each side sets its own start point because the one before it may be switched off.
    if (m_border) {
        SetDrawColor(ToRGB(m_borderColor));
        if (m_borderSides & 4) {
            MoveDrawPosition(rect.right - 1, rect.top);
            DrawLineTo(rect.left, rect.top);
        }
        if (m_borderSides & 1) {
            MoveDrawPosition(rect.left, rect.top);
            DrawLineTo(rect.left, rect.bottom - 1);
        }
        if (m_borderSides & 8) {
            MoveDrawPosition(rect.left, rect.bottom - 1);
            DrawLineTo(rect.right - 1, rect.bottom - 1);
        }
        if (m_borderSides & 2) {
            MoveDrawPosition(rect.right - 1, rect.bottom - 1);
            DrawLineTo(rect.right - 1, rect.top);
        }
    }
}
