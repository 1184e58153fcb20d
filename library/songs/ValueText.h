#pragma once

#include <cstdint>
#include <string>

// Text forms of library values. Numbers are written and read in the "C"
// form whatever the process locale is (a decimal point, no grouping), since
// they reach files and comparisons (dates and times come from
// core/DateTimeText.h, in the user's locale). Every function is reentrant: results go to the caller's string,
// nothing is kept between calls.
namespace valuetext {

// Length of a NUL-terminated UTF-16 text (0 for null).
size_t Length(const char16_t* text);
// Whether two NUL-terminated UTF-16 texts (neither null) are the same unit
// for unit.
bool SameText(const char16_t* a, const char16_t* b);

// "%d".
std::u16string FormatInteger(int64_t value);
// "%.<decimals>f" in the C locale (decimals 0..17).
std::u16string FormatFixed(double value, int decimals);

// A signed decimal integer: leading blanks skipped, an optional sign, then
// digits up to the first other character; 0 when no digit is found or the
// text is null. Saturates at the 32-bit limits instead of overflowing.
int32_t ParseInteger(const char16_t* text);
// A floating-point number in the C form (leading blanks skipped, optional
// sign, digits, '.', exponent); 0.0 when nothing parses or the text is null.
double ParseReal(const char16_t* text);

// The lower-case form used for sort texts and path look-ups: a fixed table
// (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic), independent of the
// process locale so that sort order never depends on it.
char16_t ToLower(char16_t c);
std::u16string ToLowerCopy(const char16_t* text);

} // namespace valuetext
