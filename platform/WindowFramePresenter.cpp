#include "platform/WindowFramePresenter.h"

#include "platform/Window.h"

#include <SDL.h>

namespace platform {

CWindowFramePresenter::CWindowFramePresenter(Window& window, int32_t width, int32_t height)
    : m_window(window), m_pendingWidth(width), m_pendingHeight(height)
{
}

void CWindowFramePresenter::Resize(int32_t width, int32_t height)
{
    m_pending = false;
    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    if (width > 0 && height > 0 && m_window.GetOwnPixels(width, height, pixels, stride)) {
        m_windowPixels = SurfaceView{pixels, width, height, stride};
        m_framebuffer.Resize(0, 0);
        return;
    }
    m_windowPixels = SurfaceView{};
    m_framebuffer.Resize(width, height);
    // The next copy to the window writes it whole.
    m_framebuffer.PrepareWholeWrite();
}

void CWindowFramePresenter::Present(const PixelRect* rects, size_t count)
{
    if (rects == nullptr || count == 0)
        return;
    TakeUpSize();
    if (m_windowPixels.IsValid()) {
        m_window.PresentOwnPixels(rects, count);
        return;
    }
    const SurfaceView view = m_framebuffer.View();
    if (view.IsValid())
        m_window.Present(view.pixels, view.width, view.height, view.stride, rects, count);
}

void CWindowFramePresenter::BeginFramebufferWrite()
{
    TakeUpSize();
    if (m_windowPixels.IsValid())
        m_window.AwaitOwnPixels();
}

bool CWindowFramePresenter::GetPointerPosition(int32_t& x, int32_t& y)
{
    // The mouse state is relative to the window that has the mouse focus,
    // which is ours when the pointer is over it (once it is open).
    if (!m_window.Opened() || SDL_GetMouseFocus() == nullptr)
        return false;
    int mouseX = 0, mouseY = 0;
    SDL_GetMouseState(&mouseX, &mouseY);
    x = mouseX;
    y = mouseY;
    return true;
}

std::u16string CWindowFramePresenter::GetClipboardText() { return m_window.GetClipboardText(); }

bool CWindowFramePresenter::SetClipboardText(const std::u16string& text) { return m_window.SetClipboardText(text); }

} // namespace platform
