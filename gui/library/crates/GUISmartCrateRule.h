#pragma once

#include "gui/toolkit/GUIFlowContainers.h"
#include "library/SmartCrate.h"

#include <cstdint>
#include <memory>
#include <string>

class CGUIButton;
class CGUIEditBox;
class CGUIPopupMenu;

// CGUISmartCrateRule: one row of the smart crate editor: a field menu, an
// operator menu, a value box and a Delete button, together one condition a
// track must meet. The fields and their operators are the library's table
// (SmartCrateFields, in menu order). The row keeps its controls consistent
// while the user edits (the operators that fit the field, a default value
// when the operator list changes, a cleaned-up value) and turns them into a
// new rule when the editor saves (MakeRule); it never changes a crate.
//
// Values are cleaned up (NormaliseValue) on Return in the value box (which
// also ends the row's focus, so the editor's keys work again), when the
// row loses the focus and before MakeRule: bpm and year keep their
// first four digits, a date added is read in the user's locale and written
// back in its short date format (today's date when it is no date).
//
// The row answers every point inside it (ElementAt), remembers the child a
// press went to and gives it the release. Releasing the Delete button sends
// kSmartCrateRemoveRule with the row as sender; the editor then retires the
// row, so nothing of it is touched after that send.
//
// Threads: GUI thread only.
class CGUISmartCrateRule : public CGUIHorizontalFlowContainer {
public:
    static constexpr int32_t kFieldMenuWidth = 200;
    static constexpr int32_t kOperatorMenuWidth = 150;
    static constexpr int32_t kValueBoxWidth = 200;
    static constexpr int32_t kControlHeight = 20;
    static constexpr int32_t kHeight = 28;
    // The row's width: this plus the first dimension of the skin image
    // "bMinusPitchOff.png", read when the row is made.
    static constexpr int32_t kWidthBeforeImage = 574;
    // A bpm rule above this value is not made.
    static constexpr uint32_t kMaxBpm = 10000;

    // A new row: "added", "before" and today's date.
    CGUISmartCrateRule();
    // A row showing a stored rule.
    explicit CGUISmartCrateRule(const CSmartCrateRule& rule);
    ~CGUISmartCrateRule() override;

    // The rule the controls describe (after NormaliseValue); none for an
    // empty text field, a bpm above kMaxBpm or a date that does not read.
    std::unique_ptr<CSmartCrateRule> MakeRule();
    // The controls show the rule (the field menu stays at "added" for a
    // column no field has).
    void ShowRule(const CSmartCrateRule& rule);
    void NormaliseValue();

    const SmartCrateField& CheckedField() const;
    // Index of the checked operator in the field's list.
    int32_t CheckedOperatorIndex() const;
    std::u16string FieldText() const;
    std::u16string OperatorText() const;
    std::u16string ValueText() const;
    bool IsValueShown() const;

    CGUIPopupMenu* GetFieldMenu() const { return m_fieldMenu; }
    CGUIPopupMenu* GetOperatorMenu() const { return m_operatorMenu; }
    CGUIEditBox* GetValueBox() const { return m_valueBox; }
    CGUIButton* GetDeleteButton() const { return m_deleteButton; }

    // Element.
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }
    CGUIElement* ElementAt(const SGUIPoint* point) override;
    bool HasInputFocus() const override;
    // A child that changed size: the row lays out again at once (it is
    // drawn by the editor, not by a layout pass).
    void ChildLayoutChanged(bool flag) override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    void CreateControls();
    void FillFieldMenu();
    void FillOperatorMenu();
    void OnOperatorChosen();
    void LoadRule(const CSmartCrateRule& rule);
    void CheckOperator(ESmartCrateOperator op);
    void Place();
    void Subscribe();
    void SetValue(const std::u16string& text);

    CGUIPopupMenu* m_fieldMenu = nullptr;    // children, owned by the container
    CGUIPopupMenu* m_operatorMenu = nullptr;
    CGUIEditBox* m_valueBox = nullptr;
    CGUIButton* m_deleteButton = nullptr;
    bool m_focused = false;
    // The operator list the operator menu was last filled from.
    const SmartCrateOperatorEntry* m_operators = nullptr;
    bool m_fieldChanged = true;
    int32_t m_width = kWidthBeforeImage;
};
