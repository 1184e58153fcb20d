// The history panel in the running program under Xvfb: the HISTORY button
// opens it, START begins a live session, and Export with the playlist
// service chosen puts up the warning: 400 x 175 pixels, centred, four lines
// of text with one empty line before the last; Enter answers yes with the
// "ask again" flag (1 with the box off), a press outside answers no.

#include "tests/app/HistoryPanelSteps.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kPopupWidth = 400, kPopupHeight = 175;

// Whether a row band of the popup holds pixels unlike the box's own colour
// (text), across the inside of the box.
bool BandHasInk(const Screenshot& shot, int left, int top, int fromY, int toY, uint32_t panel)
{
    for (int y = top + fromY; y < top + toY; ++y)
        for (int x = left + 4; x < left + kPopupWidth - 4; ++x)
            if (shot.At(x, y) != panel)
                return true;
    return false;
}

} // namespace

TEST(HistoryPanelProgram, ExportToTheServiceAsksFirstInA400By175BoxAnsweredByEnterOrAPressOutside)
{
    REQUIRE_SCREEN_TOOLS();
    ProgramScreen screen(kWidth, kHeight);
    const std::filesystem::path library = screen.Session().Home() / "library";
    std::filesystem::create_directories(library);
    const std::map<std::string, std::string> env = {{"TARVEX_LIBRARY_ROOT", library.string()},
                                                    {"TARVEX_TRACE_MESSAGES", screen.TracePath().string()}};
    ASSERT_TRUE(screen.Start(env)) << screen.Log();
    ASSERT_TRUE(historysteps::OpenWithNewSession(screen)) << screen.Log() << screen.Trace();

    // The session's row (under today's period row) chosen: Export shows.
    const int left = (kWidth - kPopupWidth) / 2, top = (kHeight - kPopupHeight) / 2;
    ASSERT_TRUE(historysteps::OpenSubmitWarning(screen)) << screen.Log();

    // The box: a white 2-pixel frame exactly around 400 x 175 at the centre.
    Screenshot shot;
    ASSERT_TRUE(screen.WaitForPixel(left + 1, top + 1, [](uint32_t p) { return p == 0xFFFFFF; }, &shot));
    EXPECT_EQ(shot.At(left, top + 80), 0xFFFFFFu);
    EXPECT_EQ(shot.At(left + kPopupWidth - 1, top + 80), 0xFFFFFFu);
    EXPECT_EQ(shot.At(left + 200, top + kPopupHeight - 1), 0xFFFFFFu);
    const uint32_t panel = shot.At(left + 3, top + 3);
    EXPECT_NE(panel, 0xFFFFFFu);
    EXPECT_NE(shot.At(left + kPopupWidth, top + 80), 0xFFFFFFu) << "the frame ends at 400 pixels";
    // Lines from a sixth of the height less 8, 17 pixels apart, one empty
    // line before the fourth.
    const int first = kPopupHeight / 6 - 8;
    for (int line : {0, 1, 2, 4})
        EXPECT_TRUE(BandHasInk(shot, left, top, first + 17 * line + 2, first + 17 * line + 14, panel)) << line;
    EXPECT_FALSE(BandHasInk(shot, left, top, first + 17 * 3 + 2, first + 17 * 3 + 14, panel));

    // A press outside answers no.
    screen.Click(20, kHeight - 20);
    ASSERT_TRUE(screen.WaitForTrace("bus kSubmitVoDorizPopupNo data 1")) << screen.Trace();

    // Enter answers yes, the box off: 1.
    ASSERT_TRUE(historysteps::OpenSubmitWarning(screen)) << screen.Log();
    screen.Key("Return");
    ASSERT_TRUE(screen.WaitForTrace("bus kSubmitVoDorizPopupYes data 1")) << screen.Trace();
    EXPECT_EQ(screen.Stop(), 0) << screen.Log();
}
