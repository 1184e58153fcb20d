/*
 * Answers the requests of the UserIO controllers by forwarding them to whichever application
 * objects exist at that moment. The link object holds no data: a call looks up its target anew,
 * through the application instance, the layout manager or a named screen element, and gives false,
 * null, zero or another fallback value, or does nothing, when the target is missing. Library
 * requests run down a chain, from the named element to the library container, then its current
 * list, then that list's table model, and a null at one step carries through to the end. One
 * static instance is registered with the controllers' side and taken out again by the install
 * function at the bottom.
 */
#include "app/UserIOApplicationLink.h"

#include "app/GlobalFonts.h"
#include "app/RIdavezu.h"
#include "audio/RecordingManager.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MainFrame.h"
#include "core/MessageNames.h"
#include "deck/DeckManager.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/deck/GUISyncControls.h"
#include "gui/library/files/GUIFinder.h"
#include "gui/library/files/GUIFinderElement.h"
#include "gui/library/history/GUISongReviewManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "library/EntryDataTable.h"
#include "library/songs/SongInfo.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "platform/KeyCodes.h"

namespace {

// What the UserIO controllers ask of the application: the application
// controller's song lists, keys and recorder, the window's Shift key, the
// layout's elements, pads, side panels, fonts and colour profiles; the
// library area's lists (selection, focus, sorting, the prepare list), its
// files panel and its history list.
//
// Threads: GUI thread, except IsShiftKeyDown and IsRecording (any thread:
// both read atomics).
class CApplicationUserIOLink final : public CUserIOApplicationLink {
public:
    // The pointer that comes back from the application serves here only as a success flag; no
    // reference is taken on it.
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
        // dynamic_cast of a null pointer gives null, so a missing element and an element that is
        // not a button both read as off. FindElement tells a missing element apart.
        auto* button = dynamic_cast<CGUIButton*>(Element(name));
        return button != nullptr && button->IsOn();
    }
    bool IsShiftKeyDown() override
    {
        const CMainFrame* frame = CMainFrame::Current();
        return frame != nullptr && (frame->ModifierState() & platform::kModifierShift) != 0;
    }
    void FlashPrepareButton() override
    {
        if (auto* prepare = dynamic_cast<CGUIButton*>(Element(u"Prepare Button")))
            prepare->SetBlinkCount(prepare->IsOn() ? 4 : 2);
    }
    void SetPadSize(int32_t size) override
    {
        bool changed = false;
        for (const char16_t* name : {u"Pad A", u"Pad B", u"Pad C", u"Pad D"})
            if (auto* pad = dynamic_cast<CGUIScratchPad*>(Element(name)))
                changed = pad->SetPadSize(size) || changed;
        // One relayout after the loop covers all four pads, and a size that changes none of them
        // costs no relayout.
        if (changed && gGUILayoutManager != nullptr)
            gGUILayoutManager->RelayoutWindow(true);
    }
    // The leading :: picks the global function. Without it the name would resolve to this member,
    // which takes the same arguments and would call itself without end.
    void ResizeGlobalFont(int32_t height, int32_t index) override { ::ResizeGlobalFont(height, index); }
    bool SetBpmGraphDecks(int32_t first, int32_t second) override
    {
        auto* graph = dynamic_cast<CGUISyncControl*>(Element(u"BPM Graph"));
        // The graph is looked up by type as well as by name, and the deck manager must exist
        // because the engines come from it. False means the graph was left as it was.
        if (graph == nullptr || gDeckManager == nullptr)
            return false;
        graph->SetDecks(gDeckManager->GetEngine(first), gDeckManager->GetEngine(second));
        return true;
    }
    void SelectColorProfile(int32_t profile) override
    {
        // Negative numbers are dropped before the cast, which would turn -1 into 4294967295.
        if (profile >= 0)
            GetColorManager().SelectProfile(static_cast<uint32_t>(profile));
    }
    int32_t GetColorProfile() override { return static_cast<int32_t>(GetColorManager().GetCurrentProfile()); }
    const char* OpenPanelName() override
    {
        // The layout manager's side panels: 1 effects, 3 sample player.
        const int32_t open = gGUILayoutManager != nullptr ? gGUILayoutManager->GetOpenPanel() : -1;
        // The results are string literals, so the pointer stays valid for the whole run and the
        // caller must not free it. Panel numbers other than 1 and 3, including the -1 used without
        // a layout manager, share the last result.
        return open == 1 ? "Effects Panel" : open == 3 ? "Sampler Player" : "";
    }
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
    // On success the caller receives one reference to the song, which it must release, and
    // `source` names the list the song came from. On null `source` is not written, so the return
    // value has to be tested first.
    CSongInfo* TakeSelectedSong(CSongListSource*& source) override
    {
        // Only a list with the keys gives its song (not one the crate tree,
        // the files panel or the history list has the keys beside).
        CGUILibraryContainer* library = Library();
        CGUISongContainer* view = library != nullptr ? library->GetFocusedSongContainer() : nullptr;
        CSongInfo* song = view != nullptr ? view->GetSelectedSong() : nullptr;
        if (song == nullptr)
            return nullptr;
        song->AddRef();
        source = view;
        return song;
    }
    bool LoadSelectedFinderFileToDeck(int32_t deck) override
    {
        CGUILibraryContainer* library = Library();
        // A closed files panel counts as no finder, so a selection left in it is not loaded.
        CGUIFinder* finder = library != nullptr && library->IsFilesPanelOpen() ? library->GetFinder() : nullptr;
        CGUIFinderElement* column = finder != nullptr ? finder->GetColumn(finder->GetCurrentColumn()) : nullptr;
        return column != nullptr && column->LoadSelectedFileToDeck(deck) != nullptr;
    }
    bool IsFocusOnImportPanel() override { return AskFocus(kIsFocusOnImportPanel); }
    bool IsFocusOnLibrarySelector() override { return AskFocus(kIsFocusOnLibrarySelector); }
    // The library test comes first, so without a library the focus query is not sent at all.
    bool HistoryListHasFocus() override { return Library() != nullptr && AskFocus(kIsFocusOnReviewList); }
    // As with TakeSelectedSong, the caller gets its own reference and must release it. Focus is
    // not checked here; HistoryListHasFocus answers that separately.
    CSongInfo* TakeSelectedHistorySong() override
    {
        CGUILibraryContainer* library = Library();
        CSongInfo* song = library != nullptr ? library->GetSelectedHistorySong() : nullptr;
        if (song != nullptr)
            song->AddRef();
        return song;
    }
    bool SendKeyToHistoryList(int32_t key) override
    {
        CGUILibraryContainer* library = Library();
        CGUISongReviewManager* history = library != nullptr ? library->GetHistoryView() : nullptr;
        // The sign test precedes the cast to unsigned, so a negative key returns false and never
        // reaches the list.
        return history != nullptr && key >= 0 && history->KeyDown(static_cast<uint32_t>(key), 0, nullptr);
    }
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
    bool IsMainSongListCurrent() override
    {
        CGUILibraryContainer* library = Library();
        // Compares the two view pointers, so the answer is false while another list, such as the
        // prepare list, is the current one.
        return library != nullptr && library->GetCurrentView() == library->GetLibraryView();
    }
    bool AddSongsToTrackStack(bool all) override
    {
        CGUISongContainer* view = View();
        // The flag is inverted on the way: `all` set to true arrives as false.
        return view != nullptr && view->AddSongsToTrackStack(!all);
    }
    void SortCurrentList(int32_t column, bool keepAscending) override
    {
        CEntryDataTable* model = Model();
        // Valid columns run from 0 to kColumnCount - 1; other values leave the sort order
        // untouched.
        if (model == nullptr || column < 0 || column >= static_cast<int32_t>(kColumnCount))
            return;
        model->SortByColumn(static_cast<ColumnId>(column));
        // The direction can be judged only after SortByColumn has set it. With `keepAscending` a
        // descending result is toggled back; otherwise the direction stays as the model chose it.
        if (keepAscending && model->IsSortDescending())
            model->ToggleSortDirection();
        // The model only holds the sort settings up to here, so the view must sort afterwards.
        // Model() gets its table through View(), so a non-null model means there is a current
        // list.
        View()->Sort();
    }
    int32_t GetCurrentSortColumn() override
    {
        CEntryDataTable* model = Model();
        // Without a list the result is kColumnCount, one past the last valid column, which
        // SortCurrentList ignores if it is handed back.
        return model != nullptr ? static_cast<int32_t>(model->GetSortColumn()) : kColumnCount;
    }
    // Writes the column ids in the model's order and returns how many were written, not how many
    // exist: with seven columns and a capacity of 4, four ids are stored and 4 is returned. A
    // capacity of zero or less writes nothing.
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
    void JumpToInitial(const char16_t* text) override
    {
        CGUILibraryContainer* library = Library();
        CGUISongContainer* view = library != nullptr ? library->GetCurrentView() : nullptr;
        if (view != nullptr && text != nullptr)
            view->JumpToInitial(text);
    }
    int32_t GetLayoutMode() override
    {
        CGUILibraryContainer* library = Library();
        // Without a library the result is 0, which is also a real mode; HasLibrary tells the two
        // cases apart.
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
    bool IsRecording() override
    {
        const RIdavezu* app = RIdavezu::Instance();
        const CRecordingManager* recorder = app != nullptr ? app->RecordingManager() : nullptr;
        return recorder != nullptr && recorder->IsRecording();
    }

private:
    // A focus query of the library area on the bus.
    static bool AskFocus(int32_t query)
    {
        bool focused = false;
        // The answer comes back through the address of a local variable, so the query has to be
        // handled before this call returns. If no handler writes to it, the initial false stands.
        SendInternalMessage(query, &focused, nullptr);
        return focused;
    }
    static CGUIElement* Element(const char16_t* name)
    {
        // Accepts a null name and a missing layout manager, so callers can cast the result without
        // checks of their own.
        return gGUILayoutManager != nullptr && name != nullptr ? gGUILayoutManager->FindElement(name) : nullptr;
    }
    static CGUILibraryContainer* Library()
    {
        // The container is found by name on every call instead of being kept, so no pointer here
        // can outlive a rebuilt layout. An element of that name with another type counts as no
        // library.
        return dynamic_cast<CGUILibraryContainer*>(Element(u"Main Library"));
    }
    static CGUISongContainer* View()
    {
        // The current list: the prepare list while it has the keys, else
        // the list the crate tree shows.
        CGUILibraryContainer* library = Library();
        return library != nullptr ? library->GetCurrentView() : nullptr;
    }
    static CEntryDataTable* Model()
    {
        CGUISongContainer* view = View();
        return view != nullptr ? view->GetModel() : nullptr;
    }

};

// Static storage keeps the registered pointer valid between installation and removal, and the
// object's address identifies this link when it is removed.
CApplicationUserIOLink gLink;

} // namespace

// Removal clears the registration only while this link is the registered one, so a link that
// something else has set stays in place, and removing twice does nothing the second time.
void InstallUserIOApplicationLink(bool install)
{
    if (install)
        SetUserIOApplicationLink(&gLink);
    else if (GetUserIOApplicationLink() == &gLink)
        SetUserIOApplicationLink(nullptr);
}
