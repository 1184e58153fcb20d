/*
 * Applies marker edits to a beat grid: the one of the player's song if there is one, else the
 * player's own. Setting and removing markers happens between Lock and Unlock and ends with a new
 * version and a resync request. GridEditCommit then carries the result into the song's BPM and
 * tags.
 */
#include "deck/GridEdit.h"

#include "core/MessageBus.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/SyncableObject.h"
#include "library/songs/SongInfo.h"

namespace {

constexpr double kOnsetWindowSeconds = 0.1;

CBeatGridHolder* HolderOf(CGridEditPlayer* player)
{
    if (player == nullptr)
        return nullptr;
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(player->GetGridEditSong()))
        return holder;
    return player->GetOwnGridHolder();
}

void RequestResync(CGridEditPlayer* player)
{
    if (CSyncableObject* sync = player->GetGridEditSyncable())
        sync->SetResyncRequest(true);
}

} // namespace

void GridEditSetMarker(CGridEditPlayer* player, double timeSeconds)
{
    CBeatGridHolder* holder = HolderOf(player);
    if (holder == nullptr)
        return;
    CBeatGrid* grid = holder->Lock();
    if (grid == nullptr)
        return;
    // Snaps to a known onset within 0.1 s; if there is none, the given time stands.
    double onset = 0.0;
    if (player->FindNearbyOnset(timeSeconds, kOnsetWindowSeconds, onset))
        timeSeconds = onset;
    CSongInfo* song = player->GetGridEditSong();
    grid->InsertMarker(timeSeconds / grid->GetSecondsPerUnit(), song != nullptr ? song->GetBpm() : 0.0);
    holder->BumpVersion();
    RequestResync(player);
    holder->MarkLiveChanged();
    holder->Unlock();
}

void GridEditRemoveMarker(CGridEditPlayer* player, double timeSeconds)
{
    CBeatGridHolder* holder = HolderOf(player);
    if (holder == nullptr)
        return;
    CBeatGrid* grid = holder->Lock();
    if (grid == nullptr)
        return;
    grid->RemoveMarker(grid->FindNearestMarker(timeSeconds));
    holder->BumpVersion();
    player->MarkSlicerDirty();
    RequestResync(player);
    holder->MarkLiveChanged();
    holder->Unlock();
}

void GridEditClearAll(CGridEditPlayer* player)
{
    CBeatGridHolder* holder = HolderOf(player);
    if (holder == nullptr)
        return;
    // The resync is requested only when the holder returns true.
    if (holder->ClearAllMarkersKeepSource())
        RequestResync(player);
}

bool GridEditCommit(CGridEditPlayer* player)
{
    CSongInfo* song = player != nullptr ? player->GetGridEditSong() : nullptr;
    if (song == nullptr)
        return false;
    // True means that the grid is locked and nothing was done; a completed commit returns false.
    if (song->IsBeatGridLocked())
        return true;
    // The BPM is updated first, so that the playlist refresh and the tag write come after the new
    // value.
    song->UpdateBpmFromBeatGrid();
    PostInternalMessage(kUpdateVisiblePlaylists, nullptr, nullptr);
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        holder->SetGridSource(CBeatGridHolder::kSourceTagsOrEdit);
    song->ScheduleTagWrite();
    return false;
}
