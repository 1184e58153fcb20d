#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Date and time texts in the user's locale (LC_ALL, LC_TIME or LANG; the
// C locale when none is installed): short date is the locale's date format
// (%x), time with seconds its time format (%X), time without seconds the
// same with the seconds field left out. Time values are seconds since 1970
// (UTC) as 64-bit integers, shown in local time.
//
// Threads: any thread; nothing is shared between calls (the process-wide
// C locale is never changed).

std::u16string GetCurrentDateTimeText(); // short date, one blank, time with seconds
std::u16string GetCurrentDateText();
std::u16string GetCurrentTimeText(); // without seconds

// "NOT IMPLEMENTED" for a time before 1970 or one that has no local
// calendar date.
std::u16string FormatDateTimeText(int64_t time);
std::u16string FormatDateText(int64_t time);
std::u16string FormatTimeText(int64_t time);

// A date in the locale's short format (date part only) as the time value
// of local midnight of that day; 0 when the text is not such a date.
int64_t ParseDateText(const std::u16string& text);

// The local calendar date of a time as "YYYY-MM-DD", the same in every
// locale; empty for a time before 1970 or without a local date.
std::u16string FormatIsoDateText(int64_t time);
// "YYYY-MM-DD" (nothing else) as the time of local midnight of that day,
// daylight saving honoured; none when the text is not such a date.
std::optional<int64_t> ParseIsoDateText(const std::u16string& text);
// The file's last modification time in seconds since 1970 (UTC); 0 when the
// file or its time cannot be read.
int64_t GetFileModificationTime(const std::u16string& path);

// The locale's time format without its seconds field ("%H:%M:%S" ->
// "%H:%M", "%I:%M:%S %p" -> "%I:%M %p"); exposed for tests.
std::string TimeFormatWithoutSeconds(const std::string& timeFormat);
