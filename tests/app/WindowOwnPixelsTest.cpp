// The window's own pixels on a real X server: what the X window shows
// (ImageMagick's screenshot of the root window) after frames written into
// them and presented rectangle by rectangle.
#include "platform/Window.h"
#include "tests/app/ProgramScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

void Fill(uint32_t* pixels, int32_t stride, uint32_t color)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[static_cast<size_t>(y) * stride + x] = color;
}

bool Inside(const platform::PixelRect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Counts the window's pixels on the screen that are not `inside` within
// one of the rectangles and `outside` elsewhere.
int Mismatches(const Screenshot& shot, const std::vector<platform::PixelRect>& rects, uint32_t inside,
               uint32_t outside)
{
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool in = false;
            for (const platform::PixelRect& r : rects)
                in = in || Inside(r, x, y);
            wrong += shot.At(x, y) != ((in ? inside : outside) & 0xFFFFFF);
        }
    return wrong;
}

} // namespace

TEST(WindowOwnPixels, OnlyThePresentedRectanglesOfAFrameReachTheScreen)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("import");
    // The screen is the window's size: the window covers it from (0, 0).
    ProgramScreen screen(kWidth, kHeight);
    ASSERT_TRUE(screen.Session().Running());
    ::setenv("DISPLAY", screen.Session().Display().c_str(), 1);
    {
        auto window = platform::Window::Create("Own pixels test", kWidth, kHeight);
        ASSERT_NE(window, nullptr);
        window->ShowMaximised();
        int32_t width = 0, height = 0;
        window->GetClientSize(width, height);
        ASSERT_EQ(width, kWidth);
        ASSERT_EQ(height, kHeight);
        uint32_t* pixels = nullptr;
        int32_t stride = 0;
        ASSERT_TRUE(window->GetOwnPixels(kWidth, kHeight, pixels, stride));
        ASSERT_GE(stride, kWidth);

        const uint32_t first = 0xFF2040C0, second = 0xFFE07010, third = 0xFF10A050;
        const platform::PixelRect all{0, 0, kWidth, kHeight};
        window->AwaitOwnPixels();
        Fill(pixels, stride, first);
        window->PresentOwnPixels(&all, 1);
        window->AwaitOwnPixels();
        EXPECT_EQ(Mismatches(screen.Shot(), {all}, first, first), 0);

        // A frame with every pixel changed, of which two rectangles are
        // presented, one reaching past the window.
        const std::vector<platform::PixelRect> some = {{10, 20, 110, 70},
                                                       {kWidth - 50, kHeight - 40, kWidth + 100, kHeight + 100}};
        window->AwaitOwnPixels();
        Fill(pixels, stride, second);
        window->PresentOwnPixels(some.data(), some.size());
        window->AwaitOwnPixels();
        EXPECT_EQ(Mismatches(screen.Shot(), some, second, first), 0);

        // What is written after the wait and not presented stays off the
        // screen; presenting it later shows it.
        Fill(pixels, stride, third);
        EXPECT_EQ(Mismatches(screen.Shot(), some, second, first), 0);
        window->PresentOwnPixels(&all, 1);
        window->AwaitOwnPixels();
        EXPECT_EQ(Mismatches(screen.Shot(), {all}, third, third), 0);
    }
    ::unsetenv("DISPLAY");
}
