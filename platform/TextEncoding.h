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

// File names are the file system's bytes, not always UTF-8. A name travels
// through the program's UTF-16 text losslessly: each byte that does not
// belong to a valid UTF-8 sequence becomes the lone low surrogate
// U+DC00 + byte (U+DC80..U+DCFF, which valid UTF-8 never yields), and
// returns as that byte. Text drawing shows such a unit as U+FFFD.
void NameBytesToUtf16(const std::string& bytes, std::u16string& out); // never fails
// UTF-16 to UTF-8 as Utf16ToUtf8, except that an escaped byte (a lone
// U+DC80..U+DCFF) becomes that byte again; false for any other lone
// surrogate.
bool Utf16ToNameBytes(const std::u16string& text, std::string& out);
// True for a unit that stands for a byte of a name that is not UTF-8.
inline bool IsEscapedNameByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

} // namespace platform
