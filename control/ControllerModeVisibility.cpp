/*
 * Holds the shared waveform settings and forwards the mode test to the table.
 */
#include "control/ControllerModeVisibility.h"

#include "audio/HardwareControllerTable.h"

int32_t gWaveformPolicy = 0;
bool gControllerTintFlag = false;

bool IsHardwareControllerMode(int32_t id) { return IsControllerModeMessage(id); }
