#pragma once

#include "core/BigRect.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// CGUIPopupMenu: the drop-down list of the screen. A column of text items,
// each with an optional tick, that opens on the popup layer below the
// element when the element is pressed and closes when an item is chosen or
// the pointer is pressed anywhere else. "one_only" menus keep exactly one
// item ticked. With "render" the closed element draws the current choice.
//
// While open the menu is the input router's modal element, so every press
// reaches it; a choice sends kCloseMenu and reports the press handled, so
// the router then sends the menu's event (for instance kColorProfileMenu).
//
// This is the menu's core: items, ticks, mouse choice and drawing. UserIO
// item messages, MIDI selection and auto-scrolling are not part of it yet.
//
// Threads: the item list has its own lock; drawing, opening, closing and
// input run on the GUI thread.
class CGUIPopupMenu : public CGUIMIDIAssignableControl, public IColorProfilesMenu {
public:
    static constexpr int32_t kRowHeight = 16;

    CGUIPopupMenu();
    CGUIPopupMenu(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPopupMenu() override;

    // Element.
    void Draw() override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override { return HitTestRect(point); }
    // Any key or character closes an open list (as a press outside it);
    // only Escape without modifiers counts as taken.
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool KeyUp(uint32_t key, uint32_t modifiers, const std::u16string*) override { return key == 1 && modifiers == 0; }
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    // IColorProfilesMenu.
    void MakeSingleChoiceAlignedRight() override;
    void AddItem(const std::u16string& text, bool checked) override;
    void TickItem(int32_t index) override;

    void RemoveItem(const std::u16string& text);
    void RemoveAllItems();
    bool IsItemChecked(const std::u16string& text) const;
    bool GetItem(int32_t index, std::u16string& text, bool& checked) const;
    int32_t GetItemCount() const;
    // Index of the first ticked item; 0 when none.
    int32_t GetSelectedIndex() const;
    // Ticks item n (one_only: the others lose theirs); sends kCloseMenu.
    bool SelectIndex(int32_t index);
    void SetItemChecked(const std::u16string& text, bool checked);
    // The item ticked before the last change (one_only menus).
    std::u16string GetSelectedText() const;
    void SetSettingName(const std::u16string& name) { m_settingName = name; }
    const std::u16string& GetSettingName() const { return m_settingName; }
    void SetRenderMode(int32_t offset);
    void SetOneOnly(bool on) { m_oneOnly = on; }
    bool IsOneOnly() const { return m_oneOnly; }
    bool IsLeftAligned() const { return m_leftAligned; }
    void SetDrawSuppressed(bool on) { m_drawSuppressed = on; }

    void PopUp();
    void PopUpAt(int32_t x, int32_t y);
    bool IsOpen() const { return m_open; }
    // The open list's rectangle, kept inside the main layer.
    CBigRect GetClampedRect() const;
    const CBigRect& GetListRect() const { return m_listRect; }

private:
    struct Item {
        std::u16string text;
        bool checked = false;
        bool disabled = false;
        int32_t value = 0;
    };

    void Anchor();
    void Close();
    void DrawOpen();
    void DrawAndInvalidate();
    void UntickOthers(size_t keep);

    mutable std::mutex m_itemLock;
    std::vector<Item> m_items;
    std::u16string m_message;
    std::u16string m_settingName;
    std::u16string m_previousSelection;
    CBigRect m_listRect;
    CGUIElement* m_previousModal = nullptr;
    uint32_t m_lastModifiers = 0;
    bool m_open = false;
    bool m_pressedInside = false;
    bool m_ticksLeft = false;
    bool m_leftAligned = true;
    bool m_oneOnly = false;
    bool m_render = false;
    bool m_drawSuppressed = false;
    int32_t m_renderFont = 1;
    int32_t m_renderOffset = 0;
    int32_t m_selectedPadding = 2;
};
