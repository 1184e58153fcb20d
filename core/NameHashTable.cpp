/*
 * Hashes a name two ways: a masked 10-bit bucket number, and the standard library's hash in full
 * width.
 */
#include "core/NameHashTable.h"

uint32_t NameHashKey(std::u16string_view text)
{
    constexpr uint32_t kMask = kNameHashBucketCount - 1;
    uint32_t h = 0;
    for (char16_t c : text)
        h = (((h << 1) | ((h >> 9) & 1)) ^ static_cast<uint32_t>(c)) & kMask;
    return h;
}

size_t NameTableHash(std::u16string_view text)
{
    return std::hash<std::u16string_view>()(text);
}
