/*
 * Implements a selectable list of fixed-height text rows with in-place renaming, and a panel that
 * gives the list a scrollbar and a minimum size. Input handlers turn a key or a pointer position
 * into a row index, SelectIndex stores it, and Send reports the outcome to the owner as a message
 * carrying that index. A rename borrows one shared edit box: BeginEditSelected lays it over the
 * selected row, key and character input is passed on to it, and EndEdit writes the text back or
 * drops it. Row storage is reached under m_rowsLock, while FitToItems derives the content
 * rectangle that drawing, hit testing and the scrollbars rely on.
 */
#include "gui/toolkit/GUIListBox.h"

#include "core/MessageBus.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <algorithm>

namespace {

// The edit box's text, selected text, border, background, focused
// background and selection background while a row is renamed.
constexpr uint32_t kEditColors[6] = {0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999};

} // namespace

// ---- CGUIListBoxItem ----

CGUIListBoxItem::CGUIListBoxItem(std::u16string text, int32_t selectedColor, int32_t unselectedColor,
                                 std::unique_ptr<CMIDIPresetInfo> preset, bool renamable)
    : m_text(std::move(text)),
      m_selectedColor(selectedColor),
      m_unselectedColor(unselectedColor),
      m_preset(std::move(preset)),
      m_renamable(renamable)
{
}

bool CGUIListBoxItem::IsReadOnly() const
{
    // A row without a preset counts as writable, because the null test comes first.
    return m_preset && (m_preset->type == CMIDIPresetInfo::kReadOnly || m_preset->type == CMIDIPresetInfo::kBuiltInFirst);
}

std::u16string CGUIListBoxItem::DisplayText() const
{
    if (!IsReadOnly())
        return m_text;
    // The suffix exists only in the returned string. GetText stays bare, so searching and renaming
    // work on the plain name, while measuring and drawing use this longer form.
    return m_text + u" (read only)";
}

// ---- CGUIListBox ----

CGUIListBox::CGUIListBox() : m_editBox(std::make_unique<CGUIEditBox>()), m_builder(std::this_thread::get_id())
{
    SetResizableBoth(true);
    SetFocused(false);
    m_editBox->SetVisible(false);
    if (gKeyboardFocusManager) {
        gKeyboardFocusManager->AddKeyboardFocusElement(this, false);
        // Remembers that registration took place, so the destructor unregisters only a list that
        // was really added.
        m_inFocusList = true;
    }
}

CGUIListBox::~CGUIListBox()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
        m_rows.clear();
    }
    if (m_inFocusList && gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
}

void CGUIListBox::Send(int32_t id)
{
    // An id of 0 means no message is sent. The selected index itself travels in the pointer
    // argument, so a receiver must cast it back to an integer and not dereference it; with no
    // selection it is -1.
    if (id != 0)
        SendInternalMessage(id, reinterpret_cast<void*>(static_cast<intptr_t>(m_selected)), this);
}

void CGUIListBox::AddItem(std::unique_ptr<CGUIListBoxItem> item)
{
    // The list takes ownership of the row, and a null row is ignored.
    if (!item)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
        m_rows.push_back(std::move(item));
    }
    // Runs after the locked block has ended; FitToItems takes the lock itself to measure the rows,
    // including the new one.
    FitToItems();
    m_dirty = true;
}

int32_t CGUIListBox::GetItemCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
    return static_cast<int32_t>(m_rows.size());
}

CGUIListBoxItem* CGUIListBox::GetItem(int32_t index) const
{
    std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
    // An index outside the list, including the -1 of an empty selection, gives null. The returned
    // pointer is still owned by the list and dies with its row, since the lock is released on
    // return.
    if (index < 0 || index >= static_cast<int32_t>(m_rows.size()))
        return nullptr;
    return m_rows[static_cast<size_t>(index)].get();
}

int32_t CGUIListBox::FindItem(const char16_t* text) const
{
    if (!text)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
    // Compares the stored text exactly and returns the first match, so duplicates further down are
    // not reported.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->GetText() == text)
            return static_cast<int32_t>(i);
    return -1;
}

CGUIListBoxItem* CGUIListBox::GetSelectedItem() const { return GetItem(m_selected); }

void CGUIListBox::RemoveItem(CGUIListBoxItem* item)
{
    if (!item)
        return;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
        found = std::any_of(m_rows.begin(), m_rows.end(), [&](const auto& row) { return row.get() == item; });
    }
    // A pointer that is not in the list leaves everything untouched, including a rename in
    // progress.
    if (!found)
        return;
    // The row being renamed cannot take the new name any more.
    if (m_editing && GetSelectedItem() == item)
        EndEdit(false);
    {
        std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
        m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(), [&](const auto& row) { return row.get() == item; }),
                     m_rows.end());
        // Keeps the selection inside the shortened list. With three rows and index 2 selected,
        // removing one leaves size 2, so the selection becomes 1; removing the last remaining row
        // gives -1. No selection message is sent from here.
        if (m_selected >= static_cast<int32_t>(m_rows.size()))
            m_selected = static_cast<int32_t>(m_rows.size()) - 1;
    }
    m_dirty = true;
}

void CGUIListBox::RemoveAllItems()
{
    // The rename is cancelled while its row still exists, before the rows are destroyed.
    if (m_editing)
        EndEdit(false);
    {
        std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
        m_rows.clear();
        m_selected = -1;
    }
    m_dirty = true;
}

void CGUIListBox::SelectIndex(int32_t index, bool scroll)
{
    const int32_t count = GetItemCount();
    // An empty list has no valid index, so the selection becomes -1 and the message goes out even
    // if it was -1 already.
    if (count == 0) {
        m_selected = -1;
        Send(m_messages.selectionChanged);
        return;
    }
    // Callers may pass values past either end. In a list of five rows, 7 becomes 4 and -1 becomes
    // 0. If the clamped index is already selected, nothing is redrawn or sent.
    index = std::clamp(index, 0, count - 1);
    if (index == m_selected)
        return;
    m_selected = index;
    if (scroll && m_vBar) {
        // The scrollbar is given the row's span in the same coordinates as the content rectangle,
        // not an offset from the first row.
        const int32_t top = GetRect().top + index * kRowHeight;
        m_vBar->EnsureVisible(top, top + kRowHeight);
    }
    m_dirty = true;
    Send(m_messages.selectionChanged);
}

// ---- renaming ----

CBigRect CGUIListBox::EditRect() const
{
    const CBigRect content = GetRect();
    // The edit box gives up the text padding and the vertical bar's width, so it does not run
    // under the bar. The width is held at zero or more for very narrow lists. Note that the
    // rectangle arguments go top, bottom, left, right.
    int32_t width = content.right - content.left - kTextPadding;
    if (m_vBar) {
        const CBigRect bar = m_vBar->GetRect();
        width -= bar.right - bar.left;
    }
    const int32_t top = content.top + m_selected * kRowHeight;
    return CBigRect(top, top + kRowHeight, content.left, content.left + std::max(0, width));
}

void CGUIListBox::BeginEditSelected()
{
    CGUIListBoxItem* row = GetSelectedItem();
    if (!row)
        return;
    // Focus goes to the list, not to the edit box, because the list's own KeyDown and Char pass
    // input on during a rename.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocusTo(this);
    m_editing = true;
    const CBigRect r = EditRect();
    m_editBox->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    m_editBox->SetColors(kEditColors[0], kEditColors[1], kEditColors[2], kEditColors[3], kEditColors[4],
                         kEditColors[5]);
    m_editBox->SetText(row->GetText());
    m_editBox->Show();
    if (m_vBar)
        m_vBar->EnsureVisible(r.top, r.bottom);
    m_dirty = true;
}

void CGUIListBox::EndEdit(bool accept)
{
    // Cleared before the message is sent, so a handler that calls back into the list finds it out
    // of rename mode.
    m_editing = false;
    m_editBox->Hide();
    m_dirty = true;
    // Cancelling is the default outcome. Accepting an empty text also ends here: the row keeps its
    // old name and the cancel message is sent. If the selected row is gone, the function returns
    // with no message.
    int32_t message = m_messages.renameCancelled;
    if (accept) {
        m_lastEdited = m_editBox->Text();
        if (!m_lastEdited.empty()) {
            CGUIListBoxItem* row = GetSelectedItem();
            if (!row)
                return;
            row->SetText(m_lastEdited);
            message = m_messages.renameComplete;
        }
    }
    Send(message);
}

// ---- geometry and drawing ----

void CGUIListBox::FitToItems()
{
    int32_t widest = 0;
    int32_t count = 0;
    if (CGUIFont* font = GetFontByIndex(kRowFont)) {
        std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
        for (const auto& row : m_rows)
            widest = std::max(widest, font->MeasureText(row->DisplayText()));
    }
    count = GetItemCount();
    // Computed in 64 bits and capped at half the int32 range, so a huge row count cannot overflow
    // the height. The minimums stretch the content to fill the panel when there are few or short
    // rows.
    const int64_t rowsHeight = static_cast<int64_t>(kRowHeight) * count;
    CBigRect& content = m_rect;
    content.right = content.left + std::max(widest + kTextPadding, m_minContentWidth);
    content.bottom =
        content.top + static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(rowsHeight, m_minContentHeight), INT32_MAX / 2));
    UpdateOwnSurfacePlacement();
    for (CGUIScrollBar* bar : {m_vBar, m_hBar}) {
        if (!bar)
            continue;
        // The content size may just have shrunk, so the scroll position is clamped first and the
        // thumb is then updated from it.
        bar->ClampContent();
        bar->UpdateThumb();
    }
}

void CGUIListBox::DrawRow(const CGUIListBoxItem& item, int32_t index, int32_t y)
{
    const CBigRect content = GetRect();
    // The painted width is capped at kMaxRowWidth even when the content is wider.
    const int32_t width = std::min(content.right - content.left, kMaxRowWidth);
    const CBigRect rowRect(y, y + kRowHeight, content.left, content.left + width);
    const bool selected = index == m_selected;
    const SRGB background = ToRGB(NamedColor(selected ? u"kRGBFocusSelectedBG" : u"kRGBUnselectedBG"));
    SetDrawColor(background);
    FillRectCurrentColor(rowRect);
    const SRGB text =
        ToRGB(GetColorManager().GetColor(selected ? item.GetSelectedColor() : item.GetUnselectedColor()));
    SelectFontByIndex(kRowFont);
    SetTextColors(text, &background);
    CBigRect textRect = rowRect;
    textRect.left += kTextPadding;
    DrawTextInRect(item.DisplayText(), textRect, kRowTextFormat);
}

void CGUIListBox::DrawContent(const CBigRect& clip)
{
    PushClipRect(&clip);
    SetDrawColor(ToRGB(NamedColor(u"kRGBUnselectedBG")));
    FillRectCurrentColor(clip);
    // Refreshes the content rectangle before it is read below, since the row range and positions
    // are computed from it.
    FitToItems();
    const CBigRect content = GetRect();
    const CBigRect view = GetViewRect();
    const int32_t rows = (content.bottom - content.top) / kRowHeight;
    // Only rows touching the clip are drawn. A clip from 2.5 to 5.5 row heights below the content
    // top gives first 2 and last 6, so rows 2 to 5 are painted.
    const int32_t first = std::clamp((clip.top - content.top) / kRowHeight, 0, rows);
    const int32_t last = std::clamp((clip.bottom - content.top) / kRowHeight + 1, 0, rows);
    {
        std::lock_guard<std::recursive_mutex> guard(m_rowsLock);
        // The content can be taller than its rows because of the minimum height, so the range is
        // also limited to rows that exist.
        const int32_t end = std::min(static_cast<int32_t>(m_rows.size()), last);
        for (int32_t i = first; i < end; ++i)
            DrawRow(*m_rows[static_cast<size_t>(i)], i, content.top + i * kRowHeight);
        SetDrawColor(ToRGB(NamedColor(u"kRGBTextDividingLine")));
        // Lines need a second pass: each lies on the top edge of the following row, whose
        // background fill would otherwise cover it. They span the visible width, not the row
        // width.
        for (int32_t i = first; i < end; ++i) {
            const int32_t y = content.top + (i + 1) * kRowHeight;
            MoveDrawPosition(view.left, y);
            DrawLineTo(view.right, y);
        }
    }
    if (m_editing) {
        // The position is recomputed at each draw so the edit box follows its row, and it is drawn
        // last to lie on top of it.
        const CBigRect r = EditRect();
        m_editBox->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
        m_editBox->Draw();
    }
    PushClipRect(nullptr);
    m_dirty = false;
}

void CGUIListBox::Update()
{
    // Changes in the scrollbars or the active edit box are turned into a redraw of the whole list,
    // as DrawContent is what paints the edit box.
    const bool barDirty = (m_vBar && m_vBar->IsDirty()) || (m_hBar && m_hBar->IsDirty());
    if (barDirty || (m_editing && m_editBox->IsDirty()))
        m_dirty = true;
}

// ---- input ----

int32_t CGUIListBox::RowAt(const SGUIPoint* point) const { return (point->y - GetRect().top - kPressOffset) / kRowHeight; }

bool CGUIListBox::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    if (m_editing) {
        // Escape cancels and Enter accepts. Every other key goes to the edit box, and all are
        // reported as handled, so arrows do not move the selection during a rename.
        if (key == platform::kKeyEscape)
            EndEdit(false);
        else if (key == platform::kKeyEnter)
            EndEdit(true);
        else
            m_editBox->KeyDown(key, modifiers, typed);
        return true;
    }
    if (key == platform::kKeyUp || key == platform::kKeyDown) {
        const int32_t count = GetItemCount();
        if (count == 0) {
            SelectIndex(-1, true);
            return true;
        }
        // SelectIndex clamps the step, so Up on row 0 changes nothing. From -1 in a filled list,
        // either arrow lands on row 0.
        SelectIndex(m_selected + (key == platform::kKeyUp ? -1 : 1), true);
        return true;
    }
    // Activation and removal are only announced; the list does not delete the row itself. Both
    // fall through to return false, so the key is reported as unhandled.
    if (key == platform::kKeyEnter)
        Send(m_messages.activate);
    else if ((modifiers & platform::kModifierCtrl) && (key == platform::kKeyDelete || key == platform::kKeyBackspace))
        Send(m_messages.remove);
    return false;
}

bool CGUIListBox::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    if (m_editing)
        m_editBox->Char(character, modifiers, typed);
    return true;
}

bool CGUIListBox::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (!point)
        return false;
    // RowAt does not check bounds, so the result may lie past the last row; SelectIndex clamps it,
    // and a press below the rows selects the last one.
    const int32_t row = RowAt(point);
    if (m_editing) {
        if (row != m_selected) {
            // Pressing on another row accepts the rename and uses up the press, so that row is not
            // selected until the next one.
            EndEdit(true);
            return true;
        }
    } else {
        SelectIndex(row, false);
    }
    return m_editBox->MouseDown(point, modifiers);
}

bool CGUIListBox::MouseMove(const SGUIPoint* point) { return m_editBox->MouseMove(point); }

bool CGUIListBox::MouseUp(const SGUIPoint* point, uint32_t modifiers) { return m_editBox->MouseUp(point, modifiers); }

bool CGUIListBox::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    if (!m_renameOnDoubleClick || !point)
        return true;
    const int32_t row = RowAt(point);
    if (m_editing) {
        if (row != m_selected) {
            SelectIndex(row, false);
            m_editBox->MouseDown(point, modifiers);
        }
        return true;
    }
    CGUIListBoxItem* selected = GetSelectedItem();
    if (selected && selected->IsRenamable()) {
        // The request is announced before the edit box opens. BeginEditSelected then looks the
        // selected row up again and does nothing if there is none.
        Send(m_messages.renameRequest);
        BeginEditSelected();
    }
    return true;
}

bool CGUIListBox::MouseWheel(const SGUIPoint* point, int32_t delta)
{
    // The wheel is refused during a rename, so it does not scroll the list under the edit box.
    return m_editing ? false : CGUIScrolledWindow::MouseWheel(point, delta);
}

bool CGUIListBox::MouseHWheel(const SGUIPoint* point, int32_t delta)
{
    return m_editing ? false : CGUIScrolledWindow::MouseHWheel(point, delta);
}

// ---- CGUIListBoxScrollable ----

CGUIListBoxScrollable::CGUIListBoxScrollable() : CGUIPanel(CBigRect()), m_list(std::make_unique<CGUIListBox>())
{
    SetResizableBoth(true);
    m_forward[kForwardUpdate] = true;
    AddVerticalScrollBar();
    // The panel receives a plain pointer while m_list keeps ownership. The destructor therefore
    // clears it first, before the list is destroyed as a member.
    SetScrolledWindow(m_list.get());
    m_list->SetVisible(true);
}

CGUIListBoxScrollable::~CGUIListBoxScrollable() { SetScrolledWindow(nullptr); }

void CGUIListBoxScrollable::SetSize(int32_t width, int32_t height)
{
    CGUIPanel::SetSize(width, height);
    int32_t minWidth = width;
    // Visible bars take their space out of the list's minimum size: a 200 wide panel with a 16
    // wide vertical bar gives 184. FitToItems then applies both minimums.
    if (m_vBar && m_vBar->IsVisible()) {
        const CBigRect bar = m_vBar->GetRect();
        minWidth -= bar.right - bar.left;
    }
    int32_t minHeight = height;
    if (m_hBar && m_hBar->IsVisible()) {
        const CBigRect bar = m_hBar->GetRect();
        minHeight -= bar.bottom - bar.top;
    }
    m_list->SetMinContentWidth(minWidth);
    m_list->SetMinContentHeight(minHeight);
    m_list->FitToItems();
}

bool CGUIListBoxScrollable::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    return m_list->KeyDown(key, modifiers, typed);
}

bool CGUIListBoxScrollable::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    return m_list->Char(character, modifiers, typed);
}

void CGUIListBoxScrollable::DetachFromParent(CGUILayoutContainer* parent)
{
    CGUIContainer::DetachFromParent(parent);
    CGUIElement::DetachFromParent(parent);
}

void CGUIListBoxScrollable::AttachToParent(CGUILayoutContainer* parent)
{
    CGUIContainer::AttachToParent(parent);
    // With a null parent only the base call runs. Otherwise the panel becomes shown, and its
    // visibility is restored if it was remembered as visible.
    if (parent) {
        m_parent = parent;
        m_shown = true;
        if (m_rememberedVisible)
            CGUIElement::SetVisible(true);
    }
}

int32_t CGUIListBoxScrollable::GetWidth() { return std::max(kMinimumExtent, m_minWidth); }

int32_t CGUIListBoxScrollable::GetHeight() { return std::max(kMinimumExtent, m_minHeight); }

void CGUIListBoxScrollable::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    CGUIPanel::SetAttributes(count, names, values);
    // Repeated after both base calls so that attributes from the document cannot leave the panel
    // with a fixed size.
    SetResizableBoth(true);
}

float CGUIListBoxScrollable::GetPriority(uint32_t now) { return CGUITaskElement::GetPriority(now); }

void CGUIListBoxScrollable::Run() { CGUITaskElement::Run(); }
