// ID3v2 frame ids as the numbers the tag reader and writer compare: four
// characters in version 2.3 and 2.4 tags, three in version 2.2 tags.
#pragma once

#include <cstdint>

constexpr uint32_t Id4(const char* s)
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint8_t(s[3]);
}

constexpr uint32_t Id3(const char* s)
{
    return (uint32_t(uint8_t(s[0])) << 16) | (uint32_t(uint8_t(s[1])) << 8) | uint8_t(s[2]);
}
