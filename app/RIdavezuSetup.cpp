// The controller's answers to the setup screen: the vinyl start offset, the
// deck manager's loading options, temporary cue order, album art on the
// decks, auto gain, the sound interface's buffer size with its apply
// button, the preview player's gain, the MIDI send rate and the status
// bar text.
#include "app/RIdavezu.h"

#include "audio/NativeMixer.h"
#include "audio/StandalonePlayer.h"
#include "core/ApplicationOptions.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/ShellUtilities.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/panels/GUIRecordingManager.h"
#include "gui/deck/GUICalibrator.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "library/songs/OverviewFiller.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

namespace {

// A setup button's on state, or null when the layout has no such button.
const bool* ButtonState(const char16_t* id, bool& storage)
{
    // Returns a pointer to the caller's storage, so callers can test it for the button's presence
    // and then read their own variable. Storage is left untouched when the button is missing.
    CGUIButton* button = LayoutElement<CGUIButton>(id);
    if (!button)
        return nullptr;
    storage = button->IsOn();
    return &storage;
}

// Set-1 scan codes of the arrow keys.
constexpr uint32_t kUpArrowScanCode = 0x48;
constexpr uint32_t kDownArrowScanCode = 0x50;

// The engines of the two hardware decks: the deck manager's decks A and B
// until the device layer holds engines of its own.
CTurntableDecoder* HardwareDeckEngine(int32_t deck) { return gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr; }

// Layout names for the four decks; a name the layout lacks is skipped by the loops that use these
// tables.
constexpr const char16_t* kScratchPads[] = {u"Pad A", u"Pad B", u"Pad C", u"Pad D"};

constexpr const char16_t* kSongGainKnobs[] = {u"Song Gain Knob A", u"Song Gain Knob B", u"Song Gain Knob C",
                                              u"Song Gain Knob D"};

} // namespace

// Takes minutes and seconds and returns seconds. One coarse minute is 60 / 1.8 = 33.3 turns,
// rounded to 33, which is 59.4 s; a fine part of 2 s makes 61.4. Only the coarse part is rounded
// to whole turns.
double RIdavezu::VinylStartOffset(float coarseMinutes, float fineSeconds)
{
    // Whole turns of a 33 1/3 rpm record, 1.8 s each, then the fine part.
    return RoundToInt(coarseMinutes * 60.0f / 1.8f) * 1.8 + fineSeconds;
}

std::u16string RIdavezu::VinylStartOffsetText(float coarseMinutes, float fineSeconds)
{
    char text[32];
    // Minutes lose their fraction and seconds are rounded to a tenth first: 2 and 1.26 become 13
    // tenths and print as 02:01.3. The text shows the knob settings, while the offset has its
    // coarse part rounded to turns.
    std::snprintf(text, sizeof text, "%02d:%04.1f", static_cast<int>(coarseMinutes),
                  static_cast<int>(fineSeconds * 10.0f + 0.5f) * 0.1);
    return Latin1ToWide(text);
}

void RIdavezu::ApplyVinylStartOffset()
{
    auto* fine = LayoutElement<CGUIKnob>(u"Fine Offset Start");
    if (!fine)
        return;
    // The coarse knob is optional: without it the fine value alone is the offset, and the message
    // box is left as it was. Without the fine knob nothing is applied.
    auto* coarse = LayoutElement<CGUIKnob>(u"Coarse Offset Start");
    const float fineValue = fine->GetValue();
    const double offset = coarse ? VinylStartOffset(coarse->GetValue(), fineValue) : fineValue;
    // Both hardware decks share one start offset; a deck without an engine is passed over.
    for (int32_t deck : {0, 1})
        if (CTurntableDecoder* engine = HardwareDeckEngine(deck))
            engine->SetStartOffset(offset);
    if (auto* box = LayoutElement<CGUIMessageBox>(u"Offset Message Box"); box && coarse)
        box->SetText(VinylStartOffsetText(coarse->GetValue(), fineValue));
}

// Turns a linear level into decibels within the slider's range. The test is written as a negation
// so that a NaN estimate also ends at the low value and never reaches the logarithm.
float RIdavezu::NoiseFloorSliderValue(float estimate, float low, float high)
{
    // An estimate of 0 (none made yet) has no level in dB: the slider's
    // lowest value stands for it.
    if (!(estimate > 0.0f))
        return low;
    // An estimate of 0.01 gives 20 * -2 = -40 dB. Clamping needs low to be no greater than high.
    return std::clamp(20.0f * std::log10(estimate), low, high);
}

void RIdavezu::ShowNoiseFloor(int32_t deck)
{
    CTurntableDecoder* engine = HardwareDeckEngine(deck);
    auto* slider = LayoutElement<CGUISlider>(deck == 0 ? u"Noise Floor Slider A" : u"Noise Floor Slider B");
    if (!engine || !slider)
        return;
    // The slider must hold the new value before its message goes out, because the handler of that
    // message reads the slider and copies its value into the calibrator's threshold.
    slider->SetValue(NoiseFloorSliderValue(engine->GetNoiseFloorEstimate(), slider->GetLow(), slider->GetHigh()));
    SendInternalMessage(deck == 0 ? kNoiseFloorSliderA : kNoiseFloorSliderB, nullptr, this);
}

void RIdavezu::ApplyLatency()
{
    auto* button = LayoutElement<CGUIButton>(u"Apply Latency Button");
    auto* slider = LayoutElement<CGUISlider>(u"USB Buffer Slider");
    if (!button || !slider)
        return;
    // The apply button acts as a momentary one: it is put back to off here and hidden at the end,
    // until the slider is moved away from the size in use.
    button->SetOn(false);
    // Written as it is read back: 64..1024 in steps of 32.
    const int frames = CNativeMixer::ClampFramesPerBuffer(static_cast<int64_t>(std::trunc(slider->GetValue())));
    // Stored whether or not a mixer exists. Without one, the latency slider's handler compares
    // against this stored size.
    WriteSettingDword(CNativeMixer::kBufferSizeSetting, static_cast<uint32_t>(frames));
    if (CNativeMixer* mixer = g_nativeMixer) {
        // The size is set before the reconnection so that the audio comes back with it. A
        // disconnected mixer just keeps the new size and is not reconnected.
        mixer->SetFramesPerBuffer(frames);
        if (!mixer->IsDisconnected())
            mixer->ReconnectAudio();
    }
    button->HideAndRedrawBackground();
}

void RIdavezu::ShowAudioInterfaceRows(bool connected)
{
    // Without the interface its sample player window closes.
    if (auto* button = LayoutElement<CGUIButton>(u"Sample Player Button"); button && !connected && button->IsOn()) {
        // Turned off before the message is posted, so that whoever handles it finds the button
        // already off. A button that is off posts nothing.
        button->SetOn(false);
        PostInternalMessage(kOpenSamplePlayerWindow, nullptr, this);
    }
    // The third deck rows and their thru-mode buttons take room only while
    // the interface is there.
    const std::pair<const char16_t*, const char16_t*> rows[] = {{u"Deck A Row 3", u"Thru Mode A"},
                                                                {u"Deck B Row 3", u"Thru Mode B"}};
    // A layout without the row is skipped together with its thru button; a row without a thru
    // button is still changed.
    for (const auto& [rowId, thruId] : rows) {
        auto* row = LayoutElement<CGUIElement>(rowId);
        if (!row)
            continue;
        row->SetTakesUpSpace(connected);
        if (auto* thru = LayoutElement<CGUIElement>(thruId))
            thru->SetTakesUpSpace(connected);
    }
}

void RIdavezu::SetInputLevel(bool phono)
{
    // Nothing is sent to the device unless both buttons exist, so the screen can always follow the
    // level.
    CControllerDeviceLayer* device = DeviceLayer();
    auto* line = LayoutElement<CGUIButton>(u"Line Input Level Button");
    auto* phonoButton = LayoutElement<CGUIButton>(u"Phono Input Level Button");
    if (!device || !line || !phonoButton)
        return;
    // The device is asked to change only if its level differs from the choice.
    if (device->PhonoLevel() != phono)
        device->SetPhonoInputLevel(phono);
    // The two buttons act as one choice: a click on the lit one keeps it lit.
    const bool now = device->PhonoLevel();
    // The buttons show the level read back from the device after the request, not the one asked
    // for, and one of them is always the opposite of the other.
    line->SetOn(!now);
    phonoButton->SetOn(now);
    // Marked for redrawing even when the level stayed the same, since the click itself may have
    // changed how a button looks.
    line->SetDirty(true);
    phonoButton->SetDirty(true);
}

// Returns true for every id it knows, even if the layout lacks the element and nothing was done;
// false means the id is not a setup message. The handled flag is separate and is set just for the
// MIDI send rate and the status bar text.
bool RIdavezu::HandleSetupMessage(int32_t id, void* data, void*, bool& handled)
{
    handled = false;
    bool on = false;
    switch (id) {
    case kChangeNoiseFloorSlider:
        // The data is the engine whose estimate changed and is compared with both decks' engines.
        // Null data is ruled out first, because a missing engine is null too and would match it.
        for (int32_t deck : {0, 1})
            if (data && data == HardwareDeckEngine(deck))
                ShowNoiseFloor(deck);
        return true;
    case kNoiseFloorCalibrateButtonA:
    case kNoiseFloorCalibrateButtonB: {
        const int32_t deck = id == kNoiseFloorCalibrateButtonA ? 0 : 1;
        CTurntableDecoder* engine = HardwareDeckEngine(deck);
        // Without the button there is no state to follow, so an estimate is neither started nor
        // stopped.
        if (!engine || !ButtonState(deck == 0 ? u"Estimate Button A" : u"Estimate Button B", on))
            return true;
        if (on) {
            engine->StartNoiseFloorEstimate();
        } else {
            // Stopped first, then shown, so the slider takes the estimate as it stands at the end
            // of the run.
            engine->StopNoiseFloorEstimate();
            ShowNoiseFloor(deck);
        }
        return true;
    }
    case kNoiseFloorSliderA:
    case kNoiseFloorSliderB: {
        // The calibrator writes the slider's noise floor as its threshold.
        const bool a = id == kNoiseFloorSliderA;
        auto* slider = LayoutElement<CGUISlider>(a ? u"Noise Floor Slider A" : u"Noise Floor Slider B");
        auto* calibrator = LayoutElement<CGUICalibrator>(a ? u"Calibrator A" : u"Calibrator B");
        if (slider && calibrator)
            calibrator->SetThreshold(slider->GetValue());
        return true;
    }
    case kZoomA:
    case kZoomB: {
        const bool a = id == kZoomA;
        auto* slider = LayoutElement<CGUISlider>(a ? u"Zoom A Slider" : u"Zoom B Slider");
        // The slider runs against the zoom step: a value of 3.7 is cut to 3 and gives step 8 - 3 =
        // 5. Without a slider the step is 8.
        const int32_t z = slider ? static_cast<int32_t>(std::trunc(slider->GetValue())) : 0;
        if (auto* calibrator = LayoutElement<CGUICalibrator>(a ? u"Calibrator A" : u"Calibrator B"))
            if (calibrator->GetZoomStep() != 8 - z)
                calibrator->SetZoomStep(8 - z);
        return true;
    }
    case kEnableVinylScrollButton:
        if (ButtonState(u"Enable Vinyl Scroll", on)) {
            if (gDeckManager)
                gDeckManager->SetVinylScroll(on);
            // The options follow the button even if there is no deck manager to take the setting.
            SendInternalMessage(kDisplayVinylScrollOptions, MessageData(on ? 1 : 0), this);
        }
        return true;
    case kWarnEnd: {
        // Without its button the warning stays on.
        const bool warn = ButtonState(u"Track Warning Button", on) ? on : true;
        for (const char16_t* name : kScratchPads)
            if (auto* pad = LayoutElement<CGUIScratchPad>(name))
                pad->SetTrackEndWarning(warn);
        return true;
    }
    case kUseOverviewFiller:
        // The same switch goes to the fillers of all four decks, and decks without one are
        // skipped.
        if (ButtonState(u"Auto Fill Overviews Button", on) && gDeckManager)
            for (int32_t deck = 0; deck < 4; ++deck)
                if (IOverviewFiller* filler = gDeckManager->GetOverviewFiller(deck))
                    filler->SetEnabled(on);
        return true;
    case kCoarseOffsetStartKnob:
    case kFineOffsetStartKnob:
        ApplyVinylStartOffset();
        return true;
    case kSortCues:
        if (!ButtonState(u"Sort Cues Chronologically Button", on))
            return true;
        // The option is set before the songs are touched. The songs already on decks 0 and 1 are
        // then switched over at once, without being loaded again.
        appoptions::SetSortCuesChronologically(on);
        if (gDeckManager)
            for (int32_t deck : {0, 1})
                if (CSongInfo* song = gDeckManager->GetSong(deck)) {
                    if (on)
                        song->BeginTemporaryCues();
                    else
                        song->EndTemporaryCues();
                }
        return true;
    case kJumpToStartButton:
        if (ButtonState(u"Jump to Start Button", on) && gDeckManager)
            gDeckManager->SetJumpToStartOnLoad(on);
        return true;
    case kPlayFromFirstMarkerButton:
        if (ButtonState(u"Play from First Marker Button", on) && gDeckManager)
            gDeckManager->SetPlayFromFirstMarker(on);
        return true;
    case kInstantDoublesButton:
        if (!ButtonState(u"Instant Doubles Button", on))
            return true;
        if (gDeckManager)
            gDeckManager->SetInstantDoubles(on);
        // Written even without a deck manager, so the choice is kept either way.
        WriteSettingDword(u"Playback_Instant_Double", on ? 1 : 0);
        return true;
    case kToggleAlbumArt:
        if (auto* area = LayoutElement<CGUILibraryContainer>(u"Main Library"))
            if (ButtonState(u"Display Album Art Button", on))
                area->ShowAlbumArt(on);
        return true;
    case kTrackScroll:
    case kLocateTrack:
    case kMidi_Library_Up:
    case kMidi_Library_Down:
    case kMidi_Library_Scroll:
    case kCenterOnSelectedSongButton:
        // These messages act on the main library area, so they do nothing in a layout without it,
        // though they still count as known.
        if (auto* area = LayoutElement<CGUILibraryContainer>(u"Main Library"))
            HandleLibraryAreaMessage(*area, id, data);
        return true;
    case kGUIToggleDeckAlbumArt:
        // The button's state is passed on as the data of a second message, 1 or 0.
        if (ButtonState(u"Display Deck Album Art Button", on))
            SendInternalMessage(kShowAlbumArt, MessageData(on ? 1 : 0), this);
        return true;
    case kUseAutoGainButton:
        // The state comes from the message data, not from a button, and goes to the four knobs and
        // to the stored setting alike.
        for (const char16_t* name : kSongGainKnobs)
            if (auto* knob = LayoutElement<CGUIKnob>(name))
                knob->SetAutoGain(data != nullptr);
        WriteSettingDword(u"Audio_Autogain_On", data ? 1 : 0);
        return true;
    case kAutogainTargetMenu:
        if (auto* menu = LayoutElement<CGUIPopupMenu>(u"Auto Gain Target")) {
            const int32_t index = menu->GetSelectedIndex();
            // The menu position is turned into a target by taking 5 away: entry 5 means 0 and
            // entry 2 means -3.
            for (const char16_t* name : kSongGainKnobs)
                if (auto* knob = LayoutElement<CGUIKnob>(name))
                    knob->SetAutoGainTarget(static_cast<float>(index - 5));
            // The stored value is the menu position, not the target, so code that reads it has to
            // take 5 away again.
            WriteSettingDword(u"Audio_Autogain_Value", static_cast<uint32_t>(index));
            menu->SetDirty(true);
        }
        return true;
    case kLatencySlider: {
        auto* button = LayoutElement<CGUIButton>(u"Apply Latency Button");
        auto* slider = LayoutElement<CGUISlider>(u"USB Buffer Slider");
        if (!button || !slider || !DeviceLayer())
            return true;
        // The size in use comes from the mixer, or from the stored setting while there is no
        // mixer. The apply button shows just while the slider, cut to a whole number, differs from
        // it.
        const int current = g_nativeMixer ? g_nativeMixer->FramesPerBuffer() : CNativeMixer::ReadStoredFramesPerBuffer();
        if (static_cast<int>(std::trunc(slider->GetValue())) == current)
            button->HideAndRedrawBackground();
        else
            button->Show();
        return true;
    }
    case kPhonoLevelUSBGain:
    case kLineLevelUSBGain:
        // The level has to be changed before the recorder takes its source, or it would start from
        // the old one.
        SetInputLevel(id == kPhonoLevelUSBGain);
        // The recorder takes its source again at the new input level.
        if (auto* panel = LayoutElement<CGUIRecordingManager>(u"Recording Manager"))
            panel->ApplyRecordSource();
        return true;
    case kApplyLatency:
        // Null data, as from a button that goes off, applies nothing.
        if (data)
            ApplyLatency();
        return true;
    case kOfflineMasterGain:
        if (auto* knob = LayoutElement<CGUIKnob>(u"Offline Master Gain Knob"); knob && DeviceLayer()) {
            const float decibels = knob->GetValue();
            // At -24 dB or lower the gain is exactly 0, so the bottom of the knob is silent. Above
            // that it is the usual amplitude ratio: 0 dB gives 1.0 and -20 dB would be 0.1 without
            // the cut-off.
            const float gain = decibels <= -24.0f ? 0.0f : std::pow(10.0f, decibels / 20.0f);
            if (g_standalonePlayer)
                g_standalonePlayer->SetGain(gain);
            constexpr char16_t kOfflineGain[] = u"Offline_Gain";
            // The length passed leaves out the closing zero: the array has 13 characters and the
            // name 12. The knob is saved even when there is no preview player.
            knob->SaveToRegistry(kOfflineGain, static_cast<int32_t>(std::size(kOfflineGain) - 1));
        }
        return true;
    case kZQ3MasterGain:
        if (auto* knob = LayoutElement<CGUIKnob>(u"Master Gain Knob"); knob && DeviceLayer()) {
            // No silent bottom here: -20 dB gives 0.1. The decks and the sample player get the
            // same factor, and either may be absent.
            const float gain = std::pow(10.0f, knob->GetValue() / 20.0f);
            if (gDeckManager)
                gDeckManager->SetAllDecksGain(gain);
            if (gSamplePlayerManager)
                gSamplePlayerManager->SetGain(gain);
        }
        return true;
    case kZQ3Connected:
        ShowAudioInterfaceRows(data != nullptr);
        return true;
    case kMidiSendRate: {
        auto* knob = LayoutElement<CGUIKnob>(u"Midi Send Rate Knob");
        // The knob counts in steps of a half: 5.7 is cut to 5 and gives 2.5. A missing knob shows
        // 0.0.
        const double rate = (knob ? static_cast<int>(knob->GetValue()) : 0) * 0.5;
        if (auto* display = LayoutElement<CGUIMessageBox>(u"Midi Send Rate Display")) {
            char text[16];
            std::snprintf(text, sizeof text, "%01.1f", rate);
            display->SetText(Latin1ToWide(text));
        }
        handled = true;
        return true;
    }
    case kRebootingMixer:
        if (auto* box = LayoutElement<CGUIMessageBox>(u"Firmware Update Message"))
            box->SetText(u"Rebooting the mixer...");
        return true;
    // The version travels in the data pointer's own bits and is never dereferenced. A value of 0
    // makes ShowFirmwareVersion fall back to the stored version.
    case kFirmwareVersionUInt32:
        // A controller's manager read its version from the device.
        ShowFirmwareVersion(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
        return true;
    case kSetStatusBarText:
        // The data is a zero-ended wide text.
        if (data)
            ShowStatusBarMessage(static_cast<const char16_t*>(data));
        // Set even for null data, which shows nothing.
        handled = true;
        return true;
    default:
        return false;
    }
}

// Carries out the library messages that HandleSetupMessage passes on once it has found the area,
// which is why the area is a reference and needs no test.
void RIdavezu::HandleLibraryAreaMessage(CGUILibraryContainer& area, int32_t id, void* data)
{
    // The panel buttons' states (the message's own on flag without the
    // button).
    auto state = [data](const char16_t* button) {
        bool on = false;
        return ButtonState(button, on) ? on : data != nullptr;
    };
    switch (id) {
    case kTrackScroll: {
        // One arrow key per row, to the list that then has the focus.
        area.FocusTrackList();
        // The data is a signed row count, not an address: -3 sends the up arrow three times, 3 the
        // down arrow three times, and 0 just moves the focus.
        const intptr_t rows = reinterpret_cast<intptr_t>(data);
        for (intptr_t i = 0; i < (rows < 0 ? -rows : rows); ++i)
            DispatchKeyToFocus(rows < 0 ? kUpArrowScanCode : kDownArrowScanCode, 0);
        break;
    }
    case kLocateTrack:
        // Here the data is the song itself.
        area.SelectSong(static_cast<CSongInfo*>(data));
        break;
    case kMidi_Library_Up:
    case kMidi_Library_Down:
        // A press, then a release when the controller's button comes up.
        if (data)
            DispatchKeyToFocus(id == kMidi_Library_Up ? kUpArrowScanCode : kDownArrowScanCode, 0);
        else
            DispatchKeyUpToFocus(id == kMidi_Library_Up ? kUpArrowScanCode : kDownArrowScanCode, 0);
        break;
    case kCenterOnSelectedSongButton:
        area.SetCenterOnSelectedSong(state(u"Center On Selected Song Button"));
        break;
    case kMidi_Library_Scroll:
        // Maps the knob's -1 to 1 onto 0 to 1, so the middle position 0 becomes 0.5; the current
        // time goes along with the value.
        if (auto* knob = LayoutElement<CGUIKnob>(u"Scroll Library Knob"))
            area.OnMidiValue((knob->GetValue() + 1.0f) * 0.5f, platform::GetMilliseconds());
        break;
    default:
        break;
    }
}
