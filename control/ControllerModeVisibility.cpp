#include "control/ControllerModeVisibility.h"

#include "audio/HardwareControllerTable.h"

int32_t gWaveformPolicy = 0;
bool gControllerTintFlag = false;

namespace {

void SetPolicy(int32_t policy, bool tint)
{
    gWaveformPolicy = policy;
    gControllerTintFlag = tint;
}

} // namespace

// The per-mode element sets come with the controller screens; until then
// each routine sets the mode's waveform policy and tint.
void ShowControlsForVCI300Mode() { SetPolicy(1, false); }
void ShowControlsForNS7Mode() { SetPolicy(1, false); }
void ShowControlsForDenonHCXMode() { SetPolicy(1, false); }
void ShowControlsForNK14Mode() { SetPolicy(1, false); }
void ShowControlsForAHDXMode() { SetPolicy(2, true); }
void ShowControlsForDDJS1Mode() { SetPolicy(1, false); }
void ShowControlsForTwitchMode() { SetPolicy(1, false); }
void ShowControlsForOtherControllerMode() { SetPolicy(1, false); }
void ShowControlsForDisconnectedMode() { SetPolicy(0, false); }

bool IsHardwareControllerMode(int32_t id) { return IsControllerModeMessage(id); }
