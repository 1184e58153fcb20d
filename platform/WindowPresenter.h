#pragma once

#include "platform/Surface32.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The window's side of drawing: a persistent framebuffer of the window's
// size (the toolkit's window context draws into it) that is shown on the
// screen rectangle by rectangle, the pointer position in window
// coordinates, and the clipboard text.
//
// Threads: every call is made on the GUI thread.
namespace platform {

class IWindowPresenter {
public:
    virtual ~IWindowPresenter() = default;

    // The framebuffer, window-sized and kept between frames; empty while
    // the window has no size. Valid until the next Resize.
    virtual SurfaceView GetFramebuffer() = 0;
    // False until the framebuffer is taken up, at its first use or the
    // first Resize: asking for it may wait for the window's opening (see
    // Window::BeginOpening).
    virtual bool FramebufferReady() const { return true; }
    // New window size; the framebuffer is made anew. What it holds until
    // drawn depends on the presenter (cleared, or the window's last picture).
    virtual void Resize(int32_t width, int32_t height) = 0;
    // Shows these rectangles of the framebuffer on the screen. The screen
    // may read them after the call returns: BeginFramebufferWrite comes
    // before the framebuffer is written again.
    virtual void Present(const PixelRect* rects, size_t count) = 0;
    // Before writing into the framebuffer: returns once the screen has
    // read what was presented from it.
    virtual void BeginFramebufferWrite() {}
    // The pointer in window coordinates; false when it is not known.
    virtual bool GetPointerPosition(int32_t& x, int32_t& y) = 0;
    virtual std::u16string GetClipboardText() = 0;
    virtual bool SetClipboardText(const std::u16string& text) = 0;
};

// A presenter without a window: the "screen" is a second buffer that
// Present copies into. Tests and tools read what reached the screen.
class CMemoryWindowPresenter : public IWindowPresenter {
public:
    CMemoryWindowPresenter(int32_t width = 0, int32_t height = 0) { Resize(width, height); }

    SurfaceView GetFramebuffer() override { return m_framebuffer.View(); }
    void Resize(int32_t width, int32_t height) override;
    void Present(const PixelRect* rects, size_t count) override;
    bool GetPointerPosition(int32_t& x, int32_t& y) override;
    std::u16string GetClipboardText() override { return m_clipboard; }
    bool SetClipboardText(const std::u16string& text) override
    {
        m_clipboard = text;
        return true;
    }

    // What has been presented so far.
    SurfaceView GetScreen() { return m_screen.View(); }
    uint32_t ScreenPixel(int32_t x, int32_t y) const { return m_screen.At(x, y); }
    // Every rectangle presented, in order, since the last ClearPresented.
    const std::vector<PixelRect>& Presented() const { return m_presented; }
    void ClearPresented() { m_presented.clear(); }
    void SetPointerPosition(int32_t x, int32_t y)
    {
        m_pointerX = x;
        m_pointerY = y;
        m_pointerKnown = true;
    }

private:
    CSurface32 m_framebuffer;
    CSurface32 m_screen;
    std::vector<PixelRect> m_presented;
    std::u16string m_clipboard;
    int32_t m_pointerX = 0;
    int32_t m_pointerY = 0;
    bool m_pointerKnown = false;
};

} // namespace platform
