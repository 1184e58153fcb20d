#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSongInfo;

// CID3V2GenreFormatter: the raw body of the last TCON frame read, and its
// reading as a genre: "(17)", "17" and "(17)Rock" are genre 17 of the ID3v1
// list, "((" is an escaped "(". Kept so that an unchanged genre is written
// back byte for byte.
//
// Threads: as its handler (one thread at a time).
class CID3V2GenreFormatter {
public:
    explicit CID3V2GenreFormatter(int version) : m_version(version) {}

    // A copy of the bytes; nothing for null bytes or length <= 0.
    void SetRawFrame(const uint8_t* bytes, int length);
    const std::vector<uint8_t>& GetRawFrame() const { return m_raw; }
    // Keeps the encoding byte the frame had when read.
    void SetEncoding(int encoding) { m_encoding = encoding; }
    int GetEncoding() const { return m_encoding; }
    // The genre text, or none without bytes or version.
    std::optional<std::u16string> GetGenreText(int encoding) const;
    // True when the song's genre differs (ignoring case) from the frame's.
    bool GenreDiffers(CSongInfo* song, int version, int encoding) const;

    static std::u16string EscapeParens(const std::u16string& text);
    static std::u16string UnescapeParens(const std::u16string& text);

private:
    std::vector<uint8_t> m_raw;
    int m_version = 0;
    int m_encoding = 0;
};
