#pragma once

#include <string>

// The texts of the deck info display's readouts, each bounded in length
// whatever value it is given (no value overflows an int on the way).

// A play time in seconds as "MM:SS.T" (tenths rounded half up). With
// `signedTime` a time below -0.05 s gets a leading "-"; otherwise the
// magnitude is shown.
std::string FormatPlayTime(double seconds, bool signedTime);

// A value as a fraction: 1 or more its whole part ("3"), 0 "0", otherwise
// "1/n" with n the whole part of 1 / value (at most 9999 either way), or
// "1" when n is 1. Not a number reads "0".
std::string FormatFraction(double value);

// A ratio as a signed percentage with two decimals ("+12.50"); a value
// within 0.00005 of 0 reads "0.00".
std::string FormatPercent(double value);
