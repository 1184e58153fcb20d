#pragma once

#include <cstdint>

// The column vocabulary of the music library: every value kept about a
// track, a list position, a history session or a history entry is addressed
// by a column id 0..69. This file fixes the value type of each id, the size of
// one stored element of each type, and the three name tables (display names
// of the track tables, CamelCase element names of the metadata and history
// XML documents, snake_case element names of the played-track request).
//
// Pure functions of their argument, callable from any thread; returned texts
// are constants.

using ColumnId = uint32_t;

// Number of column ids; every per-column array of the library has this many
// slots. The id kColumnCount itself only means "the next column" to the sort
// request of the table model.
constexpr ColumnId kColumnCount = 70;

// Column ids used by name in the code.
enum : ColumnId {
    kColumnNone = 0,
    kColumnUniqueId = 1,
    kColumnPath = 2,
    kColumnLocation = 3,
    kColumnFileName = 4,
    kColumnSongUniqueId = 5,
    kColumnTitle = 6,
    kColumnArtist = 7,
    kColumnAlbum = 8,
    kColumnGenre = 9,
    kColumnLengthText = 10,
    kColumnSizeText = 11,
    kColumnByteSize = 12,
    kColumnBitrateText = 13,
    kColumnSampleRateText = 14,
    kColumnBpmRounded = 15,
    kColumnBpm = 16,
    kColumnComment = 17,
    kColumnCommentLanguage = 18,
    kColumnGrouping = 19,
    kColumnRemixer = 20,
    kColumnLabel = 21,
    kColumnComposer = 22,
    kColumnYear = 23,
    kColumnRating = 24,
    kColumnDateAdded = 25,
    kColumnTrackNumber = 26,
    kColumnPlays = 27,
    kColumnStartPlayTime = 28,
    kColumnEndPlayTime = 29,
    kColumnSongPlaytime = 30,
    kColumnDeck = 31,
    kColumnPercentPlayed = 32,
    kColumnReserved33 = 33,
    kColumnListPosition = 34,
    kColumnVideoFullPath = 35,
    kColumnVideoRelativePath = 36,
    kColumnVideoFileName = 37,
    kColumnVideoEffects = 38,
    kColumnPlayedOffline = 39,
    kColumnPeriodName = 40,
    kColumnSessionName = 41,
    kColumnSessionCollapsed = 42,
    kColumnSessionStartTime = 43,
    kColumnSessionEndTime = 44,
    kColumnPlaytime = 45,
    kColumnSessionLocation = 46,
    kColumnSessionComment = 47,
    kColumnSessionId = 48,
    kColumnNotes = 49,
    kColumnPlayedMark = 50,
    kColumnKey = 51,
    kColumnRecentlyPlayed = 52,
    kColumnLastEdit = 53,
    kColumnSessionLastEdit = 54,
    kColumnServiceSessionId = 55,
    kColumnLastSubmit = 56,
    kColumnApplication = 57,
    kColumnApplicationVersion = 58,
    kColumnUtcOffset = 59,
    kColumnClearRecentlyPending = 60,
    kColumnHighestEntryId = 61,
    kColumnUnnamedText = 62,
    kColumnHardware = 63,
    kColumnCommentDescriptor = 64,
    kColumnStatus = 65,
    kColumnTrackColour = 66,
    kColumnAlbumArtState = 67,
    kColumnReserved68 = 68,
    kColumnReserved69 = 69,
};

// Value type codes, as GetColumnValueType returns them.
enum ColumnValueType : int32_t {
    kValueText = 0,         // UTF-16, NUL-terminated
    kValueNarrowText = 1,   // 8-bit, NUL-terminated
    kValueInteger = 2,      // 32-bit integer
    kValueFlag = 3,         // one byte
    kValueNone = 4,         // nothing can be stored
    kValuePercent = 5,      // 32-bit float
    kValueReal = 6,         // 64-bit float
    kValueDateTime = 7,     // 64-bit seconds since 1970-01-01 00:00 UTC
    kValueDate = 8,         // as 7, shown as the date alone
    kValueTimeOfDay = 9,    // as 7, shown as the time alone
    kValueDuration = 10,    // 64-bit seconds, low 32 bits shown as hh:mm:ss
};

// Type code of a column; kValueNone for 0 and for every id of 70 or more.
ColumnValueType GetColumnValueType(ColumnId column);

// Element size in bytes: 2 for text, 4 for integer and percent, 8 for the
// real, time and duration types, 1 for every other code.
uint32_t GetValueTypeSize(int32_t type);

// Lower-case header name of the track tables (also the name stored in
// column layouts); null when the column has none.
const char16_t* GetColumnDisplayName(ColumnId column);

// Element name of the metadata and history XML documents; null when none.
const char* GetColumnCamelCaseName(ColumnId column);

// Element name of the played-track request XML; null when none.
const char* GetColumnSnakeCaseName(ColumnId column);

// Column whose display name equals the text exactly (case-sensitive), the
// lowest id winning; "name" always gives 0; null or no match gives 0.
ColumnId ColumnIdFromDisplayName(const char16_t* text);
