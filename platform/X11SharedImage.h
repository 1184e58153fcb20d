#pragma once

#include "platform/Window.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct _XDisplay;

// X11SharedImage: pixel memory shared with the X server (MIT-SHM) in the
// frame's layout (0x..RRGGBB, 32 bits a pixel, top-down rows) and the size
// of a window, whose rectangles are copied onto the window by the server.
//
// Put sends the copies and returns without waiting for the server: the
// server reports the last copy of each Put as done by an event, which the
// window's event loop reads in passing. AwaitRead, called before the
// pixels are written again, returns at once when that report has come and
// asks the server for a reply only when it has not. (Waiting for a reply
// after every Put cost the GUI thread a sleep and a wake each frame.)
//
// The pages come in on a helper thread of the image's own, joined by the
// first AwaitRead (every write to the pixels comes after one) or when the
// image goes.
//
// Threads: the thread that owns the display connection (the GUI thread).
namespace platform {

// Shared memory made ahead for an image, before the window exists: the
// server maps it and reads it once through a connection of its own (the
// server's first read of each page is slow where pages come in lazily, a
// virtual machine), while the window system is still being set up.
class X11SharedPixelsAhead {
public:
    virtual ~X11SharedPixelsAhead() = default;
};

class X11SharedImage {
public:
    // An image of width x height for the window; null when the server does
    // not share memory with this process (no extension, another machine) or
    // the window's pixels are not in the frame's layout. Memory made ahead
    // for the same size is taken up (the server maps it once for both
    // connections, and it has read it already).
    static std::unique_ptr<X11SharedImage> Create(_XDisplay* display, unsigned long window, int32_t width,
                                                  int32_t height,
                                                  std::unique_ptr<X11SharedPixelsAhead> ahead = nullptr);
    // The memory for an image of width x height on the default screen of
    // `display` (a connection of the caller's, which it takes and closes
    // when it goes); null when the server does not share memory with this
    // process.
    static std::unique_ptr<X11SharedPixelsAhead> MakeAhead(_XDisplay* display, int32_t width, int32_t height);
    virtual ~X11SharedImage() = default;

    virtual uint32_t* Pixels() const = 0;
    virtual int32_t Stride() const = 0; // in pixels
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;

    // Copies these rectangles (cut to the image) onto the window.
    virtual void Put(const PixelRect* rects, size_t count) = 0;
    // Returns once the server has read everything Put sent.
    virtual void AwaitRead() = 0;
    // The type of the event by which the server reports a copy done (the
    // window's loop reads it; it tells of nothing else).
    virtual int ReportEventType() const = 0;
};

} // namespace platform
