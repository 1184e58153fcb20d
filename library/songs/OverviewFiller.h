#pragma once

class CSongInfo;

// The overview view a deck's builder serves (the deck's track overview
// strip): its lock, which the builder holds while it plans a row and while it
// writes one, so that the strip never builds a row of its own at the same
// time, and the song the view shows now, published for other threads. A
// builder bound to a view builds only the song the view shows.
//
// Threads: Lock and Unlock from the builder's thread; GetShownSong from any.
class IOverviewView {
public:
    virtual ~IOverviewView() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual CSongInfo* GetShownSong() const = 0;
};

// What a deck asks of the overview builder that serves it (the library's
// COverviewFiller): which song to build (null = none), and whether to work;
// the view it serves (null = none).
//
// Threads: GUI thread; the builder locks itself.
class IOverviewFiller {
public:
    virtual ~IOverviewFiller() = default;
    virtual void SetSong(CSongInfo* song) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetView(IOverviewView*) {}
    virtual IOverviewView* GetView() const { return nullptr; }
};
