#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Library record files written byte by byte the way another writer (or an
// older version) may have left them: a 4-byte tag, a 4-byte big-endian
// length, the payload; texts as big-endian UTF-16 units.
namespace testsupport {

using RecordBytes = std::vector<unsigned char>;

inline RecordBytes Record(const char* tag, const RecordBytes& payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    RecordBytes out(tag, tag + 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline RecordBytes RecordText(const std::u16string& text)
{
    RecordBytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<unsigned char>(c >> 8));
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

inline RecordBytes RecordText(const std::string& ascii) { return RecordText(std::u16string(ascii.begin(), ascii.end())); }

inline RecordBytes RecordU32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

} // namespace testsupport

inline testsupport::RecordBytes operator+(testsupport::RecordBytes a, const testsupport::RecordBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
