/*
 * Turns the transport messages of the default decks into calls on the installed CUserIOPlayers and
 * works out the values of their button lights. A message other than kShift first takes one
 * snapshot of the target player, and the branch for its id decides from that snapshot. Cue and
 * strip messages go on to OnCue and OnStrip, which get the same snapshot. MakeOutputMessage reads
 * a new one for each light, so the lights follow the state of the player and not the buttons
 * pressed.
 */
#include "control/UserIOPlaybackControls.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/StatusBarManager.h"
#include "core/UserIOMessageData.h"
#include "library/songs/SongInfo.h"

#include <cmath>

namespace {

// An id needs an entry here as well as a case in OnUserIOMessage: the constructor registers
// exactly this list, and the destructor takes the same list back.
constexpr int32_t kPlaybackInputs[] = {kPlayPause,       kPlay,         kPause,   kPlayWithoutBraking, kCueStutter,
                                       kCue,             kCueDenon,     kCensor,  kReversePlay,        kReverseMomentary,
                                       kRepeat,          kRewind,       kFastForward, kTouchSeek,      kShift,
                                       kSlipPlayMode,    kJumpToStart};
// An id listed here without a case in MakeOutputMessage would report 0.
constexpr int32_t kPlaybackOutputs[] = {kPlayPause, kPlay,         kPause,          kCue,           kCueStutter,      kCueDenon,
                                        kCensor,    kReversePlay,  kCensorReverse,  kSlipPlayMode,  kFaderStartEnable};

// The DDJ-S1's strip sends 14-bit values from 17 to 6400.
constexpr int32_t kDDJS1StripLow = 17;
// The span is 6400 - 17, so a raw 17 maps to 0.0 and a raw 6400 to 1.0.
constexpr float kDDJS1StripSpan = 6383.0f;

void SendCuePointModeOff()
{
    SendInternalMessage(kGlobalSetCuePointMode, nullptr, nullptr);
}

bool IsConnected()
{
    return GetControllerMode() != kDisconnectedMode;
}

// The cue is kept in milliseconds and the position in seconds, hence the factor. With the cue at
// 12000 ms, a position of 12.0005 s is 0.5 ms off and counts as at the cue; 12.001 s is 1 ms off
// and does not.
bool IsAtCue(const SUserIOPlayerState& state)
{
    return std::fabs(state.mainCueMs - state.positionSeconds * 1000.0) <= CUserIOPlaybackControls::kAtCueMs;
}

// Both halves are needed: a paused deck whose last rendered piece still ran at speed 0.5 is not
// stopped yet. The absolute value treats reverse motion alike.
bool IsStopped(const SUserIOPlayerState& state)
{
    return (state.paused || state.velocity == 0.0) && std::fabs(state.speed) <= CUserIOPlaybackControls::kStoppedSpeed;
}

} // namespace

// Registers for deck -1, so one object serves every deck of the set. The handlers must therefore
// take the deck from the message or the argument, not from the deck given here.
CUserIOPlaybackControls::CUserIOPlaybackControls(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = kDefaultDecks;
    CUserOutputController::pureOutputs = true;
    RegisterUserIOController(kPlaybackInputs, kPlaybackOutputs, this, this, -1, kDefaultDecks);
}

// The arguments must match those of the constructor, or the hub would keep pointers to a deleted
// object.
CUserIOPlaybackControls::~CUserIOPlaybackControls()
{
    UnregisterUserIOController(kPlaybackInputs, kPlaybackOutputs, this, this, -1, kDefaultDecks);
}

bool CUserIOPlaybackControls::ShiftGuardAllows(const SUserIOPlayerState& state)
{
    if (GetControllerMode() != kVCI300Mode)
        return true;
    CUserIOApplicationLink* app = GetUserIOApplicationLink();
    if (app == nullptr || !app->IsElementOn(u"VCI Play/Cue Use Shift Button"))
        return true;
    // A held cue preview passes without shift, so that letting go of shift before the cue button
    // does not block the release that ends the preview.
    if (app->IsElementOn(u"Shift A Modifier") || app->IsElementOn(u"Shift B Modifier") || app->IsShiftKeyDown() ||
        state.cuePreviewHeld)
        return true;
    SetStatusBarMessage(u"VCI-300 cue/play use shift option is enabled", false, kNoticeMs, 0);
    return false;
}

bool CUserIOPlaybackControls::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    const int32_t target = message.deck;
    // Recorded before the player is looked up, so the flag stays right for a deck without an
    // engine.
    if (id == kShift) {
        if (target >= 0 && target < 4)
            m_shift[size_t(target)].store(message.GetBool());
        return false;
    }
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    const bool hasEngine = players != nullptr && players->ReadPlayer(manager, target, state);
    if (!hasEngine) {
        // Censor, rewind and fast-forward still hand the cue-point mode back.
        if (id == kCensor || id == kRewind || id == kFastForward)
            SendCuePointModeOff();
        return true;
    }
    // The toggles below act on the press only; acting on the release too would undo them at once.
    const bool press = IsUserIOPress(message);
    switch (id) {
    case kPlayPause:
    case kPlayWithoutBraking:
        if (press && ShiftGuardAllows(state)) {
            const EUserIOTransport stop =
                id == kPlayPause ? EUserIOTransport::kPause : EUserIOTransport::kPauseWithoutBrake;
            // The choice rests on playRequested, not on the speed: once that flag is false, a
            // press starts the deck even if it is still slowing down.
            players->Transport(manager, target, state.playRequested ? stop : EUserIOTransport::kPlay);
        }
        return true;
    case kPlay:
    case kPause:
        if (press)
            players->Transport(manager, target, id == kPlay ? EUserIOTransport::kPlay : EUserIOTransport::kPause);
        return true;
    case kCueStutter:
        if (press && ShiftGuardAllows(state))
            players->PressCue(manager, target, EUserIOCue::kStutter);
        return true;
    case kCue:
    case kCueDenon:
        if (!ShiftGuardAllows(state))
            return false;
        return OnCue(target, message, state);
    case kCensor:
        // No press test here: the release has to get through, as its value 0 switches the censor
        // off.
        players->SetCensor(manager, target, message.GetInt() == 1);
        SendCuePointModeOff();
        return true;
    case kReversePlay:
        if (press)
            players->SetReverse(manager, target, !state.reversed);
        return true;
    case kReverseMomentary:
        players->SetReverse(manager, target, message.GetInt() == 1);
        return true;
    case kRepeat:
        if (CSongInfo* song = players->GetSong(manager, target))
            song->SetLoop(message.GetBool());
        return false;
    case kRewind:
    case kFastForward: {
        const bool held = message.GetInt() == 1;
        if (target >= 0 && target < 4)
            (id == kRewind ? m_rewindHeld : m_fastForwardHeld)[size_t(target)].store(held);
        players->SetScrub(manager, target, id == kFastForward, held);
        SendCuePointModeOff();
        return true;
    }
    case kTouchSeek:
        return OnStrip(target, message, state);
    case kSlipPlayMode:
        if (press)
            players->ToggleSlipMode(manager, target);
        return true;
    case kJumpToStart:
        if (press)
            players->ResetPlayPosition(manager, target);
        return true;
    default:
        return false;
    }
}

// On a stopped deck away from the cue, a press stores a new cue and the release does nothing. On a
// stopped deck at the cue, the press previews and the release returns. On a moving deck, the press
// returns to the cue.
bool CUserIOPlaybackControls::OnCue(int32_t target, const UserIO_MessageData& message,
                                    const SUserIOPlayerState& state)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool press = IsUserIOPress(message);
    const bool stopped = IsStopped(state);
    if (!IsAtCue(state) && stopped) {
        // A stopped deck away from its cue point: the press sets a new one.
        if (press)
            players->RequestCueStore(manager, target);
        return true;
    }
    // A release matters only while it has a preview to end.
    if (!press && !state.cuePreviewHeld)
        return true;
    const bool preview = !state.cuePreviewHeld && stopped;
    players->PressCue(manager, target, preview ? EUserIOCue::kPreview : EUserIOCue::kReturnToCue);
    return true;
}

bool CUserIOPlaybackControls::OnStrip(int32_t target, const UserIO_MessageData& message,
                                      const SUserIOPlayerState& state)
{
    const bool ddjs1 = GetControllerMode() == kDDJS1Mode;
    const float value =
        ddjs1 ? static_cast<float>(message.GetInt() - kDDJS1StripLow) / kDDJS1StripSpan : message.GetFloat();
    m_lastStrip.store(value);
    m_alphabetJump.SetStripPosition(value);
    const uint32_t now = UserIONow();
    // While shift is held in this mode the strip never seeks: both ways out of this block return
    // before the seek below.
    if (ddjs1 && IsShiftHeld(target)) {
        if (m_alphabetJump.UpdateShiftState()) {
            m_jumpInProgress.store(true);
            return m_alphabetJump.OnStripMoved(target, message.deckSet);
        }
        if (m_jumpInProgress.exchange(false)) {
            m_jumpEnded.store(true);
            m_jumpEndedTime.store(now);
        }
        if (m_jumpEnded.load() && now - m_jumpEndedTime.load() > kJumpEndedMs)
            m_jumpEnded.store(false);
        return true;
    }
    CUserIOPlayers* players = GetUserIOPlayers();
    if (ddjs1 && players->IsPlayingDeckLocked(target) && state.held) {
        SetStatusBarMessage(u"Lock Playing Deck Engaged : Pause deck to use this function.", false, kNoticeMs, 0);
        return true;
    }
    // Values outside 0 to 1 are dropped, not clamped: a raw 10 gives about -0.001 and moves
    // nothing. At 0.25, a song of 240000 ms seeks to 60 s.
    if (value >= 0.0f && value <= 1.0f && state.hasSong)
        players->SeekFromStrip(manager, target, value * state.songLengthMs / 1000.0);
    return true;
}

// Without an engine the value stays 0 for every id, kPause included, and a message is still made.
UserIO_MessageData* CUserIOPlaybackControls::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                               int32_t property)
{
    SUserIOPlayerState state;
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool hasEngine = players != nullptr && players->ReadPlayer(manager, deck, state);
    int32_t value = 0;
    if (hasEngine) {
        switch (id) {
        case kPlayPause:
            // 1 while play is requested, 2 for a loaded song waiting with a controller connected,
            // else 0.
            value = state.playRequested ? 1 : (state.hasSong && IsConnected() ? 2 : 0);
            break;
        case kPlay:
            value = state.playRequested ? 1 : 0;
            break;
        case kPause:
            value = state.playRequested ? 0 : 1;
            break;
        case kCueStutter:
            value = state.hasSong && IsConnected() ? 1 : 0;
            break;
        case kCue:
            // 2 marks the state in which OnCue would store a new cue point; both use the same two
            // tests and must change together.
            value = !state.hasSong ? 0 : (IsStopped(state) && !IsAtCue(state) ? 2 : 1);
            break;
        case kCueDenon:
            value = state.hasSong && IsAtCue(state) ? 1 : 0;
            break;
        case kCensor:
            value = state.censorOn ? 1 : 0;
            break;
        case kReversePlay:
            value = state.reversed ? 1 : 0;
            break;
        case kCensorReverse:
            // One light shows two states, and censor wins when both are on.
            value = state.censorOn ? 1 : (state.reversed ? 2 : 0);
            break;
        case kSlipPlayMode:
            // 1 while slip is on and both positions agree within 1 ms, 2 once they part: 30.0 s
            // against 30.25 s gives 2.
            if (state.slipActive)
                value = std::fabs(state.positionSeconds - state.slipPositionSeconds) > 0.001 ? 2 : 1;
            break;
        case kFaderStartEnable:
            value = state.faderStart ? 1 : 0;
            break;
        default:
            break;
        }
    }
    return MakeUserIOIntOutput(spare, id, kDefaultDecks, deck, value, property);
}
