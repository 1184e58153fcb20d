#pragma once

#include <cstdint>

// What each controller mode changes beside the layout manager's own steps:
// the process-wide waveform policy (0 disconnected, 2 AHDX, 1 every other
// mode) and tint flag (on only in the AHDX mode), and the elements the
// mode shows or hides. The routines are run by the layout manager on a
// controller mode change.
//
// Threads: GUI thread only.
extern int32_t gWaveformPolicy;
extern bool gControllerTintFlag;

void ShowControlsForVCI300Mode();
void ShowControlsForNS7Mode();
void ShowControlsForDenonHCXMode();
void ShowControlsForNK14Mode();
void ShowControlsForAHDXMode();
void ShowControlsForDDJS1Mode();
void ShowControlsForTwitchMode();
void ShowControlsForOtherControllerMode();
void ShowControlsForDisconnectedMode();

// True when the id is the mode message of a row of the hardware controller
// table.
bool IsHardwareControllerMode(int32_t id);
