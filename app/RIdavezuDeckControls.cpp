// The controller's answers to the deck buttons and sliders of the screen:
// play and pause, direction, play modes, continuous play and the next song
// at a track's end, song loops and loop slots, eject and fader start, the
// buttons that follow a newly loaded song; and the speed controls: velocity
// and fine sliders, pitch bend and nudge, braking time and key shift.
//
// Deck letters: an id ending in A acts on deck 0 and one ending in B on
// deck 1; where the deck comes as data, deck 0 uses the " A" elements and
// any other deck the " B" elements. A missing element, engine or manager
// skips only the step that needs it. Toggle buttons are read by their on
// state, never by the message data.
#include "app/RIdavezu.h"
#include "app/DeckEngine.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/Deck.h"
#include "deck/DeckLibraryLink.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "control/ControllerState.h"
#include "control/HardwareDeviceManager.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUISlider.h"
#include "library/songs/SongInfo.h"

#include <cmath>
#include <string>

namespace {

bool Flag(void* data) { return data != nullptr; }
int32_t DeckOf(void* data) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(data)); }

// The controller mode numbers the deck steps test (the hardware id).
constexpr int32_t kDisconnectedHardwareId = 1;
constexpr int32_t kNumarkNS7HardwareId = 3;
constexpr int32_t kDenonHCXHardwareId = 4;
constexpr int32_t kDDJS1HardwareId = 7;
constexpr int32_t kNS6HardwareId = 8;

int32_t ControllerModeNumber() { return GetControllerMode() - kConnectedMode; }

// 0 or 1 when the engine is the controller's deck A or deck B engine (the
// engines of decks 0 and 1 while the device layer exists), else -1.
int32_t HardwareSideOf(void* engine)
{
    if (!engine || gHardwareDeviceManager.load() == nullptr)
        return -1;
    if (engine == DeckEngine(0))
        return 0;
    return engine == DeckEngine(1) ? 1 : -1;
}

template <typename Element>
Element* Find(const std::u16string& id)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<Element>(id) : nullptr;
}

// "<name> A" for deck 0, "<name> B" for any other deck.
std::u16string DeckId(const char16_t* name, int32_t deck) { return std::u16string(name) + (deck == 0 ? u" A" : u" B"); }

CGUIButton* DeckButton(const char16_t* name, int32_t deck) { return Find<CGUIButton>(DeckId(name, deck)); }
CGUISlider* DeckSlider(const char16_t* name, int32_t deck) { return Find<CGUISlider>(DeckId(name, deck)); }

bool IsOn(const CGUIButton* button) { return button && button->IsOn(); }

// Sets a button's state and redraws it when it changed.
void SetState(CGUIButton* button, bool on)
{
    if (button && button->IsOn() != on) {
        button->SetOn(on);
        button->SetDirty(true);
    }
}

void SetShown(CGUIButton* button, bool shown)
{
    if (button && button->IsVisible() != shown) {
        button->SetVisible(shown);
        button->SetDirty(true);
    }
}

// A signed speed on the engine: its size is the engine's velocity, its sign
// the velocity manager's direction (the engine keeps its velocity at or
// above 0 and plays backwards through the reverse flag).
void SetSignedSpeed(CTurntableDecoder* engine, double speed)
{
    engine->GetVelocityManager().SetReverse(speed < 0.0);
    engine->SetVelocity(std::fabs(speed));
}

} // namespace

// ---- transport, play modes and loops ----

bool RIdavezu::HandleTransportMessage(int32_t id, void* data, void* sender, bool& handled)
{
    handled = false;
    switch (id) {
    case kSetLoopingDeckA:
    case kSetLoopingDeckB: {
        const int32_t deck = id - kSetLoopingDeckA;
        CTurntableDecoder* engine = DeckEngine(deck);
        if (engine && engine->IsLoopActive() != Flag(data)) {
            engine->SetLoopEnabled(Flag(data), false);
            SendInternalMessage(kUpdateLoopPanel, MessageData(deck), this);
        }
        handled = true;
        return true;
    }
    case kSetCurrentLoopDeckA:
    case kSetCurrentLoopDeckB: {
        const int32_t deck = id - kSetCurrentLoopDeckA;
        const int32_t slot = DeckOf(data);
        if (gDeckManager && gDeckManager->GetLoopSlot(deck) != slot) {
            gDeckManager->SelectLoopSlot(deck, slot);
            SendInternalMessage(kUpdateLoopPanel, MessageData(deck), this);
        }
        handled = true;
        return true;
    }
    case kChangedSongDeck:
        RefreshDeckButtons(DeckOf(data));
        return true;
    case kChangedSongBpm:
        if (!gDeckManager)
            return true;
        for (int32_t deck = 0; deck < 4; ++deck)
            if (data && gDeckManager->GetSong(deck) == data)
                SendInternalMessage(kUpdateLoopPanel, MessageData(deck), this);
        handled = true;
        return true;
    case kSongHasCrossedFinishLine:
        if (IsDeckEngine(sender))
            ContinuePlay(DeckOf(data));
        return true;
    case kSongHasCrossedFinishPlusToleranceLine:
        if (IsDeckEngine(sender))
            if (CTurntableDecoder* engine = DeckEngine(DeckOf(data)))
                engine->SetPaused(true, ERamp::kRamped);
        return true;
    case kAbsoluteModeDeck:
        // The screen's mode buttons follow a hardware deck's switch; the
        // loop of deck 0 or 1 ends.
        if (const int32_t side = HardwareSideOf(data); side >= 0)
            SendInternalMessage(side == 0 ? kAbsoluteModeA : kAbsoluteModeB, nullptr, this);
        if (gDeckManager && data && (data == DeckEngine(0) || data == DeckEngine(1))) {
            auto* engine = static_cast<CTurntableDecoder*>(data);
            if (engine->IsLoopInAdjust())
                engine->SetLoopInAdjust(false);
            else if (engine->IsLoopOutAdjust())
                engine->SetLoopOutAdjust(false);
            if (engine->IsLoopActive())
                engine->SetLoopEnabled(false, false);
            const int32_t deck = data == DeckEngine(0) ? 0 : 1;
            for (const char16_t* name : {u"Loop In Adjust Button", u"Loop Out Adjust Button"}) {
                CGUIButton* button = DeckButton(name, deck);
                if (button)
                    button->SetBlinking(false);
                SetState(button, false);
            }
            if (auto* view = Find<CGUIBuffer>(deck == 0 ? u"Buffer A" : u"Buffer B"))
                view->ClearLoopAdjustMarks();
        }
        handled = true;
        return true;
    case kRelativeModeDeck:
        if (const int32_t side = HardwareSideOf(data); side >= 0)
            SendInternalMessage(side == 0 ? kRelativeModeA : kRelativeModeB, nullptr, this);
        handled = true;
        return true;
    case kAutoPlayDeck:
        // A hardware deck taken over by the software keeps the speed its
        // record last had and plays on in internal mode.
        if (const int32_t side = HardwareSideOf(data); side >= 0) {
            auto* engine = static_cast<CTurntableDecoder*>(data);
            engine->SetVelocity(engine->GetMeanSpeedB());
            SetState(DeckButton(u"Play Forward", side), true);
            SendInternalMessage(side == 0 ? kInternalModeA : kInternalModeB, MessageData(1), this);
        }
        handled = true;
        return true;
    case kReverseControls:
        ReverseInputControls();
        return true;
    case kLoopA:
    case kLoopB: {
        const int32_t own = id == kLoopA ? 0 : 1;
        const int32_t other = 1 - own;
        CSongInfo* song = gDeckManager ? gDeckManager->GetSong(own) : nullptr;
        if (song) {
            song->SetLoop(Flag(data));
            if (gDeckManager->GetSong(other) == song)
                SetState(DeckButton(u"Loop Button", other), Flag(data));
        } else if (Flag(data)) {
            SetState(DeckButton(u"Loop Button", own), false);
        }
        return true;
    }
    case kPauseA:
    case kPauseB: {
        const int32_t deck = id == kPauseA ? 0 : 1;
        SetState(DeckButton(u"Play Forward", deck), false);
        SendInternalMessage(deck == 0 ? kPlayForwardA : kPlayForwardB, nullptr, this);
        return true;
    }
    case kPlayForwardA:
    case kPlayForwardB:
    case kPlayReverseA:
    case kPlayReverseB:
        PlayInDirection(id == kPlayForwardA || id == kPlayReverseA ? 0 : 1, id == kPlayReverseA || id == kPlayReverseB);
        return true;
    case kPlayPauseA:
    case kPlayPauseB: {
        const int32_t deck = id == kPlayPauseA ? 0 : 1;
        if (CTurntableDecoder* engine = DeckEngine(deck)) {
            engine->TogglePlay(engine->IsPlayRequested() ? EPlay::kPause : EPlay::kPlay, ERamp::kRamped);
            // A deck that refused to play leaves its button dark.
            SetState(DeckButton(u"Play Button", deck), engine->IsPlayRequested());
        }
        return true;
    }
    case kEjectTrackA:
    case kEjectTrackB:
        if (gDeckManager)
            gDeckManager->LoadSongToDeck(id == kEjectTrackA ? 0 : 1, nullptr);
        return true;
    case kNormalPlayA:
    case kNormalPlayB: {
        const int32_t deck = id == kNormalPlayA ? 0 : 1;
        SetState(DeckButton(u"Autoplay Button", deck), false);
        SendInternalMessage(deck == 0 ? kAutoButtonA : kAutoButtonB, nullptr, this);
        SetState(DeckButton(u"Loop Button", deck), false);
        SendInternalMessage(deck == 0 ? kLoopA : kLoopB, nullptr, this);
        return true;
    }
    case kAutoPlay:
        if (CGUIButton* button = Find<CGUIButton>(u"Autoplay Button"); button && gDeckManager) {
            gDeckManager->SetContinuousPlay(0, button->IsOn());
            gDeckManager->SetContinuousPlay(1, button->IsOn());
        }
        return true;
    case kAutoButtonA:
    case kAutoButtonB: {
        const int32_t deck = id - kAutoButtonA;
        const bool on = Flag(data);
        if (on && IsDeckInAbsoluteMode(deck))
            SetState(DeckButton(u"Autoplay Button", deck), false);
        if (gDeckManager)
            gDeckManager->SetContinuousPlay(deck, on);
        return true;
    }
    case kControllerReverseA:
    case kControllerReverseB: {
        const int32_t deck = id - kControllerReverseA;
        CGUIButton* reverse = DeckButton(u"Play Reverse", deck);
        CGUIButton* forward = DeckButton(u"Play Forward", deck);
        if (IsOn(DeckButton(u"Controller Reverse Toggle", deck)) && reverse && forward) {
            if (forward->IsOn()) {
                SetState(reverse, true);
                SendInternalMessage(deck == 0 ? kPlayReverseA : kPlayReverseB, nullptr, this);
            } else if (reverse->IsOn()) {
                SetState(forward, true);
                SendInternalMessage(deck == 0 ? kPlayForwardA : kPlayForwardB, nullptr, this);
            }
        }
        handled = true;
        return true;
    }
    case kJumpToStartButton:
        if (CGUIButton* button = Find<CGUIButton>(u"Jump to Start Button"); button && gDeckManager)
            gDeckManager->SetJumpToStartOnLoad(button->IsOn());
        return true;
    case kFaderStartButtonA:
    case kFaderStartButtonB: {
        const int32_t deck = id == kFaderStartButtonA ? 0 : 1;
        CGUIButton* button = DeckButton(u"Fader Start Button", deck);
        CTurntableDecoder* engine = DeckEngine(deck);
        if (button && engine) {
            // The renderer takes its play position anew at the next block.
            if (button->IsOn())
                engine->ClearRampsAndMarkMoved();
            engine->SetFaderStartOption(button->IsOn());
        }
        return true;
    }
    default:
        return false;
    }
}

bool RIdavezu::IsDeckEngine(const void* sender) const
{
    if (!gDeckManager || !sender)
        return false;
    for (int32_t deck = 0; deck < 4; ++deck)
        if (sender == DeckEngine(deck))
            return true;
    return false;
}

// The buttons of a deck that just changed its song.
void RIdavezu::RefreshDeckButtons(int32_t deck)
{
    CSongInfo* song = gDeckManager ? gDeckManager->GetSong(deck) : nullptr;
    if (song) {
        SetState(DeckButton(u"Eject Button", deck), false);
        if (song->IsLoop())
            SetState(DeckButton(u"Normal Button", deck), false);
        if (!gDeckManager->IsContinuousPlay(deck))
            SetState(DeckButton(u"Loop Button", deck), song->IsLoop());
        if (IsDeckInInternalMode(deck) || IsDeckInRelativeMode(deck))
            SetShown(DeckButton(u"Censor Button", deck), true);
        SetShown(DeckButton(u"Key Lock Button", deck), true);
    } else {
        SetShown(DeckButton(u"Censor Button", deck), false);
        SetShown(DeckButton(u"Key Lock Button", deck), false);
    }
    const int32_t mode = ControllerModeNumber();
    CTurntableDecoder* engine = DeckEngine(deck);
    if (engine && mode != kNumarkNS7HardwareId && mode != kDDJS1HardwareId && mode != kNS6HardwareId)
        engine->SetFaderStartOption(false);
    if (gDeckManager && engine) {
        SetState(DeckButton(u"Key Lock Button", deck), engine->IsKeyLock());
        if (!engine->IsLoopActive())
            gDeckManager->SelectLoopSlot(deck, CDeck::kNoLoopSlot);
    }
    PostInternalMessage(kUpdateLoopPanel, MessageData(deck), this);
}

// Continuous play: the next song of the deck's list follows a finished one.
void RIdavezu::ContinuePlay(int32_t deck)
{
    if (!gDeckManager || !gDeckManager->IsContinuousPlay(deck))
        return;
    const int32_t mode = ControllerModeNumber();
    if (mode == kDenonHCXHardwareId && gDeckManager->IsContinuousPlay(deck == 0 ? 1 : 0))
        return;
    // Without a controller the deck whose beat grid is being edited keeps
    // its song.
    if (mode == kDisconnectedHardwareId && GetGridEditDeck() == deck)
        return;
    if (IsDeckInAbsoluteMode(deck))
        PressButtonAndNotify(Find<CGUIButton>(deck == 0 ? u"Relative Mode Button A" : u"Relative Mode Button B"), true,
                             true);
    if (GetDeckHistoryLink())
        gDeckManager->MarkLiveSessionEntryPlayed(deck);
    LoadNextSongToDeck(deck);
}

// The play forward and play reverse buttons of a deck: the pressed one lit
// starts the deck in its direction (the other goes off); both off pause it.
void RIdavezu::PlayInDirection(int32_t deck, bool reverseButton)
{
    CGUIButton* pressed = DeckButton(reverseButton ? u"Play Reverse" : u"Play Forward", deck);
    CGUIButton* other = DeckButton(reverseButton ? u"Play Forward" : u"Play Reverse", deck);
    CTurntableDecoder* engine = DeckEngine(deck);
    if (!engine || !pressed)
        return;
    if (pressed->IsOn()) {
        SetState(other, false);
        engine->GetVelocityManager().SetReverse(reverseButton);
        if (engine->IsStopped())
            engine->TogglePlay(EPlay::kPlay, ERamp::kRamped);
    } else if (!IsOn(other) && !engine->IsStopped()) {
        engine->TogglePlay(EPlay::kPause, ERamp::kRamped);
    }
}

// The input-reverse control swaps the roles of the two hardware decks.
void RIdavezu::ReverseInputControls()
{
    CGUIButton* control = Find<CGUIButton>(u"Reverse Input Control");
    if (!control || control->IsOn() == m_inputReversed)
        return;
    CGUIButton* internalA = Find<CGUIButton>(u"Internal Mode Button A");
    CGUIButton* relativeA = Find<CGUIButton>(u"Relative Mode Button A");
    CGUIButton* absoluteA = Find<CGUIButton>(u"Absolute Mode Button A");
    CGUIButton* internalB = Find<CGUIButton>(u"Internal Mode Button B");
    CGUIButton* relativeB = Find<CGUIButton>(u"Relative Mode Button B");
    CGUIButton* absoluteB = Find<CGUIButton>(u"Absolute Mode Button B");
    if (!internalA || !relativeA || !absoluteA || !internalB || !relativeB || !absoluteB)
        return;
    const bool wasInternalA = internalA->IsOn(), wasRelativeA = relativeA->IsOn(), wasAbsoluteA = absoluteA->IsOn();
    const bool wasInternalB = internalB->IsOn(), wasRelativeB = relativeB->IsOn(), wasAbsoluteB = absoluteB->IsOn();
    if (wasRelativeA)
        if (CTurntableDecoder* engine = DeckEngine(1))
            engine->StampActivity();
    if (wasRelativeB)
        if (CTurntableDecoder* engine = DeckEngine(0))
            engine->StampActivity();
    if (wasInternalA) {
        SetState(internalB, true);
        SendInternalMessage(kInternalModeB, MessageData(1), this);
    }
    if (wasInternalB) {
        SetState(internalA, true);
        SendInternalMessage(kInternalModeA, MessageData(1), this);
    }
    m_inputReversed = control->IsOn();
    if (wasRelativeA) {
        SetState(relativeB, true);
        SendInternalMessage(kRelativeModeB, nullptr, this);
    }
    if (wasAbsoluteA) {
        SetState(absoluteB, true);
        SendInternalMessage(kAbsoluteModeB, nullptr, this);
    }
    if (wasRelativeB) {
        SetState(relativeA, true);
        SendInternalMessage(kRelativeModeA, nullptr, this);
    }
    if (wasAbsoluteB) {
        SetState(absoluteA, true);
        SendInternalMessage(kAbsoluteModeA, nullptr, this);
    }
    SendInternalMessage(kInputReverseChanged, nullptr, this);
}

// ---- pitch, speed and fine sliders ----

bool RIdavezu::HandleSpeedMessage(int32_t id, void* data, void*, bool& handled)
{
    handled = false;
    switch (id) {
    case kVelocitySliderA:
    case kVelocitySliderB:
        VelocitySliderStep(id == kVelocitySliderA ? 0 : 1);
        return true;
    case kFineSliderA:
    case kFineSliderB:
        FineSliderStep(id == kFineSliderA ? 0 : 1);
        return true;
    case kPitchUpA:
    case kPitchUpB:
    case kPitchDownA:
    case kPitchDownB: {
        const bool up = id == kPitchUpA || id == kPitchUpB;
        if (CTurntableDecoder* engine = DeckEngine(id == kPitchUpA || id == kPitchDownA ? 0 : 1))
            engine->SetPitchBend(Flag(data) ? EHold::kPress : EHold::kRelease,
                                 up ? EPitchDirection::kUp : EPitchDirection::kDown);
        return true;
    }
    case kPermanentPitchUpA:
    case kPermanentPitchUpB:
    case kPermanentPitchDownA:
    case kPermanentPitchDownB: {
        const bool up = id == kPermanentPitchUpA || id == kPermanentPitchUpB;
        if (CTurntableDecoder* engine = DeckEngine(id == kPermanentPitchUpA || id == kPermanentPitchDownA ? 0 : 1))
            engine->SetPitchNudge(Flag(data) ? EHold::kPress : EHold::kRelease,
                                  up ? EPitchDirection::kUp : EPitchDirection::kDown);
        return true;
    }
    case kDecelerationKnob:
        if (CGUIKnob* knob = Find<CGUIKnob>(u"Braking Knob"); knob && gDeckManager) {
            // The engine reads its brake time for every piece it renders, so
            // a brake already running takes the new time at once.
            const double seconds = BrakingSeconds(knob->GetValue());
            for (int32_t deck = 0; deck < gDeckManager->GetDeckCount(); ++deck)
                if (CTurntableDecoder* engine = DeckEngine(deck))
                    engine->SetBrakeTime(seconds);
        }
        return true;
    case kPitchShiftDownA:
    case kPitchShiftUpA:
    case kPitchShiftDownB:
    case kPitchShiftUpB: {
        const int32_t deck = id <= kPitchShiftUpA ? 0 : 1;
        const int32_t step = id == kPitchShiftDownA || id == kPitchShiftDownB ? -1 : 1;
        CTurntableDecoder* engine = DeckEngine(deck);
        if (!engine || !Flag(data))
            return true;
        const char16_t* name = step < 0 ? u"Pitch Shift Down" : u"Pitch Shift Up";
        CVelocityManager& velocity = engine->GetVelocityManager();
        velocity.SetPitchShift(IsOn(DeckButton(name, deck)) ? 0 : velocity.GetKeyShift() + step);
        engine->RefreshVelocity();
        return true;
    }
    default:
        return false;
    }
}

double BrakingSeconds(float knobValue) { return std::pow(static_cast<double>(knobValue), 2.5849626) * 30.0 + 0.001; }

// The velocity slider: the deck's speed, or a held nudge while a press
// outside its track is held (above: slower, below: faster).
void RIdavezu::VelocitySliderStep(int32_t deck)
{
    CGUISlider* slider = DeckSlider(u"Velocity Slider", deck);
    CTurntableDecoder* engine = DeckEngine(deck);
    if (!slider || !engine)
        return;
    const bool above = slider->GetClickCount(2) > 0;
    const bool below = slider->GetClickCount(3) > 0;
    if (!above && !below) {
        CGUISlider* fine = DeckSlider(u"Fine Slider", deck);
        if (fine && !fine->IsHeld())
            RecentreFineSlider(fine, deck != 0, slider->GetValue());
        double speed = m_fineSliderActive && fine ? fine->GetValue() : slider->GetValue();
        if (IsOn(DeckButton(u"Play Reverse", deck)))
            speed = -speed;
        SetSignedSpeed(engine, speed);
        return;
    }
    const int32_t down = deck == 0 ? kPermanentPitchDownA : kPermanentPitchDownB;
    const int32_t up = deck == 0 ? kPermanentPitchUpA : kPermanentPitchUpB;
    if (slider->IsHeld()) {
        SendInternalMessage(above ? down : up, MessageData(1), this);
        return;
    }
    SendInternalMessage(above ? down : up, nullptr, this);
    slider->ClearClickCounts();
}

// The fine slider: the speed within 1 % of the deck's, or a held pitch bend
// while a press outside its track is held.
void RIdavezu::FineSliderStep(int32_t deck)
{
    CGUISlider* fine = DeckSlider(u"Fine Slider", deck);
    if (!fine)
        return;
    const bool above = fine->GetClickCount(2) > 0;
    const bool below = fine->GetClickCount(3) > 0;
    if (!above && !below) {
        const float f = fine->GetValue();
        (deck == 0 ? m_fineValueA : m_fineValueB) = f;
        if (m_fineSliderActive) {
            if (CTurntableDecoder* engine = DeckEngine(deck))
                SetSignedSpeed(engine, IsOn(DeckButton(u"Play Reverse", deck)) ? -f : f);
            return;
        }
        CGUISlider* velocity = DeckSlider(u"Velocity Slider", deck);
        if (!velocity)
            return;
        velocity->SetValue(f);
        velocity->SetDirty(true);
        SendInternalMessage(deck == 0 ? kVelocitySliderA : kVelocitySliderB, nullptr, this);
        if (!fine->IsHeld())
            RecentreFineSlider(fine, deck != 0, velocity->GetValue());
        return;
    }
    CGUIButton* bend = DeckButton(above ? u"Pitch Down" : u"Pitch Up", deck);
    if (fine->IsHeld()) {
        if (bend && !bend->IsOn())
            PressButtonAndNotify(bend, true, true);
    } else {
        if (bend)
            PressButtonAndNotify(bend, false, false);
        fine->ClearClickCounts();
    }
    if (bend)
        bend->SetDirty(true);
}
