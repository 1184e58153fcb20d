#pragma once

// The controller-specific managers' view of the screen, answered from the
// layout: elements found by name in the layout manager (sliders, message
// boxes, buttons, the progress bar, the dropout lamp), the current screen.
// The layout manager installs it while it exists (SetControllerScreen).
//
// Threads: GUI thread, except CountDropout (MIDI input thread: the lamp
// counts in atomics) and IsPlatterMotorRunning (device thread).
void InstallLayoutControllerScreen(bool install);
