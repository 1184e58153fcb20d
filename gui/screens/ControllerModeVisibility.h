#pragma once

#include "control/ControllerModeVisibility.h"

#include <string>

// What each controller mode arranges on the screen beside the layout
// manager's own steps: the latency choices of "USB Buffer Slider", the
// HARDWARE and MIXER setup tabs, the velocity sliders' range, the scratch
// buttons, unified cues, the record sources, the waveform views' height and
// the process-wide waveform values (control/ControllerModeVisibility.h), and
// for any other controller the software mixer controls its table row asks
// for. The layout manager runs one of them on a controller mode change
// (kDisconnectedMode every time). An element the layout lacks is skipped;
// the other steps still run.
//
// Threads: GUI thread only.
void ShowControlsForVCI300Mode();
void ShowControlsForNS7Mode();
void ShowControlsForDenonHCXMode();
void ShowControlsForNK14Mode();
void ShowControlsForAHDXMode();
void ShowControlsForDDJS1Mode();
void ShowControlsForTwitchMode();
void ShowControlsForOtherControllerMode();
void ShowControlsForDisconnectedMode();

// Fills a signal-routing popup ("Mic Routing Menu", "Aux Routing Menu")
// with "Mix" (checked), "X-F A", "X-F B" and "Mute", one checked at a time,
// storing its choice under its own name, and sends its event so that its
// receivers apply the choice. Nothing without the element.
void SetUpRoutingMenu(const std::u16string& name);
// Plugs the two routing menus into the controller's construction (its
// routing-menu step).
void InstallRoutingMenuPart();
