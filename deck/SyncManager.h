#pragma once

#include "core/Lock.h"
#include "deck/SyncableObject.h"

#include <array>
#include <atomic>
#include <cstdint>

// CSyncManager: the process-wide coordinator of tempo and beat sync. Every
// player's engine registers its syncable object; once per audio callback
// the coordinator elects a tempo master and a phase master among the
// players whose sync is on and hands the master tempo and the master's bar
// phase to every synced player, which then corrects itself.
//
// Threads: Step and CountLocked run on the audio thread; AddPending,
// RemoveActive and SyncDecks on the GUI thread. Lock order: the active
// list's lock, then the objects' own locks in list order; the pending
// list's lock guards registrations. The audio thread only tries every one
// of these locks: when one is busy the step waits for the next callback
// (the GUI thread holds them only for plain field updates), so the audio
// thread never waits. The lists are fixed arrays: nothing is allocated on
// either side. The master fields are atomics the engines read at any time.
class CSyncManager final : public CSyncCoordinatorLink {
public:
    // Players that can take part at once (decks and sample slots).
    static constexpr int kMaxObjects = 64;
    static constexpr double kInitialMasterTempo = 100.0;
    // A settled player whose tempo lies within this many BPM of the last
    // step's master tempo (narrowed to the best distance found) takes the
    // tempo role before any player that wants it.
    static constexpr double kClosestTempoBound = 10.0;
    // How long the refusal of SyncDecks stays on the status bar (ms).
    static constexpr uint32_t kStatusTextMs = 3000;

    CSyncManager();
    ~CSyncManager() override;
    CSyncManager(const CSyncManager&) = delete;
    CSyncManager& operator=(const CSyncManager&) = delete;

    // ---- GUI thread.
    // Appends to the pending list; the next step that finds the pending
    // list free moves it to the end of the active list. A full list refuses.
    void AddPending(CSyncableObject* object) override;
    // Removes the object from the active list and, when it still waits
    // there, from the pending list (a pointer left there would reach the
    // audio thread after the object is gone); it stops being a master.
    void RemoveActive(CSyncableObject* object) override;
    // The sync button: `first` and `second` are positions in the active
    // list. Both need a tempo, else the status bar says so and nothing
    // changes; the first becomes the preferred tempo master and both go to
    // tempo sync.
    void SyncDecks(int32_t first, int32_t second);
    // The same for two registered players named directly (a player still
    // waiting in the pending list counts): what the sync buttons call.
    // False when either is not registered (nothing changes then).
    bool SyncObjects(CSyncableObject* first, CSyncableObject* second);
    // Forgets the preferred master when it is this object (its sync was
    // switched off).
    void ClearPreferredMaster(CSyncableObject* object)
    {
        m_preferredMaster.compare_exchange_strong(object, nullptr);
    }

    // ---- Audio thread.
    // Merges the pending players, elects the masters and lets every synced
    // player correct itself. False when a lock was busy (nothing changed).
    bool Step();
    // Active players whose locked flag is set; 0 while the GUI thread holds
    // the active list (the flags are atomics read without their locks).
    int CountLocked() override;

    // ---- Any thread.
    double GetMasterTempo() const override { return m_masterTempo.load(); }
    bool IsTempoMaster(const CSyncableObject* object) const override
    {
        return object != nullptr && m_tempoMaster.load() == object;
    }
    double GetMasterPhase() const { return m_masterPhase.load(); }
    CSyncableObject* GetTempoMaster() const { return m_tempoMaster.load(); }
    CSyncableObject* GetPhaseMaster() const { return m_phaseMaster.load(); }
    CSyncableObject* GetPreviousPhaseMaster() const { return m_previousPhaseMaster.load(); }
    CSyncableObject* GetPreferredMaster() const { return m_preferredMaster.load(); }
    // The active list (GUI thread, informative).
    int32_t GetActiveCount();
    CSyncableObject* GetActiveAt(int32_t index);
    int32_t GetPendingCount();
    // The pending list's lock (tests hold it to see a registration wait).
    CLock& PendingLock() { return m_pendingLock; }

private:
    // The election over the active list (locks held); true when a phase or
    // a tempo master exists.
    bool Elect();
    void MergePending();
    // SyncDecks on the players at two active-list positions, or on two
    // registered players when `a` and `b` are given. False when a player
    // was not found.
    bool SyncPair(int32_t first, int32_t second, CSyncableObject* a, CSyncableObject* b);
    bool IsRegisteredLocked(const CSyncableObject* object) const;
    static void ForgetIn(std::array<CSyncableObject*, kMaxObjects>& list, int32_t& count, CSyncableObject* object);

    CLock m_activeLock;
    CLock m_pendingLock;
    std::array<CSyncableObject*, kMaxObjects> m_active{};
    int32_t m_activeCount = 0;
    std::array<CSyncableObject*, kMaxObjects> m_pending{};
    int32_t m_pendingCount = 0;

    std::atomic<double> m_masterTempo{kInitialMasterTempo};
    std::atomic<double> m_masterPhase{0.0};
    std::atomic<CSyncableObject*> m_phaseMaster{nullptr};
    std::atomic<CSyncableObject*> m_previousPhaseMaster{nullptr};
    std::atomic<CSyncableObject*> m_tempoMaster{nullptr};
    std::atomic<CSyncableObject*> m_preferredMaster{nullptr};
};

// The one coordinator, null before start-up made it.
extern CSyncManager* gSyncManager;

// Plugs the coordinator into the start-up step that makes it: it is then
// every syncable object's coordinator and the mixer's per-callback sync step.
void InstallSyncManagerHooks();
// The mixer's sync step: gSyncManager's Step when it exists.
void StepSyncManager();
// Installs the players the UserIO sync controls act on: the engines of the
// deck manager and the sample player, synced through gSyncManager.
void InstallSyncControlPlayers();
