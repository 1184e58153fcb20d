/*
 * Translates one deck's loop messages into calls on the players interface and works out the values
 * of the loop lights. An input goes through OnUserIOMessage, which moves it to the GUI thread,
 * takes a snapshot of the player and lets Handle choose the action from that snapshot. Little is
 * remembered here: the auto-loop length that the next auto loop will use, the held buttons, edit
 * mode and a redirected roll pad. MakeOutputMessage reads those same fields, the hub's last inputs
 * and a fresh snapshot, so the lights follow the player's state instead of assuming that a request
 * succeeded.
 */
#include "control/UserIOLoopingController.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "core/Timer.h"
#include "core/Lock.h"
#include "core/UserIOMessageData.h"
#include "library/songs/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

constexpr int32_t kLoopingInputs[] = {kLoopOn,          kReloop,          kReloopNumark,      kExitReloop,
                                      kMultiFunctionLoopOn, kLoopEditMode, kLoopNext,         kLoopPrevious,
                                      kLoopIn,          kLoopOut,         kLoopSlotSelect,    kLoopHalf,
                                      kLoopDouble,      kLoopShiftLeft,   kLoopShiftRight,    kAutoLoopSpecific,
                                      kAutoLoopSlot,    kIncrementLoopSlot, kIncrementNonAutoLoopSlot, kSaveAutoLoop,
                                      kAutoLoopDouble,  kAutoLoopHalf,    kAutoLoopLength,    kAutoLoopRoll,
                                      kAutoLoopRollSpecific, kLoopClear,  kLockLoop,          kAutoLoopEnable};
constexpr int32_t kLoopingOutputs[] = {kLoopEditMode, kLoopOn,        kLoopIn,         kLoopOut,       kAutoLoopLength,
                                       kAutoLoopSlot, kLockLoop,      kAutoLoopEnable, kReloop,        kExitReloop,
                                       kIncrementNonAutoLoopSlot,     kAutoloopOne,    kAutoloopTwo,   kAutoloopFour,
                                       kAutoloopEight, kInOne,        kOutTwo,         kSelectFour,    kReloopEight,
                                       kLoopHalf,     kLoopDouble,    kLoopShiftLeft,  kLoopShiftRight, kAutoLoopDouble,
                                       kAutoLoopHalf};
constexpr int32_t kAutoLoopSlotIndex = 9;
constexpr int32_t kSlotCount = 10;
// Slots 0 to 8 can hold saved loops; the tenth, index 9, is the auto-loop slot, so SaveAutoLoop
// never picks it.
constexpr int32_t kSavedSlots = 9;

// The last input value of an id on the deck, as the hub keeps it.
int32_t LastInput(int32_t id, int32_t deck)
{
    const CUserIOMessageRef last = GetLastUserIOValue(id, deck, kDefaultDecks, 0);
    return last ? last->GetInt() : 0;
}

// Callers here leave start at 0, so lights with the same period blink in step instead of each
// counting from its own button press.
bool BlinkOn(uint32_t periodMs, uint32_t start = 0)
{
    CBlinkTimer blink;
    blink.periodMs = periodMs;
    blink.enabled = true;
    blink.startTime = start;
    return blink.IsOnAt(UserIONow());
}

// The tolerance absorbs rounding in lengths reported by the player and is far smaller than the gap
// between the closest lengths compared here, 0.125 and 0.25 beats.
bool SameBeats(double a, double b)
{
    return std::fabs(a - b) < 1e-9;
}

} // namespace

CUserIOLoopingController::CUserIOLoopingController(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    // The output side works on the default deck set whatever set the base class was given,
    // matching the registration below and the messages MakeOutputMessage builds.
    CUserOutputController::deckSet = kDefaultDecks;
    CUserOutputController::pureOutputs = true;
    RegisterUserIOController(kLoopingInputs, kLoopingOutputs, this, this, deck, kDefaultDecks);
    // The unified mode arrives on the message bus through OnMessage, not as a controller input, so
    // it needs its own registration.
    RegisterMessageReceiver(kUnifiedCuesAndLoopsMode, this);
}

CUserIOLoopingController::~CUserIOLoopingController()
{
    // Both registrations are undone with the same ids, deck and deck set as in the constructor,
    // since the hub and the bus hold plain pointers to this object.
    UnregisterMessageReceiver(kUnifiedCuesAndLoopsMode, this);
    UnregisterUserIOController(kLoopingInputs, kLoopingOutputs, this, this, Deck(), kDefaultDecks);
}

// Handle uses the players interface without a null check, so it may run only after this has
// returned true.
bool CUserIOLoopingController::ReadPlayer(SUserIOPlayerState& state)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    return players != nullptr && players->ReadPlayer(manager, Deck(), state);
}

bool CUserIOLoopingController::OnMessage(int32_t id, void* data, void*)
{
    // The pointer serves only as a flag, non-null for on, and is never dereferenced.
    if (id == kUnifiedCuesAndLoopsMode)
        m_unified.store(data != nullptr);
    return false;
}

bool CUserIOLoopingController::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // The roll ids are registered here but left unhandled, and they are turned down before the
    // deferral so that the caller gets that answer at once on whichever thread it runs.
    if (id == kAutoLoopRoll || id == kAutoLoopRollSpecific)
        return false;
    // The player is read only after this check, so a deferred message acts on the state at the
    // time it is handled, not at the time it arrived.
    if (DeferUserIOToGuiThread(id, message))
        return true;
    SUserIOPlayerState state;
    if (!ReadPlayer(state))
        return false;
    return Handle(id, message, state);
}

// The state is a snapshot from before any action, and the calls below do not update it. Most cases
// return true for releases and refused presses too, so the message counts as consumed even when
// nothing changes.
bool CUserIOLoopingController::Handle(int32_t id, const UserIO_MessageData& message, const SUserIOPlayerState& state)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool press = IsUserIOPress(message);
    const int32_t deck = Deck();
    switch (id) {
    case kLoopOn:
        if (press)
            players->SetLoopEnabled(manager, deck, !state.looping, false);
        return true;
    case kMultiFunctionLoopOn:
        if (!press)
            return true;
        // Only an idle deck with the auto-loop slot selected starts an auto loop; otherwise the
        // button toggles the loop. Because state predates the toggle, state.looping being true
        // below means the loop was just switched off, and only then is sync re-evaluated.
        if (state.loopSlot != kAutoLoopSlotIndex || state.looping) {
            players->SetLoopEnabled(manager, deck, !state.looping, false);
            if (state.looping)
                players->RequestSyncReevaluation(manager, deck);
        } else {
            players->StartAutoLoop(manager, deck, m_length.load());
        }
        return true;
    case kLoopIn:
        if (!press || !state.hasSong)
            return true;
        // The same button ends an adjustment of the in point, begins one on a running loop, or
        // marks a new in point when nothing loops.
        if (state.loopInAdjust) {
            players->SetLoopInAdjust(manager, deck, false);
        } else if (state.LoopSet() && state.looping) {
            players->SetLoopInAdjust(manager, deck, true);
        } else if (!state.looping) {
            // Starts the period of kMarkBlinkForMs in which the Loop In light blinks.
            m_loopInTime.store(UserIONow());
            players->MarkLoopIn(manager, deck);
        }
        return true;
    case kLoopOut:
        if (!press || !state.hasSong)
            return true;
        // A marked in point comes first, as this press completes the loop. The last branch lets an
        // out adjustment be ended even after the loop has stopped.
        if (state.loopInMarked)
            players->MarkLoopOut(manager, deck);
        else if (state.looping && state.LoopSet())
            players->SetLoopOutAdjust(manager, deck, !state.loopOutAdjust);
        else if (state.loopOutAdjust)
            players->SetLoopOutAdjust(manager, deck, false);
        return true;
    case kLoopNext:
    case kLoopPrevious:
        if (press) {
            players->SetLoopEnabled(manager, deck, false, false);
            players->StepLoopSlot(manager, deck, id == kLoopNext);
        }
        return true;
    case kReloop:
    case kExitReloop:
        if (!press) {
            m_reloopHeld.store(false);
            return true;
        }
        m_reloopHeld.store(true);
        players->SetLoopInAdjust(manager, deck, false);
        players->SetLoopOutAdjust(manager, deck, false);
        // Reloop always switches the loop on, while exit/reloop toggles it. Both set m_reloopHeld,
        // which drives the kReloop light.
        players->SetLoopEnabled(manager, deck, id == kReloop || !state.looping, true);
        return true;
    case kReloopNumark:
        if (press)
            players->Reloop(manager, deck);
        return true;
    case kLoopClear:
        if (press && !state.loopLocked)
            players->DeleteCurrentLoopSlot(manager, deck);
        return true;
    case kIncrementLoopSlot:
        if (press)
            players->AdvanceLoopSlot(manager, deck);
        return true;
    case kIncrementNonAutoLoopSlot:
        m_exitHeld.store(press);
        if (press)
            players->ExitLoop(manager, deck);
        return true;
    case kLockLoop:
        if (press)
            players->SetLoopLock(manager, deck, !state.loopLocked);
        return true;
    case kAutoLoopSpecific:
        // Property 6 gives 64 / 16 = 4 beats and 0 gives 1/16 beat; negative properties count as
        // 0. This path does not clamp to 1..8 beats as the encoder does.
        m_length.store(std::ldexp(1.0, std::max(0, message.property)) / 16.0);
        if (!press)
            return true;
        [[fallthrough]];
    case kAutoLoopSlot:
    case kAutoLoopEnable:
        if (press) {
            // A running loop of either kind is cleared, not resized, so a length pad pressed
            // during a loop ends it and its length waits for the next start.
            if (state.looping)
                players->ClearLoop(manager, deck);
            else
                players->StartAutoLoop(manager, deck, m_length.load());
        }
        return true;
    case kAutoLoopDouble:
    case kAutoLoopHalf:
        if (press)
            ResizeLoop(state, id == kAutoLoopDouble ? 2.0 : 0.5, false);
        return true;
    case kLoopHalf:
    case kLoopDouble:
        if (press)
            ResizeLoop(state, id == kLoopDouble ? 2.0 : 0.5, true);
        return true;
    case kLoopShiftLeft:
    case kLoopShiftRight:
        if (press)
            players->ShiftLoop(manager, deck, id == kLoopShiftRight);
        return true;
    case kAutoLoopLength: {
        const int32_t steps = GetSignedRelativeValue(message);
        if (!state.hasSong || steps == 0)
            return true;
        const bool autoRunning = state.looping && state.autoLoopBeats > 0.0;
        // Each step is a power of two: from 4 beats, +1 gives 8, +2 gives 16 clamped to 8, and -3
        // gives 0.5 clamped to 1. The stored length stays untouched while a manual loop runs.
        if (!state.looping || (state.loopSlot == kAutoLoopSlotIndex && autoRunning))
            m_length.store(std::clamp(m_length.load() * std::ldexp(1.0, steps), kShortestBeats, kLongestBeats));
        if (autoRunning) {
            players->StartAutoLoop(manager, deck, m_length.load());
        } else if (!state.looping) {
            players->SetLoopSlot(manager, deck, kAutoLoopSlotIndex);
        } else {
            // A manual loop can only be halved or doubled, so a turn of several steps is applied
            // one step at a time.
            for (int32_t i = 0; i < std::abs(steps); ++i)
                steps < 0 ? players->HalveLoop(manager, deck) : players->DoubleLoop(manager, deck);
        }
        return true;
    }
    case kSaveAutoLoop:
        if (press)
            SaveAutoLoop(state);
        return true;
    case kLoopSlotSelect:
        return state.hasSong && SelectSlot(message, state);
    case kLoopEditMode:
        // An absolute message sets the mode from its value; any other kind toggles it on a press.
        if (message.isAbsolute) {
            m_editMode.store(message.GetBool());
            return true;
        }
        if (!press)
            return false;
        m_editMode.store(!m_editMode.load());
        return true;
    default:
        return false;
    }
}

void CUserIOLoopingController::ResizeLoop(const SUserIOPlayerState& state, double factor, bool refuseOutside)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool autoRunning = state.looping && state.autoLoopBeats > 0.0;
    const double wanted = m_length.load() * factor;
    // At 8 beats, doubling asks for 16: the clamping buttons store 8, the refusing ones leave the
    // length alone. Refusing buttons also leave it alone while a manual loop runs, whereas
    // clamping ones change it along with that loop.
    if (!refuseOutside)
        m_length.store(std::clamp(wanted, kShortestBeats, kLongestBeats));
    else if ((!state.looping || autoRunning) && wanted >= kShortestBeats && wanted <= kLongestBeats)
        m_length.store(wanted);
    if (autoRunning)
        players->StartAutoLoop(manager, Deck(), m_length.load());
    else if (state.looping)
        factor > 1.0 ? players->DoubleLoop(manager, Deck()) : players->HalveLoop(manager, Deck());
    else if (refuseOutside)
        players->SetLoopSlot(manager, Deck(), kAutoLoopSlotIndex);
}

bool CUserIOLoopingController::SelectSlot(const UserIO_MessageData& message, const SUserIOPlayerState& state)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    const int32_t deck = Deck();
    if (!IsUserIOPress(message)) {
        // A press redirected during a roll needs its release sent to the same id, even if the roll
        // has ended since. The exchange makes sure that release is sent only once.
        if (m_rollPadPressed.exchange(false)) {
            const int32_t pad = m_rollPadId.exchange(kNumUserIOMessages);
            SendUserIOMessage(pad, NewUserIOIntMessage(pad, kDefaultDecks, deck, 0, 0));
        }
        return true;
    }
    if (state.rollActive) {
        // During a roll the four slot pads halve, double and shift it.
        const int32_t pad = kLoopHalf + std::clamp(message.property, 0, 3);
        // The addition relies on kLoopHalf, kLoopDouble, kLoopShiftLeft and kLoopShiftRight having
        // consecutive ids in that order. The id is stored before the flag, so whoever sees the
        // flag set finds the matching id.
        m_rollPadId.store(pad);
        m_rollPadPressed.store(true);
        SendUserIOMessage(pad, NewUserIOIntMessage(pad, kDefaultDecks, deck, 1, 0));
        return true;
    }
    int32_t slot = message.property;
    if (!message.isAbsolute) {
        // Relative steps wrap around the ten slots: 9 plus 1 gives 0, and 0 minus 1 gives -1,
        // which becomes 9. Only an absolute message can therefore fail the range check below.
        slot = (state.loopSlot % kSlotCount + GetSignedRelativeValue(message)) % kSlotCount;
        if (slot < 0)
            slot += kSlotCount;
    }
    if (slot < 0 || slot >= kSlotCount)
        return false;
    players->SetLoopSlot(manager, deck, slot);
    // An encoder only selects, so slots can be browsed without starting loops; a pad goes on to
    // end any adjustment and engage the loop. That call takes no slot number, so the slot has to
    // be selected first.
    if (!message.isAbsolute)
        return true;
    players->SetLoopInAdjust(manager, deck, false);
    players->SetLoopOutAdjust(manager, deck, false);
    players->EngageLoadedLoop(manager, deck, EUserIOLoopStart::kFromStart);
    SendInternalMessage(kGlobalSetCuePointMode, nullptr, this);
    return true;
}

bool CUserIOLoopingController::SaveAutoLoop(const SUserIOPlayerState& state)
{
    if (!state.LoopSet())
        return false;
    CUserIOPlayers* players = GetUserIOPlayers();
    CSongInfo* song = players->GetSong(manager, Deck());
    if (song == nullptr)
        return false;
    int32_t free = -1;
    for (int32_t n = 0; n < kSavedSlots && free < 0; ++n) {
        // The song data lock is held for one slot at a time and released before the player calls
        // further down.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        const CSongMarker* loop = song->GetLoop(n);
        // A slot is taken when its end lies after its start and is not negative, so an empty or
        // reversed range counts as free, while a loop starting before 0 and ending after it does
        // not.
        if (!(loop->start < loop->end && loop->end >= 0))
            free = n;
    }
    if (free < 0)
        return false;
    players->RefreshLoopSlotState(manager, Deck(), free);
    players->StartAutoLoop(manager, Deck(), 0.0);
    players->SetLoopSlot(manager, Deck(), free);
    if (m_unified.load())
        players->LinkCuesToLoops(Deck());
    return true;
}

int32_t CUserIOLoopingController::RollLight(double beats, const SUserIOPlayerState& state) const
{
    return state.rollActive && SameBeats(state.autoLoopBeats, beats) ? 1 : 0;
}

int32_t CUserIOLoopingController::GetValueKind(int32_t id)
{
    // Must agree with MakeOutputMessage, where the length is the one output built as a float.
    return id == kAutoLoopLength ? kUserIOFloatKind : kUserIOIntKind;
}

UserIO_MessageData* CUserIOLoopingController::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                                int32_t property)
{
    // The property is a parameter because the auto-loop length lights answer with one of their own
    // instead of the requested one.
    auto out = [&](int32_t value, int32_t withProperty) {
        return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, deck, value, withProperty);
    };
    auto value = [&](int32_t v) { return out(v, property); };
    // These outputs need only fields of this object or the hub's last input, so they are answered
    // without reading the player.
    switch (id) {
    case kAutoLoopLength:
        return MakeUserIOFloatOutput(spare, id, CUserOutputController::deckSet, deck,
                                     static_cast<float>(m_length.load()), property);
    case kLoopEditMode:
        return value(m_editMode.load() ? 1 : 0);
    case kReloop:
        return value(m_reloopHeld.load() ? 1 : 0);
    case kIncrementNonAutoLoopSlot:
        return value(m_exitHeld.load() ? 1 : 0);
    case kLoopHalf:
    case kLoopDouble:
    case kLoopShiftLeft:
    case kLoopShiftRight:
    case kAutoLoopDouble:
    case kAutoLoopHalf:
        return value(LastInput(id, deck));
    default:
        break;
    }
    SUserIOPlayerState state;
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool engine = players != nullptr && players->ReadPlayer(manager, deck, state);
    const bool shift = LastInput(kShift, deck) != 0;
    const bool autoRunning = state.looping && state.autoLoopBeats > 0.0;
    switch (id) {
    case kLoopOn:
        return value(state.looping ? 1 : 0);
    case kLoopIn:
        if (LastInput(kHardwareGridSet, deck) != 0)
            return value(1);
        if (shift)
            return value(0);
        if (state.loopInMarked && state.loopInMs >= 0.0) {
            // Unsigned subtraction stays right when the millisecond clock wraps: a mark at
            // 0xFFFFFF00 read at 0x100 gives 512. After kMarkBlinkForMs the light stays on
            // steadily.
            const uint32_t since = UserIONow() - m_loopInTime.load();
            return value(since < kMarkBlinkForMs ? (BlinkOn(kMarkBlinkMs) ? 1 : 0) : 1);
        }
        // Without a loop the light is steady, inviting a new in point; with a running loop it
        // blinks, but goes dark while the out point is being adjusted. A loop that is set but not
        // running leaves it dark.
        if (!state.LoopSet() || state.looping) {
            if (state.loopInAdjust)
                return value(BlinkOn(kAdjustBlinkMs) ? 1 : 0);
            if (state.loopOutAdjust)
                return value(0);
            if (state.looping)
                return value(BlinkOn(kAdjustBlinkMs) ? 1 : 0);
            return value(1);
        }
        return value(0);
    case kLoopOut:
        if (LastInput(kHardwareTapTempo, deck) != 0)
            return value(1);
        if (shift)
            return value(0);
        // Mirrors the Loop In light with the adjustments swapped, except that a marked in point
        // keeps this one dark.
        if (!state.loopInMarked && !(state.LoopSet() && !state.looping)) {
            if (state.loopInAdjust)
                return value(0);
            if (state.loopOutAdjust || state.looping)
                return value(BlinkOn(kAdjustBlinkMs) ? 1 : 0);
            return value(1);
        }
        return value(0);
    case kExitReloop:
        if (LastInput(kHardwareGridClear, deck) != 0)
            return value(1);
        if (shift)
            return value(0);
        return value(state.LoopSet() ? 1 : 0);
    case kAutoLoopSlot:
        // Without a player the light must go out here, as the mode check below would take a deck
        // that is not looping as a reason to light it.
        if (!engine)
            return value(0);
        if (GetControllerMode() == kVCI300Mode && !state.looping)
            return value(1);
        return value(state.loopSlot == kAutoLoopSlotIndex ? 1 : 0);
    case kLockLoop:
        return value(state.loopLocked ? 1 : 0);
    case kAutoLoopEnable:
        return value(autoRunning ? 1 : 0);
    case kAutoloopOne:
    case kAutoloopTwo:
    case kAutoloopFour:
    case kAutoloopEight: {
        // The property is the inverse of the formula in Handle: 1 beat gives log2(16) = 4 and 8
        // beats give log2(128) = 7.
        const double beats = id == kAutoloopOne ? 1.0 : id == kAutoloopTwo ? 2.0 : id == kAutoloopFour ? 4.0 : 8.0;
        // The light carries the kAutoLoopSpecific property of its length.
        const int32_t padProperty = static_cast<int32_t>(std::lround(std::log2(16.0 * beats)));
        return out(autoRunning && SameBeats(state.autoLoopBeats, beats) ? 1 : 0, padProperty);
    }
    case kInOne:
    case kOutTwo:
    case kSelectFour:
    case kReloopEight: {
        const int32_t pad = id == kInOne ? 0 : id == kOutTwo ? 1 : id == kSelectFour ? 2 : 3;
        // Pads 0 to 3 stand for rolls of 0.125, 0.25, 0.5 and 1 beat. A matching roll wins over
        // edit mode, in which the same pads show auto loops of 1, 2, 4 and 8 beats.
        const double rollBeats = 0.125 * std::ldexp(1.0, pad);
        if (RollLight(rollBeats, state) != 0)
            return value(1);
        if (m_editMode.load())
            return value(!state.rollActive && autoRunning && SameBeats(state.autoLoopBeats, std::ldexp(1.0, pad)) ? 1
                                                                                                               : 0);
        // Outside edit mode a lit pad reports 2 instead of 1, which keeps it distinct from a
        // matching roll or auto-loop length.
        if (pad == 0)
            return value(state.looping || state.LoopSet() || state.loopInMarked ? 2 : 0);
        if (pad == 1)
            return value(state.looping || (state.LoopSet() && !state.loopInMarked) ? 2 : 0);
        return value(LastInput(id, deck) != 0 ? 2 : 0);
    }
    default:
        return value(0);
    }
}
