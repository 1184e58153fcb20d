#pragma once

#include "deck/DeckManager.h"

// The engine of a deck of the deck manager; null before the deck manager
// exists.
inline CTurntableDecoder* DeckEngine(int32_t deck) { return gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr; }
