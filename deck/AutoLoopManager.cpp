/*
 * Holds one deck's auto-loop length and turns loop commands into calls on that deck's engine. Each
 * command looks the engine up again through the player manager, so a deck without an engine is
 * handled where the command runs. Starting a loop or a roll also clears the deck's saved loop
 * slot, and a change to the engine's loop ends with a posted panel update. Stopping leaves the
 * length alone, ready for the next start.
 */
#include "deck/AutoLoopManager.h"

#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"

#include <algorithm>
#include <cstdint>

CAutoLoopManager::CAutoLoopManager(int32_t deck, CPlayerManager* manager)
{
    deckIndex = deck;
    playerManager = manager;
}

void CAutoLoopManager::SetLoopBeats(double beats)
{
    if (beats > 0.0)
        m_loopBeats = std::clamp(beats, kMinimumBeats, kMaximumBeats);
}

CTurntableDecoder* CAutoLoopManager::Engine() const
{
    // Every player manager is a virtual player manager.
    auto* manager = static_cast<CVirtualPlayerManager*>(playerManager);
    return manager != nullptr ? manager->GetDecoder(deckIndex) : nullptr;
}

void CAutoLoopManager::PostLoopPanel()
{
    PostInternalMessage(kUpdateLoopPanel, reinterpret_cast<void*>(static_cast<intptr_t>(deckIndex)), this);
}

void CAutoLoopManager::StartAutoLoop()
{
    if (CTurntableDecoder* engine = Engine())
        engine->StartAutoLoop(m_loopBeats);
    if (auto* manager = static_cast<CVirtualPlayerManager*>(playerManager))
        manager->ResetLoopSlot(deckIndex, CLoopControl::kAutoLoopSlot);
    PostLoopPanel();
}

void CAutoLoopManager::StopAutoLoop()
{
    if (CTurntableDecoder* engine = Engine()) {
        // The choice follows the engine's state, not m_rollMode, so a roll begun before roll mode
        // was switched off still ends as a roll.
        if (engine->IsRollActive())
            engine->EndRoll();
        else
            engine->SetLoopEnabled(false, false);
    }
    PostLoopPanel();
}

void CAutoLoopManager::TriggerAutoLoop()
{
    CTurntableDecoder* engine = Engine();
    if (engine == nullptr)
        return;
    if (!m_rollMode) {
        StartAutoLoop();
        return;
    }
    engine->StartRoll(m_loopBeats);
    if (auto* manager = static_cast<CVirtualPlayerManager*>(playerManager))
        manager->ResetLoopSlot(deckIndex, CLoopControl::kAutoLoopSlot);
    PostLoopPanel();
}

void CAutoLoopManager::ScaleAutoLoop(double factor)
{
    CTurntableDecoder* engine = Engine();
    const double running = engine != nullptr && engine->IsLoopActive() ? engine->GetAutoLoopBeats() : 0.0;
    // With no auto loop running this is 0 and the stored length is scaled instead. Example: a
    // running 0.0625 beats times 0.25 gives 0.015625, so the stored length becomes 0.03125 while
    // the engine keeps looping at 0.0625.
    const double c = running * factor;
    m_loopBeats = std::clamp(c != 0.0 ? c : m_loopBeats * factor, kMinimumBeats, kMaximumBeats);
    if (engine != nullptr && c >= kMinimumBeats && c <= kMaximumBeats) {
        engine->StartAutoLoop(c);
        PostLoopPanel();
    }
}

bool CAutoLoopManager::IsAutoLoopActive()
{
    CTurntableDecoder* engine = Engine();
    return engine != nullptr && engine->IsLoopActive() && engine->GetAutoLoopBeats() > 0.0;
}

bool CAutoLoopManager::IsRolling()
{
    CTurntableDecoder* engine = Engine();
    return engine != nullptr && engine->IsRollActive();
}
