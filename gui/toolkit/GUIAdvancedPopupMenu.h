#pragma once

#include "core/MessageBus.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"
#include "gui/toolkit/GUIPopupWindow.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CGUIAdvancedPopupMenuTreeAtom;
class CGUISurface;

// CGUIMenuElement: one row of an advanced popup menu: its text and value,
// its flags, its child rows (the published lists fill the root's), and the
// popup window its child list opens in.
//
// Threads: owned by the menu and touched under the menu's lock.
class CGUIMenuElement : public CGUIElement {
public:
    CGUIMenuElement(std::u16string text, CGUIMenuElement* parent, int16_t index);
    ~CGUIMenuElement() override;

    // Appends a child row; the child list grows one row down and is at least
    // wide enough for the text (`width` pixels of it), growing to the left.
    CGUIMenuElement* AddChild(int32_t data, std::u16string text, int32_t width, int32_t minimumExtra);
    // Sorts the children by text, case-insensitively (letters as lower
    // case), and their children the same way; indexes follow.
    void SortChildren();
    // The row of the child list at window row y, or null.
    CGUIMenuElement* RowAt(int32_t x, int32_t y) const;
    CGUIMenuElement* FirstChild() const { return children.empty() ? nullptr : children.front().get(); }
    CGUIMenuElement* NextSibling() const;
    CGUIMenuElement* PreviousSibling() const;
    bool IsSubmenuOpen() const { return popup && popup->IsOpen(); }

    std::u16string text;
    int16_t index = 0;
    int16_t flatIndex = 0;
    bool disabled = false;
    bool highlighted = false;
    bool checked = false;
    bool selectable = false;
    std::vector<std::unique_ptr<CGUIMenuElement>> children;
    CGUIMenuElement* parent = nullptr;
    int32_t data = 0;
    CBigRect listRect;
    std::unique_ptr<CGUIPopupWindow> popup;
};

// CGUIAdvancedPopupMenu: a drop-down list whose rows are published at run
// time (an application message's data or a pointer carried by a UserIO
// output, both a CGUIAdvancedPopupMenuTreeAtom), optionally sorted by text.
// The closed element shows the chosen row; the open list is drawn on the
// popup layer and takes every press while it is open. A row is chosen by
// the mouse, by the arrow keys and Enter, or by a MIDI knob (a row per
// equal share of its travel) or encoder (row steps): while the menu is
// closed a MIDI choice shows at once and is reported 500 ms after the last
// change; MIDI navigation in an open list chooses after 3 s unless the
// mouse moves. A choice is the menu's event with the row's value as data
// and, for an immediate choice, the menu's own UserIO message carrying the
// value as a pointer payload. The menu follows its output naming the
// current value and chooses it again after every rebuild.
//
// Threads: populating, output values and MIDI input may arrive on other
// threads; they take the menu's lock (recursive: a choice sends messages
// whose receivers may answer the menu). Drawing, the pointer, keys and the
// task run on the GUI thread, also under the lock.
class CGUIAdvancedPopupMenu : public CGUIMIDIAssignableControl,
                              public CMessageReceiver,
                              public CUserOutputMessageReceiver,
                              public CUserIOMessageReceiver {
public:
    static constexpr int32_t kRowHeight = 16;
    static constexpr int32_t kPadding = 4;
    static constexpr int32_t kTickColumn = 12;
    static constexpr uint32_t kPendingDelayMs = 500;
    static constexpr uint32_t kMIDIAutoSelectMs = 3000;

    CGUIAdvancedPopupMenu();
    ~CGUIAdvancedPopupMenu() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool KeyUp(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    void HandleMIDI(float fraction, uint32_t modifiers, uint32_t status) override;
    void HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    void OnUserOutput(const UserIO_MessageData& message) override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;

    // Rebuilds the rows from the atom's children (closing an open menu).
    void Populate(const CGUIAdvancedPopupMenuTreeAtom* atom);
    void Open();
    void Close();
    bool IsOpen() const;

    // Tests and owners: the rows' texts in menu order, the chosen and the
    // highlighted row's text (empty for none), a pending choice.
    std::vector<std::u16string> RowTexts() const;
    std::u16string ChosenText() const;
    std::u16string HighlightedText() const;
    bool HasPendingChoice() const;
    CBigRect GetListRect() const;

private:
    enum class EReport { kNone, kPending, kSend, kPost };

    void Clear();
    void Reindex();
    void SelectByData(int32_t data);
    void Select(CGUIMenuElement* row, EReport report);
    void Report(int32_t data, EReport report, bool withUserIO);
    void NavigateTo(CGUIMenuElement* row);
    void Highlight(CGUIMenuElement* row);
    void OpenSubmenu(CGUIMenuElement* row);
    CBigRect ClampListRect(const CGUIMenuElement& row) const;
    // The open level whose list holds the point, deepest first; null.
    CGUIMenuElement* LevelAt(int32_t x, int32_t y) const;
    void DrawOpen();
    void DrawSubmenu(CGUIMenuElement& row);
    void DrawNow();
    int32_t ArrowWidth() const;

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<CGUIMenuElement> m_root;
    CGUIMenuElement* m_chosen = nullptr;
    std::vector<CGUIMenuElement*> m_openLevels;
    CGUIMenuElement* m_highlighted = nullptr;
    std::vector<CGUIMenuElement*> m_flat;
    int32_t m_selectedPadding = 2;
    bool m_alphabetized = false;
    bool m_open = false;
    bool m_needsSort = false;
    bool m_needsReindex = false;
    bool m_pointerMoved = true;
    bool m_pointerOverList = false;
    bool m_pendingChoice = false;
    CGUIElement* m_previousDragElement = nullptr;
    CGUIMenuElement* m_pending = nullptr;
    uint32_t m_highlightTime = 0;
    uint32_t m_pendingTime = 0;
    bool m_midiNavigation = false;
    uint32_t m_midiTime = 0;
    int32_t m_lastPointerX = -1;
    int32_t m_lastPointerY = -1;
    int32_t m_populateEvent = -1;
    int32_t m_populateOutput = -1;
    std::optional<int32_t> m_remembered;
    int32_t m_selectRelativeId = -1;
    std::unique_ptr<UserIO_MessageData> m_userio;

    // Style shared by the rows.
    int32_t m_font = 1;
    int32_t m_boxBackground = -1;
    int32_t m_listBackground = -1;
    int32_t m_boxText = -1;
    int32_t m_listText = -1;
    int32_t m_highlightedText = -1;
    int32_t m_disabledText = -1;
    int32_t m_border = -1;
    std::unique_ptr<CGUISurface> m_tick;
    std::unique_ptr<CGUISurface> m_on;
    std::unique_ptr<CGUISurface> m_off;
    std::unique_ptr<CGUISurface> m_dropdown;
    std::unique_ptr<CGUISurface> m_arrow;
};
