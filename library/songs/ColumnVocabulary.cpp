/*
 * Answers questions about a column id from one constant table whose row index is the id itself.
 * The four getters each check the id against kColumnCount and then read one field of its row, so
 * an id past the end gives kValueNone or null instead of a read outside the table.
 * ColumnIdFromDisplayName goes the other way, scanning the rows for a matching text.
 * GetValueTypeSize does not use the table: it takes a type code, such as the one
 * GetColumnValueType returns. Nothing here is modified after start-up, so the calls may come in
 * any order.
 */
#include "library/songs/ColumnVocabulary.h"

#include "library/songs/ValueText.h"

namespace {

// Rows are filled by position, in the order of these fields. The last two have the same pointer
// type, so swapping them in a row still compiles. A row left out would shift the later ids, and
// the slot left at the end would be zero-filled, which reads as kValueText without names.
struct ColumnInfo {
    ColumnValueType type;
    // Null means the column has no name of this kind. The three names are independent: row 12 has
    // both element names but no display name.
    const char16_t* displayName;
    const char* camelCaseName;
    const char* snakeCaseName;
};

// One row per column id, in id order.
const ColumnInfo kColumns[kColumnCount] = {
    /* 0 */ {kValueNone, nullptr, nullptr, nullptr},
    /* 1 */ {kValueInteger, u"unique id", nullptr, "history_id"},
    /* 2 */ {kValueText, nullptr, nullptr, nullptr},
    /* 3 */ {kValueText, u"location", "Location", "location"},
    /* 4 */ {kValueText, u"filename", "Filename", "filename"},
    /* 5 */ {kValueInteger, nullptr, nullptr, "song_unique_id"},
    /* 6 */ {kValueText, u"song", "Name", "name"},
    /* 7 */ {kValueText, u"artist", "Artist", "artist"},
    /* 8 */ {kValueText, u"album", "Album", "album"},
    /* 9 */ {kValueText, u"genre", "Genre", "genre"},
    /* 10 */ {kValueText, u"length", "Length", "length"},
    /* 11 */ {kValueText, u"size", "Size", "size"},
    /* 12 */ {kValueInteger, nullptr, "ByteSize", "byte_size"},
    /* 13 */ {kValueText, u"bitrate", "Bitrate", "bitrate"},
    /* 14 */ {kValueText, u"samplerate", "Samplerate", "samplerate"},
    /* 15 */ {kValueInteger, u"bpm", nullptr, nullptr},
    /* 16 */ {kValueReal, u"bpm", "BPM", "bpm"},
    /* 17 */ {kValueText, u"comment", "Comments", "comments"},
    /* 18 */ {kValueNarrowText, nullptr, nullptr, "comment_language"},
    /* 19 */ {kValueText, u"grouping", "Grouping", "grouping"},
    /* 20 */ {kValueText, u"remixer", "Remixer", "remixer"},
    /* 21 */ {kValueText, u"label", "Label", "label"},
    /* 22 */ {kValueText, u"composer", "Composer", "composer"},
    /* 23 */ {kValueText, u"year", "Year", "year"},
    /* 24 */ {kValueText, u"rating", "Rating", "rating"},
    /* 25 */ {kValueDateTime, u"added", nullptr, "date_added"},
    /* 26 */ {kValueInteger, u"track", "Track", "track"},
    /* 27 */ {kValueInteger, u"plays", "Plays", "plays"},
    /* 28 */ {kValueTimeOfDay, u"start time", "StartPlayTime", "start_playtime"},
    /* 29 */ {kValueTimeOfDay, u"end time", "EndPlayTime", "end_playtime"},
    /* 30 */ {kValueTimeOfDay, u"song playtime", "Playtime", "playtime"},
    /* 31 */ {kValueInteger, u"deck", "Deck", "deck"},
    /* 32 */ {kValuePercent, u"% played", "PercentPlayed", "percent_played"},
    /* 33 */ {kValueFlag, nullptr, nullptr, nullptr},
    /* 34 */ {kValueInteger, u"#", nullptr, nullptr},
    /* 35 */ {kValueText, nullptr, nullptr, nullptr},
    /* 36 */ {kValueText, nullptr, nullptr, nullptr},
    /* 37 */ {kValueText, u"video track", nullptr, nullptr},
    /* 38 */ {kValueText, nullptr, "Effects", "effects"},
    /* 39 */ {kValueFlag, nullptr, nullptr, nullptr},
    /* 40 */ {kValueText, u"period", "Period", "period"},
    /* 41 */ {kValueText, u"name", "ReviewName", "name"},
    /* 42 */ {kValueFlag, nullptr, nullptr, nullptr},
    /* 43 */ {kValueDateTime, u"start time", "ReviewStartTime", "review_start_time"},
    /* 44 */ {kValueDateTime, u"end time", "ReviewEndTime", "review_end_time"},
    /* 45 */ {kValueDuration, u"playtime", "ReviewPlaytime", "review_playtime"},
    /* 46 */ {kValueText, u"location", "ReviewLocation", "review_location"},
    /* 47 */ {kValueText, u"comment", "ReviewComment", "review_comment"},
    /* 48 */ {kValueInteger, u"session id", nullptr, "unique_session_id"},
    /* 49 */ {kValueText, u"notes", "Notes", "notes"},
    /* 50 */ {kValueFlag, nullptr, "ReviewThreshold", "review_threshold"},
    /* 51 */ {kValueText, u"key", "Key", "key"},
    /* 52 */ {kValueFlag, nullptr, "RecentlyPlayed", "recently_played"},
    /* 53 */ {kValueDateTime, u"last edit", "LastEdit", "last_edit"},
    /* 54 */ {kValueDateTime, nullptr, "LastEdit", "last_edit"},
    /* 55 */ {kValueText, u"submit my spins ID", "UniqueSMSID", "session_id"},
    /* 56 */ {kValueDateTime, u"last submit", "LastSubmit", "last_submit"},
    /* 57 */ {kValueText, u"application", "Application", "application"},
    /* 58 */ {kValueInteger, u"application version", "ApplicationVersion", "application_version"},
    /* 59 */ {kValueTimeOfDay, u"utc offset", "UTCOffset", "utc_offset"},
    /* 60 */ {kValueFlag, nullptr, nullptr, nullptr},
    /* 61 */ {kValueInteger, nullptr, nullptr, nullptr},
    /* 62 */ {kValueText, nullptr, nullptr, nullptr},
    /* 63 */ {kValueText, nullptr, nullptr, "hardware"},
    /* 64 */ {kValueText, nullptr, nullptr, "comment_descriptor"},
    /* 65 */ {kValueInteger, nullptr, nullptr, nullptr},
    /* 66 */ {kValueInteger, u"\u25CF", nullptr, nullptr},
    /* 67 */ {kValueInteger, u"art", nullptr, nullptr},
    /* 68 */ {kValueInteger, nullptr, nullptr, nullptr},
    /* 69 */ {kValueInteger, nullptr, nullptr, nullptr},
};

} // namespace

ColumnValueType GetColumnValueType(ColumnId column)
{
    // The id is unsigned, so a negative number converted to it becomes a huge value and fails this
    // same test.
    return column < kColumnCount ? kColumns[column].type : kValueNone;
}

uint32_t GetValueTypeSize(int32_t type)
{
    switch (type) {
    // The size of one UTF-16 unit, not of the whole text: five units and their terminator take 6 *
    // 2 = 12 bytes.
    case kValueText:
        return 2;
    case kValueInteger:
    case kValuePercent:
        return 4;
    case kValueReal:
    case kValueDateTime:
    case kValueDate:
    case kValueTimeOfDay:
    case kValueDuration:
        return 8;
    // Narrow text and flags take one byte. kValueNone and unknown codes also end here, so a result
    // of 1 does not prove that a value can be stored.
    default:
        return 1;
    }
}

const char16_t* GetColumnDisplayName(ColumnId column)
{
    return column < kColumnCount ? kColumns[column].displayName : nullptr;
}

const char* GetColumnCamelCaseName(ColumnId column)
{
    // Not unique: ids 53 and 54 both give "LastEdit".
    return column < kColumnCount ? kColumns[column].camelCaseName : nullptr;
}

const char* GetColumnSnakeCaseName(ColumnId column)
{
    // Not unique either: ids 6 and 41 both give "name".
    return column < kColumnCount ? kColumns[column].snakeCaseName : nullptr;
}

ColumnId ColumnIdFromDisplayName(const char16_t* text)
{
    if (text == nullptr)
        return 0;
    // Must come before the scan, which would otherwise return 41, the row whose display name is
    // "name".
    if (valuetext::SameText(text, u"name"))
        return 0;
    // Ascending order decides between duplicates: "bpm" gives 15 although row 16 has it too, so an
    // id does not always survive a round trip through its display name.
    for (ColumnId id = 1; id < kColumnCount; ++id) {
        const char16_t* name = kColumns[id].displayName;
        if (name != nullptr && valuetext::SameText(text, name))
            return id;
    }
    return 0;
}
