#pragma once

#include "control/MIDIPresetManager.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIScrolledWindow.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CGUIEditBox;

// CGUIListBoxItem: one row of a list box: its text, the colour-manager
// slots of its text when selected and when not, an optional preset it
// stands for (presets of kinds 2 and 3 are read-only), and whether it may
// be renamed.
class CGUIListBoxItem {
public:
    static constexpr int32_t kDefaultTextColor = 34;  // kRGBUnselectedText
    static constexpr int32_t kReadOnlyTextColor = 39; // kRGBMissingText

    explicit CGUIListBoxItem(std::u16string text, int32_t selectedColor = kDefaultTextColor,
                             int32_t unselectedColor = kDefaultTextColor,
                             std::unique_ptr<CMIDIPresetInfo> preset = nullptr, bool renamable = false);

    const std::u16string& GetText() const { return m_text; }
    void SetText(std::u16string text) { m_text = std::move(text); }
    int32_t GetSelectedColor() const { return m_selectedColor; }
    int32_t GetUnselectedColor() const { return m_unselectedColor; }
    const CMIDIPresetInfo* GetPresetInfo() const { return m_preset.get(); }
    bool IsRenamable() const { return m_renamable; }
    // A preset of kind 2 or 3.
    bool IsReadOnly() const;
    // What the row shows: "<text> (read only)" for a read-only row, else
    // the text as it stands (never used as a format).
    std::u16string DisplayText() const;

private:
    std::u16string m_text;
    int32_t m_selectedColor;
    int32_t m_unselectedColor;
    std::unique_ptr<CMIDIPresetInfo> m_preset;
    bool m_renamable;
};

// The application messages a list box reports its user's actions with
// (0: not sent). Each is sent at once with the selected index as data and
// the list box as sender.
struct SListBoxMessages {
    int32_t selectionChanged = 0;
    int32_t renameRequest = 0;
    int32_t renameComplete = 0;
    int32_t renameCancelled = 0;
    int32_t activate = 0;
    int32_t remove = 0;
};

// CGUIListBox: a single-column list of text rows, 17 pixels high, with one
// selected row, keyboard and mouse selection and in-place renaming through
// an embedded edit box. It owns its rows. A scrolled window: the content
// grows with the rows (and the widest text) and scrolls in its panel.
//
// Threads: the row list has its own lock; everything else is GUI thread.
class CGUIListBox : public CGUIScrolledWindow {
public:
    static constexpr int32_t kRowHeight = 17;
    static constexpr int32_t kTextPadding = 5;
    // A press selects the row (y - content top - kPressOffset) / kRowHeight.
    static constexpr int32_t kPressOffset = 4;
    static constexpr int32_t kRowFont = 2; // Arial 14 bold
    static constexpr uint32_t kRowTextFormat = 0x824; // single line, vertically centred, no prefix
    static constexpr int32_t kMaxRowWidth = 32767;

    CGUIListBox();
    ~CGUIListBox() override;

    // Rows.
    void AddItem(std::unique_ptr<CGUIListBoxItem> item);
    int32_t GetItemCount() const;
    CGUIListBoxItem* GetItem(int32_t index) const;
    int32_t FindItem(const char16_t* text) const;
    CGUIListBoxItem* GetSelectedItem() const;
    int32_t GetSelectedIndex() const { return m_selected; }
    void RemoveItem(CGUIListBoxItem* item);
    void RemoveAllItems();
    // Selects the row (clamped) and reports it; with scroll the row is
    // brought into view. An empty list reports -1.
    void SelectIndex(int32_t index, bool scroll);

    // Renaming.
    void BeginEditSelected();
    void EndEdit(bool accept);
    bool IsEditing() const { return m_editing; }
    CGUIEditBox* GetEditBox() const { return m_editBox.get(); }
    const std::u16string& GetLastEditedText() const { return m_lastEdited; }

    void SetMessages(const SListBoxMessages& messages) { m_messages = messages; }
    const SListBoxMessages& GetMessages() const { return m_messages; }
    void SetSelectionMessage(int32_t id) { m_messages.selectionChanged = id; }
    void SetRenameOnDoubleClick(bool on) { m_renameOnDoubleClick = on; }
    void SetMinContentWidth(int32_t width) { m_minContentWidth = width; }
    void SetMinContentHeight(int32_t height) { m_minContentHeight = height; }
    int32_t GetMinContentWidth() const { return m_minContentWidth; }
    int32_t GetMinContentHeight() const { return m_minContentHeight; }

    // The content grows to the rows: widest text + padding and 17 x rows,
    // at least the minimum content size; then clamped on both bars.
    void FitToItems();

    // Element and scrolled window.
    void DrawContent(const CBigRect& clip) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseWheel(const SGUIPoint* point, int32_t delta) override;
    bool MouseHWheel(const SGUIPoint* point, int32_t delta) override;
    void Update() override;
    bool HasInputFocus() const override { return m_editing; }

private:
    void Send(int32_t id);
    int32_t RowAt(const SGUIPoint* point) const;
    CBigRect EditRect() const;
    void DrawRow(const CGUIListBoxItem& item, int32_t index, int32_t y);

    mutable std::recursive_mutex m_rowsLock;
    std::vector<std::unique_ptr<CGUIListBoxItem>> m_rows;
    int32_t m_selected = -1;
    int32_t m_minContentWidth = 0;
    int32_t m_minContentHeight = 0;
    SListBoxMessages m_messages;
    bool m_renameOnDoubleClick = false;
    bool m_editing = false;
    std::unique_ptr<CGUIEditBox> m_editBox;
    std::u16string m_lastEdited;
    std::thread::id m_builder;
    bool m_inFocusList = false;
};

// CGUIListBoxScrollable: the list box as the layout document makes it: a
// panel holding one list box with a vertical scroll bar, resizable both
// ways, whose keys go to the list.
//
// Threads: GUI thread only.
class CGUIListBoxScrollable : public CGUIPanel {
public:
    CGUIListBoxScrollable();
    ~CGUIListBoxScrollable() override;

    CGUIListBox* GetListBox() const { return m_list.get(); }

    void SetSize(int32_t width, int32_t height) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    void AttachToParent(CGUILayoutContainer* parent) override;
    // The layout's minimum size, at least the panel's.
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    // A task element's: redraws itself when dirty.
    float GetPriority(uint32_t now) override;
    void Run() override;

private:
    std::unique_ptr<CGUIListBox> m_list;
};
