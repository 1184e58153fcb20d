/*
 * Lays out, draws and switches a set of child elements, and can slide vertically from one set to
 * another. The current list, m_children, is shared with an entry of m_pages once pages exist, so
 * switching pages means pointing it at another list. Bus messages and UserIO output values are
 * looked up in m_actions to choose a page. Changes to the layout post one kChildHasChanged
 * message, whose handler measures again, passes a change of size up to the parent and redraws. A
 * slide is driven by the task: Run moves m_animatedRect until it equals m_targetRect, then
 * FinishSlide settles the page.
 */
#include "gui/toolkit/GUILayoutContainer.h"

#include "gui/toolkit/GUIDrawing.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

using namespace std::string_view_literals;

// The four visibility forward flags start switched off. The container subscribes to
// kChildHasChanged because it posts that message to itself when a layout change has to wait.
CGUILayoutContainer::CGUILayoutContainer()
{
    m_backgroundColor = GetColorManager().GetColor(0);
    m_resizableH = true;
    m_resizableV = true;
    m_midiAssign = false;
    m_forward[kForwardHide] = false;
    m_forward[kForwardShow] = false;
    m_forward[kForwardIsVisible] = false;
    m_forward[kForwardSetVisible] = false;
    RegisterMessageReceiver(kChildHasChanged, this);
}

// The task is stopped and the receivers are removed before anything is freed, so neither can call
// into a half-destroyed container. This destructor owns the children of every page, hidden ones
// included.
CGUILayoutContainer::~CGUILayoutContainer()
{
    if (IsActive())
        CTask::Stop();
    UnregisterMessageReceiver(kChildHasChanged, this);
    // An id used by two actions was registered twice and stands in this list twice, so each
    // registration gets its own removal.
    for (int32_t id : m_registeredActionIds)
        UnregisterMessageReceiver(id, this);
    m_actions.clear();
    // The children are gathered before the lists are cleared. The current page is reachable
    // through both m_pages and m_children, and the gathered list holds each pointer once, so no
    // child is deleted twice.
    const std::vector<CGUIElement*> children = AllChildren();
    for (auto& page : m_pages)
        page->clear();
    m_children->clear();
    m_captured = nullptr;
    m_dragTarget = nullptr;
    for (CGUIElement* child : children) {
        // The links back to this container are cut before the delete. The parent pointer is reset
        // only when it still points here, since the child may have been given another parent.
        child->RemoveHolder(this);
        if (child->GetParent() == this)
            child->SetParentPointer(nullptr);
        delete child;
    }
    m_pages.clear();
    if (m_colorUpdatesRegistered)
        UnregisterMessageReceiver(kUpdateColors, this);
}

// Walks the pages in order and then the current list, keeping the first occurrence of each
// pointer. With pages {A, B} and {B, C} and the second one current, the result is A, B, C.
std::vector<CGUIElement*> CGUILayoutContainer::AllChildren() const
{
    std::vector<CGUIElement*> out;
    std::set<CGUIElement*> seen;
    auto collect = [&](const GUIChildList& list) {
        for (CGUIElement* child : list)
            if (seen.insert(child).second)
                out.push_back(child);
    };
    for (const auto& page : m_pages)
        collect(*page);
    collect(*m_children);
    return out;
}

// Can be called once per themed attribute; the flag keeps it to a single registration and tells
// the destructor whether there is one to remove.
void CGUILayoutContainer::RegisterColorUpdates()
{
    if (!m_colorUpdatesRegistered) {
        RegisterMessageReceiver(kUpdateColors, this);
        m_colorUpdatesRegistered = true;
    }
}

// ---- children ----

bool CGUILayoutContainer::AddChild(CGUIElement* element)
{
    // A child the base class refuses gets no holder entry and causes no relayout.
    if (!CGUIContainer::AddChild(element))
        return false;
    // The holder entry is what a child container without a parent uses in RelayoutAndRedraw to
    // reach the container that lists it.
    element->AddHolder(this);
    m_relayoutNeeded = true;
    return true;
}

void CGUILayoutContainer::InsertChild(CGUIElement* element, CGUIElement* after)
{
    if (!element)
        return;
    CGUIContainer::InsertChild(element, after);
    element->AddHolder(this);
    m_relayoutNeeded = true;
}

// Takes the element out of the current list and out of every page, so a later page switch cannot
// bring it back. The element is not deleted here.
void CGUILayoutContainer::RemoveChild(CGUIElement* element)
{
    if (m_captured == element)
        m_captured = nullptr;
    CGUIContainer::RemoveChild(element);
    for (auto& page : m_pages) {
        auto it = std::find(page->begin(), page->end(), element);
        if (it != page->end())
            page->erase(it);
    }
    if (element)
        element->RemoveHolder(this);
    m_relayoutNeeded = true;
}

// Empties the container without deleting the children; nested layout containers are emptied the
// same way. Whoever calls this must still hold the elements or have another owner for them.
void CGUILayoutContainer::ClearPages()
{
    auto release = [&](GUIChildList& list) {
        for (CGUIElement* child : list) {
            child->RemoveHolder(this);
            if (auto* layout = dynamic_cast<CGUILayoutContainer*>(child))
                layout->ClearPages();
        }
        list.clear();
    };
    for (auto& page : m_pages)
        release(*page);
    // When m_children is one of the pages, it was already emptied by the loop above, so its
    // children do not lose their holder twice.
    release(*m_children);
    m_captured = nullptr;
    m_dragTarget = nullptr;
    // The old list object may be shared with a page, so a fresh one is made before the pages go.
    // Without pages the existing, now empty, list stays in use.
    if (!m_pages.empty())
        m_children = std::make_shared<GUIChildList>();
    m_pages.clear();
    m_currentPage = -1;
    m_actions.clear();
    m_pageOpen = false;
}

// ---- settings ----

void CGUILayoutContainer::SetHGap(int32_t value)
{
    m_hgap = value;
    m_relayoutNeeded = true;
}

void CGUILayoutContainer::SetVGap(int32_t value)
{
    m_vgap = value;
    m_relayoutNeeded = true;
}

// The stored padding already includes a positive border width, so layout code need not add it. A
// value of 4 with a border of 2 is stored as 6.
void CGUILayoutContainer::SetHPad(int32_t value)
{
    m_hpad = value + (m_borderWidth > 0 ? m_borderWidth : 0);
    m_relayoutNeeded = true;
}

void CGUILayoutContainer::SetVPad(int32_t value)
{
    m_vpad = value + (m_borderWidth > 0 ? m_borderWidth : 0);
    m_relayoutNeeded = true;
}

void CGUILayoutContainer::SetPadding(int32_t h, int32_t v)
{
    SetHPad(h);
    SetVPad(v);
}

void CGUILayoutContainer::SetGaps(int32_t h, int32_t v)
{
    m_hgap = h;
    m_vgap = v;
    m_relayoutNeeded = true;
}

// Takes the old border out of the padding before adding the new one, so repeated calls do not pile
// up. With padding 6 holding a border of 2, a new width of 5 gives 6 - 2 + 5 = 9. Zero or negative
// widths add nothing.
void CGUILayoutContainer::SetBorder(uint32_t color, int32_t width)
{
    if (m_borderWidth > 0) {
        m_hpad -= m_borderWidth;
        m_vpad -= m_borderWidth;
    }
    if (width > 0) {
        m_hpad += width;
        m_vpad += width;
    }
    m_borderWidth = width;
    m_borderColor = color;
    m_dirty = true;
    m_relayoutNeeded = true;
}

void CGUILayoutContainer::SetResizable(bool horizontal, bool vertical)
{
    CGUIContainer::SetResizable(horizontal, vertical);
    m_relayoutNeeded = true;
}

void CGUILayoutContainer::SetResizableBoth(bool resizable)
{
    CGUIContainer::SetResizable(resizable, resizable);
    m_relayoutNeeded = true;
}

// LEFT is not known here and would fall through to fill; SetAttributes tests for it before
// calling. Any unknown text also means fill.
int32_t CGUILayoutContainer::ParseAlignment(const std::u16string& text)
{
    if (text == u"TOP"sv)
        return kAlignStart;
    if (text == u"RIGHT"sv || text == u"BOTTOM"sv)
        return kAlignEnd;
    if (text == u"CENTER"sv)
        return kAlignCenter;
    return kAlignFill;
}

void CGUILayoutContainer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    CColorManager& colors = GetColorManager();
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"halign"sv) {
            m_halign = value == u"LEFT"sv ? kAlignStart : ParseAlignment(value);
        } else if (name == u"valign"sv) {
            m_valign = value == u"LEFT"sv ? kAlignStart : ParseAlignment(value);
        } else if (name == u"hpad"sv) {
            SetHPad(AttributeInt(value.c_str()));
        } else if (name == u"vpad"sv) {
            SetVPad(AttributeInt(value.c_str()));
        } else if (name == u"hgap"sv) {
            m_hgap = AttributeInt(value.c_str());
        } else if (name == u"vgap"sv) {
            m_vgap = AttributeInt(value.c_str());
        } else if (name == u"background"sv) {
            // A named theme colour leaves an index of 0 or more, which OnMessage uses to read the
            // colour again on kUpdateColors. A literal colour leaves a negative index and stays
            // fixed.
            m_backgroundColorIndex = CColorManager::GetColorIndex(value);
            if (m_backgroundColorIndex >= 0)
                RegisterColorUpdates();
            m_backgroundColor = colors.ParseColor(value);
            m_background = true;
        } else if (name == u"stripe"sv) {
            m_stripe = true;
            m_background = true;
            const std::vector<std::u16string> fields = SplitAttributeList(value);
            // Two or more fields spell the stripes out as colour, size, colour, size, and the last
            // two may be left out. A single field is looked up as the name of a theme stripe.
            if (fields.size() >= 2) {
                m_stripes.color1 = static_cast<int32_t>(colors.ParseColor(fields[0]));
                m_stripes.size1 = AttributeInt(fields[1].c_str());
                if (fields.size() >= 3)
                    m_stripes.color2 = static_cast<int32_t>(colors.ParseColor(fields[2]));
                if (fields.size() >= 4)
                    m_stripes.size2 = AttributeInt(fields[3].c_str());
            } else {
                m_stripeIndex = CColorManager::GetStripeIndex(value);
                if (m_stripeIndex >= 0) {
                    RegisterColorUpdates();
                    colors.GetStripe(m_stripes, m_stripeIndex);
                }
            }
        } else if (name == u"gradient"sv) {
            m_background = true;
            m_useGradient = true;
            // The count is reset first so colours from an earlier gradient do not remain. If the
            // text is not a list of colours it is tried as a theme gradient, and the name is kept
            // because the refresh looks it up by name.
            m_gradient.count = 0;
            if (!ParseGradientColors(colors, value, m_gradient)) {
                m_gradientIndex = CColorManager::GetGradientIndex(value);
                if (m_gradientIndex >= 0) {
                    m_gradientName = value;
                    RegisterColorUpdates();
                    colors.GetGradient(m_gradient, value);
                }
            }
        } else if (name == u"gradient_spacing"sv) {
            ParseGradientSpacing(value, m_gradient);
        } else if (name == u"border"sv) {
            m_borderColorIndex = CColorManager::GetColorIndex(value);
            if (m_borderColorIndex >= 0)
                RegisterColorUpdates();
            // Each of the two border attributes passes the other's current value to SetBorder, so
            // they can come in either order and the padding stays right.
            SetBorder(colors.ParseColor(value), m_borderWidth);
        } else if (name == u"borderwidth"sv) {
            SetBorder(m_borderColor, AttributeInt(value.c_str()));
        } else if (name == u"round_radius"sv) {
            m_roundRadius = AttributeInt(value.c_str());
        } else if (name == u"round"sv) {
            m_round = true;
        } else if (name == u"flat_on_top"sv) {
            m_flatOnTop = true;
        } else if (name == u"flat_on_bottom"sv) {
            m_flatOnBottom = true;
        } else if (name == u"WRUX"sv) {
            m_wrux = true;
        } else if (name == u"overridechildren"sv) {
            // The presence of this attribute is enough, its value is not read. With the flag off,
            // FindLayoutContainerAt answers with this container instead of looking among the
            // children.
            m_forward[kForwardElementAt] = false;
        } else if (name == u"overridemidi"sv) {
            m_forward[kForwardMIDITargetAt] = value == u"true"sv;
            if (value != u"true"sv) {
                SendInternalMessage(kRegisterGUIMIDIAssignableControl, this, this);
                m_midiAssign = true;
            }
        } else if (name == u"even"sv) {
            m_even = true;
        } else if (name == u"shrinkwrap"sv) {
            m_shrinkwrap = true;
        } else if (name == u"animate"sv) {
            m_animate = true;
        } else if (name == u"needs_full_drawing"sv) {
            m_needsFullDrawing = true;
        }
    });
}

// ---- ACTION pages ----

void CGUILayoutContainer::StartPage()
{
    m_children = std::make_shared<GUIChildList>();
    m_pageOpen = false;
}

// Adds the list filled since the ACTION tag to the pages and makes it current. m_pageOpen is set
// once the list has been added, so a second call does not add it again; StartPage clears it for
// the next list.
void CGUILayoutContainer::FinishPage()
{
    if (m_pageOpen)
        return;
    m_pages.push_back(m_children);
    m_currentPage = static_cast<int32_t>(m_pages.size()) - 1;
    m_pageOpen = true;
    m_relayoutNeeded = true;
}

void CGUILayoutContainer::BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes)
{
    if (tag != u"ACTION")
        return;
    // The first ACTION keeps using the existing list, so children added before it become part of
    // page 0. Later ones start an empty list.
    if (!m_pages.empty())
        StartPage();
    // This is the index FinishPage will give the page when the tag closes, so actions can refer to
    // it before it is in m_pages.
    const int32_t pageIndex = static_cast<int32_t>(m_pages.size());
    bool hasOutput = false;
    int32_t state = -1;
    bool hasState = false;
    for (int i = 0; i < attributes.Count(); ++i) {
        const std::u16string& name = attributes.names[i];
        const std::u16string& value = attributes.values[i];
        if (name == u"id"sv) {
            // One page can answer to several messages: each name in the list gets its own action
            // and its own registration.
            for (const std::u16string& messageName : SplitAttributeList(value)) {
                const int32_t id = LookupMessageName(messageName);
                m_actions.push_back(CLayoutAction{id, pageIndex, 0, 0});
                RegisterMessageReceiver(id, this);
                m_registeredActionIds.push_back(id);
            }
        } else if (name == u"userio_output"sv) {
            hasOutput = true;
        } else if (name == u"state"sv) {
            hasState = true;
            // "off" is 0, "on" is 1, and other text is read as a number. Only states from 0 to 9
            // produce an action below.
            state = value == u"off"sv ? 0 : value == u"on"sv ? 1 : AttributeInt(value.c_str());
        }
    }
    if (hasOutput) {
        // The action is listed before the binding hands over the current
        // value, so the page of the current state is selected at once.
        const bool addAction = hasState && state >= 0 && state <= 9;
        if (addAction) {
            CDeckComponent::ReadDeckAttributes(attributes.Count(), attributes.Names(), attributes.Values());
            // The property is needed before ParseOutputAttributes has run, so it is picked out of
            // the attributes here, falling back to the current member value.
            int32_t outputProperty = property;
            for (int i = 0; i < attributes.Count(); ++i)
                if (attributes.names[i] == u"userio_property")
                    outputProperty = AttributeInt(attributes.values[i].c_str());
            m_actions.push_back(CLayoutAction{state, pageIndex, deckIndex, outputProperty});
        }
        ParseOutputAttributes(attributes.Count(), attributes.Names(), attributes.Values());
        if (addAction) {
            // The entry added above is brought in line with the deck and property that the binding
            // has settled on.
            m_actions.back().deck = deckIndex;
            m_actions.back().property = property;
        }
    }
}

void CGUILayoutContainer::EndChildTag(const std::u16string& tag)
{
    if (tag == u"ACTION")
        FinishPage();
}

// Finds the first action with the wanted value, or the default action when byValue is false, and
// shows its page. An action with deck -1 matches any deck. Nothing happens when no action matches.
void CGUILayoutContainer::SelectActionPage(int32_t value, bool byValue, int32_t deck)
{
    const int32_t key = byValue ? value : kDefaultAction;
    const CLayoutAction* action = nullptr;
    for (const CLayoutAction& a : m_actions)
        if (a.value == key && (a.deck == deck || a.deck == -1)) {
            action = &a;
            break;
        }
    if (!action)
        return;
    const int32_t page = action->page;
    CBigRect slideFrom;
    if (m_animate && IsShown()) {
        if (m_animating) {
            // A running slide is ended at once. FinishSlide puts m_animatedRect on its target, so
            // the new slide starts from where the old one would have stopped. It also clears
            // m_slidePending, which is why that flag is set after it.
            FinishSlide();
            slideFrom = m_animatedRect;
        } else {
            slideFrom = m_rect;
        }
        m_slidePending = true;
    }
    // Read after FinishSlide, which may itself have changed the current page.
    const int32_t oldPage = m_currentPage;
    SetPage(page);
    if (m_slidePending) {
        Relayout();
        // A page with nothing laid out would leave the closing slide empty. The old page is put
        // back so its children stay in view while the area shrinks, and FinishSlide switches to
        // the remembered target page.
        if (m_laidOutCount == 0 && oldPage >= 0 && oldPage < GetPageCount()) {
            m_children = m_pages[oldPage];
            m_currentPage = oldPage;
            m_slideTargetPage = page;
        } else {
            m_slideTargetPage = -1;
        }
        StartSlide(slideFrom, m_rect);
    }
}

void CGUILayoutContainer::SetPage(int32_t index)
{
    if (index < 0 || index >= GetPageCount() || index == m_currentPage)
        return;
    const bool wasShown = IsShown();
    // The detach must come before m_children changes, because it walks the current list and those
    // are the children leaving the screen. It also clears m_reattachAfterRelayout, so that flag
    // can only be set afterwards.
    if (wasShown && !m_selfRedrawing && !m_reattachAfterRelayout)
        DetachFromParent(nullptr);
    m_children = m_pages[index];
    m_currentPage = index;
    // Both pointers refer to children of the page being left and must not receive further mouse
    // input.
    m_captured = nullptr;
    m_dragTarget = nullptr;
    // Without animation the new page is attached by the posted message or by MarkLayoutDirty,
    // whichever comes first. With animation FinishSlide does it.
    if (wasShown && !m_animate)
        m_reattachAfterRelayout = true;
    if (!m_relayoutPosted) {
        PostInternalMessage(kChildHasChanged, reinterpret_cast<void*>(intptr_t(1)), this);
        m_relayoutPosted = true;
    }
}

// Returns the value of the first action that leads to the current page: a message id for id
// actions, a state number for output actions, or kUnknown if there is none.
int32_t CGUILayoutContainer::GetActionEvent() const
{
    for (const CLayoutAction& a : m_actions)
        if (a.page == m_currentPage)
            return a.value;
    return kUnknown;
}

bool CGUILayoutContainer::OnMessage(int32_t id, void* data, void* sender)
{
    if (id == kChildHasChanged) {
        // Every layout container receives this message, so each one handles only what it posted
        // itself.
        if (sender != this)
            return false;
        if (!m_relayoutRunning && m_reattachAfterRelayout) {
            m_reattachAfterRelayout = false;
            AttachToParent(nullptr);
        }
        // m_relayoutPosted stays set during this call. Draw would return early because of it, but
        // MarkLayoutDirty sets m_relayoutRunning, which lets the drawing through. Both flags are
        // cleared only when the work is done.
        RelayoutAndRedraw(true);
        m_relayoutPosted = false;
        m_relayoutRunning = false;
        return true;
    }
    if (id == kUpdateColors) {
        CColorManager& colors = GetColorManager();
        if (m_backgroundColorIndex >= 0)
            m_backgroundColor = colors.GetColor(m_backgroundColorIndex);
        if (m_borderColorIndex >= 0)
            m_borderColor = colors.GetColor(m_borderColorIndex);
        if (m_gradientIndex >= 0)
            colors.GetGradient(m_gradient, m_gradientName);
        if (m_stripeIndex >= 0)
            colors.GetStripe(m_stripes, m_stripeIndex);
        m_dirty = true;
        return false;
    }
    // For these ids the message itself is the state, so data is ignored and the page is always
    // chosen by value.
    if (id == kAbsoluteModeA || id == kRelativeModeA || id == kAbsoluteModeB || id == kRelativeModeB ||
        id == kPlaybackTab || id == kLibraryTab || id == kDisplayTab) {
        SelectActionPage(id, true, 0);
        return false;
    }
    for (const CLayoutAction& a : m_actions)
        if (a.value == id) {
            // Non-null data selects the page of this id, null data the page of the default action.
            // One match is enough, since SelectActionPage searches the whole list itself.
            if (data)
                SelectActionPage(id, true, 0);
            else
                SelectActionPage(id, false, 0);
            break;
        }
    return false;
}

void CGUILayoutContainer::OnUserOutput(const UserIO_MessageData& message)
{
    if (message.property != property)
        return;
    SelectActionPage(message.GetInt(), true, message.deck);
}

// ---- measuring and geometry ----

int32_t CGUILayoutContainer::GetWidth()
{
    if (m_relayoutNeeded)
        Relayout();
    return MeasureWidth();
}

int32_t CGUILayoutContainer::GetHeight()
{
    if (m_relayoutNeeded)
        Relayout();
    // During a slide the parent gets the moving height, so the elements around this container
    // follow it step by step.
    if (m_animating)
        return m_animatedRect.bottom - m_animatedRect.top;
    return MeasureHeight();
}

// A resizable or shrink-wrapped container reports what its content needs. Otherwise the current
// extent is a lower limit: with content of 80 in a rectangle 100 wide the result is 100, with
// content of 120 it is 120.
int32_t CGUILayoutContainer::MeasureWidth()
{
    const int32_t measured = m_orientation ? m_measured[0] : m_measured[2];
    if (m_resizableH || m_shrinkwrap || m_measureAsContent)
        return measured;
    return std::max(measured, m_rect.right - m_rect.left);
}

int32_t CGUILayoutContainer::MeasureHeight()
{
    const int32_t measured = m_orientation ? m_measured[3] : m_measured[1];
    if (m_resizableV || m_shrinkwrap || m_measureAsContent)
        return measured;
    return std::max(measured, m_rect.bottom - m_rect.top);
}

void CGUILayoutContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    const int32_t oldW = m_rect.right - m_rect.left;
    const int32_t oldH = m_rect.bottom - m_rect.top;
    // A container moved without a change of size counts as not drawn at its new place. An extent
    // of 0 by 0 means it had no size yet and is treated like an unchanged one.
    const bool sameSize = (oldW == width && oldH == height) || (oldW == 0 && oldH == 0);
    if (m_drawn && IsShown() && (m_rect.top > 0 || m_rect.left > 0) && (m_rect.top != y || m_rect.left != x) &&
        sameSize)
        m_drawn = false;
    m_rect.left = x;
    m_rect.top = y;
    m_rect.right = x + width;
    m_rect.bottom = y + height;
    UpdateOwnSurfacePlacement();
    SetSize(width, height);
}

void CGUILayoutContainer::MoveTo(int32_t x, int32_t y)
{
    // The offset and the old extent are taken before the base call, which changes the position
    // they are computed from.
    const int32_t dx = x - m_rect.left;
    const int32_t oldTop = m_rect.top;
    const int32_t w = m_rect.right - m_rect.left;
    const int32_t h = m_rect.bottom - m_rect.top;
    CGUIElement::MoveTo(x, y);
    m_drawn = false;
    if (IsResizableAny()) {
        for (CGUIElement* child : ChildrenCopy()) {
            const CBigRect r = child->GetRect();
            // Children keep their distance to the container. With an old top of 10, a child at 25
            // and a new y of 40, the child goes to 40 + 25 - 10 = 55.
            child->MoveTo(r.left + dx, y + r.top - oldTop);
        }
    } else {
        SetSize(w, h);
    }
}

// ---- deferred relayout ----

void CGUILayoutContainer::ChildLayoutChanged(bool flag)
{
    if (m_relayoutPosted)
        return;
    PostInternalMessage(kChildHasChanged, reinterpret_cast<void*>(intptr_t(flag ? 1 : 0)), this);
    m_relayoutPosted = true;
    m_relayoutRunning = false;
}

// Marks this container and the nested ones for measuring. A pending reattach is done first, so
// that the children of a newly chosen page are attached before they are laid out.
void CGUILayoutContainer::MarkLayoutDirty(bool flag)
{
    m_relayoutNeeded = flag;
    if (m_reattachAfterRelayout) {
        m_reattachAfterRelayout = false;
        AttachToParent(nullptr);
    }
    m_relayoutRunning = true;
    for (CGUIElement* child : ChildrenCopy())
        if (auto* layout = dynamic_cast<CGUILayoutContainer*>(child))
            layout->MarkLayoutDirty(flag);
}

bool CGUILayoutContainer::RelayoutAndRedraw(bool relayout)
{
    // Without relayout the request climbs to the nearest displayed ancestor that paints a
    // background, since the redraw has to start from something that covers the old pixels. It
    // fails when there is none.
    if (!relayout) {
        if (m_background && IsDisplayed()) {
            BeginLayerDraw();
            Draw();
            Invalidate();
            EndLayerDraw();
            return true;
        }
        return m_parent ? m_parent->RelayoutAndRedraw(false) : false;
    }
    int32_t newW = m_rect.right - m_rect.left;
    int32_t newH = m_rect.bottom - m_rect.top;
    bool changed = false;
    if (!m_animating) {
        // The old measures must be read before MarkLayoutDirty, because GetWidth and GetHeight
        // then lay out again and overwrite them. Only a difference, or a running slide, involves
        // the parent.
        const int32_t oldW = MeasureWidth();
        const int32_t oldH = MeasureHeight();
        MarkLayoutDirty(true);
        newW = GetWidth();
        newH = GetHeight();
        changed = oldW != newW || oldH != newH;
    }
    if (m_animating || changed) {
        if (m_parent)
            return m_parent->RelayoutAndRedraw(true);
        // A container without a parent asks its first holder to lay out, but then still carries on
        // with its own redraw.
        if (!m_holders.empty() && m_holders.front() != this)
            m_holders.front()->RelayoutAndRedraw(true);
    }
    // Unchanged measures leave the parent's layout as it was: a container it
    // stretched keeps its stretched extent and only lays its children out
    // again.
    if (m_parent != nullptr) {
        if (m_resizableH && m_rect.right > m_rect.left)
            newW = m_rect.right - m_rect.left;
        if (m_resizableV && m_rect.bottom > m_rect.top)
            newH = m_rect.bottom - m_rect.top;
    }
    if (newW > 0 && newH > 0 && IsShown())
        SetSize(newW, newH);
    // A container inside a parent with its top or left still at 0 counts as not yet placed and is
    // not painted. One without a parent may sit at the origin.
    if (IsDisplayed() && ((m_rect.top != 0 && m_rect.left != 0) || !m_parent)) {
        PaintWindowBackground(m_rect);
        BeginLayerDraw();
        InvalidateInParent(nullptr);
        Draw();
        Invalidate();
        EndLayerDraw();
        return true;
    }
    return false;
}

// Returns the deepest element under the point, the first hit in list order winning. A nested
// layout container's answer is returned as it is, even when null, so a point in its empty space
// finds nothing.
CGUIElement* CGUILayoutContainer::FindLayoutContainerAt(const SGUIPoint* point)
{
    if (!m_forward[kForwardElementAt])
        return this;
    for (CGUIElement* child : *m_children) {
        if (!child->HitTest(point) || !child->IsVisible())
            continue;
        if (auto* layout = dynamic_cast<CGUILayoutContainer*>(child))
            return layout->FindLayoutContainerAt(point);
        CGUIElement* element = child->ElementAt(point);
        return element ? element : child;
    }
    return nullptr;
}

// ---- drawing ----

void CGUILayoutContainer::Draw()
{
    // The layout is out of date and a message is on its way; its handler draws once the positions
    // are right.
    if (m_relayoutPosted && !m_relayoutRunning)
        return;
    if (m_animating)
        PushClipRect(&m_animatedRect);
    DrawBackground();
    // A painted background covers what the children drew before, so they must draw themselves
    // completely and not just their changed parts. The flag is taken back after each child.
    const bool full = m_fullRedraw || m_needsFullDrawing || m_background;
    for (CGUIElement* child : ChildrenCopy()) {
        if (((child->IsVisible() && child->IsShown()) || !IsShown()) && m_takesUpSpace) {
            if (full)
                child->SetFullRedraw(true);
            child->Draw();
            child->SetFullRedraw(false);
        }
        child->SetDirty(false);
    }
    if (m_animating)
        PushClipRect(nullptr);
    m_drawn = true;
    m_dirty = false;
}

// With inside false the area is filled in plain colour, which serves the border pass; stripes and
// gradient belong to the inner pass. A rounded shape returns before the gradient branch, so it is
// drawn striped or in one colour.
void CGUILayoutContainer::FillBackgroundArea(const CBigRect& area, uint32_t color, bool inside)
{
    SetDrawColor(ToRGB(color));
    const int32_t r = m_roundRadius;
    if (m_round || m_wrux) {
        if (m_stripe && inside)
            FillRoundedRectStriped(area, static_cast<uint32_t>(m_stripes.color1), static_cast<uint32_t>(m_stripes.color2),
                                   m_stripes.size1, m_stripes.size2, 0, r * 2, nullptr);
        else
            FillRoundRectCurrentColor(area, r * 2, r * 2);
        SetDrawColor(ToRGB(color));
        // The flat side is squared off by painting a strip of the radius' height over the rounded
        // corners. If both flags are set, the top one wins.
        if (m_flatOnTop) {
            FillRectCurrentColor(CBigRect(area.top, std::min(area.bottom, area.top + r), area.left, area.right));
        } else if (m_flatOnBottom) {
            // The lower limit keeps a short area's top corners round. From 0 to 12 with radius 8
            // the strip starts at max(4, 8) = 8.
            FillRectCurrentColor(CBigRect(std::max(area.bottom - r, area.top + r), area.bottom, area.left, area.right));
        }
        // Squares off two opposite corners, top left and bottom right.
        if (m_wrux) {
            FillRectCurrentColor(CBigRect(area.top, area.top + r, area.left, area.left + r));
            FillRectCurrentColor(CBigRect(area.bottom - r, area.bottom, area.right - r, area.right));
        }
        return;
    }
    if (inside && m_useGradient)
        FillRoundedRectWithColors(area, m_gradient);
    else if (inside && m_stripe)
        FillRoundedRectStriped(area, static_cast<uint32_t>(m_stripes.color1), static_cast<uint32_t>(m_stripes.color2),
                               m_stripes.size1, m_stripes.size2, 0, 0, nullptr);
    else
        FillRectCurrentColor(area);
}

void CGUILayoutContainer::DrawBackground()
{
    if (!m_background)
        return;
    const CBigRect area = m_animating ? m_animatedRect : m_rect;
    if (m_borderWidth <= 0) {
        FillBackgroundArea(area, m_backgroundColor, true);
        return;
    }
    // The border is the full area in the border colour with the inner area painted over it. At 100
    // by 40 and a width of 2, the inner part is 96 by 36. If nothing is left inside, the border
    // fill alone remains.
    FillBackgroundArea(area, m_borderColor, false);
    const int32_t b = m_borderWidth;
    const CBigRect inner(area.top + b, area.bottom - b, area.left + b, area.right - b);
    if (inner.IsEmpty())
        return;
    FillBackgroundArea(inner, m_backgroundColor, true);
}

void CGUILayoutContainer::RedrawArea(const CBigRect& rect)
{
    // Without a background of its own the container cannot restore the pixels, so the request goes
    // to the parent.
    if (!m_background) {
        InvalidateInParent(&rect);
        return;
    }
    SetDrawColor(ToRGB(m_backgroundColor));
    CBigRect clipped;
    if (m_round && !m_stripe) {
        if (IntersectBigRects(rect, m_rect, clipped))
            FillRectCurrentColor(clipped);
    } else if (m_useGradient) {
        // The gradient is laid over the whole rectangle and only the part in rect is repainted, so
        // its colours meet the surrounding ones. The stripes below do the same within the border.
        FillRoundedRectGradient(m_rect, m_gradient.colors, m_gradient.count, m_gradient.stops, true, &rect);
    } else if (m_stripe) {
        const int32_t b = std::max(0, m_borderWidth);
        const CBigRect inner(m_rect.top + b, m_rect.bottom - b, m_rect.left + b, m_rect.right - b);
        FillRoundedRectStriped(inner, static_cast<uint32_t>(m_stripes.color1), static_cast<uint32_t>(m_stripes.color2),
                               m_stripes.size1, m_stripes.size2, 0, 0, &rect);
    } else {
        FillRectCurrentColor(rect);
    }
}

bool CGUILayoutContainer::IsAnyChildDirty() const
{
    if (m_dirty)
        return true;
    if (!m_forward[kForwardIsDirty])
        return false;
    for (CGUIElement* child : *m_children) {
        if (child->IsDirty())
            return true;
        if (auto* layout = dynamic_cast<CGUILayoutContainer*>(child))
            if (layout->IsAnyChildDirty())
                return true;
    }
    return false;
}

void CGUILayoutContainer::Update()
{
    // While sliding, Run does the redrawing and the children are not updated.
    if (m_animating)
        return;
    CGUIContainer::Update();
}

bool CGUILayoutContainer::CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point) && child->IsVisible() && child->CanAcceptDrop(payload, point))
            return true;
    return false;
}

// Uses the same tests in the same order as CanAcceptDrop, so both settle on the same child, which
// may pass the question on to its own children.
CGUIElement* CGUILayoutContainer::DropTargetAt(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point) && child->IsVisible() && child->CanAcceptDrop(payload, point))
            return child->DropTargetAt(payload, point);
    return nullptr;
}

// ---- slide ----

void CGUILayoutContainer::StartSlide(const CBigRect& from, const CBigRect& to)
{
    m_animating = true;
    m_animatedRect = from;
    m_targetRect = to;
    if (!IsActive())
        CTask::Start();
    m_dirty = false;
    // The distance is the longer way of the top and bottom edges. From 100..100 to 100..300 it is
    // 200.
    m_slideDistance = std::max(std::abs(from.top - to.top), std::abs(from.bottom - to.bottom));
    RelayoutAndRedraw(true);
    // The clock starts after the first layout and redraw, so their time does not eat into the
    // slide.
    m_slideStart = platform::GetMilliseconds();
}

void CGUILayoutContainer::FinishSlide()
{
    m_animatedRect = m_targetRect;
    // The page is switched before AttachToParent, which then attaches the children of the final
    // page and not those of the one shown while closing.
    if (m_slideTargetPage != -1 && m_slideTargetPage < GetPageCount()) {
        m_children = m_pages[m_slideTargetPage];
        m_currentPage = m_slideTargetPage;
    }
    m_slideTargetPage = -1;
    if (m_slidePending)
        AttachToParent(nullptr);
    m_animating = false;
    m_slidePending = false;
}

// ---- task ----

bool CGUILayoutContainer::Start()
{
    if (!m_continuousTask && !m_animating)
        return false;
    return CTask::Start();
}

// The priority is the time since the last run in seconds, less 0.01: 60 ms gives 0.05, 5 ms gives
// -0.005. The unsigned difference stays right when the millisecond counter wraps. An unplaced
// container, or one with nothing to draw, gets -10.
float CGUILayoutContainer::GetPriority(uint32_t now)
{
    if (m_rect.top == 0 || m_rect.left == 0)
        return -10.0f;
    if ((IsVisible() && IsDirty()) || m_animating)
        return static_cast<float>(static_cast<uint32_t>(now - m_lastRun.load())) / 1000.0f - 0.01f;
    return -10.0f;
}

void CGUILayoutContainer::Run()
{
    if (m_animating) {
        // The slide ends one run after the target is reached, so the final position is drawn
        // before the page is settled.
        if (m_animatedRect == m_targetRect) {
            FinishSlide();
        } else if (m_slideDistance < 1) {
            m_animatedRect = m_targetRect;
        } else {
            const uint32_t now = platform::GetMilliseconds();
            const int32_t elapsed = static_cast<int32_t>(now - m_slideStart);
            const int32_t remaining = std::max(std::abs(m_targetRect.top - m_animatedRect.top),
                                               std::abs(m_targetRect.bottom - m_animatedRect.bottom));
            // After 100 ms the whole distance should be covered. The step is the distance due by
            // now less what is already done. With a distance of 200, 25 ms elapsed and 170
            // remaining, it is 50 - (200 - 170) = 20. Late runs therefore catch up.
            const int32_t step = elapsed * m_slideDistance / 100 + remaining - m_slideDistance;
            // Both edges take the same step, and one with a shorter way stops at its target
            // instead of overshooting.
            auto approach = [step](int32_t& value, int32_t target) {
                if (step <= 0)
                    return;
                if (value < target)
                    value = std::min(target, value + step);
                else if (value > target)
                    value = std::max(target, value - step);
            };
            approach(m_animatedRect.top, m_targetRect.top);
            approach(m_animatedRect.bottom, m_targetRect.bottom);
            RelayoutAndRedraw(true);
        }
    } else {
        m_lastRun = platform::GetMilliseconds();
        if (IsDisplayed()) {
            const CBigRect rect = GetRect();
            AddDirtyRect(&rect);
            BeginLayerDraw();
            Draw();
            EndLayerDraw();
            m_dirty = false;
        }
    }
    // A task started for a slide ends with it; a continuous one goes on running.
    if (!m_continuousTask && !m_animating)
        CTask::Stop();
}

// ---- attach and detach ----

void CGUILayoutContainer::AttachToParent(CGUILayoutContainer* parent)
{
    m_reattachAfterRelayout = false;
    if (parent)
        m_parent = parent;
    m_shown = true;
    if (m_rememberedVisible)
        CGUIElement::SetVisible(true);
    for (CGUIElement* child : ChildrenCopy())
        child->AttachToParent(this);
}

void CGUILayoutContainer::DetachFromParent(CGUILayoutContainer* parent)
{
    m_reattachAfterRelayout = false;
    // A slide is settled first, so the children detached below are those of the final page.
    if (m_animating)
        FinishSlide();
    CGUIElement::DetachFromParent(parent);
    // The children are detached only if the base call has really left this container hidden.
    if (!IsShown()) {
        // Task elements stop their own tasks when detached.
        for (CGUIElement* child : ChildrenCopy())
            child->DetachFromParent(this);
    }
    m_drawn = false;
}
