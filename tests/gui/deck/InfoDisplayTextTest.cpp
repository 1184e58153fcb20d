// The readout texts of the deck info display, values near the edges
// included.
#include "gui/deck/InfoDisplayText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(InfoDisplayText, PlayTimes)
{
    struct Case {
        double seconds;
        bool signedTime;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rounding to tenths comes before the split into minutes and the choice of sign. So 599.96
    // carries over to 10:00.0 instead of showing 60 seconds, and -0.04 rounds to zero and loses
    // its minus, while -0.06 keeps it. Huge values stop at 5940 minutes, which is 99 hours, on
    // either side of zero.
    for (const Case& c : {Case{-0.04, true, "00:00.0"}, Case{-0.06, true, "-00:00.1"}, Case{65.3, true, "01:05.3"},
                          Case{599.96, true, "10:00.0"}, Case{-65.3, false, "01:05.3"}, Case{0.0, true, "00:00.0"},
                          Case{1e300, true, "5940:00.0"}, Case{-1e300, true, "-5940:00.0"}, Case{nan, true, "00:00.0"}})
        EXPECT_EQ(FormatPlayTime(c.seconds, c.signedTime), c.text) << c.seconds;
}

TEST(InfoDisplayText, FractionsStayWithinNineCharactersNearZero)
{
    struct Case {
        double value;
        const char* text;
    };
    // Below 1 the text is one over a whole number: 0.7 has the reciprocal 1.43, cut to 1 and shown
    // without a slash. For tiny values the denominator stops at 9999 and carries the sign.
    for (const Case& c : {Case{0.25, "1/4"}, Case{0.7, "1"}, Case{3.9, "3"}, Case{0.0, "0"}, Case{0.5, "1/2"},
                          Case{1e-12, "1/9999"}, Case{-1e-12, "1/-9999"}, Case{std::nan(""), "0"},
                          Case{1e30, "999999999"}}) {
        EXPECT_EQ(FormatFraction(c.value), c.text) << c.value;
        EXPECT_LE(FormatFraction(c.value).size(), 9u);
    }
}

TEST(InfoDisplayText, Percentages)
{
    EXPECT_EQ(FormatPercent(0.0), "0.00");
    // This is 0.004 percent, which rounds to zero and so gets no plus sign.
    EXPECT_EQ(FormatPercent(0.00004), "0.00");
    EXPECT_EQ(FormatPercent(0.125), "+12.50");
    EXPECT_EQ(FormatPercent(-0.08), "-8.00");
}

} // namespace
