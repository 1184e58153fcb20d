#pragma once

#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "gui/toolkit/GUIElement.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class CGUIEditBox;
class CGUIImage;
class CGUISurface;
class CLibraryContainer;
class CSongList;
class CSubSongList;

// CGUILibrarySelectorElement: one row of the crate tree: the name, icon and
// state of one library container (the library, a crate, a smart crate, an
// audio CD, the iTunes library or one of its folders and playlists). It
// collapses and expands rows that hold sub-lists, hides itself while an
// ancestor list is collapsed, renames crates and smart crates in place,
// decides whether a dragged crate may go under another row, and shows the
// eject button of CD rows and the refresh button of smart crate rows.
//
// Rows never talk to the tree: they react to application messages and
// announce their changes the same way. A row lies in the tree's content
// coordinates (left 0, top = visible index x row height); its input points
// are row coordinates: x from the row's left, y from the content's top.
//
// Drawing states: 0 selected with focus, 1 selected without focus or
// highlighted, 2 unselected at an even visible index, 3 at an odd one, 4
// drop target (drop target wins over highlighted, highlighted over
// selected). Each row keeps its drawing in a surface of its own, rebuilt
// only when its look changes.
//
// Threads: GUI thread only.
class CGUILibrarySelectorElement : public CGUIElement, public CMessageReceiver {
public:
    static constexpr int32_t kIndentPerLevel = 26;
    static constexpr int32_t kExpandZoneWidth = 21;
    static constexpr int32_t kButtonWidth = 16;
    static constexpr int32_t kRenameFont = 10;
    static constexpr uint32_t kStatusShowMs = 3000;
    static constexpr int32_t kStateCount = 5;
    static constexpr const char16_t* kDuplicateNameText = u"A crate with this name already exists";
    static constexpr const char16_t* kUnusableNameText = u"A crate can't have this name";
    static constexpr const char16_t* kNotNestableText = u"You can't create a sub-playlist with this playlist type";
    static constexpr const char16_t* kWrongParentText = u"You can't drop a crate onto this playlist type";
    static constexpr const char16_t* kOntoItselfText = u"You can't drop a crate onto itself";
    // Refused when typed, replaced by a hyphen when pasted.
    static constexpr const char16_t* kInvalidNameCharacters = u"\\/:*?\"<>|";
    // The setting the iTunes library row keeps its collapsed state in.
    static constexpr const char16_t* kITunesCollapsedSetting = u"Library_iTunes_Collapsed";

    // The container is not owned.
    explicit CGUILibrarySelectorElement(CLibraryContainer* container);
    ~CGUILibrarySelectorElement() override;

    CLibraryContainer* GetContainer() const { return m_container; }
    int32_t GetKind() const { return m_kind; }
    // The song list the container's track list shows (none for a container
    // without one); the tree list is that list for kinds that nest.
    CSongList* GetList() const;
    CSubSongList* GetTreeList() const;
    // Crates, the iTunes library, its playlists and folders (kinds 1, 4-8).
    bool CanNest() const { return m_kind == 1 || (m_kind >= 4 && m_kind <= 8); }
    // The tree list's depth (0 for kinds that do not nest).
    int32_t GetDepth() const;

    // ---- Drawing.
    void DrawAt(int32_t x, int32_t y);
    int32_t GetIndent() const { return GetDepth() * kIndentPerLevel; }
    // Indent + name width (GUI font 10) + 31, + 47 for a CD row.
    int32_t GetPreferredWidth();
    void GetEditRect(CBigRect& out) const;
    // The part of the row inside the tree's view, in content coordinates.
    void SetVisibleArea(const CBigRect& area);
    const CBigRect& GetVisibleArea() const { return m_visibleArea; }
    void SetVisibleIndex(int32_t index) { m_visibleIndex = index; }
    int32_t GetVisibleIndex() const { return m_visibleIndex; }
    int32_t GetDrawState() const;
    uint32_t GetBackgroundColor() const { return m_background; }
    // Drop the row image: the next draw rebuilds it.
    void ForceRedraw();
    // The colour the icons of drawing state 3 are tinted with: each
    // channel of the unselected background raised by 0x11, at most 0xFF.
    static uint32_t OddRowIconTint(uint32_t unselectedBackground);
    // The tint of a drawing state's icons (state 0-4) in the current profile.
    static uint32_t IconTint(int32_t state);
    // The image (icon or button) drawn for the slot of the current state, or
    // null: slot 0-2 the icons, 3 the eject, 4 the refresh, 5 the refreshing.
    CGUIImage* GetImage(int32_t state, int32_t slot) const;

    // ---- States.
    void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }
    void SetHighlighted(bool highlighted);
    bool IsHighlighted() const { return m_highlighted; }
    void SetDropTarget(bool target);
    bool IsDropTarget() const { return m_dropTarget; }
    void SetHasChildren(bool has);
    bool HasChildren() const { return m_hasChildren; }
    bool IsHidden() const { return m_hidden; }
    bool IsRefreshing() const { return m_refreshing; }
    void SetFocused(bool focused) override;
    bool IsFocused() const override { return m_focused; }

    void SetCollapsed(bool collapse);
    void ToggleCollapsed();
    bool IsCollapsed() const;
    bool IsInExpandZone(const SGUIPoint& point) const;
    // Whether this (dragged) row may go under the parent row (none: the top
    // level); a refusal shows its text on the status bar.
    bool CanDropOn(CGUILibrarySelectorElement* parent);

    // ---- In-place rename.
    void BeginRename();
    void EndRename(bool commit);
    bool IsRenaming() const { return m_renameBox != nullptr; }
    CGUIEditBox* GetRenameBox() const { return m_renameBox.get(); }

    // ---- Element.
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override;
    void SetDirty(bool dirty) override;
    bool IsDirty() const override;
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typed) override;
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typed) override;
    bool HasInputFocus() const override { return m_renameBox != nullptr; }
    void ReleaseInputFocus() override;

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    void AcquireImages();
    void ReleaseImages();
    void WatchAncestors();
    void UnwatchAncestors();
    // Whether the list is one of this row's tree list's ancestors.
    bool IsAncestorList(const void* list) const;
    bool AnyAncestorCollapsed() const;
    // Row-relative point (y from the row's own top).
    SGUIPoint RowPoint(const SGUIPoint& point) const;
    void CloseRenameBox();
    // Deletes a box closed from inside one of its own calls.
    void DropRetiredBox();
    void Announce(int32_t collapsedId, CSubSongList* list, bool post);

    CLibraryContainer* m_container;
    int32_t m_kind;
    bool m_selected = false;
    bool m_focused = false;
    bool m_dropTarget = false;
    bool m_highlighted = false;
    bool m_hidden = false;
    bool m_hasChildren = false;
    bool m_refreshing = false;
    bool m_watching = false;
    bool m_forceRedraw = true;
    int32_t m_visibleIndex = 0;
    uint32_t m_background = 0;
    CBigRect m_visibleArea;
    std::unique_ptr<CGUISurface> m_image;
    std::unique_ptr<CGUIEditBox> m_renameBox;
    std::unique_ptr<CGUIEditBox> m_retiredBox;
    // [state][slot]: slots 0-2 icons (plain, collapsed, expanded), 3 eject,
    // 4 refresh, 5 refreshing; shared images, one reference each.
    std::array<std::array<CGUIImage*, 6>, kStateCount> m_images{};
    std::array<std::array<std::u16string, 6>, kStateCount> m_imageNames{};
};
