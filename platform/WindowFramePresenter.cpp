#include "platform/WindowFramePresenter.h"

#include "platform/Window.h"

#include <SDL.h>

namespace platform {

CWindowFramePresenter::CWindowFramePresenter(Window& window, int32_t width, int32_t height) : m_window(window)
{
    m_framebuffer.Resize(width, height);
}

void CWindowFramePresenter::Present(const PixelRect* rects, size_t count)
{
    const SurfaceView view = m_framebuffer.View();
    if (!view.IsValid() || rects == nullptr || count == 0)
        return;
    m_window.Present(view.pixels, view.width, view.height, view.stride, rects, count);
}

bool CWindowFramePresenter::GetPointerPosition(int32_t& x, int32_t& y)
{
    // The mouse state is relative to the window that has the mouse focus,
    // which is ours when the pointer is over it.
    if (SDL_GetMouseFocus() == nullptr)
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
