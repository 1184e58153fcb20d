// The controller's part in removing and recycling songs: before a song
// leaves the library every deck and sample player slot holding it is
// emptied, so that no engine keeps playing a removed song. Songs of the
// iTunes library are never removed or recycled.
#include "app/RIdavezu.h"

#include "core/MessageNames.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "library/DatabaseManager.h"
#include "library/songs/SongInfo.h"

#include <vector>

namespace {

// Empties every deck and sample player slot that holds the song.
void ReleaseSong(CSongInfo* song)
{
    if (gDeckManager)
        for (int32_t deck = 0; deck < gDeckManager->GetDeckCount(); ++deck)
            if (gDeckManager->GetSong(deck) == song)
                gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, true);
    if (gSamplePlayerManager)
        for (int32_t slot = 0; slot < gSamplePlayerManager->GetSlotCount(); ++slot)
            if (CSamplePlayerComponent* component = gSamplePlayerManager->GetSlot(slot);
                component && component->GetSong() == song)
                gSamplePlayerManager->LoadSongToSlot(nullptr, slot);
}

} // namespace

bool RIdavezu::HandleLibraryMaintenanceMessage(int32_t id, void* data, void*, bool& handled)
{
    switch (id) {
    case kRemoveSongs:
    case kRecycleSongs: {
        // The crate managers, the song writer and the sender take the songs
        // out of the library; the controller releases them first.
        const auto* songs = static_cast<const std::vector<CSongInfo*>*>(data);
        handled = songs && GetDatabaseManager();
        if (handled)
            for (CSongInfo* song : *songs)
                if (song && !song->IsFromITunes())
                    ReleaseSong(song);
        return true;
    }
    default:
        return false;
    }
}
