/*
 * Converts text between UTF-16 and byte encodings and builds escaped literals. UTF-8 and path
 * conversions hand the work to the platform routines; Latin-1 conversion and quoting walk the
 * string here, taking a valid surrogate pair as one character.
 */
#include "core/TextConversion.h"

#include "platform/TextEncoding.h"

#include <cstdint>
#include <cstdio>

std::string WideToUtf8(const std::u16string& text)
{
    std::string out;
    // On failure, whatever the call left in the string is discarded.
    if (!platform::Utf16ToNameBytes(text, out))
        out.clear();
    return out;
}

std::u16string PathFromBytes(const std::string& bytes)
{
    std::u16string out;
    platform::NameBytesToUtf16(bytes, out);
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
        // An unpaired surrogate skips nothing and becomes its own '?': 0xD83D followed by 'A'
        // gives "?A".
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
    // Unsigned, because a signed char would sign-extend: byte 0xE9 would become 0xFFE9 instead of
    // 0x00E9.
    for (unsigned char c : text)
        out += static_cast<char16_t>(c);
    return out;
}

std::string QuotedLiteral(const std::u16string& text, bool hexControls)
{
    std::string out = "\"";
    char buffer[16];
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins the pair into one code point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
            continue;
        } else if (c < 0x20) {
            std::snprintf(buffer, sizeof buffer, hexControls ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
            out += buffer;
            continue;
        } else if (c == '"' || c == '\\') {
            // Only the backslash is added here; the character itself follows through AppendUtf8
            // below.
            out += '\\';
        }
        platform::AppendUtf8(out, c);
    }
    return out + "\"";
}

std::string JsonQuoted(const std::u16string& text)
{
    return QuotedLiteral(text, false);
}
