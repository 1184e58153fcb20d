// The deck views of the real program on a private X server: the track
// overview seeks deck 0 when clicked or dragged (not while the deck is in
// absolute timecode mode), so does the track search knob, and the virtual
// deck turns while the deck plays.
// Positions come from the program's layout dump (TARVEX_DUMP_LAYOUT,
// refreshed on SIGUSR1), pixels from ImageMagick's screenshot of the root
// window. The preview runs on its fallback clock (no sound output), so the
// deck moves in real time.
#include "tests/app/ProgramScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr double kLength = 120.0; // seconds
constexpr double kTolerance = 0.01 * kLength;

using Clock = std::chrono::steady_clock;

TEST(ProgramOverview, TheOverviewAndSearchKnobSeekThePlayingDeckUnlessInAbsoluteModeAndThePlatterTurns)
{
    REQUIRE_TOOL("Xvfb");
    REQUIRE_TOOL("xdotool");
    REQUIRE_TOOL("import");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string track = (dir.Path() / "noise.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth",
                                       std::to_string(int(kLength)), "pinknoise", "gain", "-12"})
                  .status,
              0);
    ProgramScreen program(1280, 800);
    ASSERT_TRUE(StartWithDeckPlaying(program, track)) << program.Log();
    ASSERT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) > 0.3; }, 30s))
        << "deck 0 plays" << program.Log();
    const Rect strip = program.Get("Buffer Overview A");
    ASSERT_GT(strip.Width(), 200) << program.Log();

    // The position a seek to `fraction` of the song reads in a dump taken
    // after it: the fraction plus the play time since the seek.
    // The pointer's last move may reach the program after a dump asked for
    // at once, so dumps are taken until the position arrives (or 5 s pass).
    auto expectSeekedTo = [&](double fraction, Clock::time_point seekTime, const char* what) {
        const double target = fraction * kLength;
        XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) >= target - kTolerance; }, 5s);
        const double since = std::chrono::duration<double>(Clock::now() - seekTime).count();
        EXPECT_GE(program.DeckPosition(0), target - kTolerance) << what;
        EXPECT_LE(program.DeckPosition(0), target + since + kTolerance) << what;
    };
    auto xAt = [&](double fraction) { return strip.left + int(std::lround(fraction * strip.Width())); };

    // A click at half the strip: half the song.
    auto seekTime = Clock::now();
    program.Click(xAt(0.5), strip.CenterY());
    expectSeekedTo(0.5, seekTime, "click at 50 %");

    // A drag: every move while the button is held seeks.
    program.Xdotool({"mousemove", std::to_string(xAt(0.2)), std::to_string(strip.CenterY()), "mousedown",
                  "1"});
    for (double f : {0.25, 0.3, 0.35, 0.4}) {
        seekTime = Clock::now();
        program.Xdotool({"mousemove", std::to_string(xAt(f)), std::to_string(strip.CenterY())});
    }
    expectSeekedTo(0.4, seekTime, "dragged to 40 %");
    for (double f : {0.5, 0.6, 0.7}) {
        seekTime = Clock::now();
        program.Xdotool({"mousemove", std::to_string(xAt(f)), std::to_string(strip.CenterY())});
    }
    expectSeekedTo(0.7, seekTime, "dragged on to 70 %");
    program.Xdotool({"mouseup", "1"});

    // Absolute mode: the timecode places the deck, the overview does not.
    program.Click(program.Get("Absolute Mode Button A"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(program.Refresh());
    const double before = program.DeckPosition(0);
    program.Click(xAt(0.1), strip.CenterY());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(program.Refresh());
    EXPECT_GE(program.DeckPosition(0), before - 0.05) << "no seek in absolute mode";
    EXPECT_GT(program.DeckPosition(0), 0.1 * kLength + 10.0);

    // Internal mode again: the overview seeks.
    program.Click(program.Get("Internal Mode Button A"));
    std::this_thread::sleep_for(300ms);
    seekTime = Clock::now();
    program.Click(xAt(0.1), strip.CenterY());
    expectSeekedTo(0.1, seekTime, "click at 10 % in internal mode");

    // The virtual deck of the playing deck: a second later the stripe has
    // turned (inside the band) and the progress band has grown.
    const Rect pad = program.Get("Pad A");
    ASSERT_GT(pad.Width(), 40);
    const auto first = PixelsOf(program.Shot(), pad);
    std::this_thread::sleep_for(1s);
    const auto second = PixelsOf(program.Shot(), pad);
    ASSERT_EQ(first.size(), second.size());
    ASSERT_FALSE(first.empty());
    const int w = pad.Width(), h = pad.bottom - pad.top;
    const double radius = std::min(w, h) / 2.0;
    int discChanges = 0, bandChanges = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0);
            const bool changed = first[size_t(y * w + x)] != second[size_t(y * w + x)];
            if (d > 10.0 && d < radius - 12.0)
                discChanges += changed;
            else if (d > radius - 9.0 && d < radius - 2.0)
                bandChanges += changed;
        }
    EXPECT_GT(discChanges, 20) << "the stripe turns";
    EXPECT_GT(bandChanges, 0) << "the band grows";

    // The track search knob under the platter: turned all the way up it
    // seeks to the end, turned back down through its low values to the start.
    const Rect knob = program.Get("Track Search Slider A");
    ASSERT_GT(knob.Width(), 5);
    auto turn = [&](int dy) {
        program.Xdotool({"mousemove", std::to_string(knob.CenterX()), std::to_string(knob.CenterY()),
                      "mousedown", "1"});
        for (int i = 1; i <= 10; ++i)
            program.Xdotool({"mousemove", std::to_string(knob.CenterX()),
                          std::to_string(knob.CenterY() + dy * i / 10)});
        program.Xdotool({"mouseup", "1"});
    };
    turn(-380);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) > 0.95 * kLength; }, 5s))
        << "knob up: " << program.DeckPosition(0);
    turn(380);
    EXPECT_TRUE(XvfbSession::WaitFor([&] { return program.Refresh() && program.DeckPosition(0) < 0.1 * kLength; }, 5s))
        << "knob down: " << program.DeckPosition(0);
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

} // namespace
