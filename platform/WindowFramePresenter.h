#pragma once

#include "platform/WindowPresenter.h"

namespace platform {

class Window;

// The presenter of the program's window: a framebuffer of the window's
// client size, presented through Window::Present by rectangles; the
// pointer position relative to the window; the window's clipboard.
//
// Threads: GUI thread only (the window's thread).
class CWindowFramePresenter : public IWindowPresenter {
public:
    CWindowFramePresenter(Window& window, int32_t width, int32_t height);

    SurfaceView GetFramebuffer() override { return m_framebuffer.View(); }
    void Resize(int32_t width, int32_t height) override { m_framebuffer.Resize(width, height); }
    void Present(const PixelRect* rects, size_t count) override;
    bool GetPointerPosition(int32_t& x, int32_t& y) override;
    std::u16string GetClipboardText() override;
    bool SetClipboardText(const std::u16string& text) override;

private:
    Window& m_window;
    CSurface32 m_framebuffer;
};

} // namespace platform
