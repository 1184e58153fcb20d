/*
 * Arranges the library area: a crate tree with an optional art band on the left, a track list on
 * the right and, above that list, at most one of the files, history and prepare panels, with
 * draggable bars between them. Rows of the tree stand for records, and ShowSelectedCrate puts the
 * selected record's view into the one main panel, moving the search box and the focus slot with
 * it. Messages, mouse calls and controller values change state and set dirty bits; Run, scheduled
 * through GetPriority, steps the scrolling and draws what the bits name. After UpdateDividers
 * moves a bar, LayoutChildren has to run to place the children. The area owns the views and the
 * panels hold bare pointers, so a view must leave its panel before it is destroyed.
 */
#include "gui/library/GUILibraryContainer.h"

#include "core/ControllerParts.h"
#include "core/DeckComponent.h"
#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "deck/DeckManager.h"
#include "formats/AudioCD.h"
#include "formats/AudioCDManager.h"
#include "gui/library/LibraryWindowPreferences.h"
#include "gui/library/crates/GUILibrarySelector.h"
#include "gui/library/history/GUIReviewPanel.h"
#include "gui/library/history/GUISongReviewManager.h"
#include "gui/library/files/GUIFinder.h"
#include "gui/library/files/GUIFinderElement.h"
#include "gui/library/crates/GUILibrarySelectorElement.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/library/tracks/AlbumArtManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/LibraryContainer.h"
#include "library/SongReviewManager.h"
#include "library/RecordManager.h"
#include "library/iTunesImporter.h"
#include "library/songs/SongList.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <cmath>

namespace {

// The main list panel and every track list view share this focus key; the
// files panel's is 3.
constexpr int32_t kTrackListFocusKey = 2;
constexpr int32_t kFilesFocusKey = 3;
// The arrow keys sent to the focused list (set-1 scan codes).
constexpr uint32_t kKeyUp = 0x48, kKeyDown = 0x50, kKeyLeft = 0x4B, kKeyRight = 0x4D;

// The search menu's 12 items, in menu order; the 13 search flags follow the
// columns filename, song, artist, album, genre, comment, label, remixer,
// grouping, composer, video track, year, key: the menu has no video track
// item, so "year" is flag 11 and "key" flag 12.
const char16_t* const kSearchMenuItems[12] = {u"filename", u"song",    u"artist",   u"album",
                                              u"genre",    u"comment", u"label",    u"remixer",
                                              u"grouping", u"composer", u"year",    u"key"};
// Index into the 13 search flags. It is forced off wherever flags are stored, and the menu items
// from index 10 on are shifted past it.
constexpr size_t kVideoTrackFlag = 10;

// The bus ids the area answers (the layout manager adds 53 and 54). The
// search menu, load, iTunes and container removal come first: the area
// hears them before the crate tree made after it.
const int32_t kAreaMessages[] = {
    kSearchMenu,        kLoadSong,          kRemoveLibraryContainer, kFinishedImportingiTunes,
    kChangedSongDeck,   kRemoveCrate,       kAddedCrate,             kAddedSmartCrate,
    kFocusOnCrate,      kGetCrateSongContainer, kRetrieveSongContainer, kAddAudioCD,
    kRemoveAudioCD,     kClosePanel,        kScrollFocusedContainer, kGetCenterOnSelectedSong,
    kFocusOnLibrarySelector, kFocusOnTrackList, kFocusOnBrowsePanel, kFocusOnImportPanel,
    kIsFocusOnTrackList, kIsFocusOnLibrarySelector, kIsFocusOnImportPanel, kIsFocusOnReviewList,
    kToggleFinder,      kOpenSelection,     kSuperTab,               kSuperAntiTab,
    kLocateTrackInRecordings, kLibraryBack, kLibraryForward,         kLibrarySelect,
    kLibrarySelectA,    kLibrarySelectB,    kMidi_Library_Scroll_Stop, kLoadSelectedSongToSampler,
    kSamplePlayerCustomized, kChangedLibraryLayoutMode, kFocusOnRecentlyPlayed};

constexpr const char16_t* kDividerWidthSetting = u"Library_Divider_Width";
constexpr const char16_t* kDividerHeightSetting = u"Library_Divider_Height";

// Divider limits.
constexpr int32_t kMinimumTreeWidth = 90;
// These widths are measured from the centre of the vertical bar to the area's right edge. With the
// hardware panel open the larger one applies, which pushes the bar further left: in an area 1000
// wide the bar may stand at 744 at most, or at 124 with the hardware panel.
constexpr int32_t kMinimumListWidth = 256;
constexpr int32_t kMinimumListWidthWithHardware = 876;
// The top heights are the least room above the horizontal bar for each kind of panel.
// UpdateDividers adds half the bar's thickness to them, while GetMinimumSidePanelHeight uses three
// of them as they are for the check in LayoutChildren.
constexpr int32_t kHardwareTopHeight = 234;
constexpr int32_t kHistoryTopHeight = 94;
constexpr int32_t kFilesTopHeight = 75;
constexpr int32_t kPrepareTopHeight = 70;
constexpr int32_t kMinimumBottomHeight = 110;
// The area's own height answer, and the least height the crate tree keeps
// above the album art band.
constexpr int32_t kAreaHeight = 100;


// The area whose layouts the exit stores.
CGUILibraryContainer* gStoringArea = nullptr;

// The right and bottom edges are outside, so two rectangles that share an edge never both claim a
// point: with one ending at x = 100 and the next starting there, x = 100 belongs to the second. A
// null point is in no rectangle.
bool Contains(const CBigRect& r, const SGUIPoint* p)
{
    return p && p->x >= r.left && p->x < r.right && p->y >= r.top && p->y < r.bottom;
}

bool SameRect(const CBigRect& a, const CBigRect& b)
{
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

// Leaves an element alone when it already stands at r, so a repeated layout pass causes no redraw.
// The flag is set to true on a move and never cleared here; a caller that reuses it for the next
// element has to reset it first. Inverted rectangles are placed with size 0.
void PlaceElement(CGUIElement* element, const CBigRect& r, bool& changed)
{
    if (!element || SameRect(element->GetRect(), r))
        return;
    element->SetBounds(r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
    changed = true;
}

// Looks the button up by its layout name each time, so a layout without that button, or with
// another type of element under the name, is simply ignored. The button is marked for redraw only
// when its state really changes.
void SetButton(const char16_t* name, bool on)
{
    if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name))) {
        if (button->IsOn() != on)
            button->SetDirty(true);
        button->SetOn(on);
    }
}

// Fills on the layer being drawn (inside the draw step's layer draw).
void FillRect(const CBigRect& rect, uint32_t rgb)
{
    SetDrawColor(ToRGB(rgb));
    FillRectCurrentColor(rect);
}

// The mask drops anything above the 24 colour bits, leaving 0x00RRGGBB for FillRect.
uint32_t ColourOf(const char16_t* slot)
{
    return GetColorManager().GetColor(CColorManager::GetColorIndex(slot)) & 0xFFFFFF;
}

} // namespace

// The order here matters. The main list and its panel come first, because AddRecord hands m_table
// to records without a view of their own; the tree must exist before RebuildLibrarySelector fills
// it, and the rows must exist before the stored layouts are loaded onto them. The panels are
// closed last, once everything they touch has been made.
CGUILibraryContainer::CGUILibraryContainer(int32_t value)
    : m_value(value), m_confirmation(std::make_unique<CGUIConfirmationPopupWindow>())
{
    SetResizableBoth(true);
    // Every column is searched until a menu or a caller says otherwise, except the video track,
    // which has no menu item to turn it on or off.
    m_searchFlags.fill(true);
    m_searchFlags[kVideoTrackFlag] = false;
    m_confirmation->SetMessages(kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo);
    auto* model = new CSongEntryDataTable(false);
    model->AddDefaultColumnSet();
    m_table = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
    m_table->SetFocusGroupKey(kTrackListFocusKey);
    if (CDatabaseManager* database = GetDatabaseManager())
        m_table->SetSongList(&database->GetSongDatabase());
    gStoringArea = this;
    // The exit's step stores the layouts of the area living then (a step
    // plugged in already stays).
    if (!GetControllerPartCalls().saveLibraryWindowPreferences)
        GetControllerPartCalls().saveLibraryWindowPreferences = [] {
            if (gStoringArea)
                gStoringArea->SaveWindowPreferences();
        };
    // The panel starts with an empty rectangle; SetSize and LayoutChildren give it its place. It
    // shows whichever view is current, m_table to begin with, and does not own it.
    m_panel = new CGUIPanel(CBigRect());
    m_panel->AddVerticalScrollBar();
    m_panel->SetHorizontalScrollBar(true);
    m_panel->SetScrolledWindow(m_table.get());
    m_panel->SetFocusGroupKey(kTrackListFocusKey);
    m_panel->SetId(u"Main Track List Container");
    AddChild(m_panel);
    // The track list is a tab stop: leaving the search box with Tab, or the
    // main screen's first focus move, reaches it.
    if (gKeyboardFocusManager) {
        gKeyboardFocusManager->AddElement(m_table.get(), true);
        // Remembered so that the destructor takes out only what was really added. The focus
        // manager may be absent when the area is made and present when it goes, or the other way
        // round.
        m_focusAdded = true;
    }
    for (int32_t id : kAreaMessages)
        RegisterMessageReceiver(id, this);
    m_shown = m_table.get();

    // The prepare list: the Track Stack, in a panel above the track list
    // while it is open.
    CCrateManager* crates = GetCrateManager();
    // Without a crate manager or a Track Stack, m_prepare and m_preparePanel stay null for the
    // life of the area. The prepare panel can then still be flagged open with no element behind
    // it, which is why users of these two pointers test them.
    if (crates && crates->GetTrackStack()) {
        auto* prepareModel = new CSongEntryDataTable(true);
        prepareModel->AddDefaultColumnSet();
        m_prepare = std::make_unique<CGUISongContainer>(prepareModel, CGUISongContainer::kCrateList);
        m_prepare->SetSongList(crates->GetTrackStack());
        m_prepare->SetId(u"Prepare List");
        m_preparePanel = new CGUIPanel(CBigRect());
        m_preparePanel->AddVerticalScrollBar();
        m_preparePanel->SetHorizontalScrollBar(true);
        m_preparePanel->SetScrolledWindow(m_prepare.get());
        m_preparePanel->SetId(u"Prepare Panel");
        m_preparePanel->SetVisible(false);
        AddChild(m_preparePanel);
    }
    // The files panel, hidden until the files side panel opens.
    m_finder = std::make_unique<CGUIFinder>();
    SGUIAttributes tip;
    tip.Add(u"tooltip", u"Import area");
    m_finder->ApplyAttributes(tip);
    m_filesPanel = new CGUIPanel(CBigRect());
    m_filesPanel->AddVerticalScrollBar();
    m_filesPanel->SetHorizontalScrollBar(true);
    m_filesPanel->SetScrolledWindow(m_finder.get());
    m_filesPanel->SetId(u"Files Panel");
    m_filesPanel->SetVisible(false);
    AddChild(m_filesPanel);

    // The history panel: the history manager's view under its buttons.
    if (CSongReviewManager* history = GetSongReviewManager()) {
        m_review = new CGUIReviewPanel(*history);
        m_review->SetVisible(false);
        // First among the children: a press in its rectangle is its own,
        // whatever the main list's scrolled content covers.
        InsertChild(m_review, nullptr);
    }

    // The crate tree on the left.
    uint32_t stored = 0;
    // A setting that cannot be read falls back to the default place. The value is not clamped
    // here, since the area has no size yet; UpdateDividers does that at the first real layout.
    m_vertical.position = ReadSettingDword(kDividerWidthSetting, stored) ? int32_t(stored) : kDefaultDividerPosition;
    m_horizontal.position = ReadSettingDword(kDividerHeightSetting, stored) ? int32_t(stored) : kDefaultDividerPosition;
    // The user's places are kept apart from the current ones. A clamp changes only the position,
    // so a bar pushed aside in a small window can return when the window grows.
    m_userVertical = m_vertical.position;
    m_userHorizontal = m_horizontal.position;
    m_tree = std::make_unique<CGUILibrarySelector>(crates);
    m_tree->SetId(u"Library Selector");
    m_treePanel = new CGUIPanel(CBigRect());
    m_treePanel->SetId(u"Library Selector Panel");
    m_treePanel->AddVerticalScrollBar();
    m_treePanel->SetHorizontalScrollBar(true);
    m_treePanel->SetScrolledWindow(m_tree.get());
    AddChild(m_treePanel);
    m_art = new CGUIImageManager();
    m_art->SetId(u"Library Album Art");
    // The art element gets this area as its source for the current selection. The destructor has
    // to cut this link, because the art is a child and is still alive while the area's own members
    // are being torn down.
    m_art->SetFollowLibrarySelection(this);
    m_art->SetDecodeOnWorker(true);
    m_art->SetVisible(false);
    AddChild(m_art);
    if (gKeyboardFocusManager) {
        // History, tree and prepare list are added in this order, after the track list above. Each
        // has its own flag for the destructor.
        if (m_review) {
            gKeyboardFocusManager->AddKeyboardFocusElement(m_review->GetView(), true);
            m_reviewFocusAdded = true;
        }
        gKeyboardFocusManager->AddKeyboardFocusElement(m_tree.get(), true);
        m_treeFocusAdded = true;
        if (m_prepare) {
            gKeyboardFocusManager->AddKeyboardFocusElement(m_prepare.get(), true);
            m_prepareFocusAdded = true;
        }
    }
    // Needs m_tree, and adds the library, crate, CD and iTunes rows that exist at this moment.
    // Later ones arrive through bus messages.
    RebuildLibrarySelector();
    // The column layouts stored at the last exit, once the tree has its rows.
    LoadWindowPreferences();
    // Each panel ends closed; files, history and prepare say so (162, 161,
    // 160 with 0).
    m_filesOpen = m_historyOpen = m_prepareOpen = m_hardwareOpen = true;
    // The flags were just set to true because each of these calls returns at once when the state
    // does not change; starting from false, no closing message would go out. The hardware panel
    // goes last and passes its change on, so the dividers leave the hardware limits if the area
    // already has a width.
    ShowFilesPanel(false);
    ShowHistoryPanel(false);
    ShowPreparePanel(false);
    ShowHardwarePanel(false);
    m_dirtyBits = kDirtyAll;
    m_lastRepeat = m_lastSpeedPost = platform::GetMilliseconds();
    // The area redraws itself whenever the table or its bars change.
    SetContinuousTask(true);
    Start();
}

// Takes the area apart from the outside in: first the bus and the exit hook, then the search box
// and focus links, then the panels' pointers to their views, and the views and records last.
// Swapping these steps would leave another object holding a pointer to something already
// destroyed.
CGUILibraryContainer::~CGUILibraryContainer()
{
    for (int32_t id : kAreaMessages)
        UnregisterMessageReceiver(id, this);
    // A newer area may have taken the pointer over in the meantime; only the area it still names
    // may clear it.
    if (gStoringArea == this)
        gStoringArea = nullptr;
    // The dividers' places for the next start, the height first.
    WriteSettingDword(kDividerHeightSetting, uint32_t(m_horizontal.position));
    WriteSettingDword(kDividerWidthSetting, uint32_t(m_vertical.position));
    // The search box may already be gone (the layout's children go first).
    if (m_table)
        m_table->SetSearchBox(nullptr);
    for (auto& view : m_views)
        view.second->SetSearchBox(nullptr);
    if (gKeyboardFocusManager) {
        if (m_focusAdded) {
            // The slot of the track list key may hold the view of some crate, put there by
            // ShowSelectedCrate. The main table is put back first, so that the removal on the next
            // line finds the element that was added at the start.
            gKeyboardFocusManager->ReplaceKeyboardFocusElement(kTrackListFocusKey, m_table.get());
            gKeyboardFocusManager->RemoveKeyboardFocusElement(m_table.get());
        }
        if (m_treeFocusAdded)
            gKeyboardFocusManager->RemoveKeyboardFocusElement(m_tree.get());
        if (m_prepareFocusAdded)
            gKeyboardFocusManager->RemoveKeyboardFocusElement(m_prepare.get());
        if (m_reviewFocusAdded)
            gKeyboardFocusManager->RemoveKeyboardFocusElement(m_review->GetView());
    }
    if (m_art)
        m_art->SetFollowLibrarySelection(nullptr);
    // The panels (deleted with the children) let go of their views first.
    if (m_panel)
        m_panel->SetScrolledWindow(nullptr);
    if (m_treePanel)
        m_treePanel->SetScrolledWindow(nullptr);
    if (m_preparePanel)
        m_preparePanel->SetScrolledWindow(nullptr);
    if (m_filesPanel)
        m_filesPanel->SetScrolledWindow(nullptr);
    m_finder.reset();
    // The rows go before the records and views they show.
    m_tree.reset();
    // Views go before the CD lists, because a CD's view was given a bare pointer to its list. The
    // records follow, since they in turn point at the views.
    m_views.clear();
    m_cdLists.clear();
    m_records.clear();
    m_prepare.reset();
}

// Gathers the panels and the history panel's own parts. Parts that were never made are skipped, so
// the result holds no null from the area's own members.
std::vector<CGUIElement*> CGUILibraryContainer::GetNamedParts() const
{
    std::vector<CGUIElement*> parts;
    for (CGUIElement* part : {static_cast<CGUIElement*>(m_panel), static_cast<CGUIElement*>(m_treePanel),
                              static_cast<CGUIElement*>(m_preparePanel), static_cast<CGUIElement*>(m_filesPanel),
                              static_cast<CGUIElement*>(m_art)}) {
        if (part)
            parts.push_back(part);
    }
    if (m_review)
        for (CGUIElement* part : m_review->GetNamedParts())
            parts.push_back(part);
    return parts;
}

// Where the shown view is missing, the whole library's list answers instead.
CSongListSource* CGUILibraryContainer::GetCurrentSongContainer()
{
    CGUISongContainer* view = GetCurrentView();
    return view ? static_cast<CSongListSource*>(view) : m_table.get();
}

// The prepare list counts as current only while it has the keyboard focus; merely being open is
// not enough. Loading to the sampler and scrolling act on this view, so they follow the focus from
// one list to the other.
CGUISongContainer* CGUILibraryContainer::GetCurrentView()
{
    if (PrepareListHasFocus())
        return m_prepare.get();
    return m_shown;
}

// Null whenever the keys go elsewhere, for example to the tree. The prepare list qualifies too,
// because GetCurrentView returns it while it is focused.
CGUISongContainer* CGUILibraryContainer::GetFocusedSongContainer()
{
    CGUIElement* focus = FocusedElement();
    CGUISongContainer* view = GetCurrentView();
    return focus && view && focus == view ? view : nullptr;
}

// A view that already has the mode is left alone, so this may be called for every view that is
// made or shown without setting its mode again.
void CGUILibraryContainer::ApplyLayoutModeTo(CGUISongContainer* view) const
{
    if (view && view->GetLayoutMode() != m_layoutMode)
        view->SetLayoutMode(m_layoutMode);
}

void CGUILibraryContainer::SetLayoutMode(int32_t mode)
{
    // A controller or a message may carry anything; only the five modes
    // count.
    if (mode < CGUIEntryDataTable::kModeClassic || mode > CGUIEntryDataTable::kModeClassicWithArt)
        return;
    // Kept as well as applied, because views made later, for a new crate, CD or import, take their
    // mode from this field through ApplyLayoutModeTo.
    m_layoutMode = mode;
    ForEachTrackListView([this](CGUISongContainer* view) { ApplyLayoutModeTo(view); });
    MarkDirty(kDirtyAllButTreeAndArt);
    SetDirty(true);
}

// Visits the library's list, then the views of crates, CDs and imports, and the prepare list last.
// The visitor must not add or remove views, since m_views is being walked.
void CGUILibraryContainer::ForEachTrackListView(const std::function<void(CGUISongContainer*)>& visit) const
{
    if (m_table)
        visit(m_table.get());
    for (const auto& view : m_views)
        if (view.second)
            visit(view.second.get());
    if (m_prepare)
        visit(m_prepare.get());
}

// Gives null for a record that shares the main table, such as the library's own row, since only
// views owned per record are in m_views. Callers use that to tell the two cases apart.
CGUISongContainer* CGUILibraryContainer::ViewOf(CLibraryContainer* record) const
{
    auto it = m_views.find(record);
    return it == m_views.end() ? nullptr : it->second.get();
}

// Kinds in use here are 0 for the whole library, 1 for a crate, 2 for a smart crate and 3 for an
// audio CD. With ownView the record gets a list view of its own, stored under the record as key;
// otherwise it points at the main table. The record is complete before it is handed to the tree.
// The returned pointer stays owned by m_records and is valid until RemoveRecord.
CLibraryContainer* CGUILibraryContainer::AddRecord(const std::u16string& name, int32_t kind, CSongList* list, bool ownView)
{
    auto record = std::make_unique<CLibraryContainer>();
    record->SetName(name);
    record->SetKind(kind);
    record->SetSongList(list);
    CLibraryContainer* added = record.get();
    m_records.push_back(std::move(record));
    if (ownView) {
        const bool crate = kind == 1 || kind == 2;
        auto* model = new CSongEntryDataTable(crate);
        model->AddDefaultColumnSet();
        auto view = std::make_unique<CGUISongContainer>(
            model, crate ? CGUISongContainer::kCrateList : CGUISongContainer::kImportedList);
        view->SetFocusGroupKey(kTrackListFocusKey);
        view->SetSongList(list);
        added->SetSongContainer(view.get());
        ApplyLayoutModeTo(view.get());
        m_views[added] = std::move(view);
    } else {
        added->SetSongContainer(m_table.get());
    }
    if (m_tree)
        m_tree->AddLibraryContainer(added);
    return added;
}

// Removes a record together with its row, view and CD list; null is ignored. The row goes first,
// then the main panel and the focus slot are moved off the view if it is the one shown, and only
// then is the view destroyed. The record itself is erased last, because its address is the key in
// the maps. Callers must not use the pointer afterwards.
void CGUILibraryContainer::RemoveRecord(CLibraryContainer* record)
{
    if (!record)
        return;
    if (m_tree)
        m_tree->RemoveLibraryContainer(record);
    CGUISongContainer* view = ViewOf(record);
    if (view && view == m_shown) {
        // The main panel lets go of the view before it goes.
        m_panel->SetScrolledWindow(m_table.get());
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->ReplaceKeyboardFocusElement(kTrackListFocusKey, m_table.get());
        m_shown = m_table.get();
    }
    // The search box must not stay linked to a view that the next line destroys.
    if (view)
        view->SetSearchBox(nullptr);
    m_views.erase(record);
    m_cdLists.erase(record);
    m_cds.erase(record);
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                   [record](const std::unique_ptr<CLibraryContainer>& r) { return r.get() == record; }),
                    m_records.end());
    LayoutChildren();
}

// The test for a null list matters: the library's record is added with no song list, and without
// the test a lookup for null would find that record and, through kRemoveCrate, delete it.
CLibraryContainer* CGUILibraryContainer::FindRecordForList(const CSongList* list) const
{
    for (const auto& record : m_records) {
        if (list && record->GetSongList() == list)
            return record.get();
    }
    return nullptr;
}

// A crate that already has a record is skipped, so the same crate may be announced on the bus and
// also be found by a rebuild without getting two rows.
void CGUILibraryContainer::AddCrate(CCrate* crate, int32_t kind)
{
    if (!crate || FindRecordForList(crate))
        return;
    AddRecord(crate->GetName(), kind, crate, true);
}

// Adds the row at once with an empty list, so the CD shows up before its contents are known;
// FillAudioCDLists adds the tracks later. A CD that is already listed is ignored, as is null.
// AddRecord first points the record at the main table, and the view made below then replaces it.
void CGUILibraryContainer::AddAudioCD(CAudioCD* cd)
{
    if (!cd)
        return;
    for (const auto& entry : m_cds) {
        if (entry.second == cd)
            return;
    }
    auto list = std::make_unique<CArraySongList>();
    CArraySongList* tracks = list.get();
    CLibraryContainer* record = AddRecord(u"Audio CD (" + std::u16string(cd->GetDriveName().begin(),
                                                                        cd->GetDriveName().end()) + u")",
                                          3, tracks, false);
    // The CD's own view, shown after the table of contents is read.
    auto* model = new CSongEntryDataTable(false);
    model->AddDefaultColumnSet();
    auto view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kImportedList);
    view->SetFocusGroupKey(kTrackListFocusKey);
    view->SetSongList(tracks);
    record->SetSongContainer(view.get());
    record->SetDriveName(cd->GetDriveName());
    ApplyLayoutModeTo(view.get());
    m_views[record] = std::move(view);
    m_cdLists[record] = std::move(list);
    m_cds[record] = cd;
    SendInternalMessage(kUpdateLibrarySelectorRowDimensions, nullptr, this);
}

// Polled from GetPriority while there are CDs. A list is filled once: CDs whose table of contents
// is not read yet are passed over until a later call, and a list that already has songs is never
// touched again.
void CGUILibraryContainer::FillAudioCDLists()
{
    for (auto& entry : m_cds) {
        CAudioCD* cd = entry.second;
        auto list = m_cdLists.find(entry.first);
        if (!cd || list == m_cdLists.end() || !list->second || !cd->IsTocRead() || list->second->GetCount() > 0)
            continue;
        std::vector<CSongInfo*> tracks = cd->GetTracks();
        if (tracks.empty())
            continue;
        // All tracks are added under one lock, so a reader that takes the same lock sees either
        // the empty list or the full one. The tracks are handed back only after the lock is
        // released.
        list->second->LockTree();
        for (CSongInfo* song : tracks)
            list->second->AddSong(song);
        list->second->UnlockTree();
        CAudioCD::ReleaseTracks(tracks);
        SetDirty(true);
    }
}

// The records of an import belong to the importer; the area makes and owns only their views, keyed
// by the importer's record. Containers already in the tree are skipped, so a second call adds just
// the new ones.
void CGUILibraryContainer::AddITunesLists()
{
    CiTunesThreadedTask* task = GetiTunesThreadedTask();
    CiTunesImporter* import = task ? task->GetShownImport() : nullptr;
    if (!import || !m_tree)
        return;
    for (const auto& container : import->GetContainers()) {
        if (m_tree->HasContainer(container.get()))
            continue;
        auto* model = new CSongEntryDataTable(false);
        model->AddDefaultColumnSet();
        auto view = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kImportedList);
        view->SetFocusGroupKey(kTrackListFocusKey);
        view->SetSongList(container->GetSongList());
        container->SetSongContainer(view.get());
        // Lists of an import after the start read their stored layouts.
        if (m_windowPreferencesLoaded)
            CLibraryWindowPreferences::Apply(GetWindowPrefPath(), {container->GetName(), container->GetKind(), view.get()});
        ApplyLayoutModeTo(view.get());
        m_views[container.get()] = std::move(view);
        m_tree->AddLibraryContainer(container.get());
    }
}

// Null both for a crate without a record and for a null crate.
CGUISongContainer* CGUILibraryContainer::FindCrateContainer(const CCrate* crate) const
{
    CLibraryContainer* record = crate ? FindRecordForList(crate) : nullptr;
    return record ? ViewOf(record) : nullptr;
}

// Drops the crate and smart crate records whose list is not among the given crates; other kinds
// stay. The doomed records are collected first, because RemoveRecord erases from m_records and
// would break the loop that walks it.
void CGUILibraryContainer::PruneCrateContainers(const std::vector<CCrate*>& crates)
{
    std::vector<CLibraryContainer*> gone;
    for (const auto& record : m_records) {
        const int32_t kind = record->GetKind();
        if (kind != 1 && kind != 2)
            continue;
        const CSongList* list = record->GetSongList();
        if (std::none_of(crates.begin(), crates.end(), [list](const CCrate* c) { return c == list; }))
            gone.push_back(record.get());
    }
    for (CLibraryContainer* record : gone)
        RemoveRecord(record);
}

// With no point, the answer is the panel of the current view. With a point, the view's panel is
// tried first, then the tree's; anywhere else, a bar for instance, the whole area answers.
CBigRect CGUILibraryContainer::GetMidiAssignRect(const SGUIPoint* point)
{
    CGUISongContainer* view = GetCurrentView();
    // A view shows through its panel: the panel's rectangle is what is seen.
    CGUIElement* shownView = view == m_prepare.get() ? static_cast<CGUIElement*>(m_preparePanel)
                             : view                  ? static_cast<CGUIElement*>(m_panel)
                                                     : nullptr;
    if (!point)
        return shownView ? shownView->GetRect() : GetRect();
    if (shownView && shownView->IsVisible() && Contains(shownView->GetRect(), point))
        return shownView->GetRect();
    if (m_treePanel && Contains(m_treePanel->GetRect(), point))
        return m_treePanel->GetRect();
    return GetRect();
}

// Empties the tree from the last row up and fills it again: the library, the crates, the CDs, then
// the imports. The area's own records are destroyed with their rows, while an importer's container
// only loses its row and its view here.
void CGUILibraryContainer::RebuildLibrarySelector()
{
    if (!m_tree)
        return;
    while (m_tree->GetRowCount() > 0) {
        CLibraryContainer* container = m_tree->GetRow(m_tree->GetRowCount() - 1)->GetContainer();
        const bool ours = std::any_of(m_records.begin(), m_records.end(),
                                      [container](const std::unique_ptr<CLibraryContainer>& r) { return r.get() == container; });
        if (ours) {
            RemoveRecord(container);
        } else {
            m_tree->RemoveLibraryContainer(container);
            m_views.erase(container);
        }
    }
    AddRecord(u"All...", 0, nullptr, false);
    if (CCrateManager* crates = GetCrateManager()) {
        // The crate list is copied under the lock and the rows are made after it is released, so
        // that view and tree work does not run with the crate manager locked.
        crates->Lock();
        const std::vector<CCrate*> list = crates->CopyCrateList();
        crates->Unlock();
        PruneCrateContainers(list);
        for (CCrate* crate : list)
            AddCrate(crate, crate->IsSmartCrate() ? 2 : 1);
    }
    if (gAudioCDManager) {
        for (CAudioCD* cd : gAudioCDManager->CopyList())
            AddAudioCD(cd);
    }
    AddITunesLists();
}

// ---- Dividers and layout.

int32_t CGUILibraryContainer::GetMinimumSidePanelHeight() const
{
    // Returns 0 when none of the three is open; the hardware panel is not counted here.
    // LayoutChildren compares this with the room above the horizontal bar.
    if (m_prepareOpen)
        return kPrepareTopHeight;
    if (m_historyOpen)
        return kHistoryTopHeight;
    if (m_filesOpen)
        return kFilesTopHeight;
    return 0;
}

// While the hardware panel is open, the horizontal place is only remembered. It takes effect at
// the first divider update after that panel has closed.
void CGUILibraryContainer::SetDividerPositions(int32_t vertical, int32_t horizontal)
{
    m_vertical.position = m_userVertical = vertical;
    m_userHorizontal = horizontal;
    if (!m_hardwareOpen)
        m_horizontal.position = horizontal;
    UpdateDividers(true);
    LayoutChildren();
    MarkDirty(kDirtyAll);
}

bool CGUILibraryContainer::UpdateDividers(bool clamp)
{
    // Each clamp starts from the user's places, so that a layout pass at a
    // smaller size (the first one at start-up) does not lose them.
    m_vertical.position = m_userVertical;
    // With the hardware panel open, the position is left to the clamp below, which pins it, and
    // the user's place waits untouched.
    if (!m_hardwareOpen)
        m_horizontal.position = m_userHorizontal;
    const CBigRect area = GetRect();
    const int32_t width = area.right - area.left;
    const int32_t height = area.bottom - area.top;
    if (clamp && width > 0 && height > 0) {
        // Worked through without the hardware panel: at width 1000 a bar at 900 leaves only 100,
        // so it moves to 1000 - 256 = 744. At width 300 the same rule gives 44, and the tree's
        // minimum then lifts it to 90.
        const int32_t minRight = m_hardwareOpen ? kMinimumListWidthWithHardware : kMinimumListWidth;
        // The room on the far side first, the near side's minimum last: in an
        // area too small for both, a bar stays inside it at its minimum.
        if (width - m_vertical.position < minRight)
            m_vertical.position = width - minRight;
        if (m_vertical.position < kMinimumTreeWidth)
            m_vertical.position = kMinimumTreeWidth;
        const int32_t half = m_horizontal.thickness / 2;
        const int32_t minTop = m_hardwareOpen  ? kHardwareTopHeight
                               : m_historyOpen ? kHistoryTopHeight
                               : m_filesOpen   ? kFilesTopHeight
                                               : kPrepareTopHeight;
        // For the hardware panel both limits meet at one place: anything above 234 + half is
        // pulled down to it and anything below is raised to it, so the bar cannot be dragged.
        // Otherwise, with a bar 8 thick in a height of 600 and the files panel open, the position
        // stays between 75 + 4 = 79 and 600 - 106 = 494.
        const int32_t minBottom = m_hardwareOpen ? height - kHardwareTopHeight : kMinimumBottomHeight;
        if (height - m_horizontal.position < minBottom - half)
            m_horizontal.position = height - (minBottom - half);
        if (m_horizontal.position < minTop + half)
            m_horizontal.position = minTop + half;
    }
    const int32_t halfV = m_vertical.thickness / 2;
    const int32_t centreX = area.left + m_vertical.position;
    // Compares the stored rectangles with the wanted centres. A move of the vertical bar also
    // requires a new horizontal rectangle, because that one starts at the vertical bar's right
    // edge; only when neither centre has moved does the call report false. A change of just the
    // area's far edges is not noticed here, which is why SetSize calls PlaceDividerRects as well.
    if (m_vertical.rect.left + halfV != centreX) {
        // The rectangle's constructor takes top, bottom, left, right, in that order, here and
        // throughout.
        m_vertical.rect = CBigRect(area.top, area.bottom, centreX - halfV, centreX + halfV);
    } else if (m_horizontal.rect.top + m_horizontal.thickness / 2 - area.top == m_horizontal.position) {
        return false;
    }
    const int32_t halfH = m_horizontal.thickness / 2;
    const int32_t centreY = area.top + m_horizontal.position;
    m_horizontal.rect = CBigRect(centreY - halfH, centreY + halfH, m_vertical.rect.right, area.right);
    return true;
}

// Rebuilds both rectangles from the positions without any comparison or clamp. It is needed after
// a move or a resize, when the centres may be unchanged within the area but the bars' ends are
// not.
void CGUILibraryContainer::PlaceDividerRects()
{
    const CBigRect area = GetRect();
    const int32_t centreX = area.left + m_vertical.position;
    const int32_t centreY = area.top + m_horizontal.position;
    m_vertical.rect = CBigRect(area.top, area.bottom, centreX - m_vertical.thickness / 2,
                               centreX + m_vertical.thickness / 2);
    m_horizontal.rect = CBigRect(centreY - m_horizontal.thickness / 2, centreY + m_horizontal.thickness / 2,
                                 m_vertical.rect.right, area.right);
}

CBigRect CGUILibraryContainer::LeftColumnRect() const
{
    const CBigRect area = GetRect();
    return CBigRect(area.top, area.bottom, area.left, m_vertical.rect.left);
}

// The band is the art's height plus a gap of 8 pixels above it, at the foot of the left column.
// This is plain geometry: callers ask ArtBandShown first.
CBigRect CGUILibraryContainer::ArtBandRect() const
{
    const CBigRect column = LeftColumnRect();
    return CBigRect(column.bottom - (kArtSize + 8), column.bottom, column.left, column.right);
}

CSongInfo* CGUILibraryContainer::GetSelectedHistorySong() const
{
    return m_review ? m_review->GetView()->GetSelectedSong() : nullptr;
}

CGUISongReviewManager* CGUILibraryContainer::GetHistoryView() const { return m_review ? m_review->GetView() : nullptr; }

// The space above the horizontal bar and to the right of the vertical one. It is computed whether
// or not a panel is open, so callers combine it with a check for an open panel.
CBigRect CGUILibraryContainer::SidePanelRect() const
{
    const CBigRect area = GetRect();
    return CBigRect(area.top, m_horizontal.rect.top, m_vertical.rect.right, area.right);
}

// May be null although a panel is flagged open, when the element was never made. Drawing and hit
// testing therefore treat an open panel and an existing element as two separate questions.
CGUIElement* CGUILibraryContainer::OpenSidePanelElement() const
{
    if (m_prepareOpen)
        return m_preparePanel;
    if (m_filesOpen)
        return m_filesPanel;
    if (m_historyOpen)
        return m_review;
    return nullptr;
}

// Places all children from the current bar rectangles, so the bars must be up to date before this
// is called. An area without width or height is left as it is. Dirty bits are set only for parts
// that really moved, and the visibility of the side panels is taken from the open flags.
void CGUILibraryContainer::LayoutChildren()
{
    const CBigRect area = GetRect();
    if (area.right - area.left <= 0 || area.bottom - area.top <= 0)
        return;
    // 1. The art band gives way when the crate tree would keep too little.
    if (m_artShown) {
        // The band takes kArtSize + 8 pixels off the column, and at least 100 must be left for the
        // tree. The state is kept apart from the wish to see the art, so the band comes back by
        // itself when the area grows.
        const bool hidden = (area.bottom - area.top) - (kArtSize + 8) < kAreaHeight;
        if (hidden != m_artHiddenForSpace) {
            m_artHiddenForSpace = hidden;
            MarkDirty(kDirtyArt | kDirtyTree);
        }
    }
    const bool art = ArtBandShown();
    // 2. The crate tree's panel fills the left column above the band.
    bool moved = false;
    const CBigRect column = LeftColumnRect();
    PlaceElement(m_treePanel, CBigRect(column.top, column.bottom - (art ? kArtSize + 8 : 0), column.left, column.right),
                 moved);
    if (moved)
        MarkDirty(kDirtyAll);
    if (m_art) {
        m_art->SetVisible(art);
        if (art) {
            const int32_t width = std::max(0, column.right - column.left);
            // In a column narrower than the art the box shrinks to the column's width; in a wider
            // one it is centred, with the spare width split on both sides.
            const int32_t box = std::min(width, kArtSize);
            bool artMoved = false;
            PlaceElement(m_art,
                         CBigRect(column.bottom - kArtSize, column.bottom, column.left + (width - box) / 2,
                                  column.left + (width - box) / 2 + box),
                         artMoved);
        }
    }
    // 3. The main list below the side panel, or up to the top.
    const bool side = IsSidePanelOpen();
    // The bar may still stand where a lower or no panel left it. If the clamp cannot move it,
    // there is no room for the panel: the message goes out and the rest of the layout is given up,
    // leaving the main list and side panels at their former places.
    if (side && m_horizontal.rect.top - area.top < GetMinimumSidePanelHeight()) {
        if (!UpdateDividers(true)) {
            SendInternalMessage(kTooLittleSpaceToDrawLibrary, nullptr, nullptr);
            return;
        }
    }
    moved = false;
    PlaceElement(m_panel,
                 CBigRect(side ? m_horizontal.rect.top + m_horizontal.thickness : area.top, area.bottom,
                          m_vertical.rect.right, area.right),
                 moved);
    if (moved)
        MarkDirty(kDirtyAllButTreeAndArt);
    // 4. The horizontal bar starts at the vertical one.
    m_horizontal.rect.left = m_vertical.rect.right;
    // 5. The side panels share the top of the right column; only the open
    // one shows.
    if (m_preparePanel) {
        // Reset before each placement, because PlaceElement only ever sets the flag.
        moved = false;
        PlaceElement(m_preparePanel, SidePanelRect(), moved);
        if (moved)
            MarkDirty(kDirtyAllButTreeAndArt);
        m_preparePanel->SetVisible(m_prepareOpen);
    }
    if (m_filesPanel) {
        moved = false;
        PlaceElement(m_filesPanel, SidePanelRect(), moved);
        if (moved)
            MarkDirty(kDirtyAllButTreeAndArt);
        m_filesPanel->SetVisible(m_filesOpen);
    }
    if (m_review) {
        moved = false;
        PlaceElement(m_review, SidePanelRect(), moved);
        if (moved)
            MarkDirty(kDirtyAllButTreeAndArt);
        m_review->SetVisible(m_historyOpen);
    }
    // 6.
    if (m_dirtyBits)
        NotifySongListResized();
    SetDirty(true);
}

void CGUILibraryContainer::NotifySongListResized()
{
    if (!m_panel)
        return;
    // Sends the message only when the list's height differs from the one last reported, so width
    // changes and repeated layouts stay silent.
    const int32_t height = m_panel->GetRectHeight();
    if (height == m_lastListHeight)
        return;
    m_lastListHeight = height;
    SendInternalMessage(kLibrarySongListResized, MessageData(1), this);
}

void CGUILibraryContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The layout container places the rectangle and calls SetSize.
    CGUILayoutContainer::SetBounds(x, y, width, height);
}

void CGUILibraryContainer::SetSize(int32_t width, int32_t height)
{
    // A negative size changes no layout: the old places stay, the message reports the lack of
    // room, and pending redraw bits are dropped.
    if (width < 0 || height < 0) {
        SendInternalMessage(kTooLittleSpaceToDrawLibrary, nullptr, nullptr);
        m_dirtyBits = 0;
        return;
    }
    CGUILayoutContainer::SetSize(width, height);
    // The clamp comes first, since it may change the positions for the new size; then both bar
    // rectangles are rebuilt in full and the children placed against them.
    UpdateDividers(true);
    PlaceDividerRects();
    LayoutChildren();
    MarkDirty(kDirtyAll);
}

// The bars are kept in the same coordinates as the area, not relative to it, so they have to be
// rebuilt after a move even though their positions within the area have not changed.
void CGUILibraryContainer::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    PlaceDividerRects();
    LayoutChildren();
    MarkDirty(kDirtyAll);
}

// The area places its own children inside whatever it is given: it asks
// for its minimum size only (the children's current places say nothing).
int32_t CGUILibraryContainer::MeasureWidth() { return GetMinWidth(); }

int32_t CGUILibraryContainer::MeasureHeight() { return GetMinHeight(); }

void CGUILibraryContainer::ShowAlbumArt(bool show)
{
    if (show == m_artShown)
        return;
    m_artShown = show;
    if (!show && !m_artHiddenForSpace)
        MarkDirty(kDirtyArt | kDirtyTree);
    // Cleared because LayoutChildren works this state out only while the art is wanted; a stale
    // value would otherwise survive until the next time it is shown.
    if (!show)
        m_artHiddenForSpace = false;
    if (m_art && show)
        m_art->MarkSongChanged();
    MarkDirty(kDirtyArt | kDirtyTree);
    LayoutChildren();
}

// ---- Side panels.

void CGUILibraryContainer::AfterSidePanelChange(bool opened, bool hardwareChanged)
{
    // The common end of every panel switch. The dividers are clamped anew when a panel opens or
    // the hardware state changes, as both alter the limits; a plain close leaves the bars alone.
    // Focus is validated after the visibility has changed, so that the manager can react to an
    // element that has just been hidden.
    const CBigRect area = GetRect();
    if ((opened || hardwareChanged) && area.right - area.left > 0)
        UpdateDividers(true);
    MarkDirty(kDirtyAllButTreeAndArt);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->ValidateKeyboardFocus();
    LayoutChildren();
}

// Opening closes the two other panels through their own functions, which ask for closing only and
// so cannot call back in a circle. The hardware flag is cleared directly and its old value passed
// on, so that the dividers are clamped by the normal limits. The announcement goes out before
// m_filesOpen changes: a receiver that asks during the message still sees the old state.
void CGUILibraryContainer::ShowFilesPanel(bool open)
{
    if (open == m_filesOpen)
        return;
    // The others close (and say so) before this one announces itself.
    bool hardware = false;
    if (open) {
        ShowPreparePanel(false);
        ShowHistoryPanel(false);
        hardware = m_hardwareOpen;
        m_hardwareOpen = false;
    }
    SendInternalMessage(kFilesPanelAboutToOpenOrClose, MessageData(open ? 1 : 0), nullptr);
    m_filesOpen = open;
    if (m_filesPanel) {
        m_filesPanel->SetVisible(open);
        if (open && IsShown())
            m_filesPanel->Show();
        else if (!open)
            m_filesPanel->Hide();
    }
    // The FILES mode button shows whether the panel is open.
    SetButton(u"Files Button", open);
    AfterSidePanelChange(open, hardware);
}

// Works like the files panel, but the list is also refreshed on opening, so that it shows the
// songs played while it was hidden.
void CGUILibraryContainer::ShowHistoryPanel(bool open)
{
    if (open == m_historyOpen)
        return;
    // The others close (and say so) before this one announces itself.
    bool hardware = false;
    if (open) {
        ShowPreparePanel(false);
        ShowFilesPanel(false);
        hardware = m_hardwareOpen;
        m_hardwareOpen = false;
    }
    SendInternalMessage(kHistoryPanelAboutToOpenOrClose, MessageData(open ? 1 : 0), this);
    m_historyOpen = open;
    if (m_review) {
        m_review->SetVisible(open);
        if (open) {
            if (IsShown())
                m_review->Show();
            m_review->GetView()->Refresh();
        } else {
            m_review->Hide();
        }
    }
    AfterSidePanelChange(open, hardware);
}

// Besides the switch itself, opening starts and refreshes the prepare list and may give it the
// focus. That comes last, after AfterSidePanelChange has validated the focus and placed the panel.
void CGUILibraryContainer::ShowPreparePanel(bool open)
{
    if (open == m_prepareOpen)
        return;
    // The others close (and say so) before this one announces itself.
    bool hardware = false;
    if (open) {
        ShowFilesPanel(false);
        ShowHistoryPanel(false);
        hardware = m_hardwareOpen;
        m_hardwareOpen = false;
    }
    SendInternalMessage(kPreparePanelAboutToOpenOrClose, MessageData(open ? 1 : 0), this);
    m_prepareOpen = open;
    if (m_preparePanel) {
        m_preparePanel->SetVisible(open);
        if (open) {
            if (IsShown())
                m_preparePanel->Show();
            // Reached only when m_preparePanel exists; the constructor makes the panel and the
            // list together, so m_prepare is set here.
            m_prepare->Start();
            m_prepare->Refresh();
        } else {
            m_preparePanel->Hide();
        }
    }
    AfterSidePanelChange(open, hardware);
    // The prepare list takes the keys when it holds songs.
    if (open && m_prepare && gKeyboardFocusManager) {
        CCrateManager* crates = GetCrateManager();
        CCrate* stack = crates ? crates->GetTrackStack() : nullptr;
        bool any = false;
        if (stack) {
            // The count is read under the list's lock, and the lock is released before the focus
            // moves, so no focus handling runs while the list is locked. An empty Track Stack
            // leaves the focus where it was.
            stack->LockTree();
            any = stack->GetCount() > 0;
            stack->UnlockTree();
        }
        if (any)
            gKeyboardFocusManager->SetFocusTo(m_prepare.get());
    }
}

// Sends no message of its own, unlike the three panels it closes. The flag is set before they
// close, and the final call passes the change on, so the dividers are clamped once by the limits
// of the new state.
void CGUILibraryContainer::ShowHardwarePanel(bool open)
{
    if (open == m_hardwareOpen)
        return;
    m_hardwareOpen = open;
    if (open) {
        ShowFilesPanel(false);
        ShowHistoryPanel(false);
        ShowPreparePanel(false);
    }
    AfterSidePanelChange(open, true);
}

// From nothing open the steps go to files and back to nothing. Prepare is never reached by
// cycling, but if it is open the next step is history, and after that nothing.
void CGUILibraryContainer::CycleSidePanel()
{
    if (m_filesOpen) {
        ShowFilesPanel(false);
    } else if (m_prepareOpen) {
        ShowPreparePanel(false);
        ShowHistoryPanel(true);
    } else if (m_historyOpen) {
        ShowHistoryPanel(false);
    } else {
        ShowFilesPanel(true);
    }
}

// Also switches off the matching button, which the panel functions do not do for these three
// names. At most one panel is open, so the first match is enough.
void CGUILibraryContainer::CloseOpenSidePanel()
{
    if (m_filesOpen) {
        ShowFilesPanel(false);
        SetButton(u"Import Button", false);
    } else if (m_historyOpen) {
        ShowHistoryPanel(false);
        SetButton(u"Recently Played Button", false);
    } else if (m_prepareOpen) {
        ShowPreparePanel(false);
        SetButton(u"Prepare Button", false);
    }
}

// ---- Drawing.

void CGUILibraryContainer::Update()
{
    // The children's own tick (the track lists refresh and search there),
    // then which parts of them changed.
    for (CGUIElement* child : {static_cast<CGUIElement*>(m_treePanel), static_cast<CGUIElement*>(m_panel)})
        if (child)
            child->Update();
    // Closed side panels get no tick, so their lists do no refresh work while hidden.
    if (m_prepareOpen && m_preparePanel)
        m_preparePanel->Update();
    if (m_filesOpen && m_filesPanel)
        m_filesPanel->Update();
    if (m_historyOpen && m_review)
        m_review->Update();
    if (ArtBandShown() && m_art)
        m_art->Update();
    CollectDirtyBits();
}

// Reports the area's own flag or a visible dirty child. It does not look at m_dirtyBits, so
// GetPriority and Run test both.
bool CGUILibraryContainer::IsDirty() const
{
    if (m_dirty)
        return true;
    if (!GetForwardFlag(kForwardIsDirty))
        return false;
    for (const CGUIElement* child : GetChildren())
        if (child->IsVisible() && child->IsDirty())
            return true;
    return false;
}

// Turns the children's dirty flags into the area's bits. Bits are only added here and stay until
// Draw clears them, so it may run several times between two draws. The shown list is asked as well
// as its panel, and closed panels are passed over.
void CGUILibraryContainer::CollectDirtyBits()
{
    if (m_treePanel && m_treePanel->IsDirty())
        m_dirtyBits |= kDirtyTree;
    if ((m_panel && m_panel->IsDirty()) || (m_shown && m_shown->IsDirty()))
        m_dirtyBits |= kDirtyMainList;
    if (m_prepareOpen && m_preparePanel && m_preparePanel->IsDirty())
        m_dirtyBits |= kDirtyPrepare;
    if (m_filesOpen && m_filesPanel && (m_filesPanel->IsDirty() || (m_finder && m_finder->IsDirty())))
        m_dirtyBits |= kDirtyFiles;
    if (m_historyOpen && m_review && m_review->IsDirty())
        m_dirtyBits |= kDirtyHistory;
    if (ArtBandShown() && m_art && m_art->IsDirty())
        m_dirtyBits |= kDirtyArt;
}

void CGUILibraryContainer::Draw()
{
    // A full redraw, or a draw asked from outside (the parent, a popup
    // that closed): everything.
    if (m_fullRedraw || m_dirtyBits == 0)
        m_dirtyBits = kDirtyAll;
    // The background is painted only for a complete redraw. In a partial one it would wipe out the
    // children that are not drawn again.
    if (m_dirtyBits == kDirtyAll)
        DrawBackground();
    // Each child is drawn in full, as its panel may have been overpainted, and its flags are
    // cleared afterwards. Without that, CollectDirtyBits would find the child dirty again at the
    // next pass and the area would redraw without end.
    auto drawChild = [](CGUIElement* child) {
        child->SetFullRedraw(true);
        child->SetDirty(true);
        child->Draw();
        child->SetFullRedraw(false);
        child->SetDirty(false);
        const CBigRect r = child->GetRect();
        AddDirtyRect(&r);
    };
    if ((m_dirtyBits & kDirtyTree) && m_treePanel)
        drawChild(m_treePanel);
    if ((m_dirtyBits & kDirtyArt) && ArtBandShown())
        DrawAlbumArtBand();
    if ((m_dirtyBits & kDirtyMainList) && gAlbumArtManager)
        gAlbumArtManager->ClearRequests();
    // An else chain is enough, because no two side panels are open at once.
    if (m_prepareOpen && (m_dirtyBits & kDirtyPrepare) && m_preparePanel)
        drawChild(m_preparePanel);
    else if (m_filesOpen && (m_dirtyBits & kDirtyFiles) && m_filesPanel)
        drawChild(m_filesPanel);
    else if (m_historyOpen && (m_dirtyBits & kDirtyHistory) && m_review)
        drawChild(m_review);
    else if ((m_filesOpen && (m_dirtyBits & kDirtyFiles)) || (m_historyOpen && (m_dirtyBits & kDirtyHistory))) {
        // No element of its own here: the panel's space stays clear.
        const CBigRect r = SidePanelRect();
        FillRect(r, ColourOf(u"kRGBBackground"));
        AddDirtyRect(&r);
    }
    if ((m_dirtyBits & kDirtyMainList) && m_panel)
        drawChild(m_panel);
    // The bars last, whatever was drawn: a panel's frame reaches one pixel
    // past its right and bottom edges, onto the bar beside it.
    DrawDividers();
    const CBigRect area = GetRect();
    AddDirtyRect(&area);
    // Both are cleared at the very end, so that a dirty mark set while the children were drawing
    // does not cause another pass.
    m_dirtyBits = 0;
    m_dirty = false;
}

// Paints the gap, then a black ground across the whole band, since the art box may be narrower
// than the column and leaves both sides free. The clip keeps the art's own painting inside the
// black part.
void CGUILibraryContainer::DrawAlbumArtBand()
{
    const CBigRect band = ArtBandRect();
    const CBigRect gap(band.top, band.top + 8, band.left, band.right);
    FillRect(gap, ColourOf(u"kRGBBackground"));
    const CBigRect art(band.top + 8, band.bottom, band.left, band.right);
    FillRect(art, 0x000000);
    if (m_art) {
        PushClipRect(&art);
        m_art->SetFullRedraw(true);
        m_art->Draw();
        m_art->SetFullRedraw(false);
        PushClipRect(nullptr);
    }
    AddDirtyRect(&gap);
    AddDirtyRect(&art);
}

void CGUILibraryContainer::DrawDividers()
{
    const uint32_t fill = ColourOf(u"kRGBDividerColor");
    // Draws three squares of 2 x 2 pixels, 8 apart, as the grip in the middle of a bar. For a
    // vertical bar from x 100 to 108 and y 0 to 600 they start at x = 103 and y = 292, 300 and
    // 308.
    auto dots = [](int32_t x0, int32_t y0, int32_t dx, int32_t dy) {
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t x = x0 + dx * i;
            const int32_t y = y0 + dy * i;
            FillRect(CBigRect(y, y + 2, x, x + 2), 0x000000);
        }
    };
    const CBigRect& v = m_vertical.rect;
    if (v.right > v.left && v.bottom > v.top) {
        FillRect(v, fill);
        AddDirtyRect(&v);
        dots(v.left + (v.right - v.left) / 2 - 1, v.top + (v.bottom - v.top) / 2 - 8, 0, 8);
    }
    const CBigRect& h = m_horizontal.rect;
    // Without a side panel the main list reaches to the top, and a horizontal bar would be painted
    // across it.
    if (IsSidePanelOpen() && h.right > h.left && h.bottom > h.top) {
        FillRect(h, fill);
        AddDirtyRect(&h);
        dots(h.left + (h.right - h.left) / 2 - 8, h.top + (h.bottom - h.top) / 2 - 1, 8, 0);
    }
}

// ---- Mouse.

bool CGUILibraryContainer::HitTest(const SGUIPoint* point) { return IsVisible() && Contains(GetRect(), point); }

// Decides by zones, not by asking the children in turn, so scrolled content that is larger than
// its panel cannot claim a point outside it. The art band is tested before the column that
// contains it. Points on either bar end up at the area itself, which makes its MouseDown start the
// drag.
CGUIElement* CGUILibraryContainer::ElementAt(const SGUIPoint* point)
{
    if (ArtBandShown() && Contains(ArtBandRect(), point))
        return m_art ? static_cast<CGUIElement*>(m_art) : this;
    if (Contains(m_vertical.rect, point))
        return this;
    if (CGUIElement* side = OpenSidePanelElement(); side && Contains(SidePanelRect(), point)) {
        CGUIElement* element = side->ElementAt(point);
        return element ? element : this;
    }
    if (IsSidePanelOpen() && Contains(SidePanelRect(), point))
        return this;
    if (Contains(LeftColumnRect(), point)) {
        CGUIElement* element = m_treePanel && m_treePanel->HitTest(point) ? m_treePanel->ElementAt(point) : nullptr;
        return element ? element : this;
    }
    if (m_panel && Contains(m_panel->GetRect(), point)) {
        CGUIElement* element = m_panel->ElementAt(point);
        return element ? element : this;
    }
    return this;
}

// ---- drag and drop ----

CGUIElement* CGUILibraryContainer::DropZoneAt(const CGUIDragonDrop* payload, const SGUIPoint* point) const
{
    if (!point)
        return nullptr;
    // A dragged library list entry may go to the tree or another zone, but not to the main track
    // list or the history.
    const bool crate = payload && payload->GetKind() == CGUIDragonDrop::kLibraryListEntry;
    if (ArtBandShown() && Contains(ArtBandRect(), point))
        return m_art;
    // The strip next to the vertical bar belongs to no drop zone, so a drop meant for one side
    // does not land on the other by a few pixels.
    CBigRect tree = LeftColumnRect();
    tree.right -= kDropMarginBesideBar;
    if (Contains(tree, point))
        return m_treePanel;
    // The files panel routes drags to its columns itself; no crate is
    // dropped on the history.
    if (CGUIElement* side = OpenSidePanelElement(); side && Contains(SidePanelRect(), point)) {
        if (side == m_filesPanel && m_finder)
            return m_finder.get();
        return crate && side == m_review ? nullptr : side;
    }
    if (!crate && m_panel && Contains(m_panel->GetRect(), point))
        return m_panel;
    return nullptr;
}

// A coarse answer by position alone; the payload is not looked at. The bar and the margin beside
// it refuse, and everything right of the bar accepts, even where no pane will take the payload.
// Drop then decides which pane gets it, if any.
bool CGUILibraryContainer::CanAcceptDrop(CGUIDragonDrop*, const SGUIPoint* point)
{
    if (!point)
        return false;
    if (ArtBandShown() && Contains(ArtBandRect(), point))
        return m_art != nullptr;
    CBigRect tree = LeftColumnRect();
    tree.right -= kDropMarginBesideBar;
    if (Contains(tree, point))
        return true;
    const CBigRect area = GetRect();
    return point->x >= m_vertical.rect.right && Contains(area, point);
}

bool CGUILibraryContainer::Drop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    // The pane being dragged over is told that the drag has left before the drop arrives, so its
    // highlight and the stored pointer are gone by then.
    if (m_dragChild)
        DragLeave(payload, point);
    CGUIElement* child = DropZoneAt(payload, point);
    if (child && child->IsVisible() && child->CanAcceptDrop(payload, point))
        child->Drop(payload, point);
    // Reported as handled even when no pane took the payload: the area swallows the drop.
    return true;
}

void CGUILibraryContainer::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point) { DragOver(payload, point); }

// Keeps m_dragChild in step with the zone under the pointer, so that every pane that got an enter
// gets one leave. DragEnter is routed here too: the first call enters the pane and at once sends
// it the over. Hidden panes count as no zone.
void CGUILibraryContainer::DragOver(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    CGUIElement* child = DropZoneAt(payload, point);
    if (child && !child->IsVisible())
        child = nullptr;
    if (child != m_dragChild) {
        if (m_dragChild)
            m_dragChild->DragLeave(payload, point);
        m_dragChild = child;
        if (child)
            child->DragEnter(payload, point);
    }
    if (m_dragChild)
        m_dragChild->DragOver(payload, point);
}

void CGUILibraryContainer::DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    CGUIElement* child = m_dragChild;
    // Cleared before the call, so that a leave coming in again from the child finds nothing left
    // to do.
    m_dragChild = nullptr;
    if (child)
        child->DragLeave(payload, point);
}

// The input router highlights and drops on the deepest element: the pane of
// the zone when it takes the payload, else the area itself, which swallows it.
CGUIElement* CGUILibraryContainer::DropTargetAt(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    CGUIElement* child = DropZoneAt(payload, point);
    if (child && child->IsVisible() && child->CanAcceptDrop(payload, point))
        return child->DropTargetAt(payload, point);
    return CanAcceptDrop(payload, point) ? this : nullptr;
}

bool CGUILibraryContainer::ForwardToPane(int32_t target, const SGUIPoint* point, uint32_t modifiers, bool doubleClick)
{
    CGUIElement* pane = target == kPressTree       ? static_cast<CGUIElement*>(m_treePanel)
                        : target == kPressMainList ? static_cast<CGUIElement*>(m_panel)
                                                   : OpenSidePanelElement();
    if (!pane)
        return false;
    if (target == kPressTree) {
        // Compared before and after the press to find out whether the selection changed, whatever
        // made it change. The old pointer is only compared and never followed, since its record
        // could be gone by then.
        const CLibraryContainer* before = m_tree ? m_tree->GetSelectedContainer() : nullptr;
        const bool result = doubleClick ? pane->DoubleClick(point, modifiers) : pane->MouseDown(point, modifiers);
        if (m_tree && m_tree->GetSelectedContainer() != before) {
            ShowSelectedCrate();
            LayoutChildren();
            MarkDirty(kDirtyTree);
        }
        return result;
    }
    return doubleClick ? pane->DoubleClick(point, modifiers) : pane->MouseDown(point, modifiers);
}

// Settles who owns the press; MouseMove and MouseUp go by m_pressTarget until the release,
// wherever the pointer is by then. The art band takes the press but starts nothing. The horizontal
// bar can be grabbed only while a side panel is open. m_activePane outlives the release, unlike
// the press target.
bool CGUILibraryContainer::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (!point)
        return false;
    m_pressModifiers = modifiers;
    m_pressTarget = kPressNone;
    if (ArtBandShown() && Contains(ArtBandRect(), point))
        return true;
    if (Contains(m_vertical.rect, point)) {
        m_pressTarget = kPressVertical;
        return true;
    }
    if (IsSidePanelOpen() && Contains(m_horizontal.rect, point)) {
        m_pressTarget = kPressHorizontal;
        return true;
    }
    if (Contains(LeftColumnRect(), point)) {
        m_activePane = m_pressTarget = kPressTree;
        return ForwardToPane(kPressTree, point, modifiers, false);
    }
    if (m_panel && Contains(m_panel->GetRect(), point)) {
        m_activePane = m_pressTarget = kPressMainList;
        return ForwardToPane(kPressMainList, point, modifiers, false);
    }
    if (OpenSidePanelElement() && Contains(SidePanelRect(), point)) {
        m_activePane = m_pressTarget = kPressSidePanel;
        return ForwardToPane(kPressSidePanel, point, modifiers, false);
    }
    return false;
}

bool CGUILibraryContainer::MouseMove(const SGUIPoint* point)
{
    if (!point)
        return false;
    const CBigRect area = GetRect();
    switch (m_pressTarget) {
    case kPressVertical:
        // Both values are set because UpdateDividers starts again from the user's place; setting
        // the position alone would be undone at once. With the area's left edge at 200 and the
        // pointer at 450, the bar goes to 250 before the clamp.
        m_vertical.position = m_userVertical = point->x - area.left;
        if (UpdateDividers(true)) {
            LayoutChildren();
            MarkDirty(kDirtyAll);
        }
        return true;
    case kPressHorizontal:
        m_horizontal.position = point->y - area.top;
        // A drag with the hardware panel open must not overwrite the user's place, since the clamp
        // holds the bar at that panel's own height.
        if (!m_hardwareOpen)
            m_userHorizontal = m_horizontal.position;
        if (UpdateDividers(true)) {
            LayoutChildren();
            MarkDirty(kDirtyAllButTreeAndArt);
        }
        return true;
    case kPressTree:
        MarkDirty(kDirtyTree);
        return m_treePanel && m_treePanel->MouseMove(point);
    case kPressMainList:
        MarkDirty(kDirtyMainList);
        return m_panel && m_panel->MouseMove(point);
    case kPressSidePanel: {
        CGUIElement* side = OpenSidePanelElement();
        // The prepare bit is the fallback, so it is also set when there is no panel element to
        // move.
        MarkDirty(side == m_filesPanel ? kDirtyFiles : side == m_review ? kDirtyHistory : kDirtyPrepare);
        return side && side->MouseMove(point);
    }
    default:
        return false;
    }
}

// Ends whatever MouseDown started. The release goes to the pane that got the press, and the target
// is reset in every case, so a later move without a press does nothing.
bool CGUILibraryContainer::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    switch (m_pressTarget) {
    case kPressVertical:
    case kPressHorizontal:
        if (UpdateDividers(true))
            LayoutChildren();
        // Where the bar stopped is the user's place.
        m_userVertical = m_vertical.position;
        MarkDirty(kDirtyAll);
        break;
    case kPressTree:
        if (m_treePanel)
            m_treePanel->MouseUp(point, 0);
        break;
    case kPressMainList:
        if (m_panel)
            m_panel->MouseUp(point, 0);
        break;
    case kPressSidePanel:
        if (CGUIElement* side = OpenSidePanelElement())
            side->MouseUp(point, modifiers);
        break;
    default:
        break;
    }
    m_pressTarget = kPressNone;
    m_pressModifiers = 0;
    return true;
}

// The press target is set here as well, so that the release after the second click reaches the
// same pane. The art band is excluded explicitly, because it lies inside the left column.
bool CGUILibraryContainer::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    if (!point || Contains(m_vertical.rect, point))
        return false;
    if (OpenSidePanelElement() && Contains(SidePanelRect(), point)) {
        m_activePane = m_pressTarget = kPressSidePanel;
        return ForwardToPane(kPressSidePanel, point, modifiers, true);
    }
    if (Contains(LeftColumnRect(), point) && !(ArtBandShown() && Contains(ArtBandRect(), point))) {
        m_activePane = m_pressTarget = kPressTree;
        return ForwardToPane(kPressTree, point, modifiers, true);
    }
    if (m_panel && Contains(m_panel->GetRect(), point)) {
        m_activePane = m_pressTarget = kPressMainList;
        return ForwardToPane(kPressMainList, point, modifiers, true);
    }
    return false;
}

// ---- Focus.

CGUIElement* CGUILibraryContainer::FocusedElement() const
{
    return gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElement() : nullptr;
}

bool CGUILibraryContainer::TreeHasFocus() const
{
    CGUIElement* focus = FocusedElement();
    return focus && m_tree && focus == m_tree.get();
}

bool CGUILibraryContainer::PrepareListHasFocus() const
{
    CGUIElement* focus = FocusedElement();
    return focus && m_prepare && focus == m_prepare.get();
}

// The keys go to one of the finder's columns, not to the finder itself, so the test is whether the
// focused element is a column. FindColumn gives a negative number for anything else.
bool CGUILibraryContainer::FilesPanelHasFocus() const
{
    CGUIElement* focus = FocusedElement();
    return focus && m_finder && m_finder->FindColumn(focus) >= 0;
}

// Also requires the panel to be open, because a column could still be registered as the focus
// while the panel is closed.
bool CGUILibraryContainer::FinderHasFocus() const
{
    return m_filesOpen && FilesPanelHasFocus();
}

bool CGUILibraryContainer::ReviewListHasFocus() const
{
    CGUIElement* focus = FocusedElement();
    return focus && m_review && focus == m_review->GetView();
}

// True only when the current item of the current column has a first child. The right arrow then
// stays inside the panel; otherwise the focus moves on.
bool CGUILibraryContainer::FilesItemHasChildren() const
{
    if (!m_finder)
        return false;
    CFinderSelection* selection = m_finder->GetSelection(m_finder->GetCurrentColumn());
    CFinderItem* current = selection ? selection->GetCurrent() : nullptr;
    return current && current->firstChild;
}

void CGUILibraryContainer::SendKeyToFocus(uint32_t key)
{
    if (CGUIElement* focus = FocusedElement())
        focus->KeyDown(key, 0, nullptr);
}

void CGUILibraryContainer::FocusHistoryList()
{
    if (m_review && gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocusTo(m_review->GetView());
}

// The prepare list counts as a track list here, so loading and Back treat both alike. Callers that
// need to tell them apart ask PrepareListHasFocus as well.
bool CGUILibraryContainer::TrackListHasFocus()
{
    CGUIElement* focus = FocusedElement();
    return focus && (focus == m_shown || PrepareListHasFocus());
}

// Goes to the shown view, so calling it takes the focus away from the prepare list.
void CGUILibraryContainer::FocusTrackList()
{
    if (!gKeyboardFocusManager || !m_shown)
        return;
    gKeyboardFocusManager->SetFocusTo(m_shown);
    PostInternalMessage(kFocusedOnSongContainer, this, this);
}

void CGUILibraryContainer::FocusLibrarySelector()
{
    if (!gKeyboardFocusManager || !m_tree)
        return;
    gKeyboardFocusManager->SetFocusTo(m_tree.get());
    PostInternalMessage(kFocusedOnLibrarySelector, this, this);
}

void CGUILibraryContainer::FocusPrepareList()
{
    if (gKeyboardFocusManager && m_prepare)
        gKeyboardFocusManager->SetFocusTo(m_prepare.get());
}

// Tries the shown list first, so that the user stays in the crate if the song is there. Failing
// that, the whole library is searched; its row is selected in the hidden table first, and then the
// tree and the main panel are switched over to it. Returns false when neither holds the song, and
// for null.
bool CGUILibraryContainer::SelectSong(CSongInfo* song)
{
    if (!song)
        return false;
    if (m_shown && m_shown->SelectSongRow(song)) {
        FocusTrackList();
        return true;
    }
    if (m_table && m_table.get() != m_shown && m_table->SelectSongRow(song)) {
        if (m_tree)
            m_tree->SelectLibrary();
        ShowSelectedCrate();
        FocusTrackList();
        return true;
    }
    return false;
}

// ---- Search.

std::array<bool, 13> CGUILibraryContainer::SearchFlagsFromMenuItems(const std::array<bool, 12>& items)
{
    // Items 0 to 9 keep their index, while the two after them move up by one: item 10, the year,
    // becomes flag 11 and item 11, the key, flag 12. Flag 10 keeps its initial false.
    std::array<bool, 13> flags{};
    for (size_t i = 0; i < items.size(); ++i)
        flags[i < kVideoTrackFlag ? i : i + 1] = items[i];
    return flags;
}

void CGUILibraryContainer::SetSearchEditBox(CGUIElement* box)
{
    // Remembered, because only the shown view is linked to the box; ShowSelectedCrate unlinks the
    // old view and links the next one. An element that is not an edit box links nothing.
    m_searchBox = box;
    if (m_shown)
        m_shown->SetSearchBox(dynamic_cast<CGUIEditBox*>(box));
}

void CGUILibraryContainer::SetSearchFields(const std::array<bool, 13>& flags)
{
    // Kept for views shown later: without a search menu, ShowSelectedCrate applies these flags to
    // each new view.
    m_searchFlags = flags;
    m_searchFlags[kVideoTrackFlag] = false; // the video track is never searched
    if (m_shown)
        m_shown->SetSearchFields(m_searchFlags);
}

// ---- Controller navigation.

void CGUILibraryContainer::StartControllerScroll(bool up, bool release)
{
    if (release) {
        // A release counts only for the direction now held. If up is pressed, then down, and up is
        // let go, scrolling down goes on.
        if (up == m_heldUp)
            m_held = false;
        return;
    }
    m_heldUp = up;
    m_held = true;
    // Both times start now, so the first repeat has to wait for the hold delay. The first step
    // itself is posted at once below.
    m_holdStart = m_lastRepeat = platform::GetMilliseconds();
    PostInternalMessage(up ? kMidi_Library_Up : kMidi_Library_Down, MessageData(1), this);
}

// Turns the position of an absolute knob, 0 to 1, into scrolling. Between the ends each bit of
// travel gives rows directly; reaching an end starts a steady scroll whose speed comes from how
// fast the knob was turned, and turning back slows and stops it. A stored value of -1 means that
// nothing has been received yet.
void CGUILibraryContainer::OnMidiValue(float value, uint32_t now)
{
    const int64_t t = now;
    // The first value after the start only sets where the knob stands.
    if (m_lastValue == -1.0f) {
        m_anchorValue = m_lastValue = value;
        m_anchorTime = m_lastTime = t;
        return;
    }
    double rate = 0.0;
    if (m_anchorValue != -1.0f) {
        // Two values within the same millisecond would otherwise divide by 0.
        int64_t dt = t - m_anchorTime;
        if (dt == 0)
            dt = 1;
        rate = double(value - m_anchorValue) / double(dt);
    }
    // The speed is in rows per second, as RunControllerStep uses it. Turning from 0.5 to 1.0
    // within 100 ms gives a rate of 0.005 per ms, times 80 x 400 = 160 rows per second; towards 0
    // it is negative. Clearing m_speedPostSet makes the next step start its timing afresh.
    if ((value < 0.01f || value > 0.99f) && rate != 0.0) {
        m_scrollSpeed = m_baseSpeed = int32_t(std::trunc(rate * 80.0 * 400.0));
        m_speedPostSet = false;
        return;
    }
    // The anchor is the point the turning rate is measured from. It moves up when it is older than
    // 100 ms or when the knob has turned back towards it, so the rate describes the present
    // movement only.
    if (t - m_anchorTime > 100 || (value > m_anchorValue && value < m_lastValue) ||
        (value < m_anchorValue && value > m_lastValue)) {
        m_anchorValue = value;
        m_anchorTime = t;
    }
    // While scrolling down, the speed follows the knob: with a base of 160, a value of 0.8 gives
    // 0.2 x 160 x 2 = 64 rows per second, and 0.6 or less stops it.
    if (m_scrollSpeed > 0) {
        m_scrollSpeed = value > 0.6f ? int32_t(std::trunc((value - 0.6) * m_baseSpeed * 2.0)) : 0;
        m_lastValue = value;
        m_lastTime = t;
        return;
    }
    // The mirror case for scrolling up. The base is negative here, so the result stays negative:
    // with a base of -160, a value of 0.25 gives -48, and 0.4 or more stops it.
    if (m_scrollSpeed < 0) {
        m_scrollSpeed = value < 0.4f ? int32_t(std::trunc((0.4 - value) * m_baseSpeed * 2.0)) : 0;
        m_lastValue = value;
        m_lastTime = t;
        return;
    }
    // One row per 0.03 of travel, cut towards 0: from 0.50 to 0.57 gives 2 rows. m_lastValue moves
    // only when rows were posted, so slow turning adds up until it is enough for a row.
    const int32_t rows = int32_t(std::trunc(double(value - m_lastValue) / 0.03));
    if (rows != 0) {
        PostInternalMessage(kScrollFocusedContainer, MessageData(rows), this);
        m_lastValue = value;
        m_lastTime = t;
    }
}

// Handles a knob that sends steps. Direction 0 scrolls down and 1 scrolls up; any other value
// posts nothing. Outside the one excepted hardware mode, fast turning is sped up.
void CGUILibraryContainer::OnMidiRelative(int32_t direction, int32_t count)
{
    if (m_hardwareMode != kDDJS1HardwareMode) {
        const uint32_t now = platform::GetMilliseconds();
        // Unsigned times: a step within 50 ms of the last gives a small
        // positive difference, a later one a negative one.
        const int32_t factor = int32_t(m_lastRepeat - now + 50u) / 10;
        // A step 20 ms after the last gives (50 - 20) / 10 = 3 times the rows; one after 200 ms
        // gives a negative factor, which the lower limit turns into 1. The factor can therefore
        // never stop or reverse the scrolling.
        count *= std::max(1, factor);
        m_lastRepeat = now;
    }
    if (direction == 0)
        PostInternalMessage(kScrollFocusedContainer, MessageData(count), this);
    else if (direction == 1)
        PostInternalMessage(kScrollFocusedContainer, MessageData(-count), this);
}

void CGUILibraryContainer::RunControllerStep(uint32_t now)
{
    // Both differences are unsigned, so they stay right when the millisecond counter wraps. The
    // first test holds off the repeats after the press, the second spaces them.
    if (m_held && now - m_holdStart > kHoldDelayMs && now - m_lastRepeat > kHoldRepeatMs) {
        m_lastRepeat = now;
        PostInternalMessage(m_heldUp ? kMidi_Library_Up : kMidi_Library_Down, MessageData(1), this);
    }
    if (m_scrollSpeed != 0) {
        // The first pass after a new speed only notes the time. Otherwise the idle time before it
        // would be turned into one large jump.
        if (!m_speedPostSet) {
            m_lastSpeedPost = now;
            m_speedPostSet = true;
        } else {
            // The time mark moves only when at least one row is posted, so fractions are not lost:
            // at 40 rows per second a step after 10 ms gives 0.4 and waits, and one after 30 ms
            // gives 1.2 and posts 1 row.
            const int32_t rows = int32_t(float(double(now - m_lastSpeedPost) * 0.001) * float(m_scrollSpeed));
            if (rows != 0) {
                m_lastSpeedPost = now;
                PostInternalMessage(kScrollFocusedContainer, MessageData(rows), this);
            }
        }
    }
    // A selection made in the tree may ask for a delayed switch. Each new request restarts the
    // wait, so running quickly through the rows loads only the crate where it stops.
    if (m_deferredRefresh && now - m_deferredSince > kDeferredRefreshMs) {
        m_deferredRefresh = false;
        ShowSelectedCrate();
        LayoutChildren();
    }
}

// Tells the scheduler how urgent a run is, and also serves as the regular poll for CDs whose
// contents are still being read. A held button asks for 10, an idle area for -10. Otherwise the
// value grows with the time since the last run: 0.5 s gives 0.49, with 0.001 as the least.
float CGUILibraryContainer::GetPriority(uint32_t now)
{
    if (!m_cds.empty())
        FillAudioCDLists();
    if (m_held)
        return 10.0f;
    CollectDirtyBits();
    const bool work = (IsDisplayed() && (m_dirtyBits || IsDirty())) || m_deferredRefresh ||
                      m_scrollSpeed != 0;
    if (!work)
        return -10.0f;
    return std::max(0.001f, float(uint32_t(now - m_lastRun.load())) / 1000.0f - 0.01f);
}

// One turn of the area's task. The controller step goes first, so that a delayed crate switch is
// drawn in the same turn.
void CGUILibraryContainer::Run()
{
    const uint32_t now = platform::GetMilliseconds();
    m_lastRun = now;
    RunControllerStep(now);
    if (IsDisplayed() && (m_dirtyBits || IsDirty())) {
        // A dirty flag without bits does not say which part has changed. Everything but the tree
        // and the art is then drawn; leaving the bits at 0 would make Draw repaint the whole area.
        if (!m_dirtyBits)
            m_dirtyBits = kDirtyAllButTreeAndArt;
        BeginLayerDraw();
        Draw();
        EndLayerDraw();
    }
}

// Moves the selection of the focused list by n rows, down when n is positive. Tree, files, history
// and track lists each have their own way of moving. At either end, the tree and the track lists
// post the stop message instead, which also ends a steady scroll from the knob.
void CGUILibraryContainer::ScrollFocusedContainer(int32_t n)
{
    if (HasInputFocus())
        ReleaseInputFocus();
    const bool history = ReviewListHasFocus();
    const bool files = FinderHasFocus();
    // When none of the lists has the keys, the track list is given them through the bus first. The
    // focus is read only after that, so the scroll below already acts on the track list.
    if (!TrackListHasFocus() && !TreeHasFocus() && !history && !files) {
        SendInternalMessage(kAcceptTapTempo, nullptr, this);
        SendInternalMessage(kFocusOnTrackList, nullptr, this);
    }
    CGUIElement* focus = FocusedElement();
    CGUISongContainer* view = GetCurrentView();
    if (focus && m_tree && focus == m_tree.get()) {
        const int32_t i = m_tree->GetSelectedRowIndex();
        const int32_t c = m_tree->CountVisibleRows();
        if ((i == 0 && n < 0) || (i == c - 1 && n > 0))
            PostInternalMessage(kMidi_Library_Scroll_Stop, nullptr, this);
        else
            m_tree->MoveSelection(n, true);
        return;
    }
    // The files panel takes one arrow key whatever the count.
    if (files) {
        SendKeyToFocus(n > 0 ? kKeyDown : kKeyUp);
        return;
    }
    if (history) {
        m_review->GetView()->MoveSelection(n);
        return;
    }
    if (!view || !focus || (focus != view && !(m_prepare && focus == m_prepare.get())))
        return;
    const int32_t r = view->GetCurrentIndex();
    const int32_t c = view->GetVisibleRowCount();
    // An index of 0 or less counts as the top, so an upward scroll with no current row stops as
    // well.
    if ((r <= 0 && n < 0) || (r >= c - 1 && n > 0)) {
        PostInternalMessage(kMidi_Library_Scroll_Stop, nullptr, this);
        return;
    }
    static_cast<CGUIEntryDataTable*>(static_cast<CGUISongContainer*>(focus == m_prepare.get() ? m_prepare.get() : view))
        ->MoveSelection(n);
    MarkDirty(focus == m_prepare.get() ? kDirtyPrepare : kDirtyMainList);
}

// In the tree, right unfolds a closed row that has children and otherwise leaves the tree; left
// folds or unfolds the row and keeps the focus. From the shown track list, right does nothing, as
// that is the last stop on this side.
void CGUILibraryContainer::MoveFocusSideways(bool right)
{
    if (!gKeyboardFocusManager)
        return;
    if (FinderHasFocus()) {
        // Inside the files panel first: a column to the left, a folder's
        // contents to the right; past either end the focus moves on.
        if (!right && m_finder->GetCurrentColumn() != 0)
            SendKeyToFocus(kKeyLeft);
        else if (right && FilesItemHasChildren())
            SendKeyToFocus(kKeyRight);
        else
            gKeyboardFocusManager->MoveFocus(right);
        return;
    }
    CGUIElement* focus = FocusedElement();
    if (focus && m_tree && focus == m_tree.get()) {
        CGUILibrarySelectorElement* row = m_tree->GetSelectedRow();
        if (right) {
            if (row && row->HasChildren() && row->IsCollapsed())
                row->ToggleCollapsed();
            else
                gKeyboardFocusManager->MoveFocus(true);
        } else if (row) {
            row->ToggleCollapsed();
        }
        return;
    }
    if (!right)
        gKeyboardFocusManager->MoveFocus(false);
    else if (focus != m_shown)
        gKeyboardFocusManager->MoveFocus(true);
}

// Leads from the track list to the open side panel, and from there to the tree. From the prepare
// list, or with no panel open, it goes straight to the tree.
void CGUILibraryContainer::LibraryBack()
{
    const bool a = TrackListHasFocus();
    const bool b = !a && TreeHasFocus();
    if (b) {
        if (CGUILibrarySelectorElement* row = m_tree->GetSelectedRow())
            row->ToggleCollapsed();
    }
    if (a) {
        if (PrepareListHasFocus())
            SendInternalMessage(kFocusOnLibrarySelector, nullptr, this);
        else if (m_filesOpen)
            SendInternalMessage(kFocusOnImportPanel, nullptr, this);
        else if (m_historyOpen)
            FocusHistoryList();
        else if (m_prepareOpen)
            FocusPrepareList();
        else
            SendInternalMessage(kFocusOnLibrarySelector, nullptr, this);
        return;
    }
    if (m_historyOpen && ReviewListHasFocus()) {
        SendInternalMessage(kFocusOnLibrarySelector, nullptr, this);
        return;
    }
    if (m_filesOpen) {
        CGUIElement* files =
            gKeyboardFocusManager ? gKeyboardFocusManager->FindKeyboardFocusElement(kFilesFocusKey) : nullptr;
        // In the first column there is nothing further left inside the panel, so the tree is next.
        // From any other column, the child signal with 1 is sent instead.
        if (files && m_finder && m_finder->FindColumn(files) == 0)
            SendInternalMessage(kFocusOnLibrarySelector, nullptr, this);
        else
            SendInternalMessage(kChildSignal, MessageData(1), this);
    }
}

// The way back of LibraryBack: from the tree to the open side panel, or to the track list when
// none is open, and from the history or prepare list to the track list.
void CGUILibraryContainer::LibraryForward()
{
    const bool a = TrackListHasFocus();
    const bool b = !a && TreeHasFocus();
    if (b) {
        if (m_filesOpen)
            SendInternalMessage(kFocusOnImportPanel, nullptr, this);
        else if (m_historyOpen)
            FocusHistoryList();
        else if (m_prepareOpen)
            FocusPrepareList();
        else
            SendInternalMessage(kFocusOnTrackList, nullptr, this);
        return;
    }
    if ((m_historyOpen && ReviewListHasFocus()) || (m_prepareOpen && PrepareListHasFocus())) {
        SendInternalMessage(kFocusOnTrackList, nullptr, this);
        return;
    }
    if (m_filesOpen) {
        auto filesElement = [] {
            return gKeyboardFocusManager ? gKeyboardFocusManager->FindKeyboardFocusElement(kFilesFocusKey) : nullptr;
        };
        // Whether the panel could go deeper is seen from its focus slot: the signal with 2 is
        // sent, and if the same element is registered afterwards, nothing moved and the track list
        // takes over.
        CGUIElement* before = filesElement();
        SendInternalMessage(kChildSignal, MessageData(2), this);
        if (filesElement() == before)
            SendInternalMessage(kFocusOnTrackList, nullptr, this);
    }
}

// ---- Bus messages.

bool CGUILibraryContainer::OnMessage(int32_t id, void* data, void* sender)
{
    // What data means depends on the id: a pointer to an object, a number carried in the pointer,
    // or the address where the answer is written. The cases that write an answer test data for
    // null first.
    switch (id) {
    case kLibraryChildSignal:
        if (!m_tree || sender != m_tree.get())
            return false;
        // Picking another row empties the search, so the new list is not filtered by text typed
        // for the old one.
        if (auto* box = dynamic_cast<CGUIEditBox*>(m_searchBox)) {
            box->SetText(u"");
            box->SetDirty(true);
        }
        // With data the switch waits in RunControllerStep; without it the crate is shown now, and
        // a pending delayed switch is dropped because it would only repeat this one.
        if (data) {
            m_deferredRefresh = true;
            m_deferredSince = platform::GetMilliseconds();
            if (CLibraryContainer* selected = m_tree->GetSelectedContainer())
                m_tree->ScrollToContainer(selected);
        } else {
            m_deferredRefresh = false;
            ShowSelectedCrate();
            LayoutChildren();
        }
        return true;
    case kRequestHeight:
        if (!m_tree || sender != m_tree.get() || !data)
            return false;
        *static_cast<int32_t*>(data) = GetRectHeight();
        return true;
    case kChangedSongDeck:
        // Data is the deck's index. A song loaded to a deck leaves the prepare list.
        if (gDeckManager && m_prepare) {
            if (CSongInfo* song = gDeckManager->GetSong(int32_t(reinterpret_cast<intptr_t>(data))))
                m_prepare->RemoveSongFromList(song);
        }
        return false;
    case kAddedCrate: {
        CCrateManager* crates = GetCrateManager();
        auto* crate = static_cast<CCrate*>(data);
        if (!crates || !crate)
            return false;
        // A crate the manager does not list gets no row, though the layout and redraw still
        // happen.
        if (crates->IsListed(crate))
            AddCrate(crate, crate->IsSmartCrate() ? 2 : 1);
        SetDirty(true);
        MarkDirty(kDirtyTree);
        LayoutChildren();
        return true;
    }
    case kAddedSmartCrate: {
        CCrateManager* crates = GetCrateManager();
        auto* crate = static_cast<CCrate*>(data);
        if (!crate)
            return false;
        // Unlike for a plain crate, a missing crate manager does not stop a smart crate from being
        // added.
        if (!crates || crates->IsListed(crate))
            AddCrate(crate, 2);
        SetDirty(true);
        MarkDirty(kDirtyTree);
        LayoutChildren();
        return true;
    }
    case kRemoveCrate:
        // Data: a crate about to go; its row and view go first.
        while (CLibraryContainer* record = FindRecordForList(static_cast<CSongList*>(static_cast<CCrate*>(data))))
            RemoveRecord(record);
        LayoutChildren();
        return false;
    case kFocusOnCrate:
        if (m_tree) {
            if (CLibraryContainer* container = m_tree->FindContainerForList(static_cast<CCrate*>(data)))
                m_tree->ScrollToContainer(container);
        }
        SetDirty(true);
        MarkDirty(kDirtyTree);
        return true;
    case kGetCrateSongContainer: {
        // The crate comes in as the sender here, because data is the address for the answer. The
        // null test on data and view guards the write.
        auto* crate = static_cast<CCrate*>(sender);
        CGUISongContainer* view = ViewOf(FindRecordForList(crate));
        if (!data || !view)
            return false;
        *static_cast<CEntryDataTable**>(data) = view->GetSongModel();
        return true;
    }
    case kRetrieveSongContainer: {
        CLibraryContainer* selected = m_tree ? m_tree->GetSelectedContainer() : nullptr;
        auto* view = selected ? dynamic_cast<CGUISongContainer*>(selected->GetSongContainer()) : nullptr;
        if (!data || !view)
            return false;
        *static_cast<CGUISongContainer**>(data) = view;
        return true;
    }
    case kAddAudioCD:
        AddAudioCD(static_cast<CAudioCD*>(data));
        return false;
    case kRemoveAudioCD:
        for (auto& entry : m_cds) {
            if (entry.second == data) {
                RemoveRecord(entry.first);
                // RemoveRecord has just erased this entry from m_cds, so the loop must not go on.
                break;
            }
        }
        SendInternalMessage(kUpdateLibrarySelectorRowDimensions, nullptr, this);
        return false;
    case kRemoveLibraryContainer:
        // Another owner's container (an iTunes list) is about to go.
        if (m_tree && sender != m_tree.get()) {
            auto* container = static_cast<CLibraryContainer*>(data);
            if (m_tree->HasContainer(container)) {
                m_tree->RemoveLibraryContainer(container);
                // Compared while the view still exists; the panel and the focus slot go back to
                // the main table before the erase below destroys it.
                if (ViewOf(container) == m_shown && m_shown != m_table.get()) {
                    m_panel->SetScrolledWindow(m_table.get());
                    if (gKeyboardFocusManager)
                        gKeyboardFocusManager->ReplaceKeyboardFocusElement(kTrackListFocusKey, m_table.get());
                    m_shown = m_table.get();
                }
                m_views.erase(container);
            }
        }
        return false;
    case kFinishedImportingiTunes:
        AddITunesLists();
        LayoutChildren();
        return false;
    case kClosePanel:
        // The message may be meant for another panel's owner; only data naming this area closes
        // anything here.
        if (data == this)
            CloseOpenSidePanel();
        return true;
    case kScrollFocusedContainer:
        ScrollFocusedContainer(int32_t(reinterpret_cast<intptr_t>(data)));
        return false;
    case kGetCenterOnSelectedSong:
        if (data)
            *static_cast<bool*>(data) = m_centerOnSelected;
        return true;
    case kFocusOnLibrarySelector:
        FocusLibrarySelector();
        return true;
    case kFocusOnTrackList:
        FocusTrackList();
        return true;
    case kFocusOnBrowsePanel:
        SendInternalMessage(kOpenBrowsePanel, nullptr, this);
        return false;
    case kFocusOnImportPanel:
        if (!m_filesOpen)
            SendInternalMessage(kFinderMode, nullptr, this);
        // Asked again on purpose: the message above requests the panel, and the focus may move
        // only if it did open.
        if (m_filesOpen && gKeyboardFocusManager)
            if (CGUIElement* files = gKeyboardFocusManager->FindKeyboardFocusElement(kFilesFocusKey))
                gKeyboardFocusManager->SetFocusTo(files);
        return false;
    case kIsFocusOnTrackList:
        if (data)
            *static_cast<bool*>(data) = TrackListHasFocus();
        return true;
    case kIsFocusOnLibrarySelector:
        if (data)
            *static_cast<bool*>(data) = TreeHasFocus();
        return true;
    case kIsFocusOnImportPanel:
        if (data)
            *static_cast<bool*>(data) = FinderHasFocus();
        return true;
    case kIsFocusOnReviewList:
        if (data)
            *static_cast<bool*>(data) = ReviewListHasFocus();
        return true;
    case kFocusOnRecentlyPlayed:
        if (m_historyOpen)
            FocusHistoryList();
        return false;
    case kToggleFinder:
        ShowFilesPanel(!m_filesOpen);
        SetButton(u"Import Button", m_filesOpen);
        return false;
    case kOpenSelection: {
        // A row with children is folded or unfolded only while the tree has the keys. Anything
        // else is passed on as a move to the right.
        CGUILibrarySelectorElement* row = m_tree && TreeHasFocus() ? m_tree->GetSelectedRow() : nullptr;
        if (row && row->HasChildren())
            row->ToggleCollapsed();
        else
            SendInternalMessage(kSuperTab, data, this);
        return false;
    }
    case kSuperTab:
    case kSuperAntiTab:
        if (!data || !gKeyboardFocusManager)
            return false;
        // Inside the files panel first, as the sideways moves.
        if (id == kSuperTab && FinderHasFocus() && FilesItemHasChildren())
            SendKeyToFocus(kKeyRight);
        else if (id == kSuperAntiTab && FinderHasFocus() && m_finder->GetCurrentColumn() != 0)
            SendKeyToFocus(kKeyLeft);
        else
            gKeyboardFocusManager->MoveFocus(id == kSuperTab);
        return false;
    case kLocateTrackInRecordings:
        if (IsDisplayed() && m_tree && data) {
            m_activePane = kPressTree;
            // Selecting the row does not switch the list by itself, so ShowSelectedCrate follows,
            // and only then does m_shown stand for the list in which the song is looked up.
            if (m_tree->SelectByName(u"Recorded")) {
                ShowSelectedCrate();
                FocusTrackList();
                if (m_shown)
                    m_shown->SelectSongRow(static_cast<CSongInfo*>(data));
            }
        }
        return true;
    case kLibraryBack:
        LibraryBack();
        return true;
    case kLibraryForward:
        LibraryForward();
        return true;
    case kLibrarySelect:
        // In a track list this loads the song, with data passed on as the deck; in the tree it
        // moves the focus to the tracks of the selected row.
        if (TrackListHasFocus())
            SendInternalMessage(kLoadSong, data, this);
        else if (TreeHasFocus())
            SendInternalMessage(kFocusOnTrackList, nullptr, this);
        return false;
    case kLibrarySelectA:
    case kLibrarySelectB: {
        // The deck comes from the sending button's binding.
        auto* component = sender ? dynamic_cast<CDeckComponent*>(static_cast<CGUIElement*>(sender)) : nullptr;
        // The cast above assumes that the sender was passed as a pointer to a GUI element; a
        // sender of another type would be misread. An element without a deck binding does nothing.
        if (!component)
            return true;
        if (TrackListHasFocus())
            SendInternalMessage(kLoadSong, MessageData(component->deckIndex), this);
        else if (TreeHasFocus())
            SendInternalMessage(kFocusOnTrackList, nullptr, this);
        return true;
    }
    case kMidi_Library_Scroll_Stop:
        m_scrollSpeed = 0;
        return true;
    case kLoadSelectedSongToSampler:
        if (CGUISongContainer* view = GetCurrentView())
            view->LoadSelectedSongToSampler(int32_t(reinterpret_cast<intptr_t>(data)));
        return true;
    case kChangedLibraryLayoutMode:
        // The layout mode manager's (or a controller's) new mode.
        SetLayoutMode(int32_t(reinterpret_cast<intptr_t>(data)));
        return false;
    case kSamplePlayerCustomized:
        UpdateDividers(true);
        LayoutChildren();
        MarkDirty(kDirtyAllButTreeAndArt);
        return true;
    case kSearchMenu: {
        // Reads the check marks of the menu, so the menu has to exist: without one, every item
        // counts as off. ShowSelectedCrate sends this message only when there is a menu.
        std::array<bool, 12> items{};
        for (size_t i = 0; i < items.size(); ++i)
            items[i] = m_searchMenu && m_searchMenu->IsItemChecked(kSearchMenuItems[i]);
        SetSearchFields(SearchFlagsFromMenuItems(items));
        return false;
    }
    case kLoadSong:
        // The deck is the data word. The files panel's current file when
        // a column of it has the keys.
        if (IsShown() && m_filesOpen && FilesPanelHasFocus()) {
            if (CGUIFinderElement* column = m_finder->GetColumn(m_finder->GetCurrentColumn()))
                column->LoadSelectedFileToDeck(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
            return true;
        }
        if (IsShown()) {
            FocusTrackList();
            if (CGUISongContainer* view = GetCurrentView()) {
                view->LoadSelectedSongToDeck(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
                return true;
            }
        }
        return false;
    default:
        return CGUILayoutContainer::OnMessage(id, data, sender);
    }
}

// Puts the selected row's view into the main panel and passes on what belongs to the shown list:
// search box, focus slot, layout mode and search fields. It is called after every change of the
// tree's selection, and also when the view stays the same; then only the fields and messages are
// renewed.
void CGUILibraryContainer::ShowSelectedCrate()
{
    ++m_showCount;
    CLibraryContainer* record = m_tree ? m_tree->GetSelectedContainer() : nullptr;
    if (record && m_tree)
        m_tree->ScrollToContainer(record);
    MarkDirty(kDirtyTree);
    // A record without a view, and an empty selection, fall back to the whole library's list, so
    // there is always something to show.
    CGUISongContainer* view = record ? dynamic_cast<CGUISongContainer*>(record->GetSongContainer()) : nullptr;
    if (!view)
        view = m_table.get();
    MarkDirty(kDirtyDividers | kDirtyMainList);
    if (view != m_shown) {
        // Read before the focus slot is given to the new view. Afterwards it could no longer be
        // told whether the old list had the keys, and the focus must move only if it did.
        const bool hadFocus = gKeyboardFocusManager && gKeyboardFocusManager->GetKeyboardFocusElement() == m_shown;
        if (m_shown) {
            // Only one view may be linked to the search box, so the old one lets go before the new
            // one is linked.
            m_shown->SetSearchBox(nullptr);
            m_shown->Hide();
        }
        m_panel->SetScrolledWindow(view);
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->ReplaceKeyboardFocusElement(kTrackListFocusKey, view);
        // Set after the panel and the focus slot have been changed and before the view is started,
        // so whatever asks for the current view from here on gets the new one.
        m_shown = view;
        view->SetSearchBox(dynamic_cast<CGUIEditBox*>(m_searchBox));
        view->SetVisible(true);
        if (IsShown())
            view->Show();
        view->Start();
        view->Refresh();
        if (hadFocus && gKeyboardFocusManager)
            gKeyboardFocusManager->SetFocusTo(view);
    }
    ApplyLayoutModeTo(view);
    // The menu's items when it is there, else every searchable column.
    if (m_searchMenu)
        SendInternalMessage(kSearchMenu, nullptr, this);
    else
        SetSearchFields(m_searchFlags);
    // Sent last, when the new view is in place and its search fields are set, because receivers
    // may ask for the current list and filter it.
    SendInternalMessage(kUpdateColumnsMenu, view, this);
    SendInternalMessage(kChangeBrowseList, nullptr, this);
    SendInternalMessage(kFilterCurrentSongContainer, nullptr, this);
    SetDirty(true);
}

std::u16string CGUILibraryContainer::GetWindowPrefPath()
{
    return CLibraryWindowPreferences::GetWindowPrefPath();
}

namespace {

// The prepare list's record bears the Track Stack crate's full name.
std::u16string TrackStackName()
{
    // Without a crate manager or a Track Stack, a fixed name is used, so loading and saving still
    // agree on the same key.
    CCrateManager* crates = GetCrateManager();
    CCrate* stack = crates ? crates->GetTrackStack() : nullptr;
    return stack ? stack->GetFullName() : std::u16string(u"Track Stack");
}

// The tree's rows in tree order.
std::vector<CLibraryContainer*> TreeRows(const CGUILibrarySelector* tree)
{
    std::vector<CLibraryContainer*> rows;
    // The tree pointer is part of the loop's condition, so a null tree gives an empty list.
    for (size_t i = 0; tree && i < tree->GetRowCount(); ++i) {
        if (CGUILibrarySelectorElement* row = tree->GetRow(i))
            rows.push_back(row->GetContainer());
    }
    return rows;
}

} // namespace

void CGUILibraryContainer::LoadWindowPreferences()
{
    CLibraryWindowPreferences::Load(GetWindowPrefPath(), CLibraryWindowPreferences::ListsOf(TreeRows(m_tree.get())),
                                    m_prepare.get(), TrackStackName(), m_layoutModes.GetMode());
    // From now on, AddITunesLists applies the stored layout itself to every list that arrives,
    // since this single load has already passed.
    m_windowPreferencesLoaded = true;
}

// Run by the exit hook set in the constructor, and uses the tree's rows as they are at that
// moment. A failure is written to stderr and returned as false.
bool CGUILibraryContainer::SaveWindowPreferences()
{
    std::string error;
    if (CLibraryWindowPreferences::Save(GetWindowPrefPath(),
                                        CLibraryWindowPreferences::ListsOf(TreeRows(m_tree.get())), m_prepare.get(),
                                        TrackStackName(), &error))
        return true;
    // The exit goes on; the layouts of the last run stay.
    std::fprintf(stderr, "library: the column layouts were not saved: %s\n", error.c_str());
    return false;
}
