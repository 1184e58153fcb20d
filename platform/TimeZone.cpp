#include "platform/TimeZone.h"

#include <ctime>

namespace platform {

namespace {

// The zone's offset in effect at `time`, seconds east of UTC.
int64_t OffsetAt(std::time_t time)
{
    std::tm local{};
    if (!localtime_r(&time, &local))
        return 0;
    return static_cast<int64_t>(local.tm_gmtoff);
}

} // namespace

int64_t StandardUtcOffsetSeconds(int64_t time)
{
    tzset();
    std::tm local{};
    const std::time_t now = static_cast<std::time_t>(time);
    if (!localtime_r(&now, &local))
        return 0;
    // Daylight saving only ever adds to the standard offset, in either
    // hemisphere: the smaller of the midwinter and midsummer offsets is the
    // standard one.
    std::tm january{};
    january.tm_year = local.tm_year;
    january.tm_mday = 1;
    january.tm_hour = 12;
    january.tm_isdst = -1;
    std::tm july = january;
    july.tm_mon = 6;
    const int64_t winter = OffsetAt(std::mktime(&january));
    const int64_t summer = OffsetAt(std::mktime(&july));
    return winter < summer ? winter : summer;
}

} // namespace platform
