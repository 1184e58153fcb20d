// The controller's construction and destruction, step by step in the order
// the program has always built them: the engine objects, the parts other
// subsystems plug in (core/ControllerParts.h), the setup controls wired to
// the stored settings and the messages that put the screen in its first
// state.
#include "app/RIdavezu.h"

#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "audio/dsp/Fft.h"
#include "core/BigRect.h"
#include "core/ControllerParts.h"
#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/PollingTask.h"
#include "core/SettingsStore.h"
#include "core/TimedTextBuffer.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "gui/library/panels/GUIRecordingManager.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "platform/AudioStream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kDefaultUSBBufferSamples = 512.0f;
constexpr int32_t kStartLibraryFontSize = 18;
constexpr int kFftExponents[] = {9, 11}; // 512 and 2048 points

// Filled by Step during construction and teardown alike, and emptied only when the next build
// starts, so after an exit it still holds the build steps followed by the "~" steps. It lives
// outside the object, so StepTrace can be read when no controller exists.
std::vector<std::string> g_stepTrace;

// The variable is read again at each step and must be exactly "1"; any other value, such as
// "true", leaves the log quiet.
bool StepTraceEnabled()
{
    const char* trace = std::getenv("TARVEX_TRACE");
    return trace && std::strcmp(trace, "1") == 0;
}

// The least device layer: no devices and no thread, until the device
// layer's subsystem plugs its own in.
class CLeastDeviceLayer final : public CControllerDeviceLayer {
public:
    uint32_t StoredFirmwareVersion() const override { return 0; }
    // Kind 0 is none of the kinds 1, 4 and 6 that the connection queries look for, so with this
    // layer no controller counts as connected.
    int32_t DeviceKind() const override { return 0; }
    bool PhonoLevel() const override { return m_phono; }
    void SetPhonoInputLevel(bool phono) override { m_phono = phono; }
    bool IsIORunning() const override { return false; }
    void StopIO() override {}

private:
    // Only remembered, with no hardware behind it. It starts false, so step 21 lights the line
    // button and leaves the phono button off.
    bool m_phono = false;
};

// A trigger-mode polling task: it sends kPollingTask with itself as data
// each time it is triggered.
std::unique_ptr<CPollingTask> MakeTriggerTask(const char16_t* name)
{
    auto task = std::make_unique<CPollingTask>(name);
    task->triggerEnabled = true;
    task->messageId = kPollingTask;
    // A raw pointer to the task itself. It stays valid when the unique_ptr is moved to its member,
    // because the heap object does not move, but it dangles once the task is freed; teardown
    // therefore stops each task before resetting it.
    task->messageData = task.get();
    return task;
}

// A single-choice menu drawn in the menu style, with its items all added
// selected and item 0 chosen, then its message sent.
void SetUpChoiceMenu(CGUILayoutManager& layout, const char16_t* id, std::initializer_list<const char16_t*> items,
                     int32_t message, RIdavezu* sender)
{
    auto* menu = layout.FindElementAs<CGUIPopupMenu>(id);
    if (!menu)
        return;
    menu->SetOneOnly(true);
    menu->SetRenderMode(0);
    // Emptying the menu first keeps items that the layout already gave it from showing up beside
    // the ones added here.
    menu->RemoveAllItems();
    for (const char16_t* item : items)
        menu->AddItem(item, true);
    // The choice is made before the message goes out, because the message carries no data: whoever
    // handles it has to find item 0 already selected.
    menu->SelectIndex(0);
    SendInternalMessage(message, nullptr, sender);
}

} // namespace

NoiseFloor DeckNoiseFloor()
{
    NoiseFloor floor;
    floor.level = static_cast<int32_t>(std::pow(10.0, -2.4) * 32768.0);
    // Taken from the truncated level, not from the exponent, so that all three fields describe the
    // same floor: 130 / 32768 gives about -48.03 dB where the untruncated figure would be -48. The
    // threshold follows as 130 x 130 = 16900.
    floor.decibels = 20.0f * std::log10(static_cast<float>(floor.level) / 32768.0f);
    floor.threshold = static_cast<double>(floor.level) * static_cast<double>(floor.level);
    return floor;
}

const std::vector<std::string>& RIdavezu::StepTrace() { return g_stepTrace; }

void RIdavezu::Step(const char* step)
{
    // The text is copied into the trace, so callers may pass a temporary string, as PartStep does.
    g_stepTrace.emplace_back(step);
    if (StepTraceEnabled())
        std::fprintf(stderr, "controller: %s\n", step);
}

void RIdavezu::PartStep(const char* step, EControllerPart part)
{
    // A part without a create hook is traced as "not plugged in" and skipped, so the build goes on
    // without it. Plugged-in parts receive m_analysisParameters, which is why step 3 has to come
    // before the first PartStep.
    const ControllerPartHooks& hooks = GetControllerPartHooks(part);
    if (!hooks.create) {
        Step((std::string(step) + ": not plugged in").c_str());
        return;
    }
    Step(step);
    hooks.create(m_analysisParameters);
}

void RIdavezu::PartTeardown(const char* step, EControllerPart part)
{
    const ControllerPartHooks& hooks = GetControllerPartHooks(part);
    // Unlike PartStep, a missing hook leaves no line in the trace. Only the destroy hook is looked
    // at, not whether the part was created, so the hook itself has to cope with a part that was
    // never built.
    if (!hooks.destroy)
        return;
    Step(step);
    hooks.destroy();
}

void RIdavezu::BuildInOrder(const CBigRect& guiRect)
{
    g_stepTrace.clear();
    // May be null: the steps below that use the layout test it first, so the engine objects are
    // built even without a screen.
    CGUILayoutManager* layout = gGUILayoutManager;

    Step("1 global controller");
    m_exiting = false;
    Step("2 FFT tables");
    for (int exponent : kFftExponents)
        FftInitTables(exponent);
    Step("3 analysis buffer parameters");
    m_analysisParameters = SAnalysisBufferParameters{};
    Step("4 first receiver of every message");
    // Registered before the start messages sent further down, since the controller answers many of
    // them itself. Teardown undoes this as its very last step.
    ListenOnTheBus();
    Step("5 fields");
    m_fullScreen = m_exitDone = m_onBattery = m_fineSliderActive = false;
    m_fineValueA = m_fineValueB = 0.0f;
    Step("6 library font size");
    SetLibraryFontSize(kStartLibraryFontSize);
    Step("7 polling tasks");
    m_fineSliderTaskA = MakeTriggerTask(u"Fine slider A");
    m_fineSliderTaskB = MakeTriggerTask(u"Fine slider B");
    m_transportTaskA = MakeTriggerTask(u"Transport A");
    m_transportTaskB = MakeTriggerTask(u"Transport B");
    PartStep("8 batch analyser", EControllerPart::BatchAnalyser);
    Step("9 firmware version");
    ShowFirmwareVersion(0);
    PartStep("10 status progress bar", EControllerPart::StatusProgressBar);
    PartStep("11 BPM graph", EControllerPart::BPMGraph);
    Step("12 preview player");
    // Only created here; its Start waits for step 17, when a device layer exists.
    CreateStandalonePlayer(gDeckManager);
    // Callbacks that the view handed over before this point are lost for these two, so
    // SetViewCallbacks has to come after the build.
    m_view.stopInput = nullptr;
    m_view.shutdown = nullptr;
    Step("13 type-ahead buffer");
    m_typeAhead = std::make_unique<CTimedTextBuffer>();
    PartStep("14 overview builders", EControllerPart::OverviewBuilders);
    PartStep("15 preview overview builder", EControllerPart::PreviewOverviewBuilder);
    PartStep("16 batch analyser panel", EControllerPart::BatchAnalyserPanel);

    Step("17 device layer");
    {
        // The sound library stays loaded for the life of the process: ALSA
        // reads its configuration once per load, and the plugins it loads
        // keep caches that unloading would leave behind under no name. The
        // program loads it after its first frame (the load keeps its own
        // user); the preview player's output waits for it.
        if (!platform::AudioLoadDeferred()) {
            static const bool kAudioLoaded = platform::InitializeAudio();
            (void)kAudioLoaded;
        }
        auto factory = GetControllerDeviceLayerFactory();
        // The least layer stands in only when no factory is plugged in. A factory that returns
        // null leaves m_deviceLayer null, and then the preview player is not started, the input
        // level buttons stay as they are and no recording manager is made.
        m_deviceLayer = factory ? factory() : std::make_unique<CLeastDeviceLayer>();
        if (m_deviceLayer) {
            if (g_standalonePlayer)
                g_standalonePlayer->Start();
            SendInternalMessage(kDisconnectedMode, MessageData(1), nullptr);
        }
    }
    PartStep("18 dropout indicator", EControllerPart::DropoutIndicator);

    Step("19 sound interface buffer");
    // 512 samples unless another size was stored (the slider's range bounds
    // what it shows).
    if (auto* slider = layout ? layout->FindElementAs<CGUISlider>(u"USB Buffer Slider") : nullptr) {
        slider->SetValue(kDefaultUSBBufferSamples);
        uint32_t stored = 0;
        // The default of 512 is already on the slider, so a failed read simply leaves it there;
        // the 0 in `stored` is never shown for a missing setting.
        if (ReadSettingDword(u"Audio_Buffer_Size_Samples", stored))
            slider->SetValue(static_cast<float>(stored));
        // Sent once the slider has its final value, whether default or stored. Without the slider
        // no latency message goes out at all.
        SendInternalMessage(kApplyLatency, MessageData(1), this);
    }
    Step("20 setup panel");
    ResetSetupPanel();
    Step("21 input level buttons");
    if (layout && m_deviceLayer) {
        const bool phono = m_deviceLayer->PhonoLevel();
        // The two buttons are set as opposites from one value, so exactly one of them is lit when
        // both exist.
        if (auto* line = layout->FindElementAs<CGUIButton>(u"Line Input Level Button"))
            line->SetOn(!phono);
        if (auto* button = layout->FindElementAs<CGUIButton>(u"Phono Input Level Button"))
            button->SetOn(phono);
    }
    PartStep("22 calibrators", EControllerPart::Calibrators);
    Step("23 recording manager and native mixer");
    // Without a device layer nothing is recorded.
    if (m_deviceLayer)
        m_recordingManager = std::make_unique<CRecordingManager>();
    // The mixer is created before the recorder is attached to the inputs. The recorder may be null
    // here, and the mixer gets a null sample player source when there is no sample player manager.
    CreateNativeMixer(gDeckManager, gSamplePlayerManager ? gSamplePlayerManager->GetBusSource() : nullptr);
    AttachRecordingManagerToInputs(m_recordingManager.get());
    // The recording panel takes the recorder and records its source.
    if (auto* panel = layout ? layout->FindElementAs<CGUIRecordingManager>(u"Recording Manager") : nullptr) {
        // The panel gets a plain pointer while m_recordingManager keeps ownership, so teardown
        // must take it back before the recorder is freed. The record source is applied afterwards,
        // when the panel knows its recorder.
        panel->SetRecorder(m_recordingManager.get());
        panel->ApplyRecordSource();
    }
    PartStep("24 recorder panel", EControllerPart::RecorderPanel);
    PartStep("25 deck elements", EControllerPart::DeckElements);

    Step("26 setup controls");
    if (layout)
        layout->InitSetupControls();
    PartStep("27 loop slot digits", EControllerPart::LoopSlotDigits);
    Step("28 auto-loop panels");
    for (int32_t message : {kAutoLoopPanelA, kAutoLoopPanelB, kAutoLoopPanelC, kAutoLoopPanelD})
        SendInternalMessage(message, nullptr, this);
    PartStep("29 tempo display", EControllerPart::TempoDisplay);
    Step("30 keyboard focus list");
    if (layout && gKeyboardFocusManager)
        if (CGUIElement* search = layout->FindElement(u"Search Edit Box"))
            gKeyboardFocusManager->AddElement(search, false);
    Step("31 system buttons");
    // Step 5 cleared m_fullScreen, so this sends 0 unless something handled since then has set the
    // flag.
    SendInternalMessage(kDisplayOSButtons, MessageData(m_fullScreen ? 1 : 0), layout);

    if (layout)
        ApplyStartControls(*layout);

    Step("40 noise floor");
    {
        const NoiseFloor floor = DeckNoiseFloor();
        for (int32_t deck : {0, 1}) {
            // A deck without an engine is skipped entirely, its slider included.
            if (!gDeckManager || !gDeckManager->GetDecoder(deck))
                continue;
            // The hook is optional: when it is not plugged in, the slider still moves to about
            // -48.03 dB.
            if (GetControllerPartCalls().applyNoiseFloor)
                GetControllerPartCalls().applyNoiseFloor(deck, floor.decibels, floor.threshold);
            if (auto* slider = layout ? layout->FindElementAs<CGUISlider>(deck == 0 ? u"Noise Floor Slider A"
                                                                                    : u"Noise Floor Slider B")
                                      : nullptr)
                slider->SetValue(floor.decibels);
        }
    }
    PartStep("41 MIDI presets list", EControllerPart::MIDIPresetsList);
    Step("42 MIDI panel and search menu");
    SendInternalMessage(kShowMIDIPanel, nullptr, this);
    SendInternalMessage(kSearchMenu, nullptr, this);
    Step("43 keyboard focus");
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->ResetKeyboardFocus();
    Step("44 setup panel");
    // Repeats step 20, because the setup controls have been initialised and kShowMIDIPanel has
    // been sent since. The setup screen so ends on the vinyl control tab with the MIDI tab hidden,
    // whatever those steps changed.
    ResetSetupPanel();
    Step("45 main screen");
    // The same rectangle is set before and after kMainScreen: the screen opens at the window's
    // size, and the layout ends with guiRect even if the switch altered it.
    if (layout)
        layout->SetWindowRect(guiRect);
    SendInternalMessage(kMainScreen, MessageData(1), this);
    if (layout)
        layout->SetWindowRect(guiRect);
    PartStep("46 auto-loop managers", EControllerPart::AutoLoopManagers);
    Step("47 deck modes and library panels");
    SendInternalMessage(kInternalModeA, MessageData(1), nullptr);
    SendInternalMessage(kInternalModeB, MessageData(1), nullptr);
    if (layout)
        layout->SetButtonState(u"Crates Button", true);
    SendInternalMessage(kPlaylistsMode, MessageData(1), nullptr);
    if (layout)
        layout->SetButtonState(u"Library Setup Button", true);
    // Sent after kPlaylistsMode, so the library tab has the last word on what the library area
    // shows.
    SendInternalMessage(kLibraryTab, nullptr, nullptr);
    PartStep("48 routing menus", EControllerPart::RoutingMenus);
}

// Steps 32 to 39: the setup controls read from the stored settings and the
// menus of the recording panel.
void RIdavezu::ApplyStartControls(CGUILayoutManager& layout)
{
    Step("32 balance knobs");
    // Centred only when the layout has all four.
    CGUIKnob* balance[4] = {layout.FindElementAs<CGUIKnob>(u"KnobLRBalanceA"),
                            layout.FindElementAs<CGUIKnob>(u"KnobLRBalanceB"),
                            layout.FindElementAs<CGUIKnob>(u"KnobMSBalanceA"),
                            layout.FindElementAs<CGUIKnob>(u"KnobMSBalanceB")};
    if (balance[0] && balance[1] && balance[2] && balance[3]) {
        for (CGUIKnob* knob : balance)
            knob->SetPosition(0.0f);
        // A second loop, so all four knobs already stand at the centre when the first message is
        // handled.
        for (int32_t message : {kLRBalanceA, kLRBalanceB, kMSBalanceA, kMSBalanceB})
            SendInternalMessage(message, nullptr, this);
    }

    Step("33 auto gain");
    if (auto* button = layout.FindElementAs<CGUIButton>(u"Use Auto Gain Button")) {
        // The value used when nothing is stored: auto gain starts switched on.
        uint32_t autoGain = 1;
        ReadSettingDword(u"Audio_Autogain_On", autoGain);
        button->SetOn(autoGain != 0);
        // The stored number itself is sent, not the button's state: a stored 5 lights the button
        // and arrives as 5.
        SendInternalMessage(kUseAutoGainButton, MessageData(static_cast<intptr_t>(autoGain)), this);
    }
    Step("34 resampler");
    if (auto* button = layout.FindElementAs<CGUIButton>(u"Hi-Quality Resampler Button")) {
        button->SetOn(true);
        SendInternalMessage(button->GetEvent(0), MessageData(1), this);
    }
    Step("35 auto gain target");
    if (auto* menu = layout.FindElementAs<CGUIPopupMenu>(u"Auto Gain Target")) {
        // Without a stored choice the fourth item is selected, as items count from 0.
        uint32_t target = 3;
        ReadSettingDword(u"Audio_Autogain_Value", target);
        menu->SelectIndex(static_cast<int32_t>(target));
        SendInternalMessage(menu->GetEvent(0), nullptr, this);
    }
    Step("36 record format");
    SetUpChoiceMenu(layout, u"Record Format", {u"AIFF", u"WAVE"}, kRecordFormatMenu, this);
    Step("37 record bit depth");
    SetUpChoiceMenu(layout, u"Record Bit Depth", {u"16 Bit", u"24 Bit"}, kRecordBitDepthMenu, this);
    Step("38 offline master gain");
    // The knob is touched only when its first event is the offline gain; a knob of this name wired
    // to something else keeps its position.
    if (auto* knob = layout.FindElementAs<CGUIKnob>(u"Offline Master Gain Knob"); knob && knob->GetEvent(0) == kOfflineMasterGain) {
        uint32_t stored = 0;
        // The setting holds the distance below the top in ten-thousandths: 0 gives 1.0, 2500 gives
        // 0.75 and 10000 gives 0.0, the centre. The cast to a signed number keeps a negative
        // setting negative, so it lands above 1.0 instead of far below. With nothing stored the
        // knob stays where the layout put it.
        if (ReadSettingDword(u"Offline_Gain", stored))
            knob->SetPosition(1.0f - static_cast<float>(static_cast<int32_t>(stored)) / 10000.0f);
        SendInternalMessage(kOfflineMasterGain, nullptr, this);
    }
    Step("39 album art and browse");
    if (layout.FindElement(u"Display Album Art Button"))
        SendInternalMessage(kToggleAlbumArt, nullptr, this);
    // Sends the button's present state rather than toggling it, so the deck album art starts out
    // matching the button.
    if (auto* button = layout.FindElementAs<CGUIButton>(u"Display Deck Album Art Button"))
        SendInternalMessage(kShowAlbumArt, MessageData(button->IsOn() ? 1 : 0), this);
    if (layout.FindElement(u"Browse Button"))
        SendInternalMessage(kBrowseToggle, nullptr, this);
}

void RIdavezu::TearDownInOrder()
{
    Step("~1 audio stream and preview player");
    // Sound stops first, while the mixer, the player and the recorder still exist; they are
    // destroyed only in later steps.
    if (g_nativeMixer)
        ShutdownAudio();
    if (g_standalonePlayer)
        g_standalonePlayer->Stop();
    PartTeardown("~2 overview builders", EControllerPart::OverviewBuilders);
    PartTeardown("~3 preview overview builder", EControllerPart::PreviewOverviewBuilder);
    PartTeardown("~4 auto-loop managers", EControllerPart::AutoLoopManagers);
    Step("~5 decks 0 and 1 inactive");
    if (gDeckManager)
        for (int32_t deck : {0, 1})
            if (CTurntableDecoder* engine = gDeckManager->GetDecoder(deck))
                engine->SetDeckActive(false);
    PartTeardown("~5 calibrators", EControllerPart::Calibrators);
    Step("~6 device layer I/O");
    // I/O is stopped while the layer is still whole; the layer itself goes in the next step, after
    // which DeviceLayer() returns null.
    if (m_deviceLayer && m_deviceLayer->IsIORunning())
        m_deviceLayer->StopIO();
    Step("~7 type-ahead buffer and device layer");
    m_typeAhead.reset();
    m_deviceLayer.reset();
    Step("~8 recording manager");
    // Looks up the layout manager afresh, as it may be gone by now. The panel and the mixer's
    // inputs both hold plain pointers to the recorder and must drop them before the reset below
    // frees it.
    if (gGUILayoutManager)
        if (auto* panel = gGUILayoutManager->FindElementAs<CGUIRecordingManager>(u"Recording Manager"))
            panel->SetRecorder(nullptr);
    if (g_nativeMixer)
        AttachRecordingManagerToInputs(nullptr);
    m_recordingManager.reset();
    PartTeardown("~8 batch analyser panel", EControllerPart::BatchAnalyserPanel);
    PartTeardown("~8 batch analyser", EControllerPart::BatchAnalyser);
    PartTeardown("~8 status progress bar", EControllerPart::StatusProgressBar);
    Step("~8 polling tasks");
    for (auto* task : {&m_fineSliderTaskA, &m_fineSliderTaskB, &m_transportTaskA, &m_transportTaskB}) {
        // Stopped before it is freed, because its message carries a pointer to the task.
        if (*task)
            (*task)->Stop();
        task->reset();
    }
    Step("~9 preview player and native mixer");
    DestroyStandalonePlayer();
    DestroyNativeMixer();
    Step("~10 FFT tables");
    // Built at step 2 ahead of the engine objects and freed after the player, the mixer and the
    // analyser are gone, so none of them outlives the tables.
    FftFreeTables();
    Step("~11 message registration");
    // Kept until last so that messages sent by the steps above can still reach the controller.
    m_busMessages.reset();
}
