#pragma once

#include "deck/SongListSource.h"
#include "gui/library/GUILibraryLayoutModeManager.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUILayoutContainer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CArraySongList;
class CAudioCD;
class CCrate;
class CGUIConfirmationPopupWindow;
class CGUIEntryDataTable;
class CGUIFinder;
class CGUILibrarySelector;
class CLibraryContainer;
class CSongList;
class CSongInfo;
class CGUIPanel;
class CGUIPopupMenu;
class CGUIReviewPanel;
class CGUISongReviewManager;
class CSongEntryDataTable;

// CGUILibraryContainer: the library area of the main screen ("Main
// Library"). A left column with the crate tree in a scrolling panel ("All..."
// for the song database, every crate and smart crate, each audio CD and the
// imported iTunes lists) and, below it, the optional album art band; a right
// column with the track list of the row the tree selects and, above it, at
// most one side panel (files, history, the prepare list or the hardware
// panel's reserved space). A vertical bar between the columns and a
// horizontal bar above the track list are dragged with the mouse; their
// positions live in the settings store (Library_Divider_Width and
// Library_Divider_Height, written when the area goes).
//
// The area also answers the bus questions about the current list, scrolls
// the focused list from controller knobs, encoders and held buttons, and
// rebuilds the main list 200 ms after the last quick step through the tree.
// The files panel (CGUIFinder, "Files Panel") is made hidden with the area
// and shown while the files side panel is open. A side panel whose element
// this program does not have (history) only changes the flags and the
// layout arithmetic.
//
// Hooks for the rest of the library browser: SetLayoutMode applies a layout
// mode to every track list view the area holds and to every view it makes
// later; ForEachTrackListView walks those views (column layouts).
//
// Threads: GUI thread only.
class CGUILibraryContainer : public CGUILayoutContainer, public CLibrarySongLists, public IAlbumArtSelection {
public:
    // Dirty bits: which parts the next draw paints.
    static constexpr uint32_t kDirtyArt = 0x04;
    static constexpr uint32_t kDirtyDividers = 0x08;
    static constexpr uint32_t kDirtyMainList = 0x10;
    static constexpr uint32_t kDirtyTree = 0x20;
    static constexpr uint32_t kDirtyFiles = 0x40;
    static constexpr uint32_t kDirtyHistory = 0x80;
    static constexpr uint32_t kDirtyPrepare = 0x100;
    static constexpr uint32_t kDirtyHardware = 0x200;
    static constexpr uint32_t kDirtyAll = 0xFFFFFFFFu;
    static constexpr uint32_t kDirtyAllButTreeAndArt = ~(kDirtyTree | kDirtyArt);

    // Press targets.
    enum EPressTarget : int32_t { kPressNone = 0, kPressVertical = 1, kPressTree = 2, kPressMainList = 3,
                                  kPressSidePanel = 4, kPressHorizontal = 5 };

    static constexpr int32_t kDividerThickness = 8;
    static constexpr int32_t kArtSize = 128;
    static constexpr int32_t kDropMarginBesideBar = 12;
    static constexpr int32_t kDefaultDividerPosition = 200;
    static constexpr uint32_t kDeferredRefreshMs = 200;
    static constexpr uint32_t kHoldDelayMs = 250;
    static constexpr uint32_t kHoldRepeatMs = 25;
    static constexpr int32_t kDDJS1HardwareMode = 7;

    explicit CGUILibraryContainer(int32_t value = 0);
    ~CGUILibraryContainer() override;

    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // The area always takes part in the layout, at least at its minimum
    // size, even while it holds no child elements.
    bool IsEmptyContainer() override { return false; }
    int32_t MeasureWidth() override;
    int32_t MeasureHeight() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    // Priority 10 while a controller button is held; by elapsed time while
    // something is dirty, a deferred refresh waits or the knob scrolls;
    // -10 when idle.
    float GetPriority(uint32_t now) override;
    void Run() override;
    void Draw() override;
    void Update() override;
    // Dirty itself or through a child on the screen. A closed side panel
    // is not drawn, so its list stays marked (filled at start, changed
    // while closed) until the panel opens and is drawn whole; meanwhile it
    // does not make the area redraw on every tick.
    bool IsDirty() const override;
    bool MouseDown(const SGUIPoint* point, uint32_t modifiers) override;
    bool MouseMove(const SGUIPoint* point) override;
    bool MouseUp(const SGUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const SGUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const SGUIPoint* point) override;
    CGUIElement* ElementAt(const SGUIPoint* point) override;

    // Drops: the crate tree (not the art band, not the 12 px beside the
    // bar), the main list, the open side panel and the album art; a crate
    // dragged from the tree is not passed to the main list.
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragOver(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    CGUIElement* DropTargetAt(CGUIDragonDrop* payload, const SGUIPoint* point) override;
    // The pane a drop at the point goes to, or null.
    CGUIElement* DropZoneAt(const CGUIDragonDrop* payload, const SGUIPoint* point) const;
    CGUIElement* GetDragChild() const { return m_dragChild; }

    // The view of the crate's record, or null.
    CGUISongContainer* FindCrateContainer(const CCrate* crate) const;
    // Deletes the record and view of every crate that is not in the list.
    void PruneCrateContainers(const std::vector<CCrate*>& crates);

    // The song of the first selected history row; null without a history
    // panel (no history manager) or without such a row.
    CSongInfo* GetSelectedHistorySong() const;
    // The history view and its side panel; null without a history manager.
    CGUISongReviewManager* GetHistoryView() const;
    CGUIReviewPanel* GetReviewPanel() const { return m_review; }
    // The rectangle the controller-assign overlay highlights: with a point,
    // the current view's when it holds the point, else the crate tree's when
    // it does, else the area's; without a point, the current view's.
    CBigRect GetMidiAssignRect(const SGUIPoint* point);

    CSongListSource* GetLibrarySongContainer() override { return m_table.get(); }
    CSongListSource* GetCurrentSongContainer() override;
    // The prepare list when it has the keyboard focus, else the shown view.
    CGUISongContainer* GetCurrentView();
    // The list with the keys: the prepare list or the current view when it
    // has the keyboard focus, else null.
    CGUISongContainer* GetFocusedSongContainer();
    // The crate tree.
    CGUILibrarySelector* GetLibrarySelector() const { return m_tree.get(); }
    // The track list the main panel shows (the selected row's).
    CGUISongContainer* GetShownView() const { return m_shown; }
    // Rebuilds the tree: "All..." and every crate of the crate manager.
    void RebuildLibrarySelector();
    // The library's track list view.
    CGUISongContainer* GetLibraryView() const { return m_table.get(); }
    // The search menu's items become the views' search columns (the
    // eleventh flag, the video track, is always stored off).
    void SetSearchFields(const std::array<bool, 13>& flags);
    const std::array<bool, 13>& GetSearchFields() const { return m_searchFlags; }
    // Reads the 12 items of "Search Menu" into the 13 flags.
    static std::array<bool, 13> SearchFlagsFromMenuItems(const std::array<bool, 12>& items);
    // Focus moves, announced with kFocusedOnSongContainer and
    // kFocusedOnLibrarySelector.
    void FocusTrackList();
    void FocusLibrarySelector();
    void FocusPrepareList();
    // Selects the song in the shown list, else in the library's list (its
    // row selected in the tree), and focuses the track list; false when
    // neither holds it.
    bool SelectSong(CSongInfo* song);

    void SetSearchMenu(CGUIPopupMenu* menu) { m_searchMenu = menu; }
    CGUIPopupMenu* GetSearchMenu() const { return m_searchMenu; }
    void SetSearchEditBox(CGUIElement* box);
    CGUIElement* GetSearchEditBox() const { return m_searchBox; }
    // The question asked before the tags of many tracks change (message 99,
    // answered by 101 or 102).
    CGUIConfirmationPopupWindow* GetConfirmation() const { return m_confirmation.get(); }
    // Shows the selected row's track list in the main list panel.
    void ShowSelectedCrate();
    // Places the children inside the area.
    void LayoutChildren();
    int32_t GetValue() const { return m_value; }
    // The table of the track list and the panel that scrolls it.
    CGUISongContainer* GetTable() const { return m_table.get(); }
    CGUIPanel* GetTablePanel() const { return m_panel; }
    CGUIPanel* GetTreePanel() const { return m_treePanel; }
    // The prepare list (the Track Stack) and its panel; null without a
    // crate manager.
    CGUISongContainer* GetPrepareList() const { return m_prepare.get(); }
    CGUIPanel* GetPreparePanel() const { return m_preparePanel; }
    // The files panel and the panel that scrolls it ("Files Panel").
    CGUIFinder* GetFinder() const { return m_finder.get(); }
    CGUIPanel* GetFilesPanel() const { return m_filesPanel; }
    // The panels the layout names: "Main Track List Container" (the track
    // list's), "Library Selector Panel" (the crate tree's), "Prepare Panel",
    // "Files Panel" and "Library Album Art".
    std::vector<CGUIElement*> GetNamedParts() const;

    // ---- Side panels: at most one of files, history, prepare and hardware
    // is open. Files, history and prepare announce each change first (162,
    // 161, 160 with the new state).
    void ShowFilesPanel(bool open);
    void ShowHistoryPanel(bool open);
    void ShowPreparePanel(bool open);
    void ShowHardwarePanel(bool open);
    // The controller's panel button: files -> none; prepare -> history;
    // history -> none; none -> files.
    void CycleSidePanel();
    // Closes the open files, history or prepare panel and turns its button
    // off.
    void CloseOpenSidePanel();
    bool IsFilesPanelOpen() const { return m_filesOpen; }
    bool IsHistoryPanelOpen() const { return m_historyOpen; }
    bool IsPreparePanelOpen() const { return m_prepareOpen; }
    bool IsHardwarePanelOpen() const { return m_hardwareOpen; }
    bool IsSidePanelOpen() const { return m_filesOpen || m_historyOpen || m_prepareOpen || m_hardwareOpen; }
    // The least height of the open side panel: prepare 70, history 94,
    // files 75, none 0.
    int32_t GetMinimumSidePanelHeight() const;

    // ---- Dividers. Positions are the centre lines' distances from the
    // area's left (vertical) and top (horizontal) edges.
    // Clamps (with `clamp`) and recomputes the bars; true when one moved.
    bool UpdateDividers(bool clamp);
    int32_t GetVerticalDividerPosition() const { return m_vertical.position; }
    int32_t GetHorizontalDividerPosition() const { return m_horizontal.position; }
    // A drag's result without the mouse: the user's vertical and
    // horizontal positions.
    void SetDividerPositions(int32_t vertical, int32_t horizontal);
    const CBigRect& GetVerticalDividerRect() const { return m_vertical.rect; }
    const CBigRect& GetHorizontalDividerRect() const { return m_horizontal.rect; }
    uint32_t GetDirtyBits() const { return m_dirtyBits; }
    void MarkDirty(uint32_t bits) { m_dirtyBits |= bits; }

    // The album art band at the bottom of the crate tree's column: the
    // picture of the shown list's current row, following it (kToggleAlbumArt
    // with "Display Album Art Button").
    void ShowAlbumArt(bool show);
    bool IsAlbumArtShown() const { return m_artShown; }
    bool IsAlbumArtHiddenForSpace() const { return m_artHiddenForSpace; }
    CGUIImageManager* GetAlbumArt() const { return m_art; }
    bool IsArtRegionShown() override { return m_artShown && !m_artHiddenForSpace && IsShown(); }
    CSongInfo* GetSelectedSong() override { return m_shown ? m_shown->GetSelectedSong() : nullptr; }

    // ---- Layout modes and column layouts. The mode (0..4; others are
    // ignored) goes to every view the area holds and every view it makes.
    void SetLayoutMode(int32_t mode);
    int32_t GetLayoutMode() const { return m_layoutMode; }
    // The mode buttons, the font size and art size sliders and the stored
    // font size (its mode reaches the views as kChangedLibraryLayoutMode).
    CGUILibraryLayoutModeManager& GetLayoutModeManager() { return m_layoutModes; }
    // Every track list view the area holds: the library's, the crates',
    // the CDs' and iTunes lists' and the prepare list.
    void ForEachTrackListView(const std::function<void(CGUISongContainer*)>& visit) const;

    // ---- Controller navigation (times: the millisecond clock).
    // Absolute knob, v in 0..1: every 3 % of travel scrolls one row; past
    // an end it scrolls at a speed until the knob comes back inside
    // 0.4..0.6.
    void OnMidiValue(float value, uint32_t now);
    // Relative encoder: direction 0 down, 1 up; quick steps scroll faster
    // unless the hardware mode is the DDJ-S1's.
    void OnMidiRelative(int32_t direction, int32_t count);
    // A navigation button pressed (release false) or let go.
    void StartControllerScroll(bool up, bool release);
    // Forward (right) or back between the crate tree, the lists and the
    // files panel.
    void MoveFocusSideways(bool right);
    // The controller mode: the last controller-mode message's id minus 836.
    void SetHardwareMode(int32_t mode) { m_hardwareMode = mode; }
    // One GUI tick's controller and refresh work (hold repeat, speed
    // scrolling, deferred refresh), also run by Run.
    void RunControllerStep(uint32_t now);
    int32_t GetScrollSpeed() const { return m_scrollSpeed; }
    bool IsDeferredRefreshPending() const { return m_deferredRefresh; }
    // How many times the main list was put up again (ShowSelectedCrate).
    int32_t GetShowSelectedCrateCount() const { return m_showCount; }
    bool GetCenterOnSelectedSong() const { return m_centerOnSelected; }
    void SetCenterOnSelectedSong(bool on) { m_centerOnSelected = on; }

    // The column layouts of the library's, the iTunes lists' and the
    // prepare list's track lists in "window.pref" of the main library
    // folder (gui/library/LibraryWindowPreferences.h): read once the crate
    // tree is filled (and for each iTunes list added later), written at the
    // exit; a failed write keeps the old file and says so on stderr.
    static std::u16string GetWindowPrefPath();
    void LoadWindowPreferences();
    bool SaveWindowPreferences();

private:
    struct SDivider {
        int32_t thickness = kDividerThickness;
        int32_t position = kDefaultDividerPosition;
        CBigRect rect;
    };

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
    void ApplyLayoutModeTo(CGUISongContainer* view) const;
    // The side panel protocol's common tail.
    void AfterSidePanelChange(bool opened, bool hardwareChanged);
    void PlaceDividerRects();
    void DrawDividers();
    void DrawAlbumArtBand();
    CBigRect LeftColumnRect() const;
    CBigRect ArtBandRect() const;
    bool ArtBandShown() const { return m_artShown && !m_artHiddenForSpace; }
    CBigRect SidePanelRect() const;
    // The element of the open side panel (prepare, files or history), or null.
    CGUIElement* OpenSidePanelElement() const;
    bool FilesPanelHasFocus() const;
    // The files panel is open and one of its columns has the keys.
    bool FinderHasFocus() const;
    bool ReviewListHasFocus() const;
    // The files panel's current column's current item has items inside.
    bool FilesItemHasChildren() const;
    // A key press for the element with the keys.
    void SendKeyToFocus(uint32_t key);
    void FocusHistoryList();
    void NotifySongListResized();
    // Which parts changed since the last draw, as dirty bits.
    void CollectDirtyBits();
    void ScrollFocusedContainer(int32_t n);
    bool TrackListHasFocus();
    bool TreeHasFocus() const;
    bool PrepareListHasFocus() const;
    CGUIElement* FocusedElement() const;
    void LibraryBack();
    void LibraryForward();
    bool ForwardToPane(int32_t target, const SGUIPoint* point, uint32_t modifiers, bool doubleClick);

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
    // The prepare list and its panel (a child, hidden while closed).
    std::unique_ptr<CGUISongContainer> m_prepare;
    CGUIPanel* m_preparePanel = nullptr;
    bool m_prepareFocusAdded = false;
    // The files panel and its panel (a child, hidden while closed).
    std::unique_ptr<CGUIFinder> m_finder;
    CGUIPanel* m_filesPanel = nullptr;
    CGUIImageManager* m_art = nullptr; // a child: the container deletes it
    // The history panel (a child, hidden while closed).
    CGUIReviewPanel* m_review = nullptr;
    bool m_reviewFocusAdded = false;
    bool m_artShown = false;
    bool m_artHiddenForSpace = false;

    // Side panels and dividers.
    bool m_filesOpen = false;
    bool m_historyOpen = false;
    bool m_prepareOpen = false;
    bool m_hardwareOpen = false;
    SDivider m_vertical;
    SDivider m_horizontal;
    // The places the user chose (drag, settings): a layout too small for
    // them clamps the shown positions, not these.
    int32_t m_userVertical = kDefaultDividerPosition;
    int32_t m_userHorizontal = kDefaultDividerPosition;
    int32_t m_pressTarget = kPressNone;
    int32_t m_activePane = kPressTree;
    uint32_t m_pressModifiers = 0;
    uint32_t m_dirtyBits = kDirtyAll;
    int32_t m_lastListHeight = -1;
    int32_t m_layoutMode = 0;
    CGUILibraryLayoutModeManager m_layoutModes;
    bool m_windowPreferencesLoaded = false;
    std::array<bool, 13> m_searchFlags{};
    bool m_centerOnSelected = false;

    // Controller navigation and the deferred refresh.
    bool m_held = false;
    bool m_heldUp = false;
    uint32_t m_holdStart = 0;
    uint32_t m_lastRepeat = 0;
    int32_t m_scrollSpeed = 0;
    int32_t m_baseSpeed = 0;
    uint32_t m_lastSpeedPost = 0;
    bool m_speedPostSet = false;
    float m_anchorValue = -1.0f;
    int64_t m_anchorTime = -1;
    float m_lastValue = -1.0f;
    int64_t m_lastTime = -1;
    int32_t m_hardwareMode = 0;
    bool m_deferredRefresh = false;
    uint32_t m_deferredSince = 0;
    int32_t m_showCount = 0;
    CGUIElement* m_dragChild = nullptr;
};
