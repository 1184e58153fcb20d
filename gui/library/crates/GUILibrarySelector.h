#pragma once

#include "core/MessageBus.h"
#include "gui/library/crates/GUILibrarySelectorElement.h"
#include "gui/toolkit/GUIScrolledWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCrateManager;
class CGUIDragonDrop;
class CLibraryContainer;
class CSongList;

// CGUILibrarySelector: the crate tree at the left of the library area: one
// row (CGUILibrarySelectorElement) for every list the user can browse.
// The library area feeds it containers (AddLibraryContainer,
// RemoveLibraryContainer) and shows the track list of the row the tree
// announces as selected (kLibrarySelectorElementSelected with the row,
// kLibraryChildSignal with the deferred flag).
//
// Row order: library lists (in the order added), audio CDs (newest first),
// the iTunes library with its folders and playlists, then crates and smart
// crates in the crate manager's order, each sub-crate after its parent.
// Any number of kChangedCrates in one tick cost one reorder, made on the
// tick after the last; layouts are coalesced the same way.
//
// Besides selection it steps through rows with keys and a controller's
// knob (150 rows a second at the ends, still between 0.48 and 0.52),
// collapses and expands, deletes crates with Ctrl+Delete, moves crates by
// dragging them (under another crate or between rows), takes tracks,
// files and folders dropped onto crates, and answers the buttons at the
// right edge of CD rows (eject) and smart crate rows (refresh).
//
// Threads: GUI thread, except the controller value (HandleMIDI on the MIDI
// input thread), which only stores the scroll speed (an atomic).
class CGUILibrarySelector : public CGUIScrolledWindow, public CMessageReceiver {
public:
    static constexpr int32_t kMaxScrollRowsPerSecond = 150;
    static constexpr int32_t kDragThreshold = 8;
    static constexpr int32_t kButtonZone = 16;

    // The crate manager moves and deletes the crates (may be null).
    explicit CGUILibrarySelector(CCrateManager* owner);
    ~CGUILibrarySelector() override;

    // ---- Rows.
    // A row for the container, placed by kind; false when it has one. The
    // first row added is selected.
    bool AddLibraryContainer(CLibraryContainer* container);
    // Sends kRemoveLibraryContainer, moves the selection off the row when
    // it is selected (to the next visible row, else the one above, else
    // none), then deletes the row (not the container).
    void RemoveLibraryContainer(CLibraryContainer* container);
    bool HasContainer(CLibraryContainer* container) const;
    CGUILibrarySelectorElement* FindRow(CLibraryContainer* container) const;
    CLibraryContainer* FindContainerForList(const CSongList* list) const;
    CLibraryContainer* FirstContainer();
    CLibraryContainer* NextContainer();
    size_t GetRowCount() const { return m_rows.size(); }
    CGUILibrarySelectorElement* GetRow(size_t index) const;
    std::vector<CGUILibrarySelectorElement*> VisibleRows() const;
    // Hides the track list of every row.
    void HideTrackLists();

    // ---- Selection.
    void SelectLibrary();
    // `deferred`: the change comes from stepping (keys, controller).
    void SelectRow(CGUILibrarySelectorElement* row, bool deferred);
    void MoveSelection(int32_t n, bool deferred);
    virtual bool SelectByName(const std::u16string& text);
    CGUILibrarySelectorElement* GetSelectedRow() const { return m_selected; }
    CLibraryContainer* GetSelectedContainer() const;
    int32_t CountVisibleRows() const;
    int32_t GetSelectedRowIndex() const;
    void ScrollToContainer(CLibraryContainer* container);

    // ---- Geometry.
    int32_t GetRowHeight() const;
    void LayoutRows();
    void UpdateContentHeight();
    // Reorders the rows after the crate manager's list.
    void ApplyCrateOrder();
    // How many reorders ran (each coalesced burst of kChangedCrates is one).
    int32_t GetReorderCount() const { return m_reorders; }
    int32_t GetScrollSpeed() const { return m_scrollSpeed.load(); }
    int32_t GetInsertionIndex() const { return m_insertionIndex; }
    CGUILibrarySelectorElement* GetDropTargetRow() const { return m_dropTarget; }

    // ---- Element and scrolled window.
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool HasInputFocus() const override;
    void ReleaseInputFocus() override;
    void InputFocusMovedTo(CGUIElement* element) override;
    bool IsDirty() const override;
    CBigRect GetViewRect() const override { return m_viewRect; }
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& clip) override;
    // A controller's knob: a Control Change value sets the scroll speed.
    void HandleMIDI(float value, uint32_t modifiers, uint32_t status) override;
    // Rows a second for a knob value 0..1.
    static int32_t ScrollSpeedFor(float value);

    // ---- Task.
    float GetPriority(uint32_t now) override;
    void Run() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    // The visible row at a window point's height (none past the rows).
    CGUILibrarySelectorElement* VisibleRowAt(int32_t windowY) const;
    int32_t VisibleIndexOf(const CGUILibrarySelectorElement* row) const;
    SGUIPoint ToContent(const SGUIPoint& point) const;
    void HighlightSubcrateRows(CGUILibrarySelectorElement* row, bool on);
    bool MayChangeLibrary();
    void DeleteSelectedCrate();
    bool IsOwnCrateDrag(CGUIDragonDrop* payload) const;
    CGUILibrarySelectorElement* DropParentAt(const SGUIPoint& point) const;
    CGUILibrarySelectorElement* InsertionPointAt(const SGUIPoint& point, CGUILibrarySelectorElement* parent) const;
    bool MayDropCrate(CGUILibrarySelectorElement* parent, CGUILibrarySelectorElement* insertion);
    void EndDragFeedback();
    bool DropCrate(const SGUIPoint& point);
    bool DropTracks(CGUIDragonDrop* payload, const SGUIPoint& point);
    void SetDropTarget(CGUILibrarySelectorElement* row);
    void MarkRedraw();

    CCrateManager* m_owner;
    std::vector<std::unique_ptr<CGUILibrarySelectorElement>> m_rows;
    size_t m_cursor = 0;
    CGUILibrarySelectorElement* m_selected = nullptr;
    bool m_focused = false;
    CGUILibrarySelectorElement* m_dropTarget = nullptr;
    CGUILibrarySelectorElement* m_insertionParent = nullptr;
    int32_t m_hoverIndex = 0;
    int32_t m_insertionIndex = -1;
    bool m_crateDrag = false;
    bool m_dragInside = false;
    bool m_pressed = false;
    bool m_dragStarted = false;
    SGUIPoint m_press;
    int32_t m_reorderCounter = 0;
    int32_t m_previousReorder = 0;
    int32_t m_relayoutCounter = 0;
    int32_t m_previousRelayout = 0;
    int32_t m_reorders = 0;
    std::atomic<int32_t> m_scrollSpeed{0};
    uint32_t m_lastScrollStep = 0;
};
