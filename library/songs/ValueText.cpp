/*
 * Converts numbers to UTF-16 text and back, and compares and lower-cases NUL-terminated UTF-16
 * texts, without asking the process locale. The writers let std::to_chars fill a stack buffer with
 * ASCII and pass it to Widen; the readers skip blanks and take the sign themselves before reading
 * digits. Lower-casing maps one unit to one unit, so a text keeps its length.
 */
#include "library/songs/ValueText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace valuetext {

namespace {

// The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended where char
// is signed.
std::u16string Widen(const char* text, size_t length)
{
    std::u16string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return out;
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

} // namespace

size_t Length(const char16_t* text)
{
    if (text == nullptr)
        return 0;
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

bool SameText(const char16_t* a, const char16_t* b)
{
    // Testing only a for the end is enough: if b ends first, its NUL differs from the unit in a
    // and the loop stops.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

std::u16string FormatInteger(int64_t value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Widen(buffer, static_cast<size_t>(result.ptr - buffer));
}

std::u16string FormatFixed(double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 17)
        decimals = 17;
    // A whole number below 2^52 (a rounded tempo): rounded here as to_chars
    // rounds (to the nearest, a tie to the even one), with the sign of a
    // negative value that rounds to 0 kept, as to_chars writes it.
    if (decimals == 0 && std::fabs(value) < 4503599627370496.0) {
        // 2.5 has floor 2 and fraction 0.5, and as 2 is even it stays 2; 3.5 goes up to 4; -2.5
        // has the odd floor -3 and becomes -2.
        double whole = std::floor(value);
        const double fraction = value - whole; // exact below 2^52
        if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
            whole += 1.0;
        char digits[24];
        char* end = digits;
        // The sign is taken from value, not from whole: -0.4 has floor -1 and fraction 0.6, so
        // whole becomes 0 and the text is "-0".
        if (std::signbit(value))
            *end++ = '-';
        end = std::to_chars(end, digits + sizeof digits, static_cast<int64_t>(std::fabs(whole))).ptr;
        return Widen(digits, static_cast<size_t>(end - digits));
    }
    // Large enough for any double in fixed notation (up to 309 digits).
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return u"0";
    return Widen(buffer, static_cast<size_t>(result.ptr - buffer));
}

int32_t ParseInteger(const char16_t* text)
{
    if (text == nullptr)
        return 0;
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == u'-' || *text == u'+') {
        negative = *text == u'-';
        ++text;
    }
    // The clamp is 2147483648, one past INT32_MAX, so that -2147483648 is read exactly; a positive
    // value is cut to 2147483647 after the sign is applied.
    int64_t value = 0;
    while (*text >= u'0' && *text <= u'9') {
        value = value * 10 + (*text - u'0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1; // saturate, keep reading digits
        ++text;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

double ParseReal(const char16_t* text)
{
    if (text == nullptr)
        return 0.0;
    while (IsBlank(*text))
        ++text;
    // Copy the ASCII prefix that can belong to a number.
    char buffer[128];
    size_t n = 0;
    bool negative = false;
    // from_chars accepts no leading plus, so the sign is consumed here and applied to the result
    // at the end.
    if (*text == u'-' || *text == u'+') {
        negative = *text == u'-';
        ++text;
    }
    while (n + 1 < sizeof buffer) {
        const char16_t c = *text;
        if ((c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' || c == u'-') {
            buffer[n++] = static_cast<char>(c);
            ++text;
        } else {
            break;
        }
    }
    buffer[n] = 0;
    double value = 0.0;
    auto result = std::from_chars(buffer, buffer + n, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow; strtod would give
        // +-HUGE_VAL or 0. Keep 0 for underflow, saturate for overflow.
        const char* p = buffer;
        // With at most 127 characters only an exponent can push the number out of range, so the
        // character after the e decides: 1e999 gives infinity, 1e-999 gives 0.
        bool bigExponent = false;
        for (; p < buffer + n; ++p)
            if (*p == 'e' || *p == 'E')
                bigExponent = p[1] != '-';
        value = bigExponent ? HUGE_VAL : 0.0;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

char16_t ToLower(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    // Capitals are even here and their small letters the next odd unit, so setting the low bit
    // changes capitals alone: 0x100 becomes 0x101.
    if (c >= 0x100 && c <= 0x137)
        return static_cast<char16_t>(c | 1);
    // The parity is reversed in this run: the odd 0x139 becomes 0x13A, and even units stay.
    if (c >= 0x139 && c <= 0x148)
        return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c >= 0x14A && c <= 0x177)
        return static_cast<char16_t>(c | 1);
    if (c == 0x178)
        return 0xFF;
    if (c == 0x179 || c == 0x17B || c == 0x17D)
        return static_cast<char16_t>(c + 1);
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x410 && c <= 0x42F)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    return c;
}

std::u16string ToLowerCopy(const char16_t* text)
{
    std::u16string out;
    if (text == nullptr)
        return out;
    out.reserve(Length(text));
    for (; *text != 0; ++text)
        out += ToLower(*text);
    return out;
}

} // namespace valuetext
