/*
 * Elects a tempo master and a phase master among the registered players and hands their tempo and
 * phase to the others. New players wait in a pending list until a step moves them to the active
 * one. Step runs from the mixer's hook and only tries locks, giving up the round when one is busy.
 * Pairing and removal wait for the locks instead, taking the active lock before the pending one. A
 * pairing leaves its choice in the preferred master, the sync modes and the snap request, which
 * the next full step acts on.
 */
#include "deck/SyncManager.h"

#include "audio/NativeMixer.h"
#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/StatusBarManager.h"

#include <cmath>
#include <mutex>

CSyncManager* gSyncManager = nullptr;

CSyncManager::CSyncManager() = default;

CSyncManager::~CSyncManager()
{
    // Waits for a step that is still running. The players are not owned, so only the counts are
    // reset.
    std::lock_guard<CLock> active(m_activeLock);
    std::lock_guard<CLock> pending(m_pendingLock);
    m_activeCount = 0;
    m_pendingCount = 0;
}

// Takes only the pending lock, so a registration need not wait for a whole step. Null is ignored,
// and so is a player beyond kMaxObjects; duplicates are not checked.
void CSyncManager::AddPending(CSyncableObject* object)
{
    if (object == nullptr)
        return;
    std::lock_guard<CLock> guard(m_pendingLock);
    if (m_pendingCount < kMaxObjects)
        m_pending[size_t(m_pendingCount++)] = object;
}

void CSyncManager::ForgetIn(std::array<CSyncableObject*, kMaxObjects>& list, int32_t& count,
                            CSyncableObject* object)
{
    // Closes the gaps in place and keeps the order, which SyncDecks relies on for its indices:
    // removing A from A, B, A, C leaves B, C and two null slots.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (list[size_t(i)] != object)
            list[size_t(kept++)] = list[size_t(i)];
    for (int32_t i = kept; i < count; ++i)
        list[size_t(i)] = nullptr;
    count = kept;
}

void CSyncManager::RemoveActive(CSyncableObject* object)
{
    // Pending first, then active: the step moves pending players over under
    // both locks, so the object is in neither list afterwards.
    std::lock_guard<CLock> active(m_activeLock);
    {
        std::lock_guard<CLock> pending(m_pendingLock);
        ForgetIn(m_pending, m_pendingCount, object);
    }
    ForgetIn(m_active, m_activeCount, object);
    for (std::atomic<CSyncableObject*>* master :
         {&m_tempoMaster, &m_phaseMaster, &m_previousPhaseMaster, &m_preferredMaster}) {
        CSyncableObject* expected = object;
        // Clears the role only if this object still holds it, so another player's role survives.
        master->compare_exchange_strong(expected, nullptr);
    }
}

void CSyncManager::MergePending()
{
    if (!m_pendingLock.TryEnter())
        return; // a registration is under way: the next step takes it
    // This takes the locks in the opposite order to RemoveActive. That cannot deadlock, because
    // both are only tried here; if the active lock is busy, the pending players stay for a later
    // step.
    if (m_pendingCount > 0 && m_activeLock.TryEnter()) {
        for (int32_t i = 0; i < m_pendingCount && m_activeCount < kMaxObjects; ++i)
            m_active[size_t(m_activeCount++)] = m_pending[size_t(i)];
        for (int32_t i = 0; i < m_pendingCount; ++i)
            m_pending[size_t(i)] = nullptr;
        m_pendingCount = 0;
        m_activeLock.Leave();
    }
    m_pendingLock.Leave();
}

bool CSyncManager::Step()
{
    MergePending();
    if (!m_activeLock.TryEnter())
        return false;
    int32_t entered = 0;
    // Stops at the first busy player. With four players and the third one busy, entered is 2, no
    // election runs, and exactly those two locks are released below.
    while (entered < m_activeCount && m_active[size_t(entered)]->GetLock().TryEnter())
        ++entered;
    const bool all = entered == m_activeCount;
    if (all && Elect()) {
        const double tempo = m_masterTempo.load();
        const double phase = m_masterPhase.load();
        for (int32_t i = 0; i < m_activeCount; ++i) {
            CSyncableObject* x = m_active[size_t(i)];
            // An unlocked player in beat sync is corrected by a seek in ApplySync, while a locked
            // one that is far off would fall back to tempo sync.
            if (x->IsResyncRequested())
                x->SetLocked(false);
            switch (x->GetSyncMode()) {
            case CSyncableObject::kSyncOffNoTempo:
            case CSyncableObject::kSyncOff:
                x->SetLocked(false);
                break;
            case CSyncableObject::kBeatSync:
                x->SetMasterPhase(phase);
                [[fallthrough]];
            case CSyncableObject::kTempoSync:
                // The tempo is set first and the snap comes before ApplySync, so the phase check
                // there already sees the position after the snap.
                x->SetBPM(tempo);
                x->AlignPhase();
                x->ApplySync();
                break;
            default:
                break; // armed: waits for its player to run
            }
            x->SetResyncRequest(false);
        }
    }
    while (entered > 0)
        m_active[size_t(--entered)]->GetLock().Leave();
    m_activeLock.Leave();
    // Tells whether every lock was taken, not whether a master was found; with no players it is
    // true.
    return all;
}

bool CSyncManager::Elect()
{
    // Phase history: how far each player's bar phase moved since the last step.
    for (int32_t i = 0; i < m_activeCount; ++i) {
        CSyncableObject* x = m_active[size_t(i)];
        const double phase = x->GetPhasePosition();
        // Phase wraps at 1: from 0.98 to 0.03 the difference is -0.95, which becomes an advance of
        // 0.05.
        double d = phase - x->GetLastPhase();
        if (d < 0.0)
            d += 1.0;
        x->PushPhaseAdvance(d);
        x->SetLastPhase(phase);
        x->UpdatePhaseJitter();
    }

    // The closest rule measures against the tempo the last step's master
    // set (the master tempo itself reads -1 while the election runs).
    const double previousTempo = m_tempoMaster.load() != nullptr ? m_masterTempo.load() : -1.0;
    double closestBound = kClosestTempoBound;
    m_masterTempo.store(-1.0);
    CSyncableObject* tempoCandidate = nullptr;
    CSyncableObject* phaseCandidate = nullptr;
    CSyncableObject* fallbackPhase = nullptr;
    double bestJitter = 10.0;
    bool wantedFound = false;
    for (int32_t i = 0; i < m_activeCount; ++i) {
        CSyncableObject* x = m_active[size_t(i)];
        // Once there is a tempo candidate, unlocked players are passed over for both roles.
        if (!x->IsLocked() && tempoCandidate != nullptr)
            continue;
        const int32_t mode = x->GetSyncMode();
        if (!CSyncableObject::IsRunningSync(mode))
            continue;
        const bool settled = !x->IsResyncRequested() && x->IsLocked();
        const bool wants = x->WantsMaster() && settled;
        bool steadiest = false;
        // The bound tightens with each steadier player. An equal jitter also passes, so the later
        // of two equals wins.
        if (mode == CSyncableObject::kBeatSync && settled && x->GetPhaseJitter() <= bestJitter) {
            steadiest = true;
            bestJitter = x->GetPhaseJitter();
        }
        if (mode == CSyncableObject::kBeatSync && x->HasBeatGrid() &&
            (steadiest || phaseCandidate == nullptr || !phaseCandidate->IsLocked())) {
            // A touched or reversed player goes to the fallback, which is used only when no other
            // player qualifies.
            if (x->CanBePhaseMaster())
                phaseCandidate = x;
            else
                fallbackPhase = x;
        }
        if (x->GetBPMAtPosition() > 0.0) {
            // A settled player that asked for the role beats the other rules. Its request is used
            // up here, and with several requests the last one wins.
            if (wants) {
                tempoCandidate = x;
                x->SetWantsMaster(false);
                x->SetBPM(x->GetRequestedTempo());
                wantedFound = true;
            } else if (!wantedFound && settled && previousTempo > 0.0 &&
                       std::fabs(x->GetEffectiveBPM() - previousTempo) < closestBound) {
                // Closest to the running master tempo so far.
                closestBound = std::fabs(x->GetEffectiveBPM() - previousTempo);
                tempoCandidate = x;
            } else if (tempoCandidate == nullptr || !tempoCandidate->IsLocked()) {
                tempoCandidate = x;
            }
        }
    }
    if (!wantedFound) {
        // The player chosen by a pairing replaces whatever the loop found, unless a player asked
        // for the role in this step.
        if (CSyncableObject* preferred = m_preferredMaster.load())
            tempoCandidate = preferred;
    }
    if (tempoCandidate != nullptr) {
        if (!tempoCandidate->IsLocked()) {
            // An unlocked master starts from the tempo it is playing, so the others follow it and
            // its own speed does not jump: a 120 BPM track at 1.05 sets 126.
            tempoCandidate->SetBPM(tempoCandidate->GetEffectiveBPM());
            tempoCandidate->SetLocked(true);
        }
        m_masterTempo.store(tempoCandidate->GetBPM());
    }
    CSyncableObject* phaseMaster = phaseCandidate != nullptr ? phaseCandidate : fallbackPhase;
    CSyncableObject* before = m_phaseMaster.load();
    m_previousPhaseMaster.store(before != nullptr ? before : phaseMaster);
    m_phaseMaster.store(phaseMaster);
    m_tempoMaster.store(tempoCandidate);

    // Runs after the three masters are stored, so players that ask for them here get this step's
    // result.
    for (int32_t i = 0; i < m_activeCount; ++i)
        m_active[size_t(i)]->SyncStep();

    if (phaseMaster != nullptr) {
        if (!phaseMaster->IsLocked()) {
            phaseMaster->SetBPM(tempoCandidate != nullptr ? tempoCandidate->GetEffectiveBPM()
                                                          : phaseMaster->GetEffectiveBPM());
            phaseMaster->SetLocked(true);
        }
        // Read after the players' own step. Without a phase master the earlier phase stays in
        // place.
        m_masterPhase.store(phaseMaster->GetPhasePosition());
    }
    return phaseMaster != nullptr || tempoCandidate != nullptr;
}

void CSyncManager::SyncDecks(int32_t first, int32_t second)
{
    SyncPair(first, second, nullptr, nullptr);
}

bool CSyncManager::SyncObjects(CSyncableObject* first, CSyncableObject* second)
{
    if (first == nullptr || second == nullptr)
        return false;
    return SyncPair(-1, -1, first, second);
}

// The caller holds both list locks. Only addresses are compared, so the pointer asked about is not
// dereferenced.
bool CSyncManager::IsRegisteredLocked(const CSyncableObject* object) const
{
    for (int32_t i = 0; i < m_activeCount; ++i)
        if (m_active[size_t(i)] == object)
            return true;
    for (int32_t i = 0; i < m_pendingCount; ++i)
        if (m_pending[size_t(i)] == object)
            return true;
    return false;
}

// Picks the players by object when wantedA is set, else by index in the active list. The result
// says that both were found; it is true even when the pairing is refused for lack of a tempo.
bool CSyncManager::SyncPair(int32_t first, int32_t second, CSyncableObject* wantedA, CSyncableObject* wantedB)
{
    bool found = false;
    bool refused = false;
    bool changed = false;
    double tempo = 0.0;
    {
        // Plain field updates only while the audio thread's locks are held.
        std::lock_guard<CLock> active(m_activeLock);
        std::lock_guard<CLock> pending(m_pendingLock);
        for (int32_t i = 0; i < m_activeCount; ++i)
            m_active[size_t(i)]->GetLock().Enter();
        CSyncableObject* a = nullptr;
        CSyncableObject* b = nullptr;
        if (wantedA != nullptr) {
            a = IsRegisteredLocked(wantedA) ? wantedA : nullptr;
            b = IsRegisteredLocked(wantedB) ? wantedB : nullptr;
        } else {
            a = first >= 0 && first < m_activeCount ? m_active[size_t(first)] : nullptr;
            b = second >= 0 && second < m_activeCount ? m_active[size_t(second)] : nullptr;
        }
        if (a != nullptr && b != nullptr) {
            found = true;
            if (a->GetBPMAtPosition() <= 0.0 || b->GetBPMAtPosition() <= 0.0) {
                refused = true;
            } else {
                m_preferredMaster.store(a);
                a->SetSyncMode(CSyncableObject::kTempoSync, false);
                b->SetSyncMode(CSyncableObject::kTempoSync, false);
                // Onsets are lined up only when both decks are running and neither platter is
                // held.
                b->SetPhaseSnapRequest(!a->IsStopped() && !b->IsStopped() && !a->IsPlatterTouched() &&
                                       !b->IsPlatterTouched());
                // If the first deck is not locked yet, the master tempo becomes what it plays now;
                // if it is locked, the running master tempo stays.
                if (!a->IsLocked())
                    m_masterTempo.store(a->GetEffectiveBPM());
                tempo = m_masterTempo.load();
                changed = true;
            }
        }
        for (int32_t i = m_activeCount; i > 0; --i)
            m_active[size_t(i - 1)]->GetLock().Leave();
    }
    // The message and the status text after the locks: their receivers may
    // take their time.
    if (refused)
        SetStatusBarMessage(u"Sync requires tracks with bpm on both decks.", false, kStatusTextMs, 0);
    if (changed)
        SendInternalMessage(kUpdateRelativeSyncPitchSliderRanges, &tempo, this);
    return found;
}

int CSyncManager::CountLocked()
{
    // Lock-free reads of each flag: the count is a hint for the render.
    std::unique_lock<CLock> guard(m_activeLock, std::try_to_lock);
    // Zero when the list is busy makes OnPieceStart see no other locked player, so it keeps its
    // lock for that piece.
    if (!guard.owns_lock())
        return 0;
    int count = 0;
    for (int32_t i = 0; i < m_activeCount; ++i)
        count += m_active[size_t(i)]->IsLocked() ? 1 : 0;
    return count;
}

int32_t CSyncManager::GetActiveCount()
{
    std::lock_guard<CLock> guard(m_activeLock);
    return m_activeCount;
}

// Null for an index out of range. The lock is released on return, so the caller must make sure the
// player is not removed while using it.
CSyncableObject* CSyncManager::GetActiveAt(int32_t index)
{
    std::lock_guard<CLock> guard(m_activeLock);
    return index >= 0 && index < m_activeCount ? m_active[size_t(index)] : nullptr;
}

int32_t CSyncManager::GetPendingCount()
{
    std::lock_guard<CLock> guard(m_pendingLock);
    return m_pendingCount;
}

// ---- Start-up step.

void StepSyncManager()
{
    if (CSyncManager* manager = gSyncManager)
        manager->Step();
}

namespace {

// A second call changes nothing. The manager exists before the coordinator link and the step hook
// are set, so neither can meet a null manager.
bool CreateSyncManager(const CBigRect&)
{
    if (gSyncManager == nullptr) {
        gSyncManager = new CSyncManager();
        SetSyncCoordinator(gSyncManager);
        CNativeMixer::SetSyncStepHook(&StepSyncManager);
        InstallSyncControlPlayers();
    }
    return true;
}

void DestroySyncManager()
{
    // The hook goes first, so that no new step starts; the shared pointers are cleared before the
    // delete. The installed sync players stay and find gSyncManager null.
    CNativeMixer::SetSyncStepHook(nullptr);
    SetSyncCoordinator(nullptr);
    CSyncManager* manager = gSyncManager;
    gSyncManager = nullptr;
    delete manager;
}

} // namespace

// Only registers the two functions; the manager is made when the create hook runs.
void InstallSyncManagerHooks()
{
    GlobalStepHooks hooks;
    hooks.create = &CreateSyncManager;
    hooks.destroy = &DestroySyncManager;
    SetGlobalStepHooks(EGlobalStep::SyncManager, hooks);
}
