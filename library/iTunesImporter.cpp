/*
 * Reads an iTunes library XML file into song records and playlists, then merges them into the
 * program's song database. The SAX handler assembles one track or playlist at a time and passes it
 * to CiTunesImporter, which filters tracks and indexes them by id and path. Merging has to come
 * before list building, because the lists look songs up through the track table that the merge
 * updates. CiTunesThreadedTask parses on its own thread, passes the import across under a lock,
 * and replaces the shown import when its message arrives.
 */
#include "library/iTunesImporter.h"

#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/SettingsStore.h"
#include "core/ShellUtilities.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/FilePaths.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"
#include "platform/XmlSaxReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

// ---- Pieces of the file ---------------------------------------------------------

namespace itunes {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so callers can
// detect a broken escape by its sign.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Folds ASCII capitals in the text but not in the prefix, so the prefix must be passed in lower
// case.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts a leap day at the year's end; January and February
    // belong to the year before. For 1970-01-01 this gives year 1969, era 4, year of era 369 and
    // day of year 306, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Integer division truncates towards zero, so 399 is subtracted first to round negative years
    // down: year -1 gives era -1 and year of era 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
    // 61, 92 for March to June.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::optional<std::u16string> LocalPathFromLocation(const std::string& location)
{
    if (!StartsWithNoCase(location, "file://"))
        return std::nullopt;
    std::string rest = location.substr(7);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string host = rest.substr(0, slash);
    // The length test makes this an exact match, since the prefix test alone would also accept a
    // longer host such as "localhost2".
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost")))
        return std::nullopt;
    rest = rest.substr(slash);
    std::string bytes;
    bytes.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            bytes.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size())
            return std::nullopt; // a '%' among the last two characters
        const int high = HexValue(rest[i + 1]);
        const int low = HexValue(rest[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0')
            return std::nullopt;
        bytes.push_back(byte);
        i += 2;
    }
    // Escaped NULs were refused in the loop; this catches one that stood unescaped in the text.
    if (bytes.find('\0') != std::string::npos)
        return std::nullopt;
    // Validity is tested by a round trip: bytes that do not come back identical from UTF-16 are
    // refused, so a damaged name cannot turn into the path of a different file.
    const std::u16string wide = Utf8ToWide(bytes);
    if (WideToUtf8(wide) != bytes)
        return std::nullopt; // not UTF-8
    // "." and ".." resolved; one that would leave the root is refused.
    std::vector<std::u16string> parts;
    // Splitting follows decoding, so an escaped dot or separator counts like a plain one. Empty
    // parts are dropped, which collapses doubled separators and removes trailing ones.
    size_t at = 0;
    while (at <= wide.size()) {
        size_t next = wide.find_first_of(u"/\\", at);
        if (next == std::u16string::npos)
            next = wide.size();
        const std::u16string part = wide.substr(at, next - at);
        if (part == u"..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    // Nothing but the root is left, which cannot name a file.
    if (parts.empty())
        return std::nullopt;
    std::u16string path;
    for (const std::u16string& part : parts)
        path += u"/" + part;
    return path;
}

int64_t ParseDate(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char zone = 0;
    int used = 0;
    // The seven conversions counted here include the zone character; %n stores a position and does
    // not add to the result.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c%n", &year, &month, &day, &hour, &minute, &second, &zone,
                    &used) != 7 ||
        zone != 'Z')
        return 0;
    // The range check comes before the casts to unsigned below, where a negative month or day
    // would become a huge value.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || year > 9999)
        return 0;
    // The day count is 64-bit, so the product with 86400 does not overflow int.
    // 1970-01-02T00:01:05Z gives 86400 + 60 + 5 = 86465.
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

// Minutes are not carried into hours: 225500 ms gives "03:45.50" and 3600000 ms gives "60:00.00".
// Negative lengths count as zero.
std::u16string LengthText(int64_t milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%05.2f", static_cast<int>(milliseconds / 60000),
                  static_cast<double>(milliseconds % 60000) / 1000.0);
    return Utf8ToWide(text);
}

} // namespace itunes

// ---- The content handler ----------------------------------------------------------

namespace {

// Maps an element name, in any ASCII case, to the letter kept on the handler's stack. "date" and
// "true" share 't', and a name not in the table gives 'u', for which ActOnText does nothing.
char LetterOf(const char* name)
{
    struct Entry {
        const char* name;
        char letter;
    };
    static const Entry kLetters[] = {{"key", 'k'},  {"string", 's'}, {"integer", 'i'}, {"date", 't'}, {"dict", 'd'},
                                     {"array", 'a'}, {"plist", 'p'}, {"false", 'f'},   {"true", 't'}};
    for (const Entry& entry : kLetters) {
        size_t i = 0;
        for (; name[i] != 0 && entry.name[i] != 0; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != entry.name[i])
                break;
        }
        // Both names must end together; otherwise a name that is merely a prefix of a table entry,
        // or the reverse, would match.
        if (name[i] == 0 && entry.name[i] == 0)
            return entry.letter;
    }
    return 'u';
}

bool BeginsWith(const std::u16string& text, const char16_t* prefix)
{
    return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// Skips leading white space, takes an optional minus and reads digits up to the first other
// character. Without digits the result is -1, the same value CSongContentHolder uses for a number
// that was not given.
int64_t ParseDecimal(const std::string& text)
{
    int64_t value = 0;
    bool digits = false;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r'))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        // Further digits are ignored once the value reaches 10^12, so it stays below 10^13 and
        // cannot overflow.
        if (value < 1000000000000LL)
            value = value * 10 + (text[i] - '0');
    }
    if (!digits)
        return -1;
    return negative ? -value : value;
}

// Gathers each element's text and acts on it at the element's end.
class CiTunesContentHandler : public platform::IXmlSaxHandler {
public:
    explicit CiTunesContentHandler(CiTunesImporter& importer) : m_importer(importer) {}

    // The stack spells the path from the root, one letter per element. "pddd" is a dictionary
    // inside the dictionary of tracks and starts a track; "pdad" is a dictionary inside the array
    // of playlists and starts a playlist.
    void StartElement(const char* name) override
    {
        if (m_stack.size() >= CiTunesImporter::kMaxElementDepth) {
            // Elements beyond the limit are counted instead of pushed, so their end tags can be
            // matched by counting down and the stack still fits when parsing returns to an allowed
            // depth.
            ++m_overflow; // skipped with everything inside it
            return;
        }
        const char letter = LetterOf(name);
        m_stack.push_back(letter);
        // Drops white space gathered since the previous tag, so an element starts with its own
        // text.
        m_text.clear();
        m_textOverflow = false;
        if (letter != 'd')
            return;
        if (m_stack == "pddd") {
            m_track = std::make_unique<CSongContentHolder>();
        } else if (m_stack == "pdad") {
            m_playlist = std::make_unique<CiTunesImporter::Playlist>();
            // The flag may have been set by a key outside this playlist, so each playlist starts
            // with it cleared.
            m_skip = false;
        }
    }

    // The reader may deliver one element's text in several pieces, so pieces are appended here and
    // used in EndElement.
    void Characters(const char* text, size_t length) override
    {
        if (m_overflow > 0 || m_textOverflow)
            return;
        if (m_text.size() + length > CiTunesImporter::kMaxTextBytes) {
            m_textOverflow = true; // too long for any field: dropped
            m_text.clear();
            return;
        }
        m_text.append(text, length);
    }

    // Acts on the gathered text first, while the element's letter is still on the stack, then pops
    // it. A track is complete when closing a dictionary leaves "pdd", a playlist when it leaves
    // "pda"; dictionaries nested deeper leave longer stacks and finish nothing.
    void EndElement(const char* name) override
    {
        if (m_overflow > 0) {
            --m_overflow;
            return;
        }
        if (m_stack.empty())
            return;
        if (!m_textOverflow)
            ActOnText(m_stack.back(), m_text);
        m_text.clear();
        m_textOverflow = false;
        const char letter = LetterOf(name);
        // Cuts back to the nearest element with this letter, or just the top one if there is none,
        // so the stack shrinks at each counted end tag.
        const size_t at = m_stack.find_last_of(letter);
        m_stack.erase(at == std::string::npos ? m_stack.size() - 1 : at);
        if (letter != 'd')
            return;
        if (m_stack == "pdd" && m_track) {
            m_importer.FinishTrack(*m_track);
            // Resetting matters because ActOnText prefers an open track: a leftover one would
            // swallow the fields of the playlists that follow.
            m_track.reset();
        } else if (m_stack == "pda" && m_playlist) {
            if (!m_skip || m_playlist->kind == CiTunesImporter::kLibrary)
                m_importer.FinishPlaylist(std::move(m_playlist));
            m_playlist.reset();
            m_skip = false;
        }
    }

private:
    // Property lists alternate keys and values. A key is remembered in m_key, and the value
    // element after it is stored in the field that key names, in the open track if there is one,
    // else in the open playlist.
    void ActOnText(char letter, const std::string& bytes)
    {
        switch (letter) {
        case 'k': {
            const std::u16string key = Utf8ToWide(bytes);
            // An empty key matches none of the fields, so the value after an overlong key is
            // ignored.
            m_key = key.size() <= CiTunesImporter::kMaxKeyLength ? key : std::u16string(); // too long: no key
            // The presence of such a key is enough to skip the playlist; its value is not read.
            if (BeginsWith(m_key, u"Visible"))
                m_skip = true;
            // The kind comes from which keys are present. A playlist with none of these, and
            // without the party shuffle name tested below, stays kPlaylist.
            if (m_playlist && !m_track) {
                if (BeginsWith(m_key, u"Smart Info") || BeginsWith(m_key, u"Smart Criteria"))
                    m_playlist->kind = CiTunesImporter::kSmartPlaylist;
                else if (BeginsWith(m_key, u"Folder"))
                    m_playlist->kind = CiTunesImporter::kFolder;
            }
            break;
        }
        case 's':
            if (m_track) {
                // Whole keys ("Album Artist" is not "Album", "Sort Name" not "Name").
                const std::pair<const char16_t*, std::u16string*> fields[] = {
                    {u"Name", &m_track->name},         {u"Artist", &m_track->artist},
                    {u"Album", &m_track->album},       {u"Genre", &m_track->genre},
                    {u"Kind", &m_track->kind},         {u"Comments", &m_track->comments},
                    {u"Grouping", &m_track->grouping},
                };
                for (const auto& [key, field] : fields) {
                    if (m_key == key)
                        *field += Utf8ToWide(bytes);
                }
                // Kept as raw bytes, because LocalPathFromLocation has to undo the percent escapes
                // before the text can be read as UTF-8.
                if (m_key == u"Location")
                    m_track->location += bytes;
            } else if (m_playlist) {
                if (m_key == u"Name") {
                    m_playlist->name += Utf8ToWide(bytes);
                    if (BeginsWith(m_playlist->name, u"Party Shuffle"))
                        m_playlist->kind = CiTunesImporter::kPartyShuffle;
                } else if (m_key == u"Playlist Persistent ID") {
                    m_playlist->persistentId = Utf8ToWide(bytes);
                } else if (m_key == u"Parent Persistent ID") {
                    m_playlist->parentId = Utf8ToWide(bytes);
                }
            }
            break;
        case 'i':
            if (m_track) {
                if (m_key == u"Total Time")
                    m_track->totalTime = ParseDecimal(bytes);
                else if (m_key == u"Track Number")
                    m_track->trackNumber = ParseDecimal(bytes);
                else if (m_key == u"BPM")
                    m_track->bpm = ParseDecimal(bytes);
                else if (m_key == u"Track ID")
                    m_track->trackId += Utf8ToWide(bytes);
            } else if (m_playlist && m_key == u"Track ID" && m_playlist->trackIds.size() < 10000000) {
                // Ids stay text, exactly as in a track's own "Track ID", so FindTrack can compare
                // them directly. Ids past the ten millionth in one playlist are ignored.
                m_playlist->trackIds.push_back(Utf8ToWide(bytes));
            }
            break;
        case 't':
            // A "true" element arrives here as well, since it shares the letter with "date";
            // normally it has no text and so adds nothing.
            if (m_track) {
                if (m_key == u"Date Modified")
                    m_track->dateModified += bytes;
                else if (m_key == u"Date Added")
                    m_track->dateAdded += bytes;
            }
            break;
        default:
            break;
        }
    }

    CiTunesImporter& m_importer;
    // One letter per open element, outermost first; its length is the depth checked against
    // kMaxElementDepth.
    std::string m_stack;
    // Number of open elements that were not pushed. While it is above zero, text is ignored and
    // end tags just count it down.
    size_t m_overflow = 0;
    std::string m_text;
    bool m_textOverflow = false;
    // The last key read, which stays in force until the next key element ends.
    std::u16string m_key;
    bool m_skip = false;
    std::unique_ptr<CSongContentHolder> m_track;
    std::unique_ptr<CiTunesImporter::Playlist> m_playlist;
};

bool ContainsAny(const std::u16string& text, std::initializer_list<const char16_t*> parts)
{
    for (const char16_t* part : parts) {
        if (text.find(part) != std::u16string::npos)
            return true;
    }
    return false;
}

} // namespace

// ---- CiTunesImporter ----------------------------------------------------------------

CiTunesImporter::CiTunesImporter(CDatabaseManager* database) : m_database(database) {}

CiTunesImporter::~CiTunesImporter() { Clear(); }

CDatabaseManager* CiTunesImporter::Database() const { return m_database ? m_database : GetDatabaseManager(); }

// Starts from an empty state with the whole-library record already at the front, because
// FinishTrack adds each accepted id to that record while the file is being parsed.
bool CiTunesImporter::Import(const std::u16string& path, size_t pieceBytes)
{
    Clear();
    auto library = std::make_unique<Playlist>();
    library->kind = kLibrary;
    library->name = u"Library";
    m_playlists.push_back(std::move(library));
    CiTunesContentHandler handler(*this);
    if (path.empty() || !platform::CXmlSaxReader::ParseFile(WideToUtf8(path), handler, pieceBytes, &m_error)) {
        // Throws away what was collected before the failure. Clear leaves m_error alone, so a
        // reason set by the reader can still be fetched afterwards.
        Clear();
        return false;
    }
    return true;
}

// The map holds an index into m_tracks rather than a song pointer, so after MergeIntoLibrary has
// exchanged a track's song this returns the library's record.
CSongInfo* CiTunesImporter::FindTrack(const std::u16string& id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : m_tracks[it->second].song;
}

bool CiTunesImporter::HoldsPath(const std::u16string& path) const { return m_byPath.count(path) != 0; }

// Runs once for each track dictionary that ends. A track failing one of the tests is dropped
// without affecting the rest, and its id then resolves to nothing when the lists are built.
void CiTunesImporter::FinishTrack(const CSongContentHolder& holder)
{
    const std::optional<std::u16string> found = itunes::LocalPathFromLocation(holder.location);
    // A track without a location ends here too, since an empty string is not a file URL.
    if (!found || holder.kind.empty() || holder.kind.find(u"Protected") != std::u16string::npos)
        return;
    CDatabaseManager* database = Database();
    if (!database)
        return;
    // The normalised form is used as the key in m_byPath, so different spellings that normalise
    // alike count as one file.
    const std::u16string path = CDatabaseManager::NormalisePath(*found);
    if (m_byPath.count(path))
        return; // one entry per file
    // Only a file the library knows or a regular file (never a FIFO or a
    // device), on a drive the library knows.
    const uint16_t volumeKey = database->GetVolumeKeyForPath(path);
    if (volumeKey == 0 || !database->GetDriveContainer(volumeKey))
        return;
    if (!database->FindSong(path) && !IsRegularFile(path))
        return;
    const std::u16string& kind = holder.kind;
    // This has to precede the audio tests: "MPEG-4 video file" also contains "MPEG" and would
    // otherwise be taken for an MP3.
    if (ContainsAny(kind, {u"QuickTime", u"MPEG-4", u"mpeg-4"}))
        return; // a video
    int32_t fileKind = CSongInfo::kFileKindNone;
    // The first match decides. "AAC audio file" becomes the QuickTime kind and "MPEG audio file"
    // the MP3 kind; a text matching none leaves the choice to CreateSongInfoForPath.
    if (ContainsAny(kind, {u"M4A", u"qt-aac", u"AAC"}))
        fileKind = CSongInfo::kFileKindQuickTime;
    else if (ContainsAny(kind, {u"MPEG", u"mpeg"}))
        fileKind = CSongInfo::kFileKindMp3;
    else if (ContainsAny(kind, {u"AIFF", u"aiff"}))
        fileKind = CSongInfo::kFileKindAiff;
    else if (ContainsAny(kind, {u"WAV", u"wav"}))
        fileKind = CSongInfo::kFileKindWave;
    CSongInfo* song = nullptr;
    if (fileKind != CSongInfo::kFileKindNone) {
        song = CreateSongInfoForKind(volumeKey, fileKind);
        if (song)
            song->SetPath(path.c_str());
    } else {
        song = CreateSongInfoForPath(volumeKey, path.c_str(), false);
    }
    if (!song)
        return;
    // This reference belongs to the Track entry added below and is given back in Clear, or in
    // MergeIntoLibrary when the library's own record takes over.
    song->AddRef();
    // Progress replaces itself (a queued text per track would keep the bar
    // busy for hours after a large import).
    SetStatusBarMessage(u"Loading: iTunes Library - " + path, true, 3000, 0);
    song->SetTitle(holder.name.c_str());
    song->SetArtist(holder.artist.c_str());
    song->SetAlbum(holder.album.c_str());
    song->SetGenre(holder.genre.c_str());
    song->SetComment(holder.comments.c_str());
    song->SetGrouping(holder.grouping.c_str());
    // A missing or malformed date is stored as 0, so a record without one never counts as newer in
    // MergeIntoLibrary's comparison with a held time of 0 or more.
    song->SetFileTime(itunes::ParseDate(holder.dateModified));
    song->SetDateAdded(itunes::ParseDate(holder.dateAdded));
    song->SetPlayabilityFromKind(kind.c_str());
    if (holder.totalTime != -1)
        song->SetLengthText(itunes::LengthText(holder.totalTime).c_str());
    // Zero is skipped along with the -1 for a missing value.
    if (holder.bpm > 0)
        song->SetBpmText(Utf8ToWide(std::to_string(holder.bpm)).c_str());
    if (holder.trackNumber != -1)
        song->SetTrackNumber(static_cast<int32_t>(holder.trackNumber));
    song->SetITunesId(holder.trackId.c_str());
    song->SetFromITunes(true);
    m_playlists.front()->trackIds.push_back(holder.trackId);
    // Both maps store the index the track is about to get, so they must be filled before the
    // push_back. For a repeated id, emplace keeps the first entry.
    m_byId.emplace(holder.trackId, m_tracks.size());
    m_byPath.emplace(path, m_tracks.size());
    m_tracks.push_back(Track{song, holder.trackId});
}

void CiTunesImporter::FinishPlaylist(std::unique_ptr<Playlist> playlist)
{
    SetStatusBarMessage(u"Loading: iTunes Library Playlists - " + playlist->name, true, 3000, 0);
    m_playlists.push_back(std::move(playlist));
}

// Brings the imported tracks into the song database and points each Track at the record that
// stands for its file afterwards. Without a database it returns early, and IsDone stays false.
void CiTunesImporter::MergeIntoLibrary()
{
    CDatabaseManager* database = Database();
    if (!database)
        return;
    // Earlier iTunes songs that this import does not hold.
    database->RemoveITunesOnlySongs([this](CSongInfo* song) { return HoldsPath(song->GetPath()); });
    CDatabase& songs = database->GetSongDatabase();
    for (Track& track : m_tracks) {
        CSongInfo* imported = track.song;
        CSongInfo* held = songs.AddSong(imported, false, true);
        // No held record means the imported one joined the library itself, so the track keeps its
        // song and reference.
        if (!held) {
            imported->SetTagsRead(true);
            imported->SetInLibrary(true);
            continue;
        }
        // The library's record of the file stands for it from now on.
        if (imported->GetFileTime() > held->GetFileTime()) {
            for (ColumnId column : {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre, kColumnLengthText,
                                    kColumnComment, kColumnGrouping, kColumnBitrateText}) {
                std::u16string text;
                {
                    // The text is copied while the lock is held, so the setter below works on a
                    // private copy and runs after the lock is released.
                    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
                    if (const char16_t* value = imported->GetText(column))
                        text = value;
                }
                held->SetTextWithSortKey(column, text.empty() ? nullptr : text.c_str());
            }
            // The tempo only fills a gap: a held value other than 0 is kept even when the import
            // is newer.
            if (held->GetBpm() == 0.0 && imported->GetBpm() != 0.0)
                held->SetBpm(imported->GetBpm());
            held->SetFileTime(imported->GetFileTime());
            held->SetDateAdded(imported->GetDateAdded());
            held->SetTagsRead(true);
            held->SetInLibrary(true);
        }
        held->SetFromITunes(true);
        held->SetITunesId(track.id.c_str());
        database->QueueSongDatabaseWrite(held);
        // The track's reference moves from the imported record to the held one, which balances the
        // Release in Clear.
        held->AddRef();
        imported->Release();
        track.song = held;
    }
    // Must come after the loop, since the lists take their songs from m_tracks and would otherwise
    // contain records that were just replaced.
    BuildLists();
    m_done = true;
}

// Works in four steps: fill a list per record, link the lists by persistent id, reorder the
// records into tree order, and wrap each list in a container. It relies on the whole-library
// record being first.
void CiTunesImporter::BuildLists()
{
    for (auto& container : m_containers)
        container.reset();
    m_containers.clear();
    // One list per record, with the songs of the ids it names.
    std::vector<std::unique_ptr<CArraySongList>> lists;
    for (auto& record : m_playlists) {
        auto list = std::make_unique<CArraySongList>();
        list->LockTree();
        for (const std::u16string& id : record->trackIds) {
            // Ids of tracks that FinishTrack turned down are not found and are left out.
            if (CSongInfo* song = FindTrack(id))
                list->AddSong(song);
        }
        list->UnlockTree();
        // A plain pointer; the list is owned by the local vector until a container takes it over
        // at the end.
        record->list = list.get();
        lists.push_back(std::move(list));
    }
    // Nesting by persistent ids; without a parent id, under the library.
    Playlist* library = m_playlists.empty() ? nullptr : m_playlists.front().get();
    std::vector<Playlist*> collected;
    for (auto& record : m_playlists) {
        if (record.get() == library)
            continue;
        collected.push_back(record.get());
        Playlist* parent = library;
        if (!record->parentId.empty()) {
            // A parent id that matches no other record leaves the list without a parent, rather
            // than putting it under the library.
            parent = nullptr;
            for (auto& other : m_playlists) {
                if (other.get() != record.get() && other->persistentId == record->parentId)
                    parent = other.get();
            }
        }
        if (parent && parent->list)
            record->list->SetParent(parent->list); // refused when it would make a loop
    }
    // Each record right after its parent, depth by depth.
    for (int32_t depth = 0; depth <= 100 && !collected.empty(); ++depth) {
        for (auto it = collected.begin(); it != collected.end();) {
            Playlist* record = *it;
            if (!record->list) {
                it = collected.erase(it);
                continue;
            }
            if (record->list->GetDepth() != depth) {
                ++it;
                continue;
            }
            CSubSongList* parentList = record->list->GetParent();
            auto self = std::find_if(m_playlists.begin(), m_playlists.end(),
                                     [record](const std::unique_ptr<Playlist>& p) { return p.get() == record; });
            std::unique_ptr<Playlist> moving = std::move(*self);
            // The emptied slot has to go before the next search, whose test dereferences each
            // entry. The erase also invalidates iterators, so the parent is looked up afterwards.
            m_playlists.erase(self);
            auto parent = std::find_if(m_playlists.begin(), m_playlists.end(), [parentList](const std::unique_ptr<Playlist>& p) {
                return p->list == parentList;
            });
            // Inserting directly behind the parent puts a later sibling in front of an earlier
            // one: library, A, B, with both under the library, ends as library, B, A. A record
            // without a parent goes to the end.
            m_playlists.insert(parent == m_playlists.end() ? m_playlists.end() : parent + 1, std::move(moving));
            it = collected.erase(it);
        }
    }
    // One named node per record, owning its list (children before parents
    // are released: the nodes are made deepest-last and dropped in reverse).
    for (auto& record : m_playlists) {
        auto container = std::make_unique<CLibraryContainer>();
        container->SetName(record->name);
        container->SetKind(record->kind);
        container->SetSongList(record->list);
        for (auto& list : lists) {
            // After the move the local entry is null, so it cannot match a later record.
            if (list.get() == record->list)
                container->SetOwnedChild(std::move(list));
        }
        m_containers.push_back(std::move(container));
    }
}

void CiTunesImporter::Clear()
{
    // The lists lie in tree order (each after its parent): the deepest go
    // first, so no list outlives its parent's pointer to it.
    while (!m_containers.empty())
        m_containers.pop_back();
    m_playlists.clear();
    // Gives back the one reference each entry holds, whether its song is the imported record or
    // the library's.
    for (Track& track : m_tracks)
        track.song->Release();
    m_tracks.clear();
    // The maps hold indexes into m_tracks, so they have to be emptied together with it.
    m_byId.clear();
    m_byPath.clear();
    m_done = false;
}

// ---- CiTunesThreadedTask ------------------------------------------------------------

namespace {

// The first task constructed; its destructor sets this back to null.
CiTunesThreadedTask* g_task = nullptr;

constexpr int32_t kTaskMessages[] = {kExchangeiTunesList, kReImportiTunes};

} // namespace

CiTunesThreadedTask* GetiTunesThreadedTask() { return g_task; }

// Receivers are registered before the thread starts, so the message posted at the end of an import
// has somewhere to arrive.
CiTunesThreadedTask::CiTunesThreadedTask() : CThreadedTask(u"iTunes import")
{
    for (int32_t id : kTaskMessages)
        RegisterMessageReceiver(id, this);
    if (!g_task)
        g_task = this;
    StartThread();
}

CiTunesThreadedTask::~CiTunesThreadedTask()
{
    // The thread is stopped before anything is torn down, so DoWork can no longer fill m_pending
    // or post a message.
    StopThread();
    for (int32_t id : kTaskMessages)
        UnregisterMessageReceiver(id, this);
    {
        std::lock_guard<CLock> guard(m_lock);
        m_pending.reset();
    }
    LetGoOfShownLists();
    m_shown.reset();
    if (g_task == this)
        g_task = nullptr;
}

// A non-empty path in the settings wins over the default place. Without a Music folder the result
// is empty, which Import reports as a failure.
std::u16string CiTunesThreadedTask::FindLibraryFile()
{
    std::u16string path;
    if (ReadSettingString(kLibraryPathSetting, path) && !path.empty())
        return path;
    std::u16string music;
    if (!GetMusicFolderPath(music))
        return std::u16string();
    return music + u"/iTunes/iTunes Music Library.xml";
}

void CiTunesThreadedTask::SetUseITunes(bool use)
{
    // Stored before anything else, so an import still on its way is discarded by TakeImport once
    // use has been switched off.
    m_use.store(use);
    if (use)
        RequestImport();
    else
        RemoveLibrary();
}

void CiTunesThreadedTask::RequestImport()
{
    // A request implies use, so a kReImportiTunes message also switches iTunes on.
    m_use.store(true);
    m_requested.store(true);
    Wake();
}

// True once a loaded drive's library root equals the main library root; with no database yet it is
// false and DoWork keeps waiting.
bool CiTunesThreadedTask::MainLibraryLoaded() const
{
    CDatabaseManager* database = GetDatabaseManager();
    if (!database)
        return false;
    const std::u16string main = GetLibraryRootFolder();
    for (uint16_t key : database->GetDriveKeys()) {
        CDriveContainer* drive = database->GetDriveContainer(key);
        if (drive && drive->IsLoaded() && GetLibraryRootForPath(drive->GetDriveRoot(), false) == main)
            return true;
    }
    return false;
}

void CiTunesThreadedTask::DoWork()
{
    // The flag is cleared before the work starts, so a request arriving during an import stays set
    // for another run, while several requests made before that merge into one.
    if (!m_requested.exchange(false))
        return;
    // The main library first: its songs are what the import merges with.
    while (!IsStopped() && !MainLibraryLoaded())
        Sync().Wait(100);
    // The wait ends either because the library loaded or because the task is stopping; only the
    // first may go on to import.
    if (IsStopped())
        return;
    SetStatusBarMessage(u"Loading: iTunes Library", true, 3000, 0);
    auto import = std::make_unique<CiTunesImporter>();
    if (!import->Import(FindLibraryFile())) {
        // The previous import stays as it is.
        m_failed.fetch_add(1);
        SetStatusBarMessage(kNotFoundText, true, 3000, 0);
        return;
    }
    {
        std::lock_guard<CLock> guard(m_lock);
        m_pending = std::move(import);
    }
    PostInternalMessage(kExchangeiTunesList, nullptr, this);
}

// The lock covers just the pointer move, so the merge does not hold it. If two imports were posted
// before the first message was handled, the first call takes the newer one and the second finds
// nothing.
void CiTunesThreadedTask::TakeImport()
{
    std::unique_ptr<CiTunesImporter> import;
    {
        std::lock_guard<CLock> guard(m_lock);
        import = std::move(m_pending);
    }
    if (!import)
        return;
    if (m_use.load()) {
        import->MergeIntoLibrary();
        // Containers have to be announced while m_shown still owns them; the assignment that
        // follows destroys the earlier import.
        LetGoOfShownLists();
        m_shown = std::move(import); // the earlier import's lists go
        m_finished.fetch_add(1);
        PostInternalMessage(kFinishedImportingiTunes, nullptr, this);
    }
    // Sent even when the import was dropped because use had been switched off.
    SendInternalMessage(kRefreshAllSmartCrates, nullptr, this);
}

void CiTunesThreadedTask::LetGoOfShownLists()
{
    // Whoever shows a container (the crate tree) lets go of it first.
    if (!m_shown)
        return;
    const auto& containers = m_shown->GetContainers();
    // Containers lie with each parent before its children, so going backwards announces children
    // first.
    for (auto it = containers.rbegin(); it != containers.rend(); ++it)
        SendInternalMessage(kRemoveLibraryContainer, it->get(), this);
}

// The shown lists go before the songs are removed. No filter is passed here, unlike in
// MergeIntoLibrary, so the current import's songs are not spared.
void CiTunesThreadedTask::RemoveLibrary()
{
    LetGoOfShownLists();
    m_shown.reset();
    if (CDatabaseManager* database = GetDatabaseManager())
        database->RemoveITunesOnlySongs();
    SendInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    PostInternalMessage(kFinishedImportingiTunes, nullptr, this);
}

bool CiTunesThreadedTask::OnMessage(int32_t id, void* data, void* sender)
{
    (void)data;
    switch (id) {
    case kExchangeiTunesList:
        // The message counts only when this task posted it; the same id from another sender is
        // ignored.
        if (sender == this)
            TakeImport();
        return false;
    case kReImportiTunes:
        RequestImport();
        return false;
    default:
        return false;
    }
}

void InstalliTunesTaskHooks()
{
    GlobalStepHooks hooks;
    // Creates the task at start-up whatever the setting says, so iTunes can be switched on later;
    // the setting decides just whether an import is requested at once.
    hooks.create = [](const CBigRect&) {
        auto* task = new CiTunesThreadedTask(); // becomes the global
        uint32_t use = 0;
        if (ReadSettingDword(CiTunesThreadedTask::kReadLibrarySetting, use) && use != 0)
            task->RequestImport();
        return true;
    };
    hooks.destroy = [] { delete g_task; };
    SetGlobalStepHooks(EGlobalStep::iTunesThreadedTask, hooks);
}
