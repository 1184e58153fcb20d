/*
 * Reads and checks the small pieces of text found in MIDI mapping documents: vocabulary words,
 * decimal numbers, ratios, names and the XML as a whole. ParseMIDIMappingText applies its limits
 * before the XML parser runs, and ScanMIDIRatio hands both halves of its text to ScanMIDIDecimal.
 * No function keeps state between calls.
 */
#include "control/MIDIMappingText.h"

#include "core/XmlNesting.h"

#include <tinyxml.h>

#include <cstring>

const char* const kMIDIEventTypeNames[kMIDIEventTypeCount] = {
    "Note Off", "Note On", "Aftertouch", "Control Change", "Program Change", "Channel Pressure", "Pitch Wheel"};

int IndexOfMIDIName(const char* text, const char* const* names, int count)
{
    if (!text)
        return -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(text, names[i]) == 0)
            return i;
    return -1;
}

bool IsMIDIOutputElementName(const std::string& name)
{
    return name == "Display" || name == "OutputRate" || name == "DisplayOutputRate" || name == "Output";
}

bool ParseMIDIMappingText(const std::string& text, TiXmlDocument& document)
{
    if (text.size() > kMaxMIDIMappingBytes || !XmlNestingWithin(text, kMaxMIDIMappingDepth))
        return false;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error() && document.RootElement();
}

bool ScanMIDIDecimal(const char* text, int32_t& value)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit value cannot overflow on long input. The bound
        // is one above INT32_MAX to let "-2147483648" through; the same digits without the sign
        // are refused below.
        if (magnitude > int64_t(INT32_MAX) + 1)
            return false; // out of range: no number
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

bool IsSafeMIDIMappingName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    // The explicit length 3 keeps the NUL in the search set; without it the literal would end
    // there.
    return name.find_first_of(std::u16string(u"/\\\0", 3)) == std::u16string::npos;
}

bool ScanMIDIRatio(const char* text, int32_t& first, int32_t& second)
{
    if (!text)
        return false;
    const char* colon = std::strchr(text, ':');
    if (!colon)
        return false;
    const std::string head(text, colon);
    // The first number may already be stored when the second fails: "5:x" writes 5 and returns
    // false.
    return ScanMIDIDecimal(head.c_str(), first) && ScanMIDIDecimal(colon + 1, second);
}

