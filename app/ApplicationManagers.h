#pragma once

// Plugs the background task manager and the status-bar manager (on the
// layout's "Task Status Bar") into the start-up and shutdown order, and
// sends the buttons' disabled messages to the status bar.
void InstallApplicationManagerHooks();
