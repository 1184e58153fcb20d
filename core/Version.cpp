/*
 * Formats the constant version record as a display text and as one plain number, each through a
 * local character buffer.
 */
#include "core/Version.h"

#include <cstdio>
#include <cstdlib>

std::u16string GetVersionText()
{
    char text[96];
    // The precisions pad minor and build to two digits and revision to three: 1, 02, 01, 000 give
    // 10201000.
    std::snprintf(text, sizeof text, "Version %u.%u.%u (%u%.2u%.2u%.3u)", kVersion.major, kVersion.minor, kVersion.build,
                  kVersion.major, kVersion.minor, kVersion.build, kVersion.revision);
    std::u16string wide;
    for (const char* p = text; *p; ++p)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return wide;
}

uint32_t GetVersionNumber()
{
    char text[64];
    std::snprintf(text, sizeof text, "%u%u%u%u", kVersion.major, kVersion.minor, kVersion.build, kVersion.revision);
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}
