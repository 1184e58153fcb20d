#pragma once

#include "deck/SongListSource.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <cstdint>
#include <memory>

class CGUIConfirmationPopupWindow;
class CGUIEntryDataTable;
class CGUIPanel;
class CGUIPopupMenu;
class CSongEntryDataTable;

// CGUILibraryContainer: the library area of the main screen ("Main
// Library"). For now it shows the library's track list (every song of the
// song database) in a scrolling panel, searched through the search box and
// the search menu it is handed, and loads its selected song on kLoadSong;
// the crate tree and the side panels come with the library browser.
//
// Threads: GUI thread only.
class CGUILibraryContainer : public CGUILayoutContainer, public CLibrarySongLists {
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
    CSongListSource* GetCurrentSongContainer() override { return m_table.get(); }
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
    // Shows the library's songs in the main list panel and marks the area
    // dirty.
    void ShowSelectedCrate();
    // Places the children inside the area.
    void LayoutChildren();
    int32_t GetValue() const { return m_value; }
    // The table of the track list and the panel that scrolls it.
    CGUISongContainer* GetTable() const { return m_table.get(); }
    CGUIPanel* GetTablePanel() const { return m_panel; }

    // The column layout of the library's track list ("All...") in
    // "window.pref" of the main library folder: read when the area is built
    // (the default layout without a stored one), written at the exit.
    static std::u16string GetWindowPrefPath();
    void LoadWindowPreferences();
    void SaveWindowPreferences();

private:
    int32_t m_value = 0;
    CGUIPopupMenu* m_searchMenu = nullptr;
    CGUIElement* m_searchBox = nullptr;
    std::unique_ptr<CGUIConfirmationPopupWindow> m_confirmation;
    std::unique_ptr<CGUISongContainer> m_table;
    bool m_focusAdded = false;
    CGUIPanel* m_panel = nullptr; // a child: the container deletes it
};
