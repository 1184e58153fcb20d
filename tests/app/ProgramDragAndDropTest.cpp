// Drags between the real program under Xvfb and other X clients: a drag
// from another program highlights the element under its reported position
// and lets go of it when it leaves; library tracks dragged out of the
// window reach another program's drop target as a file list.
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Script(const char* name)
{
    return (testsupport::SourceDir() / "tests" / "app" / "scripts" / name).string();
}

#define REQUIRE_PYTHON_XLIB()                                                                            \
    REQUIRE_TOOL_PRESENT(testsupport::RunCommand({testsupport::SystemPython(), "-c", "import Xlib"}).status == 0, \
                         "python3-xlib")

// A drag from another program hovers over deck B: the drop target under the
// position the drag reports (not the window's centre, where nothing would
// be) is highlighted; when the drag leaves, the highlight goes.
TEST(ProgramDragAndDrop, AForeignDragHighlightsTheTargetUnderItAndLetsGoWhenItLeaves)
{
    REQUIRE_SCREEN_TOOLS();
    REQUIRE_PYTHON_XLIB();
    testsupport::TempDir dir;
    const std::string file = (dir.Path() / "a b.ogg").string();
    std::ofstream(file) << "x";
    ProgramScreen screen(1280, 800);
    ASSERT_TRUE(screen.Start()) << screen.Log();
    ASSERT_TRUE(screen.Has("Deck Target B")) << screen.Log();
    const Rect deckB = screen.Get("Deck Target B");
    EXPECT_EQ(screen.DumpFields("#drophover"), (std::vector<std::string>{"#drophover", "none"}));

    const std::string window = screen.Session().ProgramWindows().front();
    screen.Session().Tool({"xdotool", "mousemove", std::to_string(deckB.CenterX()), std::to_string(deckB.CenterY())});
    const std::string marker = (dir.Path() / "drag").string();
    testsupport::CommandResult result;
    std::thread drag([&] {
        result = screen.Session().Tool({testsupport::SystemPython(), Script("xdnd_drop.py"), "--hover", marker, window, file});
    });
    const bool hovering = XvfbSession::WaitFor([&] { return std::filesystem::exists(marker + ".hover"); }, 20s);
    std::vector<std::string> hover;
    if (hovering)
        XvfbSession::WaitFor([&] { return screen.Refresh() && (hover = screen.DumpFields("#drophover")).size() == 6; },
                             10s);
    std::ofstream(marker + ".go").close();
    drag.join();
    ASSERT_TRUE(hovering) << result.output << screen.Log();
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_EQ(hover.size(), 6u) << (hover.empty() ? "" : hover[1]);
    const int left = std::stoi(hover[2]), top = std::stoi(hover[3]), right = std::stoi(hover[4]),
              bottom = std::stoi(hover[5]);
    EXPECT_TRUE(left <= deckB.CenterX() && deckB.CenterX() < right && top <= deckB.CenterY() &&
                deckB.CenterY() < bottom)
        << hover[1] << " at " << left << "," << top << "-" << right << "," << bottom;
    EXPECT_TRUE(XvfbSession::WaitFor(
        [&] { return screen.Refresh() && screen.DumpFields("#drophover") == std::vector<std::string>{"#drophover", "none"}; },
        10s))
        << "the leave ends the highlight";
}

} // namespace
