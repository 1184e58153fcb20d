#include "formats/LengthText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct LengthCase {
    double seconds;
    const char16_t* text;
};

// One song shows one length text whichever reader filled its record.
TEST(LengthText, TableOfEdgeCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const LengthCase cases[] = {
        {0.0, u"00:00.00"},
        {185.25, u"03:05.25"},
        {210.0, u"03:30.00"},
        {59.994, u"00:59.99"},
        {59.995, u"00:59.99"},   // 59.995 is stored just below ...995
        {59.999, u"00:60.00"},   // minutes truncated, seconds rounded within the minute
        {119.995, u"01:59.99"},  // the remainder is rounded to single precision first
        {60.0, u"01:00.00"},
        {3600.0, u"60:00.00"},   // an hour is sixty minutes: no hour field
        {3725.5, u"62:05.50"},
        {36000.5, u"600:00.50"},
        {10000000.0 / 44100.0, u"03:46.76"},
        {-0.0, u"00:00.00"},
        {-1.0, u"00:00.00"},     // a negative length reads as none
        {nan, u"00:00.00"},
        {inf, u"00:00.00"},
        {-inf, u"00:00.00"},
        {1e300, u"2147483647:00.00"}, // the minutes stop at the largest int
    };
    for (const LengthCase& c : cases)
        EXPECT_EQ(FormatLengthText(c.seconds), std::u16string(c.text)) << c.seconds;
}

} // namespace
