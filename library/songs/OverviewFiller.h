#pragma once

class CSongInfo;

// The worker that builds a song's waveform overview for a deck's overview
// view. A deck tells it which song to build (null = none).
//
// Threads: GUI thread.
class COverviewFiller {
public:
    virtual ~COverviewFiller() = default;
    virtual void SetSong(CSongInfo* song) = 0;
    virtual void SetEnabled(bool enabled) = 0;
};
