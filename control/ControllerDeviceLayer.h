#pragma once

// Plugs the controller device layer into the program: the application
// controller makes it (CHardwareDeviceManager over RtMidi on ALSA, or over
// the in-process fake backend driven by the script named by the test-only
// environment variable TARVEX_MIDI_SCRIPT), the stop-audio and reconnect
// requests reach it from the bus (kRevertToDisconnectedMode with its text,
// kReconnectMidi), and the exit turns the controller's lights off. The MIDI
// manager's and the MIDI preset manager's start-up steps are installed
// with it.
//
// Threads: GUI thread (start-up).
void InstallControllerDeviceLayer();
