/*
 * Turns the stored bytes of a genre frame into text and compares that text with a song's genre.
 * SetRawFrame supplies the bytes. GetGenreText decodes a copy of them, so the stored bytes stay as
 * read, then resolves escapes or a numeric reference. GenreDiffers builds on that result.
 */
#include "formats/ID3V2GenreFormatter.h"

#include "core/TextConversion.h"
#include "formats/ID3TagHandler.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"

namespace {

// Folds A to Z only; accented and other non-ASCII letters must match exactly.
std::u16string LowerCase(const std::u16string& text)
{
    std::u16string lower = text;
    for (char16_t& c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    }
    return lower;
}

} // namespace

void CID3V2GenreFormatter::SetRawFrame(const uint8_t* bytes, int length)
{
    // Null or empty input leaves the bytes from an earlier call in place.
    if (bytes == nullptr || length <= 0)
        return;
    m_raw.assign(bytes, bytes + length);
}

std::u16string CID3V2GenreFormatter::UnescapeParens(const std::u16string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        // Skips the second of a pair, so "((" gives "(" and "(((" gives "((".
        if (text[i] == u'(' && i + 1 < text.size() && text[i + 1] == u'(')
            ++i;
    }
    return out;
}

std::u16string CID3V2GenreFormatter::EscapeParens(const std::u16string& text)
{
    std::u16string out;
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'(')
            out.push_back(u'(');
    }
    return out;
}

std::optional<std::u16string> CID3V2GenreFormatter::GetGenreText(int encoding) const
{
    if (m_raw.empty() || m_version == 0)
        return std::nullopt;
    std::vector<uint8_t> copy = m_raw;
    // Two-byte encodings need whole units: an odd last byte is dropped before the two-byte
    // terminator goes on, or the terminator would be misaligned.
    if (encoding == 1 || encoding == 2) {
        if (copy.size() % 2)
            copy.pop_back();
        copy.push_back(0);
        copy.push_back(0);
    }
    const std::u16string decoded = CID3TagHandler::DecodeText(copy.data(), copy.size(), encoding);
    const std::u16string unescaped = UnescapeParens(decoded);
    // An escape marks literal text, so "((17)" comes back as "(17)" and is not looked up as genre
    // 17.
    if (unescaped != decoded)
        return unescaped;
    size_t i = 0;
    const bool paren = !decoded.empty() && decoded[0] == u'(';
    if (paren)
        i = 1;
    const size_t digitsStart = i;
    while (i < decoded.size() && decoded[i] >= u'0' && decoded[i] <= u'9')
        ++i;
    const size_t digits = i - digitsStart;
    // At most five digits, so index stays within 99999 and cannot overflow an int.
    bool reference = digits > 0 && digits < 6;
    // Text after the closing parenthesis is ignored: "(17)Rock" gives the name of genre 17.
    // Without parentheses the digits must be the whole text, so "80s" stays as it is.
    if (paren)
        reference = reference && i < decoded.size() && decoded[i] == u')';
    else
        reference = reference && i == decoded.size();
    if (reference) {
        int index = 0;
        for (size_t k = digitsStart; k < digitsStart + digits; ++k)
            index = index * 10 + (decoded[k] - u'0');
        if (const char* name = CID3TagHandler::Id3v1GenreName(index))
            return Utf8ToWide(name);
    }
    // Plain text, and numbers without a listed name, come back as decoded.
    return decoded;
}

bool CID3V2GenreFormatter::GenreDiffers(CSongInfo* song, int version, int encoding) const
{
    if (song == nullptr || version < 0x0200)
        return false;
    const char16_t* songGenre = song->GetText(kColumnGenre);
    const std::optional<std::u16string> frameGenre = GetGenreText(encoding);
    const bool songMissing = songGenre == nullptr || *songGenre == 0;
    const bool frameMissing = !frameGenre || frameGenre->empty();
    if (songMissing && frameMissing)
        return false;
    if (songMissing != frameMissing)
        return true;
    // Both sides are known to be non-empty here, so both dereferences are valid.
    return LowerCase(songGenre) != LowerCase(*frameGenre);
}
