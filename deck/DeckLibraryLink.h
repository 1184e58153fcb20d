#pragma once

#include <string>

class CSongInfo;

// What the deck manager asks of the library's history and song database:
// taking a song out of the history list when its load is undone, and
// marking the live session's latest entry of a deck as played. The history
// manager installs it at start-up and removes it at shutdown; while none is
// installed there is no history (nothing is removed or marked).
//
// Threads: GUI thread.
class IDeckHistoryLink {
public:
    virtual ~IDeckHistoryLink() = default;
    // Removes the song from the history list (under the list's lock); true
    // when it was listed.
    virtual bool RemoveFromHistory(CSongInfo* song) = 0;
    // The path of the track the live session records for a deck; false
    // when there is none.
    virtual bool GetLiveSessionDeckTrackPath(int deck, std::u16string& path) = 0;
    // Marks the deck's latest live-session entry as played.
    virtual void MarkLatestDeckEntryPlayed(int deck) = 0;
    // The song database's record of a path, or null.
    virtual CSongInfo* FindSong(const std::u16string& path) = 0;
};

void SetDeckHistoryLink(IDeckHistoryLink* link);
IDeckHistoryLink* GetDeckHistoryLink();
