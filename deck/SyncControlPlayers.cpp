/*
 * Lets the sync controls reach deck engines by player number instead of by pointer. Each call with
 * a player number looks the engine up afresh in the given player manager, and an unknown number
 * comes back as null. Tempo and mode questions go to the engine, pairing goes to the coordinator,
 * and side mapping goes to the deck manager.
 */
#include "control/UserIOSyncControls.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"

namespace {

// The players of the UserIO sync controls: the engines of a player
// manager (the deck manager or the sample player), synced through the
// process-wide coordinator.
class CEngineSyncPlayers final : public CSyncControlPlayers {
public:
    // On false the state is left as the caller passed it. A tempo of -1 stands for no song as well
    // as for a song without a known tempo.
    bool ReadPlayer(CVirtualPlayerManager* set, int32_t player, SSyncPlayerState& state) override
    {
        CTurntableDecoder* engine = Engine(set, player);
        if (engine == nullptr)
            return false;
        state.hasEngine = true;
        state.hasSong = engine->GetSong() != nullptr;
        state.syncMode = engine->GetSyncMode();
        state.playRequested = engine->IsPlayRequested();
        state.paused = engine->IsPaused();
        state.tempo = state.hasSong ? engine->GetBPMAtPosition() : -1.0;
        return true;
    }
    int32_t CountPlayers(CVirtualPlayerManager* set) override
    {
        return set != nullptr ? set->GetSyncPool().GetPlayerCount() : 0;
    }
    bool SyncPlayers(CVirtualPlayerManager* set, int32_t source, int32_t follower) override
    {
        CSyncManager* manager = gSyncManager;
        if (manager == nullptr)
            return false;
        // The source goes first because SyncPair makes its first player the preferred tempo
        // master. True only says that a coordinator took the call; the answer of SyncObjects is
        // not passed on.
        manager->SyncObjects(Engine(set, source), Engine(set, follower));
        return true;
    }
    void SetSyncMode(CVirtualPlayerManager* set, int32_t player, int32_t mode, bool force) override
    {
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetSyncMode(mode, force);
    }
    void RequestSyncReevaluation(CVirtualPlayerManager* set, int32_t player) override
    {
        // Only raises a flag: the coordinator's next full step drops the lock, syncs again and
        // clears it.
        if (CTurntableDecoder* engine = Engine(set, player))
            engine->SetResyncRequest(true);
    }
    void ClearChosenMaster(CVirtualPlayerManager* set, int32_t player) override
    {
        if (CSyncManager* manager = gSyncManager)
            manager->ClearPreferredMaster(Engine(set, player));
    }
    int32_t MapDeckToScreenSide(int32_t side) override
    {
        return gDeckManager != nullptr ? gDeckManager->MapDeckToScreenSide(side) : side;
    }
    int32_t MapScreenSideToDeck(int32_t side) override
    {
        return gDeckManager != nullptr ? gDeckManager->MapScreenSideToDeck(side) : side;
    }
    int32_t GetControllerDeckOrder(int32_t deck) override
    {
        return gDeckManager != nullptr ? gDeckManager->GetControllerDeckOrder(deck) : -1;
    }

private:
    static CTurntableDecoder* Engine(CVirtualPlayerManager* set, int32_t player)
    {
        // The range check comes first, so GetDecoder only sees numbers below the player count.
        if (set == nullptr || player < 0 || player >= set->GetSyncPool().GetPlayerCount())
            return nullptr;
        return set->GetDecoder(player);
    }
};

// Lives as long as the process, so the pointer installed below does not dangle when the sync
// manager is deleted.
CEngineSyncPlayers gEngineSyncPlayers;

} // namespace

void InstallSyncControlPlayers()
{
    SetSyncControlPlayers(&gEngineSyncPlayers);
}
