#pragma once

#include "core/MessageBus.h"
#include "gui/library/files/FinderSelection.h"
#include "gui/toolkit/GUIScrolledWindow.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUIFinderElement;
class CGUIPanel;

// CGUIFinder: the files panel of the library area: the folder tree as a
// row of columns, one per level (at most 256). Column 0 lists the roots:
// "My Music", "My Documents" (the user's folders, left out when missing),
// then the drives in the order the library announced them (kAddDrive, each
// root its mount point with a trailing '/'); column k+1 lists the children
// of column k's current item. The current column and the one left of it
// highlight their selections; keys go to the current column, whose element
// is bound to keyboard focus key 3. A drag resting 750 ms on a folder row
// opens it; a drag within 15 pixels of the view's edges scrolls.
//
// Messages: kChildSignal (from its columns; data 1 and 2 from anyone),
// kAddDrive and kRemoveDrive (a drive container), kLibraryFontSizeChanged
// (taken, nothing changes) and kRefreshSelected (the current folder listed
// again).
//
// Threads: GUI thread only (bus messages come through the GUI tick).
class CGUIFinder : public CGUIScrolledWindow, public CMessageReceiver {
public:
    static constexpr int32_t kLevels = 256;
    static constexpr int32_t kFocusKey = 3;
    static constexpr uint32_t kHoverOpenMs = 750;
    static constexpr int32_t kAutoScrollBand = 15;
    // A column's panel is this much wider than its column.
    static constexpr int32_t kPanelExtra = 12;
    static constexpr int32_t kTextMargin = 5;
    static constexpr int32_t kTriangleWidth = 8;

    CGUIFinder();
    ~CGUIFinder() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Column 0 made again from the roots, the first root current.
    void RebuildRootColumn();
    // Closes the columns right of column i and shows the next one; returns
    // the content width.
    int32_t RebuildFrom(int32_t column);
    int32_t ShowNextColumn(int32_t column);
    // Scrolls so that the column and the one after it show.
    void ScrollToColumn(int32_t column);
    // The widest display text of the level's items in GUI font 1 + 44; 0
    // without a current item.
    static int32_t ColumnWidth(const CFinderSelection& selection);
    int32_t FindColumn(const CGUIElement* element) const;
    int32_t GetCurrentColumn() const { return m_current; }
    // The column element and its panel of a level, or null.
    CGUIFinderElement* GetColumn(int32_t level) const;
    CGUIPanel* GetColumnPanel(int32_t level) const;
    CFinderSelection* GetSelection(int32_t level);
    // How many levels show a column.
    int32_t GetColumnCount() const;
    // The roots in order.
    std::vector<CFinderItem*> GetRoots() const;
    // The columns tell the panel when their pending row changed.
    void NotePendingChange();
    // The task's step: drag auto-scroll and the hover opening of folders.
    void RunStep(uint32_t now);

    // ---- Element.
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetViewRect(const CBigRect& rect) override;
    void Update() override;
    bool IsDirty() const override;
    void DrawContent(const CBigRect& clip) override;
    bool IsFocused() const override;
    // The panel keeps its own visible and shown flags (the columns follow
    // them); attach and detach also start and stop its task.
    void Show() override;
    void Hide() override;
    void SetVisible(bool visible) override;
    bool IsVisible() const override { return m_visible; }
    bool IsShown() const override { return m_shown; }
    void AttachToParent(CGUILayoutContainer* parent) override;
    void DetachFromParent(CGUILayoutContainer* parent) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

private:
    void AddSpecialFolderRoots();
    void AppendRoot(std::unique_ptr<CFinderItem> root);
    void RelinkRoots();
    // Makes the column element and panel of a level at x (not yet placed
    // among the others).
    void MakeColumn(int32_t level, int32_t left);
    void CloseColumn(int32_t level);
    // Binds focus key 3 to the column (joining the focus list the first
    // time).
    void BindFocus(CGUIFinderElement* column);
    void SetActivePath();
    void LayoutColumns();
    void GoToParent();
    void GoToChild();

    std::array<CFinderSelection, kLevels> m_selections;
    std::array<std::unique_ptr<CGUIFinderElement>, kLevels> m_columns;
    std::array<std::unique_ptr<CGUIPanel>, kLevels> m_panels;
    std::array<int32_t, kLevels> m_widths{};
    int32_t m_current = 0;
    std::vector<std::unique_ptr<CFinderItem>> m_roots;
    SGUIPoint m_dragPoint{-1, -1};
    bool m_dragging = false;
    uint32_t m_pendingChanged = 0;
    bool m_focusJoined = false;
};
