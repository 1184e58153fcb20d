#pragma once

#include <ctime>
#include <string>

// The user's time locale (LC_TIME and LC_CTYPE from the environment; the
// "C" locale when that cannot be made).
//
// Threads: any thread but the audio thread; each object on one thread.
namespace platform {

class TimeLocale {
public:
    TimeLocale();
    ~TimeLocale();
    TimeLocale(const TimeLocale&) = delete;
    TimeLocale& operator=(const TimeLocale&) = delete;

    // This thread's locale as the environment chooses it now: kept from the
    // last call while LC_ALL, LC_TIME, LC_CTYPE and LANG stay the same
    // (making one reads the locale's files, far dearer than the date it
    // formats). Valid until this thread's next call.
    static const TimeLocale& Current();

    // The locale's short date and time formats (strftime conversions);
    // empty when the locale gives none.
    std::string ShortDateFormat() const;
    std::string TimeFormat() const;
    // strftime in the locale, into a 128-byte buffer: the bytes written
    // (empty when the text does not fit).
    std::string Format(const std::string& format, const std::tm& fields) const;
    // strptime in the locale: the first character after the parsed text, or
    // null when the text does not match the format.
    const char* Parse(const char* text, const std::string& format, std::tm& fields) const;

private:
    void* m_locale = nullptr;
};

} // namespace platform
