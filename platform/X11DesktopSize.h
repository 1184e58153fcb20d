#pragma once

#include <cstdint>

struct _XDisplay;

namespace platform {

// The size of the desktop the window system's toolkit opens its first
// window on (its display 0), asked of the X server on a connection of its
// own: the primary output's current mode (turned with the output), else
// the first output in use, else the default screen's size where the server
// has no RandR 1.3. False when no X server answers.
//
// Threads: any, once XInitThreads has run (Window::PrepareProcess).
bool AskX11DesktopSize(int32_t& width, int32_t& height);
// The same on a connection the caller keeps.
bool AskX11DesktopSize(_XDisplay* display, int32_t& width, int32_t& height);

} // namespace platform
