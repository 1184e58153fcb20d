/*
 * Draws a button from text and two colour pairs, and derives its size from the label.
 * SetAttributes collects the settings, then Measure computes the text size behind GetWidth and
 * GetHeight, from which the rectangle is built. A font size message repeats the measuring, and a
 * colour update fetches again the colours whose indices were stored while parsing. SimulatePress
 * drives the mouse handlers and may then send the string message.
 */
#include "gui/toolkit/GUITextButton.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "platform/TextRenderer.h"

#include <string_view>

using namespace std::string_view_literals;

CGUITextButton::CGUITextButton() = default;

CGUITextButton::~CGUITextButton()
{
    if (m_fontSizeRegistered)
        UnregisterMessageReceiver(kLibraryFontSizeChanged, this);
}

void CGUITextButton::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIButton::SetAttributes(count, names, values);
    CColorManager& colors = GetColorManager();
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        // Keeps the colour for drawing and its index for later: a negative index means
        // kUpdateColors leaves this colour as it was parsed.
        auto color = [&](uint32_t& target, int slot) {
            target = colors.ParseColor(value);
            m_colorSlots[slot] = CColorManager::GetColorIndex(value);
        };
        if (name == u"button_text"sv)
            m_label = value;
        else if (name == u"padding"sv)
            m_textPadding = AttributeInt(value.c_str());
        else if (name == u"text_color_on"sv)
            color(m_textColorOn, 0);
        else if (name == u"text_color_off"sv)
            color(m_textColorOff, 1);
        else if (name == u"background_on"sv)
            color(m_backgroundOn, 2);
        else if (name == u"background_off"sv)
            color(m_backgroundOff, 3);
        else if (name == u"font"sv) {
            m_labelFont = GetFontIndexByName(value);
            // The flag keeps a repeated font attribute from registering twice and tells the
            // destructor whether there is anything to unregister.
            if (m_labelFont == 10 && !m_fontSizeRegistered) {
                RegisterMessageReceiver(kLibraryFontSizeChanged, this);
                m_fontSizeRegistered = true;
            }
        } else if (name == u"string_msg"sv) {
            m_stringMessage = value;
            m_hasStringMessage = true;
        } else if (name == u"string_event"sv)
            m_stringEvent = LookupMessageName(value);
    });
    // Measuring waits for the whole list because label, padding and font may arrive in any order.
    Measure();
    m_rect = CBigRect(0, GetHeight(), 0, GetWidth());
    m_dirty = true;
}

void CGUITextButton::Measure()
{
    BeginLayerDraw();
    if (m_labelFont < kGUIFontCount)
        SelectFontByIndex(m_labelFont);
    // The width includes the padding on both sides, while the height leaves it to GetHeight: a 40
    // pixel label with padding 5 stores 50 here.
    m_textWidth = GetTextWidth(m_label) + 2 * m_textPadding;
    CBigRect box;
    MeasureTextRect(box, m_textWidth, m_label);
    m_textHeight = box.bottom - box.top;
    EndLayerDraw();
}

void CGUITextButton::Draw()
{
    RememberDrawnState();
    // Lit: the on state, or the blink phase while the button blinks.
    const bool on = IsLit();
    SRGB text, fill;
    UnpackRGB(on ? m_textColorOn : m_textColorOff, text);
    UnpackRGB(on ? m_backgroundOn : m_backgroundOff, fill);
    const CBigRect inset(m_rect.top + 1, m_rect.bottom - 1, m_rect.left + 1, m_rect.right - 1);
    SetDrawColor(fill);
    FillRectCurrentColor(inset);
    if (m_labelFont < kGUIFontCount)
        SelectFontByIndex(m_labelFont);
    SetTextColors(text, nullptr);
    SetTextBackgroundTransparent(true);
    DrawTextInRect(m_label, inset,
                   platform::kTextCenter | platform::kTextVCenter | platform::kTextSingleLine |
                       platform::kTextNoPrefix);
    m_dirty = false;
}

void CGUITextButton::SimulatePress(bool on)
{
    // Stops as soon as the state matches, and after two tries at the latest, so a button that
    // refuses the state cannot hold the loop.
    for (int attempt = 0; attempt < 2 && IsOn() != on; ++attempt) {
        if (on)
            MouseDown(nullptr, 0);
        else
            MouseUp(nullptr, 0);
    }
    // Depends on the state after the loop, so a button that was already on sends its message again
    // without a press.
    if (m_hasStringMessage && IsOn())
        SendUserIOMessage(m_stringEvent, NewUserIOStringMessage(m_stringEvent, deckIndex, m_stringMessage));
}

bool CGUITextButton::OnMessage(int32_t id, void* data, void* sender)
{
    if (id == kLibraryFontSizeChanged) {
        Measure();
        m_rect = CBigRect(0, GetHeight(), 0, GetWidth());
        m_dirty = true;
        return true;
    }
    if (id == kUpdateColors) {
        CColorManager& colors = GetColorManager();
        // The order must match the slot numbers 0 to 3 that SetAttributes passes to its colour
        // helper.
        uint32_t* targets[4] = {&m_textColorOn, &m_textColorOff, &m_backgroundOn, &m_backgroundOff};
        for (int i = 0; i < 4; ++i)
            if (m_colorSlots[i] >= 0)
                *targets[i] = colors.GetColor(m_colorSlots[i]);
    }
    return CGUIButton::OnMessage(id, data, sender);
}
