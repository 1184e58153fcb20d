/*
 * Shows a folder tree as a row of columns, where each level has a panel, a list element and a
 * CFinderSelection, and the roots are owned here. A changed selection arrives as kChildSignal;
 * RebuildFrom then closes the levels to the right and ShowNextColumn builds one column for the
 * children of the current item. m_current is the active level, which keys, drags and refreshes
 * work on. LayoutColumns places the panels side by side and sets the content width from them. The
 * task step scrolls during a drag and opens a folder under a resting one. Columns have to go
 * before the selections they point to are cleared, and selections have to let go before the roots
 * are freed.
 */
#include "gui/library/files/GUIFinder.h"

#include "core/ShellUtilities.h"
#include "gui/library/files/GUIFinderElement.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIScrollBar.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "library/DriveContainer.h"
#include "platform/Clock.h"
#include "platform/KeyCodes.h"
#include "platform/TextEncoding.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <filesystem>

namespace {

// The constructor and the destructor both walk this list, so what is registered is also
// unregistered.
constexpr int32_t kMessages[] = {kChildSignal, kAddDrive, kRemoveDrive, kLibraryFontSizeChanged, kRefreshSelected};
// The column panels after the first scroll at a tenth of the speed when a
// drag rests near their ends, after 100 ms.
constexpr double kColumnHoverSpeed = 0.1;
constexpr int32_t kColumnHoverDelayMs = 100;

bool IsFolder(const std::u16string& path)
{
    std::string bytes;
    std::error_code error;
    // A path that does not convert to bytes counts as no folder, and the error_code overload turns
    // a failed lookup into false instead of an exception.
    return platform::Utf16ToNameBytes(path, bytes) && std::filesystem::is_directory(bytes, error);
}

} // namespace

CGUIFinder::CGUIFinder()
{
    m_forward.fill(true);
    // Hidden before the roots are added, because MakeColumn copies the visibility of the finder to
    // each new column and panel.
    CGUIElement::SetVisible(false);
    for (int32_t id : kMessages)
        RegisterMessageReceiver(id, this);
    m_pendingChanged = platform::GetMilliseconds();
    AddSpecialFolderRoots();
}

CGUIFinder::~CGUIFinder()
{
    // Unregistered first, so that no message reaches a finder that is half taken down.
    for (int32_t id : kMessages)
        UnregisterMessageReceiver(id, this);
    if (gKeyboardFocusManager && m_focusJoined) {
        // The focus entry is removed only when one of this finder's own columns holds it.
        if (auto* bound = dynamic_cast<CGUIFinderElement*>(gKeyboardFocusManager->FindKeyboardFocusElement(kFocusKey)))
            if (FindColumn(bound) >= 0)
                gKeyboardFocusManager->RemoveKeyboardFocusElement(bound);
    }
    // The columns hold pointers to the selections and the selections hold pointers to the items,
    // so the teardown runs in that order: columns, selections, roots.
    for (int32_t level = kLevels - 1; level >= 0; --level)
        CloseColumn(level);
    for (CFinderSelection& selection : m_selections)
        selection.Select(nullptr, true, true);
    // Freed here, while the selections that the items' owner pointers may refer to still exist.
    m_roots.clear();
}

// ---- roots ----

void CGUIFinder::RelinkRoots()
{
    // Rebuilds the sibling links from the vector. It has to follow every change of m_roots, since
    // the selection counts siblings and the column measures its width along these links.
    CFinderItem* previous = nullptr;
    for (auto& root : m_roots) {
        root->parent = nullptr;
        root->previous = previous;
        root->next = nullptr;
        if (previous)
            previous->next = root.get();
        previous = root.get();
    }
}

void CGUIFinder::AppendRoot(std::unique_ptr<CFinderItem> root)
{
    m_roots.push_back(std::move(root));
    RelinkRoots();
}

void CGUIFinder::AddSpecialFolderRoots()
{
    const struct {
        bool (*find)(std::u16string&);
        int32_t kind;
        const char16_t* name;
    } folders[] = {{&GetMusicFolderPath, CFinderItem::kMusicRoot, u"My Music"},
                   {&GetDocumentsFolderPath, CFinderItem::kDocumentsRoot, u"My Documents"}};
    for (const auto& folder : folders) {
        std::u16string path;
        // A folder that is not found or is no directory gets no root.
        if (!folder.find(path) || !IsFolder(path))
            continue;
        auto root = std::make_unique<CFinderItem>(folder.kind, path);
        root->displayName = folder.name;
        AppendRoot(std::move(root));
        // Each rebuild selects the first root, so when both folders exist the music folder is the
        // one shown open.
        RebuildRootColumn();
    }
}

std::vector<CFinderItem*> CGUIFinder::GetRoots() const
{
    std::vector<CFinderItem*> roots;
    for (const auto& root : m_roots)
        roots.push_back(root.get());
    return roots;
}

// ---- columns ----

CGUIFinderElement* CGUIFinder::GetColumn(int32_t level) const
{
    // Levels out of range give null, which lets callers ask for the column after the last one
    // without a check of their own.
    return level >= 0 && level < kLevels ? m_columns[size_t(level)].get() : nullptr;
}

CGUIPanel* CGUIFinder::GetColumnPanel(int32_t level) const
{
    return level >= 0 && level < kLevels ? m_panels[size_t(level)].get() : nullptr;
}

CFinderSelection* CGUIFinder::GetSelection(int32_t level)
{
    return level >= 0 && level < kLevels ? &m_selections[size_t(level)] : nullptr;
}

int32_t CGUIFinder::GetColumnCount() const
{
    // Columns are open without gaps from level 0, so the first empty slot ends the count.
    int32_t count = 0;
    while (count < kLevels && m_panels[size_t(count)])
        ++count;
    return count;
}

int32_t CGUIFinder::FindColumn(const CGUIElement* element) const
{
    if (!element)
        return -1;
    for (int32_t level = 0; level < kLevels; ++level)
        if (m_columns[size_t(level)].get() == element)
            return level;
    return -1;
}

int32_t CGUIFinder::ColumnWidth(const CFinderSelection& selection)
{
    CFinderItem* item = selection.GetCurrent();
    if (!item)
        return 0;
    // The width is that of the whole column, so the measuring starts at the first sibling and not
    // at the current item.
    while (item->previous)
        item = item->previous;
    CGUIFont* font = GetFontByIndex(1);
    int32_t widest = 0;
    for (; item; item = item->next)
        widest = std::max(widest, font ? font->MeasureText(item->DisplayText()) : 0);
    // With names measuring 80 and 120 this gives 120 plus the triangle, the icon and four text
    // margins. Without a font the text counts as 0.
    return widest + kTriangleWidth + 2 * kTextMargin + CGUIFinderElement::kIconWidth + 2 * kTextMargin;
}

void CGUIFinder::BindFocus(CGUIFinderElement* column)
{
    if (!gKeyboardFocusManager || !column)
        return;
    column->SetFocusGroupKey(kFocusKey);
    // The finder has a single entry in the focus manager. The first column adds it; later columns
    // only replace the element behind it.
    if (!m_focusJoined) {
        gKeyboardFocusManager->AddElement(column, true);
        m_focusJoined = true;
    }
    if (gKeyboardFocusManager->FindKeyboardFocusElement(kFocusKey) != column)
        gKeyboardFocusManager->ReplaceKeyboardFocusElement(kFocusKey, column);
}

void CGUIFinder::CloseColumn(int32_t level)
{
    // Both are moved to locals, so the slots are already empty when a new focus holder is
    // searched, while the objects live to the end of the function. The panel, declared last, is
    // destroyed before the column it scrolls. The level's selection is not touched; callers clear
    // it where needed.
    std::unique_ptr<CGUIFinderElement> column = std::move(m_columns[size_t(level)]);
    std::unique_ptr<CGUIPanel> panel = std::move(m_panels[size_t(level)]);
    m_widths[size_t(level)] = 0;
    if (column && gKeyboardFocusManager && gKeyboardFocusManager->FindKeyboardFocusElement(kFocusKey) == column.get()) {
        // The focus entry goes to the nearest column left of this one.
        CGUIFinderElement* other = nullptr;
        // For level 2 the search tries 1, then 0, and only then the columns from 3 on.
        for (int32_t k = level - 1; k >= 0 && !other; --k)
            other = m_columns[size_t(k)].get();
        if (!other)
            for (int32_t k = level + 1; k < kLevels && !other; ++k)
                other = m_columns[size_t(k)].get();
        if (other)
            gKeyboardFocusManager->ReplaceKeyboardFocusElement(kFocusKey, other);
        else {
            gKeyboardFocusManager->RemoveKeyboardFocusElement(column.get());
            // Lets the next BindFocus add an entry again instead of replacing one that is gone.
            m_focusJoined = false;
        }
    }
    if (panel) {
        // The container and the panel both hold plain pointers, so the links are cut before the
        // objects are destroyed.
        RemoveChild(panel.get());
        panel->SetScrolledWindow(nullptr);
    }
}

void CGUIFinder::MakeColumn(int32_t level, int32_t left)
{
    auto column = std::make_unique<CGUIFinderElement>();
    column->SetVisible(IsVisible());
    column->SetFocusGroupKey(kFocusKey);
    column->SetToolTip(GetToolTip());
    column->SetSelection(&m_selections[size_t(level)]);
    column->SetFinder(this);
    // The width is measured from the selection's items, so the level needs its current item before
    // the column is made.
    const int32_t width = ColumnWidth(m_selections[size_t(level)]) + kPanelExtra;
    const CBigRect content = GetRect();
    // The rectangle takes its arguments as top, bottom, left, right.
    auto panel = std::make_unique<CGUIPanel>(CBigRect(content.top, content.bottom, left, left + width));
    panel->AddVerticalScrollBar();
    if (level > 0) {
        panel->SetAutoScrollSpeeds(1.0, kColumnHoverSpeed);
        panel->SetAutoScrollDelay(kColumnHoverDelayMs);
    }
    panel->SetVisible(IsVisible());
    panel->SetScrolledWindow(column.get());
    AddChild(panel.get());
    // While the finder is not shown the panel stays unattached; AttachToParent later attaches all
    // children together.
    if (IsShown())
        panel->AttachToParent(GetParent());
    // LayoutColumns works from this stored width, not from the rectangle of the panel.
    m_widths[size_t(level)] = width;
    // The slots have to be empty by now: overwriting a live panel would destroy it while it is
    // still a child.
    m_columns[size_t(level)] = std::move(column);
    m_panels[size_t(level)] = std::move(panel);
}

void CGUIFinder::SetActivePath()
{
    // With m_current at 2, columns 1 and 2 are marked and the others are not.
    for (int32_t level = 0; level < kLevels; ++level)
        if (CGUIFinderElement* column = m_columns[size_t(level)].get())
            column->SetActivePath(level == m_current || level == m_current - 1);
}

void CGUIFinder::RebuildRootColumn()
{
    // Without roots nothing changes, so the removal of the last drive does its own clearing.
    if (m_roots.empty())
        return;
    CFinderItem* first = m_roots.front().get();
    m_current = 0;
    m_selections[0].Select(first, true, true);
    // The old pair is kept alive in locals until the focus entry has moved to the new column.
    std::unique_ptr<CGUIFinderElement> oldColumn = std::move(m_columns[0]);
    std::unique_ptr<CGUIPanel> oldPanel = std::move(m_panels[0]);
    MakeColumn(0, GetRect().left);
    // The new column takes the focus entry before the old one goes.
    BindFocus(m_columns[0].get());
    if (oldPanel) {
        RemoveChild(oldPanel.get());
        oldPanel->SetScrolledWindow(nullptr);
    }
    oldPanel.reset();
    oldColumn.reset();
    m_selections[0].Select(first, true, true);
    m_columns[0]->SetSelection(&m_selections[0]);
    // The deeper columns may still show children of another root; they close here and the children
    // of the first root get a new column.
    RebuildFrom(0);
    m_columns[0]->SetActivePath(true);
    m_dirty = true;
}

int32_t CGUIFinder::RebuildFrom(int32_t column)
{
    // A level out of range changes nothing and just reports the present width.
    if (column < 0 || column >= kLevels)
        return GetRect().right - GetRect().left;
    // Runs from the deepest level back to column + 1, so deeper selections are released before
    // those to their left. Each level loses its column first and then its selection.
    for (int32_t level = kLevels - 1; level > column; --level) {
        if (m_panels[size_t(level)] || m_columns[size_t(level)])
            CloseColumn(level);
        if (m_selections[size_t(level)].GetCurrent() || !m_selections[size_t(level)].GetSelected().empty())
            m_selections[size_t(level)].Select(nullptr, true, true);
    }
    m_current = column;
    return ShowNextColumn(column);
}

int32_t CGUIFinder::ShowNextColumn(int32_t column)
{
    if (column >= 0 && column < kLevels && m_panels[size_t(column)]) {
        m_current = column;
        const int32_t next = column + 1;
        CFinderItem* current = m_selections[size_t(column)].GetCurrent();
        // The first child becomes current without a rescan, so its own folder is not read and one
        // step opens only one more column. A folder without children gives a null item and a count
        // of 0, which closes the next column below.
        if (current && next < kLevels)
            m_selections[size_t(next)].Select(current->firstChild, false, true);
        BindFocus(m_columns[size_t(column)].get());
        SetActivePath();
        if (next < kLevels) {
            if (m_selections[size_t(next)].GetCount() < 1) {
                CloseColumn(next);
            } else if (m_selections[size_t(next)].GetCurrent()) {
                // A column for other items has another width, so it is built anew instead of
                // reused.
                CloseColumn(next);
                MakeColumn(next, m_panels[size_t(column)]->GetRect().right);
                m_columns[size_t(next)]->SetActivePath(false);
            }
        }
        // Set even when no next column opens, because the active path marks may have changed.
        m_dirty = true;
    }
    LayoutColumns();
    return GetRect().right - GetRect().left;
}

void CGUIFinder::LayoutColumns()
{
    CBigRect content = GetRect();
    int32_t x = content.left;
    const int32_t height = content.bottom - content.top;
    for (int32_t level = 0; level < kLevels; ++level) {
        CGUIPanel* panel = m_panels[size_t(level)].get();
        if (!panel)
            break;
        // With the content starting at 10 and widths of 150 and 200, the panels go to 10 and 160
        // and the content ends at 360.
        const int32_t width = m_widths[size_t(level)];
        const CBigRect place(content.top, content.bottom, x, x + width);
        // Panels already in place are left alone.
        if (!(panel->GetRect() == place)) {
            panel->MoveTo(x, content.top);
            panel->SetSize(width, height);
        }
        x += width;
    }
    const int32_t width = x - content.left;
    if (content.right - content.left != width) {
        content.right = content.left + width;
        // The base version is called directly because the finder's own SetSize would come back
        // into this function.
        CGUIElement::SetRect(content);
    }
    // The bars follow the content rectangle, so they are updated after it has its new width.
    for (CGUIScrollBar* bar : {m_vBar, m_hBar}) {
        if (bar) {
            bar->ClampContent();
            bar->UpdateThumb();
        }
    }
    m_dirty = true;
}

void CGUIFinder::ScrollToColumn(int32_t column)
{
    CGUIPanel* panel = GetColumnPanel(column);
    if (!panel || !m_hBar)
        return;
    const int32_t a = panel->GetRect().left;
    int32_t b = panel->GetRect().right;
    // The next column is brought into view as well, since it shows what the current item contains.
    if (CGUIPanel* after = GetColumnPanel(column + 1))
        b = after->GetRect().right;
    const int32_t view = m_viewRect.right - m_viewRect.left;
    // If both do not fit, the left edge wins. With a column at 300 to 450, the next up to 700 and
    // a view of 350, the span of 400 is cut to 300 to 650.
    if (view < b - a)
        b = a + view;
    m_hBar->EnsureVisible(a, b);
    LayoutColumns();
}

// ---- geometry ----

void CGUIFinder::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    // The width given by the caller does not last: the layout replaces it with the sum of the
    // column widths. The height is kept.
    LayoutColumns();
}

void CGUIFinder::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    LayoutColumns();
}

void CGUIFinder::SetViewRect(const CBigRect& rect)
{
    // Taken before m_viewRect is overwritten. The content moves by the same distance, which keeps
    // the horizontal scroll position: when the view's left goes from 0 to 50, a content left of
    // -120 becomes -70. Top and bottom are simply those of the view, as each column scrolls
    // vertically by itself.
    const int32_t dx = rect.left - m_viewRect.left;
    m_viewRect = rect;
    CBigRect content = GetRect();
    content.left += dx;
    content.right += dx;
    content.top = rect.top;
    content.bottom = rect.bottom;
    CGUIElement::SetRect(content);
    LayoutColumns();
}

// ---- navigation ----

void CGUIFinder::GoToParent()
{
    CFinderItem* current = m_selections[size_t(m_current)].GetCurrent();
    if (!current || !current->parent || m_current == 0)
        return;
    // Read before the level is cleared. The level has to let go first, because selecting the
    // parent with a rescan deletes its children, the current item among them.
    CFinderItem* parent = current->parent;
    m_selections[size_t(m_current)].Select(nullptr, true, true);
    --m_current;
    m_selections[size_t(m_current)].Select(parent, true, true);
    RebuildFrom(m_current);
}

void CGUIFinder::GoToChild()
{
    CFinderItem* current = m_selections[size_t(m_current)].GetCurrent();
    if (!current)
        return;
    // The deepest level has no column after it: the move is refused.
    if (m_current + 1 >= kLevels)
        return;
    if (current->firstChild) {
        ++m_current;
        // The rescan lists the child's own folder, so that RebuildFrom has children for the column
        // after it.
        m_selections[size_t(m_current)].Select(current->firstChild, true, true);
        RebuildFrom(m_current);
    } else if (m_panels[size_t(m_current + 1)]) {
        // The column to the right is open but the current item has no child, so that column simply
        // becomes the active one.
        RebuildFrom(m_current + 1);
    }
}

bool CGUIFinder::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kChildSignal: {
        if (!sender)
            return false;
        // The data pointer carries a plain number: 0 for a changed selection, 1 for a move to the
        // parent, 2 for a move to the child.
        const intptr_t what = reinterpret_cast<intptr_t>(data);
        if (what == 0) {
            // The sender says which level changed; an element that is no column of this finder
            // leaves the message unhandled.
            const int32_t column = FindColumn(static_cast<CGUIElement*>(sender));
            if (column < 0)
                return false;
            RebuildFrom(column);
            return true;
        }
        if (what == 1) {
            GoToParent();
            return true;
        }
        if (what == 2) {
            GoToChild();
            return true;
        }
        return false;
    }
    case kAddDrive: {
        auto* drive = static_cast<CDriveContainer*>(data);
        if (!drive)
            return false;
        auto root = std::make_unique<CFinderItem>(CFinderItem::kDriveRoot, drive->GetDriveRoot());
        root->displayName = drive->GetDisplayName();
        // Kept because the unique_ptr is empty after the move into the vector.
        CFinderItem* added = root.get();
        AppendRoot(std::move(root));
        m_selections[0].Select(added, true, true);
        RebuildRootColumn();
        return true;
    }
    case kRemoveDrive: {
        auto* drive = static_cast<CDriveContainer*>(data);
        if (!drive)
            return false;
        if (m_roots.empty())
            return true;
        auto found = std::find_if(m_roots.begin(), m_roots.end(), [&](const std::unique_ptr<CFinderItem>& root) {
            return root->path == drive->GetDriveRoot();
        });
        if (found == m_roots.end())
            return false;
        // The root leaves the vector but stays alive in a local, since the Select below still
        // writes to it when it is the current item.
        std::unique_ptr<CFinderItem> gone = std::move(*found);
        m_roots.erase(found);
        // Relinked before Select, which counts along the links: with one of three roots gone the
        // count has to come out as 2.
        RelinkRoots();
        m_selections[0].Select(m_roots.empty() ? nullptr : m_roots.front().get(), true, true);
        // Losing the selection does not end ownership, so the item is taken out of its owner's set
        // by hand before it is freed.
        if (gone->owner)
            gone->owner->ForgetItem(gone.get());
        gone->owner = nullptr;
        // Without links the dying item no longer refers to the remaining roots.
        gone->next = gone->previous = nullptr;
        gone.reset();
        // RebuildRootColumn returns at once without roots, so the columns and selections are
        // cleared here instead.
        if (m_roots.empty()) {
            for (int32_t level = kLevels - 1; level >= 0; --level)
                CloseColumn(level);
            for (CFinderSelection& selection : m_selections)
                selection.Select(nullptr, true, true);
            m_current = 0;
            LayoutColumns();
        } else {
            RebuildRootColumn();
        }
        return true;
    }
    case kLibraryFontSizeChanged:
        return true;
    case kRefreshSelected:
        // Reads the current folder again without a change of selection. The old children are
        // deleted by this, so the columns to the right are rebuilt from the new ones.
        m_selections[size_t(m_current)].UpdateCurrent(m_selections[size_t(m_current)].GetCurrent(), true);
        RebuildFrom(m_current);
        return true;
    default:
        return false;
    }
}

// ---- keys ----

bool CGUIFinder::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed)
{
    // The active column sees the key first; what it does not use moves between the levels.
    if (CGUIFinderElement* column = GetColumn(m_current))
        if (column->KeyDown(key, modifiers, typed))
            return true;
    CFinderItem* current = m_selections[size_t(m_current)].GetCurrent();
    if (!current) {
        // With no current item there is no parent to follow, so Left steps back by level number
        // and the other keys are refused.
        if (key != platform::kKeyLeft)
            return false;
        if (m_current > 0)
            RebuildFrom(m_current - 1);
        m_dirty = true;
        return true;
    }
    if (key == platform::kKeyLeft) {
        if (current->parent)
            GoToParent();
        // Left is consumed at a root too, although nothing moves.
        return true;
    }
    if (key == platform::kKeyRight) {
        GoToChild();
        return true;
    }
    return false;
}

bool CGUIFinder::Char(char16_t character, uint32_t modifiers, const std::u16string* typed)
{
    CGUIFinderElement* column = GetColumn(m_current);
    return column && column->Char(character, modifiers, typed);
}

bool CGUIFinder::IsFocused() const
{
    // The finder counts as focused when its active column is.
    CGUIFinderElement* column = GetColumn(m_current);
    return column && column->IsFocused();
}

// ---- dragging over the panel ----

void CGUIFinder::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    m_dragging = true;
    if (CGUIPanel* panel = GetColumnPanel(m_current))
        panel->DragEnter(payload, point);
}

void CGUIFinder::DragOver(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!point)
        return;
    // Remembered for RunStep, which goes on scrolling while the pointer rests and no further drag
    // events come.
    m_dragPoint = *point;
    for (int32_t level = 0; level < kLevels; ++level) {
        CGUIPanel* panel = m_panels[size_t(level)].get();
        if (!panel)
            break;
        if (!panel->GetRect().ContainsPoint(point->x, point->y))
            continue;
        // The column being left hears of it while m_current still names it. After that the level
        // under the pointer is active, so the hover wait and the vertical scroll in RunStep apply
        // to that column.
        if (level != m_current) {
            if (CGUIFinderElement* old = GetColumn(m_current))
                old->DragLeave(payload, point);
            m_current = level;
        }
        if (CGUIFinderElement* column = GetColumn(level))
            column->DragOver(payload, point);
        break;
    }
}

void CGUIFinder::DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    m_dragging = false;
    // RunStep scrolls only when both coordinates are above 0, so this ends the auto-scroll.
    m_dragPoint = SGUIPoint{-1, -1};
    if (CGUIFinderElement* column = GetColumn(m_current))
        column->DragLeave(payload, point);
}

// Restarts the wait that has to pass before a folder under a resting drag opens.
void CGUIFinder::NotePendingChange() { m_pendingChanged = platform::GetMilliseconds(); }

// ---- task ----

float CGUIFinder::GetPriority(uint32_t) { return IsDisplayed() ? 1.0f : -1.0f; }

void CGUIFinder::Run() { RunStep(platform::GetMilliseconds()); }

void CGUIFinder::RunStep(uint32_t now)
{
    // 1. Auto-scroll while a drag is near the view's edges.
    if (m_dragPoint.x > 0 && m_dragPoint.y > 0) {
        const int32_t x = m_dragPoint.x, y = m_dragPoint.y;
        const int32_t l = m_viewRect.left, r = m_viewRect.right;
        // The distance into the edge band, signed by direction. If the band were 20 and the view 0
        // to 500, x = 490 would give 10 and x = 5 would give -15, so the scroll gets faster
        // towards the edge.
        const int32_t d = x + kAutoScrollBand >= r ? x - r + kAutoScrollBand
                          : x - kAutoScrollBand <= l ? x - l - kAutoScrollBand
                                                     : 0;
        if (d != 0) {
            if (m_hBar)
                m_hBar->EnsureVisible(l + d, r + d);
            LayoutColumns();
            // Sideways scrolling takes the whole step: no vertical scroll and no folder opening
            // while the columns move under the pointer.
            return;
        }
        const int32_t t = m_viewRect.top, b = m_viewRect.bottom;
        const int32_t e = y + kAutoScrollBand >= b ? y - b + kAutoScrollBand
                          : y - kAutoScrollBand <= t ? y - t - kAutoScrollBand
                                                     : 0;
        if (e != 0) {
            if (CGUIFinderElement* column = GetColumn(m_current))
                if (CGUIScrollBar* bar = column->GetVerticalScrollBar()) {
                    const CBigRect view = column->GetViewRect();
                    // Vertically the active column scrolls, not the finder, and the step then goes
                    // on to the hover test.
                    bar->EnsureVisible(view.top + e, view.bottom + e);
                }
        }
    }
    // 2. A folder row under a resting drag opens.
    m_lastRun = now;
    CGUIFinderElement* column = GetColumn(m_current);
    // The unsigned difference stays right when the millisecond counter wraps: a change at
    // 0xFFFFFFFB and a now of 5 are 10 ms apart.
    if (!column || !column->IsPendingArmed() || static_cast<uint32_t>(now - m_pendingChanged) < kHoverOpenMs)
        return;
    CFinderItem* pending = column->GetPendingItem();
    if (!pending)
        return;
    // The rescan fills the folder's children, which the next column needs.
    m_selections[size_t(m_current)].Select(pending, true, true);
    column->MarkPendingEntered();
    column->MarkForRedraw();
    // Null data is signal 0, so OnMessage finds the level of this column and rebuilds from it,
    // just as for a selection made in the column.
    SendInternalMessage(kChildSignal, nullptr, column);
}

// ---- drawing ----

void CGUIFinder::Update()
{
    // The column after the active one is the last that can be open, so the loop ends there.
    for (int32_t level = 0; level < kLevels && level <= m_current + 1; ++level) {
        CGUIPanel* panel = m_panels[size_t(level)].get();
        if (!panel)
            break;
        panel->Update();
        if (panel->IsDirty() || m_columns[size_t(level)]->IsDirty())
            m_dirty = true;
    }
}

bool CGUIFinder::IsDirty() const
{
    if (m_dirty)
        return true;
    // The columns are asked directly, so a change in one is noticed even before Update has copied
    // it to m_dirty.
    for (int32_t level = 0; level < kLevels; ++level) {
        if (!m_columns[size_t(level)])
            break;
        if (m_columns[size_t(level)]->IsDirty())
            return true;
    }
    return false;
}

void CGUIFinder::DrawContent(const CBigRect& clip)
{
    for (int32_t level = 0; level < kLevels; ++level) {
        CGUIPanel* panel = m_panels[size_t(level)].get();
        if (!panel)
            break;
        const CBigRect place = panel->GetRect();
        if (place.right <= m_viewRect.left || place.left >= m_viewRect.right || !panel->IsVisible()) {
            // Out of sight: drawn when it comes into view, not asked for again.
            m_columns[size_t(level)]->SetDirty(false);
            continue;
        }
        panel->Draw();
    }
    const int32_t right = GetRect().right;
    if (right < m_viewRect.right) {
        // The columns leave the right part of the view bare, and the fill starts no further left
        // than the clip. With the content ending at 360, a view up to 500 and a clip from 400, 400
        // to 500 is filled.
        const CBigRect strip(m_viewRect.top, m_viewRect.bottom, std::max(right, clip.left), m_viewRect.right);
        SetDrawColor(ToRGB(GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBSongUnselectedBG"))));
        FillRectCurrentColor(strip);
    }
    m_dirty = false;
}

void CGUIFinder::Show()
{
    SetVisible(true);
}

void CGUIFinder::Hide()
{
    SetVisible(false);
    // A drag that was over the finder must not keep scrolling it while it is hidden.
    m_dragPoint = SGUIPoint{-1, -1};
}

void CGUIFinder::SetVisible(bool visible)
{
    CGUIElement::SetVisible(visible);
    m_fullRedraw = true;
    // A copy of the child list is walked, so the loop stays valid if a call changes the list.
    for (CGUIElement* child : ChildrenCopy())
        child->SetVisible(visible);
}

void CGUIFinder::AttachToParent(CGUILayoutContainer* parent)
{
    CGUIElement::AttachToParent(parent);
    // The task runs only while the finder is attached; RunStep depends on it for scrolling and for
    // opening folders during a drag.
    CTask::Start();
    for (CGUIElement* child : ChildrenCopy())
        child->AttachToParent(parent);
}

void CGUIFinder::DetachFromParent(CGUILayoutContainer* parent)
{
    // The reverse of AttachToParent: children first, then the task, then the finder itself.
    for (CGUIElement* child : ChildrenCopy())
        child->DetachFromParent(nullptr);
    CTask::Stop();
    CGUIElement::DetachFromParent(parent);
}
