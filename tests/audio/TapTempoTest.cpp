// Tap tempo on an injected millisecond clock: the range the first interval
// chooses, the folding of later intervals into it, the mean of the last ten
// values and the time-out after five beats.
#include "audio/TapTempo.h"

#include "core/Task.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t g_now = 0;

class TapTempoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetTaskList().SetOwnerToCurrentThread();
        platform::SetMillisecondSourceForTesting([] { return g_now; });
    }
    void TearDown() override { platform::SetMillisecondSourceForTesting(nullptr); }
    // Taps at `start`, then after each interval in turn.
    static void TapAt(CTapTempoControl& tap, uint32_t start, const std::vector<uint32_t>& intervals)
    {
        g_now = start;
        tap.Tap();
        for (uint32_t interval : intervals) {
            g_now += interval;
            tap.Tap();
        }
    }
};

TEST_F(TapTempoTest, TempoFromTheThirdTapAsATable)
{
    struct Case {
        const char* what;
        uint32_t start;
        std::vector<uint32_t> intervals;
        double tempo;
        double upper, lower;
    };
    const std::vector<Case> cases = {
        {"taps 500 ms apart", 1000, {500, 500}, 120.0, 750.0, 375.0},
        {"two taps choose the range only", 1000, {500}, 0.0, 750.0, 375.0},
        {"a first 300 ms, then 1000 ms taps fold to 500", 1000, {300, 1000, 1000}, 120.0, 500.0, 250.0},
        {"a first 700 ms: range 500..1000, 300 doubles to 600", 1000, {700, 300}, 100.0, 1000.0, 500.0},
        {"an interval on the lower bound doubles", 1000, {700, 500}, 60.0, 1000.0, 500.0},
        {"a first 900 ms: range 750..1500, 4000 halves to 1000", 1000, {900, 4000}, 60.0, 1500.0, 750.0},
        {"the clock wraps between taps", 0xFFFFFF00u, {500, 500, 500}, 120.0, 750.0, 375.0},
        {"mean of two values", 1000, {500, 500, 600}, (120.0 + 100.0) / 2.0, 750.0, 375.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTapTempoControl tap;
        TapAt(tap, c.start, c.intervals);
        EXPECT_NEAR(tap.MeasuredTempo(), c.tempo, 1e-4);
        EXPECT_EQ(tap.GetUpperInterval(), c.upper);
        EXPECT_EQ(tap.GetLowerInterval(), c.lower);
    }
}

TEST_F(TapTempoTest, TheEleventhValueReplacesTheOldest)
{
    CTapTempoControl tap;
    // Ten values of 100 BPM (600 ms, range 500..1000), then one of 550 ms.
    TapAt(tap, 1000, {600, 600, 600, 600, 600, 600, 600, 600, 600, 600, 600});
    EXPECT_NEAR(tap.MeasuredTempo(), 100.0, 1e-4);
    EXPECT_EQ(tap.GetTapCount(), 10);
    g_now += 550;
    tap.Tap();
    EXPECT_NEAR(tap.MeasuredTempo(), (9 * 100.0 + 60000.0 / 550.0) / 10.0, 1e-4);
}

TEST_F(TapTempoTest, FiveBeatsWithoutATapEndTheMeasurementButTwoTapsNeverTimeOut)
{
    CTapTempoControl two;
    TapAt(two, 1000, {500});
    g_now += 1000000;
    two.Run();
    EXPECT_EQ(two.GetTapState(), 2); // no tempo: no time-out
    EXPECT_GT(two.GetPriority(g_now), 0.0f);

    CTapTempoControl tap;
    TapAt(tap, 1000, {500, 500}); // 120 BPM: five beats are 2500 ms
    g_now += 2500;
    tap.Run();
    EXPECT_EQ(tap.GetTapState(), 2);
    g_now += 1;
    tap.Run();
    EXPECT_EQ(tap.GetTapState(), 0);
    EXPECT_EQ(tap.GetPriority(g_now), 0.0f);
    EXPECT_FALSE(tap.IsActive());
    // The next tap starts anew.
    tap.Tap();
    EXPECT_EQ(tap.GetTapState(), 1);
    EXPECT_EQ(tap.MeasuredTempo(), 0.0);
}

} // namespace
