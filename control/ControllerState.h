#pragma once

#include <cstdint>

// What the rest of the program reads of the controller connection: the
// current controller mode (the last mode message: kConnectedMode,
// kDisconnectedMode or one controller's own mode, kVCI300Mode ..
// kNS6Mode), and the deck count of the connected controller's row (0 when
// none is connected). Without a controller the program runs disconnected.
//
// Threads: written on the GUI thread, read from any thread (atomics).
int32_t GetControllerMode();
void SetControllerMode(int32_t modeMessage);
// Deck count of the connected controller's row; 0 when none is connected.
int32_t GetConnectedControllerDeckCount();
void SetConnectedControllerDeckCount(int32_t decks);
// Whether the application controller exists (made at start-up).
bool HasApplicationController();
void SetApplicationControllerPresent(bool present);

// Keeps the controller mode from the mode messages on the application bus
// (kConnectedMode .. kNS6Mode). Start-up and shutdown, GUI thread.
void StartControllerModeTracking();
void StopControllerModeTracking();
