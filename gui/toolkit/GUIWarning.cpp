/*
 * Draws an icon and a line of text on a timer, with the icon on alternate drawings. The
 * constructor sizes the element from the icon, and SetMessage widens it to hold the text. The
 * inherited Run stamps the time that GetPriority compares, then reaches Draw through the draw
 * step. A colour known by index can be fetched again on a colour update.
 */
#include "gui/toolkit/GUIWarning.h"

#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/TextRenderer.h"

namespace {
constexpr uint32_t kTextFormat = 0x824;    // single line, vertically centred, no prefix
} // namespace

CGUIWarning::CGUIWarning()
{
    SetName(u"CGUIWarning");
    if (const CSkinImage* image = FindSkinImage(u"warning.png")) {
        m_icon = std::make_unique<CGUISurface>();
        // Without a usable image the icon pointer stays null, and the later size and drawing code
        // treats its width as 0.
        if (!m_icon->CreateFromImage(image, 1, 0, kNoColor, true, 1.0f))
            m_icon.reset();
    }
    const int32_t iconWidth = m_icon ? m_icon->GetFrameWidth() : 0;
    const int32_t iconHeight = m_icon ? m_icon->GetFrameHeight() : 0;
    m_rect = CBigRect(0, iconHeight, 0, iconWidth);
    m_measuredWidth = iconWidth;
}

CGUIWarning::~CGUIWarning()
{
    if (m_colorUpdates)
        UnregisterMessageReceiver(kUpdateColors, this);
}

void CGUIWarning::SetMessage(const std::u16string& text)
{
    m_message = text;
    int32_t textWidth = 0;
    if (BeginLayerDraw() != nullptr) {
        SelectFontByIndex(1);
        textWidth = GetTextWidth(m_message);
        EndLayerDraw();
    }
    const int32_t iconWidth = m_icon ? m_icon->GetFrameWidth() : 0;
    m_measuredWidth = textWidth + iconWidth;
    // The 8 extra pixels are in the rectangle but not in the measured width: text 100 and icon 20
    // give 120 measured and 128 here. Draw starts the text 4 pixels after the icon, which leaves 4
    // at the right.
    m_rect.right = m_rect.left + textWidth + iconWidth + 8;
    m_dirty = true;
}

void CGUIWarning::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        if (!names[i] || !values[i])
            continue;
        if (AttributeIs(names[i], u"message")) {
            SetMessage(values[i]);
        } else if (AttributeIs(names[i], u"message_color")) {
            m_messageColorIndex = CColorManager::GetColorIndex(values[i]);
            if (m_messageColorIndex >= 0) {
                m_messageColor = GetColorManager().GetColor(m_messageColorIndex);
                // Registers once however often the attribute is set; the destructor relies on the
                // same flag.
                if (!m_colorUpdates) {
                    m_colorUpdates = true;
                    RegisterMessageReceiver(kUpdateColors, this);
                }
            } else {
                m_messageColor = GetColorManager().ParseColor(values[i]);
            }
        }
    }
}

bool CGUIWarning::OnMessage(int32_t id, void*, void*)
{
    if (id == kUpdateColors && m_messageColorIndex >= 0) {
        m_messageColor = GetColorManager().GetColor(m_messageColorIndex);
        m_dirty = true;
    }
    return false;
}

// Replaces the base rule, so the dirty flag plays no part and the blink goes on with unchanged
// text. Exactly 1000 ms still gives 0; 1001 ms gives 1.
float CGUIWarning::GetPriority(uint32_t now) { return now - m_lastRun.load() > kBlinkPeriodMs ? 1.0f : 0.0f; }

void CGUIWarning::Draw()
{
    const SRGB background = ToRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBBackground")));
    SetDrawColor(background);
    InvalidateInParent(nullptr);
    const int32_t iconWidth = m_icon ? m_icon->GetFrameWidth() : 0;
    if (m_blink && m_icon)
        m_icon->DrawBlended(m_rect.left, m_rect.top);
    SelectFontByIndex(1);
    SetTextColors(ToRGB(m_messageColor), &background);
    ApplyTextBackgroundColor();
    DrawTextInRect(m_message, CBigRect(m_rect.top + 4, m_rect.bottom, m_rect.left + iconWidth + 4, m_rect.right),
                   kTextFormat);
    // Flips on each drawing, so the first one shows text alone and the second adds the icon.
    m_blink = !m_blink;
    m_dirty = false;
}
