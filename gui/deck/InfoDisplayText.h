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

// The auto-loop length in beats: 1 or more its whole part ("4"), below 1
// "1/n" with n the whole part of 1 / beats (at most 9999, so no value near 0
// overflows); 0, a negative length or not a number reads "0".
std::string FormatAutoLoopLength(double beats);

// A whole number after a plus-minus sign ("\u00B1" in UTF-8): "±8".
std::string FormatPlusMinus(double whole);

// A tempo in whole beats per minute: the whole part of speed x tempo
// (the magnitude of the speed), "%d"; limited to 0..999999.
std::string FormatDeckTempo(double speed, double bpm);
