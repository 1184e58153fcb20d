#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// XdndSource: offers files dragged out of the program's window to other X
// programs by the XDND protocol (version 5). It keeps its own connection to
// the X server and its own unmapped source window, which owns the drag
// selection, so the window's toolkit never sees the protocol's traffic.
//
// While a drag runs, each pointer motion looks for the XDND-aware window
// under the pointer (the program's own window does not count: its drags
// stay inside), sends it the enter, position and leave messages, and notes
// whether it accepts. The release drops on a window that accepted and
// leaves any other; the target then asks for the data: `text/uri-list`
// (each path as a percent-encoded file:// URI, lines ended by CR LF) or the
// private type, which holds only the drag's opaque id as decimal text.
//
// Threads: GUI thread only. Pump() answers the other program; the window's
// loop calls it whenever ConnectionFd() is readable.
namespace platform {

class XdndSource {
public:
    // The private type: the drag id of a drag that came from this program.
    static constexpr const char* kPrivateType = "application/x-tarvex-drag-id";

    // On the display named (null: $DISPLAY); `ownWindow` is the program's
    // window, never taken for a target. Null without an X display.
    static std::unique_ptr<XdndSource> Create(const char* displayName, unsigned long ownWindow);
    virtual ~XdndSource() = default;

    // A new drag of these paths (UTF-8, absolute) with the drag's id; a
    // drag still running is left first. Nothing starts without paths.
    virtual void Begin(const std::vector<std::string>& paths, uint64_t dragId) = 0;
    // The pointer moved while the button is held.
    virtual void Motion() = 0;
    // The button was released: true when the data was dropped on another
    // program's window (which then fetches it through Pump).
    virtual bool Release() = 0;
    // Whether the pointer is over another program's XDND-aware window now.
    virtual bool OverForeignWindow() const = 0;
    virtual bool Dragging() const = 0;
    // Answers what arrived on the connection; never blocks.
    virtual void Pump() = 0;
    virtual int ConnectionFd() const = 0;
};

// The URI list of the paths: "file://" and the path percent-escaped
// (EscapePathForUrl) per line, each line ended by CR LF.
std::string UriListOf(const std::vector<std::string>& paths);

} // namespace platform
