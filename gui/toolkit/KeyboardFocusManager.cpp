/*
 * Keeps an ordered list of focus entries and a pointer to the current one, and tells elements
 * through SetFocused when the focus leaves or reaches them. MoveFocus walks the list from the
 * current entry; FocusScreenElement first tries the entry stored for a screen, and KeyTarget uses
 * it to find an element for keys. The current pointer and the screen slots point into entries the
 * list owns, so an entry must leave both before it is erased. The lock is recursive because these
 * methods call one another while holding it.
 */
#include "gui/toolkit/KeyboardFocusManager.h"

#include "core/GlobalManagers.h"
#include "gui/toolkit/GUIElement.h"

#include <string_view>

using namespace std::string_view_literals;

CKeyboardFocusManager* gKeyboardFocusManager = nullptr;

namespace {
constexpr int32_t kFirstScreenMessage = kMainScreen;      // 898
constexpr int32_t kLastScreenMessage = kBetaWarningScreen; // 904
constexpr int32_t kScreenBase = kAllScreens;               // 897
} // namespace

CKeyboardFocusManager::CKeyboardFocusManager() = default;

CKeyboardFocusManager::~CKeyboardFocusManager()
{
    for (int32_t id = kFirstScreenMessage; id <= kLastScreenMessage; ++id)
        UnregisterMessageReceiver(id, this);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_current = nullptr;
    for (auto& slot : m_screenMemory)
        slot = nullptr;
    m_items.clear();
}

// Applies to walking with MoveFocus. SetFocusTo and ResetKeyboardFocus do not ask for a tab stop,
// so they can focus entries that the walk skips.
bool CKeyboardFocusManager::Reachable(const CKeyboardFocusItem& item)
{
    return item.tabStop && item.element && item.element->IsVisible() && item.element->IsShown();
}

// An element may have several entries; the first one counts, and -1 means it has none.
int CKeyboardFocusManager::IndexOfElement(const CGUIElement* element) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->element == element)
            return static_cast<int>(i);
    return -1;
}

bool CKeyboardFocusManager::IsInList(const CKeyboardFocusItem* item) const
{
    for (const auto& entry : m_items)
        if (entry.get() == item)
            return true;
    return false;
}

size_t CKeyboardFocusManager::ItemCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_items.size();
}

// Leaves m_current in place, because MoveFocus still needs it as the starting point of its walk.
void CKeyboardFocusManager::Unfocus()
{
    if (m_current && m_current->element)
        m_current->element->SetFocused(false);
}

void CKeyboardFocusManager::Focus(CKeyboardFocusItem* item)
{
    CGUIElement* previous = m_current ? m_current->element : nullptr;
    // Two entries can stand for the same element; moving between them must not switch its focus
    // off and on.
    if (previous && previous != item->element)
        previous->SetFocused(false);
    // Set before SetFocused(true), so that an element calling back into the manager already finds
    // itself current.
    m_current = item;
    if (item->element)
        item->element->SetFocused(true);
}

void CKeyboardFocusManager::AddElement(CGUIElement* element, bool tabStop)
{
    if (!element)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    element->SetFocused(false);
    m_items.insert(m_items.begin(),
                   std::make_unique<CKeyboardFocusItem>(element->GetFocusGroupKey(), tabStop, element));
}

void CKeyboardFocusManager::AddKeyboardFocusElement(CGUIElement* element, bool tabStop)
{
    if (!element)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    element->SetFocused(false);
    m_items.push_back(std::make_unique<CKeyboardFocusItem>(element->GetFocusGroupKey(), tabStop, element));
}

void CKeyboardFocusManager::InsertKeyboardFocusElement(CGUIElement* element, CGUIElement* other)
{
    if (!element)
        return;
    if (!other) {
        AddElement(element, true);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int index = IndexOfElement(other);
    if (index < 0)
        return;
    element->SetFocused(false);
    m_items.insert(m_items.begin() + index + 1,
                   std::make_unique<CKeyboardFocusItem>(element->GetFocusGroupKey(), true, element));
}

void CKeyboardFocusManager::RemoveKeyboardFocusElement(CGUIElement* element)
{
    if (!element)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Done while the entry is still in the list, since the walk starts from its position.
    if (m_current && m_current->element == element)
        MoveFocus(true);
    // The slots hold plain pointers into the list. Entries with a null element may stay
    // remembered, because the erasing below does not touch them.
    for (auto& slot : m_screenMemory)
        if (slot && slot->element)
            slot = nullptr;
    // Still on the element (nothing else could take the focus): it goes
    // unfocused with its entries.
    const bool currentGoes = m_current && m_current->element == element;
    if (currentGoes) {
        element->SetFocused(false);
        m_current = nullptr;
    }
    for (auto it = m_items.begin(); it != m_items.end();) {
        if ((*it)->element == element)
            it = m_items.erase(it);
        else
            ++it;
    }
    // Needed when the first move landed on another entry of the same element. With tab stops A, A,
    // B and the first A current, that move picks the second A; once both are gone, this one starts
    // at the head and finds B.
    if (currentGoes)
        MoveFocus(true);
}

CGUIElement* CKeyboardFocusManager::FindKeyboardFocusElement(int32_t key) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const auto& item : m_items)
        if (item->key == key)
            return item->element;
    return nullptr;
}

void CKeyboardFocusManager::ReplaceKeyboardFocusElement(int32_t key, CGUIElement* element)
{
    // The key is stored on the element even when it is 0, although key 0 never matches entries
    // here.
    if (element)
        element->SetFocusGroupKey(key);
    if (key == 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& item : m_items) {
        if (item->key != key)
            continue;
        CGUIElement* old = item->element;
        if (old != element) {
            // Reads the old element's focus before it is cleared below, so the replacement takes
            // over the same state.
            if (element && old)
                element->SetFocused(old->IsFocused());
            if (old)
                old->SetFocused(false);
        }
        if (element && !element->IsFocused() && item.get() == m_current)
            element->SetFocused(true);
        item->element = element;
    }
}

void CKeyboardFocusManager::SetFocusTo(CGUIElement* element)
{
    if (!element)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_current && m_current->element == element)
        return;
    // The loop does not stop at a match, so with several entries the last one becomes current.
    for (auto& item : m_items)
        if (item->element == element && element->IsShown() && element->IsVisible())
            Focus(item.get());
}

void CKeyboardFocusManager::MoveFocus(bool forward)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Unfocus();
    SendInternalMessage(kMidi_Library_Scroll_Stop, nullptr, this);
    if (m_current && !IsInList(m_current))
        m_current = nullptr;

    const int count = static_cast<int>(m_items.size());
    CKeyboardFocusItem* found = nullptr;
    bool currentWasTabStop = false;
    if (m_current) {
        // Every other entry once: from the one after the current element's
        // first entry to the end, then round from the other end up to it.
        const int cursor = IndexOfElement(m_current->element);
        // The cursor is valid here, as the current entry was just confirmed to be in the list.
        currentWasTabStop = m_items[cursor]->tabStop;
        for (int step = 1; step < count && !found; ++step) {
            // Adding count keeps the backward index from going negative. With 5 entries and cursor
            // 3, step 4 gives (3 + 4) % 5 = 2 forward and (3 - 4 + 5) % 5 = 4 backward.
            const int index = forward ? (cursor + step) % count : (cursor - step + count) % count;
            if (Reachable(*m_items[index]))
                found = m_items[index].get();
        }
    } else {
        // Nobody has the focus: the first reachable entry from the head
        // (forward) or from the tail (backward).
        for (int step = 0; step < count && !found; ++step) {
            const int index = forward ? step : count - 1 - step;
            if (Reachable(*m_items[index]))
                found = m_items[index].get();
        }
    }
    if (found) {
        Focus(found);
        return;
    }
    // No other entry qualified, as with a single entry, where the loop above does not run. The
    // current element gets back the focus taken at the top if it is visible and a tab stop;
    // otherwise nobody has it.
    if (m_current && m_current->element && m_current->element->IsVisible() && currentWasTabStop) {
        m_current->element->SetFocused(true);
        return;
    }
    m_current = nullptr;
}

void CKeyboardFocusManager::ResetKeyboardFocus()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Unfocus();
    for (auto& item : m_items)
        if (item->element && item->element->IsVisible()) {
            m_current = item.get();
            item->element->SetFocused(true);
            return;
        }
    m_current = nullptr;
}

void CKeyboardFocusManager::FocusScreenElement(int32_t screen)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CKeyboardFocusItem* remembered = nullptr;
    if (screen >= 1 && screen <= kScreenSlots)
        remembered = m_screenMemory[screen - 1];
    if (remembered) {
        Unfocus();
        // List membership is tested first, so the entry is not read unless the list still owns it.
        if (IsInList(remembered) && remembered->element && remembered->element->IsVisible()) {
            m_current = remembered;
            remembered->element->SetFocused(true);
            return;
        }
    }
    // Also the path for a screen outside the slots or with nothing remembered. It goes on from the
    // current entry, so the focus advances rather than staying put.
    MoveFocus(true);
}

void CKeyboardFocusManager::ValidateKeyboardFocus()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_current) {
        MoveFocus(true);
        return;
    }
    CGUIElement* element = m_current->element;
    if (element && (!element->IsVisible() || !element->IsShown()))
        MoveFocus(true);
}

CGUIElement* CKeyboardFocusManager::GetKeyboardFocusElement() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_current ? m_current->element : nullptr;
}

void CKeyboardFocusManager::RememberScreenFocus(int32_t screen)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // With no current entry this stores null, which clears what the screen had remembered. Screen
    // 3 uses slot 2.
    if (screen >= 1 && screen <= kScreenSlots)
        m_screenMemory[screen - 1] = m_current;
}

const CKeyboardFocusItem* CKeyboardFocusManager::GetScreenItem(int32_t screen) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (screen < 1 || screen > kScreenSlots)
        return nullptr;
    return m_screenMemory[screen - 1];
}

CGUIElement* CKeyboardFocusManager::KeyTarget()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CGUIElement* element = GetKeyboardFocusElement();
    // A missing or unusable focus is repaired before the key is delivered; the element is then
    // read again because the call may have changed it.
    if (!element || !element->IsVisible() || !element->IsShown())
        FocusScreenElement(CurrentScreen());
    element = GetKeyboardFocusElement();
    return element && element->IsVisible() ? element : nullptr;
}

bool CKeyboardFocusManager::OnMessage(int32_t id, void*, void*)
{
    if (id < kFirstScreenMessage || id > kLastScreenMessage)
        return false;
    // Message 900 becomes screen 3, for example.
    FocusScreenElement(id - kScreenBase);
    return true;
}

void InstallKeyboardFocusManagerHooks()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        // A repeated create step keeps the existing manager and its list, and still reports
        // success.
        if (!gKeyboardFocusManager)
            gKeyboardFocusManager = new CKeyboardFocusManager();
        return true;
    };
    hooks.destroy = [] {
        delete gKeyboardFocusManager;
        gKeyboardFocusManager = nullptr;
    };
    SetGlobalStepHooks(EGlobalStep::KeyboardFocusManager, hooks);
}

bool JoinFocusListByAttribute(CGUIElement* element, std::u16string_view name, const std::u16string& value,
                              bool& joined)
{
    const bool tabStop = name == u"keyboard_tab_focus_item"sv;
    if (!tabStop && name != u"keyboard_focus_item"sv)
        return false;
    // The first attribute that joins decides the tab stop, and a second one adds no entry. A
    // recognised name returns true even when nothing is added, for instance when there is no
    // manager yet; joined then stays false.
    if (AttributeFlag(value.c_str()) && gKeyboardFocusManager && !joined) {
        gKeyboardFocusManager->AddKeyboardFocusElement(element, tabStop);
        joined = true;
    }
    return true;
}
