#include "core/TextConversion.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines in many scripts, including characters outside the Basic
// Multilingual Plane (surrogate pairs in UTF-16).
const char* const kCorpus[] = {
    "plain ASCII: Tarvex DJ 1.2.1",
    "Latin-1: caf\xc3\xa9 na\xc3\xafve \xc3\x9f \xc3\xbf \xc2\xa0 \xc2\xb1",
    "Greek: \xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1",
    "Cyrillic: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
    "Hebrew: \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d Arabic: \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
    "CJK: \xe4\xb8\xad\xe6\x96\x87 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",
    "Symbols: \xe2\x82\xac \xe2\x99\xab \xe2\x9c\x93 \xef\xbf\xbd \xef\xbb\xbf",
    "Outside the BMP: \xf0\x9f\x8e\xb5 \xf0\x9f\x8e\xa7 \xf0\x9d\x84\x9e \xf0\xa0\x80\x8b \xf4\x8f\xbf\xbf \xf0\x90\x80\x80",
    "Edges: \x7f \xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80",
};

std::string Iconv(const std::string& from, const std::string& to, const std::string& bytes, int* status = nullptr)
{
    testsupport::TempDir dir;
    const auto input = dir / "in.bin";
    testsupport::WriteFileBytes(input, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    const auto result = testsupport::RunCommand({"iconv", "-f", from, "-t", to, input.string()});
    if (status)
        *status = result.status;
    return result.output;
}

std::string LittleEndianBytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::u16string FromLittleEndian(const std::string& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

TEST(TextConversion, Utf16AndUtf8MatchIconvOnAMultilingualCorpus)
{
    REQUIRE_TOOL("iconv");
    for (const char* line : kCorpus) {
        SCOPED_TRACE(line);
        const std::string utf8 = line;
        const std::u16string wide = Utf8ToWide(utf8);
        ASSERT_FALSE(wide.empty());
        EXPECT_EQ(LittleEndianBytes(wide), Iconv("UTF-8", "UTF-16LE", utf8));
        const std::u16string peerWide = FromLittleEndian(Iconv("UTF-8", "UTF-16LE", utf8));
        EXPECT_EQ(WideToUtf8(peerWide), Iconv("UTF-16LE", "UTF-8", LittleEndianBytes(peerWide)));
        EXPECT_EQ(WideToUtf8(peerWide), utf8);
    }
}

TEST(TextConversion, InvalidInputFailsWhereIconvFails)
{
    REQUIRE_TOOL("iconv");
    const std::string badUtf8[] = {
        "\xc0\xaf",         // overlong '/'
        "\xe0\x80\xaf",     // overlong
        "\xed\xa0\x80",     // a surrogate encoded in UTF-8
        "\xf4\x90\x80\x80", // beyond U+10FFFF
        "abc\xe2\x82",      // truncated at the end
        "\x80 lone continuation",
        "\xff",
    };
    for (const std::string& bytes : badUtf8) {
        int status = 0;
        Iconv("UTF-8", "UTF-16LE", bytes, &status);
        EXPECT_NE(status, 0);
        EXPECT_TRUE(Utf8ToWide(bytes).empty());
    }
    const std::u16string badWide[] = {
        std::u16string(u"a\xD800"),       // high surrogate at the end
        std::u16string(u"\xDC00z"),       // lone low surrogate
        std::u16string(u"\xD800\xD800x"), // high followed by high
    };
    for (const std::u16string& text : badWide) {
        int status = 0;
        Iconv("UTF-16LE", "UTF-8", LittleEndianBytes(text), &status);
        EXPECT_NE(status, 0);
        EXPECT_TRUE(WideToUtf8(text).empty());
    }
}

TEST(TextConversion, EveryFileNameTravelsAsTextAndReturnsAsItsBytes)
{
    // Names as the file system may hold them: UTF-8 is read as UTF-8; every
    // byte outside a valid sequence is kept, one escape unit each.
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"Caf\xe9 del Mar Edit.mp3", u"Caf\xDCE9 del Mar Edit.mp3"},
        {"caf\xc3\xa9.mp3", u"caf\u00E9.mp3"},
        {"\xc3\xa9\xe9\xc3\xa9", u"\u00E9\xDCE9\u00E9"},
        {"\xc0\xaf", u"\xDCC0\xDCAF"},                  // overlong '/' stays two bytes, no separator
        {"\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},          // a surrogate encoded in UTF-8
        {"\xed\xb3\xa9", u"\xDCED\xDCB3\xDCA9"},          // the escape unit's own encoding
        {"abc\xe2\x82", u"abc\xDCE2\xDC82"},               // truncated at the end
        {"\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"}, // beyond U+10FFFF
        {"\xff\xfe", u"\xDCFF\xDCFE"},
        {"\xf0\x9f\x8e\xb5", u"\U0001F3B5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathFromBytes(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(WideToUtf8(PathFromBytes(c.bytes)), c.bytes) << c.bytes;
    }
    for (const char* line : kCorpus)
        EXPECT_EQ(PathFromBytes(line), Utf8ToWide(line));
    // Text read from files and peers stays strict.
    EXPECT_TRUE(Utf8ToWide("Caf\xe9").empty());
    // Only the escape units return as bytes; any other lone surrogate fails.
    EXPECT_TRUE(WideToUtf8(std::u16string(u"a\xDC7F")).empty());
    EXPECT_TRUE(WideToUtf8(std::u16string(u"a\xD800")).empty());
    // The tools print such a name without losing it.
    EXPECT_EQ(JsonQuoted(PathFromBytes("Caf\xe9 \"\\\x01")), "\"Caf\\udce9 \\\"\\\\\\u0001\"");
}

TEST(TextConversion, EmptyAndSmallCases)
{
    EXPECT_TRUE(WideToUtf8(u"").empty());
    EXPECT_TRUE(Utf8ToWide("").empty());
    EXPECT_TRUE(WideToLatin1(u"").empty());
    EXPECT_TRUE(Latin1ToWide("").empty());
    EXPECT_EQ(WideToUtf8(u"\u00e9"), "\xc3\xa9"); // two bytes; three with a terminator
    EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(TextConversion, Latin1RoundTripsAndMatchesIconv)
{
    REQUIRE_TOOL("iconv");
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    const std::u16string wide = Latin1ToWide(all);
    ASSERT_EQ(wide.size(), 255u);
    for (size_t i = 0; i < wide.size(); ++i)
        EXPECT_EQ(wide[i], static_cast<char16_t>(i + 1));
    EXPECT_EQ(WideToLatin1(wide), all);
    EXPECT_EQ(WideToUtf8(wide), Iconv("ISO-8859-1", "UTF-8", all));
    // Characters outside Latin-1 become '?', a surrogate pair only one.
    EXPECT_EQ(WideToLatin1(u"\u20ac5 \u00e9 \U0001F3B5!"), "?5 \xe9 ?!");
}

} // namespace
