/*
 * Clamps a length so that its minutes fit an int, then prints the truncated minutes and the
 * remainder as ASCII text and widens that to UTF-16.
 */
#include "formats/LengthText.h"

#include <climits>
#include <cmath>
#include <cstdio>

std::u16string FormatLengthText(double seconds)
{
    constexpr double kLongest = static_cast<double>(INT_MAX) * 60.0;
    if (!(seconds > 0.0) || std::isinf(seconds)) // NaN, -0 and below, infinity
        seconds = 0.0;
    // Without this cap the cast to int could overflow.
    seconds = std::fmin(seconds, kLongest);
    const int minutes = static_cast<int>(seconds / 60.0);
    const float within = static_cast<float>(std::fmod(seconds, 60.0));
    char text[32]; // at most 10 + 1 + 5 characters
    std::snprintf(text, sizeof text, "%02d:%05.2f", minutes, static_cast<double>(within));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}
