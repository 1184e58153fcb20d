#include "gui/library/GUILibraryContainer.h"

#include "gui/library/table/GUIEntryDataTable.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPanel.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "core/ControllerParts.h"
#include "core/LibraryRootFolder.h"
#include "library/DatabaseManager.h"
#include "library/EntryDataTable.h"
#include "library/RecordManager.h"

#include <algorithm>

namespace {

// The main list panel and every track list view share this focus key.
constexpr int32_t kTrackListFocusKey = 2;

// The search menu's items, in the order of the search flags (the video
// track flag, eleventh, has no item and stays off).
const char16_t* const kSearchMenuItems[13] = {u"filename", u"song",     u"artist", u"album",   u"genre",
                                              u"comment",  u"label",    u"remixer", u"grouping", u"composer",
                                              nullptr,     u"year",     u"key"};

const int32_t kAreaMessages[] = {kSearchMenu, kLoadSong};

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
    AddChild(m_panel);
    // The track list is a tab stop: leaving the search box with Tab, or the
    // main screen's first focus move, reaches it.
    if (gKeyboardFocusManager) {
        gKeyboardFocusManager->AddElement(m_table.get(), true);
        m_focusAdded = true;
    }
    for (int32_t id : kAreaMessages)
        RegisterMessageReceiver(id, this);
    // The area redraws itself whenever the table or its bars change.
    SetContinuousTask(true);
    Start();
}

float CGUILibraryContainer::GetPriority(uint32_t)
{
    const bool changed = IsDirty() || IsAnyChildDirty() || (m_table && m_table->IsDirty());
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
    if (m_focusAdded && gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveKeyboardFocusElement(m_table.get());
    // The panel (deleted with the children) lets go of the table first.
    if (m_panel)
        m_panel->SetScrolledWindow(nullptr);
}

void CGUILibraryContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    CGUILayoutContainer::SetBounds(x, y, width, height);
    if (m_panel)
        m_panel->SetBounds(x, y, width, height);
}

void CGUILibraryContainer::MoveTo(int32_t x, int32_t y)
{
    CGUILayoutContainer::MoveTo(x, y);
    if (m_panel)
        m_panel->MoveTo(x, y);
}

int32_t CGUILibraryContainer::MeasureWidth() { return std::max(CGUILayoutContainer::MeasureWidth(), GetMinWidth()); }

int32_t CGUILibraryContainer::MeasureHeight()
{
    return std::max(CGUILayoutContainer::MeasureHeight(), GetMinHeight());
}

void CGUILibraryContainer::SetSearchEditBox(CGUIElement* box)
{
    m_searchBox = box;
    if (m_table)
        m_table->SetSearchBox(dynamic_cast<CGUIEditBox*>(box));
}

void CGUILibraryContainer::SetSearchFields(const std::array<bool, 13>& flags)
{
    std::array<bool, 13> stored = flags;
    stored[10] = false; // the video track is never searched
    if (m_table)
        m_table->SetSearchFields(stored);
}

void CGUILibraryContainer::FocusTrackList()
{
    if (gKeyboardFocusManager && m_table)
        gKeyboardFocusManager->SetFocusTo(m_table.get());
}

bool CGUILibraryContainer::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kLibraryChildSignal:
    case kRequestHeight:
        LayoutChildren();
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
        if (m_table && IsShown()) {
            FocusTrackList();
            m_table->LoadSelectedSongToDeck(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
            return true;
        }
        return false;
    default:
        return CGUILayoutContainer::OnMessage(id, data, sender);
    }
}

void CGUILibraryContainer::ShowSelectedCrate()
{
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
