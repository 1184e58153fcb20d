// The controller's answers to the screen, window and plumbing messages, and
// the exit sequence.
#include "app/ExitProgressDisplay.h"
#include "app/RIdavezu.h"

#include "audio/RecordingManager.h"
#include "audio/SoundDevice.h"
#include "audio/StandalonePlayer.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/PollingTask.h"
#include "core/SettingsStore.h"
#include "core/StatusBarManager.h"
#include "core/Task.h"
#include "deck/DeckManager.h"
#include "formats/SongFormats.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SavedRecording.h"
#include "library/songs/SongInfo.h"
#include "library/songs/OverviewFiller.h"
#include "online/UpdatePage.h"
#include "online/analytics/Analytics.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "platform/Clock.h"
#include "platform/Window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Read again on each pass of the loop in RunFinishingWork, so a new limit takes hold even while
// that loop runs. The default of 20000 ms gives the finishing work 20 seconds.
uint32_t g_finishingTimeLimitMs = 20000;
// Null means nobody is told. It is a plain function pointer without a context argument, so an
// observer has to keep its state elsewhere.
void (*g_progressObserver)(float) = nullptr;

// The display, with the observer told of each progress value.
class CObservedExitDisplay final : public CTaskProgressBar {
public:
    // Keeps only a reference, so the display must outlive the last SetProgress call.
    // RunFinishingWork sees to this by freeing the display only after its last call to
    // RunFinishingTasks.
    explicit CObservedExitDisplay(CExitProgressDisplay& display) : m_display(display) {}
    void SetProgress(float fraction) override
    {
        m_display.SetProgress(fraction);
        if (g_progressObserver)
            g_progressObserver(fraction);
    }

private:
    CExitProgressDisplay& m_display;
};
constexpr uint32_t kFinishingPauseMs = 2;

// Only the exact value "1" switches the trace on; an unset variable, an empty one or "true" leaves
// it off.
bool ExitTraceEnabled()
{
    const char* trace = std::getenv("TARVEX_TRACE");
    return trace && std::strcmp(trace, "1") == 0;
}

// Called before the step it names, so when the exit hangs, the last line on stderr is the step
// that did not return.
void TraceExitStep(const char* step)
{
    if (ExitTraceEnabled())
        std::fprintf(stderr, "exit: %s\n", step);
}

// Null when there is no layout manager or no such button. A non-null result therefore also proves
// that gGUILayoutManager is set, and HandleExitMessage relies on this where it uses the layout
// without a test of its own.
CGUIButton* FindButton(const char16_t* id)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(id) : nullptr;
}

// A button the layout lacks reads as off, so a handler guarded by this test does nothing in such a
// layout.
bool IsButtonOn(const char16_t* id)
{
    CGUIButton* button = FindButton(id);
    return button && button->IsOn();
}

CGUISlider* FindSlider(const char16_t* id)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUISlider>(id) : nullptr;
}

void SetButtonOn(const char16_t* id, bool on)
{
    if (CGUIButton* button = FindButton(id))
        button->SetOn(on);
}

// The registration for every bus message: the controller answers first.
class CControllerBusMessages final : public CMessageReceiver {
public:
    explicit CControllerBusMessages(RIdavezu& controller) : m_controller(controller)
    {
        // Registration comes after m_controller is bound, since from here on OnMessage may be
        // called and uses it at once. The bus is given this object's address, so the object must
        // stay where it is until the destructor unregisters it.
        RegisterMessageReceiver(kAllMessages, this);
    }
    ~CControllerBusMessages() override { UnregisterMessageReceiver(kAllMessages, this); }
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        return m_controller.HandleMessage(id, data, sender);
    }

private:
    RIdavezu& m_controller;
};

} // namespace

void RIdavezu::SetFinishingTimeLimit(uint32_t ms) { g_finishingTimeLimitMs = ms; }
void RIdavezu::SetExitProgressObserver(void (*observer)(float)) { g_progressObserver = observer; }

// The registration lasts as long as m_busMessages holds the object. On a second call the new
// receiver registers before the old one is destroyed and unregistered.
void RIdavezu::ListenOnTheBus() { m_busMessages = std::make_unique<CControllerBusMessages>(*this); }

// Two answers must be kept apart here: a helper's return value says that the id was its own and
// ends the search, while `handled` is what the bus gets back. For kMinimize, HandleScreenMessage
// returns true with `handled` false, so no later helper is asked and the bus still hears false.
// The exit messages skip this scheme, and HandleExitMessage answers the bus directly.
bool RIdavezu::HandleMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kGotoExit:
    case kExit:
    case kForceExit:
    case kExitYes:
    case kExitNo:
    case kAutoBackupYes:
    case kAutoBackupNo:
    case kAutoBackupCheckbox:
    case kStartExiting:
        return HandleExitMessage(id, data);
    case kDisplayOSButtons:
        // The data pointer serves as a plain yes or no here: any non-null value means on, and it
        // is not dereferenced.
        m_systemButtons = data != nullptr;
        return false;
    case kEnableAnalytics:
        GAI::SetAnalyticsEnabled(data != nullptr); // the setting, and the running client's opt-out
        return false;
    default: {
        bool handled = false;
        // The order matters only for an id that more than one helper would claim: the first to
        // return true wins and the rest are not called.
        if (HandleScreenMessage(id, data, sender, handled) || HandleDeckMessage(id, data, sender, handled) ||
            HandleTransportMessage(id, data, sender, handled) || HandleSpeedMessage(id, data, sender, handled) ||
            HandleSetupMessage(id, data, sender, handled) || HandleNavigationMessage(id, data, sender, handled) ||
            HandleLibraryModeMessage(id, data, sender, handled) ||
            HandleLibraryMaintenanceMessage(id, data, sender, handled))
            return handled;
        return false;
    }
    }
}

bool RIdavezu::HandleScreenMessage(int32_t id, void* data, void* sender, bool& handled)
{
    CGUILayoutManager* layout = gGUILayoutManager;
    switch (id) {
    case kConfig:
        // Non-null data opens the setup screen, null data goes back to the main screen.
        SendInternalMessage(data ? kSetupScreen : kMainScreen, MessageData(1), this);
        handled = false;
        return true;
    case kReturnFromSetupScreen:
        if (layout && (layout->GetCurrentScreen() & 2)) {
            // The button goes off first, then kConfig is sent with null data, which the case above
            // turns into kMainScreen.
            layout->SetButtonState(u"Vadadur Button", false);
            SendInternalMessage(kConfig, nullptr, this);
        }
        handled = true;
        return true;
    case kPongExit:
        SendInternalMessage(kMainScreen, MessageData(1), this);
        SetButtonOn(u"Pong Exit Button", false);
        handled = false;
        return true;
    case kHelp:
        ApplyToolTipSwitch();
        handled = false;
        return true;
    case kMinimize:
        // The message counts only while the button is on, and the button is switched off at the
        // end, so the same message arriving with the button off does nothing.
        if (IsButtonOn(u"Minimize Button")) {
            if (m_view.minimise)
                m_view.minimise();
            SetFullScreenFlag(m_fullScreen);
            SetButtonOn(u"Minimize Button", false);
        }
        handled = false;
        return true;
    case kWindow:
        if (IsButtonOn(u"Window Button")) {
            if (m_view.restore)
                m_view.restore();
            SetButtonOn(u"Window Button", false);
        }
        handled = false;
        return true;
    case kRefreshRateSlider:
        // The slider's value is not read: the GUI always runs at 60 Hz.
        if (m_view.setFrameRate)
            m_view.setFrameRate(60);
        handled = false;
        return true;
    case kBroadcastControlChangeForGUIElement:
        // The sender must really be a CGUIElement, as the cast from void* cannot check it. The
        // element's own event is then sent with the same data and the element as sender, as though
        // it had raised the event itself.
        if (auto* element = static_cast<CGUIElement*>(sender))
            SendInternalMessage(element->GetEvent(0), data, element);
        handled = true;
        return true;
    default:
        return false;
    }
}

// The deck messages that reach the small operations: the loop panel, the
// play direction buttons, the next song on a vinyl flip, the range buttons,
// the velocity sliders and the controller's prepare button.
bool RIdavezu::HandleDeckMessage(int32_t id, void* data, void*, bool& handled)
{
    // For kUpdateLoopPanel and kVinylFlip the pointer itself carries the deck number and must not
    // be dereferenced. Other cases, such as kPollingTask and kQueryDeleteMode, take `data` as a
    // real address and leave `value` unused.
    const auto value = reinterpret_cast<intptr_t>(data);
    handled = false;
    switch (id) {
    case kUpdateLoopPanel:
        RefreshLoopPanel(static_cast<int32_t>(value));
        handled = true;
        return true;
    case kInternalModeA:
    case kInternalModeB: {
        const int32_t deck = id == kInternalModeA ? 0 : 1;
        // The deck changes mode before the two refreshes below, which also run when there is no
        // engine.
        if (gDeckManager)
            if (CTurntableDecoder* engine = gDeckManager->GetDecoder(deck))
                engine->SetInternalMode(true);
        RefreshPlayDirectionButtons(deck);
        RefreshLoopPanel(deck);
        return true;
    }
    case kVinylFlip:
        if (IsButtonOn(u"Next Song on Vinyl Flip"))
            LoadNextSongToDeck(static_cast<int32_t>(value));
        return true;
    case kPollingTask:
        RunPollingTask(static_cast<CPollingTask*>(data));
        return true;
    case kHalfVelocitySliderA:
    case kHalfVelocitySliderB: {
        const bool deckB = id == kHalfVelocitySliderB;
        auto* half = FindSlider(deckB ? u"Half Range Velocity Slider B" : u"Half Range Velocity Slider A");
        auto* velocity = FindSlider(deckB ? u"Velocity Slider B" : u"Velocity Slider A");
        if (half && velocity) {
            // The value is copied before the velocity slider's own event goes out: the event
            // carries null data, so a receiver can learn the new speed only from the slider passed
            // as sender. The deck sync comes last. If either slider is absent nothing moves, yet
            // the message still counts as handled.
            velocity->SetValue(half->GetValue());
            SendInternalMessage(velocity->GetEvent(0), nullptr, velocity);
            SyncVelocitySliderToDeck(deckB ? 1 : 0);
        }
        handled = true;
        return true;
    }
    case kQueryDeleteMode:
        // The library may change unless "Protect Library Button" is on.
        if (!data)
            return false;
        *static_cast<uint8_t*>(data) = IsButtonOn(u"Protect Library Button") ? 0 : 1;
        handled = true; // the asker takes an unanswered question as allowed
        return true;
    case kShowCtrlDeleteMessage:
        ShowStatusBarMessage(u"Press ctrl-delete to delete");
        handled = true;
        return true;
    case kShowProtectLibraryMessage:
        ShowStatusBarMessage(u"You cannot edit or delete while 'protect library' is on");
        handled = true;
        return true;
    case kAddCrate:
        if (IsButtonOn(u"Add Crate Button")) {
            // Switched off before the crate is made, so a repeat of the message meanwhile does not
            // make a second one.
            SetButtonOn(u"Add Crate Button", false);
            if (CCrateManager* crates = GetCrateManager())
                crates->NewCrate(false);
            // Posted rather than sent, so listeners hear of the change after this handler is done.
            // It goes out even when there is no crate manager.
            PostInternalMessage(kChangedCrates, nullptr, nullptr);
        }
        return false;
    case kAddSmartCrate:
        // The smart crate manager's editor opens for a new smart crate.
        if (IsButtonOn(u"Add Smart Crate Button")) {
            SetButtonOn(u"Add Smart Crate Button", false);
            SendInternalMessage(kSmartCratePopup, nullptr, nullptr);
        }
        return false;
    case kShowSmartCrateEditButton:
        // The edit button takes presses only while a smart crate is selected.
        if (CGUIButton* edit = FindButton(u"Edit Smart Crate Button"))
            edit->SetDisabled(data == nullptr);
        return false;
    case kCheckForUpdates:
        if (data)
            OpenUpdatePage();
        return true;
    default:
        // Relies on the order of the message ids: the range ids must be one unbroken run from
        // kRangeHalfA to kRangeTwoB, with deck A's before kRangeHalfB and deck B's from there on.
        // An unrelated id placed inside the run would be taken for a range button.
        if (id >= kRangeHalfA && id <= kRangeTwoB) {
            SelectRange(id, id >= kRangeHalfB);
            return true;
        }
        return false;
    }
}

// The recording panel ("Recording Manager") takes the press: it starts a
// recording, or stops it and saves it under the save box's name (its own
// free name when the box is empty).
void RIdavezu::ToggleRecording() { SendInternalMessage(kToggleAudioRecord, nullptr, this); }

void RIdavezu::LoadRecordingToDeck(int32_t deck)
{
    if (!m_recordingManager)
        return;
    // The message is a toggle, so it may be sent only while a recording runs; otherwise it would
    // start one. The state is tested again afterwards, and the load is given up if the recording
    // did not stop.
    if (m_recordingManager->IsRecording())
        SendInternalMessage(kToggleAudioRecord, nullptr, this);
    if (m_recordingManager->IsRecording() || !gDeckManager)
        return;
    // Asked for only after the stop, when the recording has been saved under its name.
    const std::u16string path = m_recordingManager->GetRecordingName();
    if (path.empty())
        return;
    CDatabaseManager* database = GetDatabaseManager();
    // A song the database already knows is preferred, looked up by its normalised path; a new song
    // object is made only when there is none.
    CSongInfo* song = database ? database->FindSong(CDatabaseManager::NormalisePath(path)) : nullptr;
    if (!song)
        song = CreateSongInfoForPath(0, path.c_str(), false);
    if (!song)
        return;
    // This reference keeps the song alive during the load. It is dropped right after, so whatever
    // uses the song from then on must hold its own.
    song->AddRef();
    gDeckManager->LoadSongToDeck(deck, song);
    song->Release();
}

// The range step: the pressed range button is the deck's only lit one, the
// velocity slider spans its ratio +-16 % (a Ctrl-click returns to the
// ratio), the deck's speed follows and the fine slider is centred again.
void RIdavezu::SelectRange(int32_t id, bool deckB)
{
    // Must come first, because the ratio below is read from whichever button is lit after this
    // call. With none lit the ratio falls back to 1.0.
    SelectRangeButton(id, deckB);
    CGUIButton* lit = FindLitRangeButton(deckB);
    const float base = lit ? RangeButtonRatio(lit->GetEvent(0)) : 1.0f;
    CGUISlider* velocity = FindSlider(deckB ? u"Velocity Slider B" : u"Velocity Slider A");
    if (!velocity)
        return;
    // Clears the previous range's entry, so that a Ctrl-click cannot return to the old ratio.
    velocity->ClearCtrlClickValues();
    velocity->AddCtrlClickValue(0.5f, base);
    // The width scales with the ratio: 1.0 gives 0.84 to 1.16, while 0.5 gives 0.42 to 0.58.
    velocity->SetRange(base - base * 0.16f, base + base * 0.16f);
    PostInternalMessage(kVelocitySliderRangeChange, velocity, velocity);
    SendInternalMessage(deckB ? kVelocitySliderB : kVelocitySliderA, nullptr, this);
    // The fine slider stays inside its own range: centred on the new speed.
    if (CGUISlider* fine = FindSlider(deckB ? u"Fine Slider B" : u"Fine Slider A"))
        RecentreFineSlider(fine, deckB, velocity->GetValue());
}

// The periodic refresh of the polling tasks: a fine slider centred on its
// deck's speed, or the play direction buttons of a deck.
void RIdavezu::RunPollingTask(CPollingTask* task)
{
    if (!task)
        return;
    // Tasks are told apart by address alone. The null test above also keeps a null task from
    // matching a member that holds no task, and a task that matches none of the four is ignored.
    const bool fineA = task == m_fineSliderTaskA.get();
    const bool fineB = task == m_fineSliderTaskB.get();
    if (fineA || fineB) {
        CTurntableDecoder* engine = gDeckManager ? gDeckManager->GetDecoder(fineB ? 1 : 0) : nullptr;
        CGUISlider* fine = FindSlider(fineB ? u"Fine Slider B" : u"Fine Slider A");
        if (!engine || !fine)
            return;
        // The velocity is negative in reverse, so its size is taken to keep the range positive and
        // in order: -1.0 gives a speed of 1.0 and a range of 0.99 to 1.01.
        const auto speed = static_cast<float>(std::fabs(engine->GetVelocity()));
        (fineB ? m_fineValueB : m_fineValueA) = speed;
        fine->SetRange(speed - speed * 0.01f, speed + speed * 0.01f);
        PostInternalMessage(kVelocitySliderRangeChange, fine, fine);
        // Set after the range, so the value lands in the middle of the new range instead of being
        // put into the old one.
        fine->SetValue(speed);
    } else if (task == m_transportTaskA.get() || task == m_transportTaskB.get()) {
        const bool deckB = task == m_transportTaskB.get();
        CTurntableDecoder* engine = gDeckManager ? gDeckManager->GetDecoder(deckB ? 1 : 0) : nullptr;
        if (!engine || !gGUILayoutManager)
            return;
        // A stopped deck lights neither button; a running one lights exactly one of the two.
        const bool playing = !engine->IsStopped();
        const bool forward = engine->GetVelocity() > 0.0;
        gGUILayoutManager->SetButtonState(deckB ? u"Play Forward B" : u"Play Forward A", playing && forward);
        gGUILayoutManager->SetButtonState(deckB ? u"Play Reverse B" : u"Play Reverse A", playing && !forward);
    }
}

// The usual way out runs through several messages: kGotoExit presses the exit button and sends
// kExit, which opens the exit screen; there kExitYes or one of the backup answers sends
// kStartExiting, and that runs RunExitSequence. kForceExit takes a short cut to kExitYes. Most
// steps check that their button is on, so code that starts a step itself must switch the button on
// first.
bool RIdavezu::HandleExitMessage(int32_t id, void* data)
{
    CGUILayoutManager* layout = gGUILayoutManager;
    switch (id) {
    case kGotoExit:
        // The window's close button enters the way at the exit button; with
        // no exit screen to show, the program ends in order at once.
        if (!FindButton(u"Exit Button")) {
            HandleExitMessage(kForceExit, data);
            return false;
        }
        // Must precede kExit, whose handler ignores the message while this button is off.
        layout->SetButtonState(u"Exit Button", true);
        SendInternalMessage(kExit, data, this);
        return false;
    case kExit:
        // A press of EXIT (its release arrives with the button off).
        if (!IsButtonOn(u"Exit Button"))
            return false;
        CheckBackupReminder();
        // GetCurrentScreen counts from kAllScreens, so a screen message has kAllScreens subtracted
        // before the comparison; kExitNo adds it back to turn a screen into its message. From the
        // pong screen, EXIT leads only to the main screen.
        if (layout->GetCurrentScreen() == kPongScreen - kAllScreens)
            SendInternalMessage(kMainScreen, MessageData(1), this);
        else if (layout->GetCurrentScreen() != kExitScreen - kAllScreens)
            SendInternalMessage(kExitScreen, MessageData(1), this);
        layout->SetButtonState(u"Exit Button", false);
        return false;
    case kForceExit:
        // A signal or the end of the session: the exit sequence runs now,
        // through "Exit Yes" when the layout has it, else by itself.
        SetButtonOn(u"Exit Yes", true);
        SendInternalMessage(kExitYes, data, this);
        // kExitYes has been dealt with by the time the send returns. If the layout has "Exit Yes",
        // the sequence has already run and m_exiting is set; if not, kExitYes gave up at its
        // button test and the sequence is started here.
        if (!m_exiting)
            RunExitSequence();
        return false;
    case kExitYes: {
        if (!IsButtonOn(u"Exit Yes"))
            return false;
        if (CGUIButton* checkbox = FindButton(u"AutoBackup Checkbox")) {
            WriteSettingDword(u"Database_Backup", checkbox->IsOn() ? 1 : 0);
            // The backup must be requested before kStartExiting, because the whole exit sequence
            // runs inside that send.
            if (checkbox->IsOn())
                RequestLibraryBackup();
        }
        SendInternalMessage(kStartExiting, nullptr, this);
        return true;
    }
    case kExitNo:
        if (!layout || !IsButtonOn(u"Exit No"))
            return false;
        // Goes back to the screen shown before the exit screen, then releases both buttons so that
        // EXIT can be pressed afresh.
        SendInternalMessage(layout->GetPreviousScreen() + kAllScreens, MessageData(1), layout);
        layout->SetButtonState(u"Exit No", false);
        layout->SetButtonState(u"Exit Button", false);
        layout->RedrawElementByName(u"Exit Button");
        return false;
    case kAutoBackupYes:
        RequestLibraryBackup();
        SendInternalMessage(kStartExiting, nullptr, this);
        return true;
    case kAutoBackupNo:
        if (layout)
            layout->SetButtonState(u"AutoBackup No", true);
        SendInternalMessage(kStartExiting, nullptr, this);
        return true;
    case kAutoBackupCheckbox:
        return true;
    case kStartExiting:
        RunExitSequence();
        return true;
    default:
        return false;
    }
}

void RIdavezu::RunExitSequence()
{
    if (m_exiting)
        return;
    // Set before the first step, because steps can deliver messages, and another kStartExiting
    // among them would otherwise start the sequence inside itself. It is not cleared at the end,
    // so the sequence runs once.
    m_exiting = true;
    const ControllerPartCalls& parts = GetControllerPartCalls();
    // A step of another subsystem runs when that subsystem plugged it in.
    auto part = [](void (*call)()) {
        if (call)
            call();
    };
    TraceExitStep("1 stop input");
    // Input stops first, so that no new press starts work on decks and devices that the next steps
    // take down.
    if (m_view.stopInput)
        m_view.stopInput();
    TraceExitStep("2 stop file relocation");
    part(parts.stopFileRelocation);
    TraceExitStep("3 stop preview player");
    if (g_standalonePlayer)
        g_standalonePlayer->Stop();
    TraceExitStep("4 unload decks");
    if (gDeckManager)
        gDeckManager->EjectAllDecks();
    TraceExitStep("5 store and unload sample slots");
    part(parts.storeAndUnloadSampleSlots);
    TraceExitStep("6 controller lights off");
    part(parts.turnOffControllerOutputs);
    TraceExitStep("7 end history session");
    part(parts.endHistorySession);
    TraceExitStep("8 close controller devices");
    if (m_deviceLayer) {
        // Decks are marked inactive while the device layer still exists, and only then is the
        // layer destroyed. At most four decks are visited, and fewer if the manager has fewer: a
        // count of 2 visits decks 0 and 1.
        if (gDeckManager)
            for (int32_t deck = 0; deck < 4 && deck < gDeckManager->GetDeckCount(); ++deck)
                if (CTurntableDecoder* engine = gDeckManager->GetDecoder(deck))
                    engine->SetDeckActive(false);
        m_deviceLayer.reset();
    }
    TraceExitStep("9 unload decks again");
    // Empties any deck that was loaded again after step 4, while the controller devices were still
    // open.
    if (gDeckManager)
        gDeckManager->EjectAllDecks();
    TraceExitStep("10 finishing work");
    // Has to stay ahead of step 13, so that the remaining work still finds the song database
    // running.
    RunFinishingWork();
    TraceExitStep("11 detach overview builders");
    // Each filler lets go of its song before the database is shut down in step 13; decks without a
    // filler are skipped.
    if (gDeckManager)
        for (int32_t deck = 0; deck < 4; ++deck)
            if (IOverviewFiller* filler = gDeckManager->GetOverviewFiller(deck))
                filler->SetSong(nullptr);
    part(parts.detachOverviewBuilders);
    TraceExitStep("12 reset media crates");
    part(parts.resetMediaCrates);
    // The song database also closes its drives when the shutdown order
    // deletes it; a subsystem that plugs this step in closes them here.
    TraceExitStep("13 shut the song database down");
    part(parts.shutDownSongDatabase);
    TraceExitStep("14 store library window preferences");
    if (gGUILayoutManager)
        part(parts.saveLibraryWindowPreferences);
    TraceExitStep("15 shutdown");
    // Settings still waiting in the queue, including those changed by earlier steps, have to be
    // written before the shutdown call below.
    FlushQueuedSettings();
    // Set before the shutdown call, so that code run by that call already sees the exit as done.
    m_exitDone = true;
    if (m_view.shutdown)
        m_view.shutdown();
}

void RIdavezu::RunFinishingWork()
{
    // The window's width is its right edge minus its left: 100 and 1380 give 1280. Without a
    // layout manager or a known window rectangle, 1024 is used.
    const int32_t windowWidth = gGUILayoutManager && gGUILayoutManager->IsWindowRectSet()
                                    ? gGUILayoutManager->GetWindowRect().right - gGUILayoutManager->GetWindowRect().left
                                    : 1024;
    // The main loop does not run during the exit, so the display gets a task list of its own,
    // driven by the loop below.
    CTaskList local;
    auto display = std::make_unique<CExitProgressDisplay>(windowWidth);
    CObservedExitDisplay bar(*display);
    local.Add(display.get());
    // True means work is left. This first call also decides whether anything is shown: if it finds
    // nothing left to do, the exit goes on without drawing a box.
    if (RunFinishingTasks(display.get(), &bar)) {
        DrawExitScreenBoxOnMainLayer(windowWidth);
        // Taken after the first call and the drawing of the box, so neither counts towards the
        // limit.
        const uint32_t start = platform::GetMilliseconds();
        while (RunFinishingTasks(display.get(), &bar)) {
            local.RunHighestPriority();
            FlushDirtyRects();
            // The time is checked only between calls, so one long call to RunFinishingTasks is not
            // cut short. Even a limit of 0 lets one pass through the loop run.
            if (platform::GetMilliseconds() - start >= g_finishingTimeLimitMs) {
                std::fprintf(stderr, "exit: the finishing work did not end within %u ms; exiting without it\n",
                             g_finishingTimeLimitMs);
                break;
            }
            // Worker threads hand their progress over by posts.
            std::this_thread::sleep_for(std::chrono::milliseconds(kFinishingPauseMs));
            // Without this the posted progress would stay in the queue, as nothing else delivers
            // it here. Other posted messages arrive too and can reach HandleMessage in the middle
            // of the exit; m_exiting keeps them from starting the sequence again.
            DeliverPostedMessages();
        }
        // One more run of the display, so that progress reported since its last run still reaches
        // the screen.
        local.RunHighestPriority();
        FlushDirtyRects();
    }
    // The list holds a bare pointer while the unique_ptr owns the display. It must be taken off
    // the list before it is freed, or DeleteAll would meet a pointer to a display that is already
    // gone.
    local.Remove(display.get());
    display.reset();
    local.DeleteAll();
}
