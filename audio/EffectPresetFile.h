#pragma once

#include "audio/EffectUnitLinks.h"

#include <string>

class CFXProcessor;

// The effect units' user presets: "user_presets.txt" in the folder "Audio
// Effects" of the library root. Twelve records, one a line, of four fields
// separated by a space: the entry's effect type name ("REVERB", "HPF"...),
// the preset flag 0 or 1, and the preset's second and third parameters in
// the "%g" form, always with a decimal point whatever the locale.
//
// Reading takes whitespace-separated tokens, so the line breaks do not
// matter; names compare without regard to case ("LPF" and "HPF" give the
// swept filters). Anything else - an unknown name (USER1 too), a flag that
// is not 0 or 1, a number that does not parse or is not finite, fewer than
// twelve records - fails the whole read and leaves the shared arrays as
// they were. Values are clamped to 0..1.
//
// Writing goes through a temporary file beside the presets file, synced
// and renamed over it, so the file is always the old or the new whole one;
// a failed write leaves the old file and says so on the standard error.
//
// Threads: GUI thread (as the shared arrays).

// Parses the presets text; true (and `out` filled) only when twelve good
// records were read.
bool ParseUserPresets(const std::string& text, EffectPresetArrays& out);
// The text of the presets for the unit's twelve entries; empty when an
// entry has no effect type with a name.
std::string FormatUserPresets(const CFXProcessor& unit, const EffectPresetArrays& presets);

// The file's path ("<library root>/Audio Effects/user_presets.txt"),
// empty without a library root.
std::u16string UserPresetsPath();
bool ReadUserPresets(CFXProcessor& unit);
// Nothing is written in the NSFX mode (2). False when nothing was written.
bool WriteUserPresets(CFXProcessor& unit);

// Installs the reader and writer for the effect units.
void InstallEffectPresetFile();
