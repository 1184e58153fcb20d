/*
 * Gathers a deck's song, reader, cache, engine and overview filler from a player manager into one
 * struct, for a component or a plain deck index.
 */
#include "gui/deck/DeckViewParts.h"

#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"

namespace {

// A null manager or a negative deck yields default parts, so callers need no check.
SDeckViewParts PartsOf(CVirtualPlayerManager* manager, int32_t deck)
{
    SDeckViewParts parts;
    if (manager == nullptr || deck < 0)
        return parts;
    parts.song = manager->GetSong(deck);
    parts.reader = manager->GetReader(deck);
    parts.cache = manager->GetBuffer(deck);
    parts.engine = manager->GetDecoder(deck);
    parts.filler = manager->GetOverviewFiller(deck);
    return parts;
}

} // namespace

SDeckViewParts ReadDeckViewParts(const CDeckComponent& component)
{
    CVirtualPlayerManager* manager = GetComponentPlayerManager(component);
    // The component's own manager takes precedence over the deck manager.
    return PartsOf(manager != nullptr ? manager : GetDeckPlayerManager(), component.deckIndex);
}

SDeckViewParts ReadDeckManagerParts(int32_t deck)
{
    return PartsOf(GetDeckPlayerManager(), deck);
}
