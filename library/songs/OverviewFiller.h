#pragma once

class CSongInfo;

// What a deck asks of the overview builder that serves it (the library's
// COverviewFiller): which song to build (null = none), and whether to work.
//
// Threads: GUI thread; the builder locks itself.
class IOverviewFiller {
public:
    virtual ~IOverviewFiller() = default;
    virtual void SetSong(CSongInfo* song) = 0;
    virtual void SetEnabled(bool enabled) = 0;
};
