#pragma once

#include "gui/toolkit/GUIScrolledWindow.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CFinderItem;
class CFinderSelection;
class CGUIFinder;
class CGUIImage;
class CSongInfo;

// CGUIFinderElement: one column of the files panel: the items of one level
// of the folder tree as 17-pixel rows (icon, display text, a triangle for
// folders and roots). It shows and changes its level's selection (not
// owned) and tells the files panel about every change with kChildSignal
// (sender the column; data 0 after a change of the selection, 1 to go to
// the parent, 2 to go to the first child). Mouse: click, Ctrl-click (0x1000
// or 0x100), Shift-click, a click on one of several selected rows decided
// on release, rows dragged out as library items. Keys: arrows, Home, End,
// the page keys, Ctrl+A, Ctrl+R (show in the file manager), Ctrl+O (open
// with the desktop's program), Shift or Ctrl with Left or Right (load onto
// the deck shown on that side), type-to-find. While something is dragged
// over it, the row under the pointer is pending; a pending folder is
// entered by the panel once it has rested for 750 ms.
//
// Threads: GUI thread only.
class CGUIFinderElement : public CGUIScrolledWindow {
public:
    static constexpr int32_t kRowHeight = 17;
    static constexpr int32_t kTextMargin = 5;
    static constexpr int32_t kTriangleWidth = 8;
    static constexpr int32_t kIconWidth = 16;

    CGUIFinderElement();
    ~CGUIFinderElement() override;

    // The level's selection; the cursor row becomes its current index.
    void SetSelection(CFinderSelection* selection);
    CFinderSelection* GetSelection() const { return m_selection; }
    void SetFinder(CGUIFinder* finder) { m_finder = finder; }
    void SetActivePath(bool on);
    bool IsOnActivePath() const { return m_activePath; }
    int32_t GetCursorRow() const { return m_cursorRow; }
    bool IsDeferredClick() const { return m_deferredClick; }

    // The current file (an audio file, not a playlist) onto the deck: its
    // song record (found or made by the library) goes through the deck
    // manager; returned whether or not the deck took it. Null for folders,
    // roots, other files and without a library.
    CSongInfo* LoadSelectedFileToDeck(int32_t deck);
    // Selects the current item again, which lists its folder again.
    void RefreshCurrent();
    // Scrolls so that the current row and the two below it show.
    void EnsureCurrentVisible();
    // The item of the row under the window point, or null.
    CFinderItem* ItemAtPoint(const SGUIPoint& point) const;
    void MarkForRedraw() { m_dirty = true; }

    // ---- The drag state the panel reads and its hover step ends.
    CFinderItem* GetPendingItem() const { return m_pending; }
    // The pending row is a folder or root not entered since it became
    // pending.
    bool IsPendingArmed() const { return m_pendingArmed; }
    void MarkPendingEntered() { m_pendingArmed = false; }

    // ---- Element.
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool HitTest(const SGUIPoint* point) override;
    CGUIElement* ElementAt(const SGUIPoint*) override { return this; }
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }
    // A drop onto the files panel is taken and does nothing.
    bool CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop*, const SGUIPoint*) override { return true; }
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    // The content keeps the view's width and is at least as tall as it.
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& clip) override;
    // The files panel draws its columns; they never draw themselves.
    float GetPriority(uint32_t) override { return -1.0f; }
    void Run() override {}

private:
    enum EIcon { kIconFolder, kIconFile, kIconSoundFile, kIconDrive, kIconMusic, kIconDocuments, kIconTriangle,
                 kIconCount };

    void DrawRow(const CBigRect& row, const CFinderItem& item, uint32_t background, bool drawnSelected);
    void DrawIcon(EIcon icon, int32_t x, int32_t y, uint32_t background);
    // kChildSignal with the data; the column may be gone afterwards.
    void Signal(intptr_t data);
    int32_t TopmostSelectedRow() const;
    int32_t BottommostSelectedRow() const;
    // Makes the row the only selection; false when it has no item.
    bool SelectOnly(int32_t row);
    void AddRow(int32_t row);
    bool NavigationKey(uint32_t key, bool shift);
    void UpdateContentHeight();
    CFinderItem* CursorItem() const;

    CFinderSelection* m_selection = nullptr;
    CGUIFinder* m_finder = nullptr;
    bool m_focused = false;
    bool m_activePath = false;
    int32_t m_cursorRow = 0;
    SGUIPoint m_press;
    bool m_pressed = false;
    bool m_deferredClick = false;
    CFinderItem* m_pending = nullptr;
    CFinderItem* m_previousPending = nullptr;
    bool m_pendingArmed = false;
    std::array<std::unique_ptr<CGUIImage>, kIconCount> m_icons;
};
