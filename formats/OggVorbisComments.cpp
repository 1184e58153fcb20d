/*
 * Translates between a song record and the list of "KEY=value" comments in an Ogg Vorbis file.
 * Reading walks the list in file order and hands each known key to a song setter or to one of the
 * text parsers below. Writing takes the program's keys out of the file's list, then appends fresh
 * ones built from the song. The analysis texts share one shape: eight-digit hexadecimal header
 * words, then parenthesised groups or hexadecimal rows, so each builder and its parser must change
 * together. Order matters in both directions, because a later comment overrides an earlier one and
 * the two marker comments affect each other.
 */
#include "formats/OggVorbisComments.h"

#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/Markers2Body.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// Folds only A-Z, whatever the locale, so the bytes of multi-byte UTF-8 characters compare
// unchanged.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// The first n characters of text equal those of key without case.
bool StartsWithNoCase(const std::string& text, const char* key, size_t n)
{
    // The length test keeps the loop inside text; the caller has to make sure that key holds at
    // least n characters.
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(text[i]) != LowerAscii(key[i]))
            return false;
    return true;
}

// Lower-case digits count as 0 here, unlike in ParseOverviewText, which accepts them and rejects
// anything that is not a digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The numbers of the parenthesised groups from `start` on; a group is closed
// by ")" or the end of the text. Tokens that hold no number stay empty.
std::vector<std::vector<std::string>> SplitGroups(const std::string& value, size_t start, size_t maxGroups)
{
    std::vector<std::vector<std::string>> groups;
    size_t i = start;
    while (i < value.size() && groups.size() < maxGroups) {
        // Anything between groups is skipped, so separators or stray characters there do no harm.
        if (value[i] != '(') {
            ++i;
            continue;
        }
        ++i;
        // A group starts with one empty field, so "()" yields a single empty field and "(,5)"
        // yields an empty one and "5".
        std::vector<std::string> numbers(1);
        // An opening bracket also ends a group and is left for the outer loop, which starts the
        // next group with it: "(1,2(3)" gives {1,2} and {3}.
        while (i < value.size() && value[i] != ')' && value[i] != '(') {
            if (value[i] == ',') {
                // At most 16 fields of 64 characters are kept, which bounds the memory a damaged
                // text can take. Commas past the limit are dropped, and what follows them runs on
                // into the last field until that is full.
                if (numbers.size() < 16)
                    numbers.emplace_back();
            } else if (numbers.back().size() < 64) {
                numbers.back().push_back(value[i]);
            }
            ++i;
        }
        // A group cut off by the end of the text is still delivered with the fields read so far.
        groups.push_back(std::move(numbers));
    }
    return groups;
}

// Field n of a group as a number (leading spaces allowed); none when the
// field is missing, not a number, or not finite.
template <typename T>
std::optional<T> ToNumber(const std::vector<std::string>& group, size_t n)
{
    if (n >= group.size())
        return std::nullopt;
    const std::string& s = group[n];
    size_t b = 0;
    while (b < s.size() && s[b] == ' ')
        ++b;
    T v = 0;
    // Parsing stops at the first character that does not fit, so "12abc" gives 12 and "3.7" read
    // as an integer gives 3. A number too large for T reports an error and yields none.
    const auto r = std::from_chars(s.data() + b, s.data() + s.size(), v);
    // The finite test matters for real numbers, because from_chars accepts "inf" and "nan" as
    // valid input.
    if (r.ec != std::errc() || !std::isfinite(static_cast<double>(v)))
        return std::nullopt;
    return v;
}

std::optional<int64_t> ToInteger(const std::vector<std::string>& group, size_t n) { return ToNumber<int64_t>(group, n); }

std::optional<double> ToReal(const std::vector<std::string>& group, size_t n) { return ToNumber<double>(group, n); }

// A column without text comes back as an empty string, which BuildVorbisComments takes as "write
// no comment".
std::string Utf8Column(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text != nullptr ? WideToUtf8(text) : std::string();
}

// Passes null instead of an empty text, the same value ApplyVorbisComments uses to clear a field.
void SetText(CSongInfo* song, void (CSongInfo::*setter)(const char16_t*), const std::string& value)
{
    const std::u16string wide = Utf8ToWide(value);
    (song->*setter)(wide.empty() ? nullptr : wide.c_str());
}

} // namespace

std::string FormatHexWord(uint32_t value)
{
    // Eight digits and the terminating zero.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// A missing character counts as digit 0, so "A" alone gives 0xA0, not 0x0A.
uint32_t ParseHexByte(const char* text, size_t available)
{
    const int high = available > 0 ? HexDigit(text[0]) : 0;
    const int low = available > 1 ? HexDigit(text[1]) : 0;
    return uint32_t(high * 16 + low);
}

uint32_t ParseHexWord(const char* text, size_t available)
{
    uint32_t value = 0;
    // Takes two characters a step, first pair highest. The offset is held at the end of the text
    // and the remaining length at 0, so a short text is never read past its end: "12" gives
    // 0x12000000.
    for (size_t i = 0; i < 8; i += 2)
        value = (value << 8) | ParseHexByte(text + std::min(i, available), available > i ? available - i : 0);
    return value;
}

std::optional<std::string> FindComment(const std::vector<std::string>& comments, const std::string& key)
{
    // The key is given without "=". The size test comes first so that the character after the key
    // exists; "KEY=" with nothing behind it is found and returns an empty text.
    for (const std::string& c : comments)
        if (c.size() > key.size() && c[key.size()] == '=' && StartsWithNoCase(c, key.c_str(), key.size()))
            return c.substr(key.size() + 1);
    return std::nullopt;
}

void RemoveComments(std::vector<std::string>& comments, const std::string& prefix)
{
    // Callers put the "=" into the prefix so that "TITLE=" does not take a longer key such as
    // "TITLESORT=" with it. A comment equal to the prefix, with no value, stays in the list.
    comments.erase(std::remove_if(comments.begin(), comments.end(),
                                  [&](const std::string& c) {
                                      return c.size() > prefix.size() && StartsWithNoCase(c, prefix.c_str(), prefix.size());
                                  }),
                   comments.end());
}

// ---------------------------------------------------------------- markers

std::string BuildMarkersText(CSongInfo* song)
{
    // Version words 2 and 5 and the track colour make 24 characters, the offset at which
    // ApplyMarkersText starts looking for groups. This method takes no lock itself;
    // BuildVorbisComments holds SongDataLock around the call.
    std::string text = FormatHexWord(2) + FormatHexWord(5) + FormatHexWord(song->GetTrackColour());
    auto group = [&](const CSongMarker* marker) {
        // A slot without a marker is written with default values rather than left out, because the
        // reader assigns groups to slots purely by position.
        CSongMarker empty;
        const CSongMarker& m = marker != nullptr ? *marker : empty;
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, "(%d,%d,%d,%d,%d,%d)", int(m.kind), int(m.start), int(m.end), m.flag ? 1 : 0,
                      int(m.colour), m.locked ? 1 : 0);
        text += buffer;
    };
    for (int n = 0; n < CSongInfo::kHotCueCount; ++n)
        group(song->GetCuePoint(n));
    for (int n = 0; n < CSongInfo::kAutoLoopSlot; ++n)
        group(song->GetLoop(n));
    return text;
}

void ApplyMarkersText(CSongInfo* song, const std::string& value, bool keepMarkers)
{
    // The two words become one number for comparison: major 2 and minor 5 give 2 * 256 + 5 =
    // 0x0205. A text too short for the minor word counts it as 0 and is refused.
    const uint32_t major = ParseHexWord(value.data(), value.size());
    const uint32_t minor = value.size() > 8 ? ParseHexWord(value.data() + 8, value.size() - 8) : 0;
    const uint32_t version = major * 256 + minor;
    if (version != 0x0205 && version != 0x0202 && version != 0x0104)
        return;
    const uint32_t colour = value.size() > 16 ? ParseHexWord(value.data() + 16, value.size() - 16) : 0;
    // A missing colour word counts as 0 and is applied like any other value. The setter is called
    // only on a real difference, and before the lock below is taken.
    if (colour != song->GetTrackColour())
        song->SetTrackColour(colour, true);
    // Version 2.5 holds five cues and nine loops, 14 groups; the older versions hold the five cues
    // only. A text of 24 characters or fewer gives no groups and leaves the markers alone.
    const auto groups = SplitGroups(value, 24, version == 0x0205 ? 14 : 5);
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto& numbers = groups[g];
        // Groups 0 to 4 are cues and the rest are loops counted from 5, so group 7 goes to loop
        // slot 2.
        CSongMarker* marker = g < 5 ? song->GetCuePoint(int(g)) : song->GetLoop(int(g - 5));
        if (marker == nullptr)
            continue;
        // Clearing makes fields missing from the group fall back to the cleared state. With
        // keepMarkers they keep what the Markers2 comment set, though fields present in the group
        // still overwrite it. Slots beyond the last group are untouched either way.
        if (!keepMarkers)
            marker->Clear();
        // Calls apply only when field n holds a number, so an empty or unreadable field leaves
        // that member as it is.
        auto integer = [&](size_t n, auto apply) {
            if (const auto v = ToInteger(numbers, n))
                apply(*v);
        };
        // The field order differs between versions: kind comes first in 2.5 but last in 2.2 and
        // 1.4, and 1.4 has no end or flag. The casts keep only the low bits, so a kind of 256
        // becomes 0.
        if (version == 0x0205) {
            integer(0, [&](int64_t v) { marker->kind = uint8_t(v); });
            integer(1, [&](int64_t v) { marker->start = int32_t(v); });
            integer(2, [&](int64_t v) { marker->end = int32_t(v); });
            integer(3, [&](int64_t v) { marker->flag = v == 1; });
            integer(4, [&](int64_t v) { marker->colour = uint32_t(v); });
            integer(5, [&](int64_t v) { marker->locked = v == 1; });
        } else if (version == 0x0202) {
            integer(0, [&](int64_t v) { marker->start = int32_t(v); });
            integer(1, [&](int64_t v) { marker->end = int32_t(v); });
            integer(2, [&](int64_t v) { marker->flag = v == 1; });
            integer(3, [&](int64_t v) { marker->colour = uint32_t(v); });
            integer(4, [&](int64_t v) { marker->kind = uint8_t(v); });
        } else {
            integer(0, [&](int64_t v) { marker->start = int32_t(v); });
            integer(1, [&](int64_t v) { marker->colour = uint32_t(v); });
            integer(2, [&](int64_t v) { marker->kind = uint8_t(v); });
        }
    }
}

// ---------------------------------------------------------------- beat grid

std::string BuildBeatGridText(const std::vector<CBeatGridEntry>& entries)
{
    // The third header word is the entry count, which the parser compares with the groups it
    // finds.
    std::string text = FormatHexWord(1) + FormatHexWord(0) + FormatHexWord(uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        char buffer[512];
        // The second field changes meaning at the end: inner entries carry the beats up to the
        // next entry, the last one carries a tempo. Two entries could read
        // "(0.500000,16)(8.500000,120.000000)".
        if (i + 1 < entries.size())
            std::snprintf(buffer, sizeof buffer, "(%f,%d)", double(entries[i].time), entries[i].BeatsToNext());
        else
            std::snprintf(buffer, sizeof buffer, "(%f,%f)", double(entries[i].time), double(entries[i].Bpm()));
        text += buffer;
    }
    return text;
}

bool ParseBeatGridText(const std::string& value, std::vector<CBeatGridEntry>& entries)
{
    // The caller's list is emptied even when the version is refused and the result is false.
    entries.clear();
    const uint32_t major = ParseHexWord(value.data(), value.size());
    const uint32_t minor = value.size() > 8 ? ParseHexWord(value.data() + 8, value.size() - 8) : 0;
    if (major != 1 || minor != 0)
        return false;
    uint32_t count = value.size() > 16 ? ParseHexWord(value.data() + 16, value.size() - 16) : 0;
    // The count is the text's own claim: never more entries than groups.
    count = std::min(count, kMaxCommentBeatGridEntries);
    const auto groups = SplitGroups(value, 24, count);
    // This final count also decides which group is read as the last entry, the one whose second
    // field is a tempo. Zero is valid and returns true with an empty list.
    count = std::min<uint32_t>(count, uint32_t(groups.size()));
    for (uint32_t i = 0; i < count; ++i) {
        // Unreadable fields become 0 rather than dropping the entry, so the entries keep their
        // positions.
        const float time = float(ToReal(groups[i], 0).value_or(0.0));
        if (i + 1 < count)
            entries.push_back(CBeatGridEntry::Inner(time, int32_t(ToInteger(groups[i], 1).value_or(0))));
        else
            entries.push_back(CBeatGridEntry::Last(time, float(ToReal(groups[i], 1).value_or(0.0))));
    }
    return true;
}

// ---------------------------------------------------------------- overview

std::string BuildOverviewText(const std::vector<uint8_t>& rows)
{
    std::string text = FormatHexWord(1) + FormatHexWord(5);
    static const char kDigits[] = "0123456789ABCDEF";
    // The length is fixed at 16 + 2 * 3,840 = 7,696 characters, whatever the size of rows; missing
    // bytes are written as "00" and surplus ones ignored.
    for (size_t i = 0; i < 240 * 16; ++i) {
        const uint8_t b = i < rows.size() ? rows[i] : 0;
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

std::optional<std::vector<uint8_t>> ParseOverviewText(const std::string& value)
{
    constexpr size_t kBytes = 240 * 16;
    // The size test has to come first, since the header words and the digit loop index the text
    // without further checks. Characters beyond the 7,696 are ignored.
    if (value.size() < 16 + 2 * kBytes || ParseHexWord(value.data(), 8) != 1 || ParseHexWord(value.data() + 8, 8) != 5)
        return std::nullopt;
    std::vector<uint8_t> rows(kBytes);
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < kBytes; ++i) {
        const int high = digit(value[16 + 2 * i]);
        const int low = digit(value[17 + 2 * i]);
        if (high < 0 || low < 0)
            return std::nullopt;
        rows[i] = uint8_t(high * 16 + low);
    }
    // One row with only 0 and 1 bytes refuses the whole text. This is how the all-zero placeholder
    // that BuildVorbisComments writes reads back as "no overview".
    for (size_t row = 0; row < 240; ++row)
        if (std::none_of(rows.begin() + row * 16, rows.begin() + row * 16 + 16, [](uint8_t b) { return b > 1; }))
            return std::nullopt;
    return rows;
}

// ---------------------------------------------------------------- lists

bool ApplyOverviewText(CSongInfo* song, const std::string& value)
{
    // Parsing comes before the overview object is asked for, so an unusable text does not cause
    // one to be created.
    const auto rows = ParseOverviewText(value);
    if (!rows || !song->HasOverview())
        return false;
    CSongOverview* overview = GetOrCreateSongOverview(song);
    if (overview == nullptr)
        return false;
    // Into the song's overview, unless a deck is building it.
    const bool apply = !overview->IsChanged();
    if (apply)
        for (int row = 0; row < CSongOverview::kRows; ++row)
            overview->SetRow(row, rows->data() + row * CSongOverview::kRowBytes, CSongOverview::kRowBytes);
    // Gives back the reference taken above, also when a deck is building the overview and nothing
    // was stored.
    overview->Release();
    return apply;
}

bool ApplyOverviewComment(CSongInfo* song, const std::vector<std::string>& comments)
{
    // Only the first matching comment is tried; when it does not parse, later ones are not looked
    // at.
    const std::optional<std::string> value = FindComment(comments, "TARVEX_OVERVIEW");
    return value && ApplyOverviewText(song, *value);
}

void ApplyVorbisComments(CSongInfo* song, const std::vector<std::string>& comments)
{
    // These texts are cleared first so that a key gone from the file does not leave its old value
    // on the song. Gain, analysis version, video texts, markers and beat grid are not reset here
    // and keep their values when their comment is absent.
    song->SetComment(nullptr);
    song->SetGrouping(nullptr);
    song->SetComposer(nullptr);
    song->SetRemixer(nullptr);
    song->SetArtist(nullptr);
    song->SetTitle(nullptr);
    song->SetAlbum(nullptr);
    song->SetGenre(nullptr);
    song->SetLabel(nullptr);
    song->SetYear(nullptr);
    song->SetBpmText(nullptr);

    bool merge = false;
    bool markers2Read = false;
    for (const std::string& c : comments) {
        const size_t length = c.size();
        // Each minimum length is one more than the key with its "=", so a comment with an empty
        // value matches no branch and its field stays as it was.
        auto is = [&](const char* key, size_t n, size_t minLength) { return length >= minLength && StartsWithNoCase(c, key, n); };
        // The key is compared without its "=", and the value is taken from the character after
        // that position.
        if (is("TARVEX_ANALYSIS_VER", 19, 21)) {
            SetText(song, &CSongInfo::SetAnalysisVersionText, c.substr(20));
        } else if (is("TARVEX_MARKERS=", 15, 16)) {
            // A value of one or two characters is no markers text but a switch: it sets merge for
            // a Markers2 comment that follows later in the list.
            if (length <= 17)
                merge = true;
            else
                ApplyMarkersText(song, c.substr(15), markers2Read);
        } else if (is("TARVEX_MARKERS2=", 16, 17)) {
            ParseMarkers2Text(song, reinterpret_cast<const uint8_t*>(c.data() + 16), length - 16, merge);
            // From here on an older markers comment no longer clears the markers, so either order
            // of the two comments keeps the Markers2 fields that the older text lacks.
            markers2Read = true;
        } else if (is("TARVEX_BEATGRID=", 16, 17)) {
            std::vector<CBeatGridEntry> entries;
            if (ParseBeatGridText(c.substr(16), entries))
                if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
                    holder->SetStoredMarkers(std::move(entries));
        } else if (is("TARVEX_OVERVIEW=", 16, 17)) {
            ApplyOverviewText(song, c.substr(16));
        } else if (is("TARVEX_VIDEO_ASSOC=", 19, 20)) {
            SetText(song, &CSongInfo::SetVideoPathText, c.substr(19));
        } else if (is("TARVEX_VIDEO_FX=", 16, 17)) {
            SetText(song, &CSongInfo::SetVideoEffects, c.substr(16));
        } else if (is("DESCRIPTION=", 12, 13)) {
            SetText(song, &CSongInfo::SetComment, c.substr(12));
        } else if (is("GROUPING=", 9, 10)) {
            SetText(song, &CSongInfo::SetGrouping, c.substr(9));
        } else if (is("COMPOSER=", 9, 10)) {
            SetText(song, &CSongInfo::SetComposer, c.substr(9));
        } else if (is("REMIXER=", 8, 9)) {
            SetText(song, &CSongInfo::SetRemixer, c.substr(8));
        } else if (is("COMMENT=", 8, 9)) {
            // COMMENT and DESCRIPTION fill the same field, so the later one in the list wins.
            SetText(song, &CSongInfo::SetComment, c.substr(8));
        } else if (is("ARTIST=", 7, 8)) {
            SetText(song, &CSongInfo::SetArtist, c.substr(7));
        } else if (is("TITLE=", 6, 7)) {
            SetText(song, &CSongInfo::SetTitle, c.substr(6));
        } else if (is("ALBUM=", 6, 7)) {
            SetText(song, &CSongInfo::SetAlbum, c.substr(6));
        } else if (is("GENRE=", 6, 7)) {
            SetText(song, &CSongInfo::SetGenre, c.substr(6));
        } else if (is("LABEL=", 6, 7)) {
            SetText(song, &CSongInfo::SetLabel, c.substr(6));
        } else if (is("GAIN=", 5, 6)) {
            std::vector<std::string> one{c.substr(5)};
            if (const auto db = ToReal(one, 0)) {
                // Decibels become a linear factor: 0 gives 1.0, 6 gives about 1.995. Factors above
                // 16, about 24.08 dB, are ignored and both gains stay as they were.
                const double factor = std::pow(10.0, *db / 20.0);
                if (std::isfinite(factor) && !(factor > 16.0)) {
                    song->SetPlaybackGain(factor);
                    song->SetStoredGain(factor);
                }
            }
        } else if (is("YEAR=", 5, 6)) {
            SetText(song, &CSongInfo::SetYear, c.substr(5));
        } else if (is("BPM=", 4, 5)) {
            SetText(song, &CSongInfo::SetBpmText, c.substr(4));
        }
    }
}

void BuildVorbisComments(CSongInfo* song, std::vector<std::string>& comments)
{
    // TARVEX_OVERVIEW is not in this list because the stored one may have to survive, as decided
    // further down. COMMENT also stays; DESCRIPTION is appended behind it and so wins when the
    // list is read back.
    static const char* const kReplaced[] = {
        "TITLE=", "ARTIST=", "ALBUM=", "GENRE=", "DESCRIPTION=", "BPM=", "GAIN=", "TARVEX_ANALYSIS_VER=",
        "TARVEX_MARKERS=", "TARVEX_MARKERS2=", "TARVEX_BEATGRID=", "GROUPING=", "REMIXER=", "LABEL=", "COMPOSER=",
        "YEAR=", "TARVEX_VIDEO_ASSOC=", "TARVEX_VIDEO_FX="};
    for (const char* prefix : kReplaced)
        RemoveComments(comments, prefix);

    static const std::pair<const char*, ColumnId> kTexts[] = {
        {"TITLE", kColumnTitle},       {"ARTIST", kColumnArtist},     {"ALBUM", kColumnAlbum},
        {"GENRE", kColumnGenre},       {"DESCRIPTION", kColumnComment}, {"BPM", kColumnBpm},
        {"GROUPING", kColumnGrouping}, {"REMIXER", kColumnRemixer},   {"LABEL", kColumnLabel},
        {"COMPOSER", kColumnComposer}, {"YEAR", kColumnYear},         {"TARVEX_VIDEO_ASSOC", kColumnVideoRelativePath},
        {"TARVEX_VIDEO_FX", kColumnVideoEffects}};
    for (const auto& [key, column] : kTexts) {
        const std::string value = Utf8Column(song, column);
        // Columns without text write nothing; their old comment is already removed, so clearing a
        // field in the song clears it in the file.
        if (!value.empty())
            comments.push_back(std::string(key) + "=" + value);
    }

    char buffer[128];
    const double gain = song->GetStoredGain();
    // The logarithm needs a gain above 0; anything else is written as -64 dB. A gain of 1.0 gives
    // "GAIN=0.000000".
    std::snprintf(buffer, sizeof buffer, "GAIN=%f", gain > 0.0 ? 20.0 * std::log10(gain) : -64.0);
    comments.push_back(buffer);
    // The library's version has priority and the one from the tags serves when it is 0. The high
    // byte is the major part, so 0x0203 is written as "2.3".
    const uint16_t version = song->GetLibraryAnalysisVersion() ? song->GetLibraryAnalysisVersion() : song->GetTagAnalysisVersion();
    std::snprintf(buffer, sizeof buffer, "TARVEX_ANALYSIS_VER=%d.%d", version >> 8, version & 0xFF);
    comments.push_back(buffer);

    // The song's overview when every row is built (0x00 written as 0x01,
    // 0xFF as 0xFE); otherwise a stored overview stays as it is and a file
    // without one gets an empty overview.
    std::vector<uint8_t> rows;
    if (CSongOverview* overview = AcquireSongOverview(song)) {
        if (overview->IsComplete()) {
            for (int row = 0; row < CSongOverview::kRows; ++row)
                for (uint8_t b : overview->GetRow(row))
                    rows.push_back(std::clamp<uint8_t>(b, 1, 254));
        }
        overview->Release();
    }
    // Rows are collected only from a complete overview, so an empty list here means there is
    // nothing new to store.
    if (!rows.empty()) {
        RemoveComments(comments, "TARVEX_OVERVIEW=");
        comments.push_back("TARVEX_OVERVIEW=" + BuildOverviewText(rows));
    } else if (!FindComment(comments, "TARVEX_OVERVIEW")) {
        comments.push_back("TARVEX_OVERVIEW=" + BuildOverviewText({}));
    }

    {
        // One lock spans both marker texts, so they describe the same state of the markers. The
        // older text goes first: on reading it clears and fills the slots, and the Markers2 text
        // is applied on top.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        comments.push_back("TARVEX_MARKERS=" + BuildMarkersText(song));
        std::vector<uint8_t> markers2;
        if (BuildMarkers2Text(song, -1, markers2)) {
            // The text carries a terminating 0x00.
            std::string text(markers2.begin(), markers2.end());
            while (!text.empty() && text.back() == '\0')
                text.pop_back();
            if (!text.empty())
                comments.push_back("TARVEX_MARKERS2=" + text);
        }
    }

    std::vector<CBeatGridEntry> entries;
    if (CBeatGridHolder* holder = GetSongBeatGridHolder(song))
        entries = holder->ExportForTags();
    // Written even without a holder or entries; the text is then just the 24 header characters
    // with a count of 0.
    comments.push_back("TARVEX_BEATGRID=" + BuildBeatGridText(entries));
}
