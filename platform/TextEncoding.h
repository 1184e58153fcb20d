#pragma once

#include <cstdint>
#include <string>

// UTF-16 <-> UTF-8, strict: false (and an empty result) for lone
// surrogates, truncated or overlong sequences and code points past
// U+10FFFF. The one codec every layer uses.
namespace platform {

bool Utf16ToUtf8(const std::u16string& text, std::string& out);
// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);
bool Utf8ToUtf16(const std::string& text, std::u16string& out);

} // namespace platform
