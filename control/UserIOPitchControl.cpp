/*
 * Turns a controller's fader, shift and button messages into velocity, tempo, key-lock and quartz
 * changes on one player, and reports the resulting state back as outputs. OnUserIOMessage routes
 * inputs to actions that update the free and sync ranges under m_lock, copy out the factor they
 * need, release the lock and only then call the player. A range maps the fader position to a pitch
 * offset, and several edits slide the range beneath a still fader so that its value holds.
 * OnMessage adjusts the ranges on sync, controller and reset broadcasts. Each change to the free
 * range ends in Publish, which refreshes the lock-free copies.
 */
#include "control/UserIOPitchControl.h"

#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "core/AnalyticsEvents.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The constructor and destructor both pass this list, so registration and removal stay matched. An
// input needs an entry here as well as a case in OnUserIOMessage; kShift is the exception, as it
// is registered separately for the default decks.
constexpr int32_t kPitchInputs[] = {kKeylock,
                                    kPitchSlider,
                                    kPitchSliderShift,
                                    kPitchSliderRelativeFine,
                                    kPitchSliderRelativeCoarse,
                                    kPitchSliderRelativeFineFullRange,
                                    kPitchSliderRelativeCoarseFullRange,
                                    kPitchRange,
                                    kQuartz,
                                    kPitchBendDown,
                                    kPitchBendUp,
                                    kPitchShiftUp,
                                    kPitchShiftDown,
                                    kPitchReset,
                                    kInactivePitchSlider,
                                    kCuePointMode};
constexpr int32_t kPitchOutputs[] = {kPitch,         kPitchString,    kKeylock,        kQuartz,
                                     kPitchedBPM,    kPitchSlider,    kPitchSliderXone, kPitchRange,
                                     kPitchShiftUp,  kPitchShiftDown, kPitchAboveZero, kPitchBelowZero,
                                     kPitchIsZero,   kRelativePitch,  kPitchBendDown,  kPitchBendUp};
// These ids are registered and unregistered one by one in loops, and each has its own case in
// OnMessage.
constexpr int32_t kPitchBusMessages[] = {kSetDefaultPitchRangeForController, kDisconnectedMode, kResetPitch,
                                         kUpdateRelativeSyncPitchSliderRanges, kUpdateRelativePitchSliderRanges};

// The half-width a quartz-free 100 % fader snaps to exact 1 near.
constexpr double kFullRangeWidth = 0.99;
// A factor this close to 1 becomes exactly 1 on a full-width range: 1.00005 snaps, 1.0001 does
// not.
constexpr double kSnapWindow = 0.00008;
constexpr double kXoneOffset = 0.0275;

// Shared by all pitch controls in the process and set when any of them turns key lock on; it is
// never cleared.
std::atomic<bool> gKeyLockUsed{false};
std::atomic<bool> gKeyLockEventSent{false};

// The controller modes whose shift button is the cue-point-mode button.
bool IsCuePointModeShift(int32_t mode)
{
    return mode == kNumarkNS7Mode || mode == kNumarkNK14Mode || mode == kNS6Mode;
}

// The range presses: 8 -> 16 -> 50 -> 8 percent. Any other width (a
// controller's own 6, 10 or 100 %) goes to 8 % so the fader always keeps
// a range.
double NextHalfWidth(double halfWidth)
{
    // Rounding to whole percent makes the comparison immune to floating-point residue, for
    // instance in a width that came from 0.1f.
    const long percent = std::lround(halfWidth * 100.0);
    if (percent == 8)
        return 0.16;
    if (percent == 16)
        return 0.50;
    return 0.08;
}

} // namespace

// ---- Range.

double CUserIOPitchControl::Range::Value() const
{
    // Position 0 gives low and 1 gives high: with -0.08 to 0.08 and position 0.75 the value is
    // 0.04. The result is a fraction of normal speed, not a percentage.
    return std::max(-100.0, low + (high - low) * position);
}

double CUserIOPitchControl::Range::Factor() const
{
    // The floor at 0 means a range that reaches below -1 stops the deck instead of giving a
    // negative factor.
    return std::max(0.0, 1.0 + Value());
}

// Slides the range so that the present fader position yields the given value. With position 0.75,
// half-width 0.08 and value 0.02, low becomes -0.10 and high 0.06, and Value() again returns 0.02.
// The ends may therefore lie unevenly around zero.
void CUserIOPitchControl::Range::Recentre(double value)
{
    low = value - 2.0 * position * halfWidth;
    centre = low + halfWidth;
    high = low + 2.0 * halfWidth;
}

// Puts the range evenly around zero but keeps position, target and pickup, so the value can jump
// unless the fader is in the middle. Callers that need a centred fader set position themselves.
void CUserIOPitchControl::Range::Reset(double width)
{
    low = -width;
    high = width;
    centre = 0.0;
    halfWidth = width;
}

// ---- Construction.

CUserIOPitchControl::CUserIOPitchControl(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager), m_lastRelativeMove(UserIONow())
{
    CUserOutputController::deckSet = set;
    CUserOutputController::pureOutputs = true;
    CUserOutputController::playerManager = manager;
    // Modifier presses are taken from the default decks whichever player this control serves, so a
    // sample slot's fader also sees shift.
    RegisterUserIOReceiver(kShift, this, -1, kDefaultDecks);
    RegisterUserIOController(kPitchInputs, kPitchOutputs, this, this, deck, set);
    for (int32_t id : kPitchBusMessages)
        RegisterMessageReceiver(id, this);
}

CUserIOPitchControl::~CUserIOPitchControl()
{
    UnregisterUserIOReceiver(kShift, this, -1, kDefaultDecks);
    UnregisterUserIOController(kPitchInputs, kPitchOutputs, this, this, deck, PlayerSet());
    for (int32_t id : kPitchBusMessages)
        UnregisterMessageReceiver(id, this);
    // The exchange lets just the first control destroyed send the event, so a process reports
    // key-lock use once however many players it had.
    if (!gKeyLockEventSent.exchange(true))
        SendAnalyticsEvent("Keylock", "Keylock used in session", gKeyLockUsed.load() ? "true" : "false", -1);
}

bool CUserIOPitchControl::WasKeyLockUsed()
{
    return gKeyLockUsed.load();
}

bool CUserIOPitchControl::ReadPlayer(SUserIOPlayerState& state)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    return players != nullptr && players->ReadPlayer(manager, Player(), state);
}

bool CUserIOPitchControl::IsSyncActive()
{
    SUserIOPlayerState state;
    return ReadPlayer(state) && state.syncActive;
}

// Must be called with m_lock held, since it reads m_free. Only the free range is copied, so
// changes to m_sync alone need no call.
void CUserIOPitchControl::Publish()
{
    rangeMinimum.store(m_free.low);
    rangeMaximum.store(m_free.high);
    sliderFraction.store(m_free.position);
    currentValue.store(m_free.target);
    targetPending.store(m_free.pickup);
}

double CUserIOPitchControl::GetFreeHalfWidth()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_free.halfWidth;
}

int32_t CUserIOPitchControl::GetSemitones()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_semitones;
}

// ---- The slot operations.

void CUserIOPitchControl::SetSyncTempoFromSlider(double factor)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    // The slider factor scales the song's own tempo: a base of 120 and a factor of 1.05 request
    // 126.
    double tempo = state.baseTempo * factor;
    players->RequestTempo(manager, Player(), tempo);
    // Passing this as the sender lets OnMessage skip the broadcast here, so the control that set
    // the tempo does not recentre its own sync range in response.
    SendInternalMessage(kUpdateRelativeSyncPitchSliderRanges, &tempo, this);
}

void CUserIOPitchControl::FollowMasterTempo(double masterTempo)
{
    SUserIOPlayerState state;
    // The base tempo must be positive because it is the divisor below; the negated comparison also
    // rejects NaN.
    if (!ReadPlayer(state) || !(state.syncMaster || state.resyncRequested) || !(state.baseTempo > 0.0))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // A master tempo of 126 over a base of 120 gives 0.05, and the sync range slides until the
    // fader's present position means +5 %.
    m_sync.Recentre((masterTempo - state.baseTempo) / state.baseTempo);
}

void CUserIOPitchControl::CyclePitchRange()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Both ranges take their next width from the free one, so they stay equally wide after a press
    // even if they differed before.
    const double width = NextHalfWidth(m_free.halfWidth);
    m_free.Reset(width);
    // The sync value must be read before its width changes. Recentring on it then keeps a synced
    // deck at its speed, whereas the free range is simply reset around zero.
    const double value = m_sync.Value();
    m_sync.halfWidth = width;
    m_sync.Recentre(value);
    Publish();
}

double CUserIOPitchControl::GetSliderFactor()
{
    // The sync state comes from the player, so it is fetched before the lock is taken; the getters
    // below keep the same order.
    const bool synced = IsSyncActive();
    std::lock_guard<std::mutex> guard(m_lock);
    return Active(synced).Factor();
}

double CUserIOPitchControl::GetSliderValue()
{
    const bool synced = IsSyncActive();
    std::lock_guard<std::mutex> guard(m_lock);
    return Active(synced).Value();
}

// Not a pure read: when the fader has reached the target, this call ends the pickup and publishes
// that.
double CUserIOPitchControl::GetPickupFactor()
{
    const bool synced = IsSyncActive();
    std::lock_guard<std::mutex> guard(m_lock);
    return PickupFactorLocked(synced);
}

// Requires m_lock. While a pickup waits it answers with the target, not the fader. With target
// 0.04, a fader at 0.064 still gives 1.04; at 0.0416 it is within the window, the pickup ends and
// the result is 1.0416. Only the free range is ever armed, so a synced deck gets its fader value
// directly.
double CUserIOPitchControl::PickupFactorLocked(bool syncActive)
{
    Range& range = Active(syncActive);
    const double value = range.Value();
    if (range.pickup) {
        if (std::fabs(value - range.target) > kPickupWindow)
            return 1.0 + range.target;
        range.pickup = false;
        Publish();
    }
    return 1.0 + value;
}

// ---- Actions.

void CUserIOPitchControl::LeaveQuartz(const SUserIOPlayerState& state)
{
    if (!state.quartz)
        return;
    // Used without a null check: each caller has already read the player through the same pointer
    // and returned if it was null.
    CUserIOPlayers* players = GetUserIOPlayers();
    players->SetQuartz(manager, Player(), false);
    if (GetControllerMode() == kAHDXMode) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // In this mode both ranges are slid so that the fader's current position means zero,
            // matching the velocity of 1 set below. The caller's next slider calculation then
            // starts from normal speed.
            m_free.Recentre(0.0);
            m_sync.Recentre(0.0);
            Publish();
        }
        players->SetVelocity(manager, Player(), 1.0);
    }
}

// Sends the current fader setting to the player without changing position, so it serves both after
// a move and after a range press. The player is read afresh because LeaveQuartz may just have
// altered it.
void CUserIOPitchControl::ApplySlider()
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    double factor = 0.0;
    double sliderFactor = 0.0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        factor = PickupFactorLocked(state.syncActive);
        if (m_free.halfWidth >= kFullRangeWidth && std::fabs(factor - 1.0) < kSnapWindow)
            factor = 1.0;
        // Kept apart from factor because the sync master takes the raw slider reading, without the
        // pickup or the snap to 1.
        sliderFactor = Active(state.syncActive).Factor();
    }
    if (state.syncMaster) {
        SetSyncTempoFromSlider(sliderFactor);
    } else if (state.wasSyncMaster) {
        // A deck that was sync master gets the velocity but no new pitch target; the ordinary case
        // below sets both.
        players->SetVelocity(manager, Player(), factor);
    } else {
        players->SetVelocity(manager, Player(), factor);
        players->SetPitchTarget(manager, Player(), factor);
    }
}

void CUserIOPitchControl::AbsoluteMove(int32_t id, float value)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The position is stored in both ranges, and before the player is read, so the fader is
        // still tracked when no player answers and is right when sync switches the active range.
        m_free.position = value;
        m_sync.position = value;
        Publish();
    }
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    LeaveQuartz(state);
    ApplySlider();
    // Only the plain slider id on a default deck is passed on to the partner deck. It travels as
    // kInactivePitchSlider, which fails this test on arrival, so two partners cannot echo a move
    // back and forth.
    if (id == kPitchSlider && PlayerSet() == kDefaultDecks) {
        const int32_t partner = players->GetControllerDeckOrder(Player());
        if (partner >= 0)
            SendUserIOMessage(kInactivePitchSlider,
                              NewUserIOFloatMessage(kInactivePitchSlider, kDefaultDecks, partner, value, 0));
    }
}

// Moves the fader under a synced deck without changing its speed: the sync value is saved, the
// position replaced and the range slid to fit. At value 0.02, moving from 0.5 to 0.75 changes a
// range of -0.06 to 0.10 into -0.10 to 0.06.
bool CUserIOPitchControl::Relocate(float value)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const double v = m_sync.Value();
        m_free.position = value;
        m_sync.position = value;
        m_sync.Recentre(v);
        Publish();
    }
    SendInternalMessage(kGlobalResetCuePointModeOnButtonUp, reinterpret_cast<void*>(intptr_t(1)), this);
    return true;
}

// Handles a fader move made while another deck is selected. The first such move still drives the
// player; later ones only record the position and leave the speed alone, with the pickup armed.
// For example, with an 8 % range, moving from 0.5 to 0.75 sets +4 %, then moving on to 1.0 arms a
// pickup at 0.04.
bool CUserIOPitchControl::InactiveSlider(float value)
{
    const bool synced = IsSyncActive();
    bool wasSeen = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        wasSeen = m_inactiveSeen;
        if (!m_free.pickup) {
            // The target has to be taken before position is overwritten below, as it is the value
            // the deck is to hold. Once a pickup waits, this block is skipped and further moves
            // cannot shift the target.
            if (!synced)
                m_free.target = m_free.Value();
            if (m_inactiveSeen)
                m_free.pickup = true;
            else
                m_inactiveSeen = true;
        }
        // As in Relocate, the sync range is slid so that its value survives the new position.
        const double v = m_sync.Value();
        m_free.position = value;
        m_sync.position = value;
        m_sync.Recentre(v);
        Publish();
    }
    if (wasSeen)
        return true;
    AbsoluteMove(kInactivePitchSlider, value);
    return false;
}

void CUserIOPitchControl::RelativeMove(int32_t id, const UserIO_MessageData& message)
{
    const int32_t steps = GetSignedRelativeValue(message);
    const uint32_t now = UserIONow();
    // Unsigned subtraction gives the right interval even when the clock wraps. The stored time
    // also feeds ResetPitch, which ignores resets that follow too closely.
    const int64_t dt = static_cast<int64_t>(now - m_lastRelativeMove.exchange(now));
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;

    const int64_t k = id == kPitchSliderRelativeFineFullRange     ? 100
                      : id == kPitchSliderRelativeCoarseFullRange ? 30
                                                                  : 50;
    // Quick successive ticks count for more. With k at 50, a 10 ms gap gives 8 and a gap of 46 ms
    // or longer gives 1, so slow turning has the finest resolution.
    const int64_t n = std::max<int64_t>(1, (k - dt) / 5);
    double width = 0.0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        width = m_free.halfWidth;
    }
    double step = 0.0;
    // Fine steps are absolute: one tick at n = 8 is 0.0008, or 0.08 %. Coarse steps scale with the
    // range, so at half-width 0.08 a slow tick is 0.004; the full-range variant uses 0.5 instead
    // and gives 0.025.
    if (id == kPitchSliderRelativeFine || id == kPitchSliderRelativeFineFullRange)
        step = steps * static_cast<double>(n) * 0.0001;
    else
        step = steps * static_cast<double>(n) * 0.001 * 50.0 *
               (id == kPitchSliderRelativeCoarse ? width : 0.5);

    LeaveQuartz(state);
    double sliderFactor = 0.0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The new value starts from the range in use and is written to both. The free range is
        // limited to its half-width, while the sync range is only kept from falling below -1,
        // which is a standstill.
        const double v = Active(state.syncActive).Value() + step;
        m_free.Recentre(std::clamp(v, -m_free.halfWidth, m_free.halfWidth));
        m_sync.Recentre(std::max(v, -1.0));
        sliderFactor = Active(state.syncActive).Factor();
        width = m_free.halfWidth;
        Publish();
    }
    if (state.syncMaster) {
        SetSyncTempoFromSlider(sliderFactor);
    } else if (state.wasSyncMaster) {
        players->SetVelocity(manager, Player(), sliderFactor);
    } else {
        players->AddVelocity(manager, Player(), step);
        SUserIOPlayerState after;
        if (players->ReadPlayer(manager, Player(), after)) {
            // AddVelocity works on the player's own speed, which may differ from the slider's, so
            // the result is read back and limited. At half-width 0.08, a velocity of 1.083 is
            // brought back to 1.08.
            const double clamped = std::clamp(after.velocity, 1.0 - width, 1.0 + width);
            if (clamped != after.velocity)
                players->SetVelocity(manager, Player(), clamped);
        }
    }
}

void CUserIOPitchControl::SemitoneShift(int32_t id, bool pressed)
{
    const bool up = id == kPitchShiftUp;
    {
        // The held state is recorded before any early return, so a release still counts when no
        // player answers.
        std::lock_guard<std::mutex> guard(m_lock);
        (up ? m_shiftUpHeld : m_shiftDownHeld) = pressed;
    }
    if (!pressed)
        return;
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    LeaveQuartz(state);
    double sliderFactor = 0.0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Pressing one shift button while the other is held cancels the transposition; otherwise
        // each press moves one semitone, within an octave either way.
        if (up ? m_shiftDownHeld : m_shiftUpHeld)
            m_semitones = 0;
        else
            m_semitones = std::clamp(m_semitones + (up ? 1 : -1), -12, 12);
        const double offset = std::pow(2.0, m_semitones / 12.0) - 1.0;
        // Only the difference from the previous offset is applied, so presses do not pile up. One
        // semitone is about 0.0595 and two about 0.1225, so the second press moves the ranges by
        // about 0.0630.
        const double move = offset - m_lastSemitoneOffset;
        for (Range* range : {&m_free, &m_sync}) {
            // Moving all three by the same amount keeps the width, so fader travel still covers
            // the same span around the new pitch.
            range->low += move;
            range->high += move;
            range->centre += move;
        }
        m_lastSemitoneOffset = offset;
        sliderFactor = Active(state.syncActive).Factor();
        Publish();
    }
    if (state.syncMaster)
        SetSyncTempoFromSlider(sliderFactor);
    else
        players->SetVelocity(manager, Player(), sliderFactor);
}

void CUserIOPitchControl::ResetPitch()
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state) || state.syncMaster)
        return;
    // A reset that arrives within this time of a relative move is ignored. The comparison is
    // unsigned and so survives a clock wrap.
    if (UserIONow() - m_lastRelativeMove.load() <= kResetAfterRelativeMs)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const double width = m_free.halfWidth;
        for (Range* range : {&m_free, &m_sync}) {
            range->halfWidth = width;
            range->Reset(width);
            // The stored position is set to the middle so that Value() is 0 and agrees with the
            // velocity sent below; the next absolute fader message replaces it.
            range->position = 0.5;
        }
        Publish();
    }
    players->SetVelocity(manager, Player(), 1.0);
}

// ---- Messages.

bool CUserIOPitchControl::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    const bool press = IsUserIOPress(message);
    const int32_t mode = GetControllerMode();
    switch (id) {
    case kShift:
    case kCuePointMode:
        // Exactly one of the two ids counts as the modifier in a given mode: the cue-point button
        // in the modes listed above, shift in the others.
        if ((id == kShift) == IsCuePointModeShift(mode))
            return false;
        if (press)
            m_modifiers.fetch_add(1);
        else if (m_modifiers.fetch_sub(1) <= 0)
            m_modifiers.store(0);
        return false;
    case kKeylock: {
        CUserIOPlayers* players = GetUserIOPlayers();
        SUserIOPlayerState state;
        if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
            return false;
        bool on = state.keyLock;
        // An absolute message states the wanted setting, whereas another kind toggles on a nonzero
        // value and does nothing on zero.
        if (message.isAbsolute)
            on = message.GetInt() != 0;
        else if (message.GetInt() != 0)
            on = !on;
        if (on != state.keyLock) {
            players->SetKeyLock(manager, Player(), on);
            if (on)
                gKeyLockUsed.store(true);
        }
        return false;
    }
    case kQuartz: {
        CUserIOPlayers* players = GetUserIOPlayers();
        SUserIOPlayerState state;
        if (message.GetInt() == 0 || players == nullptr || !players->ReadPlayer(manager, Player(), state))
            return false;
        const bool quartz = !state.quartz;
        players->SetQuartz(manager, Player(), quartz);
        if (!quartz) {
            // Leaving quartz returns the deck to its fader speed, or to the pickup target if one
            // waits, with the same snap to 1 as in ApplySlider.
            double factor = GetPickupFactor();
            if (GetFreeHalfWidth() >= kFullRangeWidth && std::fabs(factor - 1.0) < kSnapWindow)
                factor = 1.0;
            players->SetVelocity(manager, Player(), factor);
        } else if (state.syncMaster) {
            // Turning quartz on takes a sync master out of sync.
            players->SetSyncOff(manager, Player());
        }
        return false;
    }
    case kPitchSlider:
        if (m_modifiers.load() >= 1)
            return OnUserIOMessage(kPitchSliderShift, message);
        AbsoluteMove(id, message.GetFloat());
        return false;
    case kPitchSliderShift:
        // While synced, a shifted move repositions the fader without touching the speed; otherwise
        // it acts as a plain move that is not passed to the partner deck.
        if (IsSyncActive())
            return Relocate(message.GetFloat());
        AbsoluteMove(id, message.GetFloat());
        return false;
    case kInactivePitchSlider:
        return InactiveSlider(message.GetFloat());
    case kPitchSliderRelativeFine:
    case kPitchSliderRelativeFineFullRange:
    case kPitchSliderRelativeCoarse:
    case kPitchSliderRelativeCoarseFullRange:
        RelativeMove(id, message);
        return false;
    case kPitchBendDown:
    case kPitchBendUp:
        if (CUserIOPlayers* players = GetUserIOPlayers())
            players->SetPitchBend(manager, Player(), message.GetBool(), id == kPitchBendUp);
        return false;
    case kPitchShiftDown:
    case kPitchShiftUp:
        SemitoneShift(id, press);
        return false;
    case kPitchReset:
        if (press)
            ResetPitch();
        return false;
    case kPitchRange:
        if (message.GetInt() == 0)
            return false;
        CyclePitchRange();
        // The new width gives the same position another value, so the speed is sent again: a free
        // fader at 0.75 goes from +4 % to +8 % when the range grows from 8 to 16 %.
        ApplySlider();
        return true;
    default:
        return false;
    }
}

bool CUserIOPitchControl::OnMessage(int32_t id, void* data, void* sender)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    switch (id) {
    case kSetDefaultPitchRangeForController: {
        const int32_t mode = GetControllerMode();
        double width = 0.0;
        if (mode == kDDJS1Mode)
            width = static_cast<double>(0.1f);
        else if (mode == kVCI300Mode)
            width = static_cast<double>(0.06f);
        else if (mode == kNovationTwitchMode)
            width = 1.0;
        else
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        m_free.Reset(width);
        m_sync.Reset(width);
        Publish();
        return false;
    }
    case kUpdateRelativeSyncPitchSliderRanges:
        if (sender != this && data != nullptr)
            FollowMasterTempo(*static_cast<const double*>(data));
        return false;
    case kUpdateRelativePitchSliderRanges: {
        SUserIOPlayerState state;
        if (players == nullptr || !players->ReadPlayer(manager, Player(), state) || state.syncMaster ||
            state.wasSyncMaster)
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        // Slides the sync range onto the player's actual speed. The absolute value makes reverse
        // play count like forward play, so -1.04 gives 0.04.
        m_sync.Recentre(std::fabs(state.velocity) - 1.0);
        return false;
    }
    case kDisconnectedMode: {
        std::lock_guard<std::mutex> guard(m_lock);
        m_free.Reset(kDefaultHalfWidth);
        m_free.position = 0.5;
        m_free.target = 0.0;
        m_free.pickup = false;
        // Forgetting earlier inactive moves means that the next one drives the player again
        // instead of arming a pickup.
        m_inactiveSeen = false;
        Publish();
        return false;
    }
    case kResetPitch: {
        SUserIOPlayerState state;
        // The data pointer carries the deck number itself, not an address, so it is converted and
        // must never be dereferenced.
        if (PlayerSet() != kDefaultDecks || static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) != Player() ||
            players == nullptr || !players->ReadPlayer(manager, Player(), state) || state.syncMaster)
            return false;
        double factor = 0.0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Both ranges are slid onto the value now in use, so the speed stays continuous if the
            // active range changes afterwards. The pickup is dropped because the fader already
            // stands for that value.
            const double v = Active(state.syncActive).Value();
            m_free.Recentre(v);
            m_sync.Recentre(v);
            m_free.pickup = false;
            factor = Active(state.syncActive).Factor();
            Publish();
        }
        players->ClearWasSyncMaster(manager, Player());
        players->SetVelocity(manager, Player(), factor);
        return false;
    }
    default:
        return false;
    }
}

// ---- Outputs.

std::u16string CUserIOPitchControl::GetSettingName(int32_t id, int32_t deck, int32_t, int32_t& persist)
{
    if (id != kKeylock || PlayerSet() != kDefaultDecks)
        return {};
    persist = 1;
    // Setting names count decks from one, so deck 0 is stored as Playback_Keylock_1.
    std::u16string name = u"Playback_Keylock_";
    for (char c : std::to_string(deck + 1))
        name += static_cast<char16_t>(c);
    return name;
}

int32_t CUserIOPitchControl::GetValueKind(int32_t id)
{
    switch (id) {
    case kPitch:
    case kPitchedBPM:
    case kPitchSlider:
    case kPitchSliderXone:
    case kPitchRange:
        return kUserIOFloatKind;
    default:
        return kUserIOIntKind;
    }
}

UserIO_MessageData* CUserIOPitchControl::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                           int32_t property)
{
    SUserIOPlayerState state;
    CUserIOPlayers* players = GetUserIOPlayers();
    const bool hasEngine = players != nullptr && players->ReadPitchState(manager, Player(), state);
    const int32_t set = PlayerSet();
    const double pitch = hasEngine ? std::fabs(state.velocity) - 1.0 : 0.0;
    Range active;
    Range free;
    int32_t semitones = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Copies are taken so that the outputs below can be built without the lock and from one
        // consistent set of values.
        active = Active(state.syncActive);
        free = m_free;
        semitones = m_semitones;
    }
    auto integer = [&](bool flag) { return MakeUserIOIntOutput(spare, id, set, deck, flag ? 1 : 0, property); };
    auto number = [&](double value) {
        return MakeUserIOFloatOutput(spare, id, set, deck, static_cast<float>(value), property);
    };
    switch (id) {
    case kKeylock:
        return integer(state.keyLock);
    case kQuartz:
        return integer(state.quartz);
    case kPitch:
        return number(pitch);
    case kPitchString: {
        char text[32];
        // Shows the tempo when there is one, such as 126.00, and otherwise the signed pitch, so
        // that 0.04 reads +4.0%.
        if (state.pitchedTempo > 0.0)
            std::snprintf(text, sizeof text, "%.2f", state.pitchedTempo);
        else
            std::snprintf(text, sizeof text, "%+4.1f%%", pitch * 100.0);
        std::u16string wide;
        for (const char* c = text; *c != '\0'; ++c)
            wide += static_cast<char16_t>(*c);
        return MakeUserIOStringOutput(spare, id, set, deck, wide.c_str(), property);
    }
    case kPitchedBPM:
        return number(state.hasSong ? state.pitchedTempo : 0.0);
    case kPitchSlider:
        return number(hasEngine ? active.position : 0.5);
    case kPitchSliderXone: {
        if (!hasEngine || !(active.halfWidth > 0.0))
            return number(0.5);
        const double w = active.halfWidth;
        // The scale is inverted and shifted: zero pitch gives 0.5 - 0.0275 = 0.4725, and full
        // positive pitch would give -0.0275, which the clamp raises to 0.
        return number(std::clamp(1.0 - (pitch + w) / (2.0 * w) - kXoneOffset, 0.0, 1.0));
    }
    case kPitchRange:
        return number(active.halfWidth * 100.0);
    case kPitchShiftUp:
        return MakeUserIOIntOutput(spare, id, set, deck, std::max(semitones, 0), property);
    case kPitchShiftDown:
        return MakeUserIOIntOutput(spare, id, set, deck, std::max(-semitones, 0), property);
    case kPitchAboveZero:
    case kPitchBelowZero: {
        bool lit = false;
        if (!state.syncActive && free.pickup) {
            const double fader = free.Value();
            // The lamps show which way to move the fader to reach the pickup target. With target
            // 0.04 and the fader at 0.01, kPitchAboveZero lights; inside the window neither does.
            lit = id == kPitchAboveZero ? fader < free.target - kPickupWindow : fader > free.target + kPickupWindow;
        }
        return integer(lit);
    }
    case kPitchIsZero:
        // Counts as zero within about 0.1 % of normal speed, in either playing direction.
        return integer(hasEngine && std::fabs(state.velocity) > 0.999 && std::fabs(state.velocity) < 1.001);
    case kRelativePitch:
        return integer(state.syncActive);
    case kPitchBendDown:
    case kPitchBendUp: {
        // The bend state is not read from the player here; the lamp repeats the last input value,
        // or 0 if there has been none.
        CUserIOMessageRef last = GetLastUserIOValue(id, deck, set, 0);
        return MakeUserIOIntOutput(spare, id, set, deck, last ? last->GetInt() : 0, property);
    }
    default:
        return nullptr;
    }
}
