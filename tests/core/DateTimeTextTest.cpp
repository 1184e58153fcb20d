/*
 * Compares date and time texts, date parsing and file times with what the system tools date, touch
 * and stat report, plus some fixed results. The fixture sets locale and time zone before each of
 * its tests, and the commands must run under the same settings for their output to be comparable.
 * Tests that depend on a tool ask for it first.
 */
#include "core/DateTimeText.h"
#include "core/TextConversion.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

// Command output ends with a line break, which the formatted texts do not have.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The same texts from the system's date program, under the same locale and
// time zone.
class DateTimeTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set("LC_ALL", "C");
        m_env.Set("TZ", "America/New_York");
    }
    // The @ makes date read the number as seconds since 1970, and the + introduces the output
    // format.
    static std::string Date(const std::string& format, int64_t time)
    {
        return Trimmed(testsupport::RunCommand({"date", "-d", "@" + std::to_string(time), "+" + format}).output);
    }
    testsupport::ScopedEnvironment m_env;
};

TEST_F(DateTimeTextTest, FormatsMatchTheDateProgram)
{
    REQUIRE_TOOL("date");
    // The last value lies beyond the signed 32-bit range, so a time cut to 32 bits would show up
    // here.
    for (int64_t time : {int64_t(0) + 86400, int64_t(1600000000), int64_t(1700000000), int64_t(2000000000),
                         int64_t(4102444800)}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(WideToUtf8(FormatDateText(time)), Date("%x", time));
        EXPECT_EQ(WideToUtf8(FormatTimeText(time)), Date("%X", time));
        EXPECT_EQ(WideToUtf8(FormatDateTimeText(time)), Date("%x %X", time));
    }
    // New York is on daylight time on this date, four hours behind UTC.
    EXPECT_EQ(FormatDateTimeText(1600000000), u"09/13/20 08:26:40"); // 12:26:40 UTC in New York
}

TEST_F(DateTimeTextTest, TimesBefore1970AreNotImplemented)
{
    EXPECT_EQ(FormatDateText(-1), u"NOT IMPLEMENTED");
    EXPECT_EQ(FormatTimeText(-86400), u"NOT IMPLEMENTED");
    EXPECT_EQ(FormatDateTimeText(INT64_MIN), u"NOT IMPLEMENTED");
    // A time too far in the future gets the same text as one before 1970.
    EXPECT_EQ(FormatDateText(INT64_MAX), u"NOT IMPLEMENTED");
}

TEST_F(DateTimeTextTest, CurrentTexts)
{
    const std::string date = WideToUtf8(GetCurrentDateText());
    const std::string time = WideToUtf8(GetCurrentTimeText());
    const std::string both = WideToUtf8(GetCurrentDateTimeText());
    // The clock moves on between calls, so the current texts are checked for their shape and not
    // for a value.
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d/\d\d/\d\d)"))) << date;
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d\d:\d\d)"))) << time; // no seconds
    EXPECT_TRUE(std::regex_match(both, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"))) << both;
}

TEST_F(DateTimeTextTest, ParseGivesLocalMidnight)
{
    REQUIRE_TOOL("date");
    const auto midnight = testsupport::RunCommand({"date", "-d", "2020-09-13 00:00:00", "+%s"});
    EXPECT_EQ(ParseDateText(u"09/13/20"), std::stoll(midnight.output));
    // Formatting drops the time of day, so 08:26:40 local time parses back to the midnight 30400
    // seconds earlier.
    EXPECT_EQ(ParseDateText(FormatDateText(1600000000)), std::stoll(midnight.output));
    // Text that does not parse in full gives 0, including a valid date with something after it.
    for (const char16_t* bad : {u"", u"yesterday", u"13/45/20", u"09/13/20 junk", u"09-13-20"})
        EXPECT_EQ(ParseDateText(bad), 0) << WideToUtf8(bad);
}

TEST(TimeFormat, SecondsAreLeftOut)
{
    // The separator before the seconds goes with them, and so does a unit sign after them, while
    // the one after the minutes stays. The short forms %T and %r have to be spelled out first,
    // since they contain the seconds implicitly.
    const std::pair<std::string, std::string> cases[] = {
        {"%H:%M:%S", "%H:%M"},
        {"%T", "%H:%M"},
        {"%r", "%I:%M %p"},
        {"%I:%M:%S %p", "%I:%M %p"},
        {"%H.%M.%S", "%H.%M"},
        {"%H\xe6\x99\x82%M\xe5\x88\x86%S\xe7\xa7\x92", "%H\xe6\x99\x82%M\xe5\x88\x86"},
        {"%H:%M", "%H:%M"},
    };
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(TimeFormatWithoutSeconds(format), expected) << format;
}

TEST(FileModificationTime, IsTrueEpochSeconds)
{
    REQUIRE_TOOL("touch");
    REQUIRE_TOOL("stat");
    testsupport::ScopedEnvironment env;
    testsupport::TempDir dir;
    const auto file = dir / "track.mp3";
    std::ofstream(file) << "x";
    // A zone far from UTC: a time built from UTC calendar fields read as
    // local time would be off by hours.
    for (const char* zone : {"Asia/Kolkata", "America/Los_Angeles", "UTC"}) {
        env.Set("TZ", zone);
        ASSERT_EQ(testsupport::RunCommand({"touch", "-m", "-d", "@1600000000", file.string()}).status, 0);
        const auto peer = testsupport::RunCommand({"stat", "-c", "%Y", file.string()});
        EXPECT_EQ(GetFileModificationTime(Utf8ToWide(file.string())), std::stoll(peer.output)) << zone;
        EXPECT_EQ(GetFileModificationTime(Utf8ToWide(file.string())), 1600000000) << zone;
    }
    // A missing file and an empty path both give 0, so 0 cannot be told from a file dated at the
    // epoch.
    EXPECT_EQ(GetFileModificationTime(Utf8ToWide((dir / "missing").string())), 0);
    EXPECT_EQ(GetFileModificationTime(u""), 0);
}

} // namespace
