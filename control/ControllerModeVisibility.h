#pragma once

#include <cstdint>

// The two process-wide waveform values that the controller mode sets
// (gui/screens/ControllerModeVisibility.h) and the waveform views read: the
// half-height policy (0 whenever a controller is connected, 1 never, 2 only
// under 900 px with a controller; 0 disconnected, 2 AHDX, 1 every other
// mode) and the dark-red background flag (on only in the AHDX mode).
//
// Threads: GUI thread only.
extern int32_t gWaveformPolicy;
extern bool gControllerTintFlag;

// True when the id is the mode message of a row of the hardware controller
// table.
bool IsHardwareControllerMode(int32_t id);
