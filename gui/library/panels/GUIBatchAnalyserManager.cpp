/*
 * Shows the batch analysis on screen and steers it: a bar for overall progress, a row of three
 * bars for each analyser, the BPM range menu and a button that resets gains. Clicks and settings
 * arrive as bus messages in OnMessage, which updates the options and starts or stops the manager;
 * drops on the run button queue the dropped songs first. SetManager ties the panel to a manager
 * and must be called with null while that manager still exists, as the manager and its analysers
 * hold pointers to the panel's displays. Update repeats the closing message once, some time after
 * a run has finished.
 */
#include "gui/library/panels/GUIBatchAnalyserManager.h"

#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUITextButton.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/ToolTipManager.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Clock.h"

#include <algorithm>
#include <set>

namespace {

const char16_t kAutoBpmSetting[] = u"Offline_AutoBPM_On";
const char16_t kRangeSetting[] = u"Offline_AutoBPM_Range";
const char16_t kToolTipName[] = u"Build overviews";
constexpr int32_t kRangeMenuWidth = 78;
constexpr int32_t kRangeMenuHeight = 16;

// The constructor registers and the destructor unregisters from this one list, so a message newly
// handled in OnMessage has to be added here to arrive.
const int32_t kPanelMessages[] = {kCGUIButtonDrop,
                                  kOverviewFillersWriteBeatGrid,
                                  kOverviewFillersWriteAutoBPM,
                                  kOverviewFillersSetAutoBPMRange,
                                  kBatchAnalyserRunButton,
                                  kBuildingOverviewsComplete,
                                  kBatchAnalyserRunAllButton,
                                  kSetAutoBpmButton,
                                  kSetBeatGridButton,
                                  kBpmRangeMenu,
                                  kResetAutoGainButton};

CGUIProgressBarWithText* MakeTextBar(const char16_t* width)
{
    SGUIAttributes look;
    look.Add(u"min_width", width);
    look.Add(u"min_height", u"16");
    look.Add(u"padding", u"4");
    look.Add(u"task", u"true");
    look.Add(u"background", u"kRGBProgressBackground");
    auto* bar = new CGUIProgressBarWithText();
    bar->ApplyAttributes(look);
    return bar;
}

CGUIProgressBar* MakeBar()
{
    SGUIAttributes look;
    look.Add(u"min_width", u"80");
    look.Add(u"min_height", u"16");
    look.Add(u"task", u"true");
    look.Add(u"background", u"kRGBProgressBackground");
    auto* bar = new CGUIProgressBar();
    bar->ApplyAttributes(look);
    return bar;
}

// The run and run-all buttons inside the container go off.
void TurnRunButtonsOff(const CGUIContainer& container)
{
    // Searches nested containers too and picks buttons by event number, so it does not depend on
    // where the layout puts them.
    for (CGUIElement* child : container.GetChildren()) {
        if (auto* button = dynamic_cast<CGUIButton*>(child)) {
            const int32_t event = button->GetEvent(0);
            if ((event == kBatchAnalyserRunButton || event == kBatchAnalyserRunAllButton) && button->IsOn()) {
                button->SetOn(false);
                button->SetDirty(true);
            }
        } else if (auto* inner = dynamic_cast<CGUIContainer*>(child)) {
            TurnRunButtonsOff(*inner);
        }
    }
}

void GiveToolTip(CGUIElement* element)
{
    // Rows made before the tool tip manager exists go without a tip.
    if (gToolTipManager != nullptr)
        element->SetToolTip(gToolTipManager->FindToolTip(kToolTipName));
}

} // namespace

// ---- Bars as displays --------------------------------------------------------------------

void CProgressBarView::SetProgress(float fraction)
{
    if (m_bar != nullptr)
        m_bar->SetProgress(fraction);
}

void CProgressBarView::SetText(const std::u16string& text)
{
    // A view made without a text bar drops the text, which is how the overview and tag bars are
    // set up.
    if (m_textBar != nullptr)
        m_textBar->SetMessage(&text);
}

// ---- One row ----------------------------------------------------------------------------

CGUIBatchAnalyser::CGUIBatchAnalyser(CBatchAnalyser* analyser)
    : m_analyser(analyser), m_songBar(MakeTextBar(u"240")), m_overviewBar(MakeBar()), m_tagBar(MakeBar())
{
    SetHAlign(kAlignFill);
    SetVAlign(kAlignFill);
    SetHGap(8);
    SetResizable(true, false);
    AddChild(m_songBar);
    AddChild(m_overviewBar);
    AddChild(m_tagBar);
    // The song bar is passed twice because it takes both progress and text.
    m_songView = std::make_unique<CProgressBarView>(m_songBar, m_songBar);
    m_overviewView = std::make_unique<CProgressBarView>(m_overviewBar);
    m_tagView = std::make_unique<CProgressBarView>(m_tagBar);
    // The analyser gets plain pointers to views the row owns, so Unbind has to run before the
    // views go. A row may also have no analyser, and its bars then stay at 0.
    if (m_analyser != nullptr)
        m_analyser->SetDisplays(m_songView.get(), m_overviewView.get(), m_tagView.get());
    for (CGUIProgressBar* bar : {static_cast<CGUIProgressBar*>(m_songBar), m_overviewBar, m_tagBar}) {
        bar->SetProgress(0.0f);
        GiveToolTip(bar);
    }
}

CGUIBatchAnalyser::~CGUIBatchAnalyser() { Unbind(); }

// Clears the analyser's displays and then forgets it, so a second call, as from the destructor
// after SetManager, does nothing.
void CGUIBatchAnalyser::Unbind()
{
    if (m_analyser != nullptr)
        m_analyser->SetDisplays(nullptr, nullptr, nullptr);
    m_analyser = nullptr;
}

// ---- The panel --------------------------------------------------------------------------

const char16_t* const CGUIBatchAnalyserManager::kRangeItems[6] = {u" none",     u" 58 - 115", u" 68 - 135",
                                                                  u" 78 - 155", u" 88 - 175", u" 98 - 195"};

CGUIBatchAnalyserManager::CGUIBatchAnalyserManager() : m_clock(&platform::GetMilliseconds)
{
    SGUIAttributes options;
    options.Add(u"overridechildren", u"true");
    ApplyAttributes(options);
    SetVGap(4);
    SetHAlign(kAlignFill);
    SetResizable(true, false);

    m_overallBar = MakeTextBar(u"300");
    m_overallBar->SetId(u"Batch Analyser Overall Progress");
    m_overallBar->SetProgress(0.0f);
    m_overallView = std::make_unique<CProgressBarView>(m_overallBar, m_overallBar);
    AddChild(m_overallBar);
    // Elements in m_named get their layout registration later, in RegisterOwnElements, when
    // SetManager is given a manager.
    m_named.push_back(m_overallBar);

    SGUIAttributes reset;
    reset.Add(u"button_text", u"RESET AUTO GAIN");
    reset.Add(u"padding", u"3");
    reset.Add(u"font", u"font_1_bold");
    reset.Add(u"text_color_on", u"kRGBButtonTextOn");
    reset.Add(u"text_color_off", u"kRGBButtonTextOff");
    reset.Add(u"background_on", u"kRGBButtonBGOn");
    reset.Add(u"background_off", u"kRGBButtonBGOff");
    reset.Add(u"can_drop", u"true");
    reset.Add(u"halign", u"LEFT");
    auto* button = new CGUITextButton();
    button->ApplyAttributes(reset);
    button->SetId(u"Reset Auto Gain Button");
    button->SetEvent(kResetAutoGainButton);
    m_resetButton = button;
    AddChild(m_resetButton);
    m_named.push_back(m_resetButton);

    for (int32_t id : kPanelMessages)
        RegisterMessageReceiver(id, this);
}

CGUIBatchAnalyserManager::~CGUIBatchAnalyserManager()
{
    // Messages stop first, so none reaches a half-dismantled panel. SetManager(nullptr) then
    // detaches the rows while the panel is still whole.
    for (int32_t id : kPanelMessages)
        UnregisterMessageReceiver(id, this);
    SetManager(nullptr);
    for (CGUIElement* own : m_registered)
        UnregisterLayoutElement(own);
}

void CGUIBatchAnalyserManager::RegisterOwnElements()
{
    for (CGUIElement* own : m_named) {
        // SetManager comes here with each new manager; the test keeps an element from being
        // registered twice.
        if (std::find(m_registered.begin(), m_registered.end(), own) != m_registered.end())
            continue;
        RegisterLayoutElement(own);
        m_registered.push_back(own);
    }
}

CGUIBatchAnalyser* CGUIBatchAnalyserManager::GetRow(int index) const
{
    return index >= 0 && size_t(index) < m_rows.size() ? m_rows[size_t(index)] : nullptr;
}

// Uses the label and menu of the layout if it has them with the right type, otherwise makes its
// own and adds them to the panel. Once a menu is known, later calls return at once.
void CGUIBatchAnalyserManager::FindOrMakeRangeControls()
{
    if (m_rangeMenu != nullptr)
        return;
    m_rangeImage = dynamic_cast<CGUIMessageBox*>(FindLayoutElement(u"BPM Range Image"));
    if (m_rangeImage == nullptr) {
        SGUIAttributes look;
        look.Add(u"min_width", u"80");
        look.Add(u"min_height", u"16");
        look.Add(u"message", u"BPM range");
        look.Add(u"message_color", u"kRGBText");
        look.Add(u"halign", u"LEFT");
        m_rangeImage = new CGUIMessageBox(look.Count(), look.Names(), look.Values());
        m_rangeImage->SetId(u"BPM Range Image");
        AddChild(m_rangeImage);
        m_named.push_back(m_rangeImage);
    }
    m_rangeMenu = dynamic_cast<CGUIPopupMenu*>(FindLayoutElement(u"BPM Range Menu"));
    if (m_rangeMenu == nullptr) {
        m_rangeMenu = new CGUIPopupMenu();
        m_rangeMenu->SetId(u"BPM Range Menu");
        m_rangeMenu->SetRenderMode(0);
        m_rangeMenu->SetEvent(kBpmRangeMenu);
        m_rangeMenu->SetSize(kRangeMenuWidth, kRangeMenuHeight);
        AddChild(m_rangeMenu);
        m_named.push_back(m_rangeMenu);
    }
    // A menu that already has items keeps them. In one filled here the position in kRangeItems is
    // the index that is stored and reported.
    if (m_rangeMenu->GetItemCount() == 0) {
        m_rangeMenu->SetOneOnly(true);
        for (const char16_t* item : kRangeItems)
            m_rangeMenu->AddItem(item, true);
    }
}

void CGUIBatchAnalyserManager::ShowRangeControls(bool shown)
{
    for (CGUIElement* element : {static_cast<CGUIElement*>(m_rangeImage), static_cast<CGUIElement*>(m_rangeMenu)}) {
        if (element == nullptr)
            continue;
        if (shown)
            element->Show();
        else
            element->Hide();
        // A hidden control must give up its space too, or the panel would keep a gap.
        element->SetTakesUpSpace(shown);
        // Controls found in the layout may sit in another container, which then needs its own new
        // layout; this panel is marked once, after the loop.
        if (CGUILayoutContainer* parent = element->GetParent(); parent != nullptr && parent != this)
            parent->MarkLayoutDirty(true);
    }
    MarkLayoutDirty(true);
}

void CGUIBatchAnalyserManager::SetManager(CBatchAnalyserManager* manager)
{
    if (m_manager != nullptr) {
        // The old manager is called here, so it must still be alive. Its view and the rows'
        // displays are taken off before the rows are deleted.
        m_manager->SetProgressView(nullptr);
        for (CGUIBatchAnalyser* row : m_rows) {
            row->Unbind();
            RemoveChild(row);
            delete row;
        }
        m_rows.clear();
    }
    m_manager = manager;
    if (manager == nullptr)
        return;
    FindOrMakeRangeControls();
    // Rows are added from the last analyser to the first: with three analysers, GetRow(0) belongs
    // to analyser 2 and GetRow(2) to analyser 0.
    for (int i = manager->GetAnalyserCount() - 1; i >= 0; --i) {
        auto* row = new CGUIBatchAnalyser(manager->GetAnalyser(i));
        AddChild(row);
        m_rows.push_back(row);
    }
    manager->SetProgressView(m_overallView.get());
    m_overallBar->SetProgress(0.0f);
    RegisterOwnElements();
    // m_autoBpm must already hold the stored choice here, which is why LoadSettings runs before
    // SetManager.
    if (m_autoBpm)
        ShowRangeControls(true);
}

void CGUIBatchAnalyserManager::LoadSettings()
{
    FindOrMakeRangeControls();
    // Beat grid writing is not stored, so it starts switched on. The options are sent as messages,
    // so they take the same path as a click.
    SendInternalMessage(kSetBeatGridButton, MessageData(true), this);
    uint32_t autoBpm = 1;
    // A missing setting counts as on.
    if (!ReadSettingDword(kAutoBpmSetting, autoBpm))
        autoBpm = 1;
    SendInternalMessage(kSetAutoBpmButton, MessageData(autoBpm != 0), this);
    if (autoBpm == 0)
        ShowRangeControls(false);
    if (m_rangeMenu != nullptr) {
        uint32_t range = 0;
        // The index must fit the six ranges: a stored 2 selects " 68 - 135", while a 9 or a failed
        // read selects 0, " none".
        if (!ReadSettingDword(kRangeSetting, range) || range > 5)
            range = 0;
        m_rangeMenu->SelectIndex(int32_t(range));
        // The handler reads the index from the menu, so the selection has to be made before this
        // message.
        SendInternalMessage(kBpmRangeMenu, nullptr, this);
    }
}

// Queues a list's own songs and then those of its sub-lists, depth first. The caller holds the
// tree lock. Null entries and unsupported songs are passed over, and a child that is not a
// CArraySongList is skipped with all below it.
void CGUIBatchAnalyserManager::QueueSongListTree(CArraySongList* list)
{
    if (list == nullptr || m_manager == nullptr)
        return;
    const int32_t count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        CSongEntry* entry = list->EntryAt(i);
        CSongInfo* song = entry != nullptr ? entry->GetSong() : nullptr;
        if (song != nullptr && !song->IsUnsupported())
            m_manager->QueueSong(song);
    }
    for (CSubSongList* child : list->GetChildren())
        QueueSongListTree(dynamic_cast<CArraySongList*>(child));
}

bool CGUIBatchAnalyserManager::OnButtonDrop(CGUIDragonDrop* payload, CGUIButton* button)
{
    if (button != nullptr && button->GetEvent(0) == kBatchAnalyserRunButton) {
        // A drop on the run button counts as handled even when there is no manager or the payload
        // is of another kind.
        if (m_manager == nullptr)
            return true;
        const bool running = m_manager->IsAnalysing();
        if (payload->GetKind() == CGUIDragonDrop::kLibraryListEntry && payload->GetItemCount() > 0) {
            // While idle, old entries are dropped so that the run covers just the new songs;
            // during a run the songs join the queue.
            if (!running)
                m_manager->ClearQueue();
            button->SetOn(true);
            // Of the dropped lists, only the first one is queued, with its sub-lists.
            if (auto* view = dynamic_cast<CGUISongContainer*>(payload->GetFirstList())) {
                if (auto* list = dynamic_cast<CArraySongList*>(view->GetSongList())) {
                    list->LockTree();
                    QueueSongListTree(list);
                    list->UnlockTree();
                }
            }
            m_manager->SetActive(true);
        } else if (payload->GetKind() == CGUIDragonDrop::kLibraryItems && payload->GetItemCount() > 0) {
            if (!running)
                m_manager->ClearQueue();
            button->SetOn(true);
            CDatabaseManager* database = GetDatabaseManager();
            payload->VisitItems([&](const CFinderItem& item) {
                if (item.type != CFinderItem::kFile)
                    return true;
                const std::u16string& path = item.LoadPath().empty() ? item.displayName : item.LoadPath();
                CSongInfo* song = database != nullptr ? database->GetOrCreateSong(path.c_str(), false, false) : nullptr;
                // The song the item already carries stands in when there is no database or it
                // yields no song.
                if (song == nullptr)
                    song = item.GetSong();
                if (song != nullptr) {
                    song->SetInLibrary(true);
                    m_manager->QueueSong(song);
                }
                return true;
            });
            m_manager->SetActive(true);
        }
        SetDirty(true);
        return true;
    }
    // A drop on the reset button returns false even after the reset, so the message also goes on
    // to the base class.
    if (button != nullptr && button == m_resetButton && payload->GetKind() == CGUIDragonDrop::kLibraryItems)
        ResetAutoGain(payload);
    return false;
}

void CGUIBatchAnalyserManager::ResetAutoGain(CGUIDragonDrop* payload)
{
    // The songs are collected first, each once and with a reference of its own, so they stay alive
    // until the second loop. A track dropped twice gets one gain write.
    std::vector<CSongInfo*> songs;
    payload->VisitItems([&](const CFinderItem& item) {
        CSongInfo* song = item.GetSong();
        if (item.type == CFinderItem::kFile && song != nullptr &&
            std::find(songs.begin(), songs.end(), song) == songs.end()) {
            song->AddRef();
            songs.push_back(song);
        }
        return true;
    });
    for (CSongInfo* song : songs) {
        song->SetStoredGain(1.0);
        song->SetPlaybackGain(1.0);
        // Without a writer link the gains change in memory and no write is queued.
        if (ISongWriterLink* writer = songrecord::WriterLink())
            writer->QueueGainWrite(song);
        // Released last, as this may be the final reference.
        song->Release();
    }
}

bool CGUIBatchAnalyserManager::OnMessage(int32_t id, void* data, void* sender)
{
    // The first three messages are questions: the answer is written through data, as one byte for
    // the two switches and as an int32_t for the range, so the sender must pass storage of that
    // size. Null data cannot be answered and gives false.
    switch (id) {
    case kOverviewFillersWriteBeatGrid:
        if (data == nullptr)
            return false;
        *static_cast<uint8_t*>(data) = m_beatGrid ? 1 : 0;
        return true;
    case kOverviewFillersWriteAutoBPM:
        if (data == nullptr)
            return false;
        *static_cast<uint8_t*>(data) = m_autoBpm ? 1 : 0;
        return true;
    case kOverviewFillersSetAutoBPMRange:
        if (data == nullptr || m_rangeMenu == nullptr)
            return false;
        *static_cast<int32_t*>(data) = m_rangeIndex;
        return true;
    case kCGUIButtonDrop: {
        // The data pointer is looked up among the live payloads before use. The sender is cast
        // unchecked, so this message must come from a CGUIButton.
        CGUIDragonDrop* payload = CGUIDragonDrop::FindLive(data);
        if (payload == nullptr)
            return false;
        if (OnButtonDrop(payload, static_cast<CGUIButton*>(sender)))
            return true;
        break;
    }
    case kBatchAnalyserRunButton:
    case kBatchAnalyserRunAllButton:
        if (m_manager == nullptr)
            break;
        // Non-null data means start and null means stop. Run all marks the songs before queueing,
        // so that those already analysed are picked up as well.
        if (data != nullptr) {
            if (id == kBatchAnalyserRunAllButton)
                m_manager->MarkAllForReanalysis();
            m_manager->QueueUnanalysedSongs();
            m_manager->SetActive(true);
        } else {
            m_manager->SetActive(false);
            SendInternalMessage(kBuildingOverviews, nullptr, this);
        }
        break;
    case kBuildingOverviewsComplete:
        // The buttons are switched off directly and the stop then goes through the run message
        // with null data, which deactivates the manager and sends kBuildingOverviews.
        TurnRunButtonsOff(*this);
        SendInternalMessage(kBatchAnalyserRunButton, nullptr, this);
        // Zero means that no repeat is due, so a clock reading of 0 is stored as 1.
        m_completedAt = std::max<uint32_t>(1, m_clock());
        return true;
    case kSetAutoBpmButton:
        m_autoBpm = data != nullptr;
        ShowRangeControls(m_autoBpm);
        WriteSettingDword(kAutoBpmSetting, m_autoBpm ? 1 : 0);
        break;
    case kSetBeatGridButton: m_beatGrid = data != nullptr; break;
    case kBpmRangeMenu:
        if (m_rangeMenu != nullptr) {
            // The message carries no index; the menu itself is asked.
            m_rangeIndex = m_rangeMenu->GetSelectedIndex();
            WriteSettingDword(kRangeSetting, uint32_t(m_rangeIndex));
        }
        break;
    case kResetAutoGainButton:
        // A click just turns the button off again; the reset itself comes from a drop.
        if (m_resetButton != nullptr)
            m_resetButton->SetOn(false);
        break;
    default: break;
    }
    // Cases that end in break are passed on to the base class after the panel has done its part.
    return CGUIVerticalFlowContainer::OnMessage(id, data, sender);
}

void CGUIBatchAnalyserManager::Update()
{
    CGUIVerticalFlowContainer::Update();
    // A run started in the meantime cancels the repeat.
    if (m_manager != nullptr && m_manager->IsAnalysing())
        m_completedAt = 0;
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to 0x100 gives 512
    // ms. Clearing the time before sending makes the repeat happen once.
    if (m_completedAt != 0 && uint32_t(m_clock() - m_completedAt) > kRepeatDoneMs) {
        m_completedAt = 0;
        SendInternalMessage(kBuildingOverviews, nullptr, this);
    }
}

// ---- The controller's part ---------------------------------------------------------------

namespace {

CGUIBatchAnalyserManager* FindPanel()
{
    // Null when the layout has no such panel; both hooks then do nothing. The lookup is made at
    // each call, so no pointer to the panel is kept.
    return dynamic_cast<CGUIBatchAnalyserManager*>(FindLayoutElement(u"Batch Analyser Manager"));
}

} // namespace

void InstallBatchAnalyserPanelPart()
{
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters&) {
        if (CGUIBatchAnalyserManager* panel = FindPanel()) {
            panel->LoadSettings();
            panel->SetManager(GetBatchAnalyserManager());
        }
    };
    hooks.destroy = [] {
        // Detaching calls into the manager, so this hook has to run before the manager is
        // destroyed.
        if (CGUIBatchAnalyserManager* panel = FindPanel())
            panel->SetManager(nullptr);
    };
    SetControllerPartHooks(EControllerPart::BatchAnalyserPanel, hooks);
}
