#pragma once

#include <cstdint>
#include <string>

// The settings store: named values (UTF-16 names such as
// "Audio_Master_Gain"), each a text or a 32-bit integer. No cache and no
// state: every call opens the store, does one operation and closes it, so a
// write is visible to the next read at once and survives a crash. Absence is
// the default: a value never written reads as absent and the caller keeps its
// built-in default.
//
// The store is the file of platform/SettingsFile.h: written through a
// temporary file and rename, safe across threads and processes.
//
// Threads: GUI and worker threads. Never the audio thread (file I/O).

// Reads a 4-byte value into `value`; false (value untouched) when absent,
// not exactly 4 bytes long (a 2-byte entry is no 32-bit value), a text, or
// the store cannot be opened.
bool ReadSettingDword(const std::u16string& name, uint32_t& value);
// 0 on success, an error number otherwise.
int WriteSettingDword(const std::u16string& name, uint32_t value);

// False (value untouched) when absent, stored empty (0 bytes) or
// unreadable. The text ends at the stored terminator, or at the end of the
// stored bytes when there is none. A text written empty reads back as an
// empty text and true.
bool ReadSettingString(const std::u16string& name, std::u16string& value);
void WriteSettingString(const std::u16string& name, const std::u16string& text);

// Values that change many times a second (persisted faders and knobs):
// the write waits in memory, a later value of the same name replaces it,
// and FlushQueuedSettings writes everything waiting in one replacement of
// the settings file. Reads see a waiting value at once.
void QueueSettingDword(const std::u16string& name, uint32_t value);
// Writes the waiting values when the oldest has waited kSettingsFlushDelayMs
// (the GUI tick calls it), or at once with `force` (exit). Returns the
// number of values written.
constexpr uint32_t kSettingsFlushDelayMs = 1000;
size_t FlushQueuedSettings(bool force = true);
size_t QueuedSettingCount();

// Start-up: from HoldSettingWrites until ReleaseSettingWrites, direct writes
// (WriteSettingDword, WriteSettingString) wait with the queued values
// instead of replacing the file one by one, reads see them at once, and the
// time-driven flush leaves them waiting. ReleaseSettingWrites writes
// everything waiting in one replacement of the file; a forced flush (exit)
// writes it too. The program holds the writes while it builds its first
// frame.
void HoldSettingWrites();
void ReleaseSettingWrites();
bool SettingWritesHeld();

// True when a value was deleted.
bool DeleteSetting(const std::u16string& name);

// Floats persisted by output controllers: stored as trunc(value x 10000) in
// a 32-bit value, read back signed and divided by 10000. Values beyond the
// 32-bit range are clamped to it and NaN stores 0.
uint32_t EncodeSettingFloat(float value);
float DecodeSettingFloat(uint32_t stored);
