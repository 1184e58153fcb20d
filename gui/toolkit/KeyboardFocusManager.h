#pragma once

#include "core/MessageBus.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CGUIElement;

// One entry of the keyboard focus chain: the element's focus key when the
// entry was made (several entries may share a key), whether Tab reaches it,
// and the element it stands for (not owned; may be null).
class CKeyboardFocusItem {
public:
    CKeyboardFocusItem(int32_t key, bool tabStop, CGUIElement* element)
        : key(key), tabStop(tabStop), element(element)
    {
    }
    virtual ~CKeyboardFocusItem() = default;

    int32_t key;
    bool tabStop;
    CGUIElement* element;
};

// CKeyboardFocusManager: the one chain of elements that can take keyboard
// input. It decides who has the focus: Tab and Shift+Tab walk the chain
// (with wrap), a press gives the focus to the element under the pointer,
// and one focused entry is remembered per screen so that returning to a
// screen restores it. Elements show the focus themselves (SetFocused).
//
// Threads: GUI thread only. The item list carries its own (recursive) lock
// so that an element's SetFocused may call back into the manager.
class CKeyboardFocusManager : public CMessageReceiver {
public:
    // Screen indices 1..7 (kMainScreen .. kBetaWarningScreen); slot
    // index - 1; eight slots.
    static constexpr int kScreenSlots = 8;
    static constexpr uint32_t kTabKey = 15;

    CKeyboardFocusManager();
    ~CKeyboardFocusManager() override;
    CKeyboardFocusManager(const CKeyboardFocusManager&) = delete;
    CKeyboardFocusManager& operator=(const CKeyboardFocusManager&) = delete;

    // A new entry at the head of the chain; the element is set not focused.
    void AddElement(CGUIElement* element, bool tabStop);
    // A new entry at the tail.
    void AddKeyboardFocusElement(CGUIElement* element, bool tabStop);
    // A tab-stop entry right after the first entry of `other` (nothing when
    // `other` has none); with no `other`, as AddElement with tab stop on.
    void InsertKeyboardFocusElement(CGUIElement* element, CGUIElement* other);
    // Moves the focus away first when the element has it, forgets every
    // remembered screen entry, removes and deletes the element's entries.
    void RemoveKeyboardFocusElement(CGUIElement* element);
    CGUIElement* FindKeyboardFocusElement(int32_t key) const;
    // Every entry of the key stands for the element from now on.
    void ReplaceKeyboardFocusElement(int32_t key, CGUIElement* element);
    // The element (shown and visible) takes the focus.
    void SetFocusTo(CGUIElement* element);
    // The next (or previous) visible, shown tab stop takes the focus,
    // wrapping round the chain; each entry is visited at most once.
    void MoveFocus(bool forward);
    // The first entry with a visible element takes the focus.
    void ResetKeyboardFocus();
    // The entry remembered for the screen (1..7) takes the focus again,
    // else the focus moves forward.
    void FocusScreenElement(int32_t screen);
    // Moves the focus forward when nobody has it or the focused element
    // is hidden or not shown.
    void ValidateKeyboardFocus();
    CGUIElement* GetKeyboardFocusElement() const;

    // The entry focused now is remembered for the screen (1..7) being
    // left; the layout manager calls this before a screen change.
    void RememberScreenFocus(int32_t screen);
    const CKeyboardFocusItem* GetCurrentItem() const { return m_current; }
    const CKeyboardFocusItem* GetScreenItem(int32_t screen) const;
    size_t ItemCount() const;

    // Key routing. Where the input router asks which screen is current
    // (the layout manager installs it; without one, screen 0: nothing is
    // remembered for it).
    void SetCurrentScreenSource(int32_t (*source)()) { m_screenSource = source; }
    int32_t CurrentScreen() const { return m_screenSource ? m_screenSource() : 0; }
    // The element that takes keys when no popup is modal: when there is
    // none or it is hidden or not shown, the current screen's focus is
    // restored first; null when the focused element is not visible.
    CGUIElement* KeyTarget();

    // kMainScreen (898) .. kBetaWarningScreen (904): FocusScreenElement
    // (id - 897), handled. The layout manager registers the manager; the
    // destructor unregisters it from all seven ids.
    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    using ItemList = std::vector<std::unique_ptr<CKeyboardFocusItem>>;

    void Focus(CKeyboardFocusItem* item);
    void Unfocus();
    int IndexOfElement(const CGUIElement* element) const;
    bool IsInList(const CKeyboardFocusItem* item) const;
    static bool Reachable(const CKeyboardFocusItem& item);

    mutable std::recursive_mutex m_lock;
    ItemList m_items;
    CKeyboardFocusItem* m_current = nullptr;
    CKeyboardFocusItem* m_screenMemory[kScreenSlots] = {};
    int32_t (*m_screenSource)() = nullptr;
};

// The global manager (null before start-up and after shutdown).
extern CKeyboardFocusManager* gKeyboardFocusManager;

// The layout attributes by which a widget joins the focus list:
// "keyboard_focus_item" (an entry without tab stop) and
// "keyboard_tab_focus_item" (with tab stop), each given "true". The element
// joins once (`joined` remembers it; the widget removes its entry when it is
// destroyed). Returns true when the attribute is one of the two.
bool JoinFocusListByAttribute(CGUIElement* element, std::u16string_view name, const std::u16string& value,
                              bool& joined);

// Plugs the manager's creation and deletion into the start-up and shutdown
// order (EGlobalStep::KeyboardFocusManager).
void InstallKeyboardFocusManagerHooks();
