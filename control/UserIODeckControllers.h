#pragma once

#include <cstdint>

class CVirtualPlayerManager;

// The UserIO controllers a deck and the deck manager create: each binds one
// group of controls (pitch, cues, loops, platter, sync, tap tempo, grid
// edit, info display, slicer, twitch; playback, song load, connection,
// library) to one deck of a deck set, or to the whole manager. What the
// deck subsystem reads of them is kept here; their message handling belongs
// to the controller input code.
//
// Threads: made, read and deleted on the GUI thread.
class CUserIODeckController {
public:
    CUserIODeckController(int32_t deckSet, int32_t deck, CVirtualPlayerManager* manager)
        : deckSet(deckSet), deck(deck), manager(manager)
    {
    }
    virtual ~CUserIODeckController() = default;
    CUserIODeckController(const CUserIODeckController&) = delete;
    CUserIODeckController& operator=(const CUserIODeckController&) = delete;

    const int32_t deckSet;
    const int32_t deck;
    CVirtualPlayerManager* const manager;
};

