#pragma once

#include "core/DeckComponent.h"

#include <cstdint>
#include <functional>

class CBufferReader;
class CSongInfo;
class IOverviewFiller;
class CTurntableDecoder;
class VAdariroDodAzadoz;

// What a deck view reads of its deck on one GUI tick: the song, its buffer
// reader, the decoded-audio cache, the engine and the overview builder
// (each may be null). Read
// from the component's player manager (the deck manager when none is
// bound); a view given a source of its own (tests, tools that draw a view
// without a deck manager) reads that instead.
//
// Threads: GUI thread; the pointers hold for the tick they were read in
// (decks load and eject on the GUI thread).
struct SDeckViewParts {
    CSongInfo* song = nullptr;
    CBufferReader* reader = nullptr;
    VAdariroDodAzadoz* cache = nullptr;
    CTurntableDecoder* engine = nullptr;
    IOverviewFiller* filler = nullptr; // the deck's overview builder
};
using DeckViewPartsSource = std::function<SDeckViewParts()>;

// The parts of the component's deck through its player manager.
SDeckViewParts ReadDeckViewParts(const CDeckComponent& component);
// The parts of deck `deck` of the deck manager.
SDeckViewParts ReadDeckManagerParts(int32_t deck);
