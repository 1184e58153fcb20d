// The controller's library navigation, load, temporary cue, instant double
// and auto-loop panel messages: they become the key presses, cue presses
// and deck manager calls the keyboard and the screen use.
#include "app/RIdavezu.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"
#include "gui/toolkit/KeyboardFocusManager.h"

#include <string>

namespace {

// Set-1 scan codes of the arrow keys and the Ctrl bit of the modifier word.
constexpr uint32_t kUpArrow = 0x48, kDownArrow = 0x50, kLeftArrow = 0x4B, kRightArrow = 0x4D;
constexpr uint16_t kCtrlModifier = 0x1000;

uint32_t LibraryArrow(int32_t id)
{
    switch (id) {
    case kMidi_Library_Up:
        return kUpArrow;
    case kMidi_Library_Down:
        return kDownArrow;
    case kMidi_Library_Left:
        return kLeftArrow;
    default:
        return kRightArrow;
    }
}

// The deck shown on the left (side 0) or the right (side 1) of the screen.
int32_t DeckOnSide(int32_t side) { return gDeckManager ? gDeckManager->MapDeckToScreenSide(side) : side; }

// The deck's container of the auto-loop panel takes its MIDI input to the
// save button (on) or the lock button (off).
void ForwardAutoLoopPanel(bool deckB, bool save)
{
    if (!gGUILayoutManager)
        return;
    auto* container = gGUILayoutManager->FindElementAs<CGUIMIDIAssignableControl>(
        deckB ? u"Auto Loop Save or Lock Container B" : u"Auto Loop Save or Lock Container A");
    if (!container)
        return;
    const std::u16string target = save ? (deckB ? u"Save Loop Button B" : u"Save Loop Button A")
                                       : (deckB ? u"Lock Loop Button B" : u"Lock Loop Button A");
    container->SetMidiForward(&target);
}

} // namespace

bool RIdavezu::HandleNavigationMessage(int32_t id, void* data, void*, bool& handled)
{
    handled = false;
    const bool on = data != nullptr;
    switch (id) {
    case kMidi_Load_Song_Left:
    case kMidi_Load_Song_Right:
        // No shortcut of its own: the focused track list loads its
        // selection onto the deck of that side.
        if (on)
            OnKeyDown(id == kMidi_Load_Song_Left ? kLeftArrow : kRightArrow, kCtrlModifier, false);
        return true;
    case kMidi_Library_Up:
    case kMidi_Library_Down:
    case kMidi_Library_Left:
    case kMidi_Library_Right:
        if (on)
            DispatchKeyToFocus(LibraryArrow(id), 0);
        else
            DispatchKeyUpToFocus(LibraryArrow(id), 0);
        return true;
    case kMidi_Tab_Focus:
        if (gKeyboardFocusManager)
            gKeyboardFocusManager->MoveFocus(true);
        return true;
    case kMidi_Add_To_Prepare:
        AddSelectionToPrepare();
        return true;
    case kMidi_Set_Temp_Cue_Left:
    case kMidi_Set_Temp_Cue_Right:
        if (on)
            SendCueButton(id == kMidi_Set_Temp_Cue_Left ? 0 : 1, false, ReadKeySituation());
        return true;
    case kMidi_Jump_Temp_Cue_Left:
    case kMidi_Jump_Temp_Cue_Right: {
        const int32_t deck = id == kMidi_Jump_Temp_Cue_Left ? 0 : 1;
        if (IsDeckInInternalMode(deck))
            SendCueButton(deck, !on, ReadKeySituation());
        else if (IsDeckInRelativeMode(deck) && on)
            SendCueButton(deck, false, ReadKeySituation());
        return true;
    }
    case kMidi_Play_Temp_Cue_Left:
    case kMidi_Play_Temp_Cue_Right: {
        const int32_t deck = id == kMidi_Play_Temp_Cue_Left ? 0 : 1;
        if (on) {
            SendCueButton(deck, false, ReadKeySituation());
            if (gDeckManager)
                if (CTurntableDecoder* engine = gDeckManager->GetDecoder(deck))
                    engine->SetPaused(false, ERamp::kCut);
        }
        return true;
    }
    case kMidi_Pause_Temp_Cue_Left:
    case kMidi_Pause_Temp_Cue_Right: {
        const int32_t deck = id == kMidi_Pause_Temp_Cue_Left ? 0 : 1;
        if (on) {
            const SKeySituation at = ReadKeySituation();
            SendCueButton(deck, false, at);
            SendCueButton(deck, true, at);
        }
        return true;
    }
    case kMidi_Undo_Load:
        if (gDeckManager)
            gDeckManager->UndoLoad();
        return true;
    case kMidi_Instant_Double_Left:
    case kMidi_Instant_Double_Right:
        if (on && gDeckManager) {
            const int32_t left = DeckOnSide(0), right = DeckOnSide(1);
            if (id == kMidi_Instant_Double_Left)
                gDeckManager->DuplicateDeck(right, left);
            else
                gDeckManager->DuplicateDeck(left, right);
        }
        return true;
    case kAutoLoopPanelA:
    case kAutoLoopPanelB:
        ForwardAutoLoopPanel(id == kAutoLoopPanelB, on);
        return true;
    default:
        return false;
    }
}
