/*
 * Copies text to the clipboard and reads it back with a main frame open on a virtual X display.
 */
#include "core/Clipboard.h"
#include "core/MainFrame.h"
#include "tests/app/XvfbSession.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Clipboard, TextRoundTripsThroughTheWindowsClipboard)
{
    REQUIRE_TOOL("Xvfb");
    XvfbSession session(1280, 800);
    ASSERT_TRUE(session.Running());
    ::setenv("DISPLAY", session.Display().c_str(), 1);
    {
        // The inner scope destroys the frame while DISPLAY is still set.
        auto window = platform::Window::Create("Clipboard test", 1024, 700);
        ASSERT_NE(window, nullptr);
        CMainFrame frame(std::move(window));
        // U+1F3B5 needs a surrogate pair, so handling UTF-16 units singly would break the match.
        const std::u16string text = u"Gr\u00FC\u00DFe \u266B \U0001F3B5 \"quoted\"\tand a tab";
        EXPECT_TRUE(CopyTextToClipboard(text));
        EXPECT_EQ(GetClipboardText(), text);
    }
    ::unsetenv("DISPLAY");
}
