#pragma once

#include <string>

// The length text every song record shows, whatever its format: whole
// minutes, a colon and the seconds within the minute, "%02d:%05.2f"
// (185.25 s reads "03:05.25"). The minutes are truncated and the seconds
// are the remainder rounded to single precision, so a length just under a
// whole minute reads "00:60.00". A length that is negative, not a number or
// infinite reads "00:00.00"; the minutes stop at the largest int.
//
// Threads: a plain function; any thread.
std::u16string FormatLengthText(double seconds);
