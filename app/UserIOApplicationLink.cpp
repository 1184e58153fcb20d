#include "app/UserIOApplicationLink.h"

#include "app/GlobalFonts.h"
#include "app/RIdavezu.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/DeckManager.h"
#include "gui/deck/GUISyncControls.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "library/EntryDataTable.h"
#include "library/songs/SongInfo.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/KeyboardFocusManager.h"

namespace {

// What the UserIO controllers ask of the application: the application
// controller's song lists and keys, the layout's elements, fonts and
// colour profiles; the library area's track list (selection, focus,
// sorting, the prepare list). The crate tree, the side panels and the
// history list come with the rest of the library browser; until then those
// answer as an area without them does.
//
// Threads: GUI thread.
class CApplicationUserIOLink final : public CUserIOApplicationLink {
public:
    bool LoadPreviousSongToDeck(int32_t deck) override
    {
        RIdavezu* app = RIdavezu::Instance();
        return app != nullptr && app->LoadPreviousSongToDeck(deck) != nullptr;
    }
    bool LoadNextSongToDeck(int32_t deck) override
    {
        RIdavezu* app = RIdavezu::Instance();
        return app != nullptr && app->LoadNextSongToDeck(deck) != nullptr;
    }
    bool FindElement(const char16_t* name) override { return Element(name) != nullptr; }
    bool IsElementOn(const char16_t* name) override
    {
        auto* button = dynamic_cast<CGUIButton*>(Element(name));
        return button != nullptr && button->IsOn();
    }
    bool IsShiftKeyDown() override { return false; }
    void FlashPrepareButton() override {}
    void SetPadSize(int32_t) override {}
    void ResizeGlobalFont(int32_t height, int32_t index) override { ::ResizeGlobalFont(height, index); }
    bool SetBpmGraphDecks(int32_t first, int32_t second) override
    {
        auto* graph = dynamic_cast<CGUISyncControl*>(Element(u"BPM Graph"));
        if (graph == nullptr || gDeckManager == nullptr)
            return false;
        graph->SetDecks(gDeckManager->GetEngine(first), gDeckManager->GetEngine(second));
        return true;
    }
    void SelectColorProfile(int32_t profile) override
    {
        if (profile >= 0)
            GetColorManager().SelectProfile(static_cast<uint32_t>(profile));
    }
    int32_t GetColorProfile() override { return static_cast<int32_t>(GetColorManager().GetCurrentProfile()); }
    const char* OpenPanelName() override { return ""; }
    void PressKey(int32_t scanCode) override
    {
        if (RIdavezu* app = RIdavezu::Instance())
            app->OnKeyDown(static_cast<uint32_t>(scanCode), 0, false);
    }
    void DispatchKeyToFocus(int32_t scanCode) override
    {
        if (RIdavezu* app = RIdavezu::Instance())
            app->DispatchKeyToFocus(static_cast<uint32_t>(scanCode), 0);
    }
    void MoveKeyboardFocus(bool next) override
    {
        if (gKeyboardFocusManager != nullptr)
            gKeyboardFocusManager->MoveFocus(next);
    }

    bool HasLibrary() override { return Library() != nullptr; }
    CSongInfo* TakeSelectedSong(CSongListSource*& source) override
    {
        CGUISongContainer* view = View();
        CSongInfo* song = view != nullptr ? view->GetSelectedSong() : nullptr;
        if (song == nullptr)
            return nullptr;
        song->AddRef();
        source = view;
        return song;
    }
    bool LoadSelectedFinderFileToDeck(int32_t) override { return false; }
    bool IsFocusOnImportPanel() override { return false; }
    bool IsFocusOnLibrarySelector() override
    {
        bool focused = false;
        SendInternalMessage(kIsFocusOnLibrarySelector, &focused, nullptr);
        return focused;
    }
    bool HistoryListHasFocus() override { return false; }
    CSongInfo* TakeSelectedHistorySong() override { return nullptr; }
    bool SendKeyToHistoryList(int32_t) override { return false; }
    void StartControllerScroll(bool up, bool press) override
    {
        if (CGUILibraryContainer* library = Library())
            library->StartControllerScroll(up, !press);
    }
    void MoveFocusSideways(bool right) override
    {
        if (CGUILibraryContainer* library = Library())
            library->MoveFocusSideways(right);
    }
    void CycleSidePanel() override
    {
        if (CGUILibraryContainer* library = Library())
            library->CycleSidePanel();
    }
    void FocusSongList() override
    {
        if (CGUILibraryContainer* library = Library())
            library->FocusTrackList();
    }
    bool IsMainSongListCurrent() override { return true; }
    bool AddSongsToTrackStack(bool all) override
    {
        CGUISongContainer* view = View();
        return view != nullptr && view->AddSongsToTrackStack(!all);
    }
    void SortCurrentList(int32_t column, bool keepAscending) override
    {
        CEntryDataTable* model = Model();
        if (model == nullptr || column < 0 || column >= static_cast<int32_t>(kColumnCount))
            return;
        model->SortByColumn(static_cast<ColumnId>(column));
        if (keepAscending && model->IsSortDescending())
            model->ToggleSortDirection();
        View()->Sort();
    }
    int32_t GetCurrentSortColumn() override
    {
        CEntryDataTable* model = Model();
        return model != nullptr ? static_cast<int32_t>(model->GetSortColumn()) : kColumnCount;
    }
    int32_t GetColumnOrder(int32_t* columns, int32_t capacity) override
    {
        CEntryDataTable* model = Model();
        if (model == nullptr)
            return 0;
        int32_t n = 0;
        for (const EntryDataColumnPtr& column : model->GetColumns())
            if (n < capacity)
                columns[n++] = static_cast<int32_t>(column->id);
        return n;
    }
    void JumpToInitial(const char16_t*) override {}
    int32_t GetLayoutMode() override
    {
        CGUILibraryContainer* library = Library();
        return library != nullptr ? library->GetLayoutModeManager().GetMode() : 0;
    }
    void SetLayoutMode(int32_t mode) override
    {
        // The library's mode manager takes modes 0..4 (others are ignored)
        // and posts the mode to the views on the GUI thread.
        if (CGUILibraryContainer* library = Library())
            library->GetLayoutModeManager().SetModeFromController(mode);
    }
    bool IsPanelShown(EPanel panel) override
    {
        CGUILibraryContainer* library = Library();
        if (library == nullptr)
            return false;
        switch (panel) {
        case EPanel::kFiles:
            return library->IsFilesPanelOpen();
        case EPanel::kPrepare:
            return library->IsPreparePanelOpen();
        case EPanel::kHistory:
            return library->IsHistoryPanelOpen();
        default:
            return false;
        }
    }
    bool IsRecording() override { return false; }

private:
    static CGUIElement* Element(const char16_t* name)
    {
        return gGUILayoutManager != nullptr && name != nullptr ? gGUILayoutManager->FindElement(name) : nullptr;
    }
    static CGUILibraryContainer* Library()
    {
        return dynamic_cast<CGUILibraryContainer*>(Element(u"Main Library"));
    }
    static CGUISongContainer* View()
    {
        CGUILibraryContainer* library = Library();
        return library != nullptr ? library->GetLibraryView() : nullptr;
    }
    static CEntryDataTable* Model()
    {
        CGUISongContainer* view = View();
        return view != nullptr ? view->GetModel() : nullptr;
    }

};

CApplicationUserIOLink gLink;

} // namespace

void InstallUserIOApplicationLink(bool install)
{
    if (install)
        SetUserIOApplicationLink(&gLink);
    else if (GetUserIOApplicationLink() == &gLink)
        SetUserIOApplicationLink(nullptr);
}
