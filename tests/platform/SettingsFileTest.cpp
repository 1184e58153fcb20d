/*
 * Checks where the settings file lives and how its text form is written and read. The folder test
 * changes the process environment and puts it back; the others work on strings in memory. One line
 * holds kind, name and value separated by tabs, and the parser drops a line it cannot accept
 * instead of failing as a whole.
 */
#include "platform/SettingsFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(SettingsFile, FolderFollowsXdgConfigHome)
{
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // The values are copied because a later setenv may invalidate what getenv returned. From here
    // on the old pointers serve only to tell a variable that was unset from one that was empty.
    const std::string savedConfig = oldConfig ? oldConfig : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    setenv("XDG_CONFIG_HOME", "/tmp/cfg/", 1);
    EXPECT_EQ(platform::SettingsFolderPath(), "/tmp/cfg/Tarvex/DJzarno");
    EXPECT_EQ(platform::SettingsFilePath(), "/tmp/cfg/Tarvex/DJzarno/settings.txt");
    setenv("HOME", "/home/someone", 1);
    // XDG_CONFIG_HOME counts only as an absolute path; a relative one gives the same folder as
    // none at all, .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(platform::SettingsFolderPath(), "/home/someone/.config/Tarvex/DJzarno");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::SettingsFolderPath(), "/home/someone/.config/Tarvex/DJzarno");

    if (oldConfig)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(SettingsFile, FormatAndParseRoundTrip)
{
    platform::SettingValue binary;
    binary.bytes = {0x00, 0xff, 0x10};
    platform::SettingValue badText; // not terminated: kept byte for byte as binary
    badText.kind = platform::SettingKind::Text;
    badText.bytes = {'A', 0, 'B'};
    const std::vector<platform::SettingEntry> entries = {
        {u"Audio_Master_Gain", platform::SettingValue::FromDword(7500)},
        {u"Library_Path", platform::SettingValue::FromText(u"/music/a\tb\\c \U0001F3B5")},
        {u"Blob", binary},
        {u"Empty_Blob", platform::SettingValue()},
        {u"Odd", badText},
    };
    const std::string text = platform::FormatSettingsText(entries);
    EXPECT_NE(text.find("dword\tAudio_Master_Gain\t7500\n"), std::string::npos);
    // The tab and the backslash inside the value are escaped, since a raw tab would read as a
    // field separator. The character beyond U+FFFF, a surrogate pair in memory, is written as four
    // bytes of UTF-8.
    EXPECT_NE(text.find("text\tLibrary_Path\t/music/a\\tb\\\\c \xf0\x9f\x8e\xb5\n"), std::string::npos);
    EXPECT_NE(text.find("binary\tBlob\t00ff10\n"), std::string::npos);
    EXPECT_NE(text.find("binary\tEmpty_Blob\t\n"), std::string::npos);
    const auto back = platform::ParseSettingsText(text);
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name);
        EXPECT_EQ(back[i].value.bytes, entries[i].value.bytes);
    }
    EXPECT_EQ(back[0].value.kind, platform::SettingKind::Dword);
    EXPECT_EQ(back[1].value.kind, platform::SettingKind::Text);
    // The kind changes on the way while the bytes do not: "Odd" went in as Text, but three bytes
    // without a terminator cannot be written as text, so it comes back as Binary.
    EXPECT_EQ(back[4].value.kind, platform::SettingKind::Binary);
}

TEST(SettingsFile, LaterLinesReplaceEarlierOnesOfTheSameName)
{
    // Names match without regard to case. The third line replaces the value of the first, so "A"
    // keeps its place and spelling but now holds 3, and "b" stays the second entry.
    const auto entries = platform::ParseSettingsText("dword\tA\t1\ndword\tb\t2\ndword\ta\t3\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, u"A");
    EXPECT_EQ(entries[0].value.bytes, platform::SettingValue::FromDword(3).bytes);
}

TEST(SettingsFile, AByteOrderMarkIsIgnored)
{
    // The literal is split because a hex escape takes every hex digit that follows: the "d" of
    // "dword" would otherwise become part of \xBF.
    const auto entries = platform::ParseSettingsText("\xEF\xBB\xBF" "dword\tA\t1\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"A");
}

TEST(SettingsFile, HostileLinesAreSkipped)
{
    // Among the values, 12345678901 exceeds the 32-bit maximum of 4294967295, and "123" has an odd
    // number of digits, so it makes no whole bytes. The line with an embedded NUL needs an
    // explicit length, or the string would end there.
    const std::string cases[] = {
        "text\tA\t\\u12",            // short escape at the end
        "text\tA\t\\u12G4",          // not hexadecimal
        "text\tA\t\xed\xa0\x80",     // a surrogate encoded in UTF-8
        "text\tA\t\xc0\xaf",         // overlong
        "text\tA\t\xf4\x90\x80\x80", // beyond U+10FFFF
        "text\tA\tcontrol\x01",
        "dword\tA\t",
        "dword\tA\t12345678901",
        "binary\tA\t123",
        "\t\t",
        "text",
        std::string("text\tA\0B\tx", 11),
        "text\t" + std::string(platform::kMaxSettingNameLength + 1, 'n') + "\tx",
    };
    // Each line is parsed alone, so a single accepted one shows up as a non-empty result.
    for (const std::string& line : cases)
        EXPECT_TRUE(platform::ParseSettingsText(line + "\n").empty()) << line;
}

} // namespace
