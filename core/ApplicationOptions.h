#pragma once

// Options of the application controller that readers elsewhere in the
// program consult. The controller sets them from its layout buttons and
// settings; while it does not exist they keep their defaults.
//
// Threads: set on the GUI thread, read from any thread (atomics).
#include <cstdint>

namespace appoptions {

// "Sort Cues Chronologically": on while the layout button of that name is
// on; the marker readers then put the five hot cues in order of position
// after reading the older markers item. Off by default.
bool IsSortCuesChronologically();
void SetSortCuesChronologically(bool on);

// The application controller's control kind: with kind 6 a song loaded onto
// a deck resets the deck's pitch to 1.0. 0 by default.
int32_t GetControlKind();
void SetControlKind(int32_t kind);
constexpr int32_t kControlKindPitchResetOnLoad = 6;

} // namespace appoptions
