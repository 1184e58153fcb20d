#pragma once

class CBeatGridHolder;
class CSongInfo;
class CSyncableObject;

// What grid editing needs of a player (the deck and sample slot engines
// implement it).
class CGridEditPlayer {
public:
    virtual ~CGridEditPlayer() = default;
    // The player's song, or none.
    virtual CSongInfo* GetGridEditSong() = 0;
    // The holder of a player without a song (its velocity manager's own).
    virtual CBeatGridHolder* GetOwnGridHolder() = 0;
    // The player's sync state, or none.
    virtual CSyncableObject* GetGridEditSyncable() = 0;
    // True, with the onset time, when the player's cache knows an onset
    // within `window` seconds of the time; false without a cache.
    virtual bool FindNearbyOnset(double timeSeconds, double window, double& onsetSeconds) = 0;
    virtual void MarkSlicerDirty() = 0;
};

// The grid-edit operations of the grid-edit controls and grid views, each
// on the player's song's holder (else its own). Nothing happens without a
// player or without grids. GUI thread.
void GridEditSetMarker(CGridEditPlayer* player, double timeSeconds);
void GridEditRemoveMarker(CGridEditPlayer* player, double timeSeconds);
void GridEditClearAll(CGridEditPlayer* player);
// Commits the edited grid to the song: BPM refreshed, kUpdateVisiblePlaylists
// posted, grid source 3, tag write queued. Nothing on a locked grid; returns
// the song's grid lock state (false without a song).
bool GridEditCommit(CGridEditPlayer* player);
