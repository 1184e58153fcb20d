#pragma once

#include <cstdint>

class CSongInfo;

// What the deck subsystem needs of the library's track lists: the list a
// song was loaded from (the relay takes the next song from it) and the
// prepare list, which puts an undone song back at its row. The track list
// views of the library browser (CGUISongContainer) implement it; the deck
// owns the interface.
//
// Threads: GUI thread.
class CSongListSource {
public:
    virtual ~CSongListSource() = default;
    // The song of the row after `song` (the first row when `song` is not
    // listed or is last); refused songs are skipped. Null for an empty list.
    virtual CSongInfo* GetNextSong(CSongInfo* song) = 0;
    // The song of the row before `song`, without wrapping: null at the first
    // row (or when `song` is not listed); refused songs are skipped.
    virtual CSongInfo* GetPreviousSong(CSongInfo*) { return nullptr; }
    // The number of rows (read under the list's lock).
    virtual int32_t GetRowCount() const { return 0; }
    // True for the prepare list.
    virtual bool IsPrepareList() const { return false; }
    // Prepare list: remembers the row of a song loaded from it.
    virtual void RememberLoadedRow(CSongInfo*) {}
    virtual bool ContainsSong(CSongInfo*) const { return false; }
    // Prepare list: puts the song back at its remembered row.
    virtual void InsertAtRememberedRow(CSongInfo*) {}
};

// What the library area ("Main Library" in the layout, a
// CGUILibraryContainer) offers the deck manager: its song list and the list
// that currently serves loads (the prepare list while it has the keyboard
// focus, else the selected list).
class CLibrarySongLists {
public:
    virtual ~CLibrarySongLists() = default;
    virtual CSongListSource* GetLibrarySongContainer() = 0;
    virtual CSongListSource* GetCurrentSongContainer() = 0;
};
