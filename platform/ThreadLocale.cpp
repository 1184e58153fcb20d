#include "platform/ThreadLocale.h"

#include <locale.h>

namespace platform {

void UseClassicLocaleOnThisThread()
{
    // One locale object for every thread, made once and kept.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (classic != static_cast<locale_t>(0))
        uselocale(classic);
}

} // namespace platform
