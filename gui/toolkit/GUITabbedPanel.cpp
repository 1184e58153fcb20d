/*
 * Builds a row of tab buttons above a set of pages and shows one page at a time. Buttons and pages
 * are kept in two lists and paired by position, so page i belongs to button i. While the interface
 * is built, a TAB tag marks the next child as a button, and a child that follows no such tag is
 * taken as a page. Clicks, keys, bus messages and the hiding of a tab all end in SelectTab, which
 * swaps the attached page. Only the current page is a child of the container; the others are held
 * in the page list alone.
 */
#include "gui/toolkit/GUITabbedPanel.h"

#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "platform/KeyCodes.h"

#include <algorithm>

CGUITabbedPanel::CGUITabbedPanel() { Init(); }

// The arguments are ignored; both constructors give the same empty panel.
CGUITabbedPanel::CGUITabbedPanel(int, const char16_t* const*, const char16_t* const*) { Init(); }

void CGUITabbedPanel::Init()
{
    // kUnknown marks a slot without a message, and UnregisterTabMessages relies on it to skip
    // slots that were never registered.
    m_tabMessages.fill(kUnknown);
    m_tabRow = new CGUIHorizontalFlowContainer();
    m_tabRow->SetHAlign(kAlignCenter);
    m_tabRow->SetVAlign(kAlignEnd);
    m_tabRow->SetHGap(2);
    m_tabRow->SetResizable(true, false);
    // The base class is named on purpose: this class's own AddChild would take the row for the
    // first page and make it current.
    CGUIVerticalFlowContainer::AddChild(m_tabRow);

    m_halign = m_valign = kAlignFill;
    m_hpad = m_vpad = 4;
    m_hgap = m_vgap = 0;
    m_backgroundColorIndex = CColorManager::GetColorIndex(u"kRGBPanelBackground");
    m_backgroundColor = GetColorManager().GetColor(m_backgroundColorIndex);
    RegisterColorUpdates();
    m_background = true;
    m_round = false;
    m_wrux = true;
    m_roundRadius = 4;
    m_resizableH = m_resizableV = true;

    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddElement(this, true);
}

CGUITabbedPanel::~CGUITabbedPanel()
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
    // Done while the object is still whole, since the bus holds a plain pointer to this panel.
    UnregisterTabMessages();
    // The pages out of view belong to the panel alone; the current page and
    // the tab row (with the buttons) are children and go with them.
    for (CGUIElement* page : m_tabPages)
        if (page != m_currentPage)
            delete page;
    m_tabPages.clear();
}

void CGUITabbedPanel::UnregisterTabMessages()
{
    // Every slot, not only the tabs still held: a panel whose tabs were
    // unlinked must not stay on the bus for their messages.
    for (int32_t& message : m_tabMessages) {
        if (message != kUnknown)
            UnregisterMessageReceiver(message, this);
        // Clearing the slot makes a second call harmless, as when ClearPages ran before the
        // destructor.
        message = kUnknown;
    }
}

CGUIButton* CGUITabbedPanel::GetTabButton(int32_t index) const
{
    // An index out of range, such as the -1 left by ClearPages, gives null, so callers can pass
    // m_currentIndex unchecked.
    return index >= 0 && index < GetTabCount() ? m_tabButtons[static_cast<size_t>(index)] : nullptr;
}

CGUIElement* CGUITabbedPanel::GetTabPage(int32_t index) const
{
    return index >= 0 && index < GetTabPageCount() ? m_tabPages[static_cast<size_t>(index)] : nullptr;
}

int32_t CGUITabbedPanel::GetTabMessage(int32_t index) const
{
    return index >= 0 && index < GetTabCount() ? m_tabMessages[static_cast<size_t>(index)] : kUnknown;
}

// ---- building ----

void CGUITabbedPanel::BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes)
{
    if (tag != u"TAB")
        return;
    // Each TAB starts afresh: a button still awaited from an earlier tag, or a refusal not yet
    // used up, is forgotten.
    m_tabPending = false;
    m_refuseNext = false;
    if (GetTabCount() >= kMaxTabs) {
        // No slot for an eleventh tab: the tag and its button are ignored.
        m_refuseNext = true;
        return;
    }
    // A tab without an id attribute keeps kUnknown; when the attribute occurs more than once, the
    // last one counts.
    m_pendingMessage = kUnknown;
    for (int i = 0; i < attributes.Count(); ++i)
        if (attributes.names[static_cast<size_t>(i)] == u"id")
            m_pendingMessage = LookupMessageName(attributes.values[static_cast<size_t>(i)]);
    m_tabPending = true;
}

// Nothing ends here: a pending tab lasts until the next non-null child arrives or another TAB tag
// begins.
void CGUITabbedPanel::EndChildTag(const std::u16string&) {}

void CGUITabbedPanel::DropPendingTab()
{
    m_tabPending = false;
    m_pendingMessage = kUnknown;
}

bool CGUITabbedPanel::AddChild(CGUIElement* element)
{
    if (!element)
        return false;
    // The refusal covers one child, the button of the surplus tab. Without it that button would be
    // added as a page.
    if (m_refuseNext) {
        m_refuseNext = false;
        return false;
    }
    if (m_tabPending) {
        // A child that is not a button uses up the pending tab and is refused, so the child after
        // it counts as a page.
        auto* button = dynamic_cast<CGUIButton*>(element);
        if (!button) {
            DropPendingTab();
            return false;
        }
        // The slot is the position the button is about to get. It stays below kMaxTabs because
        // BeginChildTag sets the tab pending only while there is room.
        const size_t slot = m_tabButtons.size();
        m_tabMessages[slot] = m_pendingMessage;
        // A message name the table does not know gives kUnknown, which every
        // button without an event sends: such a tab is reached by clicks
        // and keys only.
        if (m_pendingMessage != kUnknown)
            RegisterMessageReceiver(m_pendingMessage, this);
        // Comes after the registration, since it resets m_pendingMessage.
        DropPendingTab();
        button->SetDownOnly(true);
        button->SetRepeatWhileHeld(false);
        button->SetEvent(kTabButtonEvent);
        m_tabRow->AddChild(button);
        m_tabButtons.push_back(button);
        m_relayoutNeeded = true;
        return true;
    }
    m_tabPages.push_back(element);
    // The first page is shown at once and its button switched on; later pages wait in the list
    // until SelectTab places them.
    if (!m_currentPage) {
        if (!m_tabButtons.empty())
            m_tabButtons.front()->SetOn(true);
        PlacePage(element);
        m_currentIndex = 0;
    }
    return true;
}

void CGUITabbedPanel::PlacePage(CGUIElement* page)
{
    // Goes to the base class, since this class's AddChild would append the page to m_tabPages a
    // second time.
    CGUIVerticalFlowContainer::AddChild(page);
    m_currentPage = page;
    m_relayoutNeeded = true;
}

// ---- tabs ----

int32_t CGUITabbedPanel::NextTab(bool forward) const
{
    const int32_t count = GetTabCount();
    // Each tab is looked at once at most, the current one last.
    for (int32_t step = 1; step <= count; ++step) {
        // Wraps at both ends. The second modulo is for going back, where C++ gives a negative
        // remainder: with 4 tabs and tab 0 current, (0 - 1) % 4 is -1, plus 4 is 3, the last tab.
        const int32_t index = forward ? (m_currentIndex + step) % count : ((m_currentIndex - step) % count + count) % count;
        if (index >= 0 && m_tabButtons[static_cast<size_t>(index)]->TakesUpSpace())
            return index;
    }
    // No tab takes up space, or there are none; SelectTab ignores the negative index.
    return -1;
}

// Switches the buttons, swaps the page and repaints. m_currentIndex must keep the old value until
// the old button is off.
void CGUITabbedPanel::SelectTab(int32_t index)
{
    if (index < 0)
        return;
    if (CGUIButton* button = GetTabButton(index))
        button->SetOn(true);
    // Selecting the current tab again must not switch its own button off.
    if (index != m_currentIndex)
        if (CGUIButton* old = GetTabButton(m_currentIndex))
            old->SetOn(false);

    // A tab without a page changes the buttons and the index only; the page in view stays.
    if (CGUIElement* page = GetTabPage(index)) {
        // A shown panel is detached while its children change and attached again afterwards, with
        // its area painted over in between so that nothing of the old page remains.
        const bool attached = m_shown;
        if (attached) {
            DetachFromParent(nullptr);
            PaintRectColor(m_rect, m_backgroundColor);
        }
        if (m_currentPage && page != m_currentPage)
            CGUIVerticalFlowContainer::RemoveChild(m_currentPage);
        PlacePage(page);
        if (attached)
            AttachToParent(nullptr);
        SetSize(m_rect.right - m_rect.left, m_rect.bottom - m_rect.top);
    }

    m_currentIndex = index;
    // Out of view nothing is painted; the dirty flag records that a redraw is due.
    if (!IsShown() || !IsVisible()) {
        m_dirty = true;
        return;
    }
    PaintRectBackground(m_rect);
    BeginLayerDraw();
    Draw();
    EndLayerDraw();
    Invalidate();
}

int32_t CGUITabbedPanel::TabOfMessage(int32_t messageId) const
{
    for (int32_t i = 0; i < GetTabCount(); ++i)
        if (m_tabMessages[static_cast<size_t>(i)] == messageId)
            return i;
    return -1;
}

void CGUITabbedPanel::ShowTab(int32_t messageId)
{
    const int32_t tab = TabOfMessage(messageId);
    if (tab < 0)
        return;
    CGUIButton* button = m_tabButtons[static_cast<size_t>(tab)];
    button->SetVisible(true);
    button->SetTakesUpSpace(true);
}

void CGUITabbedPanel::HideTab(int32_t messageId)
{
    const int32_t tab = TabOfMessage(messageId);
    if (tab < 0)
        return;
    CGUIButton* button = m_tabButtons[static_cast<size_t>(tab)];
    button->SetVisible(false);
    button->SetTakesUpSpace(false);
    // Hiding tab 0 selects tab 1, hiding any other selects tab 0, whichever tab was current.
    SelectTab(tab == 0 ? 1 : 0);
}

// ---- input ----

bool CGUITabbedPanel::OnMessage(int32_t id, void* data, void* sender)
{
    // kUnknown is kept out of the search because tabs without a message hold it too, and the first
    // of them would match.
    const int32_t tab = id != kUnknown ? TabOfMessage(id) : -1;
    if (tab >= 0) {
        SelectTab(tab);
        return true;
    }
    return CGUIVerticalFlowContainer::OnMessage(id, data, sender);
}

bool CGUITabbedPanel::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*)
{
    if (key == CKeyboardFocusManager::kTabKey && (modifiers & platform::kModifierShift)) {
        // The previous tab, and the focus moves back as well.
        SelectTab(NextTab(false));
        return false;
    }
    if (key == CKeyboardFocusManager::kTabKey || key == platform::kKeyRight) {
        SelectTab(NextTab(true));
        return true;
    }
    if (key == platform::kKeyLeft) {
        SelectTab(NextTab(false));
        return true;
    }
    return false;
}

bool CGUITabbedPanel::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // The child hit here also receives the following MouseMove and MouseUp calls, until MouseUp
    // lets it go.
    m_captured = ChildAt(point);
    if (!m_captured || m_captured == this)
        return false;
    CGUIElement* target = m_captured;
    // The button handles the press first, then SelectTab sets the on state of the old and new
    // buttons.
    target->MouseDown(point, modifiers);
    if (m_tabRow->HitTest(point)) {
        const auto it = std::find(m_tabButtons.begin(), m_tabButtons.end(), target);
        if (it != m_tabButtons.end()) {
            SelectTab(static_cast<int32_t>(it - m_tabButtons.begin()));
            return false;
        }
    }
    return true;
}

bool CGUITabbedPanel::MouseMove(const SGUIPoint* point)
{
    CGUIElement* target = m_captured;
    if (!target || target == this || !target->MouseMove(point))
        return false;
    // Sent only when the captured child reports the move as handled.
    SendInternalMessage(target->GetEvent(0), nullptr, target);
    return true;
}

bool CGUITabbedPanel::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    CGUIElement* target = m_captured;
    // The capture ends before the child is called, so it is gone even when the child does not
    // handle the release.
    m_captured = nullptr;
    if (!target || target == this || !target->MouseUp(point, modifiers))
        return false;
    SendInternalMessage(target->GetEvent(0), nullptr, target);
    return true;
}

// Outside the visible current page, the tab row included, the answer is the panel itself and not a
// tab button.
CGUIElement* CGUITabbedPanel::ElementAt(const SGUIPoint* point)
{
    if (m_currentPage && m_currentPage->HitTest(point) && m_currentPage->IsVisible()) {
        CGUIElement* element = m_currentPage->ElementAt(point);
        return element ? element : this;
    }
    return this;
}

CGUIElement* CGUITabbedPanel::FindLayoutContainerAt(const SGUIPoint* point)
{
    if (!m_currentPage || !m_currentPage->HitTest(point) || !m_currentPage->IsVisible())
        return this;
    // A page that is itself a layout container is searched further down; any other page gives its
    // element at the point.
    if (auto* layout = dynamic_cast<CGUILayoutContainer*>(m_currentPage)) {
        CGUIElement* found = layout->FindLayoutContainerAt(point);
        return found ? found : this;
    }
    CGUIElement* element = m_currentPage->ElementAt(point);
    return element ? element : this;
}

// ---- layout and drawing ----

void CGUITabbedPanel::Relayout()
{
    // Runs first, and the natural size is then set from all pages, not just the attached one, so
    // it does not depend on the tab selected. With padding 4, gap 0, a 120 by 20 row and pages of
    // 200 by 100 and 150 by 140, it is 208 by 168.
    CGUIVerticalFlowContainer::Relayout();
    int32_t widest = 0, tallest = 0;
    for (CGUIElement* page : m_tabPages) {
        widest = std::max(widest, page->GetWidth());
        tallest = std::max(tallest, page->GetHeight());
    }
    m_naturalWidth = std::max(m_tabRow->GetWidth(), widest) + 2 * m_hpad;
    m_naturalHeight = m_tabRow->GetHeight() + 2 * m_vpad + m_vgap + tallest;
    m_measured[0] = m_measured[2] = m_naturalWidth;
    m_measured[1] = m_measured[3] = m_naturalHeight;
}

void CGUITabbedPanel::ClearPages()
{
    if (m_currentPage) {
        CGUIVerticalFlowContainer::RemoveChild(m_currentPage);
        m_currentPage->DetachFromParent(this);
    }
    // Needs the old index and the button list, so it comes before both are reset.
    if (CGUIButton* button = GetTabButton(m_currentIndex))
        button->SetOn(false);
    m_currentPage = nullptr;
    m_currentIndex = -1;
    // Pages that are layout containers are cleared too, which reaches tabbed panels nested in
    // them.
    for (CGUIElement* page : m_tabPages)
        if (auto* layout = dynamic_cast<CGUILayoutContainer*>(page))
            layout->ClearPages();
    m_tabRow->ClearPages();
    m_tabPages.clear();
    m_tabButtons.clear();
    UnregisterTabMessages();
}

void CGUITabbedPanel::SetFocused(bool focused)
{
    if (m_focused == focused)
        return;
    m_focused = focused;
    m_dirty = true;
}

void CGUITabbedPanel::Draw()
{
    CGUIVerticalFlowContainer::Draw();
    if (!m_focused || m_rect.IsEmpty())
        return;
    // The focus: a one-pixel frame round the tab row.
    const CBigRect row = m_tabRow->GetRect();
    SetDrawColor(ToRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBFocusSelectedBG"))));
    // CBigRect takes top, bottom, left, right, with bottom and right exclusive: a row from 10 to
    // 30 gets its lines at 10 and 29.
    FillRectCurrentColor(CBigRect(row.top, row.top + 1, row.left, row.right));
    FillRectCurrentColor(CBigRect(row.bottom - 1, row.bottom, row.left, row.right));
    FillRectCurrentColor(CBigRect(row.top, row.bottom, row.left, row.left + 1));
    FillRectCurrentColor(CBigRect(row.top, row.bottom, row.right - 1, row.right));
}
