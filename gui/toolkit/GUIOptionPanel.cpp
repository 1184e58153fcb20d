/*
 * Builds a panel from two stacked parts, a coloured title row and a body, and routes what the
 * layout gives it to the right one. BeginChildTag chooses the part that AddChild fills, while the
 * alignment, gap and padding setters act on the body once Build has made it. The panel's own grid
 * keeps fixed settings so that the two parts fill it. Draw paints the title band and a separating
 * line first, then the children over them.
 */
#include "gui/toolkit/GUIOptionPanel.h"

#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"

namespace {
// A title colour of 0 means no band is painted, so a title colour that parses to 0 has the same
// effect.
constexpr uint32_t kNoTitle = 0;

// Fills six digits from the right using the low 24 bits: 0xFF gives "0000FF", and higher bits are
// dropped.
std::u16string HexColor(uint32_t rgb)
{
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(6, u'0');
    for (int i = 5; i >= 0; --i, rgb >>= 4)
        text[static_cast<size_t>(i)] = kDigits[rgb & 0xF];
    return text;
}
} // namespace

CGUIOptionPanel::CGUIOptionPanel() : CGUIOptionPanel(0, nullptr, nullptr) {}

CGUIOptionPanel::CGUIOptionPanel(int count, const char16_t* const* names, const char16_t* const* values)
{
    m_backgroundColor = 0;
    if (count > 0)
        CGUILayoutContainer::SetAttributes(count, names, values);
    ReadColors(count, names, values);
    // The panel's own settings, whatever the attributes said: no pad, no
    // gap, alignments fill, a square background with the WRUX corners.
    m_hpad = m_vpad = 0;
    m_hgap = m_vgap = 0;
    m_halign = m_valign = kAlignFill;
    m_background = true;
    m_round = false;
    m_wrux = true;
    SetGridSize(2, 1);
    // Comes last: it uses the colours read above, and once m_body exists the setters no longer
    // reach the panel's own grid.
    Build();
}

// The title row and the body are children: the layout container deletes
// them with their subtrees (the title element among them).
CGUIOptionPanel::~CGUIOptionPanel() = default;

void CGUIOptionPanel::ReadColors(int count, const char16_t* const* names, const char16_t* const* values)
{
    CColorManager& colors = GetColorManager();
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"background") {
            m_backgroundColor = colors.ParseColor(value);
        } else if (name == u"title") {
            m_titleText = value;
            m_titleColor = colors.ParseColor(value);
            // The index decides how the title is handled later: 0 or more follows the colour
            // profile, a negative one keeps the parsed colour.
            m_titleColorIndex = CColorManager::GetColorIndex(value);
            if (m_titleColorIndex >= 0)
                RegisterColorUpdates();
        }
    });
}

void CGUIOptionPanel::Build()
{
    m_titleRow = new CGUIHorizontalFlowContainer();
    m_titleRow->SetHAlign(kAlignFill);
    m_titleRow->SetVAlign(kAlignFill);
    m_titleRow->SetEven(true);
    m_titleRow->SetHPad(2);
    m_titleRow->SetResizable(true, false);
    ApplyTitleBackground();

    m_body = new CGUIVerticalFlowContainer(kAlignFill);
    m_body->SetHAlign(kAlignFill);
    // Starting values only; the layout's gap attributes and the setters replace them in the body.
    m_body->SetPadding(8, 8);
    m_body->SetGaps(8, 8);

    // The title row goes in first and so takes the upper cell; Draw relies on its bottom edge to
    // place the separator.
    AddCell(m_titleRow);
    AddCell(m_body);
}

void CGUIOptionPanel::ApplyTitleBackground()
{
    if (!m_titleRow)
        return;
    SGUIAttributes attributes;
    // A slot is passed on by name, leaving the title row to resolve it; a plain colour goes as hex
    // digits.
    attributes.Add(u"background", m_titleColorIndex >= 0 ? m_titleText : HexColor(m_titleColor));
    if (m_round)
        attributes.Add(u"round", u"true");
    m_titleRow->CGUILayoutContainer::SetAttributes(attributes.Count(), attributes.Names(), attributes.Values());
}

void CGUIOptionPanel::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The layout container's attributes; those that configure the layout
    // reach the body through the setters below, the panel keeps its own.
    const int32_t halign = m_halign, valign = m_valign, hgap = m_hgap, vgap = m_vgap;
    CGUILayoutContainer::SetAttributes(count, names, values);
    // Only attributes actually present are forwarded; otherwise the panel's own values would
    // overwrite the body's.
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string&) {
        if (name == u"halign")
            SetHAlign(m_halign);
        else if (name == u"valign")
            SetVAlign(m_valign);
        else if (name == u"hgap")
            SetHGap(m_hgap);
        else if (name == u"vgap")
            SetVGap(m_vgap);
    });
    m_halign = halign;
    m_valign = valign;
    m_hgap = hgap;
    m_vgap = vgap;
    m_background = true;
    ReadColors(count, names, values);
    ApplyTitleBackground();
}

// These setters act on the grid until Build has created the body, and on the body afterwards.
void CGUIOptionPanel::SetHAlign(int32_t value) { m_body ? m_body->SetHAlign(value) : CGUIGridContainer::SetHAlign(value); }
void CGUIOptionPanel::SetVAlign(int32_t value) { m_body ? m_body->SetVAlign(value) : CGUIGridContainer::SetVAlign(value); }
void CGUIOptionPanel::SetHGap(int32_t value) { m_body ? m_body->SetHGap(value) : CGUIGridContainer::SetHGap(value); }
void CGUIOptionPanel::SetVGap(int32_t value) { m_body ? m_body->SetVGap(value) : CGUIGridContainer::SetVGap(value); }
void CGUIOptionPanel::SetHPad(int32_t value) { m_body ? m_body->SetHPad(value) : CGUIGridContainer::SetHPad(value); }
void CGUIOptionPanel::SetVPad(int32_t value) { m_body ? m_body->SetVPad(value) : CGUIGridContainer::SetVPad(value); }

void CGUIOptionPanel::SetPadding(int32_t h, int32_t v)
{
    SetHPad(h);
    SetVPad(v);
}

void CGUIOptionPanel::SetGaps(int32_t h, int32_t v)
{
    if (m_body)
        m_body->SetGaps(h, v);
    else
        CGUIGridContainer::SetGaps(h, v);
}

void CGUIOptionPanel::BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes)
{
    // The choice lasts until the next TITLE or BODY tag, since EndChildTag does not reset it;
    // other tags leave it alone. TITLE's attributes are applied to the title row.
    if (tag == u"TITLE") {
        m_titleOpen = true;
        m_titleRow->ApplyAttributes(attributes);
    } else if (tag == u"BODY") {
        m_titleOpen = false;
    }
}

void CGUIOptionPanel::EndChildTag(const std::u16string&) {}

bool CGUIOptionPanel::AddChild(CGUIElement* element)
{
    if (!element)
        return false;
    if (m_titleOpen) {
        if (!m_titleRow->AddChild(element))
            return false;
        // Holds the latest element added to the title row; a refused element changes nothing here.
        m_titleElement = element;
    } else if (!m_body->AddChild(element)) {
        return false;
    }
    m_relayoutNeeded = true;
    return true;
}

void CGUIOptionPanel::ClearPages()
{
    m_titleRow->ClearPages();
    m_body->ClearPages();
    // Reset together with the title row's contents, which it points into. The row and the body
    // themselves stay.
    m_titleElement = nullptr;
}

bool CGUIOptionPanel::OnMessage(int32_t id, void* data, void* sender)
{
    // A title given as a plain colour is left alone. The base class gets the message in either
    // case.
    if (id == kUpdateColors && m_titleColorIndex >= 0)
        m_titleColor = GetColorManager().GetColor(m_titleColorIndex);
    return CGUIGridContainer::OnMessage(id, data, sender);
}

void CGUIOptionPanel::Draw()
{
    // While a relayout is waiting the children's rectangles may be out of date. Returning here
    // leaves m_dirty as it was.
    if (m_relayoutPosted && !m_relayoutRunning)
        return;
    DrawBackground();
    const CBigRect title = m_titleRow->GetRect();
    if (m_titleColor != kNoTitle) {
        SetDrawColor(ToRGB(m_titleColor));
        // The full-width fill starts half a radius down, and the second one reaches the top but
        // stops a radius short of the right. With radius 8 the two leave a corner 8 wide and 4
        // high unfilled at the top right.
        FillRectCurrentColor(CBigRect(m_rect.top + m_roundRadius / 2, title.bottom, m_rect.left, m_rect.right));
        if (m_wrux)
            FillRectCurrentColor(CBigRect(m_rect.top, title.bottom, m_rect.left, m_rect.right - m_roundRadius));
    }
    SetDrawColor(ToRGB(0));
    // One pixel high, directly under the title row, and drawn even when there is no title colour.
    FillRectCurrentColor(CBigRect(title.bottom, title.bottom + 1, m_rect.left, m_rect.right));
    const bool attached = IsShown();
    for (CGUIElement* child : ChildrenCopy()) {
        // While the panel itself is not shown, hidden children are drawn too; otherwise a child
        // must be both visible and shown.
        if ((child->IsVisible() && child->IsShown()) || !attached)
            child->Draw();
        child->SetDirty(false);
    }
    m_drawn = true;
    m_dirty = false;
}
