// The keyboard of the application controller: shortcuts by key position
// (set-1 scan codes; keypad digits as 96..105), in a fixed order of stages,
// before the focused element gets the key.
#include "app/RIdavezu.h"
#include "control/ControllerState.h"

#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "control/UserIOConnectionControl.h"
#include "control/UserIOTapTempoControl.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TimedTextBuffer.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/KeyboardFocusManager.h"

namespace {

// Set-1 scan codes of the keys the shortcuts use.
enum EKey : uint32_t {
    // The codes within a row of digits or letters, the function keys and the keypad digits run
    // without gaps. CuePointOfKey, LetterOfKey, IsNavigationKey and the slot test in OnKeyUp
    // subtract from or compare with the ends of these runs, so the values cannot be rearranged.
    kEsc = 1,
    kDigit1 = 2, // .. kDigit0 = 11
    kDigit0 = 11,
    kBackspace = 14,
    kTab = 15,
    kQ = 16, kW = 17, kE = 18, kR = 19, kT = 20, kY = 21, kU = 22, kI = 23, kO = 24, kP = 25,
    kEnter = 28,
    kA = 30, kS = 31, kD = 32, kF = 33, kG = 34, kH = 35, kJ = 36, kK = 37, kL = 38,
    kZ = 44, kX = 45, kC = 46, kV = 47, kB = 48, kN = 49, kM = 50,
    kComma = 51,
    kSlash = 53,
    kSpace = 57,
    kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66, kF9 = 67, kF10 = 68,
    kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPageDown = 81,
    kDelete = 83,
    kPad0 = 96, // .. kPad9 = 105
    kPad9 = 105,
};

// Masks within the modifiers word. Caps counts as Shift in the shift condition of the deck keys,
// but not where a shortcut tests Shift itself.
constexpr uint16_t kShiftBit = 0x0200, kCapsBit = 0x0400, kAltBit = 0x0800, kCtrlBit = 0x1000;
// What a stage answers: kContinue passes the key to the next stage, while kTrue and kFalse end the
// walk and become the return value of OnKeyDown.
constexpr int32_t kContinue = -1, kFalse = 0, kTrue = 1;

// The holder is a local static, built at its first use. It stays empty until
// SetKeySituationSourceForTesting fills it, and while it is empty ReadKeySituation reads the live
// objects.
std::function<RIdavezu::SKeySituation()>& KeySituationSource()
{
    static std::function<RIdavezu::SKeySituation()> source;
    return source;
}

// U(id) to a deck: an integer message, deck set 0, property 0.
bool SendU(int32_t id, int32_t deck, int32_t value = 1, int32_t property = 0)
{
    return SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, property));
}
void SendFloat(int32_t id, int32_t deck, float value)
{
    SendUserIOFloatMessage(id, deck, value, kDefaultDecks);
}
// A message whose own id is `own`, sent under `under` (Ctrl+digit sets a
// cue point, Enter sets the tapped tempo).
void SendUnder(int32_t under, int32_t own, int32_t deck, int32_t property)
{
    UserIO_IntMessageData* message = NewUserIOIntMessage(own, kDefaultDecks, deck, 1, property);
    SendUserIOMessage(under, message);
}

void SetButton(const char16_t* id, bool on)
{
    if (gGUILayoutManager)
        gGUILayoutManager->SetButtonState(id, on);
}

// The cue point of a digit key and its deck side (left true), or -1.
int32_t CuePointOfKey(uint32_t key, bool& left)
{
    if (key >= kDigit1 && key <= kDigit0) {
        // The 0 key has the highest code of the row, so it comes last. Key 7 has code 8, which
        // gives index 6: right side, cue point 1. Key 0 gives index 9: right side, cue point 4.
        const int32_t index = static_cast<int32_t>(key - kDigit1); // 0..9 for 1..9, 0
        left = index < 5;
        return index % 5;
    }
    if (key >= kPad0 && key <= kPad9) {
        // The keypad splits like the digit row, but its codes start at 0 instead of 1, so 0 has to
        // be placed by hand. Code 103 is digit 7, which gives the right side and cue point 1;
        // digit 0 gives cue point 4.
        const int32_t digit = static_cast<int32_t>(key - kPad0);
        if (digit >= 1 && digit <= 5) {
            left = true;
            return digit - 1;
        }
        left = false;
        return digit == 0 ? 4 : digit - 6;
    }
    // The side is left as the caller set it, so it means something only after the result has been
    // checked to be 0 or more.
    return -1;
}

// The letter of a letter key, 0 for any other key.
char16_t LetterOfKey(uint32_t key)
{
    // Each string lists its row in scan-code order, so the distance from the row's start is the
    // index of the letter. Code 32 is 2 past kA and gives D. Codes between the rows, such as Enter
    // at 28, match no row.
    static const char16_t* const kRows[] = {u"QWERTYUIOP", u"ASDFGHJKL", u"ZXCVBNM"};
    static const uint32_t kStarts[] = {kQ, kA, kZ};
    for (int row = 0; row < 3; ++row) {
        const std::u16string letters = kRows[row];
        if (key >= kStarts[row] && key < kStarts[row] + letters.size())
            return letters[key - kStarts[row]];
    }
    return 0;
}

// Decides in OnKeyDown which keys left over by the earlier stages go to KeyStageNavigation, and
// through it to the focused element. A key missing here does not reach the focus as a key press
// once the prompt stage has passed it on.
bool IsNavigationKey(uint32_t key)
{
    switch (key) {
    case kEsc: case kBackspace: case kTab: case kEnter: case kSpace: case kHome: case kUp: case kPageUp:
    case kLeft: case kRight: case kEnd: case kDown: case kPageDown: case kDelete:
        return true;
    default:
        return key >= kF1 && key <= kF10;
    }
}

} // namespace

void RIdavezu::SetKeySituationSourceForTesting(std::function<SKeySituation()> source)
{
    // An empty function brings back the reading of the live state.
    KeySituationSource() = std::move(source);
}

// Gathers in one value what the stages need to know about screen, hardware, decks and focus.
// OnKeyDown, OnKeyUp and OnChar each take one at their start; code that must see the effect of a
// message it has just sent calls this again.
RIdavezu::SKeySituation RIdavezu::ReadKeySituation() const
{
    if (KeySituationSource())
        return KeySituationSource()();
    SKeySituation at;
    if (gGUILayoutManager) {
        at.screen = gGUILayoutManager->GetCurrentScreen();
        at.hardwareId = gGUILayoutManager->GetHardwareId();
        // A missing button counts as on.
        auto* shiftButton = gGUILayoutManager->FindElementAs<CGUIButton>(u"Cue Keys Use Shift Button");
        at.shiftNeeded = shiftButton == nullptr || shiftButton->IsOn();
    }
    if (CUserIOConnectionControl* connection = gDeckManager ? gDeckManager->GetConnectionControl() : nullptr) {
        // Each side has two layers: the left keys work deck 0 or 2, the right keys deck 1 or 3.
        // With just the left layer switched, the top letter row drives deck 2 and the row below it
        // deck 1.
        at.leftDeck = connection->leftLayer.load() ? 2 : 0;
        at.rightDeck = connection->rightLayer.load() ? 3 : 1;
    }
    // The grid-edit controls name the deck being edited, the tap-tempo
    // controls the deck being tapped.
    at.gridEditDeck = GetGridEditDeck();
    at.tapTempoDeck = CUserIOTapTempoControl::GetTapDeck();
    if (gKeyboardFocusManager)
        if (CGUIElement* focus = gKeyboardFocusManager->GetKeyboardFocusElement())
            at.textInput = focus->HasInputFocus();
    at.previewRunning = g_standalonePlayer && g_standalonePlayer->IsRunning();
    if (gSamplePlayerManager && gGUILayoutManager)
        if (auto* button = gGUILayoutManager->FindElementAs<CGUIButton>(u"Enable Sample Player Plugin Button"))
            at.samplePlayerKeys = button->IsOn();
    if (m_recordingManager && m_recordingManager->IsRecording() && gGUILayoutManager && gKeyboardFocusManager) {
        // Focus on anything inside the panel counts, so the parents are climbed until the panel or
        // the top is met. With no panel or no focus the flag ends up false.
        const CGUIElement* panel = gGUILayoutManager->FindElement(u"Recording Manager");
        const CGUIElement* focus = gKeyboardFocusManager->GetKeyboardFocusElement();
        while (panel && focus && focus != panel)
            focus = focus->GetParent();
        at.recordingFocused = panel && focus == panel;
    }
    for (int32_t deck = 0; deck < 4; ++deck) {
        // The first mode that matches wins, so internal is tested before relative and relative
        // before absolute. A deck in none of them is marked kNoDeck.
        if (IsDeckInInternalMode(deck))
            at.deckModes[deck] = SKeySituation::kInternal;
        else if (IsDeckInRelativeMode(deck))
            at.deckModes[deck] = SKeySituation::kRelative;
        else if (IsDeckInAbsoluteMode(deck))
            at.deckModes[deck] = SKeySituation::kAbsolute;
        else
            at.deckModes[deck] = SKeySituation::kNoDeck;
    }
    return at;
}

// Moves the focus to the current screen when it is missing or sits on an element that is hidden.
// KeyStage1Prompts and OnChar call it before they pass input on, so that the key does not go to
// something the user cannot see.
void RIdavezu::RepairFocus()
{
    if (gKeyboardFocusManager && gGUILayoutManager) {
        CGUIElement* focus = gKeyboardFocusManager->GetKeyboardFocusElement();
        if (!focus || !focus->IsVisible() || !focus->IsShown())
            gKeyboardFocusManager->FocusScreenElement(gGUILayoutManager->GetCurrentScreen());
    }
}

bool RIdavezu::DispatchKeyToFocus(uint32_t key, uint16_t modifiers)
{
    // The router gives it to the modal element, else the focus.
    return m_router->KeyDown(key, modifiers, m_typeAhead ? m_typeAhead->GetTypedText() : nullptr);
}

bool RIdavezu::DispatchKeyUpToFocus(uint32_t key, uint16_t modifiers)
{
    return m_router->KeyUp(key, modifiers, m_typeAhead ? m_typeAhead->GetTypedText() : nullptr);
}

void RIdavezu::SendCueButton(int32_t deck, bool released, const SKeySituation& at)
{
    // Press and release choose the message id by the same test, so a release reaches the same
    // control as its press. The value is 1 for a press and 0 for a release.
    SendU(at.hardwareId == 4 ? kCueDenon : kCue, deck, released ? 0 : 1);
}

// Asks one deck after another to enter grid editing and stops at the first request that changes
// the edited deck. A deck that does not take the request leaves the edited deck as it was, and the
// next one is tried.
void RIdavezu::CycleGridEdit(int32_t decks, const SKeySituation& at)
{
    const int32_t start = at.gridEditDeck;
    // With no deck being edited the start is -1, so the walk begins at deck 0. From deck 1 of 2 it
    // wraps round to deck 0.
    int32_t deck = ((start + 1) % decks + decks) % decks;
    for (int32_t i = 0; i < decks; ++i) {
        SendU(kGridEditMode, deck);
        // The passed situation was read before the message was sent, so a fresh one is needed to
        // see whether the deck took it.
        if (ReadKeySituation().gridEditDeck != start)
            return;
        deck = (deck + 1) % decks;
    }
}

// Has no modifiers argument and uses m_modifiers instead, so OnKeyDown must store them before it
// calls this.
int32_t RIdavezu::KeyStage1Prompts(uint32_t key, const SKeySituation& at)
{
    // OnChar switches on the screen numbers 4, 5 and 6 as plain literals, so a change here has to
    // be made there too.
    constexpr int32_t kExitPrompt = 4, kFirmwarePrompt = 5, kBackupPrompt = 6, kBetaWarning = 7;
    if (at.screen == kBetaWarning) {
        // Any key leaves this screen. It is handled ahead of the focus repair because the key is
        // used up here and reaches no element.
        SendInternalMessage(kMainScreen, MessageData(1), this);
        return kTrue;
    }
    RepairFocus();
    switch (at.screen) {
    case kExitPrompt:
        // Other keys walk the prompt's buttons (Tab) or reach the focused
        // one; characters answer it (OnChar).
        if (key != kEnter)
            return DispatchKeyToFocus(key, m_modifiers) ? kTrue : kFalse;
        SetButton(u"Exit Yes", true);
        PostInternalMessage(kExitYes, nullptr, this);
        return kTrue;
    case kBackupPrompt:
        if (key != kEnter)
            return DispatchKeyToFocus(key, m_modifiers) ? kTrue : kFalse;
        SetButton(u"AutoBackup Yes", true);
        PostInternalMessage(kAutoBackupYes, nullptr, this);
        return kTrue;
    case kFirmwarePrompt:
        if (key == kEnter) {
            SetButton(u"Firmware Update Yes", true);
            SendInternalMessage(kFirmwareUpdateYes, MessageData(1), this);
        } else {
            SetButton(u"Firmware Update No", true);
            SendInternalMessage(kFirmwareUpdateNo, MessageData(0), this);
        }
        return kTrue;
    default:
        return kContinue;
    }
}

// While a grid is being edited this stage takes every key, even those it does nothing with. That
// keeps the deck shortcuts, the walk of the focus and the exit on Esc out of reach until the edit
// ends.
int32_t RIdavezu::KeyStage2GridEdit(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at)
{
    const int32_t g = at.gridEditDeck;
    // -1 means that no deck is being edited. With a text field in focus the keys pass on, so
    // typing still works during an edit.
    if (g == -1 || at.textInput)
        return kContinue;
    const bool shift = modifiers & kShiftBit, ctrl = modifiers & kCtrlBit, alt = modifiers & kAltBit;
    // Met when the button says Shift is not needed, or else when Shift or Caps is on. In this
    // stage it guards just the two play keys.
    const bool shiftCondition = !at.shiftNeeded || (modifiers & (kShiftBit | kCapsBit));
    switch (key) {
    case kEsc:
        SendU(kGridEditReject, g);
        break;
    case kEnter:
        SendU(kGridEditAccept, g);
        break;
    case kX:
        SendU(kGridSet, g);
        break;
    case kBackspace:
    case kDelete:
        // A held key clears once; without this test the repeats would clear again and again.
        if (!repeat)
            SendU(shift ? kGridClearAll : kGridClear, g);
        break;
    case kUp:
    case kLeft:
    case kRight:
    case kDown: {
        // Up and Left move towards negative values, Down and Right towards positive ones.
        const float sign = (key == kUp || key == kLeft) ? -1.0f : 1.0f;
        if (ctrl) {
            // Ctrl slips the grid, and Shift makes the step four times as large: Ctrl+Shift+Left
            // sends -0.0168. This needs no engine, unlike the adjustments below. Being an earlier
            // stage, it also keeps these keys from the Ctrl+Shift shortcuts.
            SendFloat(kGridSlip, g, sign * (shift ? 0.0168f : 0.0042f));
            break;
        }
        CTurntableDecoder* engine = gDeckManager ? gDeckManager->GetEngine(g) : nullptr;
        if (!engine)
            break;
        // A deck that is both playing and synced gets the live message with its own step sizes. In
        // both forms Shift triples the step, 0.01 to 0.03 and 0.0042 to 0.0126.
        if (engine->IsPlayRequested() && engine->IsSyncActive())
            SendFloat(kGridAdjustLive, g, sign * (shift ? 0.03f : 0.01f));
        else
            SendFloat(kGridAdjust, g, sign * (shift ? 0.0126f : 0.0042f));
        break;
    }
    case kSpace:
        if (repeat)
            break;
        if (!alt) {
            // Repeats have been dropped above, so holding Space down counts as one tap.
            SendU(kGridTap, g);
        } else if (at.previewRunning) {
            // While the preview runs, Alt+Space accepts the edit instead of moving it to another
            // deck.
            SendU(kGridEditAccept, g);
        } else {
            const int32_t n = gDeckManager ? gDeckManager->GetControllerDeckCount() : 2;
            // The walk starts after the edited deck and makes n - 1 tries, which leaves that deck
            // itself out. With deck 1 of 4 being edited it tries 2, 3 and 0, and stops as soon as
            // the edited deck has changed.
            int32_t d = (g + 1) % n;
            for (int32_t i = 0; i < n - 1; ++i) {
                SendU(kGridEditMode, d);
                if (ReadKeySituation().gridEditDeck != g)
                    break;
                d = (d + 1) % n;
            }
        }
        break;
    case kW:
    case kS:
        // Play and pause stay usable during an edit. They act on the decks of the two sides, which
        // need not include the edited one.
        if (shiftCondition && !repeat)
            SendU(kPlayPause, key == kW ? at.leftDeck : at.rightDeck);
        break;
    default:
        break; // every other key is swallowed
    }
    return kTrue;
}

int32_t RIdavezu::KeyStagesModifiers(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at)
{
    const bool shift = modifiers & kShiftBit, ctrl = modifiers & kCtrlBit, alt = modifiers & kAltBit;
    // Stage 3, Ctrl+Shift.
    if (ctrl && shift) {
        switch (key) {
        case kR:
            // With hardware id 3, and on repeats, nothing is sent, yet the key still counts as
            // taken and does not reach the later stages.
            if (gGUILayoutManager && at.hardwareId != 3 && !repeat)
                SendU(kCrossfaderReverse, 0);
            return kTrue;
        case kSlash:
            if (auto* reverse = gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(u"Reverse Input Control")
                                                  : nullptr) {
                // The button is switched before the message goes out, so a receiver that looks at
                // the button finds the new state. Without the button the key is left to the later
                // stages.
                SetButton(u"Reverse Input Control", !reverse->IsOn());
                SendInternalMessage(kReverseControls, nullptr, this);
                return kTrue;
            }
            break;
        case kUp:
        case kDown:
            // The one place after the prompts that can answer kFalse: when nobody takes the
            // message, OnKeyDown stops and reports the key as not handled.
            return SendInternalMessage(kScrollLibrarySelector, MessageData(key == kUp ? -1 : 1), this) ? kTrue : kFalse;
        case kLeft:
        case kRight:
            if (gDeckManager) {
                // The arrow points at the deck that receives the copy. With both layers off, Left
                // copies deck 1 to deck 0. The song is loaded first, and DuplicateDeck then works
                // on the loaded deck.
                const int32_t to = key == kLeft ? at.leftDeck : at.rightDeck;
                const int32_t from = key == kLeft ? at.rightDeck : at.leftDeck;
                CDeck* source = gDeckManager->GetDeck(from);
                gDeckManager->LoadSongToDeck(to, gDeckManager->GetSong(from), source ? source->GetSourceList() : nullptr,
                                             false, nullptr);
                gDeckManager->DuplicateDeck(from, to);
            }
            return kTrue;
        default:
            break;
        }
    }
    // Stage 4, Shift+Alt.
    if (shift && alt && (key == kLeft || key == kRight)) {
        // This is the press, with value 1; OnKeyUp sends the same id with value 0 when the arrow
        // is let go.
        SendU(kEjectTrack, key == kLeft ? at.leftDeck : at.rightDeck);
        return kTrue;
    }
    // Stage 5, Alt alone with ','.
    if (alt && !shift && !ctrl && key == kComma)
        SendUserIOMessage(kAltCommaPressed, NewUserIOIntMessage(kAltCommaPressed, kDefaultDecks, -1, 1, 0));
    // Alt with ',' also arrives here: its message, for deck -1, has been sent, but the key is not
    // used up and goes on through the later stages.
    return kContinue;
}

// OnKeyDown skips this function while a text field has the focus, since its shortcuts are letters
// and digits that would otherwise be lost to typing.
int32_t RIdavezu::KeyStagesDecks(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at)
{
    const bool ctrl = modifiers & kCtrlBit, alt = modifiers & kAltBit;
    const bool shiftCondition = !at.shiftNeeded || (modifiers & (kShiftBit | kCapsBit));
    // Stage 7, deck keys.
    if (!ctrl && shiftCondition) {
        // The two rows are matched by column: keys in the same column do the same thing, the upper
        // one for the left deck and the lower one for the right deck.
        static const uint32_t kLeftKeys[] = {kQ, kW, kE, kR, kT, kY, kU};
        static const uint32_t kRightKeys[] = {kA, kS, kD, kF, kG, kH, kJ};
        for (int32_t column = 0; column < 7; ++column) {
            if (key != kLeftKeys[column] && key != kRightKeys[column])
                continue;
            const int32_t deck = key == kLeftKeys[column] ? at.leftDeck : at.rightDeck;
            // An id still at -1 after the switch means the key has no use for the deck in its
            // present mode, so the next stages get it.
            int32_t id = -1;
            // Takes the key without sending anything, which happens for Alt with T or G on a
            // playable deck.
            bool swallowed = false;
            switch (column) {
            case 0:
                id = alt ? kPrevTrack : (at.IsInternal(deck) ? kReversePlay : -1);
                break;
            case 1:
                id = alt ? kNextTrack : (at.IsInternal(deck) ? kPlayPause : -1);
                break;
            case 2:
                // Alt makes E and D rewind; without Alt they nudge the pitch down, which needs
                // internal mode and is not offered with hardware id 2. The next column does the
                // same in the other direction.
                id = alt ? (at.IsPlayable(deck) ? kRewind : -1)
                         : (at.IsInternal(deck) && at.hardwareId != 2 ? kPitchNudgeDown : -1);
                break;
            case 3:
                id = alt ? (at.IsPlayable(deck) ? kFastForward : -1)
                         : (at.IsInternal(deck) && at.hardwareId != 2 ? kPitchNudgeUp : -1);
                break;
            case 4:
                if (at.IsPlayable(deck)) {
                    if (alt)
                        swallowed = true;
                    else
                        id = kPitchBendDown;
                }
                break;
            case 5:
                id = !alt && at.IsPlayable(deck) ? kPitchBendUp : -1;
                break;
            default:
                // Alt makes no difference to this column, unlike the others.
                id = at.IsPlayable(deck) ? kCensor : -1;
                break;
            }
            if (swallowed)
                return kTrue;
            // A repeat is taken but sends nothing. Holding W on an internal deck therefore toggles
            // play once, and the repeats do not leak into the later stages.
            if (id >= 0) {
                if (!repeat)
                    SendU(id, deck);
                return kTrue;
            }
            break; // next stage
        }
    }
    // Stage 8, cue keys.
    if (!alt && shiftCondition && (key == kI || key == kK)) {
        const int32_t deck = key == kI ? at.leftDeck : at.rightDeck;
        // An internal deck gets one press, because OnKeyUp sends it the matching release. A
        // relative deck gets no release and is sent the press again on each repeat. The repeats of
        // an internal deck are swallowed just below, and in other modes the key goes on.
        if ((at.IsInternal(deck) && !repeat) || at.IsRelative(deck)) {
            SendCueButton(deck, false, at);
            return kTrue;
        }
        if (at.IsInternal(deck))
            return kTrue;
    }
    // Stage 9, the sample player's slots (Z X C V B N). The shift
    // condition and repeats are its own to judge.
    if (at.samplePlayerKeys && gSamplePlayerManager &&
        gSamplePlayerManager->HandleKey(key, true, at.shiftNeeded, modifiers, repeat))
        return kTrue;
    // Stage 10, cue points.
    bool left = true;
    const int32_t cue = CuePointOfKey(key, left);
    if (cue >= 0) {
        const int32_t deck = left ? at.leftDeck : at.rightDeck;
        // Alt with a cue digit does nothing and stops here, whatever mode the deck is in.
        if (alt)
            return kTrue;
        if (ctrl) {
            // Setting a cue point depends neither on the shift condition nor on the deck's mode.
            // Ctrl+3 has code 4, so it goes to the left deck with property 2.
            SendUnder(kCuePointSet, kCuePoint, deck, cue);
            return kTrue;
        }
        if (shiftCondition && at.IsPlayable(deck)) {
            // The property carries the cue point and the value 1 marks the press. The release
            // follows from OnKeyUp with value 0.
            if (!repeat)
                SendU(kCuePoint, deck, 1, cue);
            return kTrue;
        }
    }
    return kContinue;
}

// Runs even while a text field has the focus, so tap tempo keeps its keys then; the plain Space
// shortcut tests for text input itself.
int32_t RIdavezu::KeyStagesTempoAndSpace(uint32_t key, uint16_t modifiers, bool repeat, const SKeySituation& at)
{
    const bool ctrl = modifiers & kCtrlBit, alt = modifiers & kAltBit;
    // Stage 11, tap tempo.
    if (at.tapTempoDeck >= 0) {
        const int32_t t = at.tapTempoDeck;
        switch (key) {
        case kSpace:
            SendU(alt ? kTapTempoDeckChange : kTapTempo, t);
            return kTrue;
        case kEnter:
            SendUnder(kTapTempoSet, kTapTempo, t, 0);
            return kTrue;
        case kEsc:
        case kBackspace:
        case kDelete:
            SendU(kTapTempoReset, t);
            return kTrue;
        // Up and Down halve or double the tempo just with Alt. Without it they are still taken, so
        // they do not move the focus while a tempo is being tapped.
        case kUp:
            if (alt)
                SendU(kTapTempoDouble, t);
            return kTrue;
        case kDown:
            if (alt)
                SendU(kTapTempoHalf, t);
            return kTrue;
        default:
            break;
        }
    }
    // Stage 12, Space.
    if (key == kSpace) {
        // No deck is being tapped at this point, as stage 11 would have taken Space, so the deck
        // change is sent with a negative deck. With beat grids on and no preview running, a first
        // press walks the grid edit through four decks on hardware id 6 and through two otherwise.
        if (alt) {
            if (repeat || !IsBeatGridEnabled())
                SendU(kTapTempoDeckChange, at.tapTempoDeck);
            else if (at.previewRunning)
                SendU(kGridEditMode, 0);
            else
                CycleGridEdit(at.hardwareId == 6 ? 4 : 2, at);
            return kTrue;
        }
        if (!ctrl && at.hardwareId == 1 && !at.textInput) {
            CGUIElement* tap = gGUILayoutManager ? gGUILayoutManager->FindElement(u"Tap Tempo A") : nullptr;
            // Deck 0 is left alone while the tap button has the focus and on repeats, but Space is
            // used up all the same.
            if ((!tap || !tap->IsFocused()) && !repeat)
                SendU(kPlayPause, 0);
            return kTrue;
        }
    }
    return kContinue;
}

bool RIdavezu::KeyStageNavigation(uint32_t key, uint16_t modifiers, const SKeySituation&)
{
    const bool shift = modifiers & kShiftBit, ctrl = modifiers & kCtrlBit;
    // 1. Arrows move a loop point being adjusted.
    if (key == kUp || key == kLeft || key == kRight || key == kDown) {
        // The first deck with a loop point in adjustment, counted from deck 0, takes the arrow.
        // With none, the arrow goes on to the focus.
        for (int32_t deck = 0; deck < 4 && gDeckManager; ++deck) {
            CTurntableDecoder* engine = gDeckManager->GetEngine(deck);
            if (engine && (engine->IsLoopInAdjust() || engine->IsLoopOutAdjust())) {
                // Ctrl is the fine step and Shift the coarse one: Shift+Left moves the point by
                // -50, Ctrl+Left by -1. Both together do not get this far, as stage 3 takes those
                // arrows.
                const double step = ctrl ? 1.0 : (shift ? 50.0 : 5.0);
                engine->AdjustLoopPoint(key == kUp || key == kLeft ? -step : step);
                return true;
            }
        }
    }
    // 2. F-keys.
    if (key >= kF1 && key <= kF10) {
        // The mode keys need one of these three mixers. The key lock on F5 and F10 works without
        // them.
        const bool vinylControl = IsZQ1Connected() || IsTTM57ZQConnected() || IsZQ3Connected();
        if (vinylControl) {
            if (key == kF1)
                SendInternalMessage(kAbsoluteModeA, nullptr, this);
            else if (key == kF2)
                SendInternalMessage(kRelativeModeA, nullptr, this);
            else if (key == kF6)
                SendInternalMessage(kAbsoluteModeB, nullptr, this);
            else if (key == kF7)
                SendInternalMessage(kRelativeModeB, nullptr, this);
            else if (key == kF8)
                SendInternalMessage(kInternalModeB, MessageData(modifiers), this);
        }
        // There is no return after a function key has acted, so the focused element is offered the
        // same key below.
        if (key == kF5)
            SendU(kKeylock, 0);
        else if (key == kF10)
            SendU(kKeylock, ReadKeySituation().rightDeck);
    }
    // 3. Space that nobody took is no key for the focus.
    if (key == kSpace && !ReadKeySituation().textInput)
        return false;
    // 4. The focus.
    if (DispatchKeyToFocus(key, modifiers))
        return true;
    // 5. Not taken: Esc asks to exit, Tab walks the focus.
    if (key == kEsc) {
        SetButton(u"Exit Button", true);
        SendInternalMessage(kExit, nullptr, this);
    } else if (key == kTab && gKeyboardFocusManager) {
        // Shift turns the direction round.
        gKeyboardFocusManager->MoveFocus(!shift);
    }
    // The key counts as handled even when nothing took it; the one exception is Space outside a
    // text field, which left above with false.
    return true;
}

// Runs the stages in a fixed order, and the first one that does not answer kContinue decides.
// Moving a stage changes which shortcut wins where two use the same key, as with the arrows, Space
// and Esc.
bool RIdavezu::OnKeyDown(uint32_t keyCode, uint16_t modifiers, bool repeat)
{
    // Stored before anything else, because the prompt stage, OnChar and OnKeyUp read it back.
    m_modifiers = modifiers;
    // Ctrl+Shift+P, on the main screen: the hidden game screen.
    if (keyCode == kP && (modifiers & kCtrlBit) && (modifiers & kShiftBit) && !(modifiers & kAltBit) &&
        gGUILayoutManager && gGUILayoutManager->GetCurrentScreen() == kMainScreen - kAllScreens) {
        // Stands ahead of the prompts but works on the main screen alone. The id of a screen's
        // message less kAllScreens is the number of that screen, which is what the condition
        // compares.
        SendInternalMessage(kPongScreen, MessageData(1), this);
        return true;
    }
    // One reading serves the whole walk, so that all stages judge the key by the same state.
    const SKeySituation at = ReadKeySituation();
    int32_t result = KeyStage1Prompts(keyCode, at);
    if (result != kContinue)
        return result == kTrue;
    result = KeyStage2GridEdit(keyCode, modifiers, repeat, at);
    if (result == kContinue)
        result = KeyStagesModifiers(keyCode, modifiers, repeat, at);
    // Stage 6: text typed into the focus skips the deck stages.
    if (result == kContinue && !at.textInput)
        result = KeyStagesDecks(keyCode, modifiers, repeat, at);
    if (result == kContinue)
        result = KeyStagesTempoAndSpace(keyCode, modifiers, repeat, at);
    if (result != kContinue)
        return result == kTrue;
    // Stage 13, recording: Shift or Ctrl with Left / Right loads the
    // running recording onto that side's deck.
    if ((modifiers & (kShiftBit | kCtrlBit)) && (keyCode == kLeft || keyCode == kRight) && at.recordingFocused) {
        // Ctrl+Shift and Shift+Alt with these arrows were taken by stages 3 and 4, so what arrives
        // is mostly Shift or Ctrl alone.
        LoadRecordingToDeck(keyCode == kLeft ? at.leftDeck : at.rightDeck);
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->MoveFocus(true);
        return true;
    }
    // Stage 14, navigation keys.
    if (IsNavigationKey(keyCode))
        return KeyStageNavigation(keyCode, modifiers, at);
    // The window gives no character for Ctrl with a letter: the control
    // character goes to OnChar, where the Ctrl commands are.
    if ((modifiers & kCtrlBit) && !(modifiers & kAltBit))
        if (const char16_t letter = LetterOfKey(keyCode)) {
            // Ctrl+C gives 3, which OnChar turns back into C. OnChar sees Ctrl through
            // m_modifiers, stored at the start of this call.
            OnChar(static_cast<char16_t>(letter - u'A' + 1));
            return true;
        }
    return false;
}

// Ends what the key presses began by sending the same ids with value 0. Unlike on key down, the
// focused element is asked before the shortcuts.
bool RIdavezu::OnKeyUp(uint32_t keyCode, uint16_t modifiers)
{
    // A release that reports no modifiers uses those of the last key down. If Shift and Alt are
    // let go before the arrow, the eject release is still recognised.
    if (modifiers == 0)
        modifiers = m_modifiers;
    const SKeySituation at = ReadKeySituation();
    // 1., 2.
    if (at.textInput)
        return false;
    if (DispatchKeyUpToFocus(keyCode, modifiers))
        return true;
    // 3. Releases.
    const bool leftSide = keyCode == kE || keyCode == kR || keyCode == kT || keyCode == kY || keyCode == kU ||
                          keyCode == kI;
    // Means something for the letter cases alone; any key not listed above falls to the right
    // side, and the digits, arrows and Space pick their own deck further down.
    const int32_t deck = leftSide ? at.leftDeck : at.rightDeck;
    switch (keyCode) {
    case kE:
    case kD:
        // Both possible actions of the key are ended, since Alt may have changed between press and
        // release and no longer tells which one was started.
        SendU(kPitchNudgeDown, deck, 0);
        SendU(kRewind, deck, 0);
        return true;
    case kR:
    case kF:
        SendU(kPitchNudgeUp, deck, 0);
        SendU(kFastForward, deck, 0);
        return true;
    case kT:
    case kG:
    case kY:
    case kH:
    case kU:
    case kJ:
        if (at.IsPlayable(deck)) {
            const bool bendDown = keyCode == kT || keyCode == kG;
            const bool bendUp = keyCode == kY || keyCode == kH;
            SendU(bendDown ? kPitchBendDown : (bendUp ? kPitchBendUp : kCensor), deck, 0);
            return true;
        }
        break;
    case kI:
    case kK:
        if (at.IsInternal(deck)) {
            // Without an engine no release is sent, but the key still counts as handled.
            if (gDeckManager && gDeckManager->GetEngine(deck))
                SendCueButton(deck, true, at);
            return true;
        }
        break;
    default:
        // Six codes in a row, 44 to 49, are the slot keys Z X C V B N. The release is reported as
        // handled whatever the manager answers.
        if (keyCode >= kZ && keyCode < kZ + 6 && at.samplePlayerKeys && gSamplePlayerManager) {
            gSamplePlayerManager->HandleKey(keyCode, false, at.shiftNeeded, modifiers, false);
            return true;
        }
        break;
    }
    // 4. Cue-point digits.
    bool left = true;
    const int32_t cue = CuePointOfKey(keyCode, left);
    if (cue >= 0) {
        const int32_t cueDeck = left ? at.leftDeck : at.rightDeck;
        // Ctrl is left out because Ctrl with a digit set a cue point on key down and has no press
        // to end. The shift condition is not asked for, so letting go of Shift before the digit
        // still ends the cue press.
        if (gDeckManager && gDeckManager->GetEngine(cueDeck) && !(modifiers & kCtrlBit) && at.IsPlayable(cueDeck)) {
            SendU(kCuePoint, cueDeck, 0, cue);
            return true;
        }
    }
    // 5.
    if ((modifiers & kShiftBit) && (modifiers & kAltBit) && (keyCode == kLeft || keyCode == kRight)) {
        SendU(kEjectTrack, keyCode == kLeft ? at.leftDeck : at.rightDeck, 0);
        return true;
    }
    // 6.
    if (keyCode == kSpace && at.tapTempoDeck >= 0) {
        // The deck is the one being tapped now, at the time of the release.
        SendU(kTapTempo, at.tapTempoDeck, 0);
        return true;
    }
    return false;
}

// Receives characters from the window and also the control characters that OnKeyDown makes for
// Ctrl with a letter. Prompts come first, then Ctrl commands, then typing.
void RIdavezu::OnChar(char16_t character)
{
    // A character comes without modifiers, so those of the last key down are used.
    const uint16_t modifiers = m_modifiers;
    const SKeySituation at = ReadKeySituation();
    // 1.
    RepairFocus();
    const bool yes = character == u'Y' || character == u'y';
    // 2.-4. The prompts.
    switch (at.screen) {
    case 4:
        if (yes) {
            SetButton(u"Exit Yes", true);
            PostInternalMessage(kExitYes, nullptr, this);
        } else if (!m_exiting) {
            SetButton(u"Exit No", true);
            SendInternalMessage(kExitNo, nullptr, this);
        }
        return;
    case 6:
        if (yes) {
            // From here on another character no longer answers No, at this prompt or at the exit
            // prompt.
            m_exiting = true;
            SetButton(u"AutoBackup Yes", true);
            PostInternalMessage(kAutoBackupYes, nullptr, this);
        } else if (!m_exiting) {
            SetButton(u"AutoBackup No", true);
            PostInternalMessage(kAutoBackupNo, nullptr, this);
        }
        return;
    case 5:
        if (yes) {
            SetButton(u"Firmware Update Yes", true);
            SendInternalMessage(kFirmwareUpdateYes, MessageData(1), this);
        } else {
            SetButton(u"Firmware Update No", true);
            SendInternalMessage(kFirmwareUpdateNo, MessageData(0), this);
        }
        return;
    default:
        break;
    }
    // 5. Ctrl commands.
    if (modifiers & kCtrlBit) {
        // Brings the forms of a Ctrl letter together: 'c' and the control character 3 both become
        // 'C'. The original character is kept for the typing step below.
        char16_t c = character;
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        else if (c >= 1 && c <= 26)
            c = static_cast<char16_t>(c - 1 + u'A');
        // The codes sent to the focus lie above the scan codes used here, which end at 105, so an
        // element can tell a command from a key.
        static const std::pair<char16_t, uint32_t> kCommands[] = {{u'A', 260}, {u'C', 258}, {u'E', 263},
                                                                  {u'O', 266}, {u'R', 262}, {u'V', 259},
                                                                  {u'X', 257}};
        for (const auto& command : kCommands)
            if (c == command.first) {
                DispatchKeyToFocus(command.second, modifiers);
                // The command ends here whether or not the focused element took it, so the letter
                // is not typed as well.
                return;
            }
        switch (c) {
        case u'P':
            // The button blinks just when the focused element took the command, with a count that
            // depends on whether the button is on.
            if (DispatchKeyToFocus(272, modifiers) && gGUILayoutManager)
                if (auto* prepare = gGUILayoutManager->FindElementAs<CGUIButton>(u"Prepare Button"))
                    prepare->SetBlinkCount(prepare->IsOn() ? 4 : 2);
            return;
        case u'F':
            if (gGUILayoutManager && gKeyboardFocusManager)
                if (CGUIElement* search = gGUILayoutManager->FindElement(u"Search Edit Box"))
                    gKeyboardFocusManager->SetFocusTo(search);
            return;
        case u'L': {
            // Kept between calls, so pressing Ctrl+L again goes on to the next loaded song. With
            // songs on decks 0 and 2 it locates 0, then 2, then 0 again.
            static int32_t cursor = 0;
            for (int32_t tries = 0; tries < 4 && gDeckManager; ++tries) {
                CSongInfo* song = gDeckManager->GetSong(cursor);
                // Moved on before the song is tested, so empty decks are passed over. Four tries
                // cover each deck once, and with nothing loaded no message is sent.
                cursor = (cursor + 1) % 4;
                if (song) {
                    SendInternalMessage(kLocateTrack, song, this);
                    break;
                }
            }
            return;
        }
        case u'N':
            SendInternalMessage(kToggleAudioRecord, MessageData(modifiers), this);
            return;
        case u'Z':
            if (gDeckManager)
                gDeckManager->UndoLoad();
            return;
        case u'+':
        case u'-':
        case u'=':
        case u'_':
            return;
        // Other characters go on to the typing step, where control characters are dropped. A
        // printable character that needs Ctrl on some keyboard layouts can still be typed.
        default:
            break;
        }
    }
    // 6. Typing.
    if ((character == u',' || character == u'.') && !at.textInput)
        return;
    if (character < 32 && (modifiers & kCtrlBit))
        return; // a Ctrl command nobody takes types nothing
    if (m_typeAhead)
        m_typeAhead->PushChar(character);
    // Fetched after the push above, so the order of the two matters. With Caps on, the router gets
    // the character without the collected text.
    const std::u16string* typed = (modifiers & kCapsBit) || !m_typeAhead ? nullptr : m_typeAhead->GetTypedText();
    m_router->Char(character, modifiers, typed);
}
