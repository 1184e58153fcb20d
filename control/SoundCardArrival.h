#pragma once

#include <cstdint>

// A sound card that arrived while the program runs: when it may be a
// supported controller, the controller device layer is told, so that it
// rescans its MIDI devices shortly after (CHardwareDeviceManager::
// NoteDeviceArrival). Cards of vendor 0x13E5 are never controllers and
// are ignored; the controllers whose audio arrives apart from their MIDI
// ports ((0x0A4A, 0xFFDD), (0x1235, 0x0018), (0x1AA1, 0x0110),
// (0x08E4, 0x015C)) and every row of the hardware controller table count.
//
// Threads: GUI thread (the window's tick).

// Whether a card with these ids makes the device layer rescan.
bool SoundCardArrivalNeedsRescan(uint16_t vendorId, uint16_t productId);
// Tells the device layer (when it exists) about such a card.
void OnSoundCardArrival(uint16_t vendorId, uint16_t productId);
// Makes OnSoundCardArrival the window's sound-card arrival handler.
void InstallSoundCardArrival();
