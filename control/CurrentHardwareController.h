#pragma once

struct CHardwareControllerInfo;

// The row of the hardware controller table for the controller connected
// now, or null. The layout manager clears and sets it on each controller
// mode change; the rest of the program reads it.
//
// Threads: written on the GUI thread; readers take the pointer as it is.
extern const CHardwareControllerInfo* gCurrentHardwareController;
