#include "gui/toolkit/GUIPopupMenu.h"

#include "core/MessageBus.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/TextRenderer.h"

#include <algorithm>

namespace {

int32_t Slot(const char16_t* name)
{
    return CColorManager::GetColorIndex(name);
}

SRGB SlotColor(const char16_t* name)
{
    SRGB color;
    UnpackRGB(GetColorManager().GetColor(Slot(name)), color);
    return color;
}

bool IsOneOf(const char16_t* name, const char16_t* expected) { return AttributeIs(name, expected); }

} // namespace

CGUIPopupMenu::CGUIPopupMenu() = default;

CGUIPopupMenu::CGUIPopupMenu(int count, const char16_t* const* names, const char16_t* const* values)
{
    m_ticksLeft = true;
    SetAttributes(count, names, values);
}

CGUIPopupMenu::~CGUIPopupMenu()
{
    if (m_open) {
        SetPopupRect(nullptr, this);
        if (CGUIInputRouter* router = GetGUIInputRouter())
            router->Forget(this);
    }
}

void CGUIPopupMenu::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    int32_t width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        if (IsOneOf(name, u"message"))
            m_message = value;
        else if (IsOneOf(name, u"width"))
            width = AttributeInt(value);
        else if (IsOneOf(name, u"height"))
            height = AttributeInt(value);
        else if (IsOneOf(name, u"ticks_left"))
            m_ticksLeft = AttributeFlag(value);
        else if (IsOneOf(name, u"one_only"))
            m_oneOnly = AttributeFlag(value);
        else if (IsOneOf(name, u"render")) {
            if (AttributeFlag(value))
                SetRenderMode(0);
        } else if (IsOneOf(name, u"selected_padding")) {
            const int32_t padding = AttributeInt(value);
            if (padding >= 0 && padding < 20)
                m_selectedPadding = padding;
        }
    }
    if (width > 0 && height > 0)
        SetSize(width, height);
    else if (m_rect.right == m_rect.left && GetMinWidth() > 0 && GetMinHeight() > 0)
        SetSize(GetMinWidth(), GetMinHeight()); // sized like the layout's other elements
}

void CGUIPopupMenu::BeginChildTag(const std::u16string&, const SGUIAttributes& attributes)
{
    std::u16string text;
    bool checked = false;
    int32_t value = 0;
    for (int i = 0; i < attributes.Count(); ++i) {
        const std::u16string& name = attributes.names[static_cast<size_t>(i)];
        const std::u16string& v = attributes.values[static_cast<size_t>(i)];
        if (name == u"name")
            text = v;
        else if (name == u"default")
            checked = AttributeFlag(v.c_str());
        else if (name == u"value")
            value = AttributeInt(v.c_str());
    }
    AddItem(text, checked);
    std::lock_guard<std::mutex> guard(m_itemLock);
    m_items.back().value = value;
}

void CGUIPopupMenu::MakeSingleChoiceAlignedRight()
{
    m_oneOnly = true;
    m_leftAligned = false;
    Anchor();
}

void CGUIPopupMenu::AddItem(const std::u16string& text, bool checked)
{
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        if (checked) {
            m_previousSelection = text;
            if (m_oneOnly)
                for (Item& item : m_items)
                    item.checked = false;
        }
        m_items.push_back(Item{text, checked, false, 0});
    }
    m_listRect.bottom += kRowHeight;

    int32_t textWidth = 0;
    if (BeginLayerDraw() != nullptr) {
        SelectFontByIndex(1);
        textWidth = GetTextWidth(text);
        EndLayerDraw();
    }
    if (m_listRect.right - m_listRect.left < textWidth + 24) {
        if (m_leftAligned)
            m_listRect.right = m_listRect.left + textWidth + 24;
        else
            m_listRect.left = m_listRect.right - (textWidth + 24);
    }
}

void CGUIPopupMenu::TickItem(int32_t index)
{
    std::u16string text;
    bool checked = false;
    if (GetItem(index, text, checked))
        SetItemChecked(text, true);
}

void CGUIPopupMenu::RemoveItem(const std::u16string& text)
{
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        auto found = std::find_if(m_items.begin(), m_items.end(), [&](const Item& item) { return item.text == text; });
        if (found == m_items.end())
            return;
        const bool wasChecked = found->checked;
        const size_t index = static_cast<size_t>(found - m_items.begin());
        m_items.erase(found);
        m_listRect.bottom -= kRowHeight;
        if (m_oneOnly && wasChecked && !m_items.empty())
            m_items[index > 0 ? index - 1 : 0].checked = true;
    }
    SetDirty(true);
}

void CGUIPopupMenu::RemoveAllItems()
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    m_items.clear();
    m_listRect.bottom = m_listRect.top;
}

bool CGUIPopupMenu::IsItemChecked(const std::u16string& text) const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    for (const Item& item : m_items)
        if (item.text == text)
            return item.checked;
    return false;
}

bool CGUIPopupMenu::GetItem(int32_t index, std::u16string& text, bool& checked) const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        return false;
    text = m_items[static_cast<size_t>(index)].text;
    checked = m_items[static_cast<size_t>(index)].checked;
    return true;
}

int32_t CGUIPopupMenu::GetItemCount() const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    return static_cast<int32_t>(m_items.size());
}

int32_t CGUIPopupMenu::GetSelectedIndex() const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].checked)
            return static_cast<int32_t>(i);
    return 0;
}

void CGUIPopupMenu::UntickOthers(size_t keep)
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i == keep || !m_items[i].checked)
            continue;
        m_previousSelection = m_items[i].text;
        m_items[i].checked = false;
    }
}

bool CGUIPopupMenu::SelectIndex(int32_t index)
{
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        if (index >= 0 && static_cast<size_t>(index) < m_items.size()) {
            m_items[static_cast<size_t>(index)].checked = true;
            if (m_oneOnly)
                UntickOthers(static_cast<size_t>(index));
        }
    }
    SetDirty(true);
    return SendInternalMessage(kCloseMenu, this, this);
}

void CGUIPopupMenu::SetItemChecked(const std::u16string& text, bool checked)
{
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].text != text)
                continue;
            m_items[i].checked = checked;
            if (checked && m_oneOnly)
                UntickOthers(i);
        }
    }
    SetDirty(true);
}

std::u16string CGUIPopupMenu::GetSelectedText() const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    return m_oneOnly ? m_previousSelection : std::u16string();
}

void CGUIPopupMenu::SetRenderMode(int32_t offset)
{
    m_render = true;
    m_renderFont = 1;
    m_renderOffset = offset;
}

void CGUIPopupMenu::Anchor()
{
    const int32_t width = m_listRect.right - m_listRect.left;
    const int32_t height = m_listRect.bottom - m_listRect.top;
    m_listRect.top = m_rect.bottom;
    m_listRect.bottom = m_rect.bottom + height;
    if (m_leftAligned) {
        m_listRect.left = m_rect.left;
        m_listRect.right = m_rect.left + width;
    } else {
        m_listRect.right = m_rect.right;
        m_listRect.left = m_rect.right - width;
    }
}

void CGUIPopupMenu::SetSize(int32_t width, int32_t height)
{
    CGUIMIDIAssignableControl::SetSize(width, height);
    Anchor();
}

void CGUIPopupMenu::MoveTo(int32_t x, int32_t y)
{
    CGUIMIDIAssignableControl::MoveTo(x, y);
    Anchor();
}

CBigRect CGUIPopupMenu::GetClampedRect() const
{
    CBigRect rect = m_listRect;
    CGUISurface* main = GetMainLayer();
    if (main == nullptr)
        return rect;
    const int32_t dy = std::min(0, main->GetFrameHeight() - rect.bottom);
    const int32_t dx = std::min(0, main->GetFrameWidth() - rect.right);
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
    return rect;
}

void CGUIPopupMenu::PopUp()
{
    Anchor();
    const CBigRect rect = GetClampedRect();
    PopUpAt(rect.left, rect.top);
}

void CGUIPopupMenu::PopUpAt(int32_t x, int32_t y)
{
    const int32_t width = m_listRect.right - m_listRect.left;
    const int32_t height = m_listRect.bottom - m_listRect.top;
    m_listRect = CBigRect(y, y + height, x, x + width);
    const CBigRect rect = GetClampedRect();
    SetPopupRect(&rect, this);
    m_open = true;
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        m_previousModal = router->GetModalElement();
        router->SetModalElement(this);
        router->SetMouseTarget(this);
    }
    DrawAndInvalidate();
}

void CGUIPopupMenu::Close()
{
    const CBigRect rect = GetClampedRect();
    m_open = false;
    SetPopupRect(nullptr, this);
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        router->SetModalElement(m_previousModal);
        router->SetMouseTarget(m_previousModal);
    }
    m_previousModal = nullptr;
    // The main layer shows again where the list lay. The popup layer gets
    // the same pixels there, so a list drawn earlier in this tick and still
    // waiting to be copied does not come back.
    CGUISurface* previous = GetCurrentLayer();
    CGUISurface* main = GetMainLayer();
    SetCurrentLayer(GetPopupLayer());
    if (main != nullptr && BeginLayerDraw() != nullptr) {
        main->DrawPart(0, 0, rect);
        EndLayerDraw();
    }
    SetCurrentLayer(main);
    AddDirtyRect(&rect);
    SetCurrentLayer(previous);
}

void CGUIPopupMenu::DrawAndInvalidate()
{
    if (m_drawSuppressed)
        return;
    if (BeginLayerDraw() == nullptr)
        return;
    Draw();
    AddDirtyRect(&m_rect);
    EndLayerDraw();
}

bool CGUIPopupMenu::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    m_lastModifiers = modifiers;
    const CBigRect rect = GetClampedRect();
    m_pressedInside = false;
    if (!m_open) {
        PopUp();
        return false;
    }
    if (modifiers & 0x80)
        return false;
    Close();
    DrawAndInvalidate();
    if (!point || point->x < rect.left || point->x >= rect.right || point->y < rect.top || point->y >= rect.bottom)
        return false;

    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        const size_t row = static_cast<size_t>((point->y - rect.top) / kRowHeight);
        if (row >= m_items.size() || m_items[row].disabled)
            return true;
        if (m_oneOnly) {
            for (size_t i = 0; i < m_items.size(); ++i) {
                if (m_items[i].checked) {
                    m_previousSelection = m_items[i].text;
                    m_items[i].checked = false;
                }
            }
            m_items[row].checked = true;
        } else {
            m_items[row].checked = !m_items[row].checked;
        }
    }
    if (m_render)
        DrawAndInvalidate();
    SendInternalMessage(kCloseMenu, this, this);
    // The press was taken while the list was modal: the router's target is
    // no longer the menu, so the menu reports its choice itself.
    const int32_t event = GetEvent(modifiers);
    if (event != kUnknown)
        SendInternalMessage(event, reinterpret_cast<void*>(static_cast<uintptr_t>(modifiers)), this);
    return true;
}

bool CGUIPopupMenu::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*)
{
    if (m_open) {
        const SGUIPoint outside{-1, -1};
        MouseDown(&outside, 0);
    }
    return key == 1 && modifiers == 0;
}

bool CGUIPopupMenu::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    return KeyDown(character, modifiers, typed);
}

bool CGUIPopupMenu::MouseMove(const SGUIPoint* point)
{
    if (!m_open || !point || (m_lastModifiers & 0x80))
        return false;
    const CBigRect rect = GetClampedRect();
    if (point->x >= rect.left && point->x < rect.right && point->y >= rect.top && point->y < rect.bottom)
        m_pressedInside = true;
    return false;
}

bool CGUIPopupMenu::MouseUp(const SGUIPoint* point, uint32_t)
{
    if (!m_pressedInside)
        return false;
    m_pressedInside = false;
    const bool handled = MouseDown(point, 0);
    m_lastModifiers = 0;
    return handled;
}

void CGUIPopupMenu::Draw()
{
    if (m_render && IsVisible()) {
        CBigRect area = m_rect;
        area.left += m_renderOffset;
        SetDrawColor(SlotColor(u"kRGBDropdownMenuBG"));
        FillRectCurrentColor(area);
        std::u16string text;
        {
            std::lock_guard<std::mutex> guard(m_itemLock);
            for (const Item& item : m_items)
                if (item.checked) {
                    text = item.text;
                    break;
                }
        }
        SelectFontByIndex(m_renderFont);
        const SRGB textColor = SlotColor(u"kRGBDropdownMenuText");
        const SRGB background = SlotColor(u"kRGBDropdownMenuBG");
        SetTextColors(textColor, &background);
        CBigRect textRect = area;
        textRect.left += m_selectedPadding;
        DrawTextInRect(text, textRect, platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix);
        if (const CSkinImage* arrowImage = FindSkinImage(u"drop_down_triangle.png")) {
            CGUISurface arrow;
            if (arrow.CreateFromImage(arrowImage, 1, 0, GetColorManager().GetColor(0), true, 1.0f))
                arrow.DrawAt(m_rect.right - arrow.GetFrameWidth(),
                             m_rect.top + (m_rect.bottom - m_rect.top - arrow.GetFrameHeight()) / 2);
        }
    }
    if (m_open)
        DrawOpen();
    m_dirty = false;
}

void CGUIPopupMenu::DrawOpen()
{
    const CBigRect rect = GetClampedRect();
    CGUISurface* previous = GetCurrentLayer();
    SetCurrentLayer(GetPopupLayer());
    if (BeginLayerDraw() == nullptr) {
        SetCurrentLayer(previous);
        return;
    }
    const SRGB background = SlotColor(u"kRGBDropdownMenuBG");
    SetDrawColor(background);
    FillRectCurrentColor(rect);
    SetDrawColor(SlotColor(u"kRGBDropdownMenuBorder"));
    MoveDrawPosition(rect.left, rect.top);
    DrawLineTo(rect.right - 1, rect.top);
    DrawLineTo(rect.right - 1, rect.bottom - 1);
    DrawLineTo(rect.left, rect.bottom - 1);
    DrawLineTo(rect.left, rect.top);
    SelectFontByIndex(1);
    const CSkinImage* tickImage = FindSkinImage(u"iTick.png");
    CGUISurface tick;
    const bool haveTick =
        tickImage && tick.CreateFromImage(tickImage, 1, 0, GetColorManager().GetColor(Slot(u"kRGBDropdownMenuBG")),
                                          true, 1.0f);
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        for (size_t i = 0; i < m_items.size(); ++i) {
            const int32_t top = rect.top + kRowHeight * static_cast<int32_t>(i);
            const SRGB text =
                SlotColor(m_items[i].disabled ? u"kRGBDropdownMenuDisabledText" : u"kRGBDropdownMenuText");
            SetTextColors(text, &background);
            DrawTextInRect(m_items[i].text, CBigRect(top, top + kRowHeight, rect.left + 20, rect.right),
                           platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix);
            if (m_items[i].checked && haveTick)
                tick.DrawAt(rect.left + 4, top + 2);
        }
    }
    AddDirtyRect(&rect);
    EndLayerDraw();
    SetCurrentLayer(previous);
}
