#pragma once

#include "core/DeckComponent.h"
#include "deck/DeckSyncPool.h"

#include <cstdint>
#include <memory>

class CAutoLoopManager;
class CBufferReader;
class CDeckBeatStripView;
class CDeckWaveformView;
class CGUIDeckGainKnob;
class IOverviewFiller;
class CSongInfo;
class CSongOverview;
class CTurntableDecoder;
class VAdariroDodAzadoz;

// The player manager handle a CDeckComponent keeps (core knows it only by
// name); every player manager is a CVirtualPlayerManager.
class CPlayerManager {
public:
    virtual ~CPlayerManager() = default;
};

// The interface through which any component reaches a player's engine,
// song, reader and per-player helpers by index. The deck manager and the
// sample player manager implement it.
//
// Threads: bound and queried on the GUI thread; the sync pool has no lock
// (see CDeckSyncPool).
class CVirtualPlayerManager : public CPlayerManager {
public:
    explicit CVirtualPlayerManager(int32_t playerCount);
    ~CVirtualPlayerManager() override;

    virtual CTurntableDecoder* GetDecoder(int32_t index) = 0;
    // The selected loop slot; 9 = none.
    virtual int32_t GetLoopSlot(int32_t index) = 0;
    virtual void ResetLoopSlot(int32_t index, int32_t loop) = 0;
    virtual void NextLoopSlot(int32_t index, bool includeAutoSlot) = 0;
    virtual void PreviousLoopSlot(int32_t index, bool includeAutoSlot) = 0;
    // Makes `slot` the player's active loop slot; false when refused.
    virtual bool SelectLoopSlot(int32_t, int32_t) { return false; }
    virtual void StorePoolEntry(int32_t index, double first, double second, uint8_t flag);
    virtual void ReadPoolEntry(int32_t index, double& first, double& second, uint8_t& flag);
    virtual void SetBeatStripView(int32_t, CDeckBeatStripView*) {}
    virtual void SetWaveformView(int32_t, CDeckWaveformView*) {}
    virtual CDeckWaveformView* GetWaveformView(int32_t) { return nullptr; }
    virtual VAdariroDodAzadoz* GetBuffer(int32_t) { return nullptr; }
    virtual CGUIDeckGainKnob* GetGainKnob(int32_t) { return nullptr; }
    virtual CDeckBeatStripView* GetBeatStripView(int32_t) { return nullptr; }
    virtual IOverviewFiller* GetOverviewFiller(int32_t) { return nullptr; }
    virtual CSongInfo* GetSong(int32_t) { return nullptr; }
    virtual CBufferReader* GetReader(int32_t) { return nullptr; }
    virtual CSongOverview* GetOverview(int32_t) { return nullptr; }
    virtual CAutoLoopManager* GetAutoLoopManager(int32_t) { return nullptr; }

    CDeckSyncPool& GetSyncPool() { return *m_syncPool; }

private:
    std::unique_ptr<CDeckSyncPool> m_syncPool;
};

// The process-wide managers that the layout attribute
// "virtual_player_manager" names ("gDeckManager", "gSamplePlayerManager");
// each sets itself when made and clears itself when deleted.
void SetDeckPlayerManager(CVirtualPlayerManager* manager);
CVirtualPlayerManager* GetDeckPlayerManager();
void SetSamplePlayerManager(CVirtualPlayerManager* manager);
CVirtualPlayerManager* GetSamplePlayerManager();

// Reads a component's layout attributes ("virtual_player_manager",
// "deck_id", "deck_set") and binds its player manager: the one named when it
// exists; a component still without one is bound to the deck manager.
void ReadDeckComponentAttributes(CDeckComponent& component, int count, const char16_t* const* names,
                                 const char16_t* const* values);

// A component's player manager, or none.
CVirtualPlayerManager* GetComponentPlayerManager(const CDeckComponent& component);
// Binds a component to the sample player by name rather than by address:
// it reads the sample player's slots while the sample player exists and
// nothing once it is gone.
void FollowSamplePlayer(CDeckComponent& component);
// The component's player through its manager; none without a manager.
CSongInfo* GetComponentSong(const CDeckComponent& component);
CBufferReader* GetComponentReader(const CDeckComponent& component);
CAutoLoopManager* GetComponentAutoLoopManager(const CDeckComponent& component);
// Without a manager, the deck manager's engine for the component's index.
CTurntableDecoder* GetComponentDecoder(const CDeckComponent& component);
