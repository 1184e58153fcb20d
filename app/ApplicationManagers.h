#pragma once

// Plugs the background task manager and the status-bar manager (on the
// layout's "Task Status Bar") into the start-up and shutdown order, gives
// the same bar to the background jobs for their progress when the
// controller is built, and sends the buttons' disabled messages to the
// status bar.
void InstallApplicationManagerHooks();

#include <memory>

class CStatusBarDisplay;
// The layout's "Task Status Bar" as the status bar's display, or null when
// the layout has no such text progress bar.
std::unique_ptr<CStatusBarDisplay> MakeLayoutStatusBarDisplay();
