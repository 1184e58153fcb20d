/*
 * Shows the crate tree as a flat vector of rows in tree order, where collapsed descendants stay in
 * the vector but are hidden. Messages, keys and the mouse change rows or selection; LayoutRows
 * then places the visible rows, and Run does the delayed work: reordering, content height and
 * controller scrolling. m_selected, m_dropTarget and m_insertionParent are bare pointers to rows
 * owned by m_rows, so they must be cleared before their row is deleted. A crate drag starts in
 * MouseMove, is previewed by DragOver and ends in DropCrate; dragged tracks end in DropTracks.
 */
#include "gui/library/crates/GUILibrarySelector.h"

#include "core/AppUtilities.h"
#include "core/LibraryDisplaySettings.h"
#include "core/SettingsStore.h"
#include "core/StatusBarManager.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/SmartCrate.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"
#include "platform/Clock.h"
#include "platform/KeyCodes.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace {

// The constructor and the destructor both walk this table, so an id added here is registered and
// released together. It also needs a case in OnMessage, whose default ignores it.
constexpr int32_t kSelectorMessages[] = {kChangedCrates,
                                         kParentCratesShowSubcrateContentsChanged,
                                         kFinishedImportingiTunes,
                                         kUpdateLibrarySelectorRowDimensions,
                                         kFinishedReadingSelectorCollapsedStates,
                                         kScrollLibrarySelector,
                                         kCollapsePlaylistSelector,
                                         kLibraryFontSizeChanged,
                                         kLibrarySelectorElementCollapsed,
                                         kLibrarySelectorElementExpanded,
                                         kEditSmartCrate};

constexpr uint32_t kCtrl = 0x1000;

constexpr uint32_t kITunesDoneShowMs = 3000;

// Works on one UTF-16 unit at a time and follows the current C locale, so a letter stored as a
// surrogate pair is not folded as one letter.
char16_t Fold(char16_t c) { return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c))); }

// Compares only the first `count` units, which makes it a prefix test: "House" and "ho" with count
// 2 are equal. A string shorter than count gives false, and count 0 gives true.
bool EqualNoCase(const std::u16string& a, const std::u16string& b, size_t count)
{
    if (a.size() < count || b.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    }
    return true;
}

bool IsITunesKind(int32_t kind) { return kind >= 4 && kind <= 8; }

CCrate* CrateOf(CGUILibrarySelectorElement* row) { return row ? dynamic_cast<CCrate*>(row->GetList()) : nullptr; }

} // namespace

CGUILibrarySelector::CGUILibrarySelector(CCrateManager* owner) : m_owner(owner)
{
    for (int32_t id : kSelectorMessages)
        RegisterMessageReceiver(id, this);
    // Set before Start, so the first Run measures scroll time from now.
    m_lastScrollStep = platform::GetMilliseconds();
    Start();
}

CGUILibrarySelector::~CGUILibrarySelector()
{
    for (int32_t id : kSelectorMessages)
        UnregisterMessageReceiver(id, this);
    // The bare pointers go first, so none of them names a row while the rows are being deleted.
    m_selected = nullptr;
    m_dropTarget = nullptr;
    m_insertionParent = nullptr;
    m_rows.clear();
    Stop();
}

// ---- Rows ----

bool CGUILibrarySelector::HasContainer(CLibraryContainer* container) const { return FindRow(container) != nullptr; }

CGUILibrarySelectorElement* CGUILibrarySelector::FindRow(CLibraryContainer* container) const
{
    for (const auto& row : m_rows) {
        if (row->GetContainer() == container)
            return row.get();
    }
    return nullptr;
}

CGUILibrarySelectorElement* CGUILibrarySelector::GetRow(size_t index) const
{
    return index < m_rows.size() ? m_rows[index].get() : nullptr;
}

// The row's kind decides its place. Kinds 1 and 2 go to the end and get their proper order later
// from ApplyCrateOrder. A null container, or one that already has a row, gives false and changes
// nothing.
bool CGUILibrarySelector::AddLibraryContainer(CLibraryContainer* container)
{
    if (!container || HasContainer(container))
        return false;
    auto row = std::make_unique<CGUILibrarySelectorElement>(container);
    const int32_t kind = row->GetKind();
    size_t at = m_rows.size();
    if (kind == 0 || kind == 3) {
        // After the leading run of library lists: libraries keep the order
        // they came in, a new CD goes above the CDs before it.
        at = 0;
        // Only kind 0 extends the run: with kinds 0, 0, 3 a new library and a new CD both get
        // index 2, ahead of the CD that is there.
        while (at < m_rows.size() && m_rows[at]->GetKind() == 0)
            ++at;
    } else if (IsITunesKind(kind)) {
        // After the library, CD and iTunes rows; crates never count.
        int32_t candidate = -1;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const int32_t k = m_rows[i]->GetKind();
            // A CD moves the candidate only while there is none or it is a library row. With kinds
            // 0, 3, 4, 1 the candidate goes 0, 1, 2, so the new row gets index 3, just before the
            // crate.
            if (k == 0 || IsITunesKind(k) ||
                (k == 3 && (candidate < 0 || m_rows[size_t(candidate)]->GetKind() == 0)))
                candidate = int32_t(i);
        }
        at = size_t(candidate + 1);
    }
    CGUILibrarySelectorElement* added = row.get();
    m_rows.insert(m_rows.begin() + std::ptrdiff_t(at), std::move(row));
    added->SetFocused(false);
    // iTunes rows are laid out once the import says it is done.
    if (kind <= 3)
        LayoutRows();
    if (!m_selected && !m_rows.empty())
        SelectRow(m_rows.front().get(), false);
    MarkRedraw();
    return true;
}

void CGUILibrarySelector::RemoveLibraryContainer(CLibraryContainer* container)
{
    // Sent before the search, while the row still exists, so receivers can still look it up; it
    // also goes out for a container that has no row.
    SendInternalMessage(kRemoveLibraryContainer, container, this);
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [container](const std::unique_ptr<CGUILibrarySelectorElement>& row) {
        return row->GetContainer() == container;
    });
    if (it == m_rows.end())
        return;
    CGUILibrarySelectorElement* row = it->get();
    if (row == m_selected) {
        // The selection moves off the row before it goes, so it never
        // names a deleted row: the next visible row, else the one above.
        CGUILibrarySelectorElement* next = nullptr;
        const std::vector<CGUILibrarySelectorElement*> visible = VisibleRows();
        // A hidden row is not in this list, so it has no neighbour to pass the selection to and
        // the selection is cleared.
        auto here = std::find(visible.begin(), visible.end(), row);
        if (here != visible.end() && here + 1 != visible.end())
            next = *(here + 1);
        else if (here != visible.end() && here != visible.begin())
            next = *(here - 1);
        if (next) {
            SelectRow(next, false);
        } else {
            row->SetSelected(false);
            m_selected = nullptr;
        }
    }
    if (m_dropTarget == row)
        m_dropTarget = nullptr;
    if (m_insertionParent == row)
        m_insertionParent = nullptr;
    // Re-find: selecting may not change the list, but be exact.
    it = std::find_if(m_rows.begin(), m_rows.end(),
                      [row](const std::unique_ptr<CGUILibrarySelectorElement>& r) { return r.get() == row; });
    // The row is taken out of the vector before it is destroyed, so anything its destructor sets
    // off sees a list without it.
    std::unique_ptr<CGUILibrarySelectorElement> gone = std::move(*it);
    m_rows.erase(it);
    gone.reset();
    // NextContainer uses the row count as its mark for a finished walk, so after a removal a
    // cursor beyond the new count is pulled back to that mark.
    if (m_cursor > m_rows.size())
        m_cursor = m_rows.size();
    LayoutRows();
    MarkRedraw();
}

CLibraryContainer* CGUILibrarySelector::FindContainerForList(const CSongList* list) const
{
    if (!list)
        return nullptr;
    for (const auto& row : m_rows) {
        if (row->GetList() == list)
            return row->GetContainer();
    }
    return nullptr;
}

// Restarts the one cursor the object has, so a second walk begun inside a first one would move the
// first one too.
CLibraryContainer* CGUILibrarySelector::FirstContainer()
{
    m_cursor = 0;
    return m_rows.empty() ? nullptr : m_rows[0]->GetContainer();
}

CLibraryContainer* CGUILibrarySelector::NextContainer()
{
    // With 3 rows a cursor of 2 ends the walk and becomes 3, and further calls keep returning
    // null. Adding 1 before comparing also covers an empty list, where subtracting 1 from the size
    // would wrap.
    if (m_cursor + 1 >= m_rows.size()) {
        m_cursor = m_rows.size();
        return nullptr;
    }
    return m_rows[++m_cursor]->GetContainer();
}

// An index into this list is not an index into m_rows: each collapsed row in between shifts it.
std::vector<CGUILibrarySelectorElement*> CGUILibrarySelector::VisibleRows() const
{
    std::vector<CGUILibrarySelectorElement*> rows;
    for (const auto& row : m_rows) {
        if (!row->IsHidden())
            rows.push_back(row.get());
    }
    return rows;
}

void CGUILibrarySelector::HideTrackLists()
{
    for (const auto& row : m_rows) {
        CLibraryContainer* container = row->GetContainer();
        if (auto* view = container ? dynamic_cast<CGUIElement*>(container->GetSongContainer()) : nullptr)
            view->Hide();
    }
}

// ---- Selection ----

void CGUILibrarySelector::SelectLibrary()
{
    for (const auto& row : m_rows) {
        if (row->GetKind() == 0) {
            SelectRow(row.get(), false);
            return;
        }
    }
}

// Finds descendants by position alone: the rows right after this one, as many as the tree counts.
// This holds only while m_rows is in tree order with hidden rows included. Kinds other than 1 and
// 8 are ignored.
void CGUILibrarySelector::HighlightSubcrateRows(CGUILibrarySelectorElement* row, bool on)
{
    if (!row || (row->GetKind() != 1 && row->GetKind() != 8))
        return;
    CSubSongList* tree = row->GetTreeList();
    if (!tree)
        return;
    // The count is taken under the tree lock, which is released before any row is touched.
    tree->LockTree();
    const int32_t descendants = tree->CountSubListsLocked();
    tree->UnlockTree();
    auto it = std::find_if(m_rows.begin(), m_rows.end(),
                           [row](const std::unique_ptr<CGUILibrarySelectorElement>& r) { return r.get() == row; });
    // The first ++it steps past the row itself: for a row at 5 with 3 descendants, rows 6, 7 and 8
    // are set. The end tests stop the loop when fewer rows exist than the tree counts.
    for (int32_t n = 0; it != m_rows.end() && ++it != m_rows.end() && n < descendants; ++n)
        (*it)->SetHighlighted(on);
}

// Moves the selection and announces it with three messages. Selecting the current row again sends
// nothing, so code that needs the announcement repeated must send it itself, as DropCrate does.
void CGUILibrarySelector::SelectRow(CGUILibrarySelectorElement* row, bool deferred)
{
    if (!row || row == m_selected)
        return;
    const bool subcrateTracks = m_owner ? m_owner->IncludeSubcrateTracks() : false;
    // The old row's marks are removed before the new row's are set. The order matters when one is
    // a subcrate of the other, since clearing afterwards would wipe the new highlight.
    if (CGUILibrarySelectorElement* old = m_selected) {
        old->SetHighlighted(false);
        if (subcrateTracks)
            HighlightSubcrateRows(old, false);
        old->SetFocused(m_focused);
    }
    m_selected = row;
    row->SetSelected(true);
    row->SetHighlighted(false);
    if (subcrateTracks)
        HighlightSubcrateRows(row, true);
    row->SetFocused(m_focused);
    // The flag travels as the pointer's value, 1 for a smart crate and 0 otherwise, and must not
    // be used as an address.
    SendInternalMessage(kShowSmartCrateEditButton, reinterpret_cast<void*>(intptr_t(row->GetKind() == 2 ? 1 : 0)),
                        this);
    SendInternalMessage(kLibrarySelectorElementSelected, row, this);
    // Also a plain 0 or 1: arrow keys, page keys and scrolling pass 1, a click passes 0.
    SendInternalMessage(kLibraryChildSignal, reinterpret_cast<void*>(intptr_t(deferred ? 1 : 0)), this);
    MarkRedraw();
}

void CGUILibrarySelector::MoveSelection(int32_t n, bool deferred)
{
    const std::vector<CGUILibrarySelectorElement*> visible = VisibleRows();
    if (visible.empty())
        return;
    // Without a selection any step, whatever its size or sign, goes to the first visible row.
    if (!m_selected) {
        SelectRow(visible.front(), deferred);
        return;
    }
    int32_t index = VisibleIndexOf(m_selected);
    if (index < 0) {
        // A selected row hidden meanwhile: count from the visible row above.
        index = 0;
        for (const auto& row : m_rows) {
            if (row.get() == m_selected)
                break;
            if (!row->IsHidden())
                ++index;
        }
        // With 2 visible rows above the hidden one the count is 2 and the index becomes 1, the
        // lower of those two; with none above it stays 0.
        index = std::max(0, index - 1);
    }
    // Clamping lets callers pass steps larger than the list: with 5 visible rows, index 3 and n =
    // 11 give 4.
    const int32_t target = std::clamp(index + n, 0, int32_t(visible.size()) - 1);
    SelectRow(visible[size_t(target)], deferred);
}

bool CGUILibrarySelector::SelectByName(const std::u16string& text)
{
    if (text.empty())
        return false;
    for (const auto& row : m_rows) {
        CLibraryContainer* container = row->GetContainer();
        const std::u16string name = container ? container->GetName() : u"";
        // The equal lengths turn the prefix comparison into one of whole names; Char leaves this
        // test out on purpose to match beginnings.
        if (name.size() == text.size() && EqualNoCase(name, text, text.size())) {
            SelectRow(row.get(), false);
            return true;
        }
    }
    return false;
}

CLibraryContainer* CGUILibrarySelector::GetSelectedContainer() const
{
    return m_selected ? m_selected->GetContainer() : nullptr;
}

int32_t CGUILibrarySelector::CountVisibleRows() const { return int32_t(VisibleRows().size()); }

// Gives -1 for a hidden row, for one not in the tree and for null, so callers can pass a search
// result straight in.
int32_t CGUILibrarySelector::VisibleIndexOf(const CGUILibrarySelectorElement* row) const
{
    int32_t index = 0;
    for (const auto& r : m_rows) {
        if (r->IsHidden())
            continue;
        if (r.get() == row)
            return index;
        ++index;
    }
    return -1;
}

// No selection reads as 0 here, the same as the first row being selected; callers who must tell
// them apart need GetSelectedContainer.
int32_t CGUILibrarySelector::GetSelectedRowIndex() const { return std::max(0, VisibleIndexOf(m_selected)); }

void CGUILibrarySelector::ScrollToContainer(CLibraryContainer* container)
{
    // A container without a row ends up as -1, and then only the redraw happens.
    const int32_t index = VisibleIndexOf(FindRow(container));
    if (index >= 0 && m_vBar) {
        // The content's top moves with scrolling, so this is a window position: top -120, index 10
        // and height 20 give 80.
        const int32_t top = GetRect().top + index * GetRowHeight();
        m_vBar->EnsureVisible(top, top + GetRowHeight());
    }
    MarkRedraw();
}

// ---- Geometry ----

int32_t CGUILibrarySelector::GetRowHeight() const { return GetLibraryFontSize() + 1; }

// LayoutRows places rows from (0, 0) of the content, so a window point needs this shift before a
// row's mouse handler gets it.
SGUIPoint CGUILibrarySelector::ToContent(const SGUIPoint& point) const
{
    const CBigRect content = GetRect();
    return SGUIPoint{point.x - content.left, point.y - content.top};
}

CGUILibrarySelectorElement* CGUILibrarySelector::VisibleRowAt(int32_t windowY) const
{
    const int32_t y = windowY - GetRect().top;
    // Tested before the division, because -5 / 20 is 0 in C++ and a point above the content would
    // hit the first row.
    if (y < 0)
        return nullptr;
    const std::vector<CGUILibrarySelectorElement*> visible = VisibleRows();
    const size_t index = size_t(y / GetRowHeight());
    return index < visible.size() ? visible[index] : nullptr;
}

// Gives the visible rows consecutive places, moves a hidden selection and sets the content's
// width. The height is left to UpdateContentHeight, which Run calls once m_relayoutCounter has
// settled, so many layouts in a row cost one height change.
void CGUILibrarySelector::LayoutRows()
{
    const int32_t height = GetRowHeight();
    const CBigRect content = GetRect();
    int32_t width = m_viewRect.right - m_viewRect.left;
    const std::vector<CGUILibrarySelectorElement*> visible = VisibleRows();
    for (CGUILibrarySelectorElement* row : visible)
        width = std::max(width, row->GetPreferredWidth());
    int32_t index = 0;
    for (CGUILibrarySelectorElement* row : visible) {
        row->SetBounds(0, index * height, width, height);
        // The arguments are top, bottom, left, right, in content coordinates. Scrolling sideways
        // changes the last two: a view left of 10 and a content left of -30 give 40.
        const CBigRect area(index * height, index * height + height, m_viewRect.left - content.left,
                            m_viewRect.right - content.left);
        if (!(area == row->GetVisibleArea()))
            row->SetVisibleArea(area);
        // Compared before SetVisibleIndex overwrites the old index: a move from 3 to 4 changes
        // between odd and even and forces a full redraw, one from 3 to 5 does not.
        if ((row->GetVisibleIndex() & 1) != (index & 1))
            row->ForceRedraw();
        row->SetVisibleIndex(index);
        row->SetDirty(true);
        ++index;
    }
    // A selection an ancestor's collapse hid moves up to a visible row.
    if (m_selected && m_selected->IsHidden()) {
        CGUILibrarySelectorElement* above = nullptr;
        for (const auto& row : m_rows) {
            if (row.get() == m_selected)
                break;
            if (!row->IsHidden())
                above = row.get();
        }
        CGUILibrarySelectorElement* hidden = m_selected;
        hidden->SetSelected(false);
        // Cleared first, so SelectRow finds no old row to update. With no visible row above, the
        // tree is left without a selection.
        m_selected = nullptr;
        if (above)
            SelectRow(above, false);
    }
    ++m_relayoutCounter;
    CBigRect rect = content;
    // The width is computed afresh each time from the view and the widest visible row, so the
    // content can shrink again after a wide row is collapsed.
    rect.right = rect.left + width;
    if (!(rect == content))
        CGUIElement::SetRect(rect);
    m_dirty = true;
}

void CGUILibrarySelector::UpdateContentHeight()
{
    const int32_t height = GetRowHeight();
    CBigRect content = GetRect();
    // Leaves room for two more rows below the last one, but at least fills the view: 10 rows of 20
    // need 240, which a view of 300 raises to 300.
    int32_t bottom = content.top + CountVisibleRows() * height + 2 * height;
    const int32_t viewHeight = m_viewRect.bottom - m_viewRect.top;
    if (bottom - content.top < viewHeight)
        bottom = content.top + viewHeight;
    if (bottom != content.bottom) {
        content.bottom = bottom;
        CGUIElement::SetRect(content);
        for (CGUIScrollBar* bar : {m_vBar, m_hBar}) {
            if (bar) {
                // Each bar is clamped to the new height before its thumb is updated, so the thumb
                // reflects the final position.
                bar->ClampContent();
                bar->UpdateThumb();
            }
        }
        MarkRedraw();
    }
}

// Rebuilds m_rows as the other rows in their old order, then the crates in the owner's order. The
// rows are moved, not made anew, so m_selected and the other bare row pointers stay valid.
void CGUILibrarySelector::ApplyCrateOrder()
{
    ++m_reorders;
    if (m_owner) {
        // Held from copying the order until the new list is in place, so the rows are matched
        // against one state of the crates.
        m_owner->Lock();
        const std::vector<CCrate*> order = m_owner->CopyCrateList();
        std::vector<std::unique_ptr<CGUILibrarySelectorElement>> crates;
        std::vector<std::unique_ptr<CGUILibrarySelectorElement>> kept;
        for (auto& row : m_rows) {
            if (row->GetKind() == 1 || row->GetKind() == 2)
                crates.push_back(std::move(row));
            else
                kept.push_back(std::move(row));
        }
        for (CCrate* crate : order) {
            for (auto& row : crates) {
                // The null test skips entries already moved out; without it the second crate would
                // read an emptied slot.
                if (row && row->GetList() == crate) {
                    kept.push_back(std::move(row));
                    break;
                }
            }
        }
        // Rows whose crate is not in the owner's list are kept at the end, since dropping them
        // here would leave bare pointers behind.
        for (auto& row : crates) {
            if (row)
                kept.push_back(std::move(row));
        }
        m_rows = std::move(kept);
        m_owner->Unlock();
    }
    LayoutRows();
    MarkRedraw();
}

void CGUILibrarySelector::SetViewRect(const CBigRect& rect)
{
    CGUIScrolledWindow::SetViewRect(rect);
    CBigRect content = GetRect();
    const int32_t viewHeight = rect.bottom - rect.top;
    // This only enlarges the content. When the view gets smaller, the width is corrected by
    // LayoutRows and the height by UpdateContentHeight.
    if (content.bottom - content.top < viewHeight) {
        content.bottom = content.top + viewHeight;
        CGUIElement::SetRect(content);
    }
    if (content.right - content.left < rect.right - rect.left) {
        content.right = content.left + (rect.right - rect.left);
        CGUIElement::SetRect(content);
    }
    LayoutRows();
}

// Hidden rows are left out because they are not painted: one of them with a set flag would ask for
// a redraw that shows nothing.
bool CGUILibrarySelector::IsDirty() const
{
    for (const auto& row : m_rows) {
        if (!row->IsHidden() && row->IsDirty())
            return true;
    }
    return CGUIScrolledWindow::IsDirty();
}

void CGUILibrarySelector::MarkRedraw() { m_dirty = true; }

// ---- Drawing ----

void CGUILibrarySelector::DrawContent(const CBigRect& clip)
{
    const CBigRect content = GetRect();
    const int32_t height = GetRowHeight();
    SelectFontByIndex(10);
    int32_t y = content.top;
    for (const auto& row : m_rows) {
        if (row->IsHidden()) {
            row->SetDirty(false);
            continue;
        }
        // Rows outside the view are not painted, but y still advances for them, so the rows and
        // the fill that follow land in the right place.
        if (y + height >= m_viewRect.top && y < m_viewRect.bottom) {
            row->DrawAt(content.left, y);
            const int32_t rowRight = content.left + (row->GetRect().right - row->GetRect().left);
            // The rest of the line, up to the view's edge, takes the row's own background, so a
            // selected row is coloured across the full view.
            if (rowRight < m_viewRect.right) {
                SetDrawColor(ToRGB(row->GetBackgroundColor()));
                FillRectCurrentColor(CBigRect(y, y + height, rowRight, m_viewRect.right));
            }
        }
        // Cleared for rows outside the view too; otherwise IsDirty would keep reporting a row that
        // this drawing never reaches.
        row->SetDirty(false);
        y += height;
    }
    if (y < clip.bottom) {
        SetDrawColor(ToRGB(NamedColor(u"kRGBUnselectedBG")));
        FillRectCurrentColor(CBigRect(std::max(y, clip.top), clip.bottom, clip.left, clip.right));
    }
    if (m_crateDrag && m_insertionIndex >= 0) {
        // The dotted guide, the insertion line and the connector from the
        // new parent.
        SetDrawColor(ToRGB(0x555555));
        const int32_t guideX = content.left + 25;
        // Draws 4 pixels and skips 4. The last dash is cut at the view's edge: from 0 to a bottom
        // of 98, the dash at 96 ends at 98.
        for (int32_t dash = m_viewRect.top; dash < m_viewRect.bottom; dash += 8)
            FillRectCurrentColor(CBigRect(dash, std::min(dash + 4, m_viewRect.bottom), guideX, guideX + 1));
        // The line sits on the upper edge of the place with this index: index 3 at height 20 gives
        // 60, painted from 58 up to 61.
        const int32_t lineY = content.top + m_insertionIndex * height;
        const int32_t left =
            m_insertionParent ? content.left + m_insertionParent->GetIndent() + 26 : m_viewRect.left;
        SetDrawColor(ToRGB(0x333333));
        FillRectCurrentColor(CBigRect(lineY - 2, lineY + 1, left, m_viewRect.right));
        if (m_insertionParent) {
            const int32_t parentIndex = VisibleIndexOf(m_insertionParent);
            const int32_t parentBottom = content.top + (parentIndex + 1) * height;
            const int32_t x = left;
            // Directly under the parent both values are equal and no vertical piece is needed:
            // parent index 2 ends at 3 * height, which is also the line for insertion index 3.
            if (parentBottom < lineY)
                FillRectCurrentColor(CBigRect(parentBottom, lineY, x, x + 3));
            const int32_t back = content.left + m_insertionParent->GetIndent() + 8;
            FillRectCurrentColor(CBigRect(parentBottom, parentBottom + 1, back, x));
        }
    }
}

// ---- Task ----

float CGUILibrarySelector::GetPriority(uint32_t)
{
    // A counter stays above 0 until Run has acted on it, so the task keeps asking for time while a
    // change is still settling.
    const bool pending = m_reorderCounter > 0 || m_relayoutCounter > 0 || m_scrollSpeed.load() != 0;
    return pending || m_dirty ? 1.0f : -1.0f;
}

void CGUILibrarySelector::Run()
{
    const uint32_t now = platform::GetMilliseconds();
    // Waits until the counter has stood still for one pass. Three crate messages make it 3; the
    // next Run only notes the 3, and the one after finds it unchanged and reorders once for all
    // three.
    if (m_reorderCounter > 0 && m_reorderCounter == m_previousReorder) {
        // Reset before the work, so a crate message arriving during the reorder starts a new count
        // instead of being wiped.
        m_reorderCounter = 0;
        ApplyCrateOrder();
    } else if (m_relayoutCounter > 0 && m_relayoutCounter == m_previousRelayout) {
        m_relayoutCounter = 0;
        UpdateContentHeight();
    }
    // Noted after the work: the relayout that ApplyCrateOrder has just counted is then already
    // known, and the height can follow on the next pass.
    m_previousReorder = m_reorderCounter;
    m_previousRelayout = m_relayoutCounter;
    const int32_t speed = m_scrollSpeed.load();
    if (speed != 0) {
        // Truncation drops part rows, so the time mark moves only when a whole row is due. At
        // speed 20 with passes 16 ms apart, 0.32, 0.64 and 0.96 move nothing and 1.28 moves one
        // row.
        const int32_t steps = int32_t(double(now - m_lastScrollStep) * 0.001 * speed);
        if (steps != 0) {
            m_lastScrollStep = now;
            MoveSelection(steps, true);
        }
    } else {
        // While nothing scrolls the mark follows the clock; otherwise the first step after a pause
        // would count the whole pause and jump far.
        m_lastScrollStep = now;
    }
}

// Maps a controller value from 0 to 1 to signed rows per second, negative for upward. Around the
// middle lies a dead zone, so a knob resting near 0.5 does not creep.
int32_t CGUILibrarySelector::ScrollSpeedFor(float value)
{
    if (value >= 0.48f && value <= 0.52f)
        return 0;
    if (value < 0.5f) {
        // Squaring gives fine control near the middle: 0.24 gives f = 0.5 and so a quarter of the
        // top speed upward, while 0 gives all of it.
        const double f = (0.48 - value) / 0.48;
        return int32_t(-kMaxScrollRowsPerSecond * f * f);
    }
    const double f = (value - 0.52) / 0.48;
    return int32_t(kMaxScrollRowsPerSecond * f * f);
}

void CGUILibrarySelector::HandleMIDI(float value, uint32_t, uint32_t status)
{
    // The upper four bits of a MIDI status byte give the message type, and 11 is a control change;
    // the channel in the lower bits does not matter.
    if ((status >> 4) != 11)
        return;
    // Only the speed is stored here, atomically; Run reads it and moves the selection, so this
    // call does not touch the rows.
    m_scrollSpeed.store(ScrollSpeedFor(value));
}

// ---- Messages ----

bool CGUILibrarySelector::OnMessage(int32_t id, void* data, void* sender)
{
    // Each case returns false, so the message stays available to other receivers.
    switch (id) {
    case kChangedCrates:
        // Only counted here: an import or a bulk change can send many of these, and Run turns them
        // into one reorder.
        ++m_reorderCounter;
        return false;
    case kParentCratesShowSubcrateContentsChanged:
        HighlightSubcrateRows(m_selected, data != nullptr);
        MarkRedraw();
        return false;
    case kFinishedImportingiTunes: {
        for (const auto& row : m_rows) {
            if (row->GetKind() != 4)
                continue;
            uint32_t collapsed = 0;
            const bool stored = ReadSettingDword(CGUILibrarySelectorElement::kITunesCollapsedSetting, collapsed);
            // A setting that could not be read leaves the row open. The layout that follows is
            // also the first one for the iTunes rows, which AddLibraryContainer added without
            // placing them.
            row->SetCollapsed(stored && collapsed != 0);
            LayoutRows();
            SetStatusBarMessage(u"iTunes library import complete", true, kITunesDoneShowMs, 0);
            return false;
        }
        LayoutRows();
        return false;
    }
    case kUpdateLibrarySelectorRowDimensions:
    case kLibraryFontSizeChanged:
        LayoutRows();
        return false;
    case kFinishedReadingSelectorCollapsedStates:
        return false;
    case kScrollLibrarySelector:
        // The step count is carried in the pointer's value, so -2 moves the selection up two rows.
        MoveSelection(int32_t(reinterpret_cast<intptr_t>(data)), true);
        return false;
    case kCollapsePlaylistSelector:
        for (const auto& row : m_rows) {
            if (data && row->GetList() == data) {
                row->SetCollapsed(true);
                break;
            }
        }
        return false;
    case kLibrarySelectorElementCollapsed:
    case kLibrarySelectorElementExpanded:
        if (!data)
            LayoutRows();
        return false;
    case kEditSmartCrate: {
        // The sender must have been passed as a CGUIElement pointer, because a cast from void
        // cannot check or adjust it; only the dynamic_cast after it is a real test.
        auto* button = dynamic_cast<CGUIButton*>(static_cast<CGUIElement*>(sender));
        CSmartCrate* smart = m_selected && m_selected->GetKind() == 2 ? dynamic_cast<CSmartCrate*>(m_selected->GetList())
                                                                      : nullptr;
        if (button && button->IsOn() && smart) {
            SendInternalMessage(kSmartCratePopup, smart, this);
            // Switched off again, so the next press can turn it on and pass the IsOn test above.
            button->SetOn(false);
        }
        return false;
    }
    default:
        return false;
    }
}

// ---- Keys and focus ----

bool CGUILibrarySelector::MayChangeLibrary()
{
    // The receiver writes its answer into this byte. When nobody answers the change is allowed; an
    // answer that leaves 0 forbids it.
    uint8_t allowed = 0;
    const bool answered = SendInternalMessage(kQueryDeleteMode, &allowed, this);
    return !answered || allowed != 0;
}

void CGUILibrarySelector::DeleteSelectedCrate()
{
    if (!MayChangeLibrary() || !m_selected || !m_owner)
        return;
    // Library, CD and iTunes rows cannot be deleted from the tree, only crates and smart crates.
    if (m_selected->GetKind() != 1 && m_selected->GetKind() != 2)
        return;
    if (CCrate* crate = CrateOf(m_selected)) {
        m_owner->DeleteCrate(crate);
        SendInternalMessage(kChangedCrates, nullptr, this);
    }
}

bool CGUILibrarySelector::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    // The selected row comes first, so an open rename box gets the arrows and Backspace before
    // they move the selection or reach the delete branch.
    if (m_selected && m_selected->KeyDown(key, modifiers, typed)) {
        MarkRedraw();
        return true;
    }
    const int32_t height = GetRowHeight();
    const int32_t viewHeight = m_viewRect.bottom - m_viewRect.top;
    switch (key) {
    case platform::kKeyUp:
        MoveSelection(-1, true);
        return true;
    case platform::kKeyDown:
        MoveSelection(1, true);
        return true;
    case platform::kKeyLeft:
        if (m_selected)
            m_selected->SetCollapsed(true);
        return true;
    case platform::kKeyRight:
        if (m_selected)
            m_selected->SetCollapsed(false);
        return true;
    case platform::kKeyHome:
        if (!m_rows.empty())
            SelectRow(m_rows.front().get(), false);
        return false;
    case platform::kKeyEnd:
        if (!m_rows.empty())
            SelectRow(m_rows.back().get(), false);
        return false;
    case platform::kKeyPageUp:
        // Scrolls by a full view or by what is hidden above it, whichever is less: with 60 pixels
        // hidden and a view of 200 it moves 60.
        ScrollBy(0, std::min(viewHeight, m_viewRect.top - GetRect().top));
        // One row more than fits the view: 200 / 20 gives 10, so the selection moves up 11 rows,
        // and MoveSelection stops it at the top.
        MoveSelection(-1 - viewHeight / height, true);
        return true;
    case platform::kKeyPageDown:
        ScrollBy(0, -std::min(viewHeight, GetRect().bottom - m_viewRect.bottom));
        MoveSelection(viewHeight / height + 1, true);
        return true;
    case platform::kKeyDelete:
    case platform::kKeyBackspace:
        // Without Ctrl nothing is deleted; the message asks for the hint instead, and the key
        // counts as not handled.
        if (!(modifiers & kCtrl)) {
            SendInternalMessage(kShowCtrlDeleteMessage, nullptr, this);
            return false;
        }
        DeleteSelectedCrate();
        return true;
    default:
        return false;
    }
}

bool CGUILibrarySelector::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    if (m_selected && m_selected->Char(character, modifiers, typed)) {
        MarkRedraw();
        return true;
    }
    // The text gathered so far is preferred to the single character, so typing "ho" looks for
    // names beginning with both letters and not just with the last one.
    const std::u16string text = typed && !typed->empty() ? *typed : std::u16string(1, character);
    for (const auto& row : m_rows) {
        CLibraryContainer* container = row->GetContainer();
        if (!container || !EqualNoCase(container->GetName(), text, text.size()))
            continue;
        // The search ends at the first match even when that row is already selected; it does not
        // go on to the next name with the same beginning.
        if (row.get() == m_selected)
            return false;
        SelectRow(row.get(), false);
        return true;
    }
    return false;
}

void CGUILibrarySelector::SetFocused(bool focused)
{
    // Stored first, because SelectRow later hands this value to each newly selected row.
    m_focused = focused;
    MarkRedraw();
    if (m_selected) {
        // An open input on the row is given up before the row is told that it lost the focus.
        if (!focused)
            m_selected->ReleaseInputFocus();
        m_selected->SetFocused(focused);
    }
    if (focused)
        SendInternalMessage(kFocusedOnLibrarySelector, nullptr, this);
}

bool CGUILibrarySelector::HasInputFocus() const { return m_selected && m_selected->HasInputFocus(); }

void CGUILibrarySelector::ReleaseInputFocus()
{
    if (m_selected)
        m_selected->ReleaseInputFocus();
}

void CGUILibrarySelector::InputFocusMovedTo(CGUIElement* element)
{
    // A press in the tree itself keeps the rename box open; anywhere else
    // commits it.
    if (m_selected && element != this)
        m_selected->InputFocusMovedTo(element);
}

// ---- Mouse ----

bool CGUILibrarySelector::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (!point)
        return false;
    // The press point is the reference for the drag threshold in MouseMove. Marks left by an
    // earlier drag are cleared before this press can start another one.
    m_press = *point;
    m_pressed = true;
    m_dragStarted = false;
    EndDragFeedback();
    CGUILibrarySelectorElement* row = VisibleRowAt(point->y);
    if (!row)
        return false;
    const SGUIPoint inContent = ToContent(*point);
    // The row handles the press before the selection moves, so during this call its state is still
    // the one from before the click.
    row->MouseDown(&inContent, modifiers);
    SelectRow(row, false);
    MarkRedraw();
    // Measured from the view's right edge, not the row's, so the button zone stays in reach when
    // the content is wider than the view. For a CD a press there ejects the disc, for a smart
    // crate it asks for a refresh.
    if (m_selected && point->x > m_viewRect.right - kButtonZone) {
        if (m_selected->GetKind() == 3) {
            if (CLibraryContainer* container = m_selected->GetContainer())
                EjectDiscInDrive(container->GetDriveName());
            return true;
        }
        if (m_selected->GetKind() == 2) {
            // The pointer sent is a CSmartCrate, so a receiver must cast the void pointer back to
            // exactly that type.
            SendInternalMessage(kRefreshSmartCrateDelayed, dynamic_cast<CSmartCrate*>(m_selected->GetList()), this);
            return true;
        }
    }
    return false;
}

bool CGUILibrarySelector::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    if (!point)
        return false;
    CGUILibrarySelectorElement* row = VisibleRowAt(point->y);
    if (!row)
        return false;
    // Here the selection comes first, unlike in MouseDown, so the row's handler runs on the
    // selected row.
    SelectRow(row, false);
    const SGUIPoint inContent = ToContent(*point);
    row->DoubleClick(&inContent, modifiers);
    MarkRedraw();
    return true;
}

bool CGUILibrarySelector::MouseMove(const SGUIPoint* point)
{
    if (!point)
        return false;
    const SGUIPoint inContent = ToContent(*point);
    if (m_selected && m_selected->MouseMove(&inContent)) {
        MarkRedraw();
        return true;
    }
    // One press can start one drag at most, and only crates and smart crates can be dragged.
    if (!m_pressed || m_dragStarted || !m_selected || (m_selected->GetKind() != 1 && m_selected->GetKind() != 2))
        return false;
    // Moving past the threshold on one axis is enough; the press stays a click only while both
    // distances are within it.
    if (std::abs(point->x - m_press.x) <= kDragThreshold && std::abs(point->y - m_press.y) <= kDragThreshold)
        return false;
    // Both flags change before StartDrag, so a mouse move that arrives during the drag fails the
    // test above and makes no second payload.
    m_dragStarted = true;
    m_pressed = false;
    auto* payload = new CGUIDragonDrop(this);
    // This reference keeps the payload alive through StartDrag. It is given back right afterwards,
    // and the pointer must not be used after that.
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kLibraryListEntry);
    if (CLibraryContainer* container = m_selected->GetContainer())
        payload->AddList(container->GetSongContainer());
    m_selected->SetHighlighted(true);
    payload->SetDragWidth(m_viewRect.right - m_viewRect.left);
    payload->SetGrabOffset(GetRect().left - point->x);
    payload->StartDrag();
    payload->Release();
    MarkRedraw();
    return true;
}

bool CGUILibrarySelector::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    // Cleared before the early return, so a release without a point or a selection still ends the
    // press.
    m_pressed = false;
    if (!m_selected || !point)
        return false;
    const SGUIPoint inContent = ToContent(*point);
    const bool used = m_selected->MouseUp(&inContent, modifiers);
    if (used)
        MarkRedraw();
    return used;
}

// ---- Dragging and dropping ----

bool CGUILibrarySelector::IsOwnCrateDrag(CGUIDragonDrop* payload) const
{
    // Kind and source must both match; an entry dragged from another selector is handled like
    // tracks and files.
    return payload && payload->GetKind() == CGUIDragonDrop::kLibraryListEntry && payload->GetSource() == this;
}

void CGUILibrarySelector::SetDropTarget(CGUILibrarySelectorElement* row)
{
    // Returning early for the same row avoids a redraw on each mouse move. Otherwise the old row
    // loses its mark first, so at most one row carries it.
    if (row == m_dropTarget)
        return;
    if (m_dropTarget)
        m_dropTarget->SetDropTarget(false);
    m_dropTarget = row;
    if (row)
        row->SetDropTarget(true);
    MarkRedraw();
}

// Finds the new parent for the dragged crate: x gives the wanted depth, y the row above the gap,
// and the walk goes up to the first row of less depth. Null stands for the top level. With x two
// indents in, a row of depth 2 is passed and the row of depth 1 above it is the parent.
CGUILibrarySelectorElement* CGUILibrarySelector::DropParentAt(const SGUIPoint& point) const
{
    if (!m_selected)
        return nullptr;
    const int32_t level = (point.x - GetRect().left) / CGUILibrarySelectorElement::kIndentPerLevel;
    const int32_t draggedKind = m_selected->GetKind();
    // Half a row is taken off, so the upper half of a row means the gap above it: at height 20, 45
    // becomes 35 and hits row 1 instead of row 2.
    CGUILibrarySelectorElement* start = VisibleRowAt(point.y - GetRowHeight() / 2);
    if (!start)
        return nullptr;
    const std::vector<CGUILibrarySelectorElement*> visible = VisibleRows();
    auto it = std::find(visible.begin(), visible.end(), start);
    // The start row came from the same visible rows, so the search above finds it and the walk up
    // ends at the first row at the latest.
    for (;; --it) {
        CGUILibrarySelectorElement* row = *it;
        // At level 0 no depth is less, so the walk runs on until the kind changes or the list
        // begins, and both give the top level.
        if (row->GetDepth() < level || row->GetKind() != draggedKind) {
            // Smart crates never get a parent.
            if (row->GetKind() == draggedKind && draggedKind != 2)
                return row;
            return nullptr;
        }
        if (it == visible.begin())
            return nullptr;
    }
}

// Returns the row after which the dragged crate is to go, or null when the gap is no place for a
// crate. From the row above the pointer it walks down over deeper rows, so a crate is not put
// between another crate and its subcrates.
CGUILibrarySelectorElement* CGUILibrarySelector::InsertionPointAt(const SGUIPoint& point,
                                                                  CGUILibrarySelectorElement* parent) const
{
    const std::vector<CGUILibrarySelectorElement*> visible = VisibleRows();
    if (visible.empty())
        return nullptr;
    CGUILibrarySelectorElement* candidate = VisibleRowAt(point.y - GetRowHeight() / 2);
    if (!candidate)
        candidate = visible.back();
    // This is the depth the dropped crate will have, one more than its parent's, or 0 at the top
    // level.
    const int32_t parentLevel = parent ? parent->GetDepth() + 1 : 0;
    auto it = std::find_if(m_rows.begin(), m_rows.end(),
                           [candidate](const std::unique_ptr<CGUILibrarySelectorElement>& r) { return r.get() == candidate; });
    for (++it; it != m_rows.end(); ++it) {
        CGUILibrarySelectorElement* row = it->get();
        const int32_t kind = row->GetKind();
        if (kind == 0 || kind == 3)
            return nullptr;
        if (kind == 4) {
            // A collapsed iTunes row is stepped over together with its hidden lists, so crates can
            // follow it; an open one shows its lists here, which leaves no room for a crate.
            if (!row->IsCollapsed())
                return nullptr;
            candidate = row;
            continue;
        }
        if (row->IsHidden())
            continue;
        if (IsITunesKind(kind))
            return nullptr;
        // A row at this depth or above it ends the walk. For a new depth of 1, rows of depth 2 are
        // passed and the next one of depth 1 or 0 stops it, so the result is the last row of the
        // subtree before it.
        if (row->GetDepth() <= parentLevel || row == m_selected)
            return candidate;
        candidate = row;
    }
    return visible.back();
}

bool CGUILibrarySelector::MayDropCrate(CGUILibrarySelectorElement* parent, CGUILibrarySelectorElement* insertion)
{
    return MayChangeLibrary() && insertion && m_selected && m_selected->CanDropOn(parent);
}

void CGUILibrarySelector::EndDragFeedback()
{
    SetDropHighlight(false);
    SetDropTarget(nullptr);
    m_hoverIndex = 0;
    // With -1 DrawContent leaves out the guide and the insertion line, even while m_crateDrag is
    // still set.
    m_insertionIndex = -1;
    m_insertionParent = nullptr;
    if (m_selected)
        m_selected->SetHighlighted(false);
    MarkRedraw();
}

void CGUILibrarySelector::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    m_dragInside = true;
    DragOver(payload, point);
}

void CGUILibrarySelector::DragLeave(CGUIDragonDrop*, const SGUIPoint*)
{
    EndDragFeedback();
    m_crateDrag = false;
    m_dragInside = false;
}

void CGUILibrarySelector::DragOver(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!point)
        return;
    if (IsOwnCrateDrag(payload)) {
        if (!MayChangeLibrary())
            return;
        if (m_selected)
            m_selected->SetHighlighted(true);
        // Parent and place are worked out by the same two calls as in DropCrate, so the line on
        // screen shows where a release would put the crate.
        CGUILibrarySelectorElement* parent = DropParentAt(*point);
        SetDropTarget(parent);
        // Highlighting the whole tree stands for a drop at the top level, where no row can be
        // marked as the parent.
        SetDropHighlight(parent == nullptr);
        m_crateDrag = true;
        CGUILibrarySelectorElement* insertion = InsertionPointAt(*point, parent);
        if (insertion && MayDropCrate(parent, insertion)) {
            const int32_t index =
                std::min(int32_t(m_rows.size()), VisibleIndexOf(insertion) + 1);
            m_insertionParent = parent;
            // A new parent at an unchanged index needs no redraw here, because SetDropTarget has
            // already asked for one.
            if (index != m_insertionIndex) {
                m_insertionIndex = index;
                MarkRedraw();
            }
        } else {
            EndDragFeedback();
        }
        return;
    }
    // Tracks and files: crate and library rows are targets.
    CGUILibrarySelectorElement* row = VisibleRowAt(point->y);
    SetDropHighlight(row == nullptr);
    if (row && (row->GetKind() == 0 || row->GetKind() == 1)) {
        const int32_t index = VisibleIndexOf(row);
        if (index != m_hoverIndex || m_dropTarget != row) {
            m_hoverIndex = index;
            SetDropTarget(row);
        }
    } else {
        m_hoverIndex = -1;
        SetDropTarget(nullptr);
    }
    MarkRedraw();
}

bool CGUILibrarySelector::CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    // A null m_dropTarget is passed on as the top level; DragOver has to have set the target
    // before this question.
    if (IsOwnCrateDrag(payload))
        return m_selected && m_selected->CanDropOn(m_dropTarget);
    // Tracks and files are accepted anywhere; DropTracks sorts out the row, or the empty space
    // below the rows, on release.
    return true;
}

bool CGUILibrarySelector::Drop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!point)
        return false;
    if (IsOwnCrateDrag(payload))
        return DropCrate(*point);
    return DropTracks(payload, *point);
}

bool CGUILibrarySelector::DropCrate(const SGUIPoint& point)
{
    // Computed anew from the release point, not taken from the last DragOver, whose marks may
    // belong to an earlier position.
    CGUILibrarySelectorElement* parent = DropParentAt(point);
    CGUILibrarySelectorElement* insertion = InsertionPointAt(point, parent);
    if (!MayDropCrate(parent, insertion)) {
        EndDragFeedback();
        return false;
    }
    CGUILibrarySelectorElement* dragged = m_selected;
    CCrate* crate = CrateOf(dragged);
    CCrate* newParent = CrateOf(parent);
    // When the row above is a library or iTunes row, there is no crate to go after, and null is
    // passed.
    CCrate* after = insertion && (insertion->GetKind() == 1 || insertion->GetKind() == 2) ? CrateOf(insertion) : nullptr;
    // The checks run from left to right, so a move that is not allowed changes no parent and sends
    // no order messages. The new parent is set before the place in the order.
    if (m_owner && crate && m_owner->CanMoveCrate(crate, newParent) && m_owner->ReparentCrate(crate, newParent)) {
        m_owner->InsertCrate(crate, after);
        SendInternalMessage(kReorderedCrates, nullptr, this);
        // This one comes back to OnMessage and raises m_reorderCounter, so the rows follow the new
        // order in a later Run, not here.
        SendInternalMessage(kChangedCrates, nullptr, this);
    }
    // The dragged row is already the selected one, so SelectRow would return at once; its state
    // and the selection message are therefore repeated by hand.
    dragged->SetHighlighted(false);
    dragged->SetSelected(true);
    dragged->SetFocused(true);
    SendInternalMessage(kLibrarySelectorElementSelected, dragged, this);
    SetDropTarget(nullptr);
    m_insertionIndex = -1;
    m_insertionParent = nullptr;
    m_crateDrag = false;
    MarkRedraw();
    return true;
}

bool CGUILibrarySelector::DropTracks(CGUIDragonDrop* payload, const SGUIPoint& point)
{
    SetDropHighlight(false);
    CGUILibrarySelectorElement* row = VisibleRowAt(point.y);
    if (!row) {
        // A drop below the last row is handed to the button that adds a crate, as if it had landed
        // there.
        if (CGUIElement* add = FindLayoutElement(u"Add Crate Button"))
            add->Drop(payload, &point);
        EndDragFeedback();
        return true;
    }
    if (!payload) {
        EndDragFeedback();
        return true;
    }
    if (row->GetKind() == 1) {
        CCrate* crate = CrateOf(row);
        if (!crate) {
            EndDragFeedback();
            return true;
        }
        crate->LockTree();
        // Kept for the end of the drop, where a crate that was empty before gets an extra message.
        const int32_t before = crate->GetCount();
        crate->UnlockTree();
        const std::u16string fullName = crate->GetFullName();
        CDatabaseManager* database = GetDatabaseManager();
        bool added = false;
        auto add = [&](CSongInfo* song) {
            if (!song)
                return;
            song->SetInLibrary(true);
            // Locked for one song at a time, so the tree is free while songs are looked up and
            // folders are imported. `added` stays true once one AddSong has returned true.
            crate->LockTree();
            added |= crate->AddSong(song);
            crate->UnlockTree();
        };
        if (payload->GetKind() == CGUIDragonDrop::kLibraryItems) {
            payload->VisitItems([&](const CFinderItem& item) {
                if (item.type == CFinderItem::kFolder || item.IsRoot()) {
                    if (database)
                        database->ImportFolder(std::u16string(item.LoadPath()), fullName, true);
                } else if (item.type == CFinderItem::kFile) {
                    // The item's own song is used when it has one; the library is searched by path
                    // only without it.
                    add(item.GetSong() ? item.GetSong() : LibrarySongForPath(item.LoadPath()));
                }
                return true;
            });
        } else if (payload->GetKind() == CGUIDragonDrop::kDroppedPaths) {
            payload->MarkPathsTaken();
            payload->VisitPaths([&](const SDroppedPath& path) {
                if (path.kind == SDroppedPath::kFolder) {
                    if (database)
                        database->ImportFolder(std::u16string(path.path), fullName, true);
                } else if (path.kind == SDroppedPath::kPlaylistFile) {
                    // A playlist brings its tracks into the crate.
                    const int32_t had = crate->GetCount();
                    ImportM3uToCrate(path.path, crate);
                    // Whether the playlist brought anything is read from the track count: 5 before
                    // and 8 after sets `added`, an equal count leaves it as it was.
                    added |= crate->GetCount() != had;
                    PostInternalMessage(kChangedCrates, nullptr, this);
                } else {
                    add(LibrarySongForPath(path.path));
                }
                return true;
            });
        }
        // A drop whose songs were all refused by AddSong leaves the crate unmarked.
        if (added) {
            crate->MarkChanged();
            if (payload->GetKind() == CGUIDragonDrop::kDroppedPaths && before == 0)
                PostInternalMessage(kReorderedCrates, nullptr, this);
        }
        EndDragFeedback();
        return true;
    }
    // From here on the row is not a plain crate, and the drop goes to the track list behind it; a
    // row without such a view takes the drop and does nothing.
    CLibraryContainer* container = row->GetContainer();
    auto* view = container ? dynamic_cast<CGUIElement*>(container->GetSongContainer()) : nullptr;
    if (!view) {
        EndDragFeedback();
        return true;
    }
    if (payload->GetKind() == CGUIDragonDrop::kLibraryItems) {
        auto* sourceRow = dynamic_cast<CGUILibrarySelector*>(payload->GetSource()) == this ? m_selected : nullptr;
        CGUILibrarySelectorElement* from = nullptr;
        payload->VisitItems([&](const CFinderItem& item) {
            // The first item whose source list belongs to a row decides where the whole drag came
            // from; later items are not looked at.
            if (!from && item.sourceList) {
                for (const auto& r : m_rows) {
                    if (r->GetContainer() && r->GetContainer()->GetSongContainer() == item.sourceList)
                        from = r.get();
                }
            }
            return true;
        });
        (void)sourceRow;
        const bool fromITunes = from && IsITunesKind(from->GetKind());
        bool changed = false;
        // Tracks from an iTunes list dropped on the main iTunes row get the iTunes mark, and a
        // drop on the library row takes it away. Only songs whose mark really differs count as
        // changed, so a drop that alters nothing posts no update.
        if (row->GetKind() == 4 && fromITunes) {
            payload->VisitItems([&](const CFinderItem& item) {
                if (CSongInfo* song = item.GetSong(); song && !song->IsFromITunes()) {
                    song->SetFromITunes(true);
                    changed = true;
                }
                return true;
            });
        } else if (row->GetKind() == 0) {
            payload->VisitItems([&](const CFinderItem& item) {
                if (CSongInfo* song = item.GetSong(); song && song->IsFromITunes()) {
                    song->SetFromITunes(false);
                    changed = true;
                }
                return true;
            });
        }
        if (changed)
            PostInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    }
    // The marks are removed before the view handles the drop, whose answer becomes the result.
    EndDragFeedback();
    return view->Drop(payload, &point);
}
