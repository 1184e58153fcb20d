/*
 * Turns jog-wheel messages for one player into scratching, scrubbing, nudging, loop-point
 * adjustment or strip seeking. Input counts are converted to revolutions, and Move chooses the
 * action from the effective mode, which is settled while no scratch is running so that a switch
 * change cannot alter one in progress. Touch or WheelMove begins a scratch. It outlives the
 * release of the wheel, and the task ends it through GetPriority and Run once the wheel has been
 * still long enough. The state is held in atomics rather than behind a lock.
 */
#include "control/UserIOPlatterController.h"

#include "audio/HardwareControllerTable.h"
#include "control/CurrentHardwareController.h"
#include "control/UserIOPlayers.h"
#include "core/AtomicAdd.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"

#include <cmath>

namespace {

constexpr int32_t kPlatterInputs[] = {kPlatterTouch,     kPlatterWrapping,        kPlatterRelative,
                                      kPlatterRelativeForNoPlatterTouch, kToggleScratchNudgeMode,
                                      kSetScratchMode,   kSetScrubMode,           kPlatterShuttle};
constexpr int32_t kPlatterOutputs[] = {kSetScratchMode, kSetScrubMode, kScratchScrubMode};

// A jog turn moves an adjusted loop point this many ms.
constexpr double kLoopAdjustMsPerTurn = 200.0;
// Scrubbing moves the audio four times as far as the wheel turns.
constexpr double kScrubFactor = 4.0;

// One toggle for all platters: a press on any deck changes how every wheel without a touch sensor
// behaves.
std::atomic<bool> gScratchNudge{false};

} // namespace

bool CUserIOPlatterController::IsScratchNudgeOn()
{
    return gScratchNudge.load();
}

void CUserIOPlatterController::SetScratchNudgeOn(bool on)
{
    gScratchNudge.store(on);
}

CUserIOPlatterController::CUserIOPlatterController(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager), CTask(u"CUserIOPlatterController")
{
    CUserOutputController::deckSet = set;
    CUserOutputController::pureOutputs = true;
    RegisterUserIOController(kPlatterInputs, kPlatterOutputs, this, this, deck, set);
    RegisterMessageReceiver(kConnectedMode, this);
}

CUserIOPlatterController::~CUserIOPlatterController()
{
    // The task is stopped before anything else is torn down, so that Run is not left scheduled for
    // an object that is going away.
    if (IsListed() || IsActive())
        Stop();
    UnregisterMessageReceiver(kConnectedMode, this);
    UnregisterUserIOController(kPlatterInputs, kPlatterOutputs, this, this, Player(), CUserIODeckController::deckSet);
}

void CUserIOPlatterController::ResetState()
{
    // -1 marks that no position is known yet, so the first wrapping message after a connection
    // only sets the reference and moves nothing.
    m_lastWrap.store(-1);
    m_touched.store(false);
    m_scratching.store(false);
    m_scrub.store(false);
    m_platterMode.store(kVinyl);
    m_effectiveMode.store(kVinyl);
    m_shuttleTurns.store(0.0);
}

bool CUserIOPlatterController::OnMessage(int32_t id, void*, void*)
{
    if (id == kConnectedMode && gCurrentHardwareController != nullptr) {
        ResetState();
        const int32_t resolution = gCurrentHardwareController->platterResolution;
        // The resolution divides every wheel step, so a missing or negative value is replaced by
        // the default.
        m_resolution.store(resolution > 0 ? resolution : kDefaultJogResolution);
    }
    return false;
}

bool CUserIOPlatterController::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // Held as a double so that the divisions below keep fractions: at 2048 counts per turn, 512
    // counts are 0.25 of a revolution.
    const double resolution = m_resolution.load();
    switch (id) {
    case kPlatterTouch:
        Touch(message.GetInt() != 0);
        return true;
    case kPlatterRelative:
        Move(GetSignedRelativeValue(message) / resolution, false);
        return true;
    case kPlatterRelativeForNoPlatterTouch:
        Move(GetSignedRelativeValue(message) / resolution, true);
        return true;
    case kPlatterWrapping:
        Move(WrappingStep(message) / resolution, false);
        return true;
    case kPlatterShuttle:
        Shuttle(GetSignedRelativeValue(message) / resolution);
        return true;
    case kSetScratchMode:
        if (message.isAbsolute) {
            m_platterMode.store(message.GetInt() == 0 ? kNudge : kVinyl);
            m_scrub.store(false);
        } else if (IsUserIOPress(message)) {
            // While scrub is on, a press only leaves scrub and so returns to the earlier vinyl or
            // nudge setting; the next press switches between those two.
            if (m_scrub.load())
                m_scrub.store(false);
            else
                m_platterMode.store(m_platterMode.load() == kVinyl ? kNudge : kVinyl);
        }
        return true;
    case kSetScrubMode:
        if (message.isAbsolute)
            m_scrub.store(message.GetInt() != 0);
        else if (IsUserIOPress(message))
            m_scrub.store(!m_scrub.load());
        return true;
    case kToggleScratchNudgeMode:
        if (IsUserIOPress(message))
            gScratchNudge.store(!gScratchNudge.load());
        return true;
    default:
        return false;
    }
}

// Gives the signed step between two positions on a counter that runs from 0 to range, taking the
// shorter way round. With range 127, going from 125 to 2 is -123, and adding 128 gives +5; from 2
// to 125 gives -5.
int32_t CUserIOPlatterController::WrappingStep(const UserIO_MessageData& message)
{
    const int32_t position = message.GetInt();
    const int32_t range = message.GetRange();
    const int32_t last = m_lastWrap.exchange(position);
    int32_t step = last < 0 ? 0 : position - last;
    if (step >= range / 2)
        step -= range + 1;
    else if (step <= -range / 2)
        step += range + 1;
    return step;
}

void CUserIOPlatterController::Touch(bool touched)
{
    m_touched.store(touched);
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    // The mode is chosen at the start of a touch and then kept. Scrub comes first, and a paused
    // deck is treated as vinyl whatever the switch says.
    if (touched && !state.scratching)
        m_effectiveMode.store(m_scrub.load() ? kScrub : (state.paused ? kVinyl : m_platterMode.load()));
    // Loop adjustment and the other modes begin no scratch on touch alone; in scrub mode the first
    // movement does so in WheelMove.
    if ((state.loopAdjusting && !state.scratching && !m_scratching.load()) || m_effectiveMode.load() != kVinyl)
        return;
    if (touched) {
        players->BeginScratch(manager, Player());
        m_scratching.store(true);
        m_lastMove.store(UserIONow());
    } else if (m_scratching.load()) {
        // The deck keeps scratching until the wheel stands (the task).
        m_lastMove.store(UserIONow());
        Start();
    }
}

void CUserIOPlatterController::Move(double revolutions, bool touchless)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    // A wheel without a touch sensor counts as touched while the toggle is on.
    const bool heldByToggle = touchless && gScratchNudge.load() && !m_touched.load();
    // The wheel counts as touched for the length of this one move. Clearing the flag again at the
    // end lets the task finish the scratch once the moves stop.
    if (heldByToggle)
        m_touched.store(true);
    // An untouched wheel takes up mode changes at every move. On a paused deck this picks vinyl,
    // but the touch test below then fails and the move becomes a nudge.
    if (!m_touched.load() && !state.scratching)
        m_effectiveMode.store(m_scrub.load() ? kScrub : (state.paused ? kVinyl : m_platterMode.load()));
    const int32_t mode = m_effectiveMode.load();
    if (state.loopAdjusting && !m_scratching.load()) {
        // A quarter turn moves the loop point by 50 ms. A scratch already running takes
        // precedence.
        players->AdjustLoopPoint(manager, Player(), revolutions * kLoopAdjustMsPerTurn);
    } else if (mode == kScrub) {
        WheelMove(kScrubFactor * revolutions);
    } else if (mode == kVinyl && (m_touched.load() || state.scratching)) {
        WheelMove(revolutions);
    } else {
        // A scale that is zero or negative becomes 1, which avoids a division by zero; a scale of
        // 2 halves the nudge.
        const double scale = state.platterScale > 0.0 ? state.platterScale : 1.0;
        players->JogNudge(manager, Player(), CUserIOPlayers::kSecondsPerTurn / scale * revolutions);
    }
    if (heldByToggle)
        m_touched.store(false);
}

void CUserIOPlatterController::WheelMove(double revolutions)
{
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    if (!state.scratching && m_touched.load()) {
        m_scratching.store(true);
        players->BeginScratch(manager, Player());
        Start();
        // The state is read again because the copy above still says that no scratch is running,
        // and the move that began the scratch would otherwise be dropped.
        players->ReadPlayer(manager, Player(), state);
    }
    // Each move pushes back the end of the scratch, as GetPriority measures from this time.
    m_lastMove.store(UserIONow());
    if (state.scratching)
        players->ScratchMove(manager, Player(), revolutions);
}

void CUserIOPlatterController::Shuttle(double revolutions)
{
    // Turns are summed first and sought at most once per interval, so quick messages merge: three
    // moves of 0.1 become one seek for 0.3 when the next one is due.
    AddToAtomic(m_shuttleTurns, revolutions);
    const uint32_t now = UserIONow();
    if (now - m_lastShuttle.load() <= kShuttleStepMs)
        return;
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    if (players == nullptr || !players->ReadPlayer(manager, Player(), state))
        return;
    // Taken only after the player has been read, so the collected turns are kept when that fails.
    // The exchange empties the sum in one step.
    const double turns = m_shuttleTurns.exchange(0.0);
    m_lastShuttle.store(now);
    const double target = state.positionSeconds + turns * kShuttleSecondsPerTurn;
    players->SeekFromStrip(manager, Player(), target > 0.0 ? target : 0.0);
}

// Positive only when a scratch is open, the wheel is released and no move has come for longer than
// kScratchEndMs.
float CUserIOPlatterController::GetPriority(uint32_t)
{
    if (!m_scratching.load() || m_touched.load())
        return -1.0f;
    return UserIONow() - m_lastMove.load() > kScratchEndMs ? 1.0f : -1.0f;
}

void CUserIOPlatterController::Run()
{
    // The wheel may have been touched again since the priority was asked for, in which case the
    // scratch goes on.
    if (m_touched.load() || !m_scratching.load())
        return;
    CUserIOPlayers* players = GetUserIOPlayers();
    SUserIOPlayerState state;
    // The player's scratch is ended only if it is still running, but the flag and the task are
    // cleared in any case, even when no player answers.
    if (players != nullptr && players->ReadPlayer(manager, Player(), state) && state.scratching)
        players->EndScratch(manager, Player());
    m_scratching.store(false);
    Stop();
}

UserIO_MessageData* CUserIOPlatterController::MakeOutputMessage(UserIO_MessageData* spare, int32_t id,
                                                                 int32_t outputDeck, int32_t property)
{
    const bool scrub = m_scrub.load();
    const bool vinyl = m_platterMode.load() == kVinyl;
    int32_t value = 0;
    if (id == kSetScrubMode)
        value = scrub ? 1 : 0;
    else if (id == kSetScratchMode)
        value = vinyl ? 1 : 0;
    else if (id == kScratchScrubMode)
        value = scrub ? 2 : (vinyl ? 1 : 0);
    else
        return nullptr;
    return MakeUserIOIntOutput(spare, id, CUserOutputController::deckSet, outputDeck, value, property);
}
