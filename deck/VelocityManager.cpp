/*
 * Works out the signed playing speed of each deck and keeps the links by which one manager follows
 * another or a shared ghost manager. Setters on other threads mostly store atomics, and the next
 * device callback turns them into velocities. That callback first refreshes tempo, position and
 * ghost links for every registered manager, then computes velocities with masters before
 * followers, then moves the ghost's own clock on. Link changes and the callback exclude each other
 * through the registry lock. Methods ending in Locked expect the caller to hold it.
 */
#include "deck/VelocityManager.h"

#include "audio/DeckAudioSource.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/SyncableObject.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// Used for both registering and unregistering, so the two stay in step. Both loops leave out
// kDenonHCXMode, and OnMessage has no case for it.
constexpr int32_t kControllerModeMessages[] = {kVCI300Mode, kNumarkNS7Mode, kDenonHCXMode, kNumarkNK14Mode,
                                               kAHDXMode, kDDJS1Mode, kNS6Mode};
// Run ends a touch only when more than this has passed since the last Touch; at exactly 500 ms it
// still holds.
constexpr uint32_t kTouchReleaseMs = 500;
// Two speeds closer than this count as equal: 1.000 and 1.004 match, 1.000 and 1.006 do not.
// SetPitch and CheckGhostTakeover both use it.
constexpr double kTakeoverTolerance = 0.005;

// Every manager, the links between them and the ghost. The audio thread
// only tries the lock.
struct Registry {
    CLock lock;
    std::vector<CVelocityManager*> all;
    // Weak on purpose: the managers hold the shared references, so the ghost goes with the last of
    // them and a later manager makes a new one.
    std::weak_ptr<CGhostVelocityManager> ghost;
    // The same ghost for readers that must not wait for the lock, such as the audio callback. The
    // ghost's own Detach clears it.
    std::atomic<CGhostVelocityManager*> ghostRaw{nullptr};
    // Seconds of full callbacks that found the lock busy: the ghost's next
    // advance makes them up (audio thread).
    std::atomic<double> ghostSecondsOwed{0.0};
};

Registry& GetRegistry()
{
    // Lives to process exit. From its making on, the mixer runs the sync
    // pass of every device callback through the deck callback hook.
    static Registry* registry = [] {
        auto* made = new Registry;
        SetDeckCallbackHook(&CVelocityManager::ProcessAudioCallback);
        return made;
    }();
    return *registry;
}

} // namespace

// Null until the first manager has published a ghost and again after that ghost has detached, so
// callers test the result.
CGhostVelocityManager* CVelocityManager::GetGhost()
{
    return GetRegistry().ghostRaw.load(std::memory_order_acquire);
}

// A manager whose master is itself is free; m_master starts that way, and SetSyncMasterLocked
// stores `this` again in place of null.
CVelocityManager::CVelocityManager(CVelocityOwner* owner)
    : CTask(u"Velocity Manager"), m_isGhost(false), m_owner(owner), m_master(this)
{
    Registry& registry = GetRegistry();
    {
        std::lock_guard<CLock> hold(registry.lock);
        m_ghostReference = registry.ghost.lock();
    }
    if (m_ghostReference == nullptr) {
        // Made outside the lock: the ghost joins the registry itself.
        m_ghostReference = std::make_shared<CGhostVelocityManager>();
        std::lock_guard<CLock> hold(registry.lock);
        // Looks a second time, because another manager may have published its ghost between the
        // two locked sections and all of them must share one.
        if (auto existing = registry.ghost.lock()) {
            m_ghostReference = existing;
        } else {
            registry.ghost = m_ghostReference;
            registry.ghostRaw.store(m_ghostReference.get(), std::memory_order_release);
        }
    }
    // From here on the audio callback may visit this manager, so whatever the callback reads has
    // to be set before this call.
    Join();
    for (int32_t id : kControllerModeMessages) {
        if (id != kDenonHCXMode)
            RegisterMessageReceiver(id, this);
    }
    Start();
}

// The ghost's own way in: it looks up no ghost, so making one does not recurse, and it registers
// for no controller messages.
CVelocityManager::CVelocityManager(GhostTag) : CTask(u"Ghost Velocity Manager"), m_isGhost(true), m_owner(nullptr), m_master(this)
{
    // The ghost's grids exist from the start, so a hand-off on the audio
    // thread only rewrites them.
    m_ownGridHolder.CreateGrids(CBeatGrid::kDefaultSecondsPerUnit);
    Join();
    Start();
}

CVelocityManager::~CVelocityManager()
{
    Detach();
}

CGhostVelocityManager::CGhostVelocityManager() : CVelocityManager(GhostTag{}) {}

// Detaches while the object is still a complete ghost; the base destructor's second call then
// returns at m_detached.
CGhostVelocityManager::~CGhostVelocityManager()
{
    Detach();
}

void CVelocityManager::Join()
{
    Registry& registry = GetRegistry();
    std::lock_guard<CLock> hold(registry.lock);
    registry.all.push_back(this);
}

// Stops the task and the messages first, then leaves the registry under the lock. The callback
// holds that lock for its whole pass, so once Detach has it no pass is using this manager, and
// later ones no longer find it.
void CVelocityManager::Detach()
{
    if (m_detached)
        return;
    m_detached = true;
    Stop();
    if (!m_isGhost) {
        for (int32_t id : kControllerModeMessages) {
            if (id != kDenonHCXMode)
                UnregisterMessageReceiver(id, this);
        }
    }
    Registry& registry = GetRegistry();
    std::lock_guard<CLock> hold(registry.lock);
    auto& all = registry.all;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // Followers of a leaving manager become free.
    const auto followers = m_followers;
    // The loop walks a copy because SetSyncMasterLocked takes each follower out of m_followers and
    // closes the gap. In place, with A, B and C, freeing A would move B to slot 0 and the next
    // turn would free C, skipping B.
    const int count = GetFollowerCount();
    for (int i = 0; i < count; ++i) {
        followers[size_t(i)]->m_hasMaster.store(false);
        followers[size_t(i)]->m_hold.store(false);
        followers[size_t(i)]->SetSyncMasterLocked(nullptr);
    }
    SetSyncMasterLocked(nullptr);
    if (CGhostVelocityManager* ghost = GetGhost()) {
        CVelocityManager* self = this;
        ghost->m_driving.compare_exchange_strong(self, nullptr);
        // A failed exchange writes the value it found into `self`, so it has to be set again
        // before the next one.
        self = this;
        ghost->m_candidate.compare_exchange_strong(self, nullptr);
    }
    if (m_isGhost) {
        CGhostVelocityManager* self = static_cast<CGhostVelocityManager*>(this);
        // Clears the pointer only if it still names this ghost; one that was never published
        // leaves the shared one in place.
        registry.ghostRaw.compare_exchange_strong(self, nullptr);
    }
}

// Gives 1 only while the touch-hold mode of kAHDXMode is on, a hold is set and the touch has not
// been ended.
float CVelocityManager::GetPriority(uint32_t)
{
    return m_touchHoldMode.load() && m_hold.load() && m_touched.load() ? 1.0f : 0.0f;
}

// Ends a touch that has not been renewed: the manager becomes free and loses its hold and quartz
// lock.
void CVelocityManager::Run()
{
    const uint32_t now = platform::GetMilliseconds();
    // The unsigned difference stays right when the millisecond counter wraps: a touch at
    // 0xFFFFFF00 and a now of 0x64 give 256 + 100 = 356 ms, still held.
    if (uint32_t(now - m_touchTime.load()) <= kTouchReleaseMs)
        return;
    m_hasMaster.store(false);
    m_hold.store(false);
    m_touched.store(false);
    SetSyncMaster(nullptr);
    m_quartz.store(false);
}

// Remembers the latest controller mode. A message for any mode other than kAHDXMode also switches
// touch-hold off again.
bool CVelocityManager::OnMessage(int32_t id, void*, void*)
{
    switch (id) {
    case kVCI300Mode:
    case kNumarkNS7Mode:
    case kNumarkNK14Mode:
    case kAHDXMode:
    case kDDJS1Mode:
    case kNS6Mode:
        m_controllerMode.store(id);
        m_touchHoldMode.store(id == kAHDXMode);
        break;
    default:
        break;
    }
    return false;
}

// Restarts the release time that Run measures, so `now` must come from platform::GetMilliseconds,
// the clock Run reads.
void CVelocityManager::Touch(uint32_t now)
{
    m_touchTime.store(now);
    m_touched.store(true);
}

bool CVelocityManager::HasFollower(const CVelocityManager* follower) const
{
    const int count = GetFollowerCount();
    for (int i = 0; i < count; ++i) {
        if (m_followers[size_t(i)] == follower)
            return true;
    }
    return false;
}

// Needs the registry lock. A follower already listed counts as success; false means that all
// kMaxFollowers slots are taken. The slot is filled before the count grows, so a reader of the
// count does not meet an empty slot.
bool CVelocityManager::AddFollower(CVelocityManager* follower)
{
    const int count = GetFollowerCount();
    if (HasFollower(follower))
        return true;
    if (count >= kMaxFollowers)
        return false;
    m_followers[size_t(count)] = follower;
    m_followerCount.store(count + 1, std::memory_order_release);
    return true;
}

// Keeps the list dense and in order: taking A out of A, B, C leaves B, C, null with a count of 2.
// A manager that is not listed changes nothing.
void CVelocityManager::RemoveFollower(CVelocityManager* follower)
{
    int count = GetFollowerCount();
    for (int i = 0; i < count; ++i) {
        if (m_followers[size_t(i)] == follower) {
            for (int j = i; j + 1 < count; ++j)
                m_followers[size_t(j)] = m_followers[size_t(j + 1)];
            m_followers[size_t(--count)] = nullptr;
            m_followerCount.store(count, std::memory_order_release);
            return;
        }
    }
}

// Prefers the song's grid and falls back to the manager's own, so the result is never null. The
// ghost has no owner and therefore uses its own grid.
CBeatGridHolder* CVelocityManager::GetBeatGrid()
{
    if (m_owner != nullptr) {
        if (CBeatGridHolder* holder = GetSongBeatGridHolder(m_owner->GetVelocitySong()))
            return holder;
    }
    return &m_ownGridHolder;
}

bool CVelocityManager::HasTempo()
{
    return m_baseBpm.load() > 0.0 || !GetBeatGrid()->IsEmpty();
}

void CVelocityManager::SetSyncMaster(CVelocityManager* master)
{
    std::lock_guard<CLock> hold(GetRegistry().lock);
    SetSyncMasterLocked(master);
}

// Needs the registry lock. Null and `this` both mean free. The old master's list is left before
// the new one is joined, so a manager stands in at most one follower list.
void CVelocityManager::SetSyncMasterLocked(CVelocityManager* master)
{
    CVelocityManager* next = master != nullptr ? master : this;
    CVelocityManager* current = GetMaster();
    if (next == current)
        return;
    if (current != this)
        current->RemoveFollower(this);
    CGhostVelocityManager* ghost = GetGhost();
    if (next == this) {
        // A manager that becomes free can no longer steer the ghost, so a pending takeover check
        // and its roles as driver or candidate are dropped.
        m_ghostTakeoverCheck.store(false);
        if (ghost != nullptr) {
            CVelocityManager* self = this;
            ghost->m_driving.compare_exchange_strong(self, nullptr);
            self = this;
            ghost->m_candidate.compare_exchange_strong(self, nullptr);
        }
    } else if (!next->AddFollower(this)) {
        next = this; // no room: stays free
    }
    m_master.store(next, std::memory_order_release);

    // Counted after the lists have changed, so a manager that has just joined the ghost counts,
    // and the last one to leave finds none and switches the master clock display off.
    const bool ghostHasFollowers = ghost != nullptr && ghost->GetFollowerCount() > 0;
    if (next != this) {
        if ((IsBeatGridEnabled() || m_controllerMode.load() == kNS6Mode) && ghostHasFollowers)
            PostInternalMessage(kDisplayMasterClock, MessageData(1), this);
    } else if (!ghostHasFollowers) {
        PostInternalMessage(kDisplayMasterClock, MessageData(0), this);
    }
}

void CVelocityManager::Follow(CVelocityManager* master)
{
    std::lock_guard<CLock> hold(GetRegistry().lock);
    FollowLocked(master);
}

void CVelocityManager::FollowLocked(CVelocityManager* master)
{
    // Both sides need a tempo to be linked. A refusal returns before any flag changes, so the
    // present link, hold and quartz lock stay. Null or `this` skips the test, so freeing a manager
    // always goes through.
    if (master != nullptr && master != this && (!HasTempo() || !master->HasTempo()))
        return;
    m_quartz.store(false);
    m_hasMaster.store(master != nullptr);
    m_hold.store(false);
    SetSyncMasterLocked(master);
}

// Unlike Follow, this links without asking for a tempo and leaves m_hasMaster false. The held
// pitch is the one the last velocity pass used, not a newer m_pitch that is still waiting.
void CVelocityManager::SetHold(bool hold, CVelocityManager* master)
{
    std::lock_guard<CLock> lock(GetRegistry().lock);
    m_hold.store(hold);
    m_hasMaster.store(false);
    m_touched.store(false);
    SetSyncMasterLocked(master);
    m_quartz.store(false);
    if (hold)
        m_heldPitch.store(m_pitchNow.load());
}

void CVelocityManager::RequestPassToGhost()
{
    // A manager that others follow, or that follows another, hands its
    // links over at the next callback.
    if (FollowsSomeone() || GetFollowerCount() > 0)
        m_passToGhost.store(true);
}

// Runs inside the callback with the registry lock held, hence FollowLocked. The request flag stays
// set when the hand-over fails, which makes the next callback try again.
void CVelocityManager::PassFollowersToGhost()
{
    if (!m_passToGhost.load())
        return;
    if (GetFollowerCount() > 0) {
        if (!HandToGhost())
            return; // the ghost's grid is busy: next callback
        CVelocityManager* ghost = GetGhost();
        // A copy, as FollowLocked moves each follower out of m_followers while the loop runs.
        const auto followers = m_followers;
        const int count = GetFollowerCount();
        for (int i = 0; i < count; ++i) {
            if (followers[size_t(i)] != ghost)
                followers[size_t(i)]->FollowLocked(ghost);
        }
    }
    m_quartz.store(false);
    if (m_controllerMode.load() == kAHDXMode) {
        FollowLocked(GetMaster());
    } else if (FollowsSomeone()) {
        m_secondUpdated.store(false);
        m_passToGhost.store(false);
        return;
    }
    m_passToGhost.store(false);
}

// Gives the ghost this manager's tempo, speed and grid marker so that it can stand in as master.
// Both grids are only try-locked, since this runs on the audio thread; a busy ghost grid returns
// false with nothing changed.
bool CVelocityManager::HandToGhost()
{
    CGhostVelocityManager* ghost = GetGhost();
    if (ghost == nullptr || ghost == this)
        return false;
    bool ghostLocked = false;
    CBeatGrid* ghostGrid = ghost->m_ownGridHolder.TryLock(ghostLocked);
    if (!ghostLocked)
        return false;

    const double position = m_owner != nullptr ? m_owner->GetPlayPositionSeconds() : m_position.load();
    bool found = false;
    double markerTime = 0.0;
    double markerBpm = 0.0;
    if (IsBeatGridEnabled()) {
        CBeatGridHolder* holder = GetBeatGrid();
        bool gotLock = false;
        if (const CBeatGrid* grid = holder->TryLock(gotLock)) {
            if (const CBeatGridMarker* marker = grid->FindMarkerAtSeconds(position)) {
                found = true;
                // The marker belongs to the grid, so its values are copied out before the unlock
                // below.
                markerTime = marker->time;
                markerBpm = marker->bpm;
            }
        }
        if (gotLock)
            holder->Unlock();
    }

    ghost->m_baseBpm.store(m_baseBpm.load());
    // The velocity already contains tempo factor and direction: pitch 1.02 at a factor of 2
    // reaches the ghost as 2.04.
    ghost->m_pitch.store(m_velocity.load());
    ghost->m_keyShift.store(0);
    if (found) {
        ghostGrid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, markerTime, markerBpm);
        ghost->m_position.store(position);
    } else {
        // With no marker to copy, the ghost gets an even grid from time 0 at the base tempo and
        // keeps its own position.
        ghostGrid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.0, ghost->m_baseBpm.load());
    }
    ghost->m_ownGridHolder.BumpVersion();
    ghost->m_ownGridHolder.MarkLiveChanged();
    ghost->m_ownGridHolder.Unlock();
    return true;
}

// Only a manager that follows the ghost can steer it. A candidate becomes the driver once
// HandToGhost succeeds and otherwise stays candidate for the next callback; the driver then feeds
// its pitch and key shift to the ghost at every pass.
void CVelocityManager::DriveGhost()
{
    CGhostVelocityManager* ghost = GetGhost();
    if (ghost == nullptr || GetMaster() != ghost)
        return;
    if (ghost->m_candidate.load() == this && HandToGhost()) {
        ghost->m_driving.store(this);
        ghost->m_candidate.store(nullptr);
    }
    if (ghost->m_driving.load() == this) {
        ghost->m_pitch.store(m_pitch.load());
        ghost->m_keyShift.store(m_keyShift.load());
    }
}

// Only notes that a control was moved while following the ghost; CheckGhostTakeover decides
// whether this manager becomes the candidate.
void CVelocityManager::ArmGhostTakeover()
{
    CGhostVelocityManager* ghost = GetGhost();
    if (ghost != nullptr && GetMaster() == ghost)
        m_ghostTakeoverCheck.store(true);
}

void CVelocityManager::CheckGhostTakeover()
{
    if (!m_ghostTakeoverCheck.load())
        return;
    const bool hasSong = m_owner == nullptr || m_owner->GetVelocitySong() != nullptr;
    // Compares magnitudes, so direction does not matter: pitch 1.02 against velocity -1.02 passes,
    // while a tempo factor of 2 gives 2.04 against 1.02 and fails.
    if (hasSong && std::fabs(std::fabs(m_pitchNow.load()) - std::fabs(m_velocity.load())) <= kTakeoverTolerance) {
        if (CGhostVelocityManager* ghost = GetGhost())
            ghost->m_candidate.store(this);
    }
    // Cleared whatever the outcome, so each arming is good for one check.
    m_ghostTakeoverCheck.store(false);
}

bool CVelocityManager::PlaysInSync()
{
    if (m_isGhost || m_owner == nullptr || m_owner->GetVelocitySong() == nullptr)
        return false;
    CSyncableObject* sync = m_owner->GetVelocitySyncable();
    return sync != nullptr && !sync->IsStopped() && sync->IsSyncActive();
}

void CVelocityManager::ProcessAudioCallback(int frames, double sampleRate)
{
    Registry& registry = GetRegistry();
    // A callback without frames or a valid rate still updates the velocities but adds no ghost
    // time.
    const bool keepsGhostTime = frames > 0 && sampleRate > 0.0;
    const double seconds = keepsGhostTime ? frames / sampleRate : 0.0;
    if (!registry.lock.TryEnter()) {
        // A link change is under way: velocities keep their values and the
        // ghost catches up with this callback's time at the next.
        if (keepsGhostTime)
            registry.ghostSecondsOwed.store(registry.ghostSecondsOwed.load(std::memory_order_relaxed) + seconds,
                                            std::memory_order_relaxed);
        return;
    }
    bool syncPlaying = false;
    for (CVelocityManager* manager : registry.all) {
        manager->GetBeatGrid()->ExchangeSnapshot();
        // The player's position as its engine last published it (an atomic:
        // the audio thread takes no engine or decoder lock for it).
        if (!manager->m_isGhost && manager->m_owner != nullptr)
            manager->m_position.store(manager->m_owner->GetPlayPositionSeconds());
        if (!manager->m_isGhost) {
            CSongInfo* song = manager->m_owner != nullptr ? manager->m_owner->GetVelocitySong() : nullptr;
            const double bpm = song != nullptr ? song->GetBpm() : 0.0;
            // No song or an unusable tempo becomes 0, which HasTempo and UpdateVelocityAt take as
            // no base tempo.
            manager->m_baseBpm.store(bpm > 0.0 ? bpm : 0.0);
            manager->PassFollowersToGhost();
            manager->DriveGhost();
        }
        syncPlaying = syncPlaying || manager->PlaysInSync();
        manager->m_updated.store(false);
    }
    // A second loop, because an update may reach a master further down the list: by now all links
    // are settled and every m_updated flag is cleared.
    for (CVelocityManager* manager : registry.all)
        manager->UpdateVelocity();
    if (keepsGhostTime) {
        // Callbacks skipped while the lock was busy count as the last state
        // seen, this one as now.
        const double owed = registry.ghostSecondsOwed.exchange(0.0, std::memory_order_relaxed);
        if (CGhostVelocityManager* ghost = GetGhost()) {
            // With 480 frames at 48000 Hz and one skipped callback, 0.01 s is owed and 0.01 s is
            // new. If sync plays throughout, the ghost at velocity 1.05 moves 0.021 s; if sync has
            // stopped since, only the owed 0.01 s counts.
            const double elapsed = (ghost->m_syncPlaying.exchange(syncPlaying) ? owed : 0.0) +
                                   (syncPlaying ? seconds : 0.0);
            if (elapsed > 0.0)
                ghost->m_position.store(ghost->m_position.load() + elapsed * std::fabs(ghost->m_velocity.load()));
        }
    }
    registry.lock.Leave();
}

// Returns 0 when there is no usable grid tempo, including when the grid's lock is busy;
// UpdateVelocityAt then falls back to the base tempo.
double CVelocityManager::ReadGridBpm()
{
    if (!IsBeatGridEnabled())
        return 0.0;
    CBeatGridHolder* holder = GetBeatGrid();
    if (!holder->HasGrids())
        return 0.0;
    bool gotLock = false;
    double bpm = 0.0;
    if (const CBeatGrid* grid = holder->TryLockForRender(gotLock)) {
        if (const CBeatGridMarker* marker = grid->FindMarkerAtSeconds(m_position.load()))
            bpm = marker->bpm;
    }
    if (gotLock)
        holder->Unlock();
    return bpm;
}

void CVelocityManager::UpdateVelocity()
{
    UpdateVelocityAt(0);
}

// Computes a manager once per callback, after its master. If A and B follow each other, the calls
// alternate until the depth reaches kMaxFollowers; that innermost call computes its manager, its
// caller computes the other, and the calls further out find m_updated set at the second test.
void CVelocityManager::UpdateVelocityAt(int depth)
{
    if (m_updated.load())
        return;
    CVelocityManager* master = GetMaster();
    // Masters first; a chain that loops back is cut at its length.
    if (master != this && depth < kMaxFollowers)
        master->UpdateVelocityAt(depth + 1);
    if (m_updated.load())
        return;
    const double pitchNow = m_pitch.load();
    m_pitchNow.store(pitchNow);
    double bpm = ReadGridBpm();
    if (bpm == 0.0)
        bpm = m_baseBpm.load();
    m_pitchUsed.store(pitchNow);
    const double speed = m_tempoFactor.load() * pitchNow;
    m_speed.store(speed);
    const bool reverse = m_reverse.load();
    const bool quartz = m_quartz.load();
    // Quartz lock ignores pitch and tempo factor and keeps only the direction: reversed at speed
    // 1.03 gives -1.03, or -1 with the lock on.
    const double velocity = quartz ? (reverse ? -1.0 : 1.0) : (reverse ? -speed : speed);
    m_velocity.store(velocity);
    m_updated.store(true);
    m_secondUpdated.store(true);
    // The magnitude is used, so a 120 BPM song at velocity -1.05 shows 126.
    m_currentBpm.store(std::fabs(velocity) * bpm);
    if (m_owner != nullptr) {
        const CSyncableObject* sync = m_owner->GetVelocitySyncable();
        // A manager under sync does not push its velocity to the owner here, unless quartz lock is
        // on; the absolute velocity is refreshed either way.
        const bool unsynced = sync != nullptr && sync->GetSyncMode() == CSyncableObject::kSyncOff && !sync->IsSyncActive();
        if (unsynced || quartz)
            m_owner->SetOwnerVelocity(velocity);
        m_owner->RefreshAbsoluteVelocity();
    }
}

void CVelocityManager::SetPitch(double value)
{
    const double pitch = m_pitch.load();
    if (value == pitch)
        return;
    // Once armed, the pitch moves only if the previous target was already close to it. At pitch
    // 1.00 with target 1.05, a value of 1.003 is only noted as the target; the next value, say
    // 1.01, finds the target 0.003 away and takes over.
    if (!m_targetArmed.load() || std::fabs(m_pitchTarget.load() - pitch) <= kTakeoverTolerance) {
        m_quartz.store(false);
        m_pitch.store(value);
        m_pitchTarget.store(value);
        ArmGhostTakeover();
    } else {
        m_pitchTarget.store(value);
    }
}

void CVelocityManager::ResetPitch()
{
    m_quartz.store(false);
    // Target and pitch both end at 1.0, so the next SetPitch takes hold at once.
    m_pitchTarget.store(1.0);
    if (m_pitch.load() == 1.0)
        return;
    m_pitch.store(1.0);
    ArmGhostTakeover();
}

void CVelocityManager::AddPitch(double delta)
{
    if (delta == 0.0)
        return;
    CGhostVelocityManager* ghost = GetGhost();
    // While following the ghost, the nudge goes to the ghost's pitch, within 0 to 2, and this
    // manager's own pitch stays; otherwise its own pitch moves, within 0 to 1000.
    if (ghost != nullptr && GetMaster() == ghost) {
        ghost->m_pitch.store(std::min(std::max(ghost->m_pitch.load() + delta, 0.0), 2.0));
    } else {
        m_quartz.store(false);
        m_pitch.store(std::min(std::max(m_pitch.load() + delta, 0.0), 1000.0));
    }
    // The first nudge only arms the target. Later ones set it to the pitch, so the next SetPitch
    // is not held back.
    if (m_targetArmed.load())
        m_pitchTarget.store(m_pitch.load());
    else
        m_targetArmed.store(true);
}

// The first call arms the target and leaves its value as it was; later calls store theirs.
void CVelocityManager::SetPitchTarget(double value)
{
    if (m_targetArmed.load())
        m_pitchTarget.store(value);
    else
        m_targetArmed.store(true);
}

void CVelocityManager::SetPitchShift(int32_t semitones)
{
    // Clamped before the comparison, so asking for 15 when the shift is already 12 changes nothing
    // and keeps the hold.
    const int32_t clamped = std::min(std::max(semitones, -12), 12);
    if (clamped == m_keyShift.load())
        return;
    m_quartz.store(false);
    m_keyShift.store(clamped);
    m_hold.store(false);
    ArmGhostTakeover();
}

void CVelocityManager::SetReverse(bool reverse)
{
    if (reverse == m_reverse.load())
        return;
    m_quartz.store(false);
    m_hold.store(false);
    // Only the flag changes here; the velocity turns its sign in the next pass of
    // UpdateVelocityAt.
    m_reverse.store(reverse);
}

// Switching the lock either way also frees the manager from its master and drops its hold.
void CVelocityManager::SetQuartzLock(bool quartz)
{
    if (quartz == m_quartz.load())
        return;
    m_hasMaster.store(false);
    m_hold.store(false);
    SetSyncMaster(nullptr);
    m_quartz.store(quartz);
}
