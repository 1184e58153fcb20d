#pragma once

#include "platform/WindowPresenter.h"

namespace platform {

class Window;

// The presenter of the program's window: the framebuffer is the window's
// own pixel memory where the window keeps one in the frame's layout
// (presented by rectangles without a copy), otherwise a buffer of the
// window's client size presented through Window::Present; the pointer
// position relative to the window; the window's clipboard.
//
// Threads: GUI thread only (the window's thread).
class CWindowFramePresenter : public IWindowPresenter {
public:
    CWindowFramePresenter(Window& window, int32_t width, int32_t height);

    SurfaceView GetFramebuffer() override
    {
        TakeUpSize();
        return m_windowPixels.IsValid() ? m_windowPixels : m_framebuffer.View();
    }
    bool FramebufferReady() const override { return !m_pending; }
    void Resize(int32_t width, int32_t height) override;
    void Present(const PixelRect* rects, size_t count) override;
    void BeginFramebufferWrite() override;
    bool GetPointerPosition(int32_t& x, int32_t& y) override;
    std::u16string GetClipboardText() override;
    bool SetClipboardText(const std::u16string& text) override;

private:
    // The size asked for at construction, taken up at the first use: the
    // window may still be opening while the program makes its objects.
    void TakeUpSize()
    {
        if (m_pending)
            Resize(m_pendingWidth, m_pendingHeight);
    }

    Window& m_window;
    bool m_pending = true;
    int32_t m_pendingWidth = 0, m_pendingHeight = 0;
    SurfaceView m_windowPixels; // the window's own; empty when m_framebuffer serves
    CSurface32 m_framebuffer;
};

} // namespace platform
