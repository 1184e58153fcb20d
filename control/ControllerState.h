#pragma once

#include <cstdint>

// What the deck subsystem reads of the controller connection: the current
// controller mode (the last mode message: kConnectedMode, kDisconnectedMode
// or one controller's own mode, kVCI300Mode .. kNS6Mode), the deck count of
// the connected controller's row, and whether the application controller
// exists. The layout manager keeps the mode (it registers the source of its
// hardware id here); before it has one (or without a layout manager) the
// mode is the one set here, kDisconnectedMode at first: without a
// controller the program runs disconnected.
//
// Threads: GUI thread.
int32_t GetControllerMode();
// The mode used while the layout manager has none (start-up, tests).
void SetControllerMode(int32_t modeMessage);
// Deck count of the connected controller's row; 0 when none is connected.
int32_t GetConnectedControllerDeckCount();

// The layout manager's hardware id of the connected controller (-1: none),
// registered by the layout manager when it is made.
using HardwareIdSource = int32_t (*)();
void SetLayoutHardwareIdSource(HardwareIdSource source);

// Set by the application controller while it exists.
void SetApplicationControllerPresent(bool present);
bool HasApplicationController();

// The deck whose beat grid is being edited, -1 when none: the grid-edit
// controls set it while editing runs; a load onto that deck ends the
// editing (kGridEditAccept) and the keyboard's grid-edit keys address it.
int32_t GetGridEditDeck();
void SetGridEditDeck(int32_t deck);
// Ends the editing when that deck is the one in grid edit.
void ClearGridEditDeck(int32_t deck);
