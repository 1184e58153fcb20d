#pragma once

#include <atomic>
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

// The pitch binding: its slider range and position, read by the deck's
// tempo-match arrows.
class CUserIOPitchControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
    std::atomic<double> rangeMinimum{-0.08};
    std::atomic<double> rangeMaximum{0.08};
    std::atomic<double> sliderFraction{0.5};
    std::atomic<double> currentValue{0.0};
    std::atomic<bool> targetPending{false};
};

class CUserIOCuePointControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOLoopingController : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOPlatterController : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOTapTempoControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOGridEditControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOInfoDisplayController : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOSlicerControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOTwitchControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};

// Manager-wide controllers.
class CUserIOPlaybackControls : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOSongLoadController : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
class CUserIOLibraryControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
};
// The connection binding: its two layer flags map the four decks onto the
// controller's two sides (left: decks 0/2, right: decks 1/3).
class CUserIOConnectionControl : public CUserIODeckController {
public:
    using CUserIODeckController::CUserIODeckController;
    std::atomic<bool> leftLayer{false};
    std::atomic<bool> rightLayer{false};
};
