/*
 * Formats numbers as short display texts: snprintf fills a 64-byte buffer, cutting anything
 * longer, and Widen turns it into UTF-16.
 */
#include "formats/SongInfoText.h"

#include <cstdio>

namespace {

std::u16string Widen(const char* text)
{
    std::u16string out;
    // The cast keeps bytes above 127 from being sign-extended.
    for (const char* p = text; *p != 0; ++p)
        out.push_back(static_cast<unsigned char>(*p));
    return out;
}

} // namespace

std::u16string FormatBitrateText(double kilobitsPerSecond)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1fkbps", kilobitsPerSecond);
    return Widen(text);
}

std::u16string FormatSizeText(double bytes)
{
    char text[64];
    // The factor is 1 / 1048576, so 5242880 bytes give "5.0MB".
    std::snprintf(text, sizeof text, "%03.1fMB", bytes * 9.5367431640625e-07);
    return Widen(text);
}

std::u16string FormatSampleRateText(double rate)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1fk", rate / 1000.0);
    return Widen(text);
}
