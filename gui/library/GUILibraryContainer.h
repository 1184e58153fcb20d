#pragma once

#include "deck/SongListSource.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CArraySongList;
class CAudioCD;
class CCrate;
class CGUIConfirmationPopupWindow;
class CGUIEntryDataTable;
class CGUILibrarySelector;
class CLibraryContainer;
class CSongList;
class CGUIPanel;
class CGUIPopupMenu;
class CSongEntryDataTable;

// CGUILibraryContainer: the library area of the main screen ("Main
// Library"). The crate tree in a scrolling panel on the left ("All..." for
// the song database, every crate and smart crate, each audio CD and the
// imported iTunes lists), and on the right the track list of the row the
// tree selects, searched through the search box and the search menu it is
// handed; it loads the selected song on kLoadSong. It keeps one track list
// view per crate, CD and iTunes list. The side panels, the album art and
// the dividers that can be dragged come with the library browser.
//
// Threads: GUI thread only.
class CGUILibraryContainer : public CGUILayoutContainer, public CLibrarySongLists, public IAlbumArtSelection {
public:
    explicit CGUILibraryContainer(int32_t value = 0);
    ~CGUILibraryContainer() override;

    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // The area always takes part in the layout, at least at its minimum
    // size, even while it holds no child elements.
    bool IsEmptyContainer() override { return false; }
    int32_t MeasureWidth() override;
    int32_t MeasureHeight() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // The area draws itself on the next tick whenever its track list or
    // anything in it changed (wherever the area stands in the window).
    float GetPriority(uint32_t now) override;

    CSongListSource* GetLibrarySongContainer() override { return m_table.get(); }
    CSongListSource* GetCurrentSongContainer() override;
    // The crate tree.
    CGUILibrarySelector* GetLibrarySelector() const { return m_tree.get(); }
    // The track list the main panel shows (the selected row's).
    CGUISongContainer* GetShownView() const { return m_shown; }
    // Rebuilds the tree: "All..." and every crate of the crate manager.
    void RebuildLibrarySelector();
    // The library's track list view.
    CGUISongContainer* GetLibraryView() const { return m_table.get(); }
    // The search menu's items become the views' search columns.
    void SetSearchFields(const std::array<bool, 13>& flags);
    // Gives the main list panel the keyboard focus.
    void FocusTrackList();

    void SetSearchMenu(CGUIPopupMenu* menu) { m_searchMenu = menu; }
    CGUIPopupMenu* GetSearchMenu() const { return m_searchMenu; }
    void SetSearchEditBox(CGUIElement* box);
    CGUIElement* GetSearchEditBox() const { return m_searchBox; }
    // The question asked before the tags of many tracks change (message 99,
    // answered by 101 or 102).
    CGUIConfirmationPopupWindow* GetConfirmation() const { return m_confirmation.get(); }
    // Shows the selected row's track list in the main list panel and marks
    // the area dirty.
    void ShowSelectedCrate();
    // Focuses the crate tree.
    void FocusLibrarySelector();
    // Places the children inside the area.
    void LayoutChildren();
    int32_t GetValue() const { return m_value; }
    // The table of the track list and the panel that scrolls it.
    CGUISongContainer* GetTable() const { return m_table.get(); }
    CGUIPanel* GetTablePanel() const { return m_panel; }
    // The panels the layout names: "Main Track List Container" (the track
    // list's), "Library Selector Panel" (the crate tree's) and "Library
    // Album Art".
    std::vector<CGUIElement*> GetNamedParts() const;

    // The album art band at the bottom of the crate tree's column: the
    // picture of the shown list's current row, following it (kToggleAlbumArt
    // with "Display Album Art Button").
    void ShowAlbumArt(bool show);
    bool IsAlbumArtShown() const { return m_artShown; }
    CGUIImageManager* GetAlbumArt() const { return m_art; }
    bool IsArtRegionShown() override { return m_artShown && !m_artHiddenForSpace && IsShown(); }
    CSongInfo* GetSelectedSong() override { return m_shown ? m_shown->GetSelectedSong() : nullptr; }

    static constexpr int32_t kDividerThickness = 8;
    static constexpr int32_t kArtSize = 128;
    static constexpr uint32_t kDeferredRefreshMs = 200;

    // The column layout of the library's track list ("All...") in
    // "window.pref" of the main library folder: read when the area is built
    // (the default layout without a stored one), written at the exit.
    static std::u16string GetWindowPrefPath();
    void LoadWindowPreferences();
    void SaveWindowPreferences();

private:
    // A record of the tree with a view of its own (crates, smart crates,
    // CDs, iTunes lists); the library's record shows the library view.
    CLibraryContainer* AddRecord(const std::u16string& name, int32_t kind, CSongList* list, bool ownView);
    void RemoveRecord(CLibraryContainer* record);
    CLibraryContainer* FindRecordForList(const CSongList* list) const;
    void AddCrate(CCrate* crate, int32_t kind);
    void AddAudioCD(CAudioCD* cd);
    void AddITunesLists();
    void FillAudioCDLists();
    CGUISongContainer* ViewOf(CLibraryContainer* record) const;

    int32_t m_value = 0;
    CGUIPopupMenu* m_searchMenu = nullptr;
    CGUIElement* m_searchBox = nullptr;
    std::unique_ptr<CGUIConfirmationPopupWindow> m_confirmation;
    std::unique_ptr<CGUISongContainer> m_table;
    bool m_focusAdded = false;
    CGUIPanel* m_panel = nullptr; // a child: the container deletes it
    // The crate tree and its panel (a child), its records and their views.
    std::unique_ptr<CGUILibrarySelector> m_tree;
    CGUIPanel* m_treePanel = nullptr;
    bool m_treeFocusAdded = false;
    std::vector<std::unique_ptr<CLibraryContainer>> m_records;
    std::map<CLibraryContainer*, std::unique_ptr<CGUISongContainer>> m_views;
    // The lists of the CDs' tracks, filled once a CD's table is read.
    std::map<CLibraryContainer*, std::unique_ptr<CArraySongList>> m_cdLists;
    std::map<CLibraryContainer*, CAudioCD*> m_cds;
    CGUISongContainer* m_shown = nullptr;
    int32_t m_dividerPosition = 200;
    CGUIImageManager* m_art = nullptr; // a child: the container deletes it
    bool m_artShown = false;
    bool m_artHiddenForSpace = false;
    bool m_deferredRefresh = false;
    uint32_t m_deferredSince = 0;
};
