/*
 * Checks the column lookup functions against expected values: the value type, element size and
 * three names of ids 0 to 69, then the answers for ids and type codes outside the known ranges.
 * The last test goes the other way, from display name to id, where several columns share a name
 * and at most one of them may answer. kTable drives the first test alone; the others carry their
 * own expected values. The tests share no changing state, so they can run in any order.
 */
#include "library/songs/ColumnVocabulary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A null name means the getter must answer null for that column, not an empty string. The type is
// a plain number, so a renumbered type constant shows up as a failure.
struct ColumnRow {
    ColumnId id;
    int type;
    const char16_t* display;
    const char* camel;
    const char* snake;
};

// The column table of the library, row by row.
const ColumnRow kTable[] = {
    {0, 4, nullptr, nullptr, nullptr},
    {1, 2, u"unique id", nullptr, "history_id"},
    {2, 0, nullptr, nullptr, nullptr},
    {3, 0, u"location", "Location", "location"},
    {4, 0, u"filename", "Filename", "filename"},
    {5, 2, nullptr, nullptr, "song_unique_id"},
    {6, 0, u"song", "Name", "name"},
    {7, 0, u"artist", "Artist", "artist"},
    {8, 0, u"album", "Album", "album"},
    {9, 0, u"genre", "Genre", "genre"},
    {10, 0, u"length", "Length", "length"},
    {11, 0, u"size", "Size", "size"},
    {12, 2, nullptr, "ByteSize", "byte_size"},
    {13, 0, u"bitrate", "Bitrate", "bitrate"},
    {14, 0, u"samplerate", "Samplerate", "samplerate"},
    {15, 2, u"bpm", nullptr, nullptr},
    {16, 6, u"bpm", "BPM", "bpm"},
    {17, 0, u"comment", "Comments", "comments"},
    {18, 1, nullptr, nullptr, "comment_language"},
    {19, 0, u"grouping", "Grouping", "grouping"},
    {20, 0, u"remixer", "Remixer", "remixer"},
    {21, 0, u"label", "Label", "label"},
    {22, 0, u"composer", "Composer", "composer"},
    {23, 0, u"year", "Year", "year"},
    {24, 0, u"rating", "Rating", "rating"},
    {25, 7, u"added", nullptr, "date_added"},
    {26, 2, u"track", "Track", "track"},
    {27, 2, u"plays", "Plays", "plays"},
    {28, 9, u"start time", "StartPlayTime", "start_playtime"},
    {29, 9, u"end time", "EndPlayTime", "end_playtime"},
    {30, 9, u"song playtime", "Playtime", "playtime"},
    {31, 2, u"deck", "Deck", "deck"},
    {32, 5, u"% played", "PercentPlayed", "percent_played"},
    {33, 3, nullptr, nullptr, nullptr},
    {34, 2, u"#", nullptr, nullptr},
    {35, 0, nullptr, nullptr, nullptr},
    {36, 0, nullptr, nullptr, nullptr},
    {37, 0, u"video track", nullptr, nullptr},
    {38, 0, nullptr, "Effects", "effects"},
    {39, 3, nullptr, nullptr, nullptr},
    {40, 0, u"period", "Period", "period"},
    {41, 0, u"name", "ReviewName", "name"},
    {42, 3, nullptr, nullptr, nullptr},
    {43, 7, u"start time", "ReviewStartTime", "review_start_time"},
    {44, 7, u"end time", "ReviewEndTime", "review_end_time"},
    {45, 10, u"playtime", "ReviewPlaytime", "review_playtime"},
    {46, 0, u"location", "ReviewLocation", "review_location"},
    {47, 0, u"comment", "ReviewComment", "review_comment"},
    {48, 2, u"session id", nullptr, "unique_session_id"},
    {49, 0, u"notes", "Notes", "notes"},
    {50, 3, nullptr, "ReviewThreshold", "review_threshold"},
    {51, 0, u"key", "Key", "key"},
    {52, 3, nullptr, "RecentlyPlayed", "recently_played"},
    {53, 7, u"last edit", "LastEdit", "last_edit"},
    {54, 7, nullptr, "LastEdit", "last_edit"},
    {55, 0, u"submit my spins ID", "UniqueSMSID", "session_id"},
    {56, 7, u"last submit", "LastSubmit", "last_submit"},
    {57, 0, u"application", "Application", "application"},
    {58, 2, u"application version", "ApplicationVersion", "application_version"},
    {59, 9, u"utc offset", "UTCOffset", "utc_offset"},
    {60, 3, nullptr, nullptr, nullptr},
    {61, 2, nullptr, nullptr, nullptr},
    {62, 0, nullptr, nullptr, nullptr},
    {63, 0, nullptr, nullptr, "hardware"},
    {64, 0, nullptr, nullptr, "comment_descriptor"},
    {65, 2, nullptr, nullptr, nullptr},
    {66, 2, u"\u25CF", nullptr, nullptr},
    {67, 2, u"art", nullptr, nullptr},
    {68, 2, nullptr, nullptr, nullptr},
    {69, 2, nullptr, nullptr, nullptr},
};

// Element size by type code, from the value type table.
uint32_t ExpectedSize(int type)
{
    // Codes 1, 3 and 4 reach the default of one byte. Column 16 has type 6, so 8 bytes are
    // expected; column 18 has type 1, so 1 byte.
    switch (type) {
    case 0: return 2;
    case 2: case 5: return 4;
    case 6: case 7: case 8: case 9: case 10: return 8;
    default: return 1;
    }
}

// Keeps failure messages printable: a code unit of 0x80 or more becomes '?', so column 66 prints
// as "?". Null gives an empty string, so callers may pass a name that is expected to be null.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

} // namespace

TEST(ColumnVocabulary, EveryColumnHasItsTypeSizeAndNames)
{
    // The count proves full coverage only while the ids stay distinct: each lookup goes by row.id,
    // not by the row's position.
    static_assert(sizeof(kTable) / sizeof(kTable[0]) == 70, "one row per column id");
    for (const ColumnRow& row : kTable) {
        SCOPED_TRACE("column " + std::to_string(row.id));
        EXPECT_EQ(GetColumnValueType(row.id), row.type);
        // The code goes through the library's own type lookup while the expected size comes from
        // the row, so both steps must agree. Column 12 has type 2 and so 4 bytes.
        EXPECT_EQ(GetValueTypeSize(GetColumnValueType(row.id)), ExpectedSize(row.type));
        const char16_t* display = GetColumnDisplayName(row.id);
        if (row.display == nullptr)
            EXPECT_EQ(display, nullptr) << Narrow(display);
        else
            EXPECT_EQ(std::u16string(display ? display : u"(null)"), std::u16string(row.display));
        const char* camel = GetColumnCamelCaseName(row.id);
        if (row.camel == nullptr)
            EXPECT_EQ(camel, nullptr);
        else
            EXPECT_STREQ(camel, row.camel);
        const char* snake = GetColumnSnakeCaseName(row.id);
        if (row.snake == nullptr)
            EXPECT_EQ(snake, nullptr);
        else
            EXPECT_STREQ(snake, row.snake);
    }
}

TEST(ColumnVocabulary, IdsOutsideTheTableHaveTypeNoneAndNoNames)
{
    // 70 is the first id past the table, and the last value is the largest 32 bits can hold.
    for (ColumnId id : {70u, 71u, 255u, 0xFFFFFFFFu}) {
        EXPECT_EQ(GetColumnValueType(id), kValueNone);
        EXPECT_EQ(GetColumnDisplayName(id), nullptr);
        EXPECT_EQ(GetColumnCamelCaseName(id), nullptr);
        EXPECT_EQ(GetColumnSnakeCaseName(id), nullptr);
    }
}

TEST(ColumnVocabulary, ElementSizeOfEveryTypeCode)
{
    // Indexed by type code: expected[2] is 4 and expected[6] is 8. No row of kTable has type 8, so
    // its size is checked only here.
    const uint32_t expected[] = {2, 1, 4, 1, 1, 4, 8, 8, 8, 8, 8};
    for (int type = 0; type <= 10; ++type)
        EXPECT_EQ(GetValueTypeSize(type), expected[type]) << "type " << type;
    // One step past either end gives 1, not 0.
    EXPECT_EQ(GetValueTypeSize(11), 1u);
    EXPECT_EQ(GetValueTypeSize(-1), 1u);
}

TEST(ColumnVocabulary, ColumnIdFromDisplayName)
{
    struct Case {
        const char16_t* text;
        ColumnId expected;
    };
    // 0 stands for "not found", which is unambiguous because column 0 has no display name. The
    // match is exact: "artist " with a trailing space finds nothing.
    const Case cases[] = {
        {nullptr, 0},
        {u"name", 0},        // never column 41
        {u"location", 3},    // not 46
        {u"bpm", 15},        // not 16
        {u"comment", 17},    // not 47
        {u"start time", 28}, // not 43
        {u"end time", 29},   // not 44
        {u"playtime", 45},
        {u"song playtime", 30},
        {u"Artist", 0},      // case-sensitive
        {u"artist", 7},
        {u"unique id", 1},
        {u"#", 34},
        {u"\u25CF", 66},
        {u"art", 67},
        {u"", 0},
        {u"artist ", 0},
        {u"submit my spins ID", 55},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColumnIdFromDisplayName(c.text), c.expected) << Narrow(c.text);
}
