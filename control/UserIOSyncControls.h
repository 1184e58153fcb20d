#pragma once

#include "control/UserIODeckControllers.h"
#include "core/UserIOHub.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

// What the sync controls need to know of one player (a deck or a sample
// slot).
struct SSyncPlayerState {
    bool hasEngine = false;
    bool hasSong = false;
    int32_t syncMode = 1; // 0/1 off, 2/4 armed, 3 tempo sync, 5 beat sync
    bool playRequested = false;
    bool paused = true;
    double tempo = -1.0; // the song's tempo at the play position; <= 0 none
};

// The players the sync controls act on, reached by player set (the player
// manager a control was made for) and index. The deck layer implements it
// over its engines and the sync coordinator and installs it with
// SetSyncControlPlayers; without it the controls change nothing.
//
// Threads: called on the thread that delivers the UserIO message (the GUI
// thread, or a controller's thread for ids it may deliver at once).
class CSyncControlPlayers {
public:
    virtual ~CSyncControlPlayers() = default;
    // False when the set has no such player or it has no engine.
    virtual bool ReadPlayer(CVirtualPlayerManager* set, int32_t player, SSyncPlayerState& state) = 0;
    virtual int32_t CountPlayers(CVirtualPlayerManager* set) = 0;
    // The coordinator's sync of `follower` to `source` (both of `set`);
    // false when there is no coordinator.
    virtual bool SyncPlayers(CVirtualPlayerManager* set, int32_t source, int32_t follower) = 0;
    virtual void SetSyncMode(CVirtualPlayerManager* set, int32_t player, int32_t mode, bool force) = 0;
    // The coordinator's next step takes the player's master role away and
    // elects again.
    virtual void RequestSyncReevaluation(CVirtualPlayerManager* set, int32_t player) = 0;
    // Clears the coordinator's chosen (preferred) master when it is this
    // player.
    virtual void ClearChosenMaster(CVirtualPlayerManager* set, int32_t player) = 0;
    // The deck manager's screen-side mapping and four-deck partner
    // (-1: none).
    virtual int32_t MapDeckToScreenSide(int32_t side) = 0;
    virtual int32_t MapScreenSideToDeck(int32_t side) = 0;
    virtual int32_t GetControllerDeckOrder(int32_t deck) = 0;
};
void SetSyncControlPlayers(CSyncControlPlayers* players);
CSyncControlPlayers* GetSyncControlPlayers();

// The value of the first pair of level 0, else of the first of level 1,
// then 2, then 3; `fallback` when no pair has a level from 0 to 3. Pairs
// are (value, level).
int32_t PickFirstByLevel(int32_t fallback, const std::vector<std::pair<int32_t, int32_t>>& pairs);

// The sync button binding of one player: kBeatSync syncs the player with
// the best partner through the coordinator, kSyncOff turns its sync off,
// and both hand the cue-point mode back when it was not held. Publishes
// kBeatSync (sync on), kSyncOff (held) and kHardwareBeatSync (steady for
// tempo sync, blinking at 2 Hz for beat sync).
//
// Threads: made and deleted on the GUI thread; messages arrive on the
// delivering thread; outputs are built on the GUI thread.
class CUserIOSyncControl : public CUserIODeckController,
                           public CUserIOMessageReceiver,
                           public CUserOutputController {
public:
    CUserIOSyncControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOSyncControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    // Whether any sync control pressed sync in this run.
    static bool WasSyncUsed();
    // Tests: the millisecond clock of the beat-sync blink.
    using Clock = uint32_t (*)();
    static void SetClockForTesting(Clock clock);

private:
    int32_t PlayerSet() const { return CUserIODeckController::deckSet; }
    void PressBeatSync();
    void PressSyncOff();
    void HandOffCuePointMode();
    bool ChoosePair(int32_t& source, int32_t& follower);

    std::atomic<bool> m_cueModeHeld{false};
    std::atomic<bool> m_cueModeUsed{false};
    std::atomic<bool> m_syncOffHeld{false};
};

// Sync of every sample-player slot at once: kBeatSyncAll arms or starts
// beat sync on every slot whose sync is not off for want of a tempo,
// kBeatSyncAllOff turns it off; publishes kBeatSyncAll and, on each change
// of the slots' common state, the sync-all background colour.
//
// Threads: made and deleted on the GUI thread; presses arrive on the
// delivering thread (a controller's MIDI thread), outputs are built on the
// GUI thread; the last state is an atomic both update.
class CUserIOSyncAllControl : public CUserIODeckController,
                              public CUserIOMessageReceiver,
                              public CUserOutputController {
public:
    // The background states.
    static constexpr int32_t kBackgroundOff = 0;
    static constexpr int32_t kBackgroundArmed = 1;
    static constexpr int32_t kBackgroundFull = 2;

    CUserIOSyncAllControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager);
    ~CUserIOSyncAllControl() override;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    // The colour of a background state, by the colour names
    // "kRGBArmedSyncButton", "kRGBFullSyncButton" and "kRGBInfoDisplay";
    // the toolkit installs the lookup of the current profile. Without one
    // the colour is 0.
    using ColorLookup = uint32_t (*)(const char16_t* name);
    static void SetColorLookup(ColorLookup lookup);

    int32_t GetBackgroundState() const { return m_lastState.load(); }

private:
    int32_t PlayerSet() const { return CUserIODeckController::deckSet; }
    // Which sync modes (0..5) the slots are in now.
    std::array<bool, 6> ModesInUse() const;
    // Publishes a changed background state.
    void UpdateBackground();

    // Set by a press (the delivering thread) and by the light's polling.
    std::atomic<int32_t> m_lastState{kBackgroundOff};
};
