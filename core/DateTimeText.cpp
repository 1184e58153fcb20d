/*
 * Converts between seconds since 1970 and text, either in the user's locale formats or in a fixed
 * year-month-day form. Formatting first splits the time into local calendar fields; parsing fills
 * such fields and has mktime turn them back into seconds. Failure shows differently by function: a
 * marker text, an empty text, 0 or no value.
 */
#include "core/DateTimeText.h"

#include "core/TextConversion.h"
#include "platform/FileStatus.h"
#include "platform/TimeLocale.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

// Returned by the locale formatters for a time that LocalFields refuses, such as a negative one.
const char16_t kNotImplemented[] = u"NOT IMPLEMENTED";

// The user's time locale, its text as program text.
class UserTimeLocale {
public:
    std::string ShortDateFormat() const { return m_locale.ShortDateFormat(); }
    std::string TimeFormat() const { return m_locale.TimeFormat(); }

    std::u16string Format(const std::string& format, const std::tm& fields) const
    {
        const std::string bytes = m_locale.Format(format, fields);
        std::u16string wide = Utf8ToWide(bytes);
        // Bytes that give no text as UTF-8 are read as Latin-1, where each byte maps to one
        // character.
        return wide.empty() ? Latin1ToWide(bytes) : wide;
    }

    // Returns the point in text where parsing stopped, or null on failure; ParseDateText uses it
    // to find leftover characters.
    const char* Parse(const char* text, const std::string& format, std::tm& fields) const
    {
        return m_locale.Parse(text, format, fields);
    }

private:
    const platform::TimeLocale& m_locale = platform::TimeLocale::Current();
};

std::string ShortDateFormat(const UserTimeLocale& locale)
{
    const std::string format = locale.ShortDateFormat();
    // Without a fallback, an empty locale format would produce an empty date.
    return format.empty() ? "%m/%d/%y" : format;
}

std::string TimeFormat(const UserTimeLocale& locale)
{
    const std::string format = locale.TimeFormat();
    return format.empty() ? "%H:%M:%S" : format;
}

bool LocalFields(int64_t time, std::tm& fields)
{
    // The upper bound matters where time_t is narrower than 64 bits: the cast below would
    // otherwise change the value.
    if (time < 0 || time > static_cast<int64_t>(std::numeric_limits<std::time_t>::max()))
        return false;
    const std::time_t t = static_cast<std::time_t>(time);
    return localtime_r(&t, &fields) != nullptr;
}

int64_t Now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

// Rewrites a format rather than a finished text, so that the locale's order and its AM/PM mark
// survive.
std::string TimeFormatWithoutSeconds(const std::string& timeFormat)
{
    // Expand the composite conversions first.
    std::string format;
    for (size_t i = 0; i < timeFormat.size(); ++i) {
        if (timeFormat[i] == '%' && i + 1 < timeFormat.size()) {
            const char c = timeFormat[i + 1];
            // These composites contain seconds without spelling out %S, so the search below would
            // miss them.
            if (c == 'T') { format += "%H:%M:%S"; ++i; continue; }
            if (c == 'r') { format += "%I:%M:%S %p"; ++i; continue; }
            if (c == 'X') { format += "%H:%M:%S"; ++i; continue; }
            // Other conversions are copied as a pair, so the second '%' of "%%T" is not taken for
            // the start of %T.
            format += timeFormat[i];
            format += c;
            ++i;
            continue;
        }
        format += timeFormat[i];
    }
    const size_t seconds = format.find("%S");
    if (seconds == std::string::npos)
        return format;
    size_t begin = seconds;
    size_t end = seconds + 2;
    // The separator before the seconds (":" or "."), and any unit text
    // after them up to the next blank or conversion.
    if (begin > 0 && (format[begin - 1] == ':' || format[begin - 1] == '.'))
        --begin;
    while (end < format.size() && format[end] != ' ' && format[end] != '%')
        ++end;
    // "%H:%M:%S %p" loses ":%S" and becomes "%H:%M %p"; "%Hh%Mm%Ss" loses "%Ss" and becomes
    // "%Hh%Mm".
    return format.substr(0, begin) + format.substr(end);
}

std::u16string FormatDateText(int64_t time)
{
    std::tm fields {};
    if (!LocalFields(time, fields))
        return kNotImplemented;
    UserTimeLocale locale;
    return locale.Format(ShortDateFormat(locale), fields);
}

std::u16string FormatTimeText(int64_t time)
{
    std::tm fields {};
    if (!LocalFields(time, fields))
        return kNotImplemented;
    UserTimeLocale locale;
    return locale.Format(TimeFormat(locale), fields);
}

std::u16string FormatDateTimeText(int64_t time)
{
    std::tm fields {};
    if (!LocalFields(time, fields))
        return kNotImplemented;
    UserTimeLocale locale;
    std::u16string text = locale.Format(ShortDateFormat(locale), fields);
    const std::u16string clock = locale.Format(TimeFormat(locale), fields);
    // An empty clock text adds no trailing blank to the date.
    if (!clock.empty())
        text += u" " + clock;
    return text;
}

std::u16string GetCurrentDateTimeText()
{
    return FormatDateTimeText(Now());
}

std::u16string GetCurrentDateText()
{
    return FormatDateText(Now());
}

std::u16string GetCurrentTimeText()
{
    std::tm fields {};
    if (!LocalFields(Now(), fields))
        return kNotImplemented;
    // The fallback format is chosen before the seconds are cut, so it loses them too.
    UserTimeLocale locale;
    return locale.Format(TimeFormatWithoutSeconds(TimeFormat(locale)), fields);
}

// Gives local midnight of the date, or 0 when the text is empty, too long or not a date in the
// user's short format.
int64_t ParseDateText(const std::u16string& text)
{
    if (text.empty() || text.size() > 127)
        return 0;
    const std::string bytes = WideToUtf8(text);
    if (bytes.empty())
        return 0;
    UserTimeLocale locale;
    std::tm fields {};
    const std::string format = ShortDateFormat(locale);
    const char* end = locale.Parse(bytes.c_str(), format, fields);
    if (!end)
        return 0;
    // Trailing blanks and tabs are accepted; anything else after the date refuses the text.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return 0; // more than a date
    fields.tm_hour = 0;
    fields.tm_min = 0;
    fields.tm_sec = 0;
    // A negative value lets mktime work out whether summer time applies; 0 would put midnight of a
    // summer date an hour off.
    fields.tm_isdst = -1;
    const std::time_t t = mktime(&fields);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

std::u16string FormatIsoDateText(int64_t time)
{
    std::tm fields {};
    if (!LocalFields(time, fields))
        return std::u16string();
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so the fields 124, 1, 9 give "2024-02-09".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    return Utf8ToWide(text);
}

std::optional<int64_t> ParseIsoDateText(const std::u16string& text)
{
    // Exactly four digits, '-', two digits, '-', two digits.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    int numbers[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8};
    const size_t lengths[3] = {4, 2, 2};
    for (int n = 0; n < 3; ++n) {
        for (size_t i = 0; i < lengths[n]; ++i) {
            const char16_t c = text[starts[n] + i];
            if (c < u'0' || c > u'9')
                return std::nullopt;
            // Builds each number digit by digit: "2024" goes 2, 20, 202, 2024. The starts skip the
            // hyphens.
            numbers[n] = numbers[n] * 10 + (c - u'0');
        }
    }
    const int year = numbers[0], month = numbers[1], day = numbers[2];
    // A coarse check that lets day 31 through for every month; the month's real length is tested
    // after mktime.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    std::tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_isdst = -1; // the zone's rule for that day
    // mktime rewrites the fields as a real date: 2023-02-29 comes back as 1 March, so the
    // comparison below sees day 1 instead of 29.
    const std::time_t t = mktime(&fields);
    // A day the month does not have (31 April) moves on: refused.
    if (t == static_cast<std::time_t>(-1) || fields.tm_mday != day || fields.tm_mon != month - 1)
        return std::nullopt;
    return static_cast<int64_t>(t);
}

// An empty path gives 0 without asking the file system.
int64_t GetFileModificationTime(const std::u16string& path)
{
    // The time as the file system keeps it: seconds since 1970 in UTC, with
    // no shift by the local time zone.
    return path.empty() ? 0 : platform::ModificationTime(WideToUtf8(path));
}
