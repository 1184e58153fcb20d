/*
 * Shows one smart crate rule as a row of field menu, operator menu and value box, and turns the
 * row back into a rule. The chosen field drives the rest: FillOperatorMenu lists its operators,
 * OnOperatorChosen gives it a starting value, and MakeRule picks the rule class by its kind. Rows
 * share the same messages, so OnMessage tells them apart by the sender, and a press on one row
 * takes the focus from the others. Values are tidied when the focus leaves and again before a rule
 * is made.
 */
#include "gui/library/crates/GUISmartCrateRule.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/KeyCodes.h"

#include <algorithm>

namespace {

constexpr int32_t kRowMessages[] = {kSmartCrateDataPopup, kSmartCrateRulePopup, kSmartCrateFocusOnRule,
                                    kEditBoxReturn};
constexpr int32_t kPadding = 4;
constexpr int32_t kGap = 4;
constexpr int32_t kDigitsKept = 4;
constexpr const char16_t* kRowColor = u"kRGBLeftDeckText";
// A date function that returns this text counts as having given no date, so results are compared
// with it before they are shown.
constexpr const char16_t* kNoDateText = u"NOT IMPLEMENTED";

// The first dimension of the image the editor's widths are measured by.
int32_t MeasureImageWidth()
{
    const CSkinImage* image = FindSkinImage(u"bMinusPitchOff.png");
    return image ? image->width : 0;
}

// Today's date in the user's short format; empty when it cannot be made.
std::u16string TodayText()
{
    std::u16string today = GetCurrentDateText();
    return today == kNoDateText ? std::u16string() : today;
}

// The first `count` characters '0'-'9' of the text, in order.
std::u16string LeadingDigitsOnly(const std::u16string& text, size_t count)
{
    // The digits need not be adjacent: "19-95" with a count of 4 gives "1995".
    std::u16string digits;
    for (char16_t c : text) {
        if (digits.size() == count)
            break;
        if (c >= u'0' && c <= u'9')
            digits.push_back(c);
    }
    return digits;
}

// The decimal number at the start of the text (0 when it starts with no
// digit); above `cap` it stops counting at cap + 1.
uint64_t LeadingNumber(const std::string& text, uint64_t cap)
{
    // Checking after each digit keeps the value near the cap, so a long run of digits cannot
    // overflow it. With a cap of 999, "12345" goes 1, 12, 123, 1234 and returns 1000, while "128x"
    // returns 128.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > cap)
            return cap + 1;
    }
    return value;
}

} // namespace

// Starts a row on the first field with its first operator and starting value. In both constructors
// Subscribe comes last, so no message reaches the row while its controls are being built.
CGUISmartCrateRule::CGUISmartCrateRule()
{
    CreateControls();
    FillOperatorMenu();
    OnOperatorChosen();
    AttachToParent(nullptr);
    Subscribe();
}

CGUISmartCrateRule::CGUISmartCrateRule(const CSmartCrateRule& rule)
{
    CreateControls();
    ShowRule(rule);
    AttachToParent(nullptr);
    Subscribe();
}

CGUISmartCrateRule::~CGUISmartCrateRule()
{
    for (int32_t id : kRowMessages)
        UnregisterMessageReceiver(id, this);
    DetachFromParent(nullptr);
    // The layout container deletes the four children.
}

void CGUISmartCrateRule::Subscribe()
{
    for (int32_t id : kRowMessages)
        RegisterMessageReceiver(id, this);
}

void CGUISmartCrateRule::CreateControls()
{
    m_operators = nullptr; // the text list is taken below as the first change
    m_fieldChanged = true;
    m_width = kWidthBeforeImage + MeasureImageWidth();

    SGUIAttributes look;
    look.Add(u"background", kRowColor);
    ApplyAttributes(look);
    SetPadding(kPadding, kPadding);
    SetGaps(kGap, kGap);
    SetHAlign(kAlignStart);
    SetVAlign(kAlignFill);
    SetResizable(false, false);

    m_fieldMenu = new CGUIPopupMenu();
    m_fieldMenu->SetOneOnly(true);
    m_fieldMenu->SetRenderMode(0);
    m_fieldMenu->SetEvent(kSmartCrateDataPopup);
    m_fieldMenu->SetSize(kFieldMenuWidth, kControlHeight);
    FillFieldMenu();

    m_operatorMenu = new CGUIPopupMenu();
    m_operatorMenu->SetOneOnly(true);
    m_operatorMenu->SetRenderMode(0);
    m_operatorMenu->SetEvent(kSmartCrateRulePopup);
    m_operatorMenu->SetSize(kOperatorMenuWidth, kControlHeight);

    m_valueBox = new CGUIEditBox();
    m_valueBox->SetColors(0xFFFFFF, 0x000000, 0xFFFFFF, NamedColor(kRowColor), NamedColor(kRowColor), 0xFFFFFF);
    m_valueBox->SetBounds(0, 0, kValueBoxWidth, kControlHeight);
    m_valueBox->SetFocused(false);

    m_deleteButton = new CGUIButton(u"bLibrary_SmartCrates_Delete_OFF.png", u"bLibrary_SmartCrates_Delete_ON.png",
                                    nullptr, kRowColor);

    for (CGUIElement* child : {static_cast<CGUIElement*>(m_fieldMenu), static_cast<CGUIElement*>(m_operatorMenu),
                               static_cast<CGUIElement*>(m_valueBox), static_cast<CGUIElement*>(m_deleteButton)})
        AddChild(child);
    Place();
}

// Keeps the row's position and forces its fixed size again, so a change in a child's layout does
// not stretch it.
void CGUISmartCrateRule::Place()
{
    const CBigRect r = GetRect();
    SetBounds(r.left, r.top, m_width, kHeight);
}

void CGUISmartCrateRule::ChildLayoutChanged(bool)
{
    Place();
    m_dirty = true;
}

void CGUISmartCrateRule::FillFieldMenu()
{
    m_fieldMenu->RemoveAllItems();
    bool first = true;
    for (const SmartCrateField& field : SmartCrateFields()) {
        m_fieldMenu->AddItem(field.text, first);
        first = false;
    }
}

// Falls back to the first field when nothing valid is selected; the field table must therefore not
// be empty.
const SmartCrateField& CGUISmartCrateRule::CheckedField() const
{
    const std::vector<SmartCrateField>& fields = SmartCrateFields();
    const int32_t index = m_fieldMenu->GetSelectedIndex();
    return fields[index >= 0 && static_cast<size_t>(index) < fields.size() ? static_cast<size_t>(index) : 0];
}

// Clamps the selection to the field's operators: with three of them, -1 becomes 0 and 5 becomes 2.
// With none it still returns 0, so callers check operatorCount before they index.
int32_t CGUISmartCrateRule::CheckedOperatorIndex() const
{
    const int32_t index = m_operatorMenu->GetSelectedIndex();
    return std::clamp(index, 0, std::max(0, CheckedField().operatorCount - 1));
}

std::u16string CGUISmartCrateRule::FieldText() const { return CheckedField().text; }

std::u16string CGUISmartCrateRule::OperatorText() const
{
    const SmartCrateField& field = CheckedField();
    return field.operatorCount > 0 ? field.operators[CheckedOperatorIndex()].menuText : u"";
}

std::u16string CGUISmartCrateRule::ValueText() const { return m_valueBox->Text(); }

bool CGUISmartCrateRule::IsValueShown() const { return m_valueBox->IsVisible(); }

// Rebuilds the menu for the chosen field with the first operator selected. It must run before
// OnOperatorChosen, which relies on m_fieldChanged.
void CGUISmartCrateRule::FillOperatorMenu()
{
    m_operatorMenu->RemoveAllItems();
    const SmartCrateField& field = CheckedField();
    // Table addresses are compared, not contents. Two fields that share one table do not count as
    // a change, so a typed value survives a switch between them.
    if (field.operators != m_operators) {
        m_operators = field.operators;
        m_fieldChanged = true;
    }
    for (int32_t i = 0; i < field.operatorCount; ++i)
        m_operatorMenu->AddItem(field.operators[i].menuText, i == 0);
    m_dirty = true;
}

void CGUISmartCrateRule::OnOperatorChosen()
{
    // Every operator of the table takes a value: the box is shown.
    m_valueBox->Show();
    // The starting value is set once per change of operator table; choosing another operator
    // afterwards keeps what the user typed.
    if (m_fieldChanged) {
        m_fieldChanged = false;
        const SmartCrateField& field = CheckedField();
        if (field.column == kColumnBpmRounded) {
            SetValue(u"100");
        } else if (field.column == kColumnYear) {
            SetValue(u"2000");
        } else if (field.kind == ESmartCrateValueKind::Time) {
            const std::u16string today = TodayText();
            if (!today.empty())
                SetValue(today);
        } else {
            SetValue(u"");
        }
    }
    m_dirty = true;
}

// Brings the box to a form MakeRule can read: up to four digits for the BPM and year columns, the
// short date format for times. A date that cannot be read or shown is replaced by today's. Other
// fields stay as typed.
void CGUISmartCrateRule::NormaliseValue()
{
    const SmartCrateField& field = CheckedField();
    if (field.column == kColumnBpmRounded || field.column == kColumnYear) {
        SetValue(LeadingDigitsOnly(m_valueBox->Text(), kDigitsKept));
    } else if (field.kind == ESmartCrateValueKind::Time) {
        const int64_t date = ParseDateText(m_valueBox->Text());
        const std::u16string shown = date != 0 ? FormatDateText(date) : std::u16string();
        if (date != 0 && shown != kNoDateText)
            SetValue(shown);
        else
            SetValue(TodayText());
    }
    m_dirty = true;
}

// Returns null when the row cannot make a rule, which SaveToCrate takes as a row to skip. Tidying
// comes first, so the checks below work on the text the box then shows.
std::unique_ptr<CSmartCrateRule> CGUISmartCrateRule::MakeRule()
{
    NormaliseValue();
    const SmartCrateField& field = CheckedField();
    const int32_t index = CheckedOperatorIndex();
    // Catches a field without operators, for which CheckedOperatorIndex still gives 0.
    if (index >= field.operatorCount)
        return nullptr;
    const ESmartCrateOperator op = field.operators[index].op;
    const std::u16string& text = m_valueBox->Text();
    switch (field.kind) {
    case ESmartCrateValueKind::Text:
        // Year compares as text and may be empty; the other text fields
        // need a value.
        if (field.column != kColumnYear && text.empty())
            return nullptr;
        return std::make_unique<CSmartCrateStringRule>(field.column, op, text);
    case ESmartCrateValueKind::Number: {
        // A text with no leading digit counts as 0 and still makes a rule; a number above kMaxBpm
        // comes back as kMaxBpm + 1 and makes none.
        const uint64_t value = LeadingNumber(WideToUtf8(text), kMaxBpm);
        if (value > kMaxBpm)
            return nullptr;
        return std::make_unique<CSmartCrateUInt32Rule>(field.column, op, static_cast<uint32_t>(value));
    }
    case ESmartCrateValueKind::Time: {
        const int64_t date = ParseDateText(text);
        if (date == 0)
            return nullptr;
        return std::make_unique<CSmartCrateTimeTRule>(field.column, op, date);
    }
    }
    return nullptr;
}

// The field is selected first because LoadRule reads it back through CheckedField to choose the
// operators and the kind.
void CGUISmartCrateRule::ShowRule(const CSmartCrateRule& rule)
{
    const std::vector<SmartCrateField>& fields = SmartCrateFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].column == rule.GetColumn()) {
            m_fieldMenu->SelectIndex(static_cast<int32_t>(i));
            break;
        }
    }
    LoadRule(rule);
}

// An operator the field does not have leaves the selection as it was, on the first item after
// FillOperatorMenu.
void CGUISmartCrateRule::CheckOperator(ESmartCrateOperator op)
{
    const SmartCrateField& field = CheckedField();
    for (int32_t i = 0; i < field.operatorCount; ++i) {
        if (field.operators[i].op == op) {
            m_operatorMenu->SelectIndex(i);
            return;
        }
    }
}

void CGUISmartCrateRule::LoadRule(const CSmartCrateRule& rule)
{
    FillOperatorMenu();
    const SmartCrateField& field = CheckedField();
    if (field.column != rule.GetColumn())
        return; // a column no field has: the row stays as the menus made it
    switch (field.kind) {
    case ESmartCrateValueKind::Text:
        // In all three cases OnOperatorChosen writes the field's starting value and clears
        // m_fieldChanged, and only then does the rule's own value replace it. The other way round,
        // the starting value would overwrite the loaded one. A rule whose class does not match the
        // field's kind sets neither operator nor value.
        if (const auto* text = dynamic_cast<const CSmartCrateStringRule*>(&rule)) {
            CheckOperator(rule.GetOperator());
            OnOperatorChosen();
            SetValue(text->GetText());
        }
        break;
    case ESmartCrateValueKind::Number:
        if (const auto* number = dynamic_cast<const CSmartCrateUInt32Rule*>(&rule)) {
            CheckOperator(rule.GetOperator());
            OnOperatorChosen();
            SetValue(Utf8ToWide(std::to_string(static_cast<int32_t>(number->GetValue()))));
        }
        break;
    case ESmartCrateValueKind::Time:
        if (const auto* time = dynamic_cast<const CSmartCrateTimeTRule*>(&rule)) {
            CheckOperator(rule.GetOperator());
            OnOperatorChosen();
            const std::u16string shown = FormatDateText(time->GetTime());
            if (shown != kNoDateText)
                SetValue(shown);
        }
        break;
    }
}

// The box's text; a row without the focus shows it with no selection,
// the caret at its end.
void CGUISmartCrateRule::SetValue(const std::u16string& text)
{
    m_valueBox->SetText(text);
    // The End key goes straight to the box, because the row's own KeyDown drops keys while the box
    // has no focus.
    if (!m_focused)
        m_valueBox->KeyDown(platform::kKeyEnd, 0, nullptr);
}

// ---- Focus and input ----

CGUIElement* CGUISmartCrateRule::ElementAt(const SGUIPoint* point) { return HitTestRect(point) ? this : nullptr; }

bool CGUISmartCrateRule::HasInputFocus() const { return m_valueBox->HasInputFocus(); }

bool CGUISmartCrateRule::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // Sent before the press is passed on, so the box already has the focus when the press arrives.
    // The other rows get the message too and drop theirs, so at most one row stays focused.
    if (!m_focused && HitTestRect(point))
        SendInternalMessage(kSmartCrateFocusOnRule, nullptr, this);
    return CGUIHorizontalFlowContainer::MouseDown(point, modifiers);
}

bool CGUISmartCrateRule::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    if (m_deleteButton->IsOn()) {
        // The base class does not see this release, so the captured child is cleared here.
        m_captured = nullptr;
        m_deleteButton->MouseUp(point, modifiers);
        // The editor retires this row on the message: nothing of it is
        // touched afterwards.
        SendInternalMessage(kSmartCrateRemoveRule, nullptr, this);
        return true;
    }
    return CGUIHorizontalFlowContainer::MouseUp(point, modifiers);
}

bool CGUISmartCrateRule::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    return m_valueBox->HasInputFocus() ? m_valueBox->KeyDown(key, modifiers, typed) : false;
}

bool CGUISmartCrateRule::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    return m_valueBox->HasInputFocus() ? m_valueBox->Char(character, modifiers, typed) : false;
}

void CGUISmartCrateRule::SetFocused(bool focused)
{
    // Only a row that really loses the focus is tidied. m_focused is still true at this point, so
    // SetValue does not send the End key yet.
    if (m_focused && !focused)
        NormaliseValue();
    m_focused = focused;
    m_valueBox->SetFocused(focused);
    m_dirty = true;
}

bool CGUISmartCrateRule::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kSmartCrateDataPopup:
        // The other rows' menus use the same message, so a foreign sender is ignored.
        if (sender != m_fieldMenu)
            return false;
        FillOperatorMenu();
        OnOperatorChosen();
        return true;
    case kSmartCrateRulePopup:
        if (sender != m_operatorMenu)
            return false;
        OnOperatorChosen();
        return true;
    case kSmartCrateFocusOnRule:
        if (sender == this) {
            SetFocused(true);
        } else {
            SetFocused(false);
            // The selection collapses to the end of the text.
            SetValue(m_valueBox->Text());
        }
        return true;
    case kEditBoxReturn:
        if (sender != m_valueBox && data != m_valueBox)
            return false;
        // Return ends the typing: the value is cleaned up and the row lets
        // go of the keys, so that the editor's own keys work again (a press
        // on the row takes them back).
        SetFocused(false);
        // Runs with m_focused false, so a rewritten value also gets its caret moved to the end,
        // which the pass inside SetFocused did not do.
        NormaliseValue();
        return false;
    default:
        return CGUIHorizontalFlowContainer::OnMessage(id, data, sender);
    }
}
