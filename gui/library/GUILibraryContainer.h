#pragma once

#include "deck/GUISongContainer.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <cstdint>
#include <memory>

class CGUIConfirmationPopupWindow;
class CGUIPopupMenu;

// CGUILibraryContainer: the library area of the main screen ("Main
// Library"). For now it shows an empty track list (a title row over rows
// in the two alternating row colours) and keeps the search menu and the
// search box it is handed; crates, track lists and searching come with the
// library browser.
//
// Threads: GUI thread only.
class CGUILibraryContainer : public CGUILayoutContainer, public CLibrarySongLists {
public:
    static constexpr int32_t kTitleHeight = 20;
    static constexpr int32_t kRowHeight = 18;

    explicit CGUILibraryContainer(int32_t value = 0);
    ~CGUILibraryContainer() override;

    void Draw() override;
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

private:
    int32_t m_value = 0;
    CGUIPopupMenu* m_searchMenu = nullptr;
    CGUIElement* m_searchBox = nullptr;
    std::unique_ptr<CGUIConfirmationPopupWindow> m_confirmation;
};
