/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Each direction has one loop, shared
 * by a strict conversion and a file-name conversion and steered by a flag: the name form carries
 * bytes that are not UTF-8 through UTF-16 as low surrogates and back. DecodeUtf8 alone judges byte
 * sequences, so both forms agree on what is valid.
 */
#include "platform/TextEncoding.h"

#include <cstdint>

namespace platform {

void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For U+20AC the three parts are 2, 2 and 0x2C, which gives the bytes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

bool ToUtf8(const std::u16string& text, std::string& out, bool escapedBytes)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false; // lone high surrogate
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A valid pair has already consumed its low half, so a low surrogate met here stands
            // alone. U+DC00 to U+DC7F fail even for names, as ASCII bytes are never escaped.
            if (!escapedBytes || !IsEscapedNameByte(char16_t(c)))
                return false; // lone low surrogate
            out += static_cast<char>(c - 0xDC00);
            continue;
        }
        AppendUtf8(out, c);
    }
    return true;
}

} // namespace

bool Utf16ToUtf8(const std::u16string& text, std::string& out)
{
    return ToUtf8(text, out, false);
}

bool Utf16ToNameBytes(const std::u16string& text, std::string& out)
{
    return ToUtf8(text, out, true);
}

bool DecodeUtf8(const unsigned char* bytes, size_t size, size_t& i, uint32_t& codePoint)
{
    if (i >= size)
        return false;
    uint32_t c = bytes[i];
    int extra;
    // The smallest value that needs this many bytes. It catches overlong forms: C0 80 decodes to
    // 0, below the 0x80 of a two-byte sequence.
    uint32_t minimum;
    if (c < 0x80) { extra = 0; minimum = 0; }
    else if ((c & 0xE0) == 0xC0) { extra = 1; c &= 0x1F; minimum = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; c &= 0x0F; minimum = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; c &= 0x07; minimum = 0x10000; }
    else return false;
    if (size - i <= static_cast<size_t>(extra))
        return false; // truncated sequence
    for (int k = 1; k <= extra; ++k) {
        const uint32_t b = bytes[i + static_cast<size_t>(k)];
        if ((b & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false; // overlong, out of range or a surrogate
    // The results are written only after every check, so a failure leaves i on the offending byte.
    // FromUtf8 relies on this to escape that one byte and go on with the next.
    codePoint = c;
    i += static_cast<size_t>(extra) + 1;
    return true;
}

void AppendUtf16(std::u16string& out, uint32_t c)
{
    if (c >= 0x10000) {
        // U+1F600 leaves 0xF600 here, split into 0x3D and 0x200, which gives D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

namespace {

// UTF-8 to UTF-16; a byte outside a valid sequence fails, or with
// `escapeBytes` becomes its escape unit.
bool FromUtf8(const std::string& text, std::u16string& out, bool escapeBytes)
{
    out.clear();
    // Enough room for the whole result: no byte sequence yields more units than it has bytes.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = 0;
        if (DecodeUtf8(s, text.size(), i, c)) {
            AppendUtf16(out, c);
        } else if (escapeBytes) {
            // The bytes C3 28 become U+DCC3 and then a plain '(', since decoding starts afresh at
            // the second byte.
            out += static_cast<char16_t>(0xDC00 + s[i]); // a byte >= 0x80: ASCII always decodes
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool Utf8ToUtf16(const std::string& text, std::u16string& out)
{
    return FromUtf8(text, out, false);
}

void NameBytesToUtf16(const std::string& bytes, std::u16string& out)
{
    // With escaping on, FromUtf8 has no failing path, so its answer can be dropped.
    FromUtf8(bytes, out, true);
}

} // namespace platform
