/*
 * Keeps a list of tickable text items and turns presses, MIDI moves and incoming output values
 * into ticks on them. A press opens the list; the next one closes it, maps the pointer to a row,
 * changes ticks under m_itemLock and sends messages after the lock is released. MIDI input only
 * marks an item pending, and Run later turns that mark into the tick. m_listRect holds the list's
 * size and unclamped place, and drawing, hit testing and hover go through GetClampedRect so that
 * they agree on where the rows are. The mutex isn't recursive, so methods release it before
 * calling others that lock.
 */
#include "gui/toolkit/GUIPopupMenu.h"

#include "core/MessageBus.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Clock.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t Slot(const char16_t* name)
{
    return CColorManager::GetColorIndex(name);
}

// Looks the colour up again on each call instead of keeping it, so every draw uses what the colour
// manager holds at that moment.
SRGB SlotColor(const char16_t* name)
{
    SRGB color;
    UnpackRGB(GetColorManager().GetColor(Slot(name)), color);
    return color;
}

bool IsOneOf(const char16_t* name, const char16_t* expected) { return AttributeIs(name, expected); }

// HasPlaylistServiceItem compares whole item texts with this, so case and spacing must match
// exactly.
constexpr char16_t kPlaylistServiceItem[] = u"Tarvex Playlists";

} // namespace

CGUIPopupMenu::CGUIPopupMenu()
{
    m_popup.SetContent(this);
}

CGUIPopupMenu::CGUIPopupMenu(int count, const char16_t* const* names, const char16_t* const* values)
{
    m_popup.SetContent(this);
    m_ticksLeft = true;
    SetAttributes(count, names, values);
}

CGUIPopupMenu::~CGUIPopupMenu()
{
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        if (m_popup.IsOpen()) {
            // PopUpAt gave the popup the router's drag slot. If the menu dies while its list is
            // open, the slot, or the mouse target, goes back to the element that held the drag
            // before, so the router isn't left pointing into this object.
            if (router->GetDragElement() == &m_popup)
                router->SetActiveDragElement(m_previousDragElement);
            else if (router->GetMouseTarget() == &m_popup)
                router->SetMouseTarget(m_previousDragElement);
        }
        router->Forget(&m_popup);
        router->Forget(this);
    }
    // The popup window closes with the menu; it must not update a content
    // that is going away.
    m_popup.SetContent(nullptr);
}

// Reads the menu's own attributes after the base classes have read theirs. Attributes that are
// absent leave their members as they were, so a second call changes only what it names.
void CGUIPopupMenu::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    ParseOutputAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    // Replaced only when the attributes hold a message, so a later call without one keeps the
    // earlier message.
    if (auto parsed = ParseUserIOMessageAttributes(count, names, values))
        m_userio = std::move(parsed);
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
            // Can only switch rendering on: a false value leaves the mode as it is.
            if (AttributeFlag(value))
                SetRenderMode(0);
        } else if (IsOneOf(name, u"selected_padding")) {
            // Values outside 0 to 19 are ignored and the earlier padding stays, 2 by default.
            const int32_t padding = AttributeInt(value);
            if (padding >= 0 && padding < 20)
                m_selectedPadding = padding;
        }
    }
    // Size is applied after the loop because it needs both values, in whatever order they come.
    // With only one of them given, the minimum size is used, and then only if the element still
    // has no width.
    if (width > 0 && height > 0)
        SetSize(width, height);
    else if (m_rect.right == m_rect.left && GetMinWidth() > 0 && GetMinHeight() > 0)
        SetSize(GetMinWidth(), GetMinHeight()); // sized like the layout's other elements
}

// Makes one item from one child tag; the tag's name plays no part. The menu's own attributes must
// be read first, because one_only affects how AddItem treats a default item and m_userio decides
// whether its value is sent.
void CGUIPopupMenu::BeginChildTag(const std::u16string&, const SGUIAttributes& attributes)
{
    std::u16string text;
    bool checked = false;
    int32_t value = 0;
    int32_t userioEvent = -1;
    for (int i = 0; i < attributes.Count(); ++i) {
        const std::u16string& name = attributes.names[static_cast<size_t>(i)];
        const std::u16string& v = attributes.values[static_cast<size_t>(i)];
        if (name == u"name")
            text = v;
        else if (name == u"default")
            checked = AttributeFlag(v.c_str());
        else if (name == u"value")
            value = AttributeInt(v.c_str());
        else if (name == u"userio_event") {
            // An unknown name or an id outside 0 to kNumUserIOMessages - 1 becomes -1, which the
            // rest of the class takes as no message.
            const int32_t id = LookupMessageName(v);
            userioEvent = id >= 0 && id < kNumUserIOMessages ? id : -1;
        }
    }
    BindOutputAttribute(u"userio_output", attributes.Count(), attributes.Names(), attributes.Values());
    AddItem(text, checked);
    {
        // AddItem takes the lock itself and has released it by now, so the message id and value
        // are filled in on the last item under a second lock.
        std::lock_guard<std::mutex> guard(m_itemLock);
        m_items.back().userioEvent = userioEvent;
        m_items.back().value = value;
    }
    // A default item announces its value while the layout loads, so receivers start from the state
    // the menu shows.
    if (checked && m_userio)
        SendOwnMessage(value);
}

// Call without m_itemLock: a receiver that answers by changing this menu's items would need the
// lock itself.
void CGUIPopupMenu::SendItemMessages(const std::vector<Outgoing>& messages)
{
    for (const Outgoing& outgoing : messages) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(outgoing.id, 0, -1, outgoing.value, 0);
        message->isAbsolute = true;
        SendUserIOMessage(outgoing.id, message);
    }
}

void CGUIPopupMenu::SendOwnMessage(int32_t value)
{
    if (!m_userio || m_userio->id < 0)
        return;
    // Works on a copy, so m_userio stays unchanged as the pattern for the next choice. Without a
    // message or with a negative id nothing is sent.
    auto* message = new UserIO_IntMessageData(*m_userio);
    message->value = value;
    message->isAbsolute = true;
    SendUserIOMessage(m_userio->id, message);
}

// Leaves existing ticks alone; a checked item added afterwards takes the tick from the others.
// Anchor runs at once because the list now hangs from the menu's right edge.
void CGUIPopupMenu::MakeSingleChoiceAlignedRight()
{
    m_oneOnly = true;
    m_leftAligned = false;
    Anchor();
}

// Appends an item and grows the list by one row and, if the text needs it, in width. The list
// never gets narrower here, so its width follows the longest text added.
void CGUIPopupMenu::AddItem(const std::u16string& text, bool checked)
{
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        if (checked) {
            // A checked item also becomes the text GetSelectedText returns, until a later change
            // of tick replaces it.
            m_previousSelection = text;
            if (m_oneOnly)
                for (Item& item : m_items)
                    item.checked = false;
        }
        Item item;
        item.text = text;
        item.checked = checked;
        m_items.push_back(item);
    }
    m_listRect.bottom += kRowHeight;

    int32_t textWidth = 0;
    // Measured in font 1, the font DrawOpen uses for the rows. If no layer can be drawn on, the
    // width counts as 0 and the list is only made at least 24 wide.
    if (BeginLayerDraw() != nullptr) {
        SelectFontByIndex(1);
        textWidth = GetTextWidth(text);
        EndLayerDraw();
    }
    // DrawOpen starts the text 20 pixels in, to leave room for the tick, and 4 more remain on the
    // right. A text 100 wide needs a list 124 wide. The edge that isn't anchored moves.
    if (m_listRect.right - m_listRect.left < textWidth + 24) {
        if (m_leftAligned)
            m_listRect.right = m_listRect.left + textWidth + 24;
        else
            m_listRect.left = m_listRect.right - (textWidth + 24);
    }
}

// Goes through the item's text, so other items with the same text are matched too. GetItem has
// released the lock before SetItemChecked takes it; an index out of range does nothing.
void CGUIPopupMenu::TickItem(int32_t index)
{
    std::u16string text;
    bool checked = false;
    if (GetItem(index, text, checked))
        SetItemChecked(text, true);
}

// Removes only the first item with that text, and leaves the list untouched when there is none.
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
        // Keeps a one_only menu from losing its choice: the tick passes to the item before the
        // removed one. Removing ticked item 2 ticks item 1; removing ticked item 0 ticks the new
        // first item.
        if (m_oneOnly && wasChecked && !m_items.empty())
            m_items[index > 0 ? index - 1 : 0].checked = true;
    }
    SetDirty(true);
}

// The list's width and the text kept for GetSelectedText survive, so a refilled menu is at least
// as wide as before.
void CGUIPopupMenu::RemoveAllItems()
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    m_items.clear();
    m_listRect.bottom = m_listRect.top;
}

bool CGUIPopupMenu::FindItemChecked(const std::u16string& text) const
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

// The result 0 can mean the first item or no tick at all; GetCheckStates tells the two apart.
int32_t CGUIPopupMenu::GetSelectedIndex() const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].checked)
            return static_cast<int32_t>(i);
    return 0;
}

bool CGUIPopupMenu::GetCheckStates(std::vector<uint8_t>& states) const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    states.clear();
    for (const Item& item : m_items)
        states.push_back(item.checked ? 1 : 0);
    return !states.empty();
}

bool CGUIPopupMenu::HasPlaylistServiceItem() const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    return std::any_of(m_items.begin(), m_items.end(), [](const Item& item) { return item.text == kPlaylistServiceItem; });
}

// The caller holds m_itemLock and has set the tick of the kept item. The text of the item that
// loses its tick is stored for GetSelectedText; if no other item was ticked, the stored text
// stays.
void CGUIPopupMenu::UntickOthers(size_t keep)
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i == keep || !m_items[i].checked)
            continue;
        m_previousSelection = m_items[i].text;
        m_items[i].checked = false;
    }
}

// An index out of range ticks nothing, but kCloseMenu is still sent. No UserIO message goes out
// from here, unlike a choice made with the pointer.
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

// Changes every item with that text. In a one_only menu each match unticks the rest, so among
// items with equal texts the last one ends up with the tick. Unticking can leave a one_only menu
// without a choice.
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

void CGUIPopupMenu::SetItemDisabled(const std::u16string& text, bool disabled)
{
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        for (Item& item : m_items)
            if (item.text == text)
                item.disabled = disabled;
    }
    SetDirty(true);
}

void CGUIPopupMenu::SetItemUserIO(const std::u16string& text, int32_t userioEvent, int32_t value)
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    for (Item& item : m_items)
        if (item.text == text) {
            // All negative ids become -1, the one value MouseDown tests for when it decides
            // whether an item has a message.
            item.userioEvent = userioEvent < 0 ? -1 : userioEvent;
            item.value = value;
        }
}

std::u16string CGUIPopupMenu::GetSelectedText() const
{
    std::lock_guard<std::mutex> guard(m_itemLock);
    return m_oneOnly ? m_previousSelection : std::u16string();
}

std::u16string CGUIPopupMenu::GetShownText() const
{
    // Read before the lock is taken. If the pending choice is applied in between, the first loop
    // finds no pending item and the second returns the newly ticked one.
    const bool pending = m_pendingMode.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> guard(m_itemLock);
    if (pending)
        for (const Item& item : m_items)
            if (item.pending)
                return item.text;
    for (const Item& item : m_items)
        if (item.checked)
            return item.text;
    return {};
}

void CGUIPopupMenu::SetRenderMode(int32_t offset)
{
    m_render = true;
    m_renderFont = 1;
    m_renderOffset = offset;
    m_arrowImage = u"DownArrow.png";
}

// ---- placement ----

void CGUIPopupMenu::Anchor()
{
    const int32_t width = m_listRect.right - m_listRect.left;
    const int32_t height = m_listRect.bottom - m_listRect.top;
    m_listRect.top = m_opensUpward ? m_rect.top - height : m_rect.bottom;
    m_listRect.bottom = m_listRect.top + height;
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
    // The base class updates m_rect first; Anchor then places the list by the new edges.
    CGUIMIDIAssignableControl::SetSize(width, height);
    Anchor();
}

void CGUIPopupMenu::MoveTo(int32_t x, int32_t y)
{
    CGUIMIDIAssignableControl::MoveTo(x, y);
    Anchor();
}

// Computes where the list really appears without changing m_listRect. In a frame 600 high, a list
// whose bottom is at 640 moves up by 40.
CBigRect CGUIPopupMenu::GetClampedRect() const
{
    CBigRect rect = m_listRect;
    int32_t dx = 0, dy = 0;
    if (CGUISurface* main = GetMainLayer()) {
        dy = std::min(0, main->GetFrameHeight() - rect.bottom);
        // An upward list never leaves the top of the window.
        if (m_opensUpward)
            dy = std::max(dy, -rect.top);
        dx = std::min(0, main->GetFrameWidth() - rect.right);
    }
    // Added after the limits, so scrolling can carry a tall list past the frame's edges.
    dy += m_scrollOffset;
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
    return rect;
}

// Needs a y at or below list.top. Division rounds toward zero, so a point 5 pixels above the list
// would give row 0 and not -1; MouseDown and Update test ContainsPoint first.
int32_t CGUIPopupMenu::RowAt(const CBigRect& list, int32_t y) const { return (y - list.top) / kRowHeight; }

// ---- open and close ----

void CGUIPopupMenu::PopUp()
{
    // PopUpAt writes the place it was given into m_listRect, so the list has to be anchored to the
    // menu again at each opening.
    Anchor();
    const CBigRect rect = GetClampedRect();
    PopUpAt(rect.left, rect.top);
}

void CGUIPopupMenu::PopUpAt(int32_t x, int32_t y)
{
    const int32_t width = m_listRect.right - m_listRect.left;
    const int32_t height = m_listRect.bottom - m_listRect.top;
    // CBigRect takes top, bottom, left, right, so the y values come first. This must be set before
    // Open, since GetClampedRect starts from m_listRect.
    m_listRect = CBigRect(y, y + height, x, x + width);
    m_hoveredRow = -1;
    m_popup.Open(GetClampedRect());
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        // The popup takes all drags while open; the element that had them is remembered so that
        // Close can hand them back.
        m_previousDragElement = router->SetActiveDragElement(&m_popup);
    }
    DrawAndInvalidate();
}

// Also clears the scroll offset, so the next opening starts unscrolled and GetClampedRect gives a
// different result from here on.
void CGUIPopupMenu::Close()
{
    m_popup.Close();
    m_hoveredRow = -1;
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        router->SetActiveDragElement(m_previousDragElement);
    }
    m_previousDragElement = nullptr;
    m_scrollOffset = 0;
    DrawAndInvalidate();
}

// Does nothing while drawing is suppressed or no layer is available; m_dirty then stays as it was,
// because only Draw clears it.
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

// ---- mouse ----

bool CGUIPopupMenu::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    m_lastModifiers = modifiers;
    // Taken before Close, which resets the scroll offset. Computed afterwards, a scrolled list
    // would map the pointer to the wrong row.
    const CBigRect rect = GetClampedRect();
    m_pressedInside = false;
    if (!m_popup.IsOpen()) {
        PopUp();
        return false;
    }
    if (modifiers & 0x80)
        return false;
    Close();
    if (!point || !rect.ContainsPoint(point->x, point->y))
        return false;

    // Messages are collected under the lock and sent after it is released.
    std::vector<Outgoing> itemMessages;
    int32_t chosenValue = 0;
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        const int32_t row = RowAt(rect, point->y);
        // A press on a disabled row, or on a row past the last item, closes
        // the list without a choice.
        if (row < 0 || static_cast<size_t>(row) >= m_items.size() || m_items[static_cast<size_t>(row)].disabled)
            return true;
        Item& chosen = m_items[static_cast<size_t>(row)];
        chosenValue = chosen.value;
        if (m_oneOnly) {
            // The old ticks go first, so the 0 is sent before the 1. Moving from an item with
            // message 7 to one with message 9 sends 7 with 0, then 9 with 1. Choosing the item
            // already ticked sends both values for its own message.
            for (Item& item : m_items) {
                if (!item.checked)
                    continue;
                m_previousSelection = item.text;
                item.checked = false;
                if (item.userioEvent != -1)
                    itemMessages.push_back({item.userioEvent, 0});
            }
            chosen.checked = true;
            if (chosen.userioEvent != -1)
                itemMessages.push_back({chosen.userioEvent, 1});
        } else {
            // Without one_only each item toggles by itself and item messages are not sent.
            chosen.checked = !chosen.checked;
        }
    }
    SendItemMessages(itemMessages);
    if (m_oneOnly && m_userio) {
        SendOwnMessage(chosenValue);
        return false;
    }
    if (m_render)
        DrawAndInvalidate();
    SendInternalMessage(kCloseMenu, this, this);
    return true;
}

// Remembers that the pointer has been over the open list, which is what lets the following release
// make a choice.
bool CGUIPopupMenu::MouseMove(const SGUIPoint* point)
{
    if (!m_popup.IsOpen() || !point || (m_lastModifiers & 0x80))
        return false;
    if (GetClampedRect().ContainsPoint(point->x, point->y))
        m_pressedInside = true;
    return false;
}

// A release counts as a second press only if the pointer moved over the list since the last press.
// A plain click on the closed menu therefore leaves the list open.
bool CGUIPopupMenu::MouseUp(const SGUIPoint* point, uint32_t)
{
    if (!m_pressedInside)
        return false;
    m_pressedInside = false;
    const bool handled = MouseDown(point, 0);
    m_lastModifiers = 0;
    return handled;
}

// ---- hover and auto-scroll ----

void CGUIPopupMenu::Update()
{
    if (!m_popup.IsOpen()) {
        m_hoveredRow = -1;
        return;
    }
    CBigRect rect = GetClampedRect();
    int32_t x = 0, y = 0;
    int32_t row = -1;
    bool scrolled = false;
    if (GetWindowPointerPosition(x, y) && rect.ContainsPoint(x, y)) {
        row = RowAt(rect, y);
        const uint32_t now = platform::GetMilliseconds();
        CBigRect area;
        // Unsigned subtraction stays right when the millisecond counter wraps around.
        if (now - m_lastScroll >= kScrollIntervalMs && GetLayoutArea(area)) {
            // Scrolls only while part of the list lies beyond the area and the pointer is near
            // that edge. With the area ending at 600, the list at 610 and the pointer at 570, the
            // list moves up 4, then 4, then 2, and stops flush with the edge.
            if (y > area.bottom - 40 && rect.bottom > area.bottom) {
                m_scrollOffset -= std::min(rect.bottom - area.bottom, kScrollStep);
                scrolled = true;
            } else if (y < area.top + 20 && rect.top < area.top) {
                m_scrollOffset += std::min(area.top - rect.top, kScrollStep);
                scrolled = true;
            }
            if (scrolled) {
                m_lastScroll = now;
                // The offset has changed, so another row may now be under a pointer that stayed
                // still.
                rect = GetClampedRect();
                row = RowAt(rect, y);
            }
        }
    }
    // Without this check a pointer at rest would invert the same row at every update and make it
    // flicker.
    if (row == m_hoveredRow && !scrolled)
        return;
    if (scrolled) {
        // The whole list draws again at its new place, without a highlight.
        m_hoveredRow = -1;
        if (BeginLayerDraw() != nullptr) {
            DrawOpen();
            EndLayerDraw();
        }
    } else if (m_hoveredRow >= 0) {
        InvertRow(m_hoveredRow);
        m_hoveredRow = -1;
    }
    bool enabled = false;
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        enabled = row >= 0 && static_cast<size_t>(row) < m_items.size() && !m_items[static_cast<size_t>(row)].disabled;
    }
    if (enabled) {
        InvertRow(row);
        m_hoveredRow = row;
    }
}

// Doesn't touch m_hoveredRow; the caller keeps it in step with what is on screen.
void CGUIPopupMenu::InvertRow(int32_t row)
{
    if (row < 0 || !m_popup.IsOpen())
        return;
    const CBigRect rect = GetClampedRect();
    // The band stays inside the border lines. With the list's top at 100, row 2 covers 133 to 148.
    // DrawOpen highlights with the same numbers, and they must stay equal or a second inversion
    // would leave traces.
    const CBigRect band(rect.top + kRowHeight * row + 1, rect.top + kRowHeight * row + kRowHeight, rect.left + 1,
                        rect.right - 1);
    m_popup.EnterPopupLayer();
    if (BeginLayerDraw() != nullptr) {
        InvertRectCurrent(band);
        EndLayerDraw();
    }
    m_popup.LeavePopupLayer(&band);
}

// ---- drawing ----

void CGUIPopupMenu::Draw()
{
    if (m_render && IsVisible()) {
        CBigRect area = m_rect;
        area.left += m_renderOffset;
        const SRGB background = SlotColor(u"kRGBDropdownMenuBG");
        SetDrawColor(background);
        FillRectCurrentColor(area);
        SelectFontByIndex(m_renderFont);
        SetTextColors(SlotColor(u"kRGBDropdownMenuText"), &background);
        ApplyTextBackgroundColor();
        CBigRect textRect = area;
        textRect.left += m_selectedPadding;
        DrawTextInRect(GetShownText(), textRect,
                       platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix);
        // The arrow is right-aligned and centred in height: 8 pixels tall in a menu from 100 to
        // 120, it starts at 106. Without the image the text is drawn alone.
        if (const CSkinImage* arrowImage = FindSkinImage(m_arrowImage)) {
            CGUISurface arrow;
            if (arrow.CreateFromImage(arrowImage, 1, 0, GetColorManager().GetColor(0), true, 1.0f))
                arrow.DrawAt(m_rect.right - arrow.GetFrameWidth(),
                             m_rect.top + (m_rect.bottom - m_rect.top - arrow.GetFrameHeight()) / 2);
        }
    }
    if (m_popup.IsOpen())
        DrawOpen();
    m_dirty = false;
}

void CGUIPopupMenu::DrawOpen()
{
    const CBigRect rect = GetClampedRect();
    m_popup.EnterPopupLayer();
    // The popup layer has been entered already, so this early exit must leave it too.
    if (BeginLayerDraw() == nullptr) {
        m_popup.LeavePopupLayer(&rect);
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
        // Held through all rows, so the MIDI thread can't change the items halfway through a draw.
        std::lock_guard<std::mutex> guard(m_itemLock);
        for (size_t i = 0; i < m_items.size(); ++i) {
            const int32_t top = rect.top + kRowHeight * static_cast<int32_t>(i);
            const SRGB text =
                SlotColor(m_items[i].disabled ? u"kRGBDropdownMenuDisabledText" : u"kRGBDropdownMenuText");
            SetTextColors(text, &background);
            ApplyTextBackgroundColor();
            DrawTextInRect(m_items[i].text, CBigRect(top, top + kRowHeight, rect.left + 20, rect.right),
                           platform::kTextSingleLine | platform::kTextVCenter | platform::kTextNoPrefix);
            if (m_items[i].checked && haveTick)
                tick.DrawAt(rect.left + 4, top + 2);
        }
    }
    // A redraw keeps the row under the pointer highlighted.
    if (m_hoveredRow >= 0)
        InvertRectCurrent(CBigRect(rect.top + kRowHeight * m_hoveredRow + 1,
                                   rect.top + kRowHeight * m_hoveredRow + kRowHeight, rect.left + 1, rect.right - 1));
    EndLayerDraw();
    m_popup.LeavePopupLayer(&rect);
}

// ---- MIDI selection ----

void CGUIPopupMenu::MakePending(size_t index)
{
    // Item lock held.
    const bool wasPending = m_items[index].pending;
    m_items[index].pending = true;
    // The time is stored before the mode, and the mode with release order, so when Run sees the
    // mode set it also sees a time at least as new.
    m_pendingTime.store(platform::GetMilliseconds(), std::memory_order_relaxed);
    m_pendingMode.store(true, std::memory_order_release);
    // A knob that stays on the same item restarts the delay without asking for another draw.
    if (!wasPending)
        SetDirty(true);
}

// Turns a knob position into an item and marks it pending; the tick itself doesn't move until Run
// applies it.
void CGUIPopupMenu::HandleMIDI(float value, uint32_t, uint32_t)
{
    if (!m_oneOnly)
        return;
    std::lock_guard<std::mutex> guard(m_itemLock);
    const size_t count = m_items.size();
    if (count == 0)
        return;
    const float clamped = std::min(1.0f, std::max(0.0f, value));
    // Rounds to the nearest item. With 5 items, 0.4 gives 4 * 0.4 + 0.5 = 2.1, so item 2; 1.0
    // gives 4.5, so item 4.
    const size_t n = std::min(count - 1, static_cast<size_t>(std::trunc(static_cast<float>(count - 1) * clamped + 0.5f)));
    // The item the value lands on, or on a disabled one the nearest
    // enabled item (the earlier one on a tie).
    size_t taken = count;
    // Searches outward from n, looking at the earlier side first at each distance. If item 2 is
    // disabled and items 1 and 3 are enabled, item 1 is taken.
    for (size_t distance = 0; distance < count && taken == count; ++distance) {
        if (distance <= n && !m_items[n - distance].disabled)
            taken = n - distance;
        else if (n + distance < count && !m_items[n + distance].disabled)
            taken = n + distance;
    }
    for (size_t i = 0; i < count; ++i)
        if (i != taken)
            m_items[i].pending = false;
    if (taken < count)
        MakePending(taken);
}

// One call moves one enabled item, whatever step count it is given, and stops at the ends without
// wrapping. A menu with neither a pending nor a ticked item has no starting point and ignores the
// step.
void CGUIPopupMenu::HandleMIDIStep(int32_t direction, int32_t, uint32_t)
{
    if (!m_oneOnly)
        return;
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        const size_t count = m_items.size();
        size_t current = count;
        // A waiting choice is the starting point before the ticked item, so quick steps add up
        // instead of each starting from the tick.
        if (m_pendingMode.load(std::memory_order_acquire))
            for (size_t i = 0; i < count && current == count; ++i)
                if (m_items[i].pending)
                    current = i;
        if (current == count)
            for (size_t i = 0; i < count && current == count; ++i)
                if (m_items[i].checked)
                    current = i;
        if (current == count)
            return;
        const bool down = direction != 0;
        size_t next = count;
        if (down) {
            // The test runs before the decrement, so the unsigned index ends cleanly at 0 and the
            // current item itself is skipped.
            for (size_t i = current; i-- > 0;)
                if (!m_items[i].disabled) {
                    next = i;
                    break;
                }
        } else {
            for (size_t i = current + 1; i < count; ++i)
                if (!m_items[i].disabled) {
                    next = i;
                    break;
                }
        }
        if (next != count) {
            m_items[current].pending = false;
            MakePending(next);
        }
    }
    SetDirty(true);
}

float CGUIPopupMenu::GetPriority(uint32_t now)
{
    if (m_pendingMode.load(std::memory_order_acquire))
        return 1.0f;
    return CGUIMIDIAssignableControl::GetPriority(now);
}

// Draws on each run, then applies the pending choice once the knob has rested. After a last move
// at 1000 ms, the first run later than 1500 ms applies it.
void CGUIPopupMenu::Run()
{
    m_lastRun = platform::GetMilliseconds();
    RunDrawStep();
    if (!m_pendingMode.load(std::memory_order_acquire))
        return;
    const uint32_t now = platform::GetMilliseconds();
    if (now - m_pendingTime.load(std::memory_order_relaxed) <= kPendingDelayMs)
        return;
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        size_t pending = m_items.size(), ticked = m_items.size();
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].pending && pending == m_items.size())
                pending = i;
            if (m_items[i].checked && ticked == m_items.size())
                ticked = i;
        }
        // Compared before the marks are changed. A knob that came back to the ticked item ends the
        // pending mode but sends no event.
        changed = pending != ticked;
        // The pending mark becomes the tick for every item at once, and the item that loses its
        // tick is kept for GetSelectedText.
        for (Item& item : m_items) {
            if (item.checked && !item.pending)
                m_previousSelection = item.text;
            item.checked = item.pending;
            item.pending = false;
        }
        // Cleared inside the lock, together with the marks, so a MIDI move that waits for the lock
        // starts a new pending choice that isn't wiped out here.
        m_pendingMode.store(false, std::memory_order_release);
    }
    if (!changed)
        return;
    const int32_t event = GetEvent(0);
    if (event != kUnknown) {
        if (m_threadSafe)
            SendInternalMessage(event, nullptr, this);
        else
            PostInternalMessage(event, nullptr, this);
    }
    SetDirty(true);
}

// ---- output values ----

void CGUIPopupMenu::OnUserOutput(const UserIO_MessageData& message)
{
    std::u16string tick;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_itemLock);
        if (m_items.empty())
            return;
        if (message.id == outputId) {
            const int32_t number = message.GetInt();
            for (const Item& item : m_items)
                if (item.value == number) {
                    tick = item.text;
                    found = true;
                    break;
                }
        } else {
            const Item* bound = nullptr;
            for (const Item& item : m_items)
                if (item.userioEvent == message.id) {
                    bound = &item;
                    break;
                }
            if (message.GetBool()) {
                if (bound) {
                    tick = bound->text;
                    found = true;
                }
            } else if (!bound || bound->checked) {
                // The bound choice went off: the first item stands for none.
                tick = m_items.front().text;
                found = true;
            }
        }
    }
    // Runs after the lock is released, since SetItemChecked takes it again; for the same reason
    // the text was copied. SetItemChecked sends no UserIO message, so the incoming value isn't
    // echoed as a new choice.
    if (found)
        SetItemChecked(tick, true);
}
