// A controller's time-stamped jog wheel through deckrender's "jog" action:
// sox makes a click every 500 ms; one forward revolution of wheel ticks
// (with their time stamps) while the wheel is touched scratches the
// standing deck 1.8 s on, which numpy reads off the clicks of the render.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;

// argv: raw left-channel floats; prints the output time (ms) of every
// click (a sample above 0.1 after at least 20 ms below it).
const char kClicks[] = R"PY(
import sys, numpy as np
y = np.abs(np.fromfile(sys.argv[1], dtype='<f4'))
loud = np.flatnonzero(y > 0.1)
clicks = [k for i, k in enumerate(loud) if i == 0 or k - loud[i - 1] > 882]
print(' '.join('%.4f' % (k / 44.1) for k in clicks))
)PY";

class DeckRenderJog : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL(testsupport::SystemPython());
        REQUIRE_TOOL("sox");
    }
    testsupport::TempDir dir;
};

TEST_F(DeckRenderJog, OneRevolutionOfTheTouchedWheelMovesTheDeck1800Ms)
{
    const std::string track = (dir / "clicks.wav").string();
    const auto made = RunCommand(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", track, "synth", "0.001", "square", "1000", "pad", "0",
         "0.499", "repeat", "39"});
    ASSERT_EQ(made.status, 0) << made.output;

    // The deck stands at 2 s; the wheel is touched and turned one
    // revolution (60 moves of 60 ticks, each with its time stamp, 8 blocks
    // apart), then left; after 400 more blocks the deck plays.
    std::ostringstream script;
    script << "seek 2000; blocks 8; jog 3 touch c0 p0\n";
    int32_t tick = 0, stamp = 0;
    for (int i = 0; i < 60; ++i) {
        tick = (tick + 60) & 127;
        stamp = (stamp + 8000) & 16383;
        script << "jog 3 c" << tick << " p" << stamp << "; blocks 8\n";
    }
    script << "blocks 400; jog 3 untouch; play; wait 1200\n";
    const double playAtMs = (8 + 60 * 8 + 400) * 32 / 44.1;

    const std::string out = (dir / "out.wav").string();
    const auto rendered = RunCommand({testsupport::BinaryDir().string() + "/tools/deckrender", track, out,
                                      "--script", script.str()});
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const std::string left = (dir / "left.f32").string();
    ASSERT_EQ(RunCommand({"sox", out, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", left, "remix", "1"})
                  .status,
              0);
    const std::vector<double> clicks =
        testsupport::RunForNumbers({testsupport::SystemPython(), "-c", kClicks, left});
    std::vector<double> scratched, played;
    for (double t : clicks)
        (t < playAtMs ? scratched : played).push_back(t);
    // The scratch passes the clicks at 2.0 (where it starts), 2.5, 3.0 and
    // 3.5 s and stops short of 4.0 s ...
    EXPECT_EQ(scratched.size(), 4u);
    // ... and the deck plays on from 3.8 s: the 4.0 s click 200 ms after
    // the start, within one block.
    ASSERT_GE(played.size(), 2u);
    const double movedMs = 4000.0 - (played[0] - playAtMs) - 2000.0;
    EXPECT_NEAR(movedMs, 1800.0, 32 / 44.1) << "clicks at " << played[0] << ", " << played[1];
    EXPECT_NEAR(played[1] - played[0], 500.0, 0.1) << "then at normal speed";
}

} // namespace
