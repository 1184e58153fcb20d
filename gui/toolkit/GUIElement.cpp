/*
 * Implements the base behaviour of a GUI element and the helpers that turn attribute text into
 * numbers, flags and lists. An element carries a rectangle, visibility flags and non-owning links
 * to a parent and to the containers that hold it. Geometry changes end in one step that moves the
 * element's own surface, if it has one, along with the rectangle. Hiding and showing go through
 * the layer: the area is painted between BeginLayerDraw and EndLayerDraw, then recorded as a dirty
 * rectangle. Detaching remembers the visible state, so that attaching again can restore it.
 */
#include "gui/toolkit/GUIElement.h"

#include "gui/toolkit/ToolTipManager.h"

#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/KeyCodes.h"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace std::string_view_literals;

// Keeps the pointer arrays parallel to the strings. Unchanged capacities prove that neither vector
// moved its strings, so the earlier pointers still hold and one more of each is enough. The size
// test also sends a list whose pointers were out of step to the full rebuild.
void SGUIAttributes::Add(std::u16string name, std::u16string value)
{
    const size_t namesRoom = names.capacity();
    const size_t valuesRoom = values.capacity();
    names.push_back(std::move(name));
    values.push_back(std::move(value));
    if (names.capacity() == namesRoom && values.capacity() == valuesRoom && namePointers.size() + 1 == names.size()) {
        namePointers.push_back(names.back().c_str());
        valuePointers.push_back(values.back().c_str());
        return;
    }
    // The texts moved to new storage (a short text lives inside its string):
    // every pointer is taken again.
    namePointers.clear();
    valuePointers.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        namePointers.push_back(names[i].c_str());
        valuePointers.push_back(values[i].c_str());
    }
}

bool AttributeIs(const char16_t* name, const char16_t* expected)
{
    if (!name || !expected)
        return false;
    return std::u16string_view(name) == expected;
}

// Only the exact lower-case text counts: "True", "1" and null all give false.
bool AttributeFlag(const char16_t* value)
{
    return value && std::u16string_view(value) == u"true"sv;
}

namespace {
// A character outside ASCII becomes '?', which ends a number at that place when the result is
// parsed. Null gives an empty text, which parses as 0.
std::string Narrow(const char16_t* value)
{
    std::string out;
    if (!value)
        return out;
    for (; *value; ++value)
        out.push_back(*value < 128 ? static_cast<char>(*value) : '?');
    return out;
}
} // namespace

// Takes the leading decimal number, so "12px" gives 12 and text without one gives 0. Parsing in
// long long first lets a value such as "3000000000" be clamped to 2147483647 instead of wrapping.
int32_t AttributeInt(const char16_t* value)
{
    const std::string text = Narrow(value);
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

float AttributeFloat(const char16_t* value)
{
    const std::string text = Narrow(value);
    return std::strtof(text.c_str(), nullptr);
}

// Empty pieces are kept: "a,,b" split at ',' gives "a", "" and "b". The <= in the loop lets a
// trailing separator yield a last empty piece, and makes an empty text return one empty piece
// rather than none.
std::vector<std::u16string> SplitAttributeList(const std::u16string& text, char16_t separator)
{
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        if (end == std::u16string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

CGUIElement::CGUIElement() = default;

// Each holder is told to drop its raw pointer to this element, so holders still listed must be
// alive here. The list is read from the front again on each pass because RemoveChild may change
// it; the erase guarantees that the loop advances.
CGUIElement::~CGUIElement()
{
    m_ownSurface.reset();
    while (!m_holders.empty()) {
        CGUILayoutContainer* holder = m_holders.front();
        holder->RemoveChild(this);
        // A holder that did not list us still leaves the holder list.
        if (!m_holders.empty() && m_holders.front() == holder)
            m_holders.erase(m_holders.begin());
    }
}

// The modifiers form a table index, Ctrl 1, Shift 2 and Alt 4, so Ctrl+Shift reads entry 3. An
// entry of 0 means no event was set for that combination, and the default is used.
int32_t CGUIElement::GetEvent(uint32_t modifiers) const
{
    if (modifiers == 0)
        return m_defaultEvent;
    const int index = ((modifiers & platform::kModifierCtrl) ? 1 : 0) +
                      ((modifiers & platform::kModifierShift) ? 2 : 0) +
                      ((modifiers & platform::kModifierAlt) ? 4 : 0);
    return m_modifierEvents[index] != 0 ? m_modifierEvents[index] : m_defaultEvent;
}

void CGUIElement::SetModifierEvent(int index, int32_t event)
{
    if (index >= 0 && index < 8)
        m_modifierEvents[index] = event;
}

// Sets the remembered state too, so a change made while detached decides what AttachToParent
// restores.
void CGUIElement::SetVisible(bool visible)
{
    m_visible = visible;
    m_rememberedVisible = visible;
    m_dirty = true;
}

// The old state is read before SetVisible overwrites it, since only an element that was both shown
// and visible has pixels to replace. The flag is cleared before the parent repaints, so the
// repaint runs with the element already marked hidden. SetVisible marks the element dirty, hence
// the reset of m_dirty on each way out.
void CGUIElement::Hide()
{
    const bool wasShown = IsShown();
    const bool wasVisible = m_visible && wasShown;
    SetVisible(false);
    m_visible = false;
    if (!wasShown) {
        m_rememberedVisible = false;
        m_dirty = false;
        return;
    }
    if (m_selfRedrawing || !wasVisible) {
        m_dirty = false;
        return;
    }
    BeginLayerDraw();
    InvalidateInParent(nullptr);
    EndLayerDraw();
    Invalidate();
    m_dirty = false;
}

// Paints at once only when the element is attached, does not redraw itself and has a displayed
// parent. Otherwise just the flags change, and the dirty mark stays set for a later draw.
void CGUIElement::Show()
{
    SetDirty(true);
    if (!IsShown()) {
        m_rememberedVisible = true;
        SetVisible(true);
        return;
    }
    // Inside a hidden panel it is drawn with the panel.
    if (m_selfRedrawing || !ParentDisplayed()) {
        SetVisible(true);
        return;
    }
    BeginLayerDraw();
    Draw();
    EndLayerDraw();
    Invalidate();
    SetVisible(true);
}

void CGUIElement::Invalidate()
{
    const CBigRect rect = GetRect();
    AddDirtyRect(&rect);
}

// A null element also counts as focus moving away, so the input focus is released then too.
void CGUIElement::InputFocusMovedTo(CGUIElement* element)
{
    if (HasInputFocus() && element != this)
        ReleaseInputFocus();
}

// A null parent detaches unconditionally; any other must be the current one, so a former parent
// cannot detach an element that has since moved. m_parent itself is kept.
void CGUIElement::DetachFromParent(CGUILayoutContainer* parent)
{
    if (!m_shown)
        return;
    if (parent != nullptr && parent != m_parent)
        return;
    m_rememberedVisible = m_visible;
    if (m_id == u"Buffer Overview C")
        m_dirty = true;
    m_shown = false;
}

// Null keeps the previous parent link. An element hidden while detached stays hidden, because Hide
// cleared the remembered state.
void CGUIElement::AttachToParent(CGUILayoutContainer* parent)
{
    if (parent)
        m_parent = parent;
    m_shown = true;
    if (m_rememberedVisible)
        SetVisible(true);
}

void CGUIElement::UpdateOwnSurfacePlacement()
{
    m_rectSet = true;
    if (m_ownSurface)
        m_ownSurface->SetRect(m_rect);
}

// Takes ownership and destroys the previous surface. The new one is not positioned here; the next
// size or position change does that.
void CGUIElement::SetOwnSurface(std::unique_ptr<CGUISurface> surface)
{
    m_ownSurface = std::move(surface);
}

void CGUIElement::SetSize(int32_t width, int32_t height)
{
    m_rect.right = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
    UpdateOwnSurfacePlacement();
}

void CGUIElement::MoveTo(int32_t x, int32_t y)
{
    // The far edges come first because they need the old left and top. Moving a 10..30 span to 50
    // gives right = 50 + 20 = 70; with left already changed it would come out as 30.
    m_rect.right = x + (m_rect.right - m_rect.left);
    m_rect.bottom = y + (m_rect.bottom - m_rect.top);
    m_rect.left = x;
    m_rect.top = y;
    UpdateOwnSurfacePlacement();
}

// Goes through SetBounds so that a derived class overriding it, as the edit box does, also sees
// changes made by rectangle.
void CGUIElement::SetRect(const CBigRect& rect)
{
    SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void CGUIElement::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_rect.left = x;
    m_rect.right = x + width;
    m_rect.top = y;
    m_rect.bottom = y + height;
    UpdateOwnSurfacePlacement();
    SetSize(width, height);
}

// A horizontally resizable element reports its minimum width, whatever its rectangle currently
// spans.
int32_t CGUIElement::GetWidth()
{
    return m_resizableH ? m_minWidth : m_rect.right - m_rect.left;
}

void CGUIElement::SetTakesUpSpace(bool takes)
{
    // An unchanged value stops here, which spares the parent chain a needless layout notification.
    if (takes == m_takesUpSpace)
        return;
    m_takesUpSpace = takes;
    ChildLayoutChanged(true);
}

void CGUIElement::SetResizable(bool horizontal, bool vertical)
{
    m_resizableH = horizontal;
    m_resizableV = vertical;
}

void CGUIElement::ChildLayoutChanged(bool flag)
{
    if (m_parent)
        m_parent->ChildLayoutChanged(flag);
}

void CGUIElement::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"id"sv)
            SetId(value);
        else if (name == u"event"sv)
            SetEvent(LookupMessageName(value));
        else if (name == u"ctrl_event"sv)
            m_modifierEvents[1] = LookupMessageName(value);
        else if (name == u"shift_event"sv)
            m_modifierEvents[2] = LookupMessageName(value);
        else if (name == u"ctrl_shift_event"sv)
            m_modifierEvents[3] = LookupMessageName(value);
        else if (name == u"alt_event"sv)
            m_modifierEvents[4] = LookupMessageName(value);
        else if (name == u"visible"sv)
            SetVisible(false);
        else if (name == u"resizable_h"sv)
            m_resizableH = AttributeFlag(value.c_str());
        else if (name == u"resizable_v"sv)
            m_resizableV = AttributeFlag(value.c_str());
        else if (name == u"min_width"sv)
            m_minWidth = AttributeInt(value.c_str());
        else if (name == u"min_height"sv)
            m_minHeight = AttributeInt(value.c_str());
        else if (name == u"takes_up_space"sv)
            m_takesUpSpace = AttributeFlag(value.c_str());
        else if (name == u"tooltip"sv) {
            // The text is kept even when no manager exists yet; the lookup is then skipped and
            // m_toolTipInfo stays as it was.
            m_toolTip = value;
            if (gToolTipManager)
                m_toolTipInfo = gToolTipManager->FindToolTip(value);
        }
        else if (name == u"always_run_task"sv)
            m_alwaysRunTask = AttributeFlag(value.c_str());
    });
    // Applied after all attributes are read, so their order does not matter. Both minimums must be
    // positive, otherwise the rectangle keeps its size.
    if (m_minWidth > 0 && m_minHeight > 0)
        SetSize(m_minWidth, m_minHeight);
}

bool CGUIElement::IsDisplayed() const
{
    // Under an open popup (the popup's own controls, which it draws on its
    // layer, or whatever it covers) the element draws once the popup closed.
    if (HiddenUnderPopup(m_rect))
        return false;
    // A bound on the walk: the layout is never this deep, and a parent
    // link that loops cannot hang the GUI thread.
    constexpr int kMaxDepth = 256;
    const CGUIElement* element = this;
    for (int depth = 0; element != nullptr && depth < kMaxDepth; ++depth) {
        if (!element->IsVisible() || !element->IsShown())
            return false;
        element = element->GetParent();
    }
    return true;
}

// An element without a parent counts as having a displayed one, so it can paint itself directly.
bool CGUIElement::ParentDisplayed() const { return m_parent == nullptr || m_parent->IsDisplayed(); }

// Right and bottom are exclusive: left 10 and right 30 match x from 10 to 29, so neighbours
// sharing an edge never both claim a point.
bool CGUIElement::HitTestRect(const SGUIPoint* point) const
{
    if (!point)
        return false;
    return m_rect.left <= point->x && point->x < m_rect.right && m_rect.top <= point->y && point->y < m_rect.bottom;
}

void CGUIElement::InvalidateInParent(const CBigRect* rect)
{
    const CBigRect area = rect ? *rect : GetRect();
    if (m_parent) {
        m_parent->RedrawArea(area);
        return;
    }
    // Iterates over a copy, because a redraw that adds or removes holders would invalidate
    // iterators into m_holders.
    const std::vector<CGUILayoutContainer*> holders = m_holders;
    for (CGUILayoutContainer* holder : holders)
        if (holder->HasChild(this) && holder->IsShown())
            holder->RedrawArea(area);
}

void CGUIElement::RepaintVacatedArea(const CBigRect& area)
{
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    // Outside a draw (a tick's update) the fill needs the layer's context.
    const bool ownDraw = GetCurrentDrawContext() == nullptr;
    // A layer draw is opened, and later closed, only when none is in progress. If it cannot be
    // opened, nothing is painted and no dirty rectangle is added.
    if (ownDraw && BeginLayerDraw() == nullptr)
        return;
    InvalidateInParent(&area);
    if (ownDraw)
        EndLayerDraw();
    AddDirtyRect(&area);
}

// The pixel pointer addresses the element's top-left corner in the layer, or the start of its own
// surface. The stride counts 32-bit pixels: with stride 800, top 2 and left 5 the offset is 1605.
// When no layer pixels are available the outputs stay untouched.
bool CGUIElement::GetPixelBuffer(uint32_t*& pixels, int32_t& stride)
{
    if (m_ownSurface) {
        pixels = m_ownSurface->GetPixels();
        stride = m_ownSurface->GetStride();
        return pixels != nullptr;
    }
    CGUISurface* layer = GetCurrentLayer();
    if (!layer || !layer->GetPixels())
        return false;
    stride = layer->GetStride();
    pixels = layer->GetPixels() + static_cast<ptrdiff_t>(m_rect.top) * stride + m_rect.left;
    return true;
}

// A holder is listed once however often it is added, so a single RemoveHolder clears it.
void CGUIElement::AddHolder(CGUILayoutContainer* holder)
{
    for (CGUILayoutContainer* h : m_holders)
        if (h == holder)
            return;
    m_holders.push_back(holder);
}

void CGUIElement::RemoveHolder(CGUILayoutContainer* holder)
{
    for (auto it = m_holders.begin(); it != m_holders.end(); ++it)
        if (*it == holder) {
            m_holders.erase(it);
            return;
        }
}
