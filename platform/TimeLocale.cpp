/*
 * Formats and parses dates in a locale object of its own, so the process's global locale is
 * neither read nor changed while that object exists. Current() keeps one such object per thread
 * and rebuilds it when the environment's choice differs. If no locale could be made, formatting
 * and parsing fall back to the plain C functions and the format getters return empty strings.
 */
#include "platform/TimeLocale.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {
locale_t AsLocale(void* locale) { return static_cast<locale_t>(locale); }
} // namespace

TimeLocale::TimeLocale()
{
    locale_t made = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!made)
        made = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    m_locale = made;
}

const TimeLocale& TimeLocale::Current()
{
    struct Kept {
        std::string choice;
        std::unique_ptr<TimeLocale> locale;
    };
    thread_local Kept kept;
    std::string choice;
    // The key marks a set variable with '=' and an unset one with '-', so unset and empty differ,
    // and the zero byte keeps neighbouring values apart. With only LANG=C set it is "-", "-", "-",
    // "=C", each ended by a zero byte.
    for (const char* name : {"LC_ALL", "LC_TIME", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        choice += value ? '=' : '-';
        if (value)
            choice += value;
        choice += '\0';
    }
    if (!kept.locale || choice != kept.choice) {
        // Replacing the object frees the previous one, which ends references from earlier calls.
        // The key is stored afterwards, so if construction throws, the next call tries again.
        kept.locale = std::make_unique<TimeLocale>();
        kept.choice = std::move(choice);
    }
    return *kept.locale;
}

TimeLocale::~TimeLocale()
{
    if (m_locale)
        freelocale(AsLocale(m_locale));
}

std::string TimeLocale::ShortDateFormat() const { return m_locale ? nl_langinfo_l(D_FMT, AsLocale(m_locale)) : ""; }

std::string TimeLocale::TimeFormat() const { return m_locale ? nl_langinfo_l(T_FMT, AsLocale(m_locale)) : ""; }

std::string TimeLocale::Format(const std::string& format, const std::tm& fields) const
{
    char text[128]; // the text buffer the callers have always had
    // A result that does not fit gives length 0, so the buffer's contents are then never read.
    const size_t length = m_locale ? strftime_l(text, sizeof text, format.c_str(), &fields, AsLocale(m_locale))
                                   : std::strftime(text, sizeof text, format.c_str(), &fields);
    return std::string(text, length);
}

const char* TimeLocale::Parse(const char* text, const std::string& format, std::tm& fields) const
{
    return m_locale ? strptime_l(text, format.c_str(), &fields, AsLocale(m_locale))
                    : strptime(text, format.c_str(), &fields);
}

} // namespace platform
