/*
 * Runs a drop-down menu control: a box showing the chosen row and popup lists drawn from a tree of
 * rows under m_root. Populate builds the rows, and Reindex lists the selectable, enabled ones in
 * m_flat, which value lookup and MIDI stepping use. Pointer, key, MIDI and UserIO input ends in
 * Highlight or Select, and Select passes the choice to Report at once or leaves it for Run to
 * report after a delay. Run also does the postponed sorting and indexing, follows the pointer
 * while the menu is open and triggers redraws. m_lock guards this shared state and is recursive
 * because locked methods call one another, as MouseDown calls Open.
 */
#include "gui/toolkit/GUIAdvancedPopupMenu.h"

#include "core/AdvancedPopupMenuTreeAtom.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Clock.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t kLeftSingleLine = 0x824; // left, vertically centred, single line, no prefix
constexpr uint32_t kRightButton = 0x80;

// Case-insensitive order with letters taken as lower case.
int CompareFolded(const std::u16string& a, const std::u16string& b)
{
    // Folds A to Z only; other characters compare by their code unit.
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = fold(a[i]);
        const char16_t y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With a common prefix the shorter text comes first: "Cue" sorts before "Cue 2".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A negative slot gives black; the mask keeps the three colour bytes and drops the top one.
SRGB SlotRGB(int32_t slot) { return ToRGB(slot >= 0 ? GetColorManager().GetColor(slot) & 0xFFFFFF : 0); }

// Returns null when the image is not found or the surface cannot be created, so users of the
// result test it before drawing.
std::unique_ptr<CGUISurface> MakeImage(const std::u16string& name, int32_t backgroundSlot)
{
    const CSkinImage* image = FindSkinImage(name);
    if (image == nullptr)
        return nullptr;
    auto surface = std::make_unique<CGUISurface>();
    const uint32_t tint = backgroundSlot >= 0 ? GetColorManager().GetColor(backgroundSlot) & 0xFFFFFF : 0;
    if (!surface->CreateFromImage(image, 1, 0, tint, true, 1.0f))
        return nullptr;
    return surface;
}

// Without a font the width is 0, and a row is then sized by its extra space alone.
int32_t TextWidth(int32_t font, const std::u16string& text)
{
    CGUIFont* face = GetFontByIndex(font);
    return face ? face->MeasureText(text) : 0;
}

} // namespace

// ---- rows ----

CGUIMenuElement::CGUIMenuElement(std::u16string rowText, CGUIMenuElement* rowParent, int16_t rowIndex)
    : text(std::move(rowText)), index(rowIndex), parent(rowParent)
{
}

CGUIMenuElement::~CGUIMenuElement() = default;

// Appends a row and grows this row's list to hold it: one row height at the bottom and, if needed,
// more width. The right edge stays put, so a list 100 wide that gets a row wanting 130 moves its
// left edge 30 to the left. The children vector owns the row; the returned pointer is valid until
// the tree is replaced.
CGUIMenuElement* CGUIMenuElement::AddChild(int32_t childData, std::u16string childText, int32_t width,
                                           int32_t minimumExtra)
{
    if (!popup)
        popup = std::make_unique<CGUIPopupWindow>();
    auto child = std::make_unique<CGUIMenuElement>(std::move(childText), this, static_cast<int16_t>(children.size()));
    child->data = childData;
    listRect.bottom += CGUIAdvancedPopupMenu::kRowHeight;
    const int32_t wanted = width + minimumExtra;
    if (listRect.right - listRect.left < wanted)
        listRect.left = listRect.right - wanted;
    children.push_back(std::move(child));
    return children.back().get();
}

// Sorts each level by text and renumbers it, because sibling lookup relies on index matching the
// position. The rows themselves do not move in memory, so pointers such as m_chosen stay valid.
// flatIndex is not updated here, so a Reindex has to follow. Rows with equal texts may end up in
// either order.
void CGUIMenuElement::SortChildren()
{
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return CompareFolded(a->text, b->text) < 0; });
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->index = static_cast<int16_t>(i);
        if (!children[i]->children.empty())
            children[i]->SortChildren();
    }
}

CGUIMenuElement* CGUIMenuElement::RowAt(int32_t x, int32_t y) const
{
    // Points above the list must be rejected before the division, which rounds toward zero: one
    // pixel above the top would otherwise count as row 0. The lower end is checked by the row
    // count instead.
    if (x < listRect.left || x >= listRect.right || y < listRect.top)
        return nullptr;
    const size_t row = static_cast<size_t>((y - listRect.top) / CGUIAdvancedPopupMenu::kRowHeight);
    return row < children.size() ? children[row].get() : nullptr;
}

CGUIMenuElement* CGUIMenuElement::NextSibling() const
{
    // The root has no parent and so no siblings; the last row has no next one.
    if (parent == nullptr || static_cast<size_t>(index) + 1 >= parent->children.size())
        return nullptr;
    return parent->children[static_cast<size_t>(index) + 1].get();
}

CGUIMenuElement* CGUIMenuElement::PreviousSibling() const
{
    if (parent == nullptr || index <= 0)
        return nullptr;
    return parent->children[static_cast<size_t>(index) - 1].get();
}

// ---- the menu ----

CGUIAdvancedPopupMenu::CGUIAdvancedPopupMenu() : m_root(std::make_unique<CGUIMenuElement>(u"", nullptr, 0))
{
    m_boxBackground = CColorManager::GetColorIndex(u"kRGBTrackDisplayBG");
    m_listBackground = CColorManager::GetColorIndex(u"kRGBDropdownMenuBG");
    m_boxText = CColorManager::GetColorIndex(u"kRGBFocusSelectedText");
    m_listText = CColorManager::GetColorIndex(u"kRGBDropdownMenuText");
    // Highlighted and disabled text start with the box text's slot, but a later text_color
    // attribute changes the box text alone.
    m_highlightedText = m_boxText;
    m_disabledText = m_boxText;
    m_border = CColorManager::GetColorIndex(u"kRGBDropdownMenuBorder");
    m_tick = MakeImage(u"iTick.png", m_listBackground);
    m_arrow = MakeImage(u"iMenuArrow.png", m_listBackground);
}

// Undoes the registrations made in SetAttributes, with the deck values used there, so that no
// message reaches a destroyed menu. An open menu is closed first, which hands the active drag
// element back to its previous holder before the router forgets this one.
CGUIAdvancedPopupMenu::~CGUIAdvancedPopupMenu()
{
    if (m_populateEvent >= 0)
        UnregisterMessageReceiver(m_populateEvent, this);
    if (m_populateOutput >= 0)
        UnregisterUserOutputReceiver(m_populateOutput, this, deckIndex, deckSet);
    if (m_selectRelativeId >= 0)
        UnregisterUserIOReceiver(m_selectRelativeId, this, deckIndex, deckSet);
    if (m_open)
        Close();
    if (CGUIInputRouter* router = GetGUIInputRouter())
        router->Forget(this);
}

// The extra pixel is the gap that DrawSubmenu leaves between the arrow and the list's right edge.
int32_t CGUIAdvancedPopupMenu::ArrowWidth() const { return m_arrow ? m_arrow->GetFrameWidth() + 1 : 1; }

void CGUIAdvancedPopupMenu::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    ParseOutputAttributes(count, names, values);
    // Replaced only when the attributes hold a UserIO message, so an earlier one survives a call
    // without it.
    if (auto parsed = ParseUserIOMessageAttributes(count, names, values))
        m_userio = std::move(parsed);
    // Collected during the loop and loaded after it, since the two images are used only as a pair
    // and may be named in either order.
    std::u16string onImage, offImage;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"text_color")
            m_boxText = CColorManager::GetColorIndex(value);
        else if (name == u"menu_text_color")
            m_listText = CColorManager::GetColorIndex(value);
        else if (name == u"highlighted_text_color")
            m_highlightedText = CColorManager::GetColorIndex(value);
        else if (name == u"disabled_text_color")
            m_disabledText = CColorManager::GetColorIndex(value);
        else if (name == u"border_color")
            m_border = CColorManager::GetColorIndex(value);
        else if (name == u"width")
            SetSize(AttributeInt(value.c_str()), m_rect.bottom - m_rect.top);
        else if (name == u"height")
            SetSize(m_rect.right - m_rect.left, AttributeInt(value.c_str()));
        else if (name == u"bitmap_on")
            onImage = value;
        else if (name == u"bitmap_off")
            offImage = value;
        else if (name == u"dropdown_bitmap")
            m_dropdown = MakeImage(value, m_boxBackground);
        else if (name == u"selected_padding")
            m_selectedPadding = AttributeInt(value.c_str());
        else if (name == u"alphabetized") {
            m_alphabetized = AttributeFlag(value.c_str());
            // Turning the option off also cancels a sort that is still waiting.
            m_needsSort = m_alphabetized;
        } else if (name == u"populate_data_event") {
            const int32_t id = LookupMessageName(value);
            // The old event is unregistered before the new one is taken, and a repeated name
            // changes nothing, so the menu listens to one populate event at a time.
            if (id != kUnknown && id != m_populateEvent) {
                if (m_populateEvent >= 0)
                    UnregisterMessageReceiver(m_populateEvent, this);
                m_populateEvent = id;
                RegisterMessageReceiver(id, this);
            }
        } else if (name == u"populate_data_userio_output") {
            const int32_t id = LookupMessageName(value);
            // The id must lie in the UserIO message range; other names are ignored.
            if (id != kUnknown && id >= 0 && id < kNumUserIOMessages) {
                m_populateOutput = id;
                RegisterUserOutputReceiver(id, this, deckIndex, deckSet);
            }
        } else if (name == u"userio_event_select_relative_data") {
            const int32_t id = LookupMessageName(value);
            if (id != kUnknown && id >= 0 && id < kNumUserIOMessages) {
                m_selectRelativeId = id;
                RegisterUserIOReceiver(id, this, deckIndex, deckSet);
            }
        }
    });
    if (!onImage.empty() && !offImage.empty()) {
        m_on = MakeImage(onImage, m_boxBackground);
        m_off = MakeImage(offImage, m_boxBackground);
        // CBigRect takes top, bottom, left, right. The "on" image decides the control's size here,
        // replacing any width and height attributes and putting the corner at 0, 0.
        if (m_on)
            m_rect = CBigRect(0, m_on->GetFrameHeight(), 0, m_on->GetFrameWidth());
    }
}

// ---- rows and choices ----

void CGUIAdvancedPopupMenu::Clear()
{
    // Replacing the root frees the whole tree, so each raw row pointer below has to be dropped
    // with it. A choice still waiting to be reported is lost. An open menu must be closed
    // beforehand, because Close walks m_openLevels.
    m_root = std::make_unique<CGUIMenuElement>(u"", nullptr, 0);
    m_flat.clear();
    m_chosen = nullptr;
    m_highlighted = nullptr;
    m_pending = nullptr;
    m_pendingChoice = false;
    m_openLevels.clear();
}

// Replaces the rows with the atom's direct children, all selectable. The atom is read during the
// call and not kept. A null atom leaves the menu as it is.
void CGUIAdvancedPopupMenu::Populate(const CGUIAdvancedPopupMenuTreeAtom* atom)
{
    if (atom == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_open)
        Close();
    Clear();
    // Matches the layout in DrawSubmenu: text starts after the tick column and two paddings, and
    // the third padding and the arrow follow it.
    const int32_t extra = 3 * kPadding + kTickColumn + ArrowWidth();
    atom->ForEachChild([&](const CGUIAdvancedPopupMenuTreeAtom& child) {
        CGUIMenuElement* row = m_root->AddChild(child.GetValue(), child.GetText(), TextWidth(m_font, child.GetText()),
                                                extra);
        row->selectable = true;
    });
    // Sorting is left to Run or Open, whichever comes first.
    if (m_alphabetized)
        m_needsSort = true;
    m_needsReindex = true;
    if (m_remembered) {
        // The flat list is needed to find rows by value before the task runs.
        Reindex();
        // Clear has emptied m_chosen, so a matching row counts as a new choice and is reported
        // again. Without a match nothing is chosen, and the value is kept for the next list.
        SelectByData(*m_remembered);
    }
    SetDirty(true);
}

// Walks the tree depth first with an explicit stack. Children are pushed in reverse so that the
// first one is popped first: rows A (with A1 and A2) and B give A, A1, A2, B. Disabled or
// unselectable rows are left out, but their children are still visited.
void CGUIAdvancedPopupMenu::Reindex()
{
    m_flat.clear();
    std::vector<CGUIMenuElement*> stack;
    for (auto it = m_root->children.rbegin(); it != m_root->children.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        CGUIMenuElement* row = stack.back();
        stack.pop_back();
        if (row->selectable && !row->disabled) {
            row->flatIndex = static_cast<int16_t>(m_flat.size());
            m_flat.push_back(row);
        }
        for (auto it = row->children.rbegin(); it != row->children.rend(); ++it)
            stack.push_back(it->get());
    }
    m_needsReindex = false;
}

// Takes the first match in m_flat, so of several rows with the same value only the first can be
// chosen this way. No match leaves the choice alone. m_flat must be up to date.
void CGUIAdvancedPopupMenu::SelectByData(int32_t data)
{
    for (CGUIMenuElement* row : m_flat)
        if (row->data == data) {
            Select(row, EReport::kSend);
            return;
        }
}

// Makes a row the choice and moves the tick to it. Choosing the current row again does nothing, so
// it is not reported twice. With kPending each new row restarts the delay, and while stepping
// quickly through a closed menu only the row reached last is reported.
void CGUIAdvancedPopupMenu::Select(CGUIMenuElement* row, EReport report)
{
    if (row == nullptr || !row->selectable || row->disabled || row == m_chosen)
        return;
    if (m_chosen)
        m_chosen->checked = false;
    m_chosen = row;
    row->checked = true;
    SetDirty(true);
    if (report == EReport::kPending) {
        m_pending = row;
        m_pendingTime = platform::GetMilliseconds();
        m_pendingChoice = true;
        return;
    }
    Report(row->data, report, true);
}

void CGUIAdvancedPopupMenu::Report(int32_t data, EReport report, bool withUserIO)
{
    // An event of 0 reports nothing (a menu without one sends kUnknown,
    // which no one takes, and its UserIO message).
    const int32_t event = GetEvent(0);
    if (event == 0)
        return;
    // The number itself travels in the pointer; receivers must convert it back and not follow it.
    void* value = reinterpret_cast<void*>(static_cast<intptr_t>(data));
    if (report == EReport::kPost)
        PostInternalMessage(event, value, this);
    else
        SendInternalMessage(event, value, this);
    // Delayed choices come with withUserIO false and so end here, after the internal message.
    if (!withUserIO || !m_userio)
        return;
    UserIO_VoidPtrMessageData* message =
        SetUserIOVoidPtrMessage(nullptr, m_userio->id, m_userio->deckSet, m_userio->deck, value, m_userio->property);
    if (message)
        SendUserIOMessage(m_userio->id, message);
}

void CGUIAdvancedPopupMenu::Highlight(CGUIMenuElement* row)
{
    // Run calls this on each pass while it follows the pointer; leaving early for the same row
    // avoids a redraw every time.
    if (row == m_highlighted)
        return;
    if (m_highlighted)
        m_highlighted->highlighted = false;
    m_highlighted = row;
    if (row)
        row->highlighted = true;
    m_highlightTime = platform::GetMilliseconds();
    SetDirty(true);
}

// Acts on a MIDI move in one of three ways. A hidden menu selects at once, posting the report when
// the thread is not a safe one for sending. An open menu only moves the highlight, which Run turns
// into a choice after kMIDIAutoSelectMs. A visible closed menu selects now and reports after
// kPendingDelayMs. A null row clears the highlight when open and is ignored by Select otherwise.
void CGUIAdvancedPopupMenu::NavigateTo(CGUIMenuElement* row)
{
    m_midiNavigation = true;
    // Makes Run go by the MIDI timer until the pointer moves again.
    m_pointerMoved = false;
    m_midiTime = platform::GetMilliseconds();
    if (!IsShown())
        Select(row, IsThreadSafe() ? EReport::kSend : EReport::kPost);
    else if (m_open)
        Highlight(row);
    else
        Select(row, EReport::kPending);
}

void CGUIAdvancedPopupMenu::HandleMIDI(float fraction, uint32_t, uint32_t)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_needsReindex)
        Reindex();
    const size_t count = m_flat.size();
    // Maps the fraction to an index: with 8 rows, 0.99 gives 7.92 and so row 7.
    const double scaled = std::trunc(static_cast<double>(count) * static_cast<double>(fraction));
    // Written as a negation so that a NaN is caught too. An empty list also ends here, since 0 is
    // not below a count of 0.
    if (!(scaled >= 0.0) || scaled >= static_cast<double>(count)) {
        NavigateTo(nullptr);
        return;
    }
    NavigateTo(m_flat[static_cast<size_t>(scaled)]);
}

void CGUIAdvancedPopupMenu::HandleMIDIStep(int32_t direction, int32_t steps, uint32_t)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_needsReindex)
        Reindex();
    // A nonzero direction means backwards.
    const int32_t step = direction != 0 ? -steps : steps;
    int32_t base = 0;
    if (IsShown() && m_open) {
        // An open menu steps from the highlight, a closed one from the choice. An unselectable row
        // with children has no place in m_flat, so its first child stands in: if that child is at
        // 4, a forward step of 1 starts at 3 and lands on it, while a backward step starts at 4
        // and lands on 3.
        if (m_highlighted && m_highlighted->selectable)
            base = m_highlighted->flatIndex;
        else if (m_highlighted && m_highlighted->FirstChild())
            base = m_highlighted->FirstChild()->flatIndex - (step > 0 ? 1 : 0);
    } else if (m_chosen) {
        base = m_chosen->flatIndex;
    }
    const int32_t target = base + step;
    // Steps past either end give no row; there is no wrapping. From index 3, two steps forward
    // reach 5, provided the list has at least 6 rows.
    NavigateTo(target >= 0 && static_cast<size_t>(target) < m_flat.size() ? m_flat[static_cast<size_t>(target)]
                                                                          : nullptr);
}

// ---- bus, outputs and UserIO ----

bool CGUIAdvancedPopupMenu::OnMessage(int32_t id, void* data, void*)
{
    if (id == m_populateEvent && data != nullptr)
        Populate(static_cast<const CGUIAdvancedPopupMenuTreeAtom*>(data));
    return false;
}

void CGUIAdvancedPopupMenu::OnUserOutput(const UserIO_MessageData& message)
{
    // Tested first, so a message that brings new rows is never read as a value to select.
    if (message.id == m_populateOutput) {
        Populate(static_cast<const CGUIAdvancedPopupMenuTreeAtom*>(message.GetPointer()));
        return;
    }
    if (message.id != outputId)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(message.GetPointer()));
    if (m_needsReindex)
        Reindex();
    SelectByData(value);
    // Kept even when no row matches, so that Populate can select it once a list containing it
    // arrives.
    m_remembered = value;
    m_needsReindex = true;
}

bool CGUIAdvancedPopupMenu::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (id != m_selectRelativeId || message.property != property)
        return false;
    double value = message.kind == kUserIOIntKind ? static_cast<double>(message.GetInt())
                                                  : static_cast<double>(message.GetFloat());
    const double range = static_cast<double>(message.GetRange());
    // The upper half of the range stands for negative steps. With a range of 127, a value of 127
    // becomes -1, one row back, while 3 stays 3 rows forward.
    if (value > range / 2.0)
        value = value - range - 1.0;
    // The sign goes into the direction argument, so the step count is passed without it and with
    // any fraction cut off.
    HandleMIDIStep(value < 1.0 ? 1 : 0, static_cast<int32_t>(std::fabs(value)), 0);
    return true;
}

// ---- task ----

float CGUIAdvancedPopupMenu::GetPriority(uint32_t now)
{
    {
        // These states need Run soon: it polls the pointer, checks the delays and does the
        // postponed sorting and indexing. The lock is released before the base class is asked.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_open || m_needsSort || m_needsReindex || m_pendingChoice)
            return 1.0f;
    }
    return CGUITaskElement::GetPriority(now);
}

void CGUIAdvancedPopupMenu::Run()
{
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    // Sorting comes before indexing because flat indexes follow the row order.
    if (m_needsSort) {
        m_root->SortChildren();
        m_needsSort = false;
        m_needsReindex = true;
    }
    if (m_needsReindex)
        Reindex();
    const uint32_t now = platform::GetMilliseconds();
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps: 0x10
    // minus 0xFFFFFFF0 is 32.
    if (m_pendingChoice && now - m_pendingTime > kPendingDelayMs) {
        m_pendingChoice = false;
        const int32_t data = m_pending ? m_pending->data : 0;
        m_pending = nullptr;
        Report(data, EReport::kSend, false);
        if (m_open)
            Close();
    } else if (m_open) {
        int32_t x = 0, y = 0;
        if (GetWindowPointerPosition(x, y) && (x != m_lastPointerX || y != m_lastPointerY)) {
            // Open sets the last position to -1, -1, so the first reading is merely recorded.
            // Otherwise opening the menu would count as a pointer move and cancel MIDI navigation.
            if (m_lastPointerX != -1 || m_lastPointerY != -1) {
                m_pointerMoved = true;
                m_midiNavigation = false;
            }
            m_lastPointerX = x;
            m_lastPointerY = y;
        }
        if (!m_pointerMoved) {
            if (m_midiNavigation && now - m_midiTime > kMIDIAutoSelectMs) {
                // Saved first, because Close clears m_highlighted.
                CGUIMenuElement* row = m_highlighted;
                m_midiNavigation = false;
                Close();
                if (row && row->selectable)
                    Select(row, EReport::kSend);
            }
        } else {
            CGUIMenuElement* level = LevelAt(x, y);
            m_pointerOverList = level != nullptr;
            // Off the lists, or below the last row, the highlight is cleared.
            Highlight(level ? level->RowAt(x, y) : nullptr);
        }
    }
    // The draw step runs without this guard; Draw takes the lock for itself.
    guard.unlock();
    if (IsDirty()) {
        m_lastRun = now;
        RunDrawStep();
    }
}

// ---- open and close ----

bool CGUIAdvancedPopupMenu::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_open;
}

// Shifts the list into the main layer without resizing it. In a layer 600 high, a list from 550 to
// 650 moves to 500 to 600; a left edge of -20 moves both sides 20 to the right. Without a main
// layer only the left edge is checked.
CBigRect CGUIAdvancedPopupMenu::ClampListRect(const CGUIMenuElement& row) const
{
    CBigRect rect = row.listRect;
    const CGUISurface* main = GetMainLayer();
    const int32_t width = main ? main->GetFrameWidth() : 0;
    const int32_t height = main ? main->GetFrameHeight() : 0;
    if (main && rect.bottom > height) {
        rect.top -= rect.bottom - height;
        rect.bottom = height;
    }
    if (main && rect.right > width) {
        const int32_t shift = rect.right - width;
        rect.left -= shift;
        rect.right -= shift;
    } else if (rect.left < 0) {
        rect.right -= rect.left;
        rect.left = 0;
    }
    return rect;
}

CGUIMenuElement* CGUIAdvancedPopupMenu::LevelAt(int32_t x, int32_t y) const
{
    // Searched from the level opened last, so a submenu wins where it overlaps its parent.
    for (auto it = m_openLevels.rbegin(); it != m_openLevels.rend(); ++it)
        if ((*it)->listRect.ContainsPoint(x, y))
            return *it;
    return nullptr;
}

void CGUIAdvancedPopupMenu::OpenSubmenu(CGUIMenuElement* row)
{
    if (!row->popup)
        row->popup = std::make_unique<CGUIPopupWindow>();
    // Stored back because hit testing and drawing both read listRect; they have to agree with
    // where the window really is.
    row->listRect = ClampListRect(*row);
    row->popup->Open(row->listRect);
    DrawSubmenu(*row);
}

void CGUIAdvancedPopupMenu::Open()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_open)
        return;
    if (m_needsSort) {
        m_root->SortChildren();
        m_needsSort = false;
        Reindex();
    }
    // Reported now, since Run would otherwise report it later and close the menu that is just
    // being opened.
    if (m_pendingChoice) {
        m_pendingChoice = false;
        Report(m_pending ? m_pending->data : 0, EReport::kSend, false);
        m_pending = nullptr;
    }
    m_openLevels.push_back(m_root.get());
    CBigRect& list = m_root->listRect;
    const int32_t width = list.right - list.left;
    const int32_t height = list.bottom - list.top;
    // Keeps only the list's size and places it under the box with the right edges aligned: a box
    // ending at 300 and a list 120 wide give a left edge of 180.
    list = CBigRect(m_rect.bottom, m_rect.bottom + height, m_rect.right - width, m_rect.right);
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        // Remembered so that Close can give the role back.
        m_previousDragElement = router->SetActiveDragElement(this);
    }
    m_open = true;
    m_lastPointerX = m_lastPointerY = -1;
    OpenSubmenu(m_root.get());
}

// Closes the popup windows but keeps them for the next opening. It clears the highlight, so
// callers that want to choose the highlighted row must copy the pointer first.
void CGUIAdvancedPopupMenu::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_open)
        return;
    for (CGUIMenuElement* level : m_openLevels) {
        level->highlighted = false;
        if (level->popup)
            level->popup->Close();
    }
    m_openLevels.clear();
    if (m_highlighted)
        m_highlighted->highlighted = false;
    m_highlighted = nullptr;
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        router->SetActiveDragElement(m_previousDragElement);
    }
    m_previousDragElement = nullptr;
    m_open = false;
    m_pointerOverList = false;
    SetDirty(true);
}

// ---- pointer and keys ----

bool CGUIAdvancedPopupMenu::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_open) {
        Open();
        return false;
    }
    // While open, the right button neither chooses nor closes; on a closed menu any button opens
    // it.
    if (modifiers & kRightButton)
        return false;
    CGUIMenuElement* level = point ? LevelAt(point->x, point->y) : nullptr;
    if (level != nullptr) {
        Highlight(level->RowAt(point->x, point->y));
        // Inside the list's rectangle but on no row: close without choosing.
        if (m_highlighted == nullptr) {
            Close();
            return false;
        }
        // A row that cannot be selected leaves the menu open.
        if (m_highlighted->selectable) {
            CGUIMenuElement* row = m_highlighted;
            Close();
            Select(row, EReport::kSend);
        }
        return false;
    }
    // A press outside the lists dismisses the menu and keeps the choice.
    Close();
    return false;
}

bool CGUIAdvancedPopupMenu::KeyDown(uint32_t key, uint32_t, const std::u16string*)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_open)
        return false;
    // Key 1 closes without choosing and 28 chooses the highlighted row; 72 moves to the previous
    // row and 80 to the next.
    switch (key) {
    case 1:
        Close();
        break;
    case 28: {
        CGUIMenuElement* row = m_highlighted;
        Close();
        if (row)
            Select(row, EReport::kSend);
        break;
    }
    case 72:
    case 80: {
        // Stops Run from following a resting pointer, which would overwrite the highlight set by
        // the keys.
        m_pointerMoved = false;
        CGUIMenuElement* level = m_openLevels.empty() ? nullptr : m_openLevels.back();
        if (level == nullptr || level->children.empty())
            break;
        if (m_highlighted == nullptr || m_highlighted->parent != level) {
            Highlight(level->FirstChild());
            if (key == 72)
                break;
        }
        CGUIMenuElement* next = key == 72 ? m_highlighted->PreviousSibling() : m_highlighted->NextSibling();
        // At either end there is no sibling, and the highlight stays where it is.
        if (next)
            Highlight(next);
        break;
    }
    default:
        break;
    }
    // Shows the new highlight at once instead of waiting for the next Run.
    if (m_open && IsDirty())
        DrawNow();
    return false;
}

bool CGUIAdvancedPopupMenu::KeyUp(uint32_t key, uint32_t, const std::u16string*)
{
    return key == 72 || key == 75 || key == 77 || key == 80;
}

void CGUIAdvancedPopupMenu::DetachFromParent(CGUILayoutContainer* parent)
{
    // Keeps the change of parent from overlapping work done under the lock, such as opening or
    // MIDI steps.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CGUITaskElement::DetachFromParent(parent);
}

void CGUIAdvancedPopupMenu::AttachToParent(CGUILayoutContainer* parent)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CGUITaskElement::AttachToParent(parent);
}

// ---- drawing ----

void CGUIAdvancedPopupMenu::DrawNow()
{
    // With no layer to draw on, the dirty flag stays set and a later Run tries again.
    if (BeginLayerDraw() == nullptr)
        return;
    Draw();
    AddDirtyRect(&m_rect);
    EndLayerDraw();
}

void CGUIAdvancedPopupMenu::Draw()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_dirty = false;
    // Needs both images; they replace the whole box, including the chosen text and the drop-down
    // image.
    if (m_on && m_off) {
        (m_open ? m_on : m_off)->DrawAt(m_rect.left, m_rect.top);
    } else {
        const SRGB background = SlotRGB(m_boxBackground);
        SetDrawColor(background);
        FillRectCurrentColor(m_rect);
        if (m_chosen) {
            SelectFontByIndex(m_font);
            SetTextColors(SlotRGB(m_boxText), nullptr);
            SetTextBackgroundTransparent(true);
            CBigRect text = m_rect;
            text.left += m_selectedPadding;
            DrawTextInRect(m_chosen->text, text, kLeftSingleLine);
        }
        // Right-aligned and centred vertically: an image 12 high in a box 20 high starts 4 below
        // the top.
        if (m_dropdown)
            m_dropdown->DrawAt(m_rect.right - m_dropdown->GetFrameWidth(),
                               m_rect.top + (m_rect.bottom - m_rect.top - m_dropdown->GetFrameHeight()) / 2);
    }
    if (m_open)
        DrawOpen();
}

void CGUIAdvancedPopupMenu::DrawOpen()
{
    for (CGUIMenuElement* level : m_openLevels)
        DrawSubmenu(*level);
}

void CGUIAdvancedPopupMenu::DrawSubmenu(CGUIMenuElement& row)
{
    if (!row.popup)
        return;
    const CBigRect r = row.listRect;
    // Entered before drawing begins, so the layer drawn to is the popup's. Each way out from here
    // has to leave it again, including the early return.
    row.popup->EnterPopupLayer();
    if (BeginLayerDraw() == nullptr) {
        row.popup->LeavePopupLayer(&r);
        return;
    }
    SetDrawColor(SlotRGB(m_listBackground));
    FillRectCurrentColor(r);
    SetDrawColor(SlotRGB(m_border));
    // Right and bottom edges are exclusive, so the border runs one pixel inside them: a list from
    // 0 to 100 has its right line at 99.
    MoveDrawPosition(r.left, r.top);
    DrawLineTo(r.right - 1, r.top);
    DrawLineTo(r.right - 1, r.bottom - 1);
    DrawLineTo(r.left, r.bottom - 1);
    DrawLineTo(r.left, r.top);
    SelectFontByIndex(m_font);
    SetTextBackgroundTransparent(true);
    for (size_t i = 0; i < row.children.size(); ++i) {
        const CGUIMenuElement& child = *row.children[i];
        const int32_t top = r.top + kRowHeight * static_cast<int32_t>(i);
        SetTextColors(SlotRGB(child.disabled ? m_disabledText : m_listText), nullptr);
        DrawTextInRect(child.text, CBigRect(top, top + kRowHeight, r.left + kTickColumn + 2 * kPadding, r.right),
                       kLeftSingleLine);
        // Centred as if the tick were 12 pixels high, whatever the image's own height.
        if (child.checked && m_tick)
            m_tick->DrawAt(r.left + kPadding, top + (kRowHeight - 12) / 2);
        if (!child.children.empty() && m_arrow)
            m_arrow->DrawAt(r.right - m_arrow->GetFrameWidth() - 1,
                            top + (kRowHeight - m_arrow->GetFrameHeight()) / 2);
        // Done last so that text, tick and arrow are inverted with the row; the one-pixel inset
        // spares the border at the sides.
        if ((child.highlighted || child.IsSubmenuOpen()) && !child.disabled)
            InvertRectCurrent(CBigRect(top + 1, top + kRowHeight - 1, r.left + 1, r.right - 1));
    }
    EndLayerDraw();
    row.popup->LeavePopupLayer(&r);
}

// ---- queries ----

std::vector<std::u16string> CGUIAdvancedPopupMenu::RowTexts() const
{
    // The queries return copies made under the lock, so callers can keep them while the rows
    // change. This one covers the top level only.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<std::u16string> texts;
    for (const auto& child : m_root->children)
        texts.push_back(child->text);
    return texts;
}

std::u16string CGUIAdvancedPopupMenu::ChosenText() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_chosen ? m_chosen->text : std::u16string();
}

std::u16string CGUIAdvancedPopupMenu::HighlightedText() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_highlighted ? m_highlighted->text : std::u16string();
}

bool CGUIAdvancedPopupMenu::HasPendingChoice() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_pendingChoice;
}

CBigRect CGUIAdvancedPopupMenu::GetListRect() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Before the first opening only the size means anything; Open sets the position.
    return m_root->listRect;
}
