/*
 * Converts numbers, dates and times to UTF-16 text, parses numbers back and lowers letter case.
 * Numbers go through to_chars and from_chars, so the decimal point does not depend on the locale,
 * while dates and times go through strftime and follow it. The functions that take a text pointer
 * expect it to end in a zero and treat null as empty text. The parsers report no errors: they read
 * as far as the text makes sense and give 0 when nothing does.
 */
#include "library/ValueText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

namespace valuetext {

namespace {

std::u16string Widen(const char* text, size_t length)
{
    std::u16string out;
    out.reserve(length);
    // The step through unsigned char keeps bytes from 0x80 up from turning into negative values
    // where char is signed.
    for (size_t i = 0; i < length; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    return out;
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Local time of an instant, false when the system cannot convert it.
bool ToLocalTime(int64_t seconds, std::tm& out)
{
    if (seconds < static_cast<int64_t>(LLONG_MIN / 2) || seconds > static_cast<int64_t>(LLONG_MAX / 2))
        return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    // Catches a time_t narrower than 64 bits, where 3000000000 would come back as another number.
    if (static_cast<int64_t>(t) != seconds)
        return false;
    return localtime_r(&t, &out) != nullptr;
}

std::u16string FormatLocal(int64_t seconds, const char* format)
{
    std::tm local{};
    if (!ToLocalTime(seconds, local))
        return u"NOT IMPLEMENTED";
    char buffer[256];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    // strftime returns 0 when the result does not fit the buffer and also when it is empty; both
    // get the fallback text.
    if (n == 0)
        return u"NOT IMPLEMENTED";
    // strftime writes the locale's multibyte text; dates are ASCII in the
    // usual locales, anything else passes through as UTF-8.
    std::u16string out;
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        uint32_t code = c;
        size_t extra = 0;
        // The lead byte tells how many bytes follow and holds the top bits of the code: C3 A9
        // gives 3, then 3 * 64 + 0x29 = 0xE9.
        if (c >= 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        // A sequence cut off at the end of the text becomes one question mark.
        if (extra != 0 && i + extra >= n) {
            out += u'?';
            break;
        }
        for (size_t k = 1; k <= extra; ++k)
            code = (code << 6) | (static_cast<unsigned char>(buffer[i + k]) & 0x3F);
        i += extra + 1;
        // Codes above 0xFFFF need two UTF-16 units: 0x1F600 becomes D83D DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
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
    // With 17 decimals the longest result is a sign, 309 digits, a point and 17 digits, 328
    // characters in all.
    if (decimals > 17)
        decimals = 17;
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
    int64_t value = 0;
    while (*text >= u'0' && *text <= u'9') {
        value = value * 10 + (*text - u'0');
        // The cap is one above INT32_MAX so that -2147483648 can still be reached; a positive
        // value is cut back by one below. It also keeps the multiplication by 10 far from
        // overflowing.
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
    // The sign is taken off here because from_chars does not accept a leading plus.
    if (*text == u'-' || *text == u'+') {
        negative = *text == u'-';
        ++text;
    }
    // One byte stays free for the closing zero, so at most 127 characters are used.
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
    // Reads the longest valid start and ignores the rest: "1.5e" gives 1.5.
    auto result = std::from_chars(buffer, buffer + n, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow; strtod would give
        // +-HUGE_VAL or 0. Keep 0 for underflow, saturate for overflow.
        const char* p = buffer;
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

std::u16string FormatDateTimeText(int64_t seconds)
{
    return FormatLocal(seconds, "%x %X");
}

std::u16string FormatDateText(int64_t seconds)
{
    return FormatLocal(seconds, "%x");
}

std::u16string FormatTimeText(int64_t seconds)
{
    return FormatLocal(seconds, "%X");
}

std::u16string FormatHoursMinutesSeconds(uint32_t seconds)
{
    // Hours do not wrap at a day and may take more than two digits: 3725 gives 01:02:05 and 360000
    // gives 100:00:00.
    const uint32_t hours = seconds / 3600;
    const uint32_t minutes = (seconds / 60) % 60;
    const uint32_t rest = seconds % 60;
    auto two = [](uint32_t v) {
        std::u16string s = FormatInteger(v);
        if (s.size() < 2)
            s.insert(s.begin(), u'0');
        return s;
    };
    return two(hours) + u":" + two(minutes) + u":" + two(rest);
}

// Maps one unit to one unit, so the length of a text never changes. Covers ASCII, Latin, basic
// Greek and Cyrillic by their block layout; other characters come back as they are.
char16_t ToLower(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    // 0xD7 is the multiplication sign, which sits among the capitals.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    // Capitals are even here and their small letters follow, so setting the lowest bit is enough
    // and leaves small letters alone.
    if (c >= 0x100 && c <= 0x137)
        return static_cast<char16_t>(c | 1);
    // In this stretch the capitals are odd, so 0x139 becomes 0x13A.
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
    // These capitals lie 80 below their small letters: 0x401 becomes 0x451.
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
