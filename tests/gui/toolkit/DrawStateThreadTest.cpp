// A thread that draws into a surface of its own (as the album art thread
// scales a picture) while the GUI thread draws into another: each thread
// has its own current context and colours, so neither draws into the
// other's surface or in the other's colour.
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

constexpr int32_t kSide = 16;

// Every pixel of the surface is `pixel`.
bool FilledWith(CGUISurface& surface, uint32_t pixel)
{
    const uint32_t* pixels = surface.GetPixels();
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x)
            if ((pixels[y * surface.GetStride() + x] & 0xFFFFFFu) != pixel)
                return false;
    return true;
}

// Draws `rounds` times into the surface in the colour; false when the
// thread's current context or colour was ever another than its own.
bool DrawRounds(CGUISurface& surface, const SRGB& colour, int rounds)
{
    bool own = true;
    CDrawContext* const before = GetCurrentDrawContext();
    const CBigRect whole(0, kSide, 0, kSide);
    for (int i = 0; i < rounds; ++i) {
        surface.BeginDraw();
        SetDrawColor(colour);
        FillRectCurrentColor(whole);
        const SRGB now = GetDrawColor();
        own = own && GetCurrentDrawContext() == surface.GetContext() && now.r == colour.r && now.g == colour.g &&
              now.b == colour.b;
        surface.EndDraw();
    }
    return own && GetCurrentDrawContext() == before;
}

TEST(DrawStateThread, AThreadDrawingIntoItsOwnSurfaceKeepsItsOwnContextAndColour)
{
    CGUISurface gui(CBigRect(0, kSide, 0, kSide));
    CGUISurface art(CBigRect(0, kSide, 0, kSide));
    std::atomic<bool> artOwn{false};
    std::thread worker([&] { artOwn = DrawRounds(art, SRGB{0, 0, 255}, 2000); });
    const bool guiOwn = DrawRounds(gui, SRGB{255, 0, 0}, 2000);
    worker.join();
    EXPECT_TRUE(guiOwn);
    EXPECT_TRUE(artOwn.load());
    EXPECT_TRUE(FilledWith(gui, 0xFF0000u));
    EXPECT_TRUE(FilledWith(art, 0x0000FFu));
}

} // namespace
