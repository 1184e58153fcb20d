#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The program's one window. Stands in for the frame window, its view and the
// window timer: one borderless window, input translated to the program's key
// codes and modifier word (platform/KeyCodes.h), files dropped from other
// programs, the clipboard, and a tick every `tickPeriod` milliseconds.
//
// Threads: everything runs on the thread that calls Run() (the GUI thread);
// ticks are raised by that thread's own loop, never by a timer thread.
// RequestClose() is the only call other threads (and signal handlers) make.
namespace platform {

struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;  // exclusive
    int32_t bottom = 0; // exclusive
};

// What the window reports, in the order events arrive. Coordinates are in
// window pixels; key codes are the program's (KeyCodeFromUsbUsage).
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void OnTick() = 0;
    virtual void OnMouseDown(int32_t x, int32_t y, bool rightButton, bool doubleClick) = 0;
    virtual void OnMouseUp(int32_t x, int32_t y, bool rightButton) = 0;
    virtual void OnMouseMove(int32_t x, int32_t y) = 0;
    virtual void OnWheel(int32_t x, int32_t y, int32_t delta) = 0;
    // A sideways wheel step (tilt wheel, touchpad): positive to the right.
    virtual void OnHorizontalWheel(int32_t x, int32_t y, int32_t delta) { (void)x, (void)y, (void)delta; }
    virtual void OnKeyDown(uint32_t keyCode, char16_t character, bool repeat) = 0;
    virtual void OnKeyUp(uint32_t keyCode) = 0;
    virtual void OnCharacter(char16_t character) = 0;
    virtual void OnFilesDropped(const std::vector<std::u16string>& paths) = 0;
    // A drag from another program is over the window at the point (each
    // position its source reports), or has left the window without a drop.
    // During OnFilesDropped, GetPointerPosition gives the drop's point.
    virtual void OnDragOver(int32_t x, int32_t y) { (void)x, (void)y; }
    virtual void OnDragLeave() {}
    // forced: the session or a signal (SIGTERM, SIGINT) ends the program;
    // otherwise the user asked the window to close.
    virtual void OnCloseRequest(bool forced) = 0;
    virtual void OnFocus(bool gained) = 0;
    virtual void OnResize(int32_t width, int32_t height) = 0;
    virtual void OnExpose() = 0;
    // The window system maximised, minimised or restored the window (also
    // after the program's own request).
    enum class State { kMaximised, kMinimised, kRestored };
    virtual void OnWindowState(State state) { (void)state; }
};

class Window {
public:
    virtual ~Window() = default;

    // Prepares the process for the window system; call first in main, while
    // the process has no other thread (it may set an environment variable).
    // With no session bus to reach and no launcher that could start one,
    // the display's helpers are told there is none, so opening the display
    // starts no program in search of one.
    static void PrepareProcess();

    // Size of the desktop the window opens on; false when no display.
    static bool GetDesktopSize(int32_t& width, int32_t& height);
    // The same size asked of the X server on a connection of its own: an
    // opening (BeginOpening) asks it first and this waits for that answer
    // only. False when no X server answers or the window may open
    // elsewhere (another SDL video driver asked for, a Wayland session):
    // GetDesktopSize then tells.
    static bool AskDisplayServerForDesktopSize(int32_t& width, int32_t& height);

    // A hidden window of the given client size; null when no display.
    static std::unique_ptr<Window> Create(const std::string& title, int32_t width, int32_t height);
    // The same window, made on a thread of its own while the caller goes
    // on: the window system's set-up takes tens of milliseconds. The
    // window's first use, and any other call that needs the window system,
    // waits for it; Opened() then tells whether it was made. Made at once
    // (as Create, null when no display) where the set-up would start the
    // session bus's launcher.
    static std::unique_ptr<Window> BeginOpening(const std::string& title, int32_t width, int32_t height);
    // Returns once an opening begun has ended (for the window system's
    // calls outside a window).
    static void AwaitOpening();

    // False when the window could not be made (after its opening).
    virtual bool Opened() const { return true; }

    virtual void SetMinimumSize(int32_t width, int32_t height) = 0;
    virtual void ShowMaximised() = 0;
    // Back from maximised to the minimum size, centred on the desktop.
    virtual void Restore() = 0;
    virtual void Minimise() = 0;
    virtual void GetClientSize(int32_t& width, int32_t& height) const = 0;
    // Shows or hides the caption and border the window system draws.
    virtual void SetCaptionShown(bool shown) = 0;

    // Runs the event loop until Quit(); OnTick every `tickPeriod` ms.
    virtual void Run(WindowEvents& events, uint32_t tickPeriod) = 0;
    virtual void SetTickPeriod(uint32_t tickPeriod) = 0;
    virtual void Quit() = 0;

    // Copies the given rectangles of a 0xAARRGGBB frame (top-down rows,
    // stride in pixels) to the window. What GetOwnPixels gave is not valid
    // after this.
    virtual void Present(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                         const PixelRect* rects, size_t count) = 0;

    // The window's own pixel memory, when it keeps one in the frame's layout
    // (0xAARRGGBB, top-down rows, stride in pixels) of at least width x
    // height: a frame drawn into it reaches the screen by PresentOwnPixels,
    // without a copy. False when it keeps none such (frames then go through
    // Present). The memory stays the window's: it is valid until this is
    // asked again or Present is called, and shows what was drawn last;
    // after the window's size changed it must be asked for again.
    virtual bool GetOwnPixels(int32_t width, int32_t height, uint32_t*& pixels, int32_t& stride)
    {
        (void)width, (void)height, (void)pixels, (void)stride;
        return false;
    }
    // Shows these rectangles of the window's own pixels. It may return
    // before the window system has read them: AwaitOwnPixels comes before
    // the pixels are written again.
    virtual void PresentOwnPixels(const PixelRect* rects, size_t count) { (void)rects, (void)count; }
    // Returns once the window system has read what PresentOwnPixels sent,
    // so that writing the own pixels changes nothing on its way to the
    // screen.
    virtual void AwaitOwnPixels() {}

    // The modifier word from the keyboard state now (right button included).
    virtual uint16_t CurrentModifiers() const = 0;

    virtual bool SetClipboardText(const std::u16string& text) = 0;
    virtual std::u16string GetClipboardText() = 0;

    virtual void CaptureMouse(bool capture) = 0;
    // Where the pointer is over the window, in window pixels; false when it
    // is not over the window or the window cannot tell.
    virtual bool GetPointerPosition(int32_t& x, int32_t& y) const
    {
        (void)x, (void)y;
        return false;
    }
    virtual void KeepDisplayAwake(bool awake) = 0;

    // Files dragged out of the window, from a press that is still held:
    // until the release, the pointer over another program's window offers
    // them there (and is reported to the events as outside this window,
    // at (-1, -1)); a release there drops them. The drag id is all that
    // tells the program's own drags apart. False when the window system
    // offers no such drag (only X11 does; under Wayland only through
    // XWayland).
    virtual bool BeginFileDrag(const std::vector<std::u16string>& paths, uint64_t dragId)
    {
        (void)paths, (void)dragId;
        return false;
    }
};

// A close request from any thread or from a signal handler (SIGTERM,
// SIGINT): the running loop delivers OnCloseRequest on the GUI thread.
void RequestWindowClose();

// Work arrived for the GUI thread (a posted message, a queued controller
// value): a loop that idles at its slow tick ticks now. Any thread; on the
// audio thread it only sets a flag (the loop sees it at its next tick).
//
// The loop idles after about a quarter second in which nothing arrived, was
// woken or was drawn: it then ticks every 100 ms instead of every tick period,
// and returns to the tick period on the first input, wake-up or drawing.
void WakeWindowLoop();

// A modal message box with an OK button; blocks the calling (GUI) thread
// until dismissed. Its text is also written to the standard error log.
void ShowMessageBox(const std::string& title, const std::string& text);

// The box is shown by a child process forked from this one, which inherits
// every lock another thread holds at that moment and never sees it released.
// A thread started early in the run names here how to wait for its end: each
// box waits for all of them first. Any thread.
void FinishBeforeMessageBoxes(void (*finish)());

} // namespace platform
