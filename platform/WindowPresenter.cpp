/*
 * An in-memory presenter: drawing goes into one buffer, and Present copies the named rectangles
 * into a second buffer standing for the screen, so whatever was drawn but not presented stays
 * absent there.
 */
#include "platform/WindowPresenter.h"

#include "platform/Blit.h"

namespace platform {

void CMemoryWindowPresenter::Resize(int32_t width, int32_t height)
{
    m_framebuffer.Resize(width, height);
    m_framebuffer.PrepareWholeWrite();
    m_screen.Resize(width, height);
}

void CMemoryWindowPresenter::Present(const PixelRect* rects, size_t count)
{
    const SurfaceView source = m_framebuffer.View();
    const SurfaceView screen = m_screen.View();
    for (size_t i = 0; i < count; ++i) {
        const PixelRect& r = rects[i];
        // Recorded as passed in, before the cut to the screen: on a 100 wide screen, a rectangle
        // from 90 to 120 is logged whole but copied only up to 100.
        m_presented.push_back(r);
        const PixelRect visible = IntersectRects(r, screen.Bounds());
        CopyRect(screen, nullptr, visible.left, visible.top, static_cast<int32_t>(RectWidth(visible)),
                 static_cast<int32_t>(RectHeight(visible)), source, visible.left, visible.top);
    }
}

bool CMemoryWindowPresenter::GetPointerPosition(int32_t& x, int32_t& y)
{
    if (!m_pointerKnown)
        return false;
    x = m_pointerX;
    y = m_pointerY;
    return true;
}

} // namespace platform
