#pragma once

// The screen's side of the deck's view hooks (deck/DeckViewHooks.h): the
// deck's questions answered from the layout's elements by name.
//
// Threads: GUI thread only.
void InstallDeckViewHooks();
void RemoveDeckViewHooks();
