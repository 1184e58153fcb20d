/*
 * Keeps a deck's loop, its points in milliseconds, and wraps the play position into it. Control
 * methods mostly leave requests in atomics; at the start of a piece the audio thread applies
 * adjustments, sets up pending loops and halves rolls, and after the piece has advanced it wraps
 * the position. A loop point of -1 means unset, and a loop counts only while its start lies before
 * its end. A roll also tracks where straight play would be, so that leaving it can jump there.
 * Most edits end by saving the loop to the active marker slot.
 */
#include "deck/LoopControl.h"

#include "core/AtomicAdd.h"

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {

// Nearest multiple of `unit`; a value half way rounds down.
double RoundHalfDown(double value, double unit)
{
    return std::ceil(value / unit - 0.5) * unit;
}

} // namespace

void CLoopControl::AddAtomic(std::atomic<double>& value, double delta)
{
    AddToAtomic(value, delta);
}

CVirtualPlayerManager* CLoopControl::Manager() const
{
    // Every player manager is a virtual player manager.
    return static_cast<CVirtualPlayerManager*>(m_engine.CDeckComponent::playerManager);
}

int32_t CLoopControl::ActiveSlot() const
{
    CVirtualPlayerManager* manager = Manager();
    // Without a manager the deck works on slot 0.
    return manager != nullptr ? manager->GetLoopSlot(m_engine.deckIndex) : 0;
}

void CLoopControl::PostLoopPanel(void* data)
{
    PostInternalMessage(kUpdateLoopPanel, data, &m_engine);
}

void CLoopControl::PostMarkerFollow()
{
    if (CSongInfo* song = m_engine.GetSong())
        PostInternalMessage(kSongSimpleLoopMarkerChanged, song, &m_engine);
}

CBeatGrid* CLoopControl::LockGrid(bool& gotLock, CBeatGridHolder*& holder)
{
    gotLock = false;
    holder = m_engine.m_velocityManager.GetBeatGrid();
    // The caller hands both outputs back to UnlockGrid, which unlocks only if gotLock was set.
    return holder != nullptr ? holder->TryLock(gotLock) : nullptr;
}

void CLoopControl::UnlockGrid(CBeatGridHolder* holder, bool gotLock)
{
    if (holder != nullptr && gotLock)
        holder->Unlock();
}

double CLoopControl::EndAfterBeats(double start, double beats, double bpm)
{
    bool gotLock = false;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* grid = LockGrid(gotLock, holder);
    double end = start;
    // The grid follows tempo changes between the two beats; the plain tempo is the fallback, where
    // 4 beats at 120 BPM last 2 seconds. With neither, the start is returned and the loop comes
    // out empty.
    if (grid != nullptr && !grid->IsEmpty())
        end = grid->BeatToTime(grid->TimeToBeat(start) + beats);
    else if (bpm > 0.0)
        end = start + beats * 60.0 / bpm;
    UnlockGrid(holder, gotLock);
    return end;
}

// ------------------------------------------------------------ audio thread

void CLoopControl::OnPieceStart()
{
    CSongInfo* song = m_engine.GetSong();
    // SetUp uses the song and the cache without checking them again.
    if (song == nullptr || m_engine.GetCache() == nullptr || m_engine.GetReader() == nullptr)
        return;
    ApplyAdjustments();
    SetUp(m_engine.m_blockStartPosition);
    StepRoll();
}

void CLoopControl::ApplyAdjustments()
{
    // The amounts are taken before the lock test, so what was turned on a locked loop is dropped
    // and does not move it after unlocking.
    const double keyboard = m_keyboardAdjust.exchange(0.0);
    const double jogIn = m_jogInAdjust.exchange(0.0);
    const double jogOut = m_jogOutAdjust.exchange(0.0);
    if (m_locked.load())
        return;
    const bool inAdjust = m_inAdjust.load() && m_active.load();
    const bool outAdjust = m_outAdjust.load() && m_active.load();
    // The in point goes first: when both have something to do, the out amount taken above is lost
    // for this piece. Keyboard amounts count only in the matching adjust mode, jog amounts also
    // outside it.
    if (inAdjust || jogIn != 0.0)
        AdjustPoint(true, (inAdjust ? keyboard : 0.0) + jogIn);
    else if (outAdjust || jogOut != 0.0)
        AdjustPoint(false, (outAdjust ? keyboard : 0.0) + jogOut);
}

bool CLoopControl::AdjustPoint(bool in, double delta)
{
    const double loopIn = m_in.load();
    const double loopOut = m_out.load();
    if (!(loopIn >= 0.0 && loopIn < loopOut))
        return false;
    double point = in ? loopIn : loopOut;
    if (m_vinylAdjust.load()) {
        double moved = (m_engine.m_platterPosition - m_engine.m_previousPlatterPosition) * 1000.0;
        // A larger step is treated as a jump of the platter position, not as a hand movement, and
        // leaves the point where it is.
        if (std::fabs(moved) > kLargestPlatterMoveMs)
            moved = 0.0;
        point += moved;
        if (in ? point >= loopOut : point <= loopIn) {
            // The platter took the point past the other one: no loop is left.
            ClearLoop();
            return false;
        }
    }
    if (delta == 0.0 && point == (in ? loopIn : loopOut))
        return true;
    point += delta;
    if (in) {
        // The gap keeps the start before the end however large the delta is, so a keyboard or jog
        // move cannot empty the loop as a platter move can.
        point = std::max(0.0, std::min(point, loopOut - kAdjustGapMs));
        m_in.store(point);
    } else {
        point = std::max(point, loopIn + kAdjustGapMs);
        m_out.store(point);
    }
    if (MarkerFollows(in ? m_slotStart.load() : m_slotEnd.load(), point))
        PostMarkerFollow();
    return true;
}

void CLoopControl::SetUp(double blockStart)
{
    const bool startRequest = m_startRequest.load();
    const double request = m_autoRequest.load();
    // A new length for a running auto loop is not a new loop: its start stays and only the end is
    // worked out again. Going from 4 beats to 2 thus shortens the loop in place.
    const bool newAuto = startRequest && request > 0.0 && (m_autoActive.load() <= 0.0 || !m_active.load());
    const bool inPending = m_inPending.load();
    const bool outPending = m_outPending.load();
    CSongInfo* song = m_engine.GetSong();
    // Read once here for the re-quantise step, the end and its rounding, so all three use the same
    // tempo.
    const double bpm = song->GetBpm();
    // A re-quantise needs the song's tempo for its two beats.
    const bool requantise = m_requantise.exchange(false) && bpm > 0.0;
    if (!inPending && !outPending && !(startRequest && request > 0.0) && !requantise)
        return;
    bool changed = false;

    if (inPending || newAuto || requantise) {
        // Positions are in seconds up to the conversion below, while the preset and the stored
        // points are in milliseconds.
        double start = blockStart - (requantise ? kRequantiseBeats * 60.0 / bpm : 0.0);
        const double preset = m_presetStart.load();
        // A preset start is used as it stands, with no snapping. Otherwise an auto loop starts on
        // the nearest beat and a marked one on a nearby onset, if there is one.
        if (preset >= 0.0) {
            start = preset / 1000.0;
        } else if (request > 0.0 && (newAuto || requantise)) {
            bool gotLock = false;
            CBeatGridHolder* holder = nullptr;
            CBeatGrid* grid = LockGrid(gotLock, holder);
            if (grid != nullptr && !grid->IsEmpty())
                start = grid->BeatToTime(std::round(grid->TimeToBeat(start)));
            UnlockGrid(holder, gotLock);
        } else {
            double onset = 0.0;
            if (m_engine.GetCache()->FindNearbyOnset(kOnsetWindowSeconds, start, onset))
                start = onset;
        }
        const double in = std::max(0.0, start * 1000.0);
        // Read before the store below, because a roll's offset is measured from the old start.
        const double previousIn = m_in.load();
        m_in.store(in);
        m_restoreIn.store(in);
        // The set-up offset is where straight play is, from loop in. A
        // roll's may be negative (its first beat lies ahead), and a roll
        // whose loop is set again keeps where straight play has got to.
        const double offset = blockStart * 1000.0 - in;
        if (!m_roll.load())
            m_setupOffset.store(std::max(0.0, offset));
        else if (m_rollTimed.exchange(true) && previousIn >= 0.0)
            m_setupOffset.store(previousIn + m_setupOffset.load() - in);
        else
            m_setupOffset.store(offset);
        m_inPending.store(false);
        changed = true;
    }

    if (outPending || (startRequest && request > 0.0) || requantise) {
        const double in = m_in.load();
        double end = blockStart * 1000.0;
        if (request > 0.0) {
            end = EndAfterBeats(in / 1000.0, request, bpm) * 1000.0;
            // Rounds to the nearest eighth of a beat counted from the song's beginning. At 120 BPM
            // that is 62.5 ms, so an end of 1030 becomes 1000. Lengths below an eighth are left
            // out, since rounding could swallow them.
            if (song->IsBeatGridLocked() && bpm > 0.0 && request >= 0.125)
                end = RoundHalfDown(end, 60000.0 / bpm * 0.125);
        } else {
            // A marked end moves onto a nearby onset that keeps the loop at
            // least 100 ms long.
            double onset = 0.0;
            if (m_engine.GetCache()->FindNearbyOnset(kOnsetWindowSeconds, blockStart, onset) &&
                onset * 1000.0 - in >= kShortestSnappedLoopMs)
                end = onset * 1000.0;
        }
        m_out.store(end);
        m_restoreOut.store(end);
        m_outPending.store(false);
        // The usual wrap needs the piece to start before the end. An end set at or behind the
        // playing position would never be crossed, so the next wrap test is told to accept it.
        if (end <= blockStart * 1000.0 && m_engine.m_lastRate.load() > 0.0)
            m_wrapForward.store(true);
        changed = true;
    }

    if ((startRequest && request > 0.0) || requantise) {
        if (request > 0.0)
            m_autoActive.store(request);
        // An end that could not be placed after the start, for want of a tempo, leaves the loop
        // off.
        m_active.store(m_out.load() > m_in.load());
        // Until this is cleared OnPieceAdvanced does not wrap, so it comes after the points and
        // the active flag.
        m_startRequest.store(false);
    }
    if (changed && m_in.load() != m_out.load() && !m_locked.load())
        PostMarkerFollow();
}

// A roll whose count of passes ran out halves its loop and doubles the
// passes until the next halving.
void CLoopControl::StepRoll()
{
    // A period of 0 means a roll that never halves. With 4, the loop halves after 4 passes, then
    // after 8 more, then 16.
    const int32_t period = m_rollPeriod.load();
    if (!m_roll.load() || !m_active.load() || period <= 0 || m_rollCount.load() > 0)
        return;
    // Doubling stops at 2^30, where the next value would overflow 32 bits.
    const int32_t next = period < (1 << 30) ? 2 * period : period;
    m_rollPeriod.store(next);
    m_rollCount.store(next);
    const double in = m_in.load();
    const double out = in + (m_out.load() - in) / 2.0;
    // Guards against a loop so short that half of it vanishes in rounding.
    if (!(out > in))
        return;
    m_out.store(out);
    m_restoreOut.store(out);
    if (m_autoActive.load() > 0.0)
        m_autoActive.store(m_autoActive.load() / 2.0);
    // Play may already be beyond the halved end, which the ordinary crossing test would miss.
    if (out < m_engine.m_blockStartPosition * 1000.0)
        m_wrapForward.store(true);
}

void CLoopControl::ReachedLoopEnd(bool pause)
{
    // Applies only when the deck runs on its own, without outside control of its position.
    // Backward wraps pass false, so they report the crossing but do not pause.
    if (!m_stopAtLoopEnd.load() || !m_engine.IsInternalMode())
        return;
    if (pause) {
        // At once and without a ramp; the render holds the engine lock.
        m_engine.m_transport.BeginPauseChange(true, false);
        m_engine.m_paused.store(true);
        m_engine.m_playRequest.store(false);
    }
    PostInternalMessage(kSongHasCrossedLoopEndPoint, MessageData(m_engine.deckIndex), &m_engine);
}

void CLoopControl::OnPieceAdvanced()
{
    const double p0 = m_engine.m_blockStartPosition * 1000.0;
    double p1 = m_engine.m_position * 1000.0;
    // The position is noted as outside while no loop runs, one is still being set up, or a cue
    // preview is held; none of these may wrap.
    if ((!m_active.load() && !m_roll.load()) || m_startRequest.load() || m_engine.m_cuePreviewHeld.load()) {
        m_lastOutsideMs = p1;
        return;
    }
    const double in = m_in.load();
    const double out = m_out.load();
    const double length = out - in;
    if (!(length > 0.0) || in < 0.0)
        return;
    // A roll's time runs on: where straight play would be is loop in + the
    // set-up offset.
    if (m_roll.load())
        AddAtomic(m_setupOffset, p1 - p0);
    // Both flags are taken even if no wrap follows, so a forced wrap lasts for one piece only.
    const bool forcedForward = m_wrapForward.exchange(false);
    const bool forcedBackward = m_wrapBackward.exchange(false);
    if (p1 > p0 || forcedForward) {
        // Without a forced wrap the piece must cross the end from inside, so a deck that starts
        // beyond the loop plays on.
        if (p1 >= out && (p0 < out || forcedForward)) {
            // Taken only at the loop's end, so the current loop always finishes its pass before
            // the queued one starts.
            const int32_t queued = m_queuedSlot.exchange(kNoSlot);
            const double queuedIn = m_queuedIn.load();
            const double queuedOut = m_queuedOut.load();
            if (queued != kNoSlot && queuedIn >= 0.0 && queuedIn < queuedOut) {
                // The queued slot's loop plays from its start; the slot
                // becomes the active one on the GUI thread.
                m_in.store(queuedIn);
                m_out.store(queuedOut);
                m_restoreIn.store(queuedIn);
                m_restoreOut.store(queuedOut);
                // The slot's loop is given in milliseconds, so no beat length applies to it.
                m_autoActive.store(0.0);
                PostInternalMessage(m_engine.deckIndex == 1 ? kSetCurrentLoopDeckB : kSetCurrentLoopDeckA,
                                    MessageData(queued), this);
                p1 = queuedIn;
            } else {
                // The overshoot is carried into the loop to keep its timing: with a loop from 1000
                // to 3000, reaching 3000.4 continues at 1000.4. The remainder also covers an
                // overshoot longer than the loop.
                p1 = in + std::fmod(p1 - out, length);
                const int32_t count = m_rollCount.load();
                if (count > 0)
                    m_rollCount.store(count - 1);
                ReachedLoopEnd(true);
            }
            m_engine.m_position = p1 / 1000.0;
            // Tells the engine that the head jumped and did not simply play on.
            m_engine.m_positionChanged = true;
        }
    } else if (p1 < p0 || forcedBackward) {
        if (p1 < in && (p0 >= in || forcedBackward)) {
            // Mirrors the forward wrap: 999.5 in a loop from 1000 to 3000 becomes 2999.5. The
            // floor keeps the result at least 1 ms past the start.
            p1 = std::max(out - std::fmod(in - p1, length), in + 1.0);
            m_engine.m_position = p1 / 1000.0;
            m_engine.m_positionChanged = true;
            ReachedLoopEnd(false);
        }
    }
}

// -------------------------------------------------------------- GUI thread

void CLoopControl::MarkLoopIn()
{
    if (m_locked.load())
        return;
    m_outPending.store(false);
    m_inPending.store(true);
    m_awaitingOut.store(true);
    // Without an auto length SetUp leaves this on after placing the start, which keeps
    // OnPieceAdvanced from wrapping while the end is still to be marked.
    m_startRequest.store(true);
}

void CLoopControl::MarkLoopOut()
{
    if (m_locked.load())
        return;
    const double in = m_in.load();
    // Refuses an end when no start is set or when the start lies ahead of the play position.
    if (!(in > -1.0) || in > m_engine.GetPlayPosition() * 1000.0)
        return;
    m_inPending.store(false);
    m_awaitingOut.store(false);
    m_startRequest.store(false);
    PostLoopPanel(MessageData(m_engine.deckIndex));
    m_outPending.store(true);
    // SetUp switches on only auto and re-quantised loops, so a hand-marked one is switched on
    // here.
    m_active.store(true);
}

void CLoopControl::SetLoopEnabled(bool on, bool jump)
{
    const double in = m_in.load();
    const double out = m_out.load();
    // Asking for a loop that has no valid points falls through and is handled as leaving it.
    if (on && in >= 0.0 && in < out) {
        m_setupOffset.store(0.0);
        m_startRequest.store(false);
        m_active.store(true);
        // Playing backwards, the loop is entered from its end.
        if (jump)
            m_engine.SeekToMs(m_engine.GetVelocity() < 0.0 ? out : in, ESeekRamps::kKeep);
        PostLoopPanel(MessageData(m_engine.deckIndex));
        return;
    }
    // A slip that a loop interrupted learns that the loop was left.
    CSlipModeLogic& slip = m_engine.SlipLogic();
    if (m_active.load() && slip.active.load() && slip.loopLatched.load())
        slip.loopExitNote.store(true);
    // Cleared only after the slip test above, which needs to know that the loop was running.
    m_active.store(false);
    m_startRequest.store(false);
    m_inAdjust.store(false);
    if (in >= out)
        ClearLoop();
    else
        PostLoopPanel(MessageData(m_engine.deckIndex));
    SaveLoopToActiveSlot();
    m_autoRequest.store(0.0);
    m_autoActive.store(0.0);
    m_roll.store(false);
    m_rollCount.store(0);
    m_rollPeriod.store(0);
    m_queuedSlot.store(kNoSlot);
    // Set by StartRoll. ClearLoop drops it, so a loop that was just cleared does not seek.
    // Otherwise the deck lands where it would be without the roll: start 8000 and offset 3000 give
    // 11000.
    if (m_returnAfterExit.exchange(false)) {
        const double offset = m_setupOffset.exchange(0.0);
        m_engine.SeekToMs(m_in.load() + offset, ESeekRamps::kClear);
    }
}

void CLoopControl::ClearLoop()
{
    if (m_locked.load())
        return;
    m_active.store(false);
    m_startRequest.store(false);
    m_inPending.store(false);
    m_outPending.store(false);
    m_awaitingOut.store(false);
    m_in.store(-1.0);
    m_out.store(-1.0);
    m_restoreIn.store(-1.0);
    m_restoreOut.store(-1.0);
    m_presetStart.store(-1.0);
    m_autoRequest.store(0.0);
    m_autoActive.store(0.0);
    m_roll.store(false);
    m_rollCount.store(0);
    m_rollPeriod.store(0);
    m_returnAfterExit.store(false);
    m_setupOffset.store(0.0);
    PostLoopPanel(MessageData(m_engine.deckIndex));
}

void CLoopControl::StartAutoLoop(double beats)
{
    CSongInfo* song = m_engine.GetSong();
    CBeatGridHolder* holder = m_engine.m_velocityManager.GetBeatGrid();
    const bool hasGrid = holder != nullptr && !holder->IsEmpty();
    // A grid can stand in for a missing tempo, but one of the two must exist or the loop's length
    // in beats has no duration.
    if (song == nullptr || (song->GetBpm() == 0.0 && !hasGrid)) {
        // StartAutoLoop runs on the GUI thread: the status bar is never
        // touched from the audio thread.
        SetStatusBarMessage(u"Cannot Autoloop without a set BPM.", false, kStatusTextMs, 0);
        m_autoRequest.store(0.0);
        m_autoActive.store(0.0);
        return;
    }
    if (m_active.load()) {
        const double position = m_engine.GetPlayPosition() * 1000.0;
        // With play outside the old loop, switching it off makes SetUp choose a new start;
        // otherwise it would keep the old one.
        if (position < m_in.load() || position > m_out.load()) {
            m_active.store(false);
            if (m_in.load() >= m_out.load())
                ClearLoop();
            SaveLoopToActiveSlot();
        }
    }
    // Stored before the start request, so a block that sees the request also finds its length.
    m_autoRequest.store(beats);
    m_presetStart.store(-1.0);
    if (beats != 0.0) {
        m_awaitingOut.store(false);
        m_startRequest.store(true);
    }
}

void CLoopControl::StartRoll(double beats, int32_t halveAfter)
{
    // Under the engine lock no block sets the loop up before it is a roll.
    std::lock_guard<CLock> guard(m_engine.EngineLock());
    // Read before StartAutoLoop, to tell a change of length from a new roll.
    const bool running = m_roll.load();
    StartAutoLoop(beats);
    if (!m_startRequest.load())
        return; // refused: no tempo
    m_rollPeriod.store(std::max(0, halveAfter));
    m_rollCount.store(std::max(0, halveAfter));
    if (running)
        return; // a new length: the roll's time runs on
    // Makes SetUp measure the offset from the play position the first time; later set-ups carry it
    // on.
    m_rollTimed.store(false);
    m_returnAfterExit.store(true);
    m_roll.store(true);
}

void CLoopControl::EndRoll()
{
    if (!m_roll.load())
        return;
    // Under the engine lock no block runs between leaving the loop and the
    // jump to where straight play has got to.
    std::lock_guard<CLock> guard(m_engine.EngineLock());
    SetLoopEnabled(false, false);
}

void CLoopControl::CopyAutoLoopFrom(const CLoopControl& other)
{
    CSongInfo* song = m_engine.GetSong();
    CBeatGridHolder* holder = m_engine.m_velocityManager.GetBeatGrid();
    const bool hasGrid = holder != nullptr && !holder->IsEmpty();
    if (song == nullptr || (song->GetBpm() == 0.0 && !hasGrid)) {
        m_autoRequest.store(0.0);
        m_autoActive.store(0.0);
        return;
    }
    // Takes the other deck's length only while its loop runs. Zero beats clear this deck's request
    // and start nothing.
    const double beats = other.m_active.load() ? other.m_autoActive.load() : 0.0;
    m_autoRequest.store(beats);
    // The other loop's start becomes this one's, unsnapped; -1 there leaves SetUp to find a start
    // itself.
    m_presetStart.store(other.m_in.load());
    if (beats > 0.0)
        m_startRequest.store(true);
}

void CLoopControl::SetLoopInAdjust(bool on)
{
    m_inAdjust.store(on);
    // Only one point is adjusted at a time, and platter adjustment has to be switched on afresh
    // after each change.
    m_outAdjust.store(false);
    m_vinylAdjust.store(false);
    SaveLoopToActiveSlot();
    if (!m_engine.IsPaused() && m_engine.HasPlatterFeed())
        m_engine.RestartPlatterRing();
    const bool other = m_engine.deckIndex != 0;
    // The other wheel mode is reported off before this one is reported on, so the two never show
    // as on together.
    PostInternalMessage(other ? kJogWheelOutB : kJogWheelOutA, MessageData(0), &m_engine);
    PostInternalMessage(other ? kJogWheelInB : kJogWheelInA, MessageData(on ? 1 : 0), &m_engine);
}

void CLoopControl::SetLoopOutAdjust(bool on)
{
    m_outAdjust.store(on);
    m_inAdjust.store(false);
    m_vinylAdjust.store(false);
    SaveLoopToActiveSlot();
    if (!m_engine.IsPaused() && m_engine.HasPlatterFeed())
        m_engine.RestartPlatterRing();
    const bool other = m_engine.deckIndex != 0;
    PostInternalMessage(other ? kJogWheelInB : kJogWheelInA, MessageData(0), &m_engine);
    PostInternalMessage(other ? kJogWheelOutB : kJogWheelOutA, MessageData(on ? 1 : 0), &m_engine);
}

void CLoopControl::SaveLoopToSlot(int32_t n)
{
    CSongInfo* song = m_engine.GetSong();
    if (song == nullptr)
        return;
    {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        CSongMarker* slot = song->GetLoopOrCue(n);
        if (slot == nullptr)
            return;
        const int32_t in = static_cast<int32_t>(m_in.load());
        const int32_t out = static_cast<int32_t>(m_out.load());
        // Slots hold whole milliseconds, so the comparison drops fractions as well: 1000.7 matches
        // a stored 1000. An unchanged slot is not written again.
        if (slot->start == in && slot->end == out && slot->locked == (m_locked.load() ? 1 : 0)) {
            slot = nullptr;
        } else {
            if (m_in.load() >= m_out.load())
                m_in.store(-1.0);
            // A locked loop saves its restore points, so a temporary change such as a halving does
            // not reach the slot. In the other cases the current points become the restore points.
            if (!(m_locked.load() && m_restoreIn.load() >= 0.0 && m_restoreOut.load() >= 0.0)) {
                m_restoreIn.store(m_in.load());
                m_restoreOut.store(m_out.load());
            }
            slot->start = static_cast<int32_t>(m_restoreIn.load());
            slot->end = static_cast<int32_t>(m_restoreOut.load());
            slot->colour = kLoopColour;
            slot->kind = CSongMarker::kLoop;
            slot->locked = m_locked.load() ? 1 : 0;
        }
        // MarkerFollows compares against these copies, so they must match what the slot now holds.
        if (n == ActiveSlot()) {
            const CSongMarker* stored = song->GetLoopOrCue(n);
            m_slotStart.store(stored->start);
            m_slotEnd.store(stored->end);
        }
        if (slot != nullptr)
            song->ScheduleTagWrite();
    }
    // Sent after the song data lock is released, so that a handler can take it. It goes out even
    // when nothing changed.
    SendInternalMessage(kSongMarkerChanged, song, &m_engine);
}

void CLoopControl::SaveLoopToActiveSlot()
{
    const int32_t slot = ActiveSlot();
    // The auto loop slot and anything beyond it are never written to the song.
    if (slot >= 0 && slot < kAutoLoopSlot)
        SaveLoopToSlot(slot);
}

bool CLoopControl::IsCurrentLoopSaved()
{
    CSongInfo* song = m_engine.GetSong();
    if (song == nullptr)
        return false;
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    for (int32_t n = 0; n < kAutoLoopSlot; ++n) {
        const CSongMarker* slot = song->GetLoopOrCue(n);
        if (slot != nullptr && slot->start == static_cast<int32_t>(m_in.load()) &&
            slot->end == static_cast<int32_t>(m_out.load()))
            return true;
    }
    return false;
}

bool CLoopControl::IsLoopSlotSet(int32_t n)
{
    CSongInfo* song = m_engine.GetSong();
    if (song == nullptr)
        return false;
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const CSongMarker* slot = song->GetLoopOrCue(n);
    // A start below the end is not enough: a slot whose end is negative counts as empty.
    return slot != nullptr && slot->start < slot->end && slot->end >= 0;
}

int32_t CLoopControl::FindFreeSlot()
{
    for (int32_t n = 0; n < kAutoLoopSlot; ++n)
        if (!IsLoopSlotSet(n))
            return n;
    return kNoSlot;
}

void CLoopControl::DeleteCurrentLoopSlot()
{
    if (m_locked.load())
        return;
    CSongInfo* song = m_engine.GetSong();
    const int32_t active = ActiveSlot();
    {
        // No block can run between deleting the slot and clearing the loop played from it.
        std::lock_guard<CLock> guard(m_engine.EngineLock());
        if (song != nullptr && active >= 0 && active < kAutoLoopSlot)
            song->DeleteLoop(active);
        ClearLoop();
    }
    SaveLoopToActiveSlot();
}

void CLoopControl::SetLoopLock(bool locked)
{
    // Set before saving, since the save reads it both for the slot's flag and to choose which
    // points to write.
    m_locked.store(locked);
    SaveLoopToActiveSlot();
}

void CLoopControl::TriggerLoopSlot(int32_t n)
{
    if (!IsLoopSlotSet(n))
        return;
    if (m_active.load()) {
        // While a loop runs, its own slot switches it off and another slot waits for the loop's
        // end.
        if (n == ActiveSlot()) {
            ClearLoop();
            m_queuedSlot.store(kNoSlot);
        } else {
            CSongInfo* song = m_engine.GetSong();
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            const CSongMarker* slot = song != nullptr ? song->GetLoopOrCue(n) : nullptr;
            if (slot == nullptr)
                return;
            m_queuedIn.store(slot->start);
            m_queuedOut.store(slot->end);
            // Stored after the two points, because the audio thread takes the slot number first
            // and then reads them.
            m_queuedSlot.store(n);
        }
        return;
    }
    if (CVirtualPlayerManager* manager = Manager())
        manager->SelectLoopSlot(m_engine.deckIndex, n);
    LoadLoopSlot(n);
    Reloop(true, MessageData(m_engine.deckIndex), true);
}

void CLoopControl::TakeQueuedSlot(int32_t n)
{
    if (CVirtualPlayerManager* manager = Manager())
        manager->SelectLoopSlot(m_engine.deckIndex, n);
    // The audio thread has already moved to these points. Loading them again brings the slot's
    // lock and marker copies along, and a valid loop stays active.
    LoadLoopSlot(n);
    PostLoopPanel(MessageData(m_engine.deckIndex));
}

void CLoopControl::LoadLoopSlot()
{
    LoadLoopSlot(ActiveSlot());
}

void CLoopControl::LoadLoopSlot(int32_t n)
{
    // The marker lock is taken before the song data lock; other code that needs both must keep
    // this order.
    std::lock_guard<CLock> markers(m_engine.MarkerLock());
    CSongInfo* song = m_engine.GetSong();
    double in = -1.0, out = -1.0;
    bool locked = false;
    if (song != nullptr) {
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        if (const CSongMarker* slot = song->GetLoopOrCue(n)) {
            in = slot->start;
            out = slot->end;
            locked = slot->locked != 0;
        }
    }
    m_in.store(in);
    m_out.store(out);
    m_restoreIn.store(in);
    m_restoreOut.store(out);
    m_awaitingOut.store(false);
    m_slotStart.store(in);
    m_slotEnd.store(out);
    // A valid slot leaves the active flag as it was, so loading alone does not start a loop.
    if (!(in < out && out >= 0.0))
        m_active.store(false);
    m_locked.store(locked);
    m_autoActive.store(0.0);
}

void CLoopControl::DoubleLoop()
{
    CSongInfo* song = m_engine.GetSong();
    if (song == nullptr || !HasLoop() || !(song->GetSampleRate() > 0.0))
        return;
    const double in = m_in.load();
    const double length = 2.0 * (m_out.load() - in);
    // The song left after the loop's start must exceed the doubled length. With 3000 ms left, a
    // 2000 ms loop is not doubled to 4000.
    const double remaining = song->GetLengthSamples() / song->GetSampleRate() * 1000.0 - in;
    if (!(remaining > length))
        return;
    m_out.store(in + length);
    if (m_autoActive.load() > 0.0)
        m_autoActive.store(m_autoActive.load() * 2.0);
    SaveLoopToActiveSlot();
}

void CLoopControl::HalveLoop()
{
    if (!HasLoop())
        return;
    const double in = m_in.load();
    const double length = (m_out.load() - in) / 2.0;
    if (!(length > kShortestHalvedMs))
        return;
    const double out = in + length;
    m_out.store(out);
    if (m_autoActive.load() > 0.0)
        m_autoActive.store(m_autoActive.load() / 2.0);
    const double position = m_engine.GetPlayPosition() * 1000.0;
    // Halving a loop from 0 to 4000 while playing at 3000 puts the end behind the deck. The
    // crossing test would miss it, so a wrap is forced for the next piece.
    if (out < position) {
        m_wrapForward.store(true);
        m_wrapBackward.store(true);
    }
    SaveLoopToActiveSlot();
}

void CLoopControl::ShiftLoop(bool forward)
{
    if (!HasLoop())
        return;
    const double in = m_in.load();
    const double out = m_out.load();
    const double length = out - in;
    if (forward) {
        // Between the two stores start and end are equal, and OnPieceAdvanced skips an empty loop.
        // In the other order it could briefly see one of double length. The backward case keeps to
        // the same rule.
        m_in.store(out);
        m_out.store(out + length);
    } else {
        if (in - length < 0.0)
            return;
        m_out.store(in);
        m_in.store(in - length);
    }
    SaveLoopToActiveSlot();
}

void CLoopControl::Reloop(bool on, void* data, bool keepActive)
{
    if (!m_engine.IsInternalMode() && !m_engine.IsRelativeMode())
        return;
    if (m_engine.GetSong() == nullptr)
        return;
    const bool active = m_active.load();
    if (active) {
        if (m_inAdjust.load())
            SetLoopInAdjust(false);
        if (m_outAdjust.load())
            SetLoopOutAdjust(false);
    }
    // An active loop is switched off unless keepActive is set; an inactive one is switched on. The
    // flag passed on decides only whether the deck jumps to the loop.
    SetLoopEnabled(!(active && !keepActive), on);
    PostLoopPanel(data);
}

void CLoopControl::ExitLoop()
{
    SetLoopEnabled(false, false);
    CVirtualPlayerManager* manager = Manager();
    // The panel message is posted here only when there is no manager to reset the slot.
    if (manager != nullptr)
        manager->ResetLoopSlot(m_engine.deckIndex, kAutoLoopSlot);
    else
        PostLoopPanel(MessageData(m_engine.deckIndex));
}

double CLoopControl::GetLoopTempo()
{
    if (!m_active.load())
        return 0.0;
    const double in = m_in.load();
    const double out = m_out.load();
    const double position = m_engine.GetPlayPosition() * 1000.0;
    const double length = out - in;
    if (position < in || position > out || length < 100.0)
        return 0.0;
    // Takes the loop as one beat, then halves or doubles the tempo into a range whose top is twice
    // its bottom, so one result fits. A 2000 ms loop gives 30; at a song tempo of 120 the range is
    // 80 to 160, and the result is 120.
    double t = 60000.0 / length;
    CSongInfo* song = m_engine.GetSong();
    const double bpm = song != nullptr ? song->GetBpm() : 0.0;
    const double bottom = bpm > 0.0 ? 2.0 * bpm / 3.0 : 75.0;
    const double top = bpm > 0.0 ? 4.0 * bpm / 3.0 : 150.0;
    while (t > top)
        t *= 0.5;
    while (t <= bottom && t > 0.0)
        t *= 2.0;
    return t;
}
