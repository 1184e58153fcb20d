/*
 * Edits a smart crate's rules in a modal box and writes them back only on save. A message opens
 * the editor, LoadRules turns the crate's rules into rows, and input then changes rows and check
 * boxes while the crate stays untouched. Close(true) reads the rows back through SaveToCrate
 * before letting go of them. Rows dropped during input wait in m_retired until the redraw task
 * runs Update, which deletes them and repaints what is marked changed. Popup, router and parent
 * links taken in Open are given back in Close, so the two must be changed together.
 */
#include "gui/library/crates/GUISmartCrateEditPopup.h"

#include "gui/library/crates/GUISmartCrateRule.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIScrolledWindow.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/SkinImages.h"
#include "library/CrateManager.h"
#include "library/SmartCrate.h"
#include "platform/KeyCodes.h"

#include <algorithm>

namespace {

// The constructor registers and the destructor unregisters by this one list, so a new message
// needs an entry here as well as a case in OnMessage.
constexpr int32_t kEditorMessages[] = {kSmartCratePopup, kSmartCrateDataPopup, kSmartCrateRulePopup,
                                       kSmartCrateRemoveRule, kUpdateColors};
constexpr int32_t kMargin = 10;
constexpr int32_t kTitleWidth = 200;
constexpr int32_t kTitleHeight = 16;
constexpr int32_t kAddRuleRowHeight = 16;
// The rules panel's scrolling: wheel and drag speeds, and the drag delay.
constexpr double kPanelHorizontalSpeed = 0.5;
constexpr double kPanelVerticalSpeed = 0.2;
constexpr int32_t kPanelScrollDelay = 50;

std::unique_ptr<CGUIButton> MakeButton(const char16_t* off, const char16_t* on)
{
    return std::make_unique<CGUIButton>(off, on, nullptr, u"kRGBPanelBackground");
}

int32_t Width(const CGUIElement& element) { return element.GetRect().right - element.GetRect().left; }
int32_t Height(const CGUIElement& element) { return element.GetRect().bottom - element.GetRect().top; }

} // namespace

CGUISmartCrateEditPopup::CGUISmartCrateEditPopup()
{
    // The image width is added to both widths, so the panel stays 20 narrower than the box, one
    // kMargin on each side: 604 and 584 when the image is not found.
    const CSkinImage* image = FindSkinImage(u"bMinusPitchOff.png");
    const int32_t imageWidth = image ? image->width : 0;
    m_width = kWidthBeforeImage + imageWidth;
    m_rulesWidth = kRulesWidthBeforeImage + imageWidth;

    SGUIAttributes titleLook;
    titleLook.Add(u"background", u"kRGBPanelBackground");
    titleLook.Add(u"message_color", u"kRGBText");
    titleLook.Add(u"message", kTitle);
    m_title = std::make_unique<CGUIMessageBox>(titleLook.Count(), titleLook.Names(), titleLook.Values());
    m_title->SetSize(kTitleWidth, kTitleHeight);

    m_save = MakeButton(u"bLibrary_SmartCrates_Save_OFF.png", u"bLibrary_SmartCrates_Save_ON.png");
    m_save->SetMomentary(true);
    m_cancel = MakeButton(u"bLibrary_SmartCrates_Cancel_OFF.png", u"bLibrary_SmartCrates_Cancel_ON.png");
    m_addRule = MakeButton(u"bLibrary_SmartCrates_AddRule_OFF.png", u"bLibrary_SmartCrates_AddRule_ON.png");
    m_addRule->SetMomentary(true);
    m_matchAll = MakeButton(u"cbLibrary_SmartCrates_MatchAll_OFF.png", u"cbLibrary_SmartCrates_MatchAll_ON.png");
    m_liveUpdate = MakeButton(u"cbLibrary_SmartCrates_LiveUpdate_OFF.png", u"cbLibrary_SmartCrates_LiveUpdate_ON.png");
    m_matchAll->SetOn(true);
    m_liveUpdate->SetOn(true);

    m_rulesWindow = std::make_unique<CGUIScrolledElementWindow>();
    m_rulesWindow->SetMinContentHeight(kRulesHeight);
    m_rulesWindow->SetSize(m_rulesWidth, kRulesHeight);
    m_rulesPanel = std::make_unique<CGUIPanel>(CBigRect(0, kRulesHeight, 0, m_rulesWidth));
    m_rulesPanel->AddVerticalScrollBar();
    m_rulesPanel->SetScrolledWindow(m_rulesWindow.get());
    m_rulesPanel->SetAutoScrollSpeeds(kPanelHorizontalSpeed, kPanelVerticalSpeed);
    m_rulesPanel->SetAutoScrollDelay(kPanelScrollDelay);
    ReadColors();

    m_popup.SetContent(this);
    m_rect = CBigRect(0, kHeight, 0, m_width);
    m_visible = false;
    // Receivers are registered once the controls exist, because kUpdateColors leads to ReadColors,
    // which uses m_rulesWindow.
    for (int32_t id : kEditorMessages)
        RegisterMessageReceiver(id, this);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddKeyboardFocusElement(this, false);
}

// Cuts the paths back to this object before its parts go: messages, redraw task, popup, router and
// keyboard focus. The rows are freed after that, while m_rulesWindow still exists to have them
// removed from it.
CGUISmartCrateEditPopup::~CGUISmartCrateEditPopup()
{
    for (int32_t id : kEditorMessages)
        UnregisterMessageReceiver(id, this);
    m_redraw.Stop();
    if (m_popup.IsOpen()) {
        m_popup.SetContent(nullptr);
        m_popup.Close();
    }
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        if (router->GetDragElement() == this)
            router->SetActiveDragElement(nullptr);
        router->Forget(this);
    }
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
    RemoveAllRows();
    m_retired.clear();
    // The panel goes first (it lets go of the window), then the window.
    m_rulesPanel.reset();
    m_rulesWindow.reset();
}

// Open attaches and Close detaches exactly these. Draw, PlaceChildren and the mouse methods name
// the controls themselves, so a new control has to be added there too.
std::vector<CGUIElement*> CGUISmartCrateEditPopup::Children() const
{
    return {m_title.get(), m_matchAll.get(), m_addRule.get(), m_save.get(),
            m_cancel.get(), m_liveUpdate.get(), m_rulesPanel.get()};
}

void CGUISmartCrateEditPopup::ReadColors()
{
    m_borderColor = NamedColor(u"kRGBBackground");
    m_panelColor = NamedColor(u"kRGBPanelBackground");
    m_rulesWindow->SetBackgroundColor(m_borderColor);
}

bool CGUISmartCrateEditPopup::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kSmartCratePopup:
        // Null data means a new crate, which SaveToCrate makes only when the user saves.
        Open(static_cast<CSmartCrate*>(data));
        return false;
    case kSmartCrateDataPopup:
    case kSmartCrateRulePopup:
        // A row changed its field or operator (the row reacts too): drawn
        // on the next update, after every receiver had it.
        m_needsDraw = true;
        return false;
    case kSmartCrateRemoveRule:
        for (const auto& row : m_rows) {
            // The row sends itself as the sender, so pointer equality finds it. Retiring changes
            // m_rows, which is why the loop is left at once.
            if (row.get() == sender) {
                RetireRow(row.get());
                m_needsDraw = true;
                return true;
            }
        }
        return false;
    case kUpdateColors:
        ReadColors();
        m_needsDraw = true;
        return false;
    default:
        return false;
    }
}

// ---- Opening and closing ----

void CGUISmartCrateEditPopup::Open(CSmartCrate* crate)
{
    // An editor already open ignores the request, so a second message cannot swap the crate under
    // unsaved edits.
    CBigRect area;
    if (m_popup.IsOpen() || !GetLayoutArea(area))
        return;
    m_crate = crate;
    LoadRules();
    // MouseUp decides what to do by which button is on, so a state left from the last use would
    // make the first release add, save or cancel.
    m_addRule->SetOn(false);
    m_save->SetOn(false);
    m_cancel->SetOn(false);
    const int32_t centreX = area.left + (area.right - area.left) / 2;
    const int32_t centreY = area.top + (area.bottom - area.top) / 2;
    PlaceChildren(CBigRect(centreY - kHeight / 2, centreY + kHeight / 2, centreX - m_width / 2, centreX + m_width / 2));
    m_popup.Open(m_rect);
    DrawNow();
    // The editor takes every press and key; the element that had them
    // gets them back when it closes.
    if (CGUIInputRouter* router = GetGUIInputRouter())
        m_previousModal = router->SetActiveDragElement(this);
    DrawNow();
    AttachToParent(nullptr);
    for (CGUIElement* child : Children())
        child->AttachToParent(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocusTo(this);
    m_redraw.Start();
}

// Replaces the rows with one for each rule of the crate, up to kMaxRows; later rules get no row.
void CGUISmartCrateEditPopup::LoadRules()
{
    RemoveAllRows();
    if (!m_crate)
        return; // the check boxes keep the states they had
    m_matchAll->SetOn(m_crate->IsMatchAll());
    m_liveUpdate->SetOn(m_crate->IsLiveUpdate());
    // VisitRules holds the crate's rule lock for the whole walk.
    m_crate->VisitRules([&](const CSmartCrateRule& rule) {
        if (m_rows.size() < static_cast<size_t>(kMaxRows))
            AddRow(std::make_unique<CGUISmartCrateRule>(rule));
    });
}

// m_rows owns the row and the window gets only a plain pointer, so a row must be removed from the
// window before it is deleted. Callers check kMaxRows themselves.
void CGUISmartCrateEditPopup::AddRow(std::unique_ptr<CGUISmartCrateRule> row)
{
    m_rulesWindow->AddChild(row.get());
    m_rows.push_back(std::move(row));
    m_rulesPanel->SetSize(Width(*m_rulesPanel), Height(*m_rulesPanel)); // the bar follows the content
    m_needsDraw = true;
}

// Takes a row out of the list but keeps it alive in m_retired, because the row's own MouseUp is
// still running when its remove message arrives.
void CGUISmartCrateEditPopup::RetireRow(CGUISmartCrateRule* row)
{
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& held) { return held.get() == row; });
    if (it == m_rows.end())
        return;
    m_rulesWindow->RemoveChild(row);
    row->Hide();
    m_retired.push_back(std::move(*it));
    m_rows.erase(it);
    m_rulesPanel->SetSize(Width(*m_rulesPanel), Height(*m_rulesPanel));
}

// Deletes the rows on the spot, where RetireRow and Close only set them aside. It must not run
// inside a row's own call, or the row would return into freed memory.
void CGUISmartCrateEditPopup::RemoveAllRows()
{
    for (const auto& row : m_rows)
        m_rulesWindow->RemoveChild(row.get());
    m_rows.clear();
}

void CGUISmartCrateEditPopup::PlaceChildren(const CBigRect& r)
{
    m_rect = r;
    const int32_t x0 = r.left + kMargin;
    m_title->MoveTo(x0, r.top + kMargin);
    // y walks down the box, adding the height of what was placed and a margin. With the box's top
    // at 135 and a title 16 high, the Match All box lands at 171.
    int32_t y = r.top + Height(*m_title) + 2 * kMargin;
    m_matchAll->MoveTo(r.right - Width(*m_matchAll) - kMargin, y);
    y += Height(*m_matchAll) + kMargin;
    m_rulesPanel->MoveTo(x0, y);
    y += Height(*m_rulesPanel) + kMargin;
    m_addRule->MoveTo(x0, y);
    y += kAddRuleRowHeight + kMargin;
    m_liveUpdate->MoveTo(x0, y);
    const int32_t panelWidth = Width(*m_rulesPanel);
    // Both buttons are set from the panel's right edge: Cancel ends there and Save ends one margin
    // left of Cancel. With r.left 98, a panel 584 wide and buttons 60 wide, Cancel spans 632 to
    // 692 and Save 562 to 622.
    m_cancel->MoveTo(r.left + panelWidth - Width(*m_cancel) + kMargin, y);
    m_save->MoveTo(r.left + panelWidth - Width(*m_cancel) - Width(*m_save), y);
    SetVisible(true);
}

// Makes a crate first when the editor was opened without one. The old rules are cleared and
// rebuilt from the rows, in row order.
CSmartCrate* CGUISmartCrateEditPopup::SaveToCrate()
{
    if (!m_crate) {
        CCrateManager* crates = GetCrateManager();
        m_crate = crates ? crates->NewSmartCrate() : nullptr;
        PostInternalMessage(kChangedCrates, nullptr, nullptr);
        if (!m_crate)
            return nullptr;
    }
    m_crate->SetMatchAll(m_matchAll->IsOn());
    m_crate->SetLiveUpdate(m_liveUpdate->IsOn());
    m_crate->ClearRules();
    m_crate->StopLiveUpdate();
    // MakeRule also tidies the row's value. A row that yields no rule, such as a title left empty,
    // is skipped without stopping the save.
    for (const auto& row : m_rows) {
        if (std::unique_ptr<CSmartCrateRule> rule = row->MakeRule())
            m_crate->AddRule(rule);
    }
    // The crate's file is written afresh with the new rules.
    m_crate->MarkChanged();
    return m_crate;
}

void CGUISmartCrateEditPopup::Close(bool save)
{
    // Saving comes first because the steps below clear m_crate and empty m_rows.
    if (save) {
        if (CSmartCrate* crate = SaveToCrate())
            PostInternalMessage(kRefreshSmartCrateDelayed, crate, this);
    }
    if (m_popup.IsOpen()) {
        // The popup gives its place back to the main layer; the content
        // update below is ours.
        m_popup.SetContent(nullptr);
        m_popup.Close();
        m_popup.SetContent(this);
    }
    // The input goes back to the earlier modal element only if the editor still holds it;
    // otherwise another element has taken over and keeps it.
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        if (router->GetDragElement() == this)
            router->SetActiveDragElement(m_previousModal);
        else if (router->GetMouseTarget() == this)
            router->SetMouseTarget(nullptr);
    }
    m_previousModal = nullptr;
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->MoveFocus(true);
    CGUIElement::SetVisible(false);
    m_crate = nullptr;
    for (CGUIElement* child : Children())
        child->DetachFromParent(nullptr);
    DetachFromParent(nullptr);
    // Rows go on the next update: Close may run inside a row's own call.
    for (const auto& row : m_rows)
        m_rulesWindow->RemoveChild(row.get());
    // Close does not stop the redraw task: its next Update frees these rows and only then stops
    // it.
    for (auto& row : m_rows)
        m_retired.push_back(std::move(row));
    m_rows.clear();
    m_needsDraw = false;
}

// ---- Drawing ----

void CGUISmartCrateEditPopup::DrawNow()
{
    if (m_popup.IsOpen())
        Draw();
}

void CGUISmartCrateEditPopup::Draw()
{
    if (!m_popup.IsOpen())
        return;
    // Entering and leaving the popup layer must stay paired, so nothing may return between them.
    m_popup.EnterPopupLayer();
    CGUIPopupWindow::FillDialogBox(m_rect, m_borderColor, m_panelColor);
    m_title->Draw();
    m_matchAll->Draw();
    m_addRule->Draw();
    m_save->Draw();
    m_cancel->Draw();
    m_liveUpdate->Draw();
    m_rulesPanel->Draw();
    m_popup.LeavePopupLayer(&m_rect);
    m_dirty = false;
    m_needsDraw = false;
}

void CGUISmartCrateEditPopup::Update()
{
    // The redraw task calls this outside the rows' own calls, so retired rows can be deleted here.
    // It comes before the open check because Close leaves rows behind too.
    m_retired.clear();
    if (!m_popup.IsOpen()) {
        m_redraw.Stop();
        return;
    }
    if (m_needsDraw || m_dirty || m_rulesPanel->IsDirty() || m_rulesWindow->IsDirty())
        Draw();
}

// ---- Input ----

bool CGUISmartCrateEditPopup::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (!HitTestRect(point)) {
        Close(false);
        return false;
    }
    // The first control hit takes the press. Add Rule, Save and Cancel do their work only on the
    // release, in MouseUp.
    if (m_rulesPanel->HitTestRect(point))
        m_rulesPanel->MouseDown(point, modifiers);
    else if (m_addRule->HitTestRect(point) && !m_addRule->IsDisabled())
        m_addRule->MouseDown(point, modifiers);
    else if (m_save->HitTestRect(point) && !m_save->IsDisabled())
        m_save->MouseDown(point, modifiers);
    else if (m_cancel->HitTestRect(point) && !m_cancel->IsDisabled())
        m_cancel->MouseDown(point, modifiers);
    else if (m_matchAll->HitTestRect(point))
        m_matchAll->MouseDown(point, modifiers);
    else if (m_liveUpdate->HitTestRect(point))
        m_liveUpdate->MouseDown(point, modifiers);
    DrawNow();
    return true;
}

bool CGUISmartCrateEditPopup::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    // The button that is on decides, not where the mouse is let go. With none of the three on, the
    // release goes to the panel and its rows.
    if (m_addRule->IsOn()) {
        m_addRule->MouseUp(point, modifiers);
        if (m_rows.size() < static_cast<size_t>(kMaxRows))
            AddRow(std::make_unique<CGUISmartCrateRule>());
        m_dirty = true;
    } else if (m_save->IsOn()) {
        m_save->MouseUp(point, modifiers);
        Close(true);
    } else if (m_cancel->IsOn()) {
        m_cancel->MouseUp(point, modifiers);
        Close(false);
    } else {
        m_rulesPanel->MouseUp(point, modifiers);
    }
    DrawNow();
    return true;
}

bool CGUISmartCrateEditPopup::MouseMove(const SGUIPoint* point)
{
    if (m_rulesPanel->MouseMove(point))
        DrawNow();
    return false;
}

bool CGUISmartCrateEditPopup::MouseWheel(const SGUIPoint* point, int32_t delta)
{
    if (m_rulesPanel->HitTestRect(point)) {
        m_rulesWindow->MouseWheel(point, delta);
        DrawNow();
    }
    return true;
}

bool CGUISmartCrateEditPopup::RowHasInputFocus() const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [](const auto& row) { return row->HasInputFocus(); });
}

bool CGUISmartCrateEditPopup::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    // Typing in a value box must not trigger the shortcuts, so a focused row takes the key first.
    // Enter there ends the typing through kEditBoxReturn, and only another Enter saves.
    if (RowHasInputFocus())
        m_rulesWindow->KeyDown(key, modifiers, typed);
    else if (key == platform::kKeyEscape)
        Close(false);
    else if (key == platform::kKeyEnter)
        Close(true);
    DrawNow();
    return true;
}

bool CGUISmartCrateEditPopup::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    // The same check lets a Y or N be typed into a value instead of closing the editor.
    if (RowHasInputFocus())
        m_rulesWindow->Char(character, modifiers, typed);
    else if (character == u'Y' || character == u'y')
        Close(true);
    else if (character == u'N' || character == u'n')
        Close(false);
    DrawNow();
    return true;
}

// ---- Start-up ----

void InstallSmartCrateEditor()
{
    // Only the factory is stored here; the editor and its receivers come to exist when the factory
    // is called.
    SetSmartCrateEditorFactory([]() -> std::unique_ptr<ISmartCrateEditor> {
        return std::make_unique<CGUISmartCrateEditPopup>();
    });
}
