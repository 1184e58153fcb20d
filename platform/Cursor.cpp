/*
 * Remembers the wanted cursor shape and applies it through SDL once video runs. The shape is
 * stored before the window wait and video check, so GetCursorShape reports it even when nothing
 * could be drawn.
 */
#include "platform/Cursor.h"

#include "platform/Window.h"

#include <SDL.h>

namespace platform {

namespace {

ECursorShape g_shape = ECursorShape::kArrow;

SDL_Cursor* SystemCursor(ECursorShape shape)
{
    static SDL_Cursor* arrow = nullptr;
    static SDL_Cursor* resize = nullptr;
    // The reference picks the cache slot; a failed creation leaves it null, so the next request
    // tries again.
    SDL_Cursor*& slot = shape == ECursorShape::kResizeWestEast ? resize : arrow;
    if (!slot)
        slot = SDL_CreateSystemCursor(shape == ECursorShape::kResizeWestEast ? SDL_SYSTEM_CURSOR_SIZEWE
                                                                             : SDL_SYSTEM_CURSOR_ARROW);
    return slot;
}

} // namespace

void SetCursorShape(ECursorShape shape)
{
    if (shape == g_shape)
        return;
    g_shape = shape;
    Window::AwaitOpening();
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    if (SDL_Cursor* cursor = SystemCursor(shape))
        SDL_SetCursor(cursor);
}

ECursorShape GetCursorShape() { return g_shape; }

} // namespace platform
