#pragma once

#include "core/BigRect.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"
#include "gui/toolkit/GUIPopupWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// CGUIPopupMenu: the drop-down list of the screen. A column of text items,
// each with an optional tick, that opens in its popup window (on the popup
// layer, modal) below the element when the element is pressed, and closes
// when an item is chosen, when the pointer is pressed anywhere else or when
// any key is pressed. "one_only" menus keep exactly one item ticked. With
// "render" the closed element draws the current choice.
//
// Choices reach the rest of the program three ways: each item's own UserIO
// message (1 when it gets the tick, 0 when it loses it), the menu's own
// UserIO message carrying the chosen item's value, and kCloseMenu on the
// bus followed by the menu's event (sent by the popup window). UserIO
// messages always carry the absolute flag: receivers take the value as the
// new state. A one_only click on a menu with its own UserIO message sends
// no kCloseMenu and reports the press not handled.
//
// A MIDI knob (HandleMIDI) or encoder (HandleMIDIStep) moves a pending
// item, shown at once in the closed element and applied by the menu's task
// 500 ms after the last move. Output values (userio_output of the menu or
// of an item) tick the items, so the menu shows the state it controls.
//
// Threads: the item list has its own lock, because HandleMIDI and
// HandleMIDIStep run on the MIDI input thread; the pending mode and time
// are atomics. Drawing, opening, closing, mouse input, Update, the task's
// Run and OnUserOutput run on the GUI thread.
class CGUIPopupMenu : public CGUIMIDIAssignableControl, public CUserOutputMessageReceiver, public IColorProfilesMenu {
public:
    static constexpr int32_t kRowHeight = 16;
    // The pending MIDI choice is applied this long after the last move.
    static constexpr uint32_t kPendingDelayMs = 500;
    // Auto-scrolling of a list taller than the layout area.
    static constexpr uint32_t kScrollIntervalMs = 3;
    static constexpr int32_t kScrollStep = 4;

    CGUIPopupMenu();
    CGUIPopupMenu(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPopupMenu() override;

    // Element.
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    // Hover highlight and auto-scroll while open.
    void Update() override;
    // True only for Escape without modifiers. An open list is closed by its
    // popup window, which presses outside before passing the key on.
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*) override { return key == 1 && modifiers == 0; }
    bool KeyUp(uint32_t key, uint32_t modifiers, const std::u16string*) override { return key == 1 && modifiers == 0; }
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    // MIDI (one_only menus only; others ignore MIDI). A value 0..1 picks
    // item trunc((N - 1) v + 0.5); on a disabled item the nearest enabled
    // one is taken. A step moves to the nearest enabled item before the
    // current one (direction 1) or after it (direction 0).
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    void HandleMIDIStep(int32_t direction, int32_t steps, uint32_t status) override;

    // Task: 1.0 while a MIDI choice is pending; Run draws and applies it.
    float GetPriority(uint32_t now) override;
    void Run() override;

    // UserIO output values tick items.
    void OnUserOutput(const UserIO_MessageData& message) override;

    // IColorProfilesMenu.
    void MakeSingleChoiceAlignedRight() override;
    void AddItem(const std::u16string& text, bool checked) override;
    void TickItem(int32_t index) override;

    void RemoveItem(const std::u16string& text);
    void RemoveAllItems();
    // Tick of the item with that text; false when none.
    bool FindItemChecked(const std::u16string& text) const;
    bool IsItemChecked(const std::u16string& text) const { return FindItemChecked(text); }
    bool GetItem(int32_t index, std::u16string& text, bool& checked) const;
    int32_t GetItemCount() const;
    // Index of the first ticked item; 0 when none.
    int32_t GetSelectedIndex() const;
    // Ticks item n (one_only: the others lose theirs); sends kCloseMenu.
    bool SelectIndex(int32_t index);
    void SetItemChecked(const std::u16string& text, bool checked);
    // Disabled items are drawn in the disabled colour and are never
    // highlighted, chosen or reached by MIDI.
    void SetItemDisabled(const std::u16string& text, bool disabled);
    // The UserIO message id and value of the item with that text (owners
    // that fill menus in code).
    void SetItemUserIO(const std::u16string& text, int32_t userioEvent, int32_t value);
    // The item ticked before the last change (one_only menus).
    std::u16string GetSelectedText() const;
    // One byte per item, 1 when ticked; false (and empty) without items.
    bool GetCheckStates(std::vector<uint8_t>& states) const;
    // True when an item reads "Tarvex Playlists".
    bool HasPlaylistServiceItem() const;
    void SetSettingName(const std::u16string& name) { m_settingName = name; }
    const std::u16string& GetSettingName() const { return m_settingName; }
    void SetRenderMode(int32_t offset);
    void SetOneOnly(bool on) { m_oneOnly = on; }
    bool IsOneOnly() const { return m_oneOnly; }
    // An upward menu opens above itself: more items move the list's top
    // edge, its bottom stays on the menu's top.
    void SetOpensUpward(bool on) { m_opensUpward = on; }
    bool OpensUpward() const { return m_opensUpward; }
    bool IsLeftAligned() const { return m_leftAligned; }
    void SetDrawSuppressed(bool on) { m_drawSuppressed = on; }
    // The text the closed element shows: the pending item while a MIDI
    // choice waits, else the first ticked item.
    std::u16string GetShownText() const;
    bool IsPending() const { return m_pendingMode.load(std::memory_order_acquire); }
    int32_t GetHoveredRow() const { return m_hoveredRow; }
    int32_t GetScrollOffset() const { return m_scrollOffset; }

    void PopUp();
    void PopUpAt(int32_t x, int32_t y);
    bool IsOpen() const { return m_popup.IsOpen(); }
    CGUIPopupWindow& GetPopupWindow() { return m_popup; }
    // The open list's rectangle: kept inside the main layer, moved by the
    // scroll offset.
    CBigRect GetClampedRect() const;
    const CBigRect& GetListRect() const { return m_listRect; }
    // Inverts row n of the open list on the popup layer (twice restores it).
    void InvertRow(int32_t row);

private:
    struct Item {
        std::u16string text;
        bool checked = false;
        bool disabled = false;
        int32_t userioEvent = -1;
        int32_t value = 0;
        bool pending = false;
    };
    // A UserIO message to send once the item lock is released.
    struct Outgoing {
        int32_t id;
        int32_t value;
    };

    void Anchor();
    void Close();
    void DrawOpen();
    void DrawAndInvalidate();
    void UntickOthers(size_t keep);
    void MakePending(size_t index);
    void SendItemMessages(const std::vector<Outgoing>& messages);
    void SendOwnMessage(int32_t value);
    int32_t RowAt(const CBigRect& list, int32_t y) const;

    mutable std::mutex m_itemLock;
    std::vector<Item> m_items;
    std::u16string m_message;
    std::u16string m_settingName;
    std::u16string m_previousSelection;
    std::u16string m_arrowImage = u"drop_down_triangle.png";
    std::unique_ptr<UserIO_MessageData> m_userio;
    CBigRect m_listRect;
    CGUIPopupWindow m_popup;
    CGUIElement* m_previousDragElement = nullptr;
    uint32_t m_lastModifiers = 0;
    bool m_pressedInside = false;
    bool m_ticksLeft = false;
    bool m_leftAligned = true;
    bool m_oneOnly = false;
    bool m_opensUpward = false;
    bool m_render = false;
    bool m_drawSuppressed = false;
    int32_t m_renderFont = 1;
    int32_t m_renderOffset = 0;
    int32_t m_selectedPadding = 2;
    int32_t m_hoveredRow = -1;
    int32_t m_scrollOffset = 0;
    uint32_t m_lastScroll = 0;
    std::atomic<uint32_t> m_pendingTime{0};
    std::atomic<bool> m_pendingMode{false};
};
