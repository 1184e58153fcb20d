#pragma once

#include "core/BigRect.h"
#include "core/ControllerInput.h"
#include "core/ControllerParts.h"
#include "gui/screens/GUILayoutManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CSongListSource;
class CSongInfo;
class CGUIDragonDrop;
class CGUIInputRouter;
class CGUISlider;
class CGUIButton;
class CGUILibraryContainer;
class CMessageReceiver;
class CPollingTask;
class CRecordingManager;
class CTask;
class CTimedTextBuffer;

// RIdavezu: the application controller. It is created after the layout
// manager, puts the setup controls into their start state, and from then
// on carries the window's pointer and key input into the element tree
// (through the toolkit's input router), tells the layout manager which
// element each press hit, keeps the layout in step with the window's size
// and lets the toolkit copy its drawing to the window.
//
// It is the first receiver of every application message (kAllMessages):
// the screens, the window and the exit (RIdavezuMessages.cpp: EXIT shows the
// exit screen, "No" returns to the screen before it, "Yes" or a forced
// close runs the exit sequence, which stops the engine and the library in
// order, shows the finishing work's progress and hands over to the view's
// shutdown) and the small operations the view and the widgets call
// (RIdavezuOperations.cpp). Drag and drop and most deck messages come later.
//
// Diagnostics: with TARVEX_TRACE=1 the first full frame prints
// "first full frame: ..." on the standard error log; with
// TARVEX_DUMP_LAYOUT=path the element rectangles are written to the path
// at the first full frame and again after each SIGUSR1; with it, SIGUSR2
// (for the window tests only) repaints the whole window from the element
// tree, as a first frame would, and writes the dump once that repaint has
// been copied to the window.
//
// Threads: GUI thread only.
class RIdavezu final : public CControllerInput, public CLayoutControllerLink {
public:
    RIdavezu();
    ~RIdavezu() override;
    RIdavezu(const RIdavezu&) = delete;
    RIdavezu& operator=(const RIdavezu&) = delete;

    // The controller's instance, null before it is made and after.
    static RIdavezu* Instance();

    // The repeat of the fine-slider steps, per screen (none runs yet).
    void StopFineSliderRepeat(int32_t screen) override;
    void SetFineSliderRepeatActive(int32_t screen, bool on) override;
    // The value last sent with kDisplayOSButtons.
    bool SystemButtonsShown() const override { return m_systemButtons; }

    CGUIInputRouter& Router() { return *m_router; }

    // CControllerInput
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    void OnMouseUp(int32_t x, int32_t y) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnWheel(int32_t x, int32_t y, int32_t step) override;
    // Scroll-bar line steps (+8 / -8) for the element under the point,
    // which acts itself; false when nothing is there or it did nothing.
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) override;
    // Drags, from this window or another program: the element under the
    // point is highlighted, asked and dropped on. A drag that leaves the
    // window comes as OnDrop(null, 0, 0): the highlighted element gets its
    // leave and nothing is dropped.
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y);
    bool CanDrop(CGUIDragonDrop* payload, int32_t x, int32_t y);
    bool OnDrop(CGUIDragonDrop* payload, int32_t x, int32_t y);
    // A drag from another program: an empty payload of dropped paths stands
    // for it while it moves (its files are known only at the drop); its
    // leaving is OnDrop(null, 0, 0).
    void OnForeignDragOver(int32_t x, int32_t y) override;
    // A drag that began in the window offers its files (when it has any)
    // to other programs' windows under the pointer until the release.
    static void OfferDragToOtherPrograms(CGUIDragonDrop* payload);
    void OnForeignDragLeave() override;
    // The keyboard (RIdavezuKeys.cpp): a key press goes through the
    // shortcut stages (prompts, beat-grid edit, Ctrl+Shift, Shift+Alt, deck
    // keys, cue keys, sample player, cue points, tap tempo, Space,
    // recording, navigation) before the focused element gets it; releases
    // end what presses started; characters answer the prompts, carry the
    // Ctrl commands and are typed into the focus.
    bool OnKeyDown(uint32_t keyCode, uint16_t modifiers, bool repeat) override;
    bool OnKeyUp(uint32_t keyCode, uint16_t modifiers) override;
    void OnChar(char16_t character) override;
    // What the keys look at, read once per key.
    struct SKeySituation {
        int32_t screen = 1;      // the layout manager's current screen (1 main, 4 exit, 5 firmware, 6 backup, 7 beta)
        int32_t hardwareId = 1;  // 1 no controller, 2 VCI-300, 3 NS7, 4 HC-X, 6 AHDX
        int32_t leftDeck = 0;
        int32_t rightDeck = 1;
        int32_t gridEditDeck = -1;
        int32_t tapTempoDeck = -1;
        bool shiftNeeded = true; // "Cue Keys Use Shift Button" (on when missing)
        bool textInput = false;  // the focus takes text
        bool previewRunning = false;
        // The sample player exists and "Enable Sample Player Plugin Button"
        // is on: Z X C V B N are its slots.
        bool samplePlayerKeys = false;
        // A recording runs and the recording panel (or an element in it)
        // has the focus: Shift or Ctrl with Left / Right loads it.
        bool recordingFocused = false;
        enum EDeckMode : int32_t { kNoDeck, kAbsolute, kRelative, kInternal };
        EDeckMode deckModes[4] = {kInternal, kInternal, kInternal, kInternal};
        bool IsInternal(int32_t deck) const { return deck >= 0 && deck < 4 && deckModes[deck] == kInternal; }
        bool IsRelative(int32_t deck) const { return deck >= 0 && deck < 4 && deckModes[deck] == kRelative; }
        bool IsPlayable(int32_t deck) const { return IsInternal(deck) || IsRelative(deck); }
    };
    // Tests: the situation to use instead of the program's (null: the
    // program's again).
    static void SetKeySituationSourceForTesting(std::function<SKeySituation()> source);
    // The drag element, else the focused element (when visible), gets the
    // key with the typed text; false when neither takes it.
    bool DispatchKeyToFocus(uint32_t key, uint16_t modifiers);
    bool DispatchKeyUpToFocus(uint32_t key, uint16_t modifiers);
    // A folder dropped on the window is imported into the library
    // (app/RIdavezuDrop.cpp); all the paths, as one payload, are dropped
    // where the pointer is (a deck there loads the first audio file).
    void OnFilesDropped(const std::vector<std::u16string>& paths) override;
    void OnFilesDroppedAt(const std::vector<std::u16string>& paths, int32_t x, int32_t y) override;
    // Ignored once the exit sequence has started.
    void SetTooltipsAllowed(bool allowed) override;
    bool TooltipsAllowed() const { return m_tooltipsAllowed; }
    // Enables tool tips exactly while "Help Button" is on and they are
    // allowed (nothing without the button or the tool-tip manager).
    void ApplyToolTipSwitch();
    bool ExitDone() const override { return m_exitDone; }
    bool HandleMessage(int32_t id, void* data, void* sender) override;
    void SetViewCallbacks(ControllerViewCallbacks callbacks) override { m_view = std::move(callbacks); }
    void SetFullScreen(bool fullScreen) override { SetFullScreenFlag(fullScreen); }

    bool IsExiting() const { return m_exiting; }

    // The exit sequence (kStartExiting): runs once; later calls do nothing.
    void RunExitSequence();
    // How long the finishing work may take before the exit goes on without
    // it (tests shorten it).
    static void SetFinishingTimeLimit(uint32_t ms);
    // Tests: told every progress value the exit display is given.
    static void SetExitProgressObserver(void (*observer)(float progress));

    // ---- small operations ----
    // The playable song before (never wrapping) or after (wrapping, each row
    // tried once) the deck's song in the list it came from (else the main
    // library's list), loaded onto the deck; null when none loaded. Next
    // also asks the visible lists to redraw.
    CSongInfo* LoadPreviousSongToDeck(int32_t deck);
    CSongInfo* LoadNextSongToDeck(int32_t deck);
    // The backup reminder: with drives whose library backup is overdue,
    // the reminder text goes to the auto-backup prompt and the prompt opens.
    void CheckBackupReminder();
    // Marks the overdue drives for a backup at exit.
    void RequestLibraryBackup();
    // Where the overdue drives' names come from (the song database; none
    // until it exists).
    static void SetOverdueBackupSource(std::vector<std::u16string> (*source)());
    void ShowPowerWarning(bool onBattery, int batteryPercent) override;
    bool OnBattery() const { return m_onBattery; }
    void SetFullScreenFlag(bool flag);
    // Centres a fine slider's range on |value| (±1 %), keeping the user's
    // offset from the centre while the fine slider is the active one.
    void RecentreFineSlider(CGUISlider* slider, bool deckB, float value);
    float FineValue(bool deckB) const { return deckB ? m_fineValueB : m_fineValueA; }
    void SetFineSliderActive(bool active) { m_fineSliderActive = active; }
    bool InputReversed() const { return m_inputReversed; }
    CTimedTextBuffer* TypeAhead() { return m_typeAhead.get(); }
    // The setup screen's start: MIDI assign off, the MIDI tab hidden, the
    // vinyl control tab shown.
    void ResetSetupPanel();
    // "Firmware Version" shows the version in hexadecimal ("0x%08x"), or
    // nothing for 0 while no controller reported one.
    void ShowFirmwareVersion(uint32_t version);
    bool FineSliderRepeatActive() const;
    // The deck's velocity slider shows |speed| (redrawn at once when it
    // changed).
    void SyncVelocitySliderToDeck(int32_t deck);
    // "Play Reverse" / "Play Forward" of deck 0 or 1 light by the direction
    // of the velocity slider (else the engine's speed) while the deck plays.
    void RefreshPlayDirectionButtons(int32_t deck);
    // The loop panel of a deck (deck 0 the " A" elements, others " B"):
    // kLoopActiveA/B posted, the loop slot digits, the loop, loop-adjust and
    // lock buttons lit and blinking by the engine's loop state.
    void RefreshLoopPanel(int32_t deck);
    // The first lit range button of deck A or B, null when none.
    CGUIButton* FindLitRangeButton(bool deckB) const;
    // The waveform area on the main screen with a controller connected,
    // else the empty rectangle (top -1, bottom 0, left -1, right 0).
    CBigRect GetBufferDrawTaskRect() const;
    // On the main screen with "Main Library": the selection joins the
    // prepare list (Ctrl+P to the focus) and "Prepare Button" blinks.
    void AddSelectionToPrepare();
    // The preview's overview builder takes deck 0's song.
    void StartPreviewOverview();
    // The device layer's kind is 1, 4 or 6.
    bool IsZQ1Connected() const;
    bool IsTTM57ZQConnected() const;
    bool IsZQ3Connected() const;
    const char16_t* GetConnectedHardwareName() const;
    CControllerDeviceLayer* DeviceLayer() const { return m_deviceLayer.get(); }
    CRecordingManager* RecordingManager() const { return m_recordingManager.get(); }
    // Presses the recording panel's record button (kToggleAudioRecord): it
    // starts a recording, or stops it and saves it under the save box's
    // name, or its own free name when the box is empty.
    void ToggleRecording();
    // Ends a running recording (saved under its own name, as the toggle
    // does), then loads the saved recording onto the deck.
    void LoadRecordingToDeck(int32_t deck);

    // What construction and destruction did, in order: "8 batch analyser",
    // "10 status progress bar: not plugged in", "~2 overview builders" ...
    // (also on the standard error log with TARVEX_TRACE=1).
    static const std::vector<std::string>& StepTrace();

    // The vinyl start offset of the coarse (minutes) and fine (seconds)
    // knobs: the coarse part in whole 1.8 s turns of a 33 1/3 rpm record;
    // and its text "%02d:%04.1f" (minutes, seconds to a tenth).
    static double VinylStartOffset(float coarseMinutes, float fineSeconds);
    static std::u16string VinylStartOffsetText(float coarseMinutes, float fineSeconds);
    // A noise floor estimate (linear) on a slider of low..high dB: 20 log10
    // of it, clamped; no estimate (0) is the slider's lowest value.
    static float NoiseFloorSliderValue(float estimate, float low, float high);

private:
    SKeySituation ReadKeySituation() const;
    void RepairFocus();
    int32_t KeyStage1Prompts(uint32_t key, const SKeySituation& at);
    int32_t KeyStage2GridEdit(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at);
    int32_t KeyStagesModifiers(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at);
    int32_t KeyStagesDecks(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at);
    int32_t KeyStagesTempoAndSpace(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at);
    bool KeyStageNavigation(uint32_t key, uint16_t modifiers, const SKeySituation& at);
    void SendCueButton(int32_t deck, bool released, const SKeySituation& at);
    void CycleGridEdit(int32_t decks, const SKeySituation& at);

    // The dropped files as one payload of dropped paths, dropped at (x, y)
    // when the point is known; folders among them are imported.
    void DropFiles(const std::vector<std::u16string>& paths, const int32_t* x, const int32_t* y);
    void ListenOnTheBus();
    // Construction and destruction, step by step (RIdavezuConstruction.cpp).
    void BuildInOrder(const CBigRect& guiRect);
    void ApplyStartControls(CGUILayoutManager& layout);
    void TearDownInOrder();
    void Step(const char* step);
    void PartStep(const char* step, EControllerPart part);
    void PartTeardown(const char* step, EControllerPart part);
    bool HandleDeckMessage(int32_t id, void* data, void* sender, bool& handled);
    // The deck buttons and sliders (RIdavezuDeckControls.cpp).
    bool HandleTransportMessage(int32_t id, void* data, void* sender, bool& handled);
    bool HandleSpeedMessage(int32_t id, void* data, void* sender, bool& handled);
    bool IsDeckEngine(const void* sender) const;
    void RefreshDeckButtons(int32_t deck);
    void ContinuePlay(int32_t deck);
    void PlayInDirection(int32_t deck, bool reverseButton);
    void ReverseInputControls();
    void VelocitySliderStep(int32_t deck);
    void FineSliderStep(int32_t deck);
    void SelectRange(int32_t id, bool deckB);
    void RunPollingTask(CPollingTask* task);
    bool HandleExitMessage(int32_t id, void* data);
    // The controller's library navigation, load and cue messages
    // (RIdavezuNavigation.cpp).
    bool HandleNavigationMessage(int32_t id, void* data, void* sender, bool& handled);
    // The library browser's modes, panels and focus (RIdavezuLibraryModes.cpp).
    bool HandleLibraryModeMessage(int32_t id, void* data, void* sender, bool& handled);
    // Songs released before they leave the library
    // (RIdavezuLibraryMaintenance.cpp).
    bool HandleLibraryMaintenanceMessage(int32_t id, void* data, void* sender, bool& handled);
    bool HandleScreenMessage(int32_t id, void* data, void* sender, bool& handled);
    // The setup screen's options and settings (RIdavezuSetup.cpp).
    bool HandleSetupMessage(int32_t id, void* data, void* sender, bool& handled);
    // The library area's panels and navigation from the bus.
    void HandleLibraryAreaMessage(CGUILibraryContainer& area, int32_t id, void* data);
    void ApplyVinylStartOffset();
    // The deck's noise floor slider shows its engine's estimate in dB.
    void ShowNoiseFloor(int32_t deck);
    void ApplyLatency();
    // The sound interface's input level from the LINE and PHONO buttons.
    void SetInputLevel(bool phono);
    // The rows of the other audio interface take room only while it is
    // connected; its sample player window closes when it goes.
    void ShowAudioInterfaceRows(bool connected);
    void RunFinishingWork();
    bool Press(int32_t x, int32_t y, uint16_t modifiers, bool doubleClick);
    bool InsideWindow(int32_t x, int32_t y) const;
    bool Scroll(int32_t x, int32_t y, int32_t amount, bool horizontal);
    CSongListSource* DeckSourceList(int32_t deck) const;

    std::unique_ptr<CGUIInputRouter> m_router;
    std::unique_ptr<CTask> m_firstFrameWatch;
    std::unique_ptr<CMessageReceiver> m_busMessages; // the bus ids HandleMessage answers
    std::unique_ptr<CTimedTextBuffer> m_typeAhead;
    std::unique_ptr<CPollingTask> m_fineSliderTaskA;
    std::unique_ptr<CPollingTask> m_fineSliderTaskB;
    std::unique_ptr<CPollingTask> m_transportTaskA;
    std::unique_ptr<CPollingTask> m_transportTaskB;
    std::unique_ptr<CControllerDeviceLayer> m_deviceLayer;
    std::unique_ptr<CRecordingManager> m_recordingManager;
    SAnalysisBufferParameters m_analysisParameters;
    ControllerViewCallbacks m_view;
    float m_fineValueA = 0.0f;
    float m_fineValueB = 0.0f;
    uint16_t m_modifiers = 0;
    bool m_systemButtons = false;
    bool m_tooltipsAllowed = true;
    bool m_fullScreen = false;
    bool m_onBattery = false;
    bool m_fineSliderActive = false;
    // Whether the two hardware decks swap roles ("Reverse Input Control");
    // kept here until the device layer holds its deck engines.
    bool m_inputReversed = false;
    bool m_exiting = false;
    bool m_exitDone = false;
};

// The noise floor of the timecode decks: level trunc(10^-2.4 x 32768) =
// 130, its dB (about -48.03) and the engines' threshold 130 x 130.
struct NoiseFloor {
    int32_t level = 0;
    float decibels = 0.0f;
    double threshold = 0.0;
};
NoiseFloor DeckNoiseFloor();

// Presses a button with `first` (its on state, then its default event with
// `first` as data and the button as sender) and leaves it at `final`.
void PressButtonAndNotify(CGUIButton* button, bool first, bool final);

// The reminder of overdue library backups for the drives' display names:
// empty without names.
std::u16string BackupReminderText(const std::vector<std::u16string>& driveNames);
// The braking time of "Braking Knob" at a value 0..1: v^2.5849626 x 30 +
// 0.001 seconds (0.001 to 30.001).
double BrakingSeconds(float knobValue);
// The speed ratio of a range button's event (1.0 for any other event).
float RangeButtonRatio(int32_t eventId);
// The deck's engine modes (false without a deck manager or engine).
bool IsDeckInAbsoluteMode(int32_t deck);
bool IsDeckInRelativeMode(int32_t deck);
bool IsDeckInInternalMode(int32_t deck);
// The connected controller's name by the device kind, null for another.
const char16_t* GetConnectedHardwareName(int32_t deviceKind);
// Lights the range button of `eventId` among the five of deck A or B and
// turns the other four off (all five off for an event that is none of
// them); nothing unless all five exist.
void SelectRangeButton(int32_t eventId, bool deckB);
// The same over the five buttons of one deck, in the order Half, 3345,
// One, 4533, Two.
void SetRangeButtons(int32_t eventId, bool deckB, CGUIButton* const (&buttons)[5]);

// Plugs the controller's creation and deletion into the start-up and
// shutdown order (EGlobalStep::ApplicationController).
void InstallApplicationControllerHooks();
