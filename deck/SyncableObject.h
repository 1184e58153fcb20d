#pragma once

#include "core/Lock.h"

#include <array>
#include <atomic>
#include <cstdint>

class CSyncableObject;

// What a syncable object needs of the process-wide sync coordinator. The
// coordinator (CSyncManager) implements it and installs itself with
// SetSyncCoordinator when it is made.
class CSyncCoordinatorLink {
public:
    virtual ~CSyncCoordinatorLink() = default;
    // Appends to the pending list (under the list's lock).
    virtual void AddPending(CSyncableObject* object) = 0;
    // Removes from the active list (under the list's lock, blocking).
    virtual void RemoveActive(CSyncableObject* object) = 0;
    // The master tempo of the current step; negative when there is none.
    virtual double GetMasterTempo() const = 0;
    virtual bool IsTempoMaster(const CSyncableObject* object) const = 0;
    // Registered objects whose locked flag is set (any thread; the audio
    // thread never waits for it).
    virtual int CountLocked() = 0;
};
void SetSyncCoordinator(CSyncCoordinatorLink* coordinator);
CSyncCoordinatorLink* GetSyncCoordinator();

// Everything that takes part in tempo and beat sync (every deck and sample
// slot engine): the sync mode, the tempo it is told to follow, the phase it
// is told to meet, its lock state, its tempo multiple against the master and
// a short history of its phase advance.
//
// Threads: the GUI thread changes modes and requests; the audio thread (the
// coordinator's step, the engine's correction step) reads and writes the
// state while holding GetLock(). GUI-side calls do not take the lock, so
// every field is atomic and a change takes effect at the next step. The
// phase history is touched by the audio thread only.
class CSyncableObject {
public:
    // Sync modes.
    static constexpr int32_t kSyncOffNoTempo = 0;
    static constexpr int32_t kSyncOff = 1;
    static constexpr int32_t kTempoSyncArmed = 2;
    static constexpr int32_t kTempoSync = 3;
    static constexpr int32_t kBeatSyncArmed = 4;
    static constexpr int32_t kBeatSync = 5;
    // Tempo or beat sync running (not armed, not off).
    static bool IsRunningSync(int32_t mode) { return mode == kTempoSync || mode == kBeatSync; }
    // Tempo multiples.
    static constexpr int32_t kSameTempo = 0;
    static constexpr int32_t kHalfTempo = 1;
    static constexpr int32_t kDoubleTempo = 2;
    static constexpr int kHistoryCapacity = 10;

    CSyncableObject() = default;
    virtual ~CSyncableObject() = default;
    CSyncableObject(const CSyncableObject&) = delete;
    CSyncableObject& operator=(const CSyncableObject&) = delete;

    CLock& GetLock() { return m_lock; }

    virtual void Register();
    virtual void Unregister();
    virtual void SetSyncMode(int32_t mode, bool force);
    virtual int32_t GetSyncMode() const { return m_syncMode.load(); }
    virtual double GetBPM() const { return m_syncTempo.load(); }
    virtual double GetBPMAtPosition() = 0;
    virtual double GetEffectiveBPM() = 0;
    virtual void ApplySync() = 0;
    virtual void AlignPhase() = 0;
    virtual bool IsStopped() = 0;
    virtual bool HasBeatGrid() = 0;
    virtual double PlayWeight() { return 0.0; }
    virtual void SyncStep();
    virtual bool IsHalfTempo() const { return m_tempoMultiple.load() == kHalfTempo; }
    virtual bool IsDoubleTempo() const { return m_tempoMultiple.load() == kDoubleTempo; }
    virtual void SetReevaluateMultiple(bool flag) { m_reevaluateMultiple.store(flag); }
    virtual bool NeedsReevaluateMultiple() const { return m_reevaluateMultiple.load(); }
    virtual void SetBPM(double bpm);
    virtual void SetMasterPhase(double phase) { m_masterPhase.store(phase); }
    virtual double GetPhasePosition() = 0;
    virtual void SetResyncRequest(bool flag) { m_resyncRequest.store(flag); }
    virtual bool IsResyncRequested() const { return m_resyncRequest.load(); }
    virtual void SetLocked(bool flag);
    virtual void SetWasLocked(bool flag) { m_wasLocked.store(flag); }
    virtual bool IsLocked() const { return m_locked.load(); }
    virtual bool WasLocked() const { return m_wasLocked.load(); }
    virtual bool IsSyncActive() const;
    virtual void SetInheritedSync(bool flag) { m_inheritedSync.store(flag); }
    virtual bool WantsMaster() const { return m_wantsMaster.load(); }
    virtual void SetBeatSync() { SetSyncMode(kBeatSync, false); }
    virtual void SetTempoSync() { SetSyncMode(kTempoSync, false); }
    virtual void SetTempoSyncAlt() { SetSyncMode(kTempoSync, false); }
    virtual void SetSyncOff() { SetSyncMode(kSyncOff, false); }
    virtual bool CanBePhaseMaster() { return true; }
    virtual double GetPhaseJitter() const { return m_phaseJitter.load(); }
    virtual void PushPhaseAdvance(double advance);
    virtual void UpdatePhaseJitter();
    virtual void ResetPhaseHistory();
    virtual double GetLastPhase() const { return m_lastPhase.load(); }
    virtual void SetLastPhase(double phase) { m_lastPhase.store(phase); }
    virtual bool CanArmWhileStopped() { return true; }
    // Whether the player's platter is held (no phase snap then).
    virtual bool IsPlatterTouched() { return false; }
    virtual CSyncCoordinatorLink* GetSyncManager() const { return GetSyncCoordinator(); }

    // Picks the armed or the running variant of a mode from the play state.
    void RequestSyncMode(int32_t mode);
    // Beat sync with a beat grid, tempo sync without, off without a tempo.
    void EnableSync();
    // x / 2 at half tempo, x * 2 at double tempo.
    double ScaleByTempoMultiple(double x) const;
    // Sync off (mode 1, set directly), lock state and multiple cleared; the
    // pitch and the resync request are left as they are.
    void ResetSyncState();

    // Engine-side state.
    int32_t GetTempoMultiple() const { return m_tempoMultiple.load(); }
    // An instant double takes its locked source's multiple.
    void SetTempoMultiple(int32_t multiple) { m_tempoMultiple.store(multiple); }
    double GetMasterPhase() const { return m_masterPhase.load(); }
    void SetWantsMaster(bool flag) { m_wantsMaster.store(flag); }
    double GetRequestedTempo() const { return m_requestedTempo.load(); }
    void SetRequestedTempo(double bpm) { m_requestedTempo.store(bpm); }
    bool IsInheritedSync() const { return m_inheritedSync.load(); }
    bool IsPhaseSnapRequested() const { return m_phaseSnapRequest.load(); }
    void SetPhaseSnapRequest(bool flag) { m_phaseSnapRequest.store(flag); }
    int GetHistoryFilled() const { return m_historyFilled; }

private:
    CLock m_lock;
    std::atomic<int32_t> m_syncMode{kSyncOff};
    std::atomic<int32_t> m_tempoMultiple{kSameTempo};
    std::atomic<double> m_syncTempo{120.0};
    std::atomic<double> m_masterPhase{0.0};
    std::atomic<bool> m_resyncRequest{false};
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_wasLocked{false};
    std::atomic<bool> m_spare{false};
    std::atomic<double> m_requestedTempo{120.0};
    std::atomic<bool> m_wantsMaster{false};
    std::array<double, kHistoryCapacity> m_history{};
    int m_historyWrite = 0;
    int m_historyLastWritten = 0;
    int m_historyFilled = 0;
    std::atomic<double> m_phaseJitter{0.0};
    std::atomic<double> m_lastPhase{0.0};
    std::atomic<bool> m_inheritedSync{false};
    std::atomic<bool> m_reevaluateMultiple{true};
    std::atomic<bool> m_phaseSnapRequest{false};
};
