/*
 * Components reach a player's song, reader, loop manager and decoder here through one lookup keyed
 * by deck index. Two process-wide atomic pointers, one for the deck players and one for the sample
 * players, hold the managers without owning them. Reading a component's attributes picks its
 * manager once; the getters then resolve that binding on each call and pass the component's
 * deckIndex on. A component of the sample kind may keep a null binding, which is looked up afresh
 * each time.
 */
#include "deck/VirtualPlayerManager.h"

#include <atomic>

namespace {

std::atomic<CVirtualPlayerManager*> gDeckPlayers{nullptr};
std::atomic<CVirtualPlayerManager*> gSamplePlayers{nullptr};

} // namespace

CVirtualPlayerManager::CVirtualPlayerManager(int32_t playerCount)
    : m_syncPool(std::make_unique<CDeckSyncPool>(playerCount))
{
}

CVirtualPlayerManager::~CVirtualPlayerManager() = default;

void CVirtualPlayerManager::StorePoolEntry(int32_t index, double first, double second, uint8_t flag)
{
    m_syncPool->Store(index, first, second, flag);
}

void CVirtualPlayerManager::ReadPoolEntry(int32_t index, double& first, double& second, uint8_t& flag)
{
    m_syncPool->Read(index, first, second, flag);
}

void SetDeckPlayerManager(CVirtualPlayerManager* manager) { gDeckPlayers.store(manager); }
CVirtualPlayerManager* GetDeckPlayerManager() { return gDeckPlayers.load(); }
void SetSamplePlayerManager(CVirtualPlayerManager* manager) { gSamplePlayers.store(manager); }
CVirtualPlayerManager* GetSamplePlayerManager() { return gSamplePlayers.load(); }

void ReadDeckComponentAttributes(CDeckComponent& component, int count, const char16_t* const* names,
                                 const char16_t* const* values)
{
    // Has to run first, since the choice below depends on the playerManagerKind that the
    // attributes set.
    component.ReadDeckAttributes(count, names, values);
    // The sample player goes before the layout does: its components follow it
    // by name, never by address.
    if (component.playerManagerKind == CDeckComponent::kSamplePlayerManagerPlayers &&
        GetSamplePlayerManager() != nullptr) {
        FollowSamplePlayer(component);
        return;
    }
    // A sample component gets this far only while no sample player is registered, so its lookup
    // gives null. It then keeps a manager it already had, or takes the deck manager below.
    CVirtualPlayerManager* named = component.playerManagerKind == CDeckComponent::kSamplePlayerManagerPlayers
                                       ? GetSamplePlayerManager()
                                       : GetDeckPlayerManager();
    if (named != nullptr)
        component.playerManager = named;
    if (component.playerManager == nullptr)
        component.playerManager = GetDeckPlayerManager();
}

CVirtualPlayerManager* GetComponentPlayerManager(const CDeckComponent& component)
{
    // A sample-player component with no manager of its own follows the
    // sample player while it exists (it may go before the component does).
    if (component.playerManager == nullptr && component.playerManagerKind == CDeckComponent::kSamplePlayerManagerPlayers)
        return GetSamplePlayerManager();
    // The cast yields null both for an unbound component and for a handle of another type, so
    // callers need just one null test.
    return dynamic_cast<CVirtualPlayerManager*>(component.playerManager);
}

void FollowSamplePlayer(CDeckComponent& component)
{
    component.playerManagerKind = CDeckComponent::kSamplePlayerManagerPlayers;
    // The null pointer together with the sample kind is the mark that GetComponentPlayerManager
    // tests; a stored address would bypass that fresh lookup.
    component.playerManager = nullptr;
}

CSongInfo* GetComponentSong(const CDeckComponent& component)
{
    CVirtualPlayerManager* manager = GetComponentPlayerManager(component);
    return manager != nullptr ? manager->GetSong(component.deckIndex) : nullptr;
}

CBufferReader* GetComponentReader(const CDeckComponent& component)
{
    CVirtualPlayerManager* manager = GetComponentPlayerManager(component);
    return manager != nullptr ? manager->GetReader(component.deckIndex) : nullptr;
}

CAutoLoopManager* GetComponentAutoLoopManager(const CDeckComponent& component)
{
    CVirtualPlayerManager* manager = GetComponentPlayerManager(component);
    return manager != nullptr ? manager->GetAutoLoopManager(component.deckIndex) : nullptr;
}

CTurntableDecoder* GetComponentDecoder(const CDeckComponent& component)
{
    if (CVirtualPlayerManager* manager = GetComponentPlayerManager(component))
        return manager->GetDecoder(component.deckIndex);
    // Unlike the song and reader getters, this one falls back to the deck manager at the same
    // index. The fallback depends on the manager being absent, not on its decoder being null.
    CVirtualPlayerManager* decks = GetDeckPlayerManager();
    return decks != nullptr ? decks->GetDecoder(component.deckIndex) : nullptr;
}
