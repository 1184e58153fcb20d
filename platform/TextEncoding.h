#pragma once

#include <string>

// UTF-16 <-> UTF-8, strict: false (and an empty result) for lone
// surrogates, truncated or overlong sequences and code points past
// U+10FFFF. The one codec every layer uses.
namespace platform {

bool Utf16ToUtf8(const std::u16string& text, std::string& out);
bool Utf8ToUtf16(const std::string& text, std::u16string& out);

} // namespace platform
