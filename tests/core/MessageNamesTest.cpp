/*
 * Checks the table that links message names and ids, in both directions. UserIO rows come first,
 * with ids equal to their row numbers, and application rows follow with ascending ids and gaps.
 * The two groups reuse the same numbers, so going from id to name takes a separate function for
 * each group, while a name alone is enough to find its id. Text that matches no row gives
 * kUnknown, 1309.
 */
#include "core/MessageNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct LookupCase {
    const char16_t* text;
    int32_t expected;
};

TEST(MessageNamesTest, LookupGivesTheIdOfTheFirstExactMatch)
{
    const LookupCase cases[] = {
        {u"kShift", 0},                // UserIO rows come first
        {u"kAllMessages", 0},          // application id 0
        {u"kChangedSongDeck", 21},     // application 21 ...
        {u"kHistoryTab", 21},          // ... and UserIO 21 are different messages
        {u"kNumUserIOMessages", 408},  // the UserIO count has a row
        {u"kUnknown", 1309},
        {u"kNumMessages", 1310},
        {u"kEffectTime", 311},
        {u"kAddTask", 1106},
        {u"kTarvexMaxMode", 848},
        {u"kMixDeckQuadMode", 853},
        {u"kDefaultAction", 1305},
        {u"kSamplePlayerPlaying", 407},
        {u"kshift", 1309},             // case-sensitive
        {u"", 1309},                   // empty text
        {u"kShift ", 1309},            // whole text only
        {u"NoSuchMessage", 1309},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookupMessageName(std::u16string(c.text)), c.expected) << std::string(c.text, c.text + 1);
    // The cast picks the overload taking a pointer, and null is treated as an unknown name.
    EXPECT_EQ(LookupMessageName(static_cast<const char16_t*>(nullptr)), kUnknown);
    // The length of 8 keeps the embedded zero and the x in the string. The lookup must compare all
    // of it and not stop at the zero, where it would match kShift.
    EXPECT_EQ(LookupMessageName(std::u16string(u"kShift\0x", 8)), kUnknown);
}

TEST(MessageNamesTest, NamedConstantsMatchTheTable)
{
    EXPECT_EQ(kNumUserIOMessages, 408);
    EXPECT_EQ(kNumMessages, 1310);
    EXPECT_EQ(kUnknown, 1309);
    EXPECT_EQ(kAllMessages, 0);
    EXPECT_EQ(kShift, 0);
    EXPECT_EQ(kAddTask, 1106);
    EXPECT_EQ(kEffectTime, 311);
    EXPECT_EQ(kHistoryTab, 21);
    EXPECT_EQ(kChangedSongDeck, 21);
    // Ids the mixer, the controller table and the preview player name.
    EXPECT_EQ(kFaderChange, 1094);
    EXPECT_EQ(kMeterMode, 1125);
    EXPECT_EQ(kRecordBitDepthMenu, 1174);
    EXPECT_EQ(kDisconnectedMode, 837);
    EXPECT_EQ(kTyphoonMode, 846);
    EXPECT_EQ(kStandalonePlayerSpinorastixMode, 909);
    EXPECT_EQ(kShowSoundCardError, 1070);
}

TEST(MessageNamesTest, NoNameAppearsTwice)
{
    std::set<std::u16string> names;
    // insert reports false for a name already seen. Lookup returns the first match, so a repeated
    // name would hide the later row.
    for (size_t row = 0; row < kMessageNameTableSize; ++row)
        EXPECT_TRUE(names.insert(kMessageNameTable[row].name).second) << row;
}

TEST(MessageNamesTest, UserIORowsCoverEveryIdInOrder)
{
    // Ids 0 to 407 plus the row for the count itself, 408, make 409 rows.
    ASSERT_EQ(kFirstApplicationMessageRow, 409u);
    for (size_t row = 0; row < kFirstApplicationMessageRow; ++row)
        EXPECT_EQ(kMessageNameTable[row].id, static_cast<int32_t>(row));
}

TEST(MessageNamesTest, ApplicationRowsAscendAndSkipExactlyTheReservedIds)
{
    // Application ids that have no row. A new message that takes one of these numbers must also be
    // removed from this set.
    const std::set<int32_t> reserved = {24,  288, 289, 290, 291, 292, 293, 294, 295,  296,  297,
                                        298, 299, 300, 301, 302, 303, 304, 305, 407,  849,  850,
                                        851, 852, 854, 855, 863, 923, 1068, 1069, 1306, 1307, 1308};
    std::set<int32_t> present;
    // Starts below zero so that the first application id, 0, counts as ascending.
    int32_t previous = -1;
    for (size_t row = kFirstApplicationMessageRow; row < kMessageNameTableSize; ++row) {
        const int32_t id = kMessageNameTable[row].id;
        EXPECT_GT(id, previous) << "row " << row;
        previous = id;
        present.insert(id);
    }
    EXPECT_EQ(kMessageNameTable[kMessageNameTableSize - 2].id, kUnknown);
    EXPECT_EQ(kMessageNameTable[kMessageNameTableSize - 1].id, kNumMessages);
    // Each id must be either present or reserved, never both and never neither. For 24 the two
    // sides are false and true, which passes; a forgotten row would make both false and fail.
    for (int32_t id = 0; id <= kNumMessages; ++id)
        EXPECT_NE(present.count(id) == 1, reserved.count(id) == 1) << "id " << id;
    // 407 shows why this matters: it names kSamplePlayerPlaying among the UserIO rows, but as an
    // application id it must give null.
    for (int32_t id : reserved)
        EXPECT_EQ(GetMessageName(id), nullptr) << id;
}

TEST(MessageNamesTest, EveryNameRoundTrips)
{
    for (size_t row = 0; row < kMessageNameTableSize; ++row) {
        const auto& entry = kMessageNameTable[row];
        EXPECT_EQ(LookupMessageName(entry.name), entry.id);
        // The row decides which function to ask, because the id is ambiguous: 21 is kHistoryTab in
        // one group and kChangedSongDeck in the other.
        const char16_t* back = row < kFirstApplicationMessageRow ? GetUserIOMessageName(entry.id)
                                                                  : GetMessageName(entry.id);
        // Must stop the test here, since building a string from a null pointer below is undefined.
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::u16string(back), std::u16string(entry.name));
    }
}

} // namespace
