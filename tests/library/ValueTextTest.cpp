#include "library/songs/ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// What the C library prints for the value with no decimals.
std::string Printed(double value)
{
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

// A value rounded to a whole number reads as printf's "%.0f" prints it:
// ties to the even neighbour, the sign of a negative value that rounds to
// 0, every size up to where doubles hold no fraction and past it.
TEST(ValueText, AWholeNumberReadsAsTheCLibraryPrintsIt)
{
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, 124.5, 125.5,
                                  -0.3, 0.3, 89.999, 170.0049, 1e15 + 0.5, 4503599627370495.5, 4503599627370496.0,
                                  -4503599627370495.5, 9007199254740993.0, 1e300, -1e300,
                                  std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min()};
    std::mt19937_64 random(97);
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 60) - 4);
        const double value = (static_cast<double>(random() % 2000001) / 1000000.0 - 1.0) * scale;
        values.push_back(value);
        values.push_back(std::floor(value) + 0.5); // a tie
    }
    for (double value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Narrow(valuetext::FormatFixed(value, 0)), Printed(value));
    }
    EXPECT_EQ(Narrow(valuetext::FormatFixed(std::numeric_limits<double>::infinity(), 0)), "inf");
}

} // namespace
