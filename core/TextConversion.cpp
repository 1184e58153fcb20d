#include "core/TextConversion.h"

#include "platform/TextEncoding.h"

#include <cstdio>

std::string WideToUtf8(const std::u16string& text)
{
    std::string out;
    if (!platform::Utf16ToUtf8(text, out))
        out.clear();
    return out;
}

std::u16string Utf8ToWide(const std::string& text)
{
    std::u16string out;
    if (!platform::Utf8ToUtf16(text, out))
        out.clear();
    return out;
}

std::string WideToLatin1(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i; // one replacement for the whole pair
        out += c < 0x100 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::u16string Latin1ToWide(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out += static_cast<char16_t>(c);
    return out;
}

std::string JsonQuoted(const std::u16string& text)
{
    const std::string utf8 = WideToUtf8(text);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}
