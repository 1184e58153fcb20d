#pragma once

#include "core/MessageBus.h"
#include "core/Task.h"

#include <cstdint>
#include <vector>

class CSongInfo;

// CPlayedTrackWatch: when a deck's track counts as played. Loading a track
// on a deck logs it in the live history session at once, unplayed; this
// watch marks that entry played (and the song's played flag, as the end of
// a track does) once the deck has played the track for kPlayedSeconds of
// the track in all since it was loaded: the play position's forward
// advance while the deck plays, so a paused deck, a jump and a deck that
// only claims to play count nothing. A track heard for that long is then
// listed by the history view while unplayed entries are hidden, whether it
// still plays, was stopped or was replaced. A load (kChangedSongDeck)
// starts the deck's count again; an entry is marked once a load, and only
// while the live session's newest entry of the deck is that track.
//
// Threads: GUI thread (a task of its list, and the bus).
class CPlayedTrackWatch : public CTask, public CMessageReceiver {
public:
    static constexpr double kPlayedSeconds = 30.0;
    // A forward step longer than this between two looks is a jump.
    static constexpr double kLongestStepSeconds = 5.0;

    CPlayedTrackWatch();
    ~CPlayedTrackWatch() override;

    float GetPriority(uint32_t now) override;
    void Run() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Seconds of its track the deck has played since the load.
    double GetPlayedSeconds(int32_t deck) const;

private:
    struct SDeck {
        const CSongInfo* song = nullptr; // compared only, never used
        double lastPosition = -1.0;
        double played = 0.0;
        bool marked = false;
    };
    void Restart(size_t deck);

    std::vector<SDeck> m_decks;
};
