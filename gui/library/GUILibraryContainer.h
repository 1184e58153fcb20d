#pragma once

#include "deck/GUISongContainer.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <cstdint>
#include <memory>

class CGUIConfirmationPopupWindow;
class CGUIEntryDataTable;
class CGUIPanel;
class CGUIPopupMenu;
class CSongEntryDataTable;

// CGUILibraryContainer: the library area of the main screen ("Main
// Library"). For now it shows one table view of the song columns in a
// scrolling panel (its header over striped rows, no songs yet) and keeps
// the search menu and the search box it is handed; crates, track lists and
// searching come with the library browser.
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

    // No song lists yet.
    CGUISongContainer* GetLibrarySongContainer() override { return nullptr; }
    CGUISongContainer* GetCurrentSongContainer() override { return nullptr; }

    void SetSearchMenu(CGUIPopupMenu* menu) { m_searchMenu = menu; }
    CGUIPopupMenu* GetSearchMenu() const { return m_searchMenu; }
    void SetSearchEditBox(CGUIElement* box) { m_searchBox = box; }
    CGUIElement* GetSearchEditBox() const { return m_searchBox; }
    // The question asked before the tags of many tracks change (message 99,
    // answered by 101 or 102).
    CGUIConfirmationPopupWindow* GetConfirmation() const { return m_confirmation.get(); }
    // Shows the selected crate's songs (none yet) and marks the area dirty.
    void ShowSelectedCrate();
    // Places the children inside the area.
    void LayoutChildren();
    int32_t GetValue() const { return m_value; }
    // The table of the track list and the panel that scrolls it.
    CGUIEntryDataTable* GetTable() const { return m_table.get(); }
    CGUIPanel* GetTablePanel() const { return m_panel; }

private:
    int32_t m_value = 0;
    CGUIPopupMenu* m_searchMenu = nullptr;
    CGUIElement* m_searchBox = nullptr;
    std::unique_ptr<CGUIConfirmationPopupWindow> m_confirmation;
    std::unique_ptr<CSongEntryDataTable> m_model;
    std::unique_ptr<CGUIEntryDataTable> m_table;
    CGUIPanel* m_panel = nullptr; // a child: the container deletes it
};
