#pragma once

#include "core/MessageBus.h"
#include "core/Task.h"
#include "deck/beatgrid/BeatGridHolder.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CGhostVelocityManager;
class CSongInfo;
class CSyncableObject;

// What a velocity manager needs of the engine that embeds it.
class CVelocityOwner {
public:
    virtual ~CVelocityOwner() = default;
    // The loaded song, or none.
    virtual CSongInfo* GetVelocitySong() = 0;
    virtual double GetPlayPositionSeconds() = 0;
    // The engine's sync state, or none.
    virtual CSyncableObject* GetVelocitySyncable() = 0;
    // Takes the velocity when the engine is not synced (or under quartz).
    virtual void SetOwnerVelocity(double velocity) = 0;
    virtual void RefreshAbsoluteVelocity() = 0;
};

// Each player's pitch-to-velocity tracker: pitch x tempo factor, negated in
// reverse, exactly +-1 under quartz lock; and the player's current BPM from
// its beat grid. A manager may follow another (its master); one shared ghost
// manager can take over as master when a master changes its track, keeping
// its followers' tempo.
//
// Threads: the GUI thread changes pitch, reverse, quartz, key shift (atomics,
// no lock) and links (under the process-wide link lock, never held long and
// never allocating). The audio thread runs ProcessAudioCallback, which only
// tries the link lock and skips the whole callback when it is busy; every
// link change it makes (handing followers to the ghost) happens with that
// lock held, allocates nothing and retries at the next callback when the
// ghost's grid holder is busy.
class CVelocityManager : public CTask, public CMessageReceiver {
public:
    static constexpr int kMaxFollowers = 32;

    explicit CVelocityManager(CVelocityOwner* owner = nullptr);
    ~CVelocityManager() override;

    // Task: runs only while a touch-held follower waits for its release.
    float GetPriority(uint32_t now) override;
    void Run() override;
    // Controller mode messages (838..844); never reports a message handled.
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Ghost operations (empty for the ghost itself).
    virtual void DriveGhost();
    virtual void ArmGhostTakeover();
    virtual void CheckGhostTakeover();

    // Audio thread, once per callback, for every manager: the grid exchange,
    // base BPM, hand-off to the ghost, then each manager's velocity. With
    // the callback's `frames` at `sampleRate` (the full mixer's) the ghost
    // also learns whether a player with a song plays in sync and, while one
    // does, its position runs on at its own tempo; 0 frames leave both as
    // they are.
    static void ProcessAudioCallback(int frames = 0, double sampleRate = 0.0);

    void UpdateVelocity();
    // GUI thread link changes.
    void SetSyncMaster(CVelocityManager* master);
    void Follow(CVelocityManager* master);
    void SetHold(bool hold, CVelocityManager* master);
    void RequestPassToGhost();
    // Audio thread, link lock held (ProcessAudioCallback).
    void PassFollowersToGhost();

    void SetPitch(double value);
    // Pitch and pitch target 1.0 at once (no soft takeover).
    void ResetPitch();
    void AddPitch(double delta);
    void SetPitchTarget(double value);
    void SetPitchShift(int32_t semitones);
    void SetReverse(bool reverse);
    void SetQuartzLock(bool quartz);
    // The owner's song's grid holder, else the manager's own.
    CBeatGridHolder* GetBeatGrid();
    CBeatGridHolder& GetOwnGridHolder() { return m_ownGridHolder; }

    // Engine-side inputs.
    void SetPosition(double seconds) { m_position.store(seconds); }
    void SetTempoFactor(double factor) { m_tempoFactor.store(factor); }
    void Touch(uint32_t now);
    void SetBaseBpm(double bpm) { m_baseBpm.store(bpm); }

    // Readings.
    CVelocityManager* GetMaster() const { return m_master.load(std::memory_order_acquire); }
    bool FollowsSomeone() const { return GetMaster() != this; }
    int GetFollowerCount() const { return m_followerCount.load(std::memory_order_acquire); }
    bool HasFollower(const CVelocityManager* follower) const;
    double GetPitch() const { return m_pitch.load(); }
    double GetPitchTarget() const { return m_pitchTarget.load(); }
    bool IsTargetArmed() const { return m_targetArmed.load(); }
    double GetVelocity() const { return m_velocity.load(); }
    double GetCurrentBpm() const { return m_currentBpm.load(); }
    double GetBaseBpm() const { return m_baseBpm.load(); }
    int32_t GetKeyShift() const { return m_keyShift.load(); }
    bool IsQuartzLocked() const { return m_quartz.load(); }
    bool IsReversed() const { return m_reverse.load(); }
    bool IsHolding() const { return m_hold.load(); }
    bool HasMaster() const { return m_hasMaster.load(); }
    bool IsPassToGhostRequested() const { return m_passToGhost.load(); }
    int32_t GetControllerMode() const { return m_controllerMode.load(); }
    double GetPosition() const { return m_position.load(); }
    bool IsGhost() const { return m_isGhost; }

    // The shared ghost (none before the first ordinary manager).
    static CGhostVelocityManager* GetGhost();

protected:
    // The ghost's constructor.
    struct GhostTag {};
    explicit CVelocityManager(GhostTag);
    // Leaves every list and link; called by the most-derived destructor.
    void Detach();

private:
    friend class CGhostVelocityManager;

    void Join();
    void SetSyncMasterLocked(CVelocityManager* master);
    void FollowLocked(CVelocityManager* master);
    bool HandToGhost();
    // An ordinary manager whose player has a song, runs and is in sync.
    bool PlaysInSync();
    bool HasTempo();
    bool AddFollower(CVelocityManager* follower);
    void RemoveFollower(CVelocityManager* follower);
    void UpdateVelocityAt(int depth);
    double ReadGridBpm();

    const bool m_isGhost;
    bool m_detached = false;
    CVelocityOwner* const m_owner;
    std::shared_ptr<CGhostVelocityManager> m_ghostReference; // ordinary managers keep the ghost alive
    CBeatGridHolder m_ownGridHolder;

    std::atomic<bool> m_updated{false};
    std::atomic<bool> m_secondUpdated{false};
    std::atomic<CVelocityManager*> m_master;
    std::atomic<bool> m_ghostTakeoverCheck{false};
    std::atomic<int32_t> m_controllerMode{0};
    std::array<CVelocityManager*, kMaxFollowers> m_followers{}; // under the link lock
    std::atomic<int> m_followerCount{0};
    std::atomic<double> m_pitch{1.0};
    std::atomic<double> m_baseBpm{0.0};
    std::atomic<double> m_pitchNow{1.0};
    std::atomic<double> m_pitchUsed{1.0};
    std::atomic<double> m_speed{1.0};
    std::atomic<double> m_velocity{0.0};
    std::atomic<double> m_currentBpm{0.0};
    std::atomic<double> m_heldPitch{1.0};
    std::atomic<bool> m_touchHoldMode{false};
    std::atomic<bool> m_touched{false};
    std::atomic<uint32_t> m_touchTime{0};
    std::atomic<int32_t> m_keyShift{0};
    std::atomic<bool> m_hasMaster{false};
    std::atomic<bool> m_hold{false};
    std::atomic<double> m_tempoFactor{1.0};
    std::atomic<bool> m_reverse{false};
    std::atomic<bool> m_quartz{false};
    std::atomic<double> m_position{0.0};
    std::atomic<bool> m_passToGhost{false};
    std::atomic<double> m_pitchTarget{1.0};
    std::atomic<bool> m_targetArmed{false};
};

// The shared stand-in master: keeps a leaving master's tempo and grid
// position so that its followers keep their tempo. Made by the first
// ordinary manager; every ordinary manager holds a reference, so it outlives
// every manager that can follow it. Its grids are made once at construction.
class CGhostVelocityManager : public CVelocityManager {
public:
    CGhostVelocityManager();
    ~CGhostVelocityManager() override;

    void DriveGhost() override {}
    void ArmGhostTakeover() override {}
    void CheckGhostTakeover() override {}

    CVelocityManager* GetDrivingManager() const { return m_driving.load(); }
    CVelocityManager* GetDrivingCandidate() const { return m_candidate.load(); }
    // Whether, at the last full callback, a player with a song played in
    // sync; while one does, the ghost's position runs on at its tempo.
    bool IsSyncPlaying() const { return m_syncPlaying.load(); }

private:
    friend class CVelocityManager;
    std::atomic<bool> m_syncPlaying{false};
    std::atomic<CVelocityManager*> m_driving{nullptr};
    std::atomic<CVelocityManager*> m_candidate{nullptr};
};
