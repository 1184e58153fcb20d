#pragma once

#include <cstdint>

// CMIDIDisplayManager: the base of a controller's text-display manager,
// owned by its output manager. It keeps its own pre-built messages and
// sends the changed ones within the budget it is given.
//
// Threads: RefreshAllLines runs on the GUI thread (the output manager's
// Tick); SendChangedLines, ShowConnected and ShowDisconnected run where the
// output manager flushes (the device thread). Implementations lock what
// both touch.
class CMIDIDisplayManager {
public:
    virtual ~CMIDIDisplayManager() = default;
    virtual void RefreshAllLines() = 0;
    // Sends changed lines, at most `budget` messages unless `force`.
    virtual void SendChangedLines(int32_t budget, bool force) = 0;
    virtual void ShowConnected() {}
    virtual void ShowDisconnected() {}
};
