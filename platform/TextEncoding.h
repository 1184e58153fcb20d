#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-16 <-> UTF-8, strict: false (and an empty result) for lone
// surrogates, truncated or overlong sequences and code points past
// U+10FFFF. The one codec every layer uses.
namespace platform {

bool Utf16ToUtf8(const std::u16string& text, std::string& out);
// Decodes the UTF-8 sequence at bytes[i] (of `size`) into `codePoint` and
// moves `i` past it; false for a malformed, truncated, overlong or
// surrogate sequence (then `i` is unchanged).
bool DecodeUtf8(const unsigned char* bytes, size_t size, size_t& i, uint32_t& codePoint);
// Appends one code point as UTF-16 (a surrogate pair past U+FFFF).
void AppendUtf16(std::u16string& out, uint32_t codePoint);
// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);
bool Utf8ToUtf16(const std::string& text, std::u16string& out);

} // namespace platform
