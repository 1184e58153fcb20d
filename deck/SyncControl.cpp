/*
 * Turns the master tempo and phase into a velocity and, where needed, a seek on one deck engine.
 * Tempo and bar phase are read from the beat grid under a lock that is only tried, and each grid
 * reader hands that lock back through UnlockGrid. ApplySync corrects phase first and sets the
 * velocity after it, since a failed phase check can change the sync mode. AlignPhase uses the
 * process-wide engine table to find the tempo master and lines up onsets instead of grids.
 */
#include "deck/SyncControl.h"

#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/Sign.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "library/songs/SongInfo.h"

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

constexpr int kMaxEngines = 64;
std::array<std::atomic<CTurntableDecoder*>, kMaxEngines> gEngines{};

// More than one registered player is locked (this one among them).
bool OthersLocked(CSyncCoordinatorLink* coordinator)
{
    return coordinator != nullptr && coordinator->CountLocked() > 1;
}

// Asks the coordinator about each listed engine in turn. Null when the tempo master is not in the
// table, which includes an engine that found no free slot.
CTurntableDecoder* FindTempoMaster(CSyncCoordinatorLink* coordinator)
{
    if (coordinator == nullptr)
        return nullptr;
    for (auto& slot : gEngines) {
        CTurntableDecoder* engine = slot.load();
        if (engine != nullptr && coordinator->IsTempoMaster(engine))
            return engine;
    }
    return nullptr;
}

} // namespace

void CSyncControl::ListEngine(CTurntableDecoder* engine)
{
    for (auto& slot : gEngines) {
        // Set anew for each slot, because a failed exchange overwrites it with the slot's content.
        // The exchange claims only an empty slot; with all slots taken the engine stays unlisted.
        CTurntableDecoder* expected = nullptr;
        if (slot.compare_exchange_strong(expected, engine))
            return;
    }
}

void CSyncControl::UnlistEngine(CTurntableDecoder* engine)
{
    for (auto& slot : gEngines) {
        CTurntableDecoder* expected = engine;
        if (slot.compare_exchange_strong(expected, nullptr))
            return;
    }
}

// The returned grid and gotLock are separate answers: callers pass holder and gotLock to
// UnlockGrid on every path, also when the grid is null or empty.
CBeatGrid* CSyncControl::LockGrid(bool& gotLock, CBeatGridHolder*& holder)
{
    gotLock = false;
    holder = m_engine.m_velocityManager.GetBeatGrid();
    if (holder == nullptr)
        return nullptr;
    return holder->TryLock(gotLock);
}

void CSyncControl::UnlockGrid(CBeatGridHolder* holder, bool gotLock)
{
    if (holder != nullptr && gotLock)
        holder->Unlock();
}

void CSyncControl::OnPieceStart()
{
    bool gotLock = false;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* grid = LockGrid(gotLock, holder);
    if (grid != nullptr && !grid->IsEmpty()) {
        const double t = m_engine.m_position;
        // Only a marker strictly ahead and less than 1/256 s (about 3.9 ms) away counts: at 10.000
        // s a marker at 10.003 drops the lock, one at 10.005 does not.
        const CBeatGridMarker* marker = grid->FindNearestMarker(t);
        if (marker != nullptr && marker->time > t && marker->time - t < 1.0 / 256.0 && m_engine.IsLocked() &&
            OthersLocked(m_engine.GetSyncManager()))
            m_engine.SetLocked(false);
    }
    UnlockGrid(holder, gotLock);
}

double CSyncControl::GetBarPhaseAt(double seconds)
{
    bool gotLock = false;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* grid = LockGrid(gotLock, holder);
    if (grid == nullptr || grid->IsEmpty()) {
        UnlockGrid(holder, gotLock);
        return 0.0;
    }
    const double b = grid->TimeToBeat(seconds);
    UnlockGrid(holder, gotLock);
    // The divisor is the number of beats in a cycle. Beat 10 gives 10/4 = 2.5, phase 0.5; at half
    // tempo 10/2 = 5, phase 0; at double tempo 10/8 = 1.25, phase 0.25. Floor also wraps beats
    // before zero: -1/4 becomes 0.75.
    const double g = m_engine.IsHalfTempo() ? 2.0 : (m_engine.IsDoubleTempo() ? 8.0 : 4.0);
    const double x = b / g;
    return x - std::floor(x);
}

double CSyncControl::GetNearestBarStart(double seconds)
{
    const double f = m_engine.GetBarPhaseAt(seconds);
    const double bpm = m_engine.GetBPMAtPosition();
    if (bpm <= 0.0)
        return seconds;
    const double s = 60.0 / bpm;
    // At 120 BPM a bar lasts 2 s: at 10 s, phase 0.25 gives 9.5 and phase 0.75 gives 10.5. Exactly
    // 0.5 goes back.
    return f <= 0.5 ? seconds - 4.0 * s * f : seconds + 4.0 * s * (1.0 - f);
}

double CSyncControl::GetBPMAtPosition()
{
    CSongInfo* song = m_engine.GetSong();
    bool gotLock = false;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* grid = LockGrid(gotLock, holder);
    double bpm = -1.0;
    if (grid != nullptr && !grid->IsEmpty()) {
        // Asked from the GUI thread too (a sync button, the tempo display):
        // the position the engine published, as for the phase below.
        const CBeatGridMarker* marker =
            grid->FindMarkerAtSeconds(m_engine.m_publishedPosition.load(std::memory_order_acquire));
        if (marker != nullptr)
            bpm = marker->bpm;
    }
    UnlockGrid(holder, gotLock);
    if (bpm > 0.0)
        return bpm;
    if (song != nullptr && song->GetBpm() > 0.0)
        return song->GetBpm();
    // Callers test for a tempo above zero, so -1 means that neither the grid nor the song has one.
    return -1.0;
}

double CSyncControl::GetEffectiveBPM()
{
    if (m_engine.GetSong() == nullptr)
        return 120.0;
    return m_engine.GetAbsVelocity() * m_engine.GetBPMAtPosition();
}

bool CSyncControl::HasBeatGrid()
{
    CBeatGridHolder* holder = m_engine.m_velocityManager.GetBeatGrid();
    return holder != nullptr && holder->HasGrids() && !holder->IsEmpty();
}

double CSyncControl::GetPhasePosition()
{
    // The sync step holds the sync lock, not the engine's: read the position
    // the engine published (after each block and after every jump the GUI
    // thread makes), never the field a load or eject is writing.
    return m_engine.GetBarPhaseAt(m_engine.m_publishedPosition.load(std::memory_order_acquire));
}

bool CSyncControl::CanBePhaseMaster()
{
    // Elect keeps a player that fails this test as a fallback phase master only.
    return !m_engine.m_platterTouched.load() && !m_engine.m_velocityManager.IsReversed();
}

bool CSyncControl::CanArmWhileStopped()
{
    return !(m_engine.IsSlipActive() && m_engine.GetSyncMode() == CSyncableObject::kBeatSync);
}

void CSyncControl::ApplySync()
{
    CTurntableDecoder& e = m_engine;
    if (e.GetSong() == nullptr)
        return;
    const double bpm = e.GetBPMAtPosition();
    if (bpm <= 0.0) {
        e.SetSyncMode(CSyncableObject::kSyncOff, false);
        e.SetLocked(false);
        return;
    }
    const int32_t mode = e.GetSyncMode();
    const double beat = 60.0 / bpm;
    if (mode == CSyncableObject::kBeatSync) {
        double d = e.GetMasterPhase() - e.GetBarPhaseAt(e.m_position);
        // Takes the shorter way round the bar: master 0.05 and own 0.95 give -0.9, which becomes
        // 0.1, a small step forward.
        d -= std::floor(d + 0.5); // -0.5..0.5
        // A locked player past this bound is not jumped: it drops to tempo sync and the block
        // below only matches its speed. An unlocked one is moved into phase by the seek.
        if (e.IsLocked() && std::fabs(d) > beat / 64.0) {
            e.SetSyncMode(CSyncableObject::kTempoSync, false);
        } else {
            if (std::fabs(d) > 0.001) {
                const double m = e.ScaleByTempoMultiple(4.0);
                // SeekLocked needs the engine lock, and the audio thread must not wait for it.
                std::unique_lock<CLock> guard(e.m_engineLock, std::try_to_lock);
                if (!guard.owns_lock())
                    return; // busy: corrected at the next step
                if (e.m_transport.IsCensorOn())
                    e.m_transport.SetCensorStart((e.m_position + m * d * beat) * 1000.0);
                e.SeekLocked((e.m_position + m * d * beat) * 1000.0, ESeekRamps::kClear);
            }
            e.SetLocked(true);
        }
        if (e.IsLocked())
            e.SetMasterPhase(e.GetMasterPhase());
    }
    if (e.GetSyncMode() == CSyncableObject::kTempoSync || e.GetSyncMode() == CSyncableObject::kBeatSync) {
        double master = e.GetBPM();
        if (CSyncCoordinatorLink* coordinator = e.GetSyncManager()) {
            const double tempo = coordinator->GetMasterTempo();
            if (tempo > 0.0)
                master = tempo;
        }
        // The speed is the ratio of the tempos: a master at 126 over a track at 120 gives 1.05
        // before the scaling.
        double v = e.ScaleByTempoMultiple(master / bpm);
        if (e.m_velocityManager.IsReversed())
            v = -v;
        // Comes after the reversal, so that the sign kept here still carries the direction.
        if (e.m_velocityManager.IsQuartzLocked())
            v = Sign(v);
        e.m_velocity.store(v);
        e.m_absVelocity.store(std::fabs(v));
        e.SetLocked(true);
    }
}

void CSyncControl::AlignPhase()
{
    CTurntableDecoder& e = m_engine;
    if (!e.IsPhaseSnapRequested())
        return;
    e.SetPhaseSnapRequest(false);
    CTurntableDecoder* master = FindTempoMaster(e.GetSyncManager());
    VAdariroDodAzadoz* cache = e.GetCache();
    if (master == nullptr || master == &e || cache == nullptr || master->GetCache() == nullptr)
        return;
    double masterPosition = 0.0;
    {
        // The master's lock is given back before the own one is tried, so the two are never held
        // together here.
        std::unique_lock<CLock> guard(master->m_engineLock, std::try_to_lock);
        if (!guard.owns_lock())
            return;
        masterPosition = master->m_position;
    }
    std::unique_lock<CLock> guard(e.m_engineLock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    double ownOnset = 0.0;
    double masterOnset = 0.0;
    if (!cache->FindNearbyOnset(4.0, e.m_position, ownOnset) ||
        !master->GetCache()->FindNearbyOnset(4.0, masterPosition, masterOnset))
        return;
    // Puts this deck as far past its onset as the master is past its own: master at 30.2 s with an
    // onset at 30.0, own onset 12.0, seeks to 12.2 s, passed as 12200 ms.
    e.SeekLocked((masterPosition - masterOnset + ownOnset) * 1000.0, ESeekRamps::kClear);
}
