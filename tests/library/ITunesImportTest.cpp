// Test label: threads (the drive's worker and the import thread)
// The iTunes library import: libraries written by Python's plistlib (and
// checked by xmllint) read into song records and playlists, with file URLs
// turned into local paths, the kinds that are skipped, hidden playlists,
// folders nested by persistent ids, dates and lengths, entities; the same
// result fed a byte at a time; the merge into the library (a song a crate
// holds survives its removal from iTunes); and a missing, unreadable or
// truncated file that leaves the previous import in place.
#include "library/iTunesImporter.h"

#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongList.h"
#include "library/songs/SongRecordServices.h"
#include "platform/Drives.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

TEST(ITunesPieces, FileUrlsBecomeLocalPaths)
{
    // A null path means the location must be refused. An empty host and localhost in either case
    // count as this machine, and any other host is refused. Dot segments are resolved, but a path
    // that climbs above the root is rejected, not clamped to it. Escapes are decoded to bytes that
    // must form UTF-8 without a NUL.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"file:///home/dj/Music/a%20b.mp3", u"/home/dj/Music/a b.mp3"},
        {"file://localhost/home/dj/Music/Bj%C3%B6rk.mp3", u"/home/dj/Music/Bj\u00f6rk.mp3"},
        {"FILE://LOCALHOST/x/y.mp3", u"/x/y.mp3"},
        {"file:///x/./y/../z.mp3", u"/x/z.mp3"},
        {"file:///x/folder/", u"/x/folder"},
        {"file:///x/100%25.mp3", u"/x/100%.mp3"},
        {"file:///x/a%2", nullptr},        // a '%' among the last two characters
        {"file:///x/a%", nullptr},
        {"file:///x/a%zz.mp3", nullptr},
        {"file:///x/a%00.mp3", nullptr},
        {"file:///x/%FF%FE.mp3", nullptr}, // not UTF-8
        {"file:///../etc/passwd", nullptr},
        {"file:///x/../../etc/passwd", nullptr},
        {"file://server/share/a.mp3", nullptr},
        {"http://example.com/a.mp3", nullptr},
        {"file:", nullptr},
        {"", nullptr},
    };
    for (const auto& [location, path] : cases) {
        const std::optional<std::u16string> got = itunes::LocalPathFromLocation(location);
        // The branch keeps a null pointer out of the std::u16string constructor, which requires a
        // real string.
        if (path)
            EXPECT_EQ(got, std::u16string(path)) << location;
        else
            EXPECT_EQ(got, std::nullopt) << location;
    }
}

TEST(ITunesPieces, DatesAndLengths)
{
    // Zero is both the epoch itself and the answer for a date that can't be read, so callers can't
    // tell the two apart.
    EXPECT_EQ(itunes::ParseDate("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(itunes::ParseDate("1970-01-01T00:00:01Z"), 1);
    EXPECT_EQ(itunes::ParseDate("2021-03-04T05:06:07Z"), 1614834367);
    // Each string breaks one rule: before the epoch, month 13, hour 24, no time, no closing Z, or
    // no date at all.
    for (const char* bad : {"1969-12-31T23:59:59Z", "2021-13-04T05:06:07Z", "2021-03-04T24:00:00Z", "2021-03-04",
                            "2021-03-04T05:06:07", "garbage", ""})
        EXPECT_EQ(itunes::ParseDate(bad), 0) << bad;
    // Lengths come in milliseconds and are shown as minutes, seconds and hundredths: 245120 ms is
    // 245 s and 120 ms, so 04:05.12. Minutes don't roll over into hours: 3723 s stays 62:03.
    EXPECT_EQ(itunes::LengthText(245120), u"04:05.12");
    EXPECT_EQ(itunes::LengthText(59990), u"00:59.99");
    EXPECT_EQ(itunes::LengthText(3723000), u"62:03.00");
}

// A main library with its drive open, music files below the test folder,
// and a Python script that writes an iTunes library of them.
class ITunesImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_main);
        fs::create_directories(Music());
        // Both variables point below the test folder and are set before the drive container is
        // created.
        m_env.Set("TARVEX_LIBRARY_ROOT", m_main.string());
        m_env.Set("XDG_DATA_HOME", (m_dir.Path() / "xdg").string());
        platform::Drive holder;
        // The container is opened on the root of the drive that holds the test folder, with "/" as
        // the fallback when no drive is found for it.
        m_root = Utf8ToWide(platform::FindDriveForPath(m_main.string(), holder) ? holder.rootText : "/");
        // Three bytes of content are enough for the tracks to be imported, so these files only
        // have to exist. The protected and video files exist too, which proves that their kind
        // gets them skipped and not a missing file.
        for (const char* name : {"Björk Song.mp3", "plain.mp3", "protected.m4a", "video.m4v", "rnb.mp3", "epoch.mp3",
                                 "kept.mp3", "gone.mp3"})
            std::ofstream(Music() / name) << "ID3";
        // Opening a FIFO for reading blocks until a writer appears, so the importer has to
        // recognise it by file type without opening it.
        ASSERT_EQ(::mkfifo((Music() / "pipe.mp3").c_str(), 0600), 0); // never opened
        // The global links are set before the container is created and point at a member of this
        // fixture, so TearDown has to clear them again.
        SetDatabaseManagerForTesting(&m_database);
        songrecord::SetDatabaseLink(&m_database);
        ConnectCratesToDatabase(m_database);
        m_drive = m_database.GetOrCreateDriveContainer(61, m_root, u"main");
        // The drive is loaded by a worker, and its completion arrives through posted messages.
        // Without pumping them here the tests would start on a drive that isn't loaded yet.
        ASSERT_TRUE(PumpMessagesUntil([&] { return m_drive->IsLoaded(); }));
    }
    void TearDown() override
    {
        // The order matters: shutdown comes first, then the messages still queued are freed,
        // including those the shutdown may post. The global links are cleared last, while
        // m_database still exists, so the next test doesn't inherit pointers to a destroyed
        // database.
        m_database.Shutdown();
        FreePostedMessages();
        songrecord::SetDatabaseLink(nullptr);
        SetDatabaseManagerForTesting(nullptr);
    }
    fs::path Music() const { return m_dir.Path() / "Music"; }
    fs::path Library() const { return m_dir.Path() / "iTunes Music Library.xml"; }

    // Writes the library with plistlib: `tracks` names the fixture's
    // tracks to include (all by default).
    void WriteLibrary(const std::string& tracks = "all")
    {
        REQUIRE_TOOL_PRESENT(fs::exists(testsupport::SystemPython()), "python3");
        // The script takes the music folder, the output file and the wanted track ids separated by
        // commas. Tracks 1, 2, 5, 6, 7 and 8 are importable; the other seven each have one reason
        // to be skipped. Playlists are written as a flat list, and nesting exists only through
        // "Parent Persistent ID": Peak names F2, and F2 names F1. The id filter drops tracks but
        // leaves the playlist items as they are, so a subset should keep 1, 2 and 5, which the
        // playlists refer to.
        const std::string script = R"PY(
import plistlib, sys, datetime, urllib.parse
music, out, wanted = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
def url(name):
    return "file://" + urllib.parse.quote(music + "/" + name)
t = datetime.datetime
tracks = {
  "1": {"Track ID": 1, "Name": "Song", "Artist": "Björk", "Album Artist": "Various", "Album": "Post",
        "Genre": "Pop", "Kind": "MPEG audio file", "Total Time": 245120, "Track Number": 3, "BPM": 120,
        "Date Modified": t(2021, 3, 4, 5, 6, 7), "Date Added": t(2020, 1, 2, 3, 4, 5),
        "Comments": "first", "Grouping": "g", "Location": url("Björk Song.mp3")},
  "2": {"Track ID": 2, "Name": "Plain", "Kind": "MPEG audio file", "Location": url("plain.mp3")},
  "3": {"Track ID": 3, "Name": "Locked", "Kind": "Protected AAC audio file", "Location": url("protected.m4a")},
  "4": {"Track ID": 4, "Name": "Clip", "Kind": "MPEG-4 video file", "Location": url("video.m4v")},
  "5": {"Track ID": 5, "Name": "Slow Jam", "Genre": "R&B", "Kind": "MPEG audio file", "Location": url("rnb.mp3")},
  "6": {"Track ID": 6, "Name": "Epoch", "Kind": "MPEG audio file", "Date Added": t(1970, 1, 1, 0, 0, 0),
        "Location": url("epoch.mp3")},
  "7": {"Track ID": 7, "Name": "Kept", "Kind": "MPEG audio file", "Location": url("kept.mp3")},
  "8": {"Track ID": 8, "Name": "Gone", "Kind": "MPEG audio file", "Location": url("gone.mp3")},
  "9": {"Track ID": 9, "Name": "Elsewhere", "Kind": "MPEG audio file", "Location": "file://server/x.mp3"},
  "10": {"Track ID": 10, "Name": "Nowhere", "Kind": "MPEG audio file", "Location": url("missing.mp3")},
  "11": {"Track ID": 11, "Name": "Escape", "Kind": "MPEG audio file", "Location": url("plain.mp3") + "%2"},
  "12": {"Track ID": 12, "Name": "Pipe", "Kind": "MPEG audio file", "Location": url("pipe.mp3")},
  "13": {"Track ID": 13, "Name": "Up", "Kind": "MPEG audio file", "Location": url("../../../../../../../../etc/passwd.mp3")},
}
if wanted != ["all"]:
    tracks = {k: v for k, v in tracks.items() if k in wanted}
def items(*ids):
    return [{"Track ID": i} for i in ids]
playlists = [
  {"Name": "Library", "Master": True, "Visible": False, "Playlist ID": 100, "Playlist Persistent ID": "A0",
   "Playlist Items": items(1, 2, 5)},
  {"Name": "Crates Folder", "Folder": True, "Playlist ID": 101, "Playlist Persistent ID": "F1"},
  {"Name": "Warm Up", "Playlist ID": 102, "Playlist Persistent ID": "P1", "Parent Persistent ID": "F1",
   "Playlist Items": items(2, 1)},
  {"Name": "Inner Folder", "Folder": True, "Playlist ID": 103, "Playlist Persistent ID": "F2",
   "Parent Persistent ID": "F1"},
  {"Name": "Peak", "Playlist ID": 104, "Playlist Persistent ID": "P2", "Parent Persistent ID": "F2",
   "Playlist Items": items(5)},
  {"Name": "Top Rated", "Smart Info": b"\x01", "Smart Criteria": b"\x02", "Playlist ID": 105,
   "Playlist Persistent ID": "S1", "Playlist Items": items(1)},
  {"Name": "Party Shuffle", "Playlist ID": 106, "Playlist Persistent ID": "PS"},
]
library = {"Major Version": 1, "Minor Version": 1, "Application Version": "12.0",
           "Music Folder": "file://" + urllib.parse.quote(music + "/"), "Tracks": tracks, "Playlists": playlists}
with open(out, "wb") as f:
    plistlib.dump(library, f, fmt=plistlib.FMT_XML)
)PY";
        const auto made = testsupport::RunCommand(
            {testsupport::SystemPython(), "-c", script, Music().string(), Library().string(), tracks});
        ASSERT_EQ(made.status, 0) << made.output;
        // This cross-check is optional: without xmllint the library is still used, only its syntax
        // goes unchecked by a second parser.
        if (testsupport::HaveTool("xmllint")) {
            const auto lint = testsupport::RunCommand({"xmllint", "--noout", Library().string()});
            EXPECT_EQ(lint.status, 0) << lint.output;
        }
    }
    std::u16string MusicPath(const char* name) const { return Utf8ToWide((Music() / name).string()); }
    // The import's playlists as "kind name <- parent name" lines, in order.
    static std::vector<std::string> Outline(const CiTunesImporter& import)
    {
        std::vector<std::string> lines;
        // Each record is matched against all others by the identity of their lists, since a record
        // holds no link to its parent's record. A record without a list, or one whose parent
        // belongs to no record, gets no arrow. Peak inside Inner Folder, for example, reads "5
        // Peak <- Inner Folder".
        for (const auto& record : import.GetPlaylists()) {
            std::string parent;
            for (const auto& other : import.GetPlaylists()) {
                if (record->list && other->list && record->list->GetParent() == other->list)
                    parent = " <- " + WideToUtf8(other->name);
            }
            lines.push_back(std::to_string(record->kind) + " " + WideToUtf8(record->name) + parent);
        }
        return lines;
    }
    static std::vector<std::u16string> Titles(CArraySongList* list)
    {
        std::vector<std::u16string> titles;
        // The tree stays locked for the whole walk, so count and entries belong to the same state.
        list->LockTree();
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            CSongEntry* entry = list->EntryAt(i);
            // Inherited entries are left out, so the result holds only the songs the list has
            // itself, in list order.
            if (entry && !entry->IsInherited())
                titles.emplace_back(entry->GetSong()->GetText(kColumnTitle));
        }
        list->UnlockTree();
        return titles;
    }

    // Members are destroyed in reverse order, so the folder outlives the environment, the crates
    // and the database that use it. It also has to precede m_main, whose initialiser reads it.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
    fs::path m_main = m_dir.Path() / "Library";
    std::u16string m_root;
    CCrateManager m_crates;
    CDatabaseManager m_database;
    // Set by SetUp from the database's container and never deleted here.
    CDriveContainer* m_drive = nullptr;
};

TEST_F(ITunesImportTest, TracksAndPlaylistsAreReadAsITunesWroteThem)
{
    WriteLibrary();
    CiTunesImporter import;
    ASSERT_TRUE(import.Import(Utf8ToWide(Library().string()))) << import.GetError();
    // Protected, video, other host, missing file, broken escape, a FIFO, a
    // path above the root: skipped.
    std::vector<std::u16string> ids;
    // The ids are collected in order, so the check covers both which tracks are accepted and the
    // sequence they keep from the file.
    for (const auto& track : import.GetTracks())
        ids.push_back(track.id);
    EXPECT_EQ(ids, (std::vector<std::u16string>{u"1", u"2", u"5", u"6", u"7", u"8"}));

    CSongInfo* bjork = import.FindTrack(u"1");
    ASSERT_NE(bjork, nullptr);
    EXPECT_EQ(bjork->GetPath(), MusicPath("Björk Song.mp3"));
    EXPECT_EQ(std::u16string(bjork->GetText(kColumnArtist)), u"Björk");
    EXPECT_EQ(std::u16string(bjork->GetText(kColumnAlbum)), u"Post"); // not "Various"
    EXPECT_EQ(std::u16string(bjork->GetText(kColumnLengthText)), u"04:05.12");
    EXPECT_EQ(std::u16string(bjork->GetText(kColumnComment)), u"first");
    EXPECT_EQ(bjork->GetTrackNumber(), 3);
    EXPECT_EQ(bjork->GetBpm(), 120.0);
    // 2021-03-04T05:06:07Z, the track's "Date Modified".
    EXPECT_EQ(bjork->GetFileTime(), 1614834367);
    // 2020-01-02T03:04:05Z, the track's "Date Added".
    EXPECT_EQ(bjork->GetDateAdded(), 1577934245);
    EXPECT_EQ(bjork->GetITunesId(), u"1");
    EXPECT_TRUE(bjork->IsFromITunes());
    // The XML holds this text as R&amp;B, so the entity has to be decoded and joined with the
    // letters on both sides.
    EXPECT_EQ(std::u16string(import.FindTrack(u"5")->GetText(kColumnGenre)), u"R&B");
    // iTunes date 1970-01-01T00:00:00Z turns into 0, the same value as an unreadable date.
    EXPECT_EQ(import.FindTrack(u"6")->GetDateAdded(), 0);

    import.MergeIntoLibrary();
    // Each record right after its parent, depth by depth (siblings moved
    // there one after another, so the last comes first).
    EXPECT_EQ(Outline(import), (std::vector<std::string>{"4 Library", "7 Party Shuffle <- Library",
                                                         "6 Top Rated <- Library", "8 Crates Folder <- Library",
                                                         "8 Inner Folder <- Crates Folder", "5 Peak <- Inner Folder",
                                                         "5 Warm Up <- Crates Folder"}));
    // Returns the first record of that name, borrowed from the import, so the pointer is good only
    // while the import lives. The fixture gives every playlist its own name.
    auto named = [&](const char16_t* name) -> CiTunesImporter::Playlist* {
        for (const auto& record : import.GetPlaylists()) {
            if (record->name == name)
                return record.get();
        }
        return nullptr;
    };
    // The playlist lists track 2 before track 1, and that order has to survive; sorting by id
    // would give Song first.
    EXPECT_EQ(Titles(named(u"Warm Up")->list), (std::vector<std::u16string>{u"Plain", u"Song"}));
    EXPECT_EQ(Titles(named(u"Peak")->list), (std::vector<std::u16string>{u"Slow Jam"}));
    // The file lists only tracks 1, 2 and 5 in the master playlist, yet its list holds all six
    // imported songs, including those that no playlist item names.
    EXPECT_EQ(Titles(named(u"Library")->list).size(), 6u);
    const auto& containers = import.GetContainers();
    // There is one container per playlist record, in the same order as the outline above, so index
    // 3 is its fourth line, Crates Folder. The size is asserted first because the next checks
    // index into the vector.
    ASSERT_EQ(containers.size(), import.GetPlaylists().size());
    EXPECT_EQ(containers[3]->GetKind(), 8);
    EXPECT_EQ(containers[3]->GetName(), u"Crates Folder");
    EXPECT_EQ(containers[0]->GetKind(), 4);
    // In the library, marked as iTunes songs.
    CSongInfo* held = m_database.FindSong(MusicPath("plain.mp3"));
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->IsFromITunes());
    // Six songs, one for each accepted track; the seven skipped ones leave nothing behind in the
    // library.
    EXPECT_EQ(m_database.GetSongDatabase().GetSongCount(), 6);
}

TEST_F(ITunesImportTest, ByteByByteGivesTheSameImportAsTheWholeFile)
{
    WriteLibrary();
    CiTunesImporter whole, bytes;
    ASSERT_TRUE(whole.Import(Utf8ToWide(Library().string())));
    // The second argument limits each read to one byte, so every tag, entity and multi-byte
    // character such as the "ö" in Björk is split across reads. Parser state therefore has to
    // carry over from one read to the next.
    ASSERT_TRUE(bytes.Import(Utf8ToWide(Library().string()), 1));
    // An assertion, not an expectation, because the loop uses one index for both vectors.
    ASSERT_EQ(whole.GetTracks().size(), bytes.GetTracks().size());
    for (size_t i = 0; i < whole.GetTracks().size(); ++i) {
        CSongInfo* a = whole.GetTracks()[i].song;
        CSongInfo* b = bytes.GetTracks()[i].song;
        EXPECT_EQ(a->GetPath(), b->GetPath());
        for (ColumnId column : {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre, kColumnLengthText})
            EXPECT_EQ(a->GetSortTextCopy(column), b->GetSortTextCopy(column)) << i;
        EXPECT_EQ(a->GetDateAdded(), b->GetDateAdded());
    }
    ASSERT_EQ(whole.GetPlaylists().size(), bytes.GetPlaylists().size());
    for (size_t i = 0; i < whole.GetPlaylists().size(); ++i) {
        EXPECT_EQ(whole.GetPlaylists()[i]->name, bytes.GetPlaylists()[i]->name);
        EXPECT_EQ(whole.GetPlaylists()[i]->trackIds, bytes.GetPlaylists()[i]->trackIds);
        EXPECT_EQ(whole.GetPlaylists()[i]->kind, bytes.GetPlaylists()[i]->kind);
    }
    // Comparing the two imports would miss a fault they share, so the text with an entity is also
    // checked against its known value.
    EXPECT_EQ(std::u16string(bytes.FindTrack(u"5")->GetText(kColumnGenre)), u"R&B");
}

TEST_F(ITunesImportTest, ASongKeptInACrateSurvivesItsRemovalFromITunes)
{
    WriteLibrary();
    {
        // The scope ends the first importer before the second one starts. The songs found below
        // therefore stay alive through the library and not through the import that brought them.
        CiTunesImporter first;
        ASSERT_TRUE(first.Import(Utf8ToWide(Library().string())));
        first.MergeIntoLibrary();
    }
    CCrate* crate = m_crates.GetOrCreateCrate(u"Keep");
    CSongInfo* kept = m_database.FindSong(MusicPath("kept.mp3"));
    ASSERT_NE(kept, nullptr);
    // The crate's list is changed under the tree lock, the same lock that Titles takes for
    // reading.
    crate->LockTree();
    crate->AddSong(kept);
    crate->UnlockTree();
    // iTunes lost "kept" and "gone".
    WriteLibrary("1,2,5,6");
    CiTunesImporter second;
    ASSERT_TRUE(second.Import(Utf8ToWide(Library().string())));
    second.MergeIntoLibrary();
    CSongInfo* still = m_database.FindSong(MusicPath("kept.mp3"));
    // The very same object must remain, not a new record for the same path, because the crate
    // still refers to it. Only its iTunes mark goes.
    ASSERT_EQ(still, kept);
    EXPECT_FALSE(still->IsFromITunes());
    // "gone" was in no crate, so nothing kept it once iTunes dropped it.
    EXPECT_EQ(m_database.FindSong(MusicPath("gone.mp3")), nullptr);
    EXPECT_TRUE(m_database.FindSong(MusicPath("plain.mp3"))->IsFromITunes());
    // Songs 1, 2, 5 and 6 from the second import, plus "kept" from the crate.
    EXPECT_EQ(m_database.GetSongDatabase().GetSongCount(), 5);
    // Frees the queued messages while the second importer still lives; TearDown runs only after it
    // has been destroyed.
    FreePostedMessages();
}

TEST_F(ITunesImportTest, FilesThatAreNotWholeLibrariesGiveNoImport)
{
    WriteLibrary();
    const std::vector<unsigned char> whole = testsupport::ReadFileBytes(Library());
    const fs::path cut = m_dir.Path() / "cut.xml";
    CiTunesImporter import;
    // Steps grow with the length, 0, 1, 2 up to 8, then 10, 12 and so on, which tries every short
    // prefix but keeps the number of imports small. The condition leaves at least two bytes off:
    // plistlib ends the file with a newline, and a file that lacks only that would still be a
    // whole library.
    for (size_t length = 0; length + 1 < whole.size(); length += 1 + length / 8) {
        testsupport::WriteFileBytes(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + length));
        EXPECT_FALSE(import.Import(Utf8ToWide(cut.string()))) << length;
        // The same importer is reused for every prefix, so this also shows that a failed import
        // leaves no tracks from its partial read.
        EXPECT_TRUE(import.GetTracks().empty());
    }
    EXPECT_FALSE(import.Import(Utf8ToWide((m_dir.Path() / "missing.xml").string())));
    EXPECT_FALSE(import.Import(Utf8ToWide(m_dir.Path().string()))); // a folder
    const fs::path fifo = m_dir.Path() / "fifo.xml";
    // No writer ever opens this FIFO, so an importer that simply opened it for reading would hang
    // the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(import.Import(Utf8ToWide(fifo.string()))); // never blocks
    // Deep nesting, long keys and texts, an entity bomb: read safely.
    std::string deep = "<?xml version=\"1.0\"?><plist><dict><key>Tracks</key><dict>";
    // 2000 nested dictionaries with a 1000-character key each make about 2 MB, which strains both
    // the nesting depth and the text buffers.
    for (int n = 0; n < 2000; ++n)
        deep += "<dict><key>" + std::string(1000, 'k') + "</key>";
    for (int n = 0; n < 2000; ++n)
        deep += "</dict>";
    deep += "</dict></dict></plist>";
    testsupport::WriteFileBytes(cut, std::vector<unsigned char>(deep.begin(), deep.end()));
    // The nesting is closed properly, so this counts as a complete library that merely has no
    // usable track, unlike the cut files above.
    EXPECT_TRUE(import.Import(Utf8ToWide(cut.string())));
    EXPECT_TRUE(import.GetTracks().empty());
    // Each entity repeats the one before it 16 times: a is 16 bytes, b 256, c 4096, d 64 KiB, e 1
    // MiB and f 16 MiB. The key would expand to 64 MiB from less than a kilobyte of input. The
    // import's answer isn't checked, since a parser may either refuse such a file or read it.
    const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
                             "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                             "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                             "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                             "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                             "]><plist><dict><key>&f;&f;&f;&f;</key></dict></plist>";
    testsupport::WriteFileBytes(cut, std::vector<unsigned char>(bomb.begin(), bomb.end()));
    import.Import(Utf8ToWide(cut.string())); // refused or read, never 4 GB
    // Random damage to a real library: never a crash.
    std::mt19937 random(64);
    for (int round = 0; round < 200; ++round) {
        // Every round starts from the intact bytes, so damage doesn't add up. The generator's
        // fixed seed repeats the same damage on each run, which makes a failure reproducible.
        std::vector<unsigned char> damaged = whole;
        for (int n = 0; n < 8; ++n)
            damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
        testsupport::WriteFileBytes(cut, damaged);
        import.Import(Utf8ToWide(cut.string()));
        // Whether the import succeeds is left open, because a changed byte inside a text can leave
        // the file readable. Six is the track count of the undamaged library.
        EXPECT_LE(import.GetTracks().size(), 6u);
    }
}

TEST_F(ITunesImportTest, AMissingUnreadableOrTruncatedFileKeepsThePreviousImport)
{
    WriteLibrary();
    // Set before the first setting is written, so the library path lands in a configuration folder
    // below the test folder.
    m_env.Set("XDG_CONFIG_HOME", (m_dir.Path() / "config").string());
    CiTunesThreadedTask task;
    // The path from the settings.
    WriteSettingString(CiTunesThreadedTask::kLibraryPathSetting, Utf8ToWide(Library().string()));
    EXPECT_EQ(CiTunesThreadedTask::FindLibraryFile(), Utf8ToWide(Library().string()));
    // The message only starts the import. The result arrives through the message queue, hence the
    // pumping until the counter moves.
    SendInternalMessage(kReImportiTunes, nullptr, nullptr);
    ASSERT_TRUE(PumpMessagesUntil([&] { return task.GetFinishedImports() == 1; }));
    ASSERT_NE(task.GetShownImport(), nullptr);
    // Kept to compare identity: after each failure the task must still show this same object, not
    // an equal one that was read again.
    const CiTunesImporter* shown = task.GetShownImport();
    EXPECT_EQ(m_database.GetSongDatabase().GetSongCount(), 6);

    const std::vector<unsigned char> whole = testsupport::ReadFileBytes(Library());
    // The argument is the total number of failures so far, not one per call, so the calls have to
    // pass 1, 2 and 3 in order. Once the failure is counted, the shown import, the finished count
    // and the library's songs must all be as they were.
    auto tryImport = [&](uint64_t failures) {
        SendInternalMessage(kReImportiTunes, nullptr, nullptr);
        ASSERT_TRUE(PumpMessagesUntil([&] { return task.GetFailedImports() == failures; }));
        EXPECT_EQ(task.GetShownImport(), shown);
        EXPECT_EQ(task.GetFinishedImports(), 1u);
        EXPECT_EQ(m_database.GetSongDatabase().GetSongCount(), 6);
        EXPECT_TRUE(m_database.FindSong(MusicPath("plain.mp3"))->IsFromITunes());
    };
    // Truncated.
    testsupport::WriteFileBytes(Library(), std::vector<unsigned char>(whole.begin(), whole.begin() + whole.size() / 2));
    tryImport(1);
    // Unreadable (root reads any file: a folder in its place instead).
    fs::remove(Library());
    // The regular file has to go first, since a folder can't be created over it.
    fs::create_directory(Library());
    tryImport(2);
    // Missing.
    fs::remove(Library());
    // The folder was empty, so removing it leaves nothing at the configured path.
    tryImport(3);
    FreePostedMessages();
}

} // namespace

namespace {

// A new import replacing the shown one, and turning iTunes off, announce
// every container of the import that goes (kRemoveLibraryContainer) while
// it still lives, so the crate tree lets go of its rows first.
class CContainerWatcher : public CMessageReceiver {
public:
    // Registration lasts exactly as long as the object, so the message bus never calls a watcher
    // that has been destroyed.
    CContainerWatcher() { RegisterMessageReceiver(kRemoveLibraryContainer, this); }
    ~CContainerWatcher() override { UnregisterMessageReceiver(kRemoveLibraryContainer, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        // The message carries the container as an untyped pointer, so the cast relies on the
        // sender passing a CLibraryContainer pointer.
        auto* container = static_cast<CLibraryContainer*>(data);
        names.push_back(container->GetName()); // read while it lives (ASan)
        announced.push_back(container);
        return false;
    }
    // In the order of the announcements. After the import has gone these are only addresses to
    // compare and must not be dereferenced.
    std::vector<CLibraryContainer*> announced;
    std::vector<std::u16string> names;
};

TEST_F(ITunesImportTest, TheContainersOfAnImportThatGoesAreAnnouncedFirst)
{
    WriteLibrary();
    m_env.Set("XDG_CONFIG_HOME", (m_dir.Path() / "config").string());
    CiTunesThreadedTask task;
    WriteSettingString(CiTunesThreadedTask::kLibraryPathSetting, Utf8ToWide(Library().string()));
    SendInternalMessage(kReImportiTunes, nullptr, nullptr);
    ASSERT_TRUE(PumpMessagesUntil([&] { return task.GetFinishedImports() == 1; }));
    // The addresses are taken before the second import replaces the first, and from then on serve
    // only for comparison.
    std::vector<CLibraryContainer*> first;
    for (const auto& container : task.GetShownImport()->GetContainers())
        first.push_back(container.get());
    ASSERT_FALSE(first.empty());
    // Created after the first import has finished, so it records only what the replacement
    // announces.
    CContainerWatcher watcher;
    SendInternalMessage(kReImportiTunes, nullptr, nullptr);
    ASSERT_TRUE(PumpMessagesUntil([&] { return task.GetFinishedImports() == 2; }));
    // Containers are stored with each parent before its children, so the reverse order announces
    // every child before the folder that holds it.
    std::vector<CLibraryContainer*> reversed(first.rbegin(), first.rend());
    EXPECT_EQ(watcher.announced, reversed) << "the deepest first";
    watcher.announced.clear();
    // Read before iTunes is turned off, because the shown import goes away with that call.
    const size_t second = task.GetShownImport()->GetContainers().size();
    task.SetUseITunes(false);
    // Nothing is pumped after SetUseITunes, so the announcements have to be made within the call
    // itself.
    EXPECT_EQ(watcher.announced.size(), second);
    FreePostedMessages();
}

} // namespace
