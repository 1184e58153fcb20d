// The window opened on a thread of its own, on a real X server: the
// desktop's size asked of the server on the side is the size the window
// system reports (and xdpyinfo shows), the window that comes out of the
// opening is the one asked for, and a display that cannot be reached
// gives no size.
// Test label: threads (the opening's thread)
#include "platform/Window.h"
#include "tests/app/XvfbSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(WindowOpening, TheDesktopSizeAskedOnTheSideIsTheWindowSystemsAndTheWindowComesAsAsked)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdpyinfo");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    ::setenv("DISPLAY", session.Display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    platform::Window::PrepareProcess();

    auto window = platform::Window::BeginOpening("Opening test", 640, 480);
    ASSERT_NE(window, nullptr);
    // Asked while the window opens.
    int32_t width = 0, height = 0;
    ASSERT_TRUE(platform::Window::AskDisplayServerForDesktopSize(width, height));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 800);
    EXPECT_NE(session.Tool({"xdpyinfo"}).output.find("dimensions:    1280x800 pixels"), std::string::npos);
    int32_t sdlWidth = 0, sdlHeight = 0;
    ASSERT_TRUE(platform::Window::GetDesktopSize(sdlWidth, sdlHeight));
    EXPECT_EQ(sdlWidth, width);
    EXPECT_EQ(sdlHeight, height);

    ASSERT_TRUE(window->Opened());
    window->GetClientSize(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    // Once the window system is up, a window is made at once.
    auto second = platform::Window::BeginOpening("Second opening test", 320, 240);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->Opened());
    second->GetClientSize(width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);

    // Where the window may open elsewhere, or the server is not there,
    // there is no answer on the side.
    ::setenv("SDL_VIDEODRIVER", "wayland", 1);
    EXPECT_FALSE(platform::Window::AskDisplayServerForDesktopSize(width, height));
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_FALSE(platform::Window::AskDisplayServerForDesktopSize(width, height));
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(platform::Window::AskDisplayServerForDesktopSize(width, height));
    ::setenv("DISPLAY", ":4242", 1);
    EXPECT_FALSE(platform::Window::AskDisplayServerForDesktopSize(width, height));
}
