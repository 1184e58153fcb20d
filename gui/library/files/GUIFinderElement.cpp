/*
 * Shows one column of the folder tree and turns mouse, key and drag input into changes of the
 * CFinderSelection bound to it. The items form a linked list of siblings, and a row number is an
 * item's position in that list, so hit testing, keys and drawing all convert between rows and list
 * nodes. After most selection changes the column sends kChildSignal, and the panel answers by
 * updating the columns around it. Three states work side by side: the selection's own selected
 * items, m_cursorRow as the base for ranges and paging, and m_pending as the row under a drag.
 * Input handlers set m_dirty, and DrawContent clears it.
 */
#include "gui/library/files/GUIFinderElement.h"

#include "core/MessageBus.h"
#include "core/ShellUtilities.h"
#include "deck/DeckManager.h"
#include "gui/library/files/FinderSelection.h"
#include "gui/library/files/GUIFinder.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "gui/toolkit/SkinImages.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"
#include "platform/KeyCodes.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t kKeySelectAll = 260, kKeyReveal = 262, kKeyOpen = 266;
constexpr uint32_t kShiftFlag = platform::kModifierShift;
// Ctrl, and the second command modifier that counts as Ctrl here.
constexpr uint32_t kCtrlLike = platform::kModifierCtrl | 0x0100;
// The press point moves this far on an axis before rows are dragged out.
constexpr int32_t kDragSlack = 1;
// GUI font 1: the rows' font.
constexpr int32_t kRowFont = 1;

// DrawIcon indexes this table with an EIcon, so its order must follow that enum.
const char16_t* const kIconNames[] = {u"iFolder.png",   u"iFile.png",        u"iSoundFile.png", u"iDrive.png",
                                      u"iMusicDir.png", u"iDocumentDir.png", u"iTriangle.png"};

// Gives the head of the sibling list, from which rows are numbered; null stays null, so loops over
// an empty column simply don't run.
CFinderItem* FirstSibling(CFinderItem* item)
{
    while (item && item->previous)
        item = item->previous;
    return item;
}

} // namespace

CGUIFinderElement::CGUIFinderElement() = default;

CGUIFinderElement::~CGUIFinderElement() = default;

// Null unbinds the column. The cursor row starts at the current item, or at 0 when there is none,
// and the content height is worked out again because the row count may differ.
void CGUIFinderElement::SetSelection(CFinderSelection* selection)
{
    m_selection = selection;
    m_dirty = true;
    m_cursorRow = selection ? std::max(0, selection->GetCurrentIndex()) : 0;
    UpdateContentHeight();
}

void CGUIFinderElement::SetActivePath(bool on)
{
    if (m_activePath != on)
        m_dirty = true;
    m_activePath = on;
}

void CGUIFinderElement::SetFocused(bool focused)
{
    if (m_focused != focused)
        m_dirty = true;
    m_focused = focused;
}

// The number itself travels in the pointer argument, so the receiver must not dereference it. This
// column sends 0 after a selection or drag change, 1 for the left key and 2 for the right key.
void CGUIFinderElement::Signal(intptr_t data)
{
    SendInternalMessage(kChildSignal, reinterpret_cast<void*>(data), this);
}

void CGUIFinderElement::UpdateContentHeight()
{
    CBigRect content = GetRect();
    const int32_t rows = m_selection ? m_selection->GetCount() : 0;
    // The content is never shorter than the view: 3 rows in a view 10 rows high give 10 row
    // heights, 30 rows give 30.
    const int32_t wanted = std::max(rows * kRowHeight, m_viewRect.bottom - m_viewRect.top);
    if (content.bottom - content.top != wanted) {
        content.bottom = content.top + wanted;
        CGUIElement::SetRect(content);
    }
    // The bars are brought up to date even when the height stayed the same, because the view may
    // have changed instead.
    for (CGUIScrollBar* bar : {m_vBar, m_hBar}) {
        if (bar) {
            bar->ClampContent();
            bar->UpdateThumb();
        }
    }
}

void CGUIFinderElement::SetViewRect(const CBigRect& rect)
{
    CGUIScrolledWindow::SetViewRect(rect);
    CBigRect content = GetRect();
    content.right = content.left + (rect.right - rect.left);
    // Here the height only grows to fill the view; UpdateContentHeight below then sets the exact
    // value, which may be smaller again.
    if (content.bottom - content.top < rect.bottom - rect.top)
        content.bottom = content.top + (rect.bottom - rect.top);
    CGUIElement::SetRect(content);
    UpdateContentHeight();
}

bool CGUIFinderElement::HitTest(const SGUIPoint* point)
{
    if (!point)
        return false;
    const CBigRect content = GetRect();
    // The left and top edges are outside and the right and bottom edges inside: with a content
    // from 0 to 100, x = 0 misses while 1 and 100 hit.
    return content.left < point->x && point->x <= content.right && content.top < point->y &&
           point->y <= content.bottom;
}

CFinderItem* CGUIFinderElement::ItemAtPoint(const SGUIPoint& point) const
{
    // Points above the content must be turned away before the division, which rounds toward zero
    // and would make row 0 of a point just above the top.
    if (!m_selection || !m_selection->GetCurrent() || point.y < GetRect().top)
        return nullptr;
    return m_selection->ItemAt((point.y - GetRect().top) / kRowHeight);
}

CFinderItem* CGUIFinderElement::CursorItem() const { return m_selection ? m_selection->ItemAt(m_cursorRow) : nullptr; }

// Without a selected row this falls back to the current index, or to 0. The caller must make sure
// that m_selection is bound.
int32_t CGUIFinderElement::TopmostSelectedRow() const
{
    int32_t row = 0;
    for (CFinderItem* item = FirstSibling(m_selection->GetCurrent()); item; item = item->next, ++row)
        if (item->selected)
            return row;
    return std::max(0, m_selection->GetCurrentIndex());
}

// The scan runs to the end of the list because the last hit counts: with rows 2 and 5 selected
// this gives 5 and TopmostSelectedRow gives 2.
int32_t CGUIFinderElement::BottommostSelectedRow() const
{
    int32_t row = 0, last = -1;
    for (CFinderItem* item = FirstSibling(m_selection->GetCurrent()); item; item = item->next, ++row)
        if (item->selected)
            last = row;
    return last >= 0 ? last : std::max(0, m_selection->GetCurrentIndex());
}

// The cursor row moves only if the row exists, so a row past the end leaves both selection and
// cursor as they were.
bool CGUIFinderElement::SelectOnly(int32_t row)
{
    CFinderItem* item = m_selection->ItemAt(row);
    if (!item)
        return false;
    m_selection->Select(item, true, true);
    m_cursorRow = row;
    return true;
}

// Unlike SelectOnly, passes false as the last argument of Select, so that the rows selected so far
// are kept.
void CGUIFinderElement::AddRow(int32_t row)
{
    if (CFinderItem* item = m_selection->ItemAt(row)) {
        m_selection->Select(item, true, false);
        m_cursorRow = row;
    }
}

void CGUIFinderElement::RefreshCurrent()
{
    if (m_selection && m_selection->GetCurrent())
        m_selection->Select(m_selection->GetCurrent(), true, true);
    m_dirty = true;
}

void CGUIFinderElement::EnsureCurrentVisible()
{
    if (!m_vBar || !m_selection || !m_selection->GetCurrent())
        return;
    const int32_t top = GetRect().top + m_selection->GetCurrentIndex() * kRowHeight;
    // Asks for two row heights from the top of the current row, so that the row below it comes
    // into view as well.
    m_vBar->EnsureVisible(top, top + 2 * kRowHeight);
    m_dirty = true;
}

// Null means that the current item is no audio file or that no song could be had for it. A song is
// returned even without a deck manager, so a result doesn't prove that a deck was loaded.
CSongInfo* CGUIFinderElement::LoadSelectedFileToDeck(int32_t deck)
{
    CFinderItem* item = m_selection ? m_selection->GetCurrent() : nullptr;
    CDatabaseManager* database = GetDatabaseManager();
    if (!item || item->type != CFinderItem::kFile || !IsAudioFileItem(item) || !database)
        return nullptr;
    CSongInfo* song = database->GetOrCreateSong(item->LoadPath().c_str(), false, false);
    if (!song)
        return nullptr;
    if (gDeckManager)
        gDeckManager->LoadSongToDeck(deck, song);
    return song;
}

// ---- mouse ----

bool CGUIFinderElement::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // State left from an earlier drag or press is dropped before the early returns, so a press
    // that hits nothing still clears it.
    m_pending = m_previousPending = nullptr;
    m_pendingArmed = false;
    m_focused = false;
    SetDropHighlight(false);
    m_dirty = true;
    m_deferredClick = false;
    m_pressed = false;
    if (!point || !m_selection || !m_selection->GetCurrent())
        return false;
    m_press = *point;
    m_pressed = true;
    m_focused = true;
    // A press above the content becomes -1 rather than 0, since the division would round it to the
    // first row.
    const int32_t row = point->y >= GetRect().top ? (point->y - GetRect().top) / kRowHeight : -1;
    CFinderItem* clicked = row >= 0 ? m_selection->ItemAt(row) : nullptr;
    if (!clicked)
        return false;
    // The cursor row from before the click is the fixed end of a shift range, so it is saved
    // before the click moves it.
    const int32_t oldCursor = m_cursorRow;
    const bool otherRow = row != m_selection->GetCurrentIndex();
    if (otherRow)
        m_cursorRow = row;
    // Tested before Shift, so a click with both modifiers is handled as a Ctrl click.
    if (modifiers & kCtrlLike) {
        m_selection->SelectRange(clicked, nullptr);
    } else if ((modifiers & kShiftFlag) && otherRow) {
        // The cursor goes back to the fixed end so that further shift-clicks start from the same
        // row: with the cursor on 2, a click on 5 passes rows 5 and 2, and a following one on 3
        // passes rows 3 and 2.
        m_cursorRow = oldCursor;
        if (CFinderItem* anchor = m_selection->ItemAt(oldCursor))
            m_selection->Select(anchor, true, true);
        m_selection->SelectRange(clicked, m_selection->GetCurrent());
    } else if (!clicked->selected) {
        m_selection->Select(clicked, true, true);
    } else if (m_selection->GetSelected().size() >= 2) {
        m_deferredClick = true; // decided on release, so that the rows can be dragged
    } else {
        m_selection->Select(clicked, true, true);
    }
    m_dirty = true;
    Signal(0);
    return true;
}

bool CGUIFinderElement::MouseUp(const SGUIPoint* point, uint32_t)
{
    m_pressed = false;
    if (m_selection && m_finder)
        m_finder->ScrollToColumn(m_finder->GetCurrentColumn());
    // Copied and cleared ahead of the early returns, so that a deferred click can't carry over to
    // a later release.
    const bool deferred = m_deferredClick;
    m_deferredClick = false;
    if (!deferred || !point || !m_selection || !m_selection->GetCurrent() || point->y < GetRect().top)
        return false;
    const int32_t row = (point->y - GetRect().top) / kRowHeight;
    // Reached only if no drag began, since MouseMove clears the deferred flag; the multiple
    // selection now shrinks to the row under the pointer.
    if (!SelectOnly(row))
        return false;
    m_dirty = true;
    Signal(0);
    return true;
}

bool CGUIFinderElement::MouseMove(const SGUIPoint* point)
{
    if (!point || !m_pressed || !m_selection || !m_selection->GetCurrent())
        return false;
    // The slack itself still counts as resting: after a press at (10, 10), a move to (11, 11) does
    // nothing and one to (12, 10) starts the drag.
    if (std::abs(point->x - m_press.x) <= kDragSlack && std::abs(point->y - m_press.y) <= kDragSlack)
        return false;
    // One press starts at most one drag, and its release must not shrink the selection that was
    // dragged.
    m_pressed = false;
    m_deferredClick = false;
    auto* payload = new CGUIDragonDrop(this);
    // This reference keeps the payload alive until Release below, whatever StartDrag does with it;
    // the pointer must not be used after that.
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kLibraryItems);
    // Walking the siblings from the first puts the dragged items in display order, not in the
    // order they were selected.
    for (CFinderItem* item = FirstSibling(m_selection->GetCurrent()); item; item = item->next)
        if (item->selected)
            payload->AddItem(MakeFinderDragItem(*item));
    payload->SetDragWidth(GetRect().right - GetRect().left);
    // Zero or negative inside the column: with the left edge at 100 and the pointer at 130 the
    // offset is -30.
    payload->SetGrabOffset(GetRect().left - point->x);
    payload->StartDrag();
    payload->Release();
    return false;
}

// ---- keys ----

bool CGUIFinderElement::NavigationKey(uint32_t key, bool shift)
{
    const int32_t count = m_selection->GetCount();
    // One row less than fits, so that a row of the old page stays in view: 10 fitting rows give a
    // step of 9. A very low view gives 0.
    const int32_t page = std::max(0, (m_viewRect.bottom - m_viewRect.top) / kRowHeight - 1);
    const int32_t top = TopmostSelectedRow();
    const int32_t bottom = BottommostSelectedRow();
    bool handled = true;
    switch (key) {
    case platform::kKeyUp:
        // Plain arrows leave from the edge of the selection: with rows 3 to 5 selected, Up goes to
        // 2 and Down to 6. At the end of the list the edge row is selected again, which shrinks a
        // multiple selection to it.
        if (!shift)
            SelectOnly(top > 0 ? top - 1 : top);
        else if (top > 0)
            AddRow(top - 1);
        break;
    case platform::kKeyDown:
        if (!shift)
            SelectOnly(bottom + 1 < count ? bottom + 1 : bottom);
        else if (bottom + 1 < count)
            AddRow(bottom + 1);
        break;
    case platform::kKeyHome:
        handled = false;
        if (!shift)
            SelectOnly(0);
        else
            for (int32_t row = top - 1; row >= 0; --row)
                AddRow(row);
        // Set explicitly because with Shift the loop adds nothing when row 0 is already selected,
        // and the cursor would stay elsewhere.
        m_cursorRow = 0;
        break;
    case platform::kKeyEnd:
        handled = false;
        if (!shift)
            SelectOnly(count - 1);
        else
            for (int32_t row = bottom + 1; row < count; ++row)
                AddRow(row);
        m_cursorRow = count - 1;
        break;
    case platform::kKeyPageUp:
        // Without Shift the step counts from the cursor row: with a step of 9, row 12 goes to 3
        // and row 4 to 0. With Shift it counts from the top of the selection, so a top of 12 adds
        // rows 11 down to 3.
        if (!shift)
            SelectOnly(std::max(0, m_cursorRow - page));
        else
            for (int32_t row = top - 1; row >= 0 && row >= top - page; --row)
                AddRow(row);
        m_cursorRow = TopmostSelectedRow();
        break;
    case platform::kKeyPageDown:
        handled = false;
        // Stops at the last row: with 20 rows, the cursor on 15 and a step of 9, row 19 is
        // selected.
        if (!shift)
            SelectOnly(std::min(count - 1, m_cursorRow + page));
        else
            for (int32_t row = bottom + 1; row < count && row <= bottom + page; ++row)
                AddRow(row);
        m_cursorRow = BottommostSelectedRow();
        break;
    default:
        // Other keys leave here, before the scrolling and the signal, as they changed nothing.
        return false;
    }
    EnsureCurrentVisible();
    Signal(0);
    return handled;
}

bool CGUIFinderElement::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*)
{
    m_dirty = true;
    const bool shift = (modifiers & kShiftFlag) != 0;
    const bool ctrl = (modifiers & kCtrlLike) != 0;
    if (key == platform::kKeyLeft || key == platform::kKeyRight) {
        const int32_t side = key == platform::kKeyLeft ? 0 : 1;
        // With Shift or Ctrl the arrow names a screen side, 0 for left and 1 for right, which the
        // deck manager maps to a deck. The key counts as handled even if nothing could be loaded.
        if ((shift || ctrl) && m_selection) {
            if (gDeckManager)
                LoadSelectedFileToDeck(gDeckManager->MapScreenSideToDeck(side));
            return true;
        }
        // The panel may close this column while it answers.
        CGUIFinder* finder = m_finder;
        const bool bound = m_selection != nullptr;
        // From here on only locals and parameters may be used, which is why the finder pointer and
        // the bound state were copied first.
        Signal(key == platform::kKeyLeft ? 1 : 2);
        if (key == platform::kKeyRight && finder)
            finder->ScrollToColumn(finder->GetCurrentColumn());
        return bound;
    }
    if (!m_selection)
        return false;
    switch (key) {
    case kKeySelectAll:
        // A current item means that the list isn't empty, so the last index is valid.
        if (m_selection->GetCurrent())
            m_selection->SelectRange(m_selection->ItemAt(0), m_selection->ItemAt(m_selection->GetCount() - 1));
        return false;
    case kKeyReveal:
        // Works on the cursor row, not on the selection's current item. Folders are opened and
        // files shown in their folder; for a root nothing happens, though the key still counts as
        // handled.
        if (CFinderItem* item = CursorItem()) {
            if (item->type == CFinderItem::kFolder)
                OpenWithShell(item->LoadPath());
            else if (item->type == CFinderItem::kFile)
                ShowInExplorer(item->LoadPath());
        }
        return true;
    case kKeyOpen:
        if (CFinderItem* item = CursorItem(); item && item->type == CFinderItem::kFile && IsAudioFileItem(item))
            OpenWithShell(item->LoadPath());
        return true;
    default:
        break;
    }
    // NavigationKey relies on this check: with a current item there is at least one row, so count
    // - 1 is a valid row.
    if (!m_selection->GetCurrent())
        return false;
    return NavigationKey(key, shift);
}

bool CGUIFinderElement::Char(char16_t character, uint32_t, const std::u16string* typed)
{
    // The typed string takes precedence over the single character, so several characters can be
    // matched as one prefix.
    const std::u16string text = typed && !typed->empty() ? *typed : std::u16string(1, character);
    if (text.empty() || text[0] < 32 || !m_selection || !m_selection->GetCurrent())
        return false;
    // Folds only A to Z; other letters, such as accented ones, must match in case.
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    int32_t row = 0;
    // The search begins at the first row each time, not after the current one, so the topmost
    // match wins.
    for (CFinderItem* item = FirstSibling(m_selection->GetCurrent()); item; item = item->next, ++row) {
        const std::u16string& name = item->DisplayText();
        if (name.size() < text.size())
            continue;
        bool match = true;
        for (size_t i = 0; i < text.size() && match; ++i)
            match = lower(name[i]) == lower(text[i]);
        if (!match)
            continue;
        // Typing the same letter again doesn't step on: among "Abba", "Beatles" and "Blur", "b"
        // goes to "Beatles" and a second "b" changes nothing.
        if (item == m_selection->GetCurrent())
            return false;
        SelectOnly(row);
        if (m_finder) {
            const int32_t column = m_finder->FindColumn(this);
            // The panel is called directly here instead of through a signal. It closes only
            // columns to the right of this one, so this element can still be used afterwards.
            if (column >= 0)
                m_finder->RebuildFrom(column);
        }
        EnsureCurrentVisible();
        m_dirty = true;
        return true;
    }
    return false;
}

// ---- dragging over the column ----

void CGUIFinderElement::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    // Runs first so that m_pending already names the row under the pointer when the panel receives
    // the signal.
    DragOver(payload, point);
    m_dirty = true;
    Signal(0);
}

void CGUIFinderElement::DragOver(CGUIDragonDrop*, const SGUIPoint* point)
{
    m_previousPending = m_pending;
    CFinderItem* under = point ? ItemAtPoint(*point) : nullptr;
    // With no row under the pointer the last pending row is kept; DragLeave drops it.
    if (under)
        m_pending = under;
    if (m_pending != m_previousPending) {
        m_dirty = true;
        if (m_finder)
            m_finder->NotePendingChange();
        // Armed only when the pending row changes, not on each move over the same row, and only
        // for rows that can be opened.
        m_pendingArmed = m_pending && (m_pending->type == CFinderItem::kFolder || m_pending->IsRoot());
    }
    // Over a folder or root the row itself is the target, so the column outline is off; over a
    // file the column as a whole is highlighted instead.
    if (m_pending && (m_pending->type == CFinderItem::kFolder || m_pending->IsRoot())) {
        SetFocused(true);
        SetDropHighlight(false);
    } else if (m_pending) {
        SetFocused(false);
        m_pendingArmed = false;
        SetDropHighlight(true);
    } else {
        SetFocused(false);
        m_pendingArmed = false;
        CFinderItem* current = m_selection ? m_selection->GetCurrent() : nullptr;
        // Items without a parent are roots, so the root column gets no highlight here.
        SetDropHighlight(current && current->parent);
    }
}

void CGUIFinderElement::DragLeave(CGUIDragonDrop*, const SGUIPoint*)
{
    m_pending = m_previousPending = nullptr;
    SetFocused(false);
    m_pendingArmed = false;
    SetDropHighlight(false);
    m_dirty = true;
}

// ---- drawing ----

void CGUIFinderElement::DrawIcon(EIcon icon, int32_t x, int32_t y, uint32_t background)
{
    // Each icon is made on first use and then kept. The same image serves rows of different
    // backgrounds, so its tint is set again before each later drawing. If the skin has no such
    // image the slot stays empty and the lookup is repeated next time.
    std::unique_ptr<CGUIImage>& image = m_icons[icon];
    if (!image) {
        const CSkinImage* skin = FindSkinImage(kIconNames[icon]);
        if (!skin)
            return;
        image = std::make_unique<CGUIImage>(skin, background);
    } else {
        image->SetTintColor(background);
    }
    image->DrawOpaque(x, y);
}

void CGUIFinderElement::DrawRow(const CBigRect& row, const CFinderItem& item, uint32_t background,
                                bool drawnSelected)
{
    SetDrawColor(ToRGB(background));
    FillRectCurrentColor(row);
    const SRGB back = ToRGB(background);
    const uint32_t text = drawnSelected && m_activePath
                              ? NamedColor(m_focused ? u"kRGBSongFocusSelectedText" : u"kRGBSongNonfocusSelectedText")
                              : NamedColor(u"kRGBSongUnselectedText");
    SetTextColors(ToRGB(text), &back);
    ApplyTextBackgroundColor();
    // CBigRect takes top, bottom, left, right. The text begins after a margin, the icon and a
    // second margin; in a column too narrow for that the rectangle is empty and the text is left
    // out.
    const CBigRect textRect(row.top, row.bottom, row.left + 2 * kTextMargin + kIconWidth, row.right);
    if (textRect.right > textRect.left)
        DrawTextInRect(item.DisplayText(), textRect,
                       platform::kTextLeft | platform::kTextSingleLine | platform::kTextVCenter |
                           platform::kTextNoPrefix);
    // Everything but a file can have a next column, which the triangle at the right edge shows.
    if (item.type != CFinderItem::kFile)
        DrawIcon(kIconTriangle, row.right - kTriangleWidth - kTextMargin, row.top + (kRowHeight - 8) / 2,
                 background);
    EIcon icon = kIconFile;
    switch (item.type) {
    case CFinderItem::kFolder: icon = kIconFolder; break;
    case CFinderItem::kFile: icon = IsAudioFileItem(&item) ? kIconSoundFile : kIconFile; break;
    case CFinderItem::kDocumentsRoot: icon = kIconDocuments; break;
    case CFinderItem::kMusicRoot: icon = kIconMusic; break;
    case CFinderItem::kDriveRoot: icon = kIconDrive; break;
    default: break;
    }
    DrawIcon(icon, row.left + kTextMargin, row.top, background);
}

void CGUIFinderElement::DrawContent(const CBigRect&)
{
    SelectFontByIndex(kRowFont);
    const uint32_t unselected = NamedColor(u"kRGBSongUnselectedBG");
    uint32_t selectedBackground = NamedColor(m_focused ? u"kRGBSongFocusSelectedBG" : u"kRGBSongNonfocusSelectedBG");
    // A selection off the active path is painted like an unselected row, whatever the focus state.
    if (!m_activePath)
        selectedBackground = unselected;
    if (!m_selection) {
        m_dirty = false;
        return;
    }
    const CBigRect content = GetRect();
    // Only rows in view are painted. With the content top 3 row heights above the view top and a
    // view of 10 rows, first is 3 and last 13; the loop includes both, so rows cut off at the top
    // and bottom are covered.
    const int32_t first = std::max(0, (m_viewRect.top - content.top) / kRowHeight);
    const int32_t last = first + (m_viewRect.bottom - m_viewRect.top) / kRowHeight;
    const uint32_t divider = NamedColor(u"kRGBTextDividingLine");
    // The item is looked up by index once and then followed through next, which spares a lookup
    // for each row.
    CFinderItem* item = first < m_selection->GetCount() ? m_selection->ItemAt(first) : nullptr;
    for (int32_t row = first; row <= last; ++row) {
        const CBigRect rect(content.top + row * kRowHeight, content.top + (row + 1) * kRowHeight, content.left,
                            content.right);
        // Space below the last item is filled too, so that nothing drawn there earlier remains.
        if (!item) {
            SetDrawColor(ToRGB(unselected));
            FillRectCurrentColor(rect);
            continue;
        }
        uint32_t background = unselected;
        bool drawnSelected = false;
        // During a drag the pending row takes the focused selection colour, and the rows really
        // selected fall back to the unfocused one, so that the drop target stands out.
        if (item == m_pending) {
            background = NamedColor(u"kRGBSongFocusSelectedBG");
            drawnSelected = true;
        } else if (m_pending) {
            if (item->selected) {
                background = NamedColor(u"kRGBSongNonfocusSelectedBG");
                drawnSelected = true;
            }
        } else {
            background = item->selected ? selectedBackground : unselected;
            drawnSelected = item->selected && m_activePath;
        }
        DrawRow(rect, *item, background, drawnSelected);
        SetDrawColor(ToRGB(divider));
        // Drawn after the row, whose background fill would otherwise cover this lowest pixel line.
        FillRectCurrentColor(CBigRect(rect.bottom - 1, rect.bottom, rect.left, rect.right));
        item = item->next;
    }
    m_dirty = false;
}
