/*
 * Implements a single-line edit box that holds text or a number and draws itself through two
 * off-screen surfaces. Keys, pointer events and clipboard commands change the text, the caret and
 * the selection anchor, then mark the box dirty. ScrollToCaret keeps the caret inside the text
 * area, and Draw composes background, text, clear button and frame in box coordinates before
 * copying the result to the current context. Caret and anchor are character boundaries, an anchor
 * of -1 meaning no selection. Escape, Enter and focus changes go out as internal messages. The
 * surfaces depend on the geometry, so size and position must be settled before MakeSurfaces.
 */
#include "gui/toolkit/GUIEditBox.h"

#include "core/Clipboard.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Replacement clipboard functions shared by all edit boxes. Copy and paste are tested separately,
// so one may be replaced while the other still uses the system clipboard.
SEditBoxClipboard g_clipboard;

bool PutOnClipboard(const std::u16string& text)
{
    return g_clipboard.copy ? g_clipboard.copy(text) : CopyTextToClipboard(text);
}

std::u16string TakeFromClipboard() { return g_clipboard.paste ? g_clipboard.paste() : GetClipboardText(); }

// Commands arrive through the same KeyDown switch as keys; their values start at 257, well clear
// of the highest key value, 83.
enum : uint32_t {
    kKeyEscape = 1,
    kKeyBackspace = 14,
    kKeyTab = 15,
    kKeyEnter = 28,
    kKeyHome = 71,
    kKeyUp = 72,
    kKeyLeft = 75,
    kKeyRight = 77,
    kKeyEnd = 79,
    kKeyDown = 80,
    kKeyDelete = 83,
    kCommandCut = 257,
    kCommandCopy = 258,
    kCommandPaste = 259,
    kCommandSelectAll = 260,
};

// Colour entries: kind * 4 + selected * 2 + focused.
constexpr int kBackground = 0;
constexpr int kText = 4;
constexpr int kSelectedText = 6;
constexpr int kSelectionBackground = 2;
constexpr int kBorder = 8;

// Indexed by the entry formula above: 0 and 1 are the background without and with focus, 2 and 3
// the selection background, 4 and 5 the text, 6 and 7 the selected text, 8 to 11 the border.
constexpr uint32_t kDefaultColors[12] = {0x333333, 0x999999, 0x000000, 0x000000, 0x000000, 0x000000,
                                         0xCCCCCC, 0xCCCCCC, 0x888888, 0x888888, 0x888888, 0x888888};

// Checks one character, not the whole number: a minus sign is refused, while "1.2.3" passes.
bool IsNumberCharacter(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; }

} // namespace

void SetEditBoxClipboard(SEditBoxClipboard clipboard) { g_clipboard = std::move(clipboard); }

CGUIEditBox::CGUIEditBox()
{
    m_rect = CBigRect(0, 15, 0, 50);
    // -1 means that the entry has no palette index, so SlotColor takes the fixed value from
    // m_colors.
    m_colorIndexes.fill(-1);
    std::copy(std::begin(kDefaultColors), std::end(kDefaultColors), m_colors.begin());
    RegisterMessageReceiver(kUpdateColors, this);
    MakeSurfaces();
}

// Delegation finishes the default setup first, so an attribute that is absent keeps its default
// and SetAttributes finds the colour tables filled.
CGUIEditBox::CGUIEditBox(int count, const char16_t* const* names, const char16_t* const* values) : CGUIEditBox()
{
    SetAttributes(count, names, values);
}

CGUIEditBox::~CGUIEditBox()
{
    UnregisterMessageReceiver(kUpdateColors, this);
    // The box joins the focus list only through an attribute, and the manager may already be gone
    // when the box is destroyed.
    if (m_inFocusList && gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
}

// ---- attributes and geometry ----

void CGUIEditBox::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Geometry and button images are collected in locals and applied after the loop, because
    // attributes may come in any order and each step needs several of them together.
    CGUIElement::SetAttributes(count, names, values);
    CColorManager& colors = GetColorManager();
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    const CSkinImage* buttonOff = nullptr;
    const CSkinImage* buttonOn = nullptr;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        // Stores both the parsed colour and its palette index; while the index is not -1,
        // SlotColor looks the colour up again at each drawing, so it follows palette changes.
        auto color = [&](std::initializer_list<int> entries) {
            const uint32_t rgb = colors.ParseColor(value);
            const int32_t index = CColorManager::GetColorIndex(value);
            for (int entry : entries) {
                m_colors[entry] = rgb;
                m_colorIndexes[entry] = index;
            }
        };
        if (name == u"active_bg") {
            m_activeBackgroundName = value;
            m_hasActiveBackgroundName = true;
        } else if (name == u"inactive_bg") {
            m_inactiveBackgroundName = value;
            m_hasInactiveBackgroundName = true;
        } else if (name == u"button_off")
            buttonOff = FindSkinImage(value);
        else if (name == u"button_on")
            buttonOn = FindSkinImage(value);
        else if (name == u"text_width")
            textWidth = AttributeInt(value.c_str());
        else if (name == u"text_height")
            textHeight = AttributeInt(value.c_str());
        else if (name == u"select_all_on_focus")
            m_selectAllOnFocus = true;
        else if (name == u"border")
            m_border = false;
        else if (name == u"text_offset_h")
            offsetX = AttributeInt(value.c_str());
        else if (name == u"text_offset_v")
            offsetY = AttributeInt(value.c_str());
        else if (name == u"text_color")
            color({4, 5});
        else if (name == u"selected_text")
            color({6, 7});
        else if (name == u"background")
            color({0});
        else if (name == u"focus_background")
            color({1});
        else if (name == u"selected_background")
            color({2, 3});
        else if (name == u"border_color")
            color({8, 11});
        else if (name == u"cursor_color")
            m_cursorColorValue = colors.ParseColor(value);
        else if (name == u"save_on_exit")
            m_saveOnExit = AttributeFlag(value.c_str());
        else if (name == u"button_gap")
            m_buttonGap = AttributeInt(value.c_str());
        else if (name == u"button_offset")
            m_buttonOffset = AttributeInt(value.c_str());
        else if (name == u"font")
            m_font = GetFontIndexByName(value);
        else if (name == u"max_length")
            SetMaxLength(AttributeInt(value.c_str()));
        else
            JoinFocusListByAttribute(this, name, value, m_inFocusList);
    });
    // Comes before the geometry below because a background image gives m_rect its width and
    // height.
    MakeBackgrounds();
    // A clear button needs both images. It starts hidden, and Draw shows it while the box has the
    // focus.
    if (buttonOff && buttonOn) {
        m_clearButton = std::make_unique<CGUIButton>(buttonOff, buttonOn, 0xFF000000u);
        m_clearButton->SetMomentary(true);
        m_clearButton->SetVisible(false);
    }
    // An inverted rectangle means that no usable size is known yet, so the text size becomes the
    // box size at the origin.
    if (m_rect.right < m_rect.left || m_rect.bottom < m_rect.top)
        m_rect = CBigRect(0, textHeight, 0, textWidth);
    // An explicit text size needs both dimensions; otherwise the text area covers the whole box.
    if (textWidth > 0 && textHeight > 0)
        SetTextAreaSize(textHeight, textWidth);
    else if (count > 1)
        m_textArea = CBigRect(m_rect.top, m_rect.bottom, m_rect.left, m_rect.right);
    // Offsets count only when both are positive. With the box at left 10, top 5, a 100 x 20 text
    // area and offsets 4 and 3, the area becomes left 14 to 114, top 8 to 28.
    if (offsetX > 0 && offsetY > 0)
        SetTextOffset(offsetX, offsetY);
    MakeSurfaces();
    m_dirty = true;
}

// Rebuilds both background surfaces and, for each image found, sets the size of m_rect to the
// image's frame; with two images the inactive one decides. A caller that must keep its own size
// has to save m_rect first, as OnMessage does.
void CGUIEditBox::MakeBackgrounds()
{
    const uint32_t panel = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBPanelBackground"));
    auto make = [&](std::unique_ptr<CGUISurface>& surface, bool named, const std::u16string& name) {
        // Dropped before the checks, so a missing name or image leaves a null surface, which the
        // drawing code treats as having no image.
        surface.reset();
        if (!named)
            return;
        const CSkinImage* image = FindSkinImage(name);
        if (!image)
            return;
        surface = std::make_unique<CGUISurface>();
        surface->CreateFromImage(image, 1, 0, panel, true, 1.0f);
        m_rect.right = m_rect.left + surface->GetFrameWidth();
        m_rect.bottom = m_rect.top + surface->GetFrameHeight();
    };
    make(m_activeBackground, m_hasActiveBackgroundName, m_activeBackgroundName);
    make(m_inactiveBackground, m_hasInactiveBackgroundName, m_inactiveBackgroundName);
}

// Replaces both surfaces with blank ones that start at 0, 0. Sizes are raised to at least 1
// because the box or text area may still be empty.
void CGUIEditBox::MakeSurfaces()
{
    const int32_t width = std::max(1, m_rect.right - m_rect.left);
    const int32_t height = std::max(1, m_rect.bottom - m_rect.top);
    m_elementSurface = std::make_unique<CGUISurface>(CBigRect(0, height, 0, width));
    const int32_t textWidth = std::max(1, m_textArea.right - m_textArea.left);
    const int32_t textHeight = std::max(1, m_textArea.bottom - m_textArea.top);
    m_textSurface = std::make_unique<CGUISurface>(CBigRect(0, textHeight, 0, textWidth));
}

// Moves the text area within the box and keeps its size, so the text surface still fits. Returns
// the new left edge.
int32_t CGUIEditBox::SetTextOffset(int32_t x, int32_t y)
{
    m_textOffsetX = x;
    m_textOffsetY = y;
    const int32_t width = m_textArea.right - m_textArea.left;
    const int32_t height = m_textArea.bottom - m_textArea.top;
    m_textArea = CBigRect(m_rect.top + y, m_rect.top + y + height, m_rect.left + x, m_rect.left + x + width);
    return m_textArea.left;
}

void CGUIEditBox::SetTextAreaSize(int32_t height, int32_t width)
{
    // From now on MoveTo keeps this size instead of stretching the text area over the whole box.
    m_textAreaSized = true;
    m_textArea = CBigRect(m_rect.top + m_textOffsetY, m_rect.top + m_textOffsetY + height, m_rect.left + m_textOffsetX,
                          m_rect.left + m_textOffsetX + width);
    m_textSurface = std::make_unique<CGUISurface>(CBigRect(0, std::max(1, height), 0, std::max(1, width)));
}

void CGUIEditBox::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    if (m_textAreaSized) {
        const int32_t width = m_textArea.right - m_textArea.left;
        const int32_t height = m_textArea.bottom - m_textArea.top;
        m_textArea = CBigRect(y + m_textOffsetY, y + m_textOffsetY + height, x + m_textOffsetX,
                              x + m_textOffsetX + width);
    } else {
        m_textArea = m_rect;
    }
    // Needed although this is a move: without an explicit text size the text area has just been
    // taken from m_rect, whose size SetBounds may have changed.
    MakeSurfaces();
    if (m_clearButton) {
        const int32_t height = m_rect.bottom - m_rect.top;
        // Places the button to the right of the text, centred on the box and raised by
        // m_buttonOffset. With y 10, height 20, offset 2 and a button 12 high, its top is 10 + 10
        // - 2 - 6 = 12.
        m_clearButton->MoveTo(m_textArea.right + m_buttonGap,
                              y + height / 2 - m_buttonOffset - m_clearButton->GetHeight() / 2);
    }
    if (m_attachedMenu) {
        // The menu gets a press at (-1, -1), as if the user had clicked away from it; an event it
        // may raise is not passed on here.
        const SGUIPoint outside{-1, -1};
        m_attachedMenu->MouseDown(&outside, 0);
    }
    m_dirty = true;
}

void CGUIEditBox::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Size first: MoveTo derives the text area, the surfaces and the button position from the size
    // in m_rect.
    SetSize(width, height);
    MoveTo(x, y);
}

bool CGUIEditBox::HitTest(const SGUIPoint* point)
{
    // Draw adds the draw offset to the box position, so it is taken off the point before the
    // comparison with m_rect.
    const SGUIPoint moved{point->x - m_drawOffsetX, point->y - m_drawOffsetY};
    return HitTestRect(&moved);
}

void CGUIEditBox::Show()
{
    if (m_attachedMenu)
        m_attachedMenu->Show();
    m_dirty = true;
    SetVisible(true);
    // While IsShown is false the request is also kept in m_rememberedVisible; Hide clears it in
    // the same way.
    if (!IsShown())
        m_rememberedVisible = true;
}

void CGUIEditBox::Hide()
{
    if (m_attachedMenu)
        m_attachedMenu->Hide();
    // Read before SetVisible(false), which would otherwise make the answer false and leave the old
    // picture of the box on the layer.
    const bool wasVisible = IsVisible() && IsShown();
    SetVisible(false);
    if (!IsShown())
        m_rememberedVisible = false;
    if (wasVisible && !m_selfRedrawing) {
        BeginLayerDraw();
        const CBigRect rect = m_rect;
        PaintRectBackground(rect);
        EndLayerDraw();
    }
    m_dirty = false;
}

// ---- text ----

void CGUIEditBox::SetText(const std::u16string& text)
{
    // Caret at the end and anchor at 0 span the whole new text, the same pair that Select All
    // sets, so typing next replaces it.
    m_text = text;
    m_caret = static_cast<int32_t>(m_text.size());
    m_anchor = 0;
    m_scroll = 0;
    m_handedOut = m_text;
    m_dirty = true;
}

const char16_t* CGUIEditBox::GetText()
{
    // The caller gets a pointer into a separate copy, so typing in the box does not disturb it.
    // The pointer must not be kept past the next GetText or SetText, which both assign that copy.
    m_handedOut = m_text;
    return m_handedOut.c_str();
}

void CGUIEditBox::SetColors(uint32_t text, uint32_t selectedText, uint32_t border, uint32_t background,
                            uint32_t focusedBackground, uint32_t selectionBackground)
{
    m_colors[4] = m_colors[5] = text;
    m_colors[6] = m_colors[7] = selectedText;
    for (int i = 8; i < 12; ++i)
        m_colors[i] = border;
    m_colors[0] = background;
    m_colors[1] = focusedBackground;
    m_colors[2] = m_colors[3] = selectionBackground;
    // Cuts the link to the palette; otherwise SlotColor would prefer the old indexes to the
    // colours just set.
    m_colorIndexes.fill(-1);
    m_dirty = true;
}

// Width in pixels of the first count characters, with count limited to the text. It opens the text
// surface and selects the box's font because GetTextWidth measures in the font of the current
// context.
int32_t CGUIEditBox::TextWidth(int32_t count)
{
    count = std::clamp<int32_t>(count, 0, static_cast<int32_t>(m_text.size()));
    if (count == 0 || !m_textSurface)
        return 0;
    m_textSurface->BeginDraw();
    SelectFontByIndex(m_font);
    const int32_t width = GetTextWidth(m_text.substr(0, static_cast<size_t>(count)));
    m_textSurface->EndDraw();
    return width;
}

int32_t CGUIEditBox::CharIndexAt(const SGUIPoint& point)
{
    // The boundary k counts when the middle of character k lies left of the
    // point; that holds for every k up to the answer and for none after, so
    // a binary search finds it with few measurements even in a long text.
    const double x = point.x - m_textArea.left - m_drawOffsetX + m_scroll;
    // With three characters each 10 pixels wide and x = 17, the middles give 5.5, 15.5 and 25.5;
    // the first two lie before x, so the answer is boundary 2.
    auto before = [&](int32_t k) { return (TextWidth(k - 1) + TextWidth(k)) / 2 + 0.5 < x; };
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(m_text.size());
    while (low < high) {
        // Rounds up so that low = middle makes progress; with low 2 and high 3, rounding down
        // would give 2 again and the loop would not end.
        const int32_t middle = low + (high - low + 1) / 2;
        if (before(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// Scrolls no further than needed to show the caret. In an area 100 wide with scroll 0, a caret at
// 150 sets the scroll to 54 and appears at 96; moving it back to 30 sets the scroll to 24 and it
// appears at 6.
void CGUIEditBox::ScrollToCaret()
{
    const int32_t area = m_textArea.right - m_textArea.left;
    const int32_t total = TextWidth(static_cast<int32_t>(m_text.size()));
    // Text that fits is shown from its start, which also undoes an old scroll after characters
    // were deleted.
    if (total < area - 4) {
        m_scroll = 0;
        return;
    }
    const int32_t caret = TextWidth(m_caret);
    if (caret - 6 < m_scroll)
        m_scroll = caret - 6;
    else if (m_scroll + area - 2 < caret + 2)
        m_scroll = caret - area + 4;
    if (m_scroll < 0)
        m_scroll = 0;
}

// Call only after HasSelection: with an anchor of -1 and the caret at 5, the clamped range would
// be 0 to 5 and the text before the caret would be lost.
void CGUIEditBox::DeleteSelection()
{
    const int32_t from = std::clamp<int32_t>(std::min(m_caret, m_anchor), 0, static_cast<int32_t>(m_text.size()));
    const int32_t to = std::clamp<int32_t>(std::max(m_caret, m_anchor), 0, static_cast<int32_t>(m_text.size()));
    m_text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    m_caret = from;
    m_anchor = -1;
}

void CGUIEditBox::CopySelection()
{
    // A box that may not give out its text leaves the clipboard untouched.
    if (!MayCopyText())
        return;
    std::u16string piece;
    if (HasSelection()) {
        const size_t from = static_cast<size_t>(std::min(m_caret, m_anchor));
        const size_t to = static_cast<size_t>(std::max(m_caret, m_anchor));
        piece = m_text.substr(from, to - from);
    }
    PutOnClipboard(piece);
}

void CGUIEditBox::Paste()
{
    const std::u16string pasted = TakeFromClipboard();
    std::u16string insert;
    // A number box takes the pasted text whole or not at all, while a text box filters it
    // character by character and cuts it to length further down.
    if (m_inputType == EInputType::kNumber) {
        if (m_hasMaxLength && m_text.size() + pasted.size() > static_cast<size_t>(std::max(0, m_maxLength)))
            return;
        if (!std::all_of(pasted.begin(), pasted.end(), IsNumberCharacter))
            return;
        insert = pasted;
    } else {
        // Control characters never reach the text (a newline would end up
        // in a file name); invalid characters become "-".
        for (char16_t c : pasted) {
            if (c < u' ')
                continue;
            insert.push_back(m_invalid.find(c) != std::u16string::npos ? u'-' : c);
        }
    }
    if (HasSelection())
        DeleteSelection();
    if (m_inputType == EInputType::kText && m_hasMaxLength) {
        // Measured after the selection is gone, so the replaced characters make room. With a
        // maximum of 10, 8 characters left and 5 to insert, the room is 2 and the first two go in;
        // a negative maximum gives no room.
        const size_t room = m_text.size() < static_cast<size_t>(std::max(0, m_maxLength))
                                ? static_cast<size_t>(m_maxLength) - m_text.size()
                                : 0;
        if (insert.size() > room)
            insert.resize(room);
    }
    // Inserting at a position beyond the end would throw, so the caret is limited first.
    m_caret = std::clamp<int32_t>(m_caret, 0, static_cast<int32_t>(m_text.size()));
    m_text.insert(static_cast<size_t>(m_caret), insert);
    m_caret += static_cast<int32_t>(insert.size());
    m_anchor = -1;
    m_dirty = true;
    ScrollToCaret();
}

// Doubles or halves the number and writes it back with two decimals. From 75, up gives 150 and 300
// and then stops; down gives 37.5 and 18.75 and then stops. The limits are tested before the step,
// so a result can pass them: 299 becomes 598.
void CGUIEditBox::StepNumber(bool up)
{
    // Zero stands for a value not yet read from the text; m_factor then gathers the product of all
    // steps.
    if (m_value == 0.0f)
        m_value = static_cast<float>(std::strtod(std::string(m_text.begin(), m_text.end()).c_str(), nullptr));
    if (up) {
        if (m_value < 300.0f) {
            m_value *= 2.0f;
            m_factor *= 2.0f;
        }
    } else if (m_value > 30.0f) {
        m_value /= 2.0f;
        m_factor /= 2.0f;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(m_value));
    SetText(std::u16string(buffer, buffer + std::char_traits<char>::length(buffer)));
}

void CGUIEditBox::SendBoxMessage(int32_t id, bool* result)
{
    // The box passes itself as both arguments. The result pointer is optional, for callers that
    // need to know whether the message was handled.
    const bool handled = SendInternalMessage(id, this, this);
    if (result)
        *result = handled;
}

// ---- keys ----

bool CGUIEditBox::Char(char16_t character, uint32_t, const std::u16string*)
{
    // A refused character still counts as handled, and the text and selection stay as they were.
    if (m_invalid.find(character) != std::u16string::npos)
        return true;
    if (m_hasMaxLength && static_cast<int64_t>(m_text.size()) >= m_maxLength)
        return true;
    m_dirty = true;
    // Without a selection the anchor is cleared too: a click leaves it at the caret, and advancing
    // the caret past it would select the character just typed.
    if (HasSelection())
        DeleteSelection();
    else
        m_anchor = -1;
    if (m_inputType == EInputType::kText ? character < u' ' : !IsNumberCharacter(character))
        return true;
    m_caret = std::clamp<int32_t>(m_caret, 0, static_cast<int32_t>(m_text.size()));
    m_text.insert(m_text.begin() + m_caret, character);
    ++m_caret;
    ScrollToCaret();
    return true;
}

bool CGUIEditBox::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*)
{
    const bool shift = (modifiers & platform::kModifierShift) != 0;
    const bool alt = (modifiers & platform::kModifierAlt) != 0;
    // Taken before the switch; moveTo may rely on it because the cases that call it do not change
    // the text first.
    const int32_t length = static_cast<int32_t>(m_text.size());
    // Moves the caret for all navigation keys. With Shift the first move drops the anchor at the
    // old caret, so from 3 Shift+Right selects 3 to 4 and later moves extend that; without Shift
    // the selection is dropped.
    auto moveTo = [&](int32_t caret) {
        if (!shift)
            m_anchor = -1;
        else if (m_anchor < 0)
            m_anchor = m_caret;
        m_caret = std::clamp<int32_t>(caret, 0, length);
        m_dirty = true;
        ScrollToCaret();
    };
    switch (key) {
    case kKeyEscape: {
        bool handled = false;
        // The receiver decides whether Escape counts as handled, whereas Enter sends its message
        // and reports false regardless.
        SendBoxMessage(kEditBoxEscape, &handled);
        return handled;
    }
    case kKeyEnter:
        SendBoxMessage(kEditBoxReturn);
        return false;
    case kKeyTab:
        return false;
    case kKeyBackspace:
        m_dirty = true;
        if (HasSelection())
            DeleteSelection();
        else if (m_caret > 0 && m_caret <= length) {
            m_text.erase(static_cast<size_t>(m_caret - 1), 1);
            --m_caret;
            // The caret has moved, so an anchor left by a click must go or it would form a
            // selection.
            m_anchor = -1;
        }
        ScrollToCaret();
        return true;
    case kKeyDelete:
        m_dirty = true;
        if (HasSelection())
            DeleteSelection();
        else if (m_caret >= 0 && m_caret < length)
            m_text.erase(static_cast<size_t>(m_caret), 1);
        ScrollToCaret();
        return true;
    case kKeyHome:
        moveTo(0);
        return true;
    case kKeyEnd:
        moveTo(length);
        return true;
    case kKeyLeft:
    case kKeyRight: {
        const bool left = key == kKeyLeft;
        // A plain arrow key first collapses the selection to its edge: with 2 to 5 selected, Left
        // goes to 2 and Right to 5, with no further step.
        if (!shift && HasSelection()) {
            const int32_t end = left ? std::min(m_caret, m_anchor) : std::max(m_caret, m_anchor);
            moveTo(end);
        } else {
            moveTo(m_caret + (left ? -1 : 1));
        }
        return true;
    }
    case kKeyUp:
    case kKeyDown:
        // With a single line, Up and Down go to the start and the end; Alt in a number box steps
        // the value instead.
        if (alt && m_inputType == EInputType::kNumber)
            StepNumber(key == kKeyUp);
        else
            moveTo(key == kKeyUp ? 0 : length);
        return true;
    case kCommandCut:
        // Copies before deleting, while the selection still exists.
        CopySelection();
        if (HasSelection()) {
            DeleteSelection();
            m_dirty = true;
            ScrollToCaret();
        }
        return true;
    case kCommandCopy:
        CopySelection();
        return true;
    case kCommandPaste:
        Paste();
        return true;
    case kCommandSelectAll:
        m_anchor = 0;
        m_caret = length;
        m_dirty = true;
        ScrollToCaret();
        return true;
    default:
        return true;
    }
}

// ---- pointer ----

bool CGUIEditBox::InClearButton(const SGUIPoint* point) const
{
    // Visibility matters because Draw hides the button when the box has no focus; a hidden button
    // must not take clicks.
    return m_clearButton && m_clearButton->IsVisible() && m_clearButton->HitTestRect(point);
}

bool CGUIEditBox::InAttachedMenu(const SGUIPoint* point) const
{
    return m_attachedMenu && m_attachedMenu->IsVisible() && m_attachedMenu->HitTest(point);
}

// Passes on the event that a button or menu has raised, if there is one. The modifiers travel as a
// number inside the pointer argument, so a receiver must cast them back and not dereference them.
void CGUIEditBox::SendAttachedEvent(CGUIElement* element, uint32_t modifiers)
{
    const int32_t event = element->GetEvent(0);
    if (event != kUnknown)
        SendInternalMessage(event, reinterpret_cast<void*>(static_cast<uintptr_t>(modifiers)), this);
}

bool CGUIEditBox::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // A new press ends any old drag; the button and the menu are then asked before the text, since
    // they take precedence.
    m_dragging = false;
    if (InClearButton(point)) {
        if (m_clearButton->MouseDown(point, modifiers))
            SendAttachedEvent(m_clearButton.get(), modifiers);
        SetText(u"");
        return true;
    }
    if (InAttachedMenu(point)) {
        if (m_attachedMenu->MouseDown(point, modifiers))
            SendAttachedEvent(m_attachedMenu, modifiers);
        return true;
    }
    const SGUIPoint moved{point->x - m_drawOffsetX, point->y - m_drawOffsetY};
    if (moved.x >= m_textArea.left && moved.x < m_textArea.right && moved.y >= m_textArea.top &&
        moved.y < m_textArea.bottom) {
        // Gets the original point, not the moved one, because CharIndexAt takes off the draw
        // offset itself.
        m_caret = CharIndexAt(*point);
        // Anchor and caret start together, so dragging opens the selection from here; an empty
        // text has nothing to select.
        m_anchor = m_text.empty() ? -1 : m_caret;
        m_dirty = true;
        m_dragging = true;
        ScrollToCaret();
    }
    return false;
}

bool CGUIEditBox::MouseMove(const SGUIPoint* point)
{
    // An open menu takes all pointer movement, even outside its area, so no text is selected
    // beneath it.
    if (m_attachedMenu && m_attachedMenu->IsOpen()) {
        if (m_attachedMenu->MouseMove(point))
            SendAttachedEvent(m_attachedMenu, 0);
        return true;
    }
    if (m_dragging) {
        // The anchor stays where the press put it. Beyond the text the index stops at 0 or the
        // text length, and the scrolling follows the caret.
        m_caret = std::max(0, CharIndexAt(*point));
        m_dirty = true;
        ScrollToCaret();
        return true;
    }
    return false;
}

bool CGUIEditBox::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    if (m_attachedMenu && m_attachedMenu->IsOpen()) {
        if (m_attachedMenu->MouseUp(point, modifiers))
            SendAttachedEvent(m_attachedMenu, modifiers);
        return true;
    }
    // Comes before the button so that a text drag released over it does not reach it; a press on
    // the button itself has already cleared m_dragging.
    if (m_dragging) {
        m_dragging = false;
        return false;
    }
    if (m_clearButton && m_clearButton->IsVisible()) {
        m_clearButton->MouseUp(point, modifiers);
        m_dirty = true;
        return true;
    }
    return false;
}

bool CGUIEditBox::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    if (InClearButton(point)) {
        m_clearButton->DoubleClick(point, modifiers);
        SetText(u"");
    } else if (InAttachedMenu(point)) {
        if (m_attachedMenu->DoubleClick(point, modifiers))
            SendAttachedEvent(m_attachedMenu, modifiers);
        return true;
    } else {
        // A double click elsewhere selects the whole text, not a word.
        m_anchor = 0;
        m_caret = static_cast<int32_t>(m_text.size());
    }
    m_dirty = true;
    return true;
}

// ---- focus ----

void CGUIEditBox::SetFocused(bool on)
{
    // Without this test a repeated call would select all again and send another kChangedFocus.
    if (on == m_hasFocus)
        return;
    m_hasFocus = on;
    m_dirty = true;
    if (on && m_selectAllOnFocus) {
        m_anchor = 0;
        m_caret = static_cast<int32_t>(m_text.size());
    }
    // Sent last, so receivers see the new focus state and selection.
    SendBoxMessage(kChangedFocus);
}

// Leaving the box acts like Enter or Escape, depending on save_on_exit; the focus flag itself is
// left to SetFocused.
void CGUIEditBox::ReleaseInputFocus() { SendBoxMessage(m_saveOnExit ? kEditBoxReturn : kEditBoxEscape); }

bool CGUIEditBox::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    if (m_hasActiveBackgroundName && m_hasInactiveBackgroundName) {
        // MakeBackgrounds resets the size to that of the image, so the rectangle is kept and put
        // back. Palette colours need no work here beyond a redraw, since SlotColor looks them up
        // each time.
        const CBigRect rect = m_rect;
        MakeBackgrounds();
        m_rect = rect;
    }
    m_dirty = true;
    return true;
}

// ---- drawing ----

SRGB CGUIEditBox::SlotColor(int entry) const
{
    const int32_t index = m_colorIndexes[static_cast<size_t>(entry)];
    return ToRGB(index != -1 ? GetColorManager().GetColor(index) : m_colors[static_cast<size_t>(entry)]);
}

// Fills the box and renders the text into the text surface. Draw must have the element surface
// open, because the first fill goes to whatever context is current before the text surface begins.
void CGUIEditBox::DrawText()
{
    const int focused = m_hasFocus ? 1 : 0;
    const SRGB background = SlotColor(kBackground + focused);
    const SRGB textColor = SlotColor(kText + focused);
    const SRGB selectedText = SlotColor(kSelectedText + focused);
    const SRGB selectionBackground = SlotColor(kSelectionBackground + focused);
    const int32_t width = m_textSurface->GetRect().right - m_textSurface->GetRect().left;
    const int32_t height = m_textSurface->GetRect().bottom - m_textSurface->GetRect().top;

    const bool images = m_activeBackground && m_inactiveBackground;
    CBigRect area(0, height, 0, width);
    // With both images present the fill is left out, as it would cover the picture. Otherwise it
    // leaves a 1-pixel edge for the frame, and the text is inset likewise.
    if (!images) {
        const int32_t boxWidth = m_rect.right - m_rect.left;
        const int32_t boxHeight = m_rect.bottom - m_rect.top;
        SetDrawColor(background);
        FillRectCurrentColor(CBigRect(1, boxHeight - 1, 1, boxWidth - 1));
        area = CBigRect(1, height - 1, 1, width - 1);
    }
    m_textSurface->BeginDraw();
    SetDrawColor(background);
    FillRectCurrentColor(CBigRect(0, height, 0, width));
    SelectFontByIndex(m_font);
    SetTextBackgroundTransparent(true);

    const int32_t length = static_cast<int32_t>(m_text.size());
    const int32_t caret = std::clamp<int32_t>(m_caret, 0, length);
    // The text is drawn as up to three runs. With "abcdef", caret 2 and anchor 5 they are "ab",
    // "cde" and "f"; without a selection the two outer runs meet at the caret.
    int32_t from = caret, to = caret;
    if (HasSelection()) {
        from = std::clamp<int32_t>(std::min(m_caret, m_anchor), 0, length);
        to = std::clamp<int32_t>(std::max(m_caret, m_anchor), 0, length);
    }
    const uint32_t format = platform::kTextLeft | platform::kTextVCenter | platform::kTextSingleLine;
    // Scrolled-off text starts left of the surface at a negative x.
    int32_t x = area.left - m_scroll;
    int32_t caretX = x;
    // Draws one run at x and moves x past it. Widths are taken from DisplayText's result, so the
    // selection fill and the caret line up with the characters actually shown.
    auto piece = [&](int32_t a, int32_t b, const SRGB& color, const SRGB* fill) {
        const std::u16string shown = DisplayText(m_text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
        const int32_t pieceWidth = GetTextWidth(shown);
        if (fill) {
            SetDrawColor(*fill);
            FillRectCurrentColor(CBigRect(area.top, area.bottom, x, x + pieceWidth));
        }
        if (!shown.empty()) {
            SetTextColors(color, nullptr);
            SetTextBackgroundTransparent(true);
            DrawTextInRect(shown, CBigRect(area.top, area.bottom, x, x + pieceWidth), format);
        }
        // A caret on the border of two runs is computed by both, with the same result: the end of
        // one is the start of the next.
        if (a <= caret && caret <= b)
            caretX = x + GetTextWidth(DisplayText(m_text.substr(static_cast<size_t>(a), static_cast<size_t>(caret - a))));
        x += pieceWidth;
    };
    piece(0, from, textColor, nullptr);
    if (to > from)
        piece(from, to, selectedText, &selectionBackground);
    piece(to, length, textColor, nullptr);
    if (m_hasFocus) {
        SetDrawColor(m_caretColor);
        FillRectCurrentColor(CBigRect(area.top + 2, area.bottom - 1, caretX, caretX + 1));
    }
    m_textSurface->EndDraw();
}

void CGUIEditBox::Draw()
{
    if (!m_elementSurface || !m_textSurface)
        MakeSurfaces();
    m_elementSurface->BeginDraw();
    if (m_clearButton)
        m_clearButton->SetVisible(m_hasFocus);
    // A focused box without an active image falls back to the inactive one.
    if (m_hasFocus && m_activeBackground)
        m_activeBackground->DrawAt(0, 0);
    else if (m_inactiveBackground)
        m_inactiveBackground->DrawAt(0, 0);
    DrawText();
    m_textSurface->DrawAt(m_textArea.left - m_rect.left, m_textArea.top - m_rect.top);
    if (m_clearButton && m_clearButton->IsVisible()) {
        // The element surface starts at 0, 0, so the button is moved into box coordinates for
        // drawing and then put back; left there, it would miss its clicks.
        const CBigRect button = m_clearButton->GetRect();
        const CBigRect saved = button;
        m_clearButton->MoveTo(button.left - m_rect.left, button.top - m_rect.top);
        m_clearButton->Draw();
        m_clearButton->MoveTo(saved.left, saved.top);
    }
    // Four 1-pixel strips drawn last, so that the text and the button cannot cover the frame.
    if (m_border) {
        const int32_t w = m_rect.right - m_rect.left;
        const int32_t h = m_rect.bottom - m_rect.top;
        SetDrawColor(m_caretColor);
        FillRectCurrentColor(CBigRect(0, 1, 0, w));
        FillRectCurrentColor(CBigRect(h - 1, h, 0, w));
        FillRectCurrentColor(CBigRect(0, h, 0, 1));
        FillRectCurrentColor(CBigRect(0, h, w - 1, w));
    }
    m_elementSurface->EndDraw();
    // Copied after EndDraw, so the finished picture lands in the context the caller had open; the
    // draw offset shifts the picture without changing m_rect.
    m_elementSurface->DrawAt(m_rect.left + m_drawOffsetX, m_rect.top + m_drawOffsetY);
    m_dirty = false;
}
