/*
 * Keeps one player's side of tempo and beat sync: mode changes set the flags that later steps act
 * on, SyncStep picks the tempo multiple against the master, and a small ring of phase advances
 * yields a jitter figure. The coordinator is reached through an atomic link; without one,
 * Register, Unregister and SyncStep do nothing. RequestSyncMode and EnableSync choose a mode and
 * end in SetSyncMode.
 */
#include "deck/SyncableObject.h"

#include <cmath>

namespace {

std::atomic<CSyncCoordinatorLink*> gSyncCoordinator{nullptr};

} // namespace

void SetSyncCoordinator(CSyncCoordinatorLink* coordinator)
{
    // Release here and acquire in GetSyncCoordinator let a thread that sees the pointer also see
    // the coordinator as it was built.
    gSyncCoordinator.store(coordinator, std::memory_order_release);
}

CSyncCoordinatorLink* GetSyncCoordinator()
{
    return gSyncCoordinator.load(std::memory_order_acquire);
}

void CSyncableObject::Register()
{
    if (CSyncCoordinatorLink* coordinator = GetSyncManager())
        coordinator->AddPending(this);
}

void CSyncableObject::Unregister()
{
    if (CSyncCoordinatorLink* coordinator = GetSyncManager())
        coordinator->RemoveActive(this);
}

// The flags are set before the mode is stored, so a thread that reads the new mode finds them
// ready. With force the side effects are repeated for an unchanged mode, such as a fresh resync
// request. Switching off also clears m_wasLocked, which the armed and running modes keep.
void CSyncableObject::SetSyncMode(int32_t mode, bool force)
{
    if (mode == m_syncMode.load() && !force)
        return;
    switch (mode) {
    case kSyncOffNoTempo:
    case kSyncOff:
        m_resyncRequest.store(false);
        m_wasLocked.store(false);
        m_locked.store(false);
        break;
    case kTempoSyncArmed:
    case kBeatSyncArmed:
        m_resyncRequest.store(true);
        m_locked.store(false);
        break;
    case kTempoSync:
    case kBeatSync:
        m_resyncRequest.store(true);
        m_reevaluateMultiple.store(true);
        m_locked.store(false);
        break;
    default:
        m_locked.store(false);
        break;
    }
    m_syncMode.store(mode);
}

// An armed mode asked of a playing player starts running at once. A running mode asked of a
// stopped player is armed instead, unless CanArmWhileStopped refuses; a direct request for an
// armed mode does not ask that.
void CSyncableObject::RequestSyncMode(int32_t mode)
{
    switch (mode) {
    case kTempoSyncArmed:
        SetSyncMode(IsStopped() ? kTempoSyncArmed : kTempoSync, false);
        break;
    case kTempoSync:
        SetSyncMode(IsStopped() && CanArmWhileStopped() ? kTempoSyncArmed : kTempoSync, false);
        break;
    case kBeatSyncArmed:
        SetSyncMode(IsStopped() ? kBeatSyncArmed : kBeatSync, false);
        break;
    case kBeatSync:
        SetSyncMode(IsStopped() && CanArmWhileStopped() ? kBeatSyncArmed : kBeatSync, false);
        break;
    default:
        SetSyncMode(mode, false);
        break;
    }
}

void CSyncableObject::EnableSync()
{
    if (GetBPMAtPosition() <= 0.0)
        RequestSyncMode(kSyncOffNoTempo);
    else if (HasBeatGrid())
        RequestSyncMode(kBeatSync);
    else
        RequestSyncMode(kTempoSync);
}

double CSyncableObject::ScaleByTempoMultiple(double x) const
{
    if (IsHalfTempo())
        return x / 2.0;
    if (IsDoubleTempo())
        return x * 2.0;
    return x;
}

void CSyncableObject::ResetSyncState()
{
    m_wasLocked.store(false);
    m_spare.store(false);
    m_locked.store(false);
    m_syncMode.store(kSyncOff);
    m_tempoMultiple.store(kSameTempo);
    ResetPhaseHistory();
    m_reevaluateMultiple.store(true);
}

void CSyncableObject::SyncStep()
{
    if (!m_reevaluateMultiple.load())
        return;
    CSyncCoordinatorLink* coordinator = GetSyncManager();
    if (coordinator == nullptr)
        return;
    // Cleared after the coordinator was found, so a step without one leaves the evaluation to a
    // later step.
    m_reevaluateMultiple.store(false);
    const double masterTempo = coordinator->GetMasterTempo();
    const double ownTempo = GetBPMAtPosition();
    if (!(masterTempo >= 0.0) || !(ownTempo >= 0.0))
        return;
    if (coordinator->IsTempoMaster(this)) {
        m_tempoMultiple.store(kSameTempo);
        return;
    }
    // Master 140 against own 70 gives 2.0, above 4/3: half tempo, and ScaleByTempoMultiple turns
    // 140 into 70. Master 70 against own 140 gives 0.5, below 2/3: double tempo, and 70 becomes
    // 140.
    const double ratio = masterTempo / ownTempo;
    if (ratio > 4.0 / 3.0)
        m_tempoMultiple.store(kHalfTempo);
    else if (ratio < 2.0 / 3.0)
        m_tempoMultiple.store(kDoubleTempo);
    else
        m_tempoMultiple.store(kSameTempo);
}

void CSyncableObject::SetBPM(double bpm)
{
    m_syncTempo.store(std::fabs(bpm));
}

void CSyncableObject::SetLocked(bool flag)
{
    m_locked.store(flag);
    // Losing the lock leaves this set, so IsSyncActive stays true until a call clears it.
    m_wasLocked.store(m_wasLocked.load() || flag);
}

bool CSyncableObject::IsSyncActive() const
{
    return m_locked.load() || m_wasLocked.load() || m_inheritedSync.load();
}

void CSyncableObject::PushPhaseAdvance(double advance)
{
    m_history[size_t(m_historyWrite)] = advance;
    m_historyLastWritten = m_historyWrite;
    // Once ten values are in, the write index stands on the oldest one, which the next push
    // overwrites.
    m_historyWrite = (m_historyWrite + 1) % kHistoryCapacity;
    if (m_historyFilled < kHistoryCapacity)
        ++m_historyFilled;
}

void CSyncableObject::UpdatePhaseJitter()
{
    if (m_historyFilled < 2) {
        m_phaseJitter.store(10.0);
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < m_historyFilled; ++i) {
        if (i != m_historyWrite)
            sum += m_history[size_t(i)];
    }
    m_phaseJitter.store(std::fabs(m_history[size_t(m_historyLastWritten)] - sum / (m_historyFilled - 1)));
}

void CSyncableObject::ResetPhaseHistory()
{
    m_history[0] = 10.0;
    m_history[1] = 0.0;
}
