#include "gui/library/GUILibraryContainer.h"

#include "core/SettingsStore.h"
#include "formats/AudioCD.h"
#include "formats/AudioCDManager.h"
#include "gui/library/crates/GUILibrarySelector.h"
#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "core/ControllerParts.h"
#include "core/LibraryRootFolder.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/LibraryContainer.h"
#include "library/RecordManager.h"
#include "library/iTunesImporter.h"
#include "library/songs/SongList.h"
#include "platform/Clock.h"

#include <algorithm>

namespace {

// The main list panel and every track list view share this focus key.
constexpr int32_t kTrackListFocusKey = 2;

// The search menu's items, in the order of the search flags (the video
// track flag, eleventh, has no item and stays off).
const char16_t* const kSearchMenuItems[13] = {u"filename", u"song",     u"artist", u"album",   u"genre",
                                              u"comment",  u"label",    u"remixer", u"grouping", u"composer",
                                              nullptr,     u"year",     u"key"};

// Registered before the crate tree is made, so the area hears these first
// (it adds the iTunes rows before the tree collapses them).
const int32_t kAreaMessages[] = {kSearchMenu,        kLoadSong,          kAddedCrate,
                                 kAddedSmartCrate,   kRemoveCrate,       kGetCrateSongContainer,
                                 kAddAudioCD,        kRemoveAudioCD,     kRemoveLibraryContainer,
                                 kFinishedImportingiTunes, kFocusOnLibrarySelector};

constexpr const char16_t* kDividerSetting = u"Library_Divider_Width";
constexpr int32_t kMinimumTreeWidth = 90;
constexpr int32_t kMinimumListWidth = 256;

// The library's record in "window.pref".
constexpr const char16_t* kLibraryRecordName = u"All...";

// The area whose layouts the exit stores.
CGUILibraryContainer* gStoringArea = nullptr;

} // namespace

CGUILibraryContainer::CGUILibraryContainer(int32_t value)
    : m_value(value), m_confirmation(std::make_unique<CGUIConfirmationPopupWindow>())
{
    SetResizableBoth(true);
    m_confirmation->SetMessages(kPopupLibraryEditConfirmationYes, kPopupLibraryEditConfirmationNo);
    auto* model = new CSongEntryDataTable(false);
    model->AddDefaultColumnSet();
    m_table = std::make_unique<CGUISongContainer>(model, CGUISongContainer::kLibraryList);
    m_table->SetFocusGroupKey(kTrackListFocusKey);
    if (CDatabaseManager* database = GetDatabaseManager())
        m_table->SetSongList(&database->GetSongDatabase());
    LoadWindowPreferences();
    gStoringArea = this;
    // The exit's step stores the layouts of the area living then (a step
    // plugged in already stays).
    if (!GetControllerPartCalls().saveLibraryWindowPreferences)
        GetControllerPartCalls().saveLibraryWindowPreferences = [] {
            if (gStoringArea)
                gStoringArea->SaveWindowPreferences();
        };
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
        m_focusAdded = true;
    }
    for (int32_t id : kAreaMessages)
        RegisterMessageReceiver(id, this);
    m_shown = m_table.get();
    // The crate tree on the left.
    uint32_t divider = 0;
    if (ReadSettingDword(kDividerSetting, divider) && divider > 0 && divider < 10000)
        m_dividerPosition = int32_t(divider);
    m_tree = std::make_unique<CGUILibrarySelector>(GetCrateManager());
    m_tree->SetId(u"Library Selector");
    m_treePanel = new CGUIPanel(CBigRect());
    m_treePanel->SetId(u"Library Selector Panel");
    m_treePanel->AddVerticalScrollBar();
    m_treePanel->SetHorizontalScrollBar(true);
    m_treePanel->SetScrolledWindow(m_tree.get());
    AddChild(m_treePanel);
    m_art = new CGUIImageManager();
    m_art->SetId(u"Library Album Art");
    m_art->SetFollowLibrarySelection(this);
    m_art->SetVisible(false);
    AddChild(m_art);
    if (gKeyboardFocusManager) {
        gKeyboardFocusManager->AddKeyboardFocusElement(m_tree.get(), true);
        m_treeFocusAdded = true;
    }
    RebuildLibrarySelector();
    // The area redraws itself whenever the table or its bars change.
    SetContinuousTask(true);
    Start();
}

std::vector<CGUIElement*> CGUILibraryContainer::GetNamedParts() const
{
    std::vector<CGUIElement*> parts;
    for (CGUIElement* part : {static_cast<CGUIElement*>(m_panel), static_cast<CGUIElement*>(m_treePanel),
                              static_cast<CGUIElement*>(m_art)}) {
        if (part)
            parts.push_back(part);
    }
    return parts;
}

CSongListSource* CGUILibraryContainer::GetCurrentSongContainer()
{
    return m_shown ? static_cast<CSongListSource*>(m_shown) : m_table.get();
}

CGUISongContainer* CGUILibraryContainer::ViewOf(CLibraryContainer* record) const
{
    auto it = m_views.find(record);
    return it == m_views.end() ? nullptr : it->second.get();
}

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
        m_views[added] = std::move(view);
    } else {
        added->SetSongContainer(m_table.get());
    }
    if (m_tree)
        m_tree->AddLibraryContainer(added);
    return added;
}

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

CLibraryContainer* CGUILibraryContainer::FindRecordForList(const CSongList* list) const
{
    for (const auto& record : m_records) {
        if (list && record->GetSongList() == list)
            return record.get();
    }
    return nullptr;
}

void CGUILibraryContainer::AddCrate(CCrate* crate, int32_t kind)
{
    if (!crate || FindRecordForList(crate))
        return;
    AddRecord(crate->GetName(), kind, crate, true);
}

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
    m_views[record] = std::move(view);
    m_cdLists[record] = std::move(list);
    m_cds[record] = cd;
    SendInternalMessage(kUpdateLibrarySelectorRowDimensions, nullptr, this);
}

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
        list->second->LockTree();
        for (CSongInfo* song : tracks)
            list->second->AddSong(song);
        list->second->UnlockTree();
        CAudioCD::ReleaseTracks(tracks);
        SetDirty(true);
    }
}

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
        m_views[container.get()] = std::move(view);
        m_tree->AddLibraryContainer(container.get());
    }
}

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
        crates->Lock();
        const std::vector<CCrate*> list = crates->CopyCrateList();
        crates->Unlock();
        for (CCrate* crate : list)
            AddCrate(crate, crate->IsSmartCrate() ? 2 : 1);
    }
    if (gAudioCDManager) {
        for (CAudioCD* cd : gAudioCDManager->CopyList())
            AddAudioCD(cd);
    }
    AddITunesLists();
}

void CGUILibraryContainer::FocusLibrarySelector()
{
    if (gKeyboardFocusManager && m_tree)
        gKeyboardFocusManager->SetFocusTo(m_tree.get());
}

float CGUILibraryContainer::GetPriority(uint32_t now)
{
    // Quick steps through the tree rebuild the main list once, 200 ms
    // after the last.
    if (m_deferredRefresh && now - m_deferredSince > kDeferredRefreshMs) {
        m_deferredRefresh = false;
        ShowSelectedCrate();
        LayoutChildren();
    }
    if (!m_cds.empty())
        FillAudioCDLists();
    const bool changed = IsDirty() || IsAnyChildDirty() || (m_shown && m_shown->IsDirty()) ||
                         (m_tree && m_tree->IsDirty());
    return IsVisible() && IsShown() && changed ? 1.0f : -10.0f;
}

CGUILibraryContainer::~CGUILibraryContainer()
{
    for (int32_t id : kAreaMessages)
        UnregisterMessageReceiver(id, this);
    if (gStoringArea == this)
        gStoringArea = nullptr;
    // The search box may already be gone (the layout's children go first).
    if (m_table)
        m_table->SetSearchBox(nullptr);
    for (auto& view : m_views)
        view.second->SetSearchBox(nullptr);
    if (gKeyboardFocusManager) {
        if (m_focusAdded) {
            gKeyboardFocusManager->ReplaceKeyboardFocusElement(kTrackListFocusKey, m_table.get());
            gKeyboardFocusManager->RemoveKeyboardFocusElement(m_table.get());
        }
        if (m_treeFocusAdded)
            gKeyboardFocusManager->RemoveKeyboardFocusElement(m_tree.get());
    }
    if (m_art)
        m_art->SetFollowLibrarySelection(nullptr);
    // The panels (deleted with the children) let go of their views first.
    if (m_panel)
        m_panel->SetScrolledWindow(nullptr);
    if (m_treePanel)
        m_treePanel->SetScrolledWindow(nullptr);
    // The rows go before the records and views they show.
    m_tree.reset();
    m_views.clear();
    m_cdLists.clear();
    m_records.clear();
}

void CGUILibraryContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    CGUILayoutContainer::SetBounds(x, y, width, height);
    // The crate tree left of the divider, the track list right of it.
    int32_t divider = m_dividerPosition;
    if (width - divider < kMinimumListWidth)
        divider = width - kMinimumListWidth;
    divider = std::max(divider, kMinimumTreeWidth);
    const int32_t half = kDividerThickness / 2;
    // The album art band (the art size plus 8 px) under the crate tree,
    // left out when the tree would keep less than 100 px.
    const int32_t column = std::max(0, divider - half);
    m_artHiddenForSpace = m_artShown && height - (kArtSize + 8) < 100;
    const bool art = m_artShown && !m_artHiddenForSpace;
    const int32_t band = art ? kArtSize + 8 : 0;
    if (m_art) {
        m_art->SetVisible(art);
        if (art)
            m_art->SetBounds(x + std::max(0, (column - kArtSize) / 2), y + height - kArtSize, std::min(column, kArtSize),
                             kArtSize);
    }
    if (m_treePanel)
        m_treePanel->SetBounds(x, y, column, height - band);
    if (m_panel)
        m_panel->SetBounds(x + divider + half, y, std::max(0, width - divider - half), height);
}

void CGUILibraryContainer::ShowAlbumArt(bool show)
{
    if (show == m_artShown)
        return;
    m_artShown = show;
    const CBigRect r = GetRect();
    SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (m_art && show)
        m_art->MarkSongChanged();
    LayoutChildren();
}

void CGUILibraryContainer::MoveTo(int32_t x, int32_t y)
{
    const CBigRect r = GetRect();
    SetBounds(x, y, r.right - r.left, r.bottom - r.top);
}

int32_t CGUILibraryContainer::MeasureWidth() { return std::max(CGUILayoutContainer::MeasureWidth(), GetMinWidth()); }

int32_t CGUILibraryContainer::MeasureHeight()
{
    return std::max(CGUILayoutContainer::MeasureHeight(), GetMinHeight());
}

void CGUILibraryContainer::SetSearchEditBox(CGUIElement* box)
{
    m_searchBox = box;
    if (m_shown)
        m_shown->SetSearchBox(dynamic_cast<CGUIEditBox*>(box));
}

void CGUILibraryContainer::SetSearchFields(const std::array<bool, 13>& flags)
{
    std::array<bool, 13> stored = flags;
    stored[10] = false; // the video track is never searched
    if (m_shown)
        m_shown->SetSearchFields(stored);
}

void CGUILibraryContainer::FocusTrackList()
{
    if (gKeyboardFocusManager && m_shown)
        gKeyboardFocusManager->SetFocusTo(m_shown);
}

bool CGUILibraryContainer::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kLibraryChildSignal:
        if (m_tree && sender == m_tree.get()) {
            if (data) {
                m_deferredRefresh = true;
                m_deferredSince = platform::GetMilliseconds();
            } else {
                m_deferredRefresh = false;
                ShowSelectedCrate();
            }
            LayoutChildren();
            return true;
        }
        LayoutChildren();
        return true;
    case kRequestHeight:
        LayoutChildren();
        return true;
    case kAddedCrate: {
        CCrateManager* crates = GetCrateManager();
        auto* crate = static_cast<CCrate*>(data);
        if (!crates || !crate)
            return false;
        if (crates->IsListed(crate))
            AddCrate(crate, crate->IsSmartCrate() ? 2 : 1);
        SetDirty(true);
        LayoutChildren();
        return true;
    }
    case kAddedSmartCrate: {
        CCrateManager* crates = GetCrateManager();
        auto* crate = static_cast<CCrate*>(data);
        if (!crate)
            return false;
        if (!crates || crates->IsListed(crate))
            AddCrate(crate, 2);
        SetDirty(true);
        LayoutChildren();
        return true;
    }
    case kRemoveCrate:
        // Data: a crate about to go; its row and view go first.
        while (CLibraryContainer* record = FindRecordForList(static_cast<CSongList*>(static_cast<CCrate*>(data))))
            RemoveRecord(record);
        LayoutChildren();
        return false;
    case kGetCrateSongContainer: {
        auto* crate = static_cast<CCrate*>(sender);
        CGUISongContainer* view = ViewOf(FindRecordForList(crate));
        if (!data || !view)
            return false;
        *static_cast<CEntryDataTable**>(data) = view->GetSongModel();
        return true;
    }
    case kAddAudioCD:
        AddAudioCD(static_cast<CAudioCD*>(data));
        return false;
    case kRemoveAudioCD:
        for (auto& entry : m_cds) {
            if (entry.second == data) {
                RemoveRecord(entry.first);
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
    case kFocusOnLibrarySelector:
        FocusLibrarySelector();
        return true;
    case kSearchMenu: {
        std::array<bool, 13> flags{};
        for (size_t i = 0; i < flags.size(); ++i)
            flags[i] = m_searchMenu && kSearchMenuItems[i] && m_searchMenu->IsItemChecked(kSearchMenuItems[i]);
        SetSearchFields(flags);
        return false;
    }
    case kLoadSong:
        // The deck is the data word.
        if (m_shown && IsShown()) {
            FocusTrackList();
            m_shown->LoadSelectedSongToDeck(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
            return true;
        }
        return false;
    default:
        return CGUILayoutContainer::OnMessage(id, data, sender);
    }
}

void CGUILibraryContainer::ShowSelectedCrate()
{
    CLibraryContainer* record = m_tree ? m_tree->GetSelectedContainer() : nullptr;
    if (record && m_tree)
        m_tree->ScrollToContainer(record);
    CGUISongContainer* view = record ? dynamic_cast<CGUISongContainer*>(record->GetSongContainer()) : nullptr;
    if (!view)
        view = m_table.get();
    if (view != m_shown) {
        const bool hadFocus = gKeyboardFocusManager && gKeyboardFocusManager->GetKeyboardFocusElement() == m_shown;
        if (m_shown) {
            m_shown->SetSearchBox(nullptr);
            m_shown->Hide();
        }
        m_panel->SetScrolledWindow(view);
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->ReplaceKeyboardFocusElement(kTrackListFocusKey, view);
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
    // Until the search menu speaks, every searchable column it lists is
    // searched.
    if (m_searchMenu) {
        SendInternalMessage(kSearchMenu, nullptr, this);
    } else if (m_table) {
        std::array<bool, 13> all{};
        all.fill(true);
        SetSearchFields(all);
    }
    SetDirty(true);
}

void CGUILibraryContainer::LayoutChildren()
{
    MarkLayoutDirty(true);
    SetDirty(true);
}

std::u16string CGUILibraryContainer::GetWindowPrefPath()
{
    std::u16string root;
    if (!PrepareLibraryRootFolderPath(root) || root.empty())
        return std::u16string();
    return root + u"/window.pref";
}

void CGUILibraryContainer::LoadWindowPreferences()
{
    CSongEntryDataTable* model = m_table ? m_table->GetSongModel() : nullptr;
    const std::u16string path = GetWindowPrefPath();
    if (!model || path.empty())
        return;
    CRecordManager records;
    records.SetPath(path);
    if (!records.OpenForRead())
        return; // the default layout it was built with stands
    while (records.ReadRecord()) {
        const CRecordItemList& items = records.GetItems();
        const auto name = std::find_if(items.begin(), items.end(),
                                       [](const CRecordItem& item) { return item.key == u"name"; });
        if (name != items.end() && name->value == kLibraryRecordName)
            model->LoadColumnLayout(&items);
    }
    records.Close();
    m_table->RememberColumnSet();
}

void CGUILibraryContainer::SaveWindowPreferences()
{
    CSongEntryDataTable* model = m_table ? m_table->GetSongModel() : nullptr;
    const std::u16string path = GetWindowPrefPath();
    if (!model || path.empty())
        return;
    CRecordItemList record = {{u"name", kLibraryRecordName}};
    model->SaveColumnLayout(record);
    CRecordManager records;
    records.SetPath(path);
    // A failure leaves the file of the last run; the exit goes on.
    if (records.OpenForWrite()) {
        records.WriteRecord(record);
        records.Close();
    }
}
