#pragma once

#include <cstdint>

class CPlayerManager;

// CDeckComponent: mix-in of everything that belongs to one deck of a deck
// set (UserIO output receivers, deck widgets): the deck index (-1 = none),
// the deck set and the player manager whose decks it shows.
//
// Threads: set up and read on the GUI thread.
class CDeckComponent {
public:
    // Which player manager "virtual_player_manager" named.
    enum PlayerManagerKind : int32_t { kDeckManagerPlayers = 0, kSamplePlayerManagerPlayers = 1 };

    CDeckComponent() = default;
    virtual ~CDeckComponent() = default;

    virtual void SetDeckIndex(int32_t deck) { deckIndex = deck; }
    virtual void SetDeckSet(int32_t set) { deckSet = set; }
    // Reads the layout attributes "virtual_player_manager" ("gDeckManager"
    // or "gSamplePlayerManager"), "deck_id" (decimal, through SetDeckIndex)
    // and "deck_set" ("kDefaultDecks" 0, "kSamplePlayerDecks" 1,
    // "kAbletonDecks" 2, "kPellorDecks" 3, else decimal; through SetDeckSet).
    virtual void ReadDeckAttributes(int count, const char16_t* const* names, const char16_t* const* values);

    int32_t deckIndex = -1;
    int32_t deckSet = 0;
    PlayerManagerKind playerManagerKind = kDeckManagerPlayers;
    CPlayerManager* playerManager = nullptr; // not owned; set by the deck subsystem
};
