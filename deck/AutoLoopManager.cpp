#include "deck/AutoLoopManager.h"

#include <algorithm>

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
