// The tracks' sidecar files under "Metadata" of their drive's library
// folder, written and read through the metadata manager's messages: the
// XML read back by xmllint and Python's ElementTree, the overview file by
// xxd, hand-made files for the reading rules, an unreadable file kept aside,
// a track of a second drive, and a writer killed at random moments.
#include "library/MetadataManager.h"

#include "core/LibraryRootFolder.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/QtXMLTagWriter.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongOverview.h"
#include "library/songs/SongRecordServices.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kDriveA = 1; // holds the main library folder
constexpr uint16_t kDriveB = 2; // a second drive with its own library folder

// Two drives below a temporary folder.
class TwoDrives : public ISongDatabaseManagerLink {
public:
    // Both drives are sibling folders of the temporary folder, "A" and "B". The constructor only
    // names them; SidecarRig creates the folders below them.
    explicit TwoDrives(const fs::path& top) : a(top / "A"), b(top / "B") {}
    uint16_t GetVolumeKeyForPath(const std::u16string& path) override
    {
        const std::string text = WideToUtf8(path);
        // rfind with position 0 is a prefix test. The added slash keeps a sibling such as
        // "top/AB/x.mp3" from counting as drive A, and it also means that the bare folder "top/A"
        // belongs to no drive.
        if (text.rfind(a.string() + "/", 0) == 0)
            return kDriveA;
        return text.rfind(b.string() + "/", 0) == 0 ? kDriveB : 0;
    }
    // The reverse of GetVolumeKeyForPath: the root ends in a slash, so the rest of a track's path
    // can be appended directly. An unknown key gives an empty string.
    std::u16string GetVolumeRoot(uint16_t key) override
    {
        if (key == kDriveA)
            return Utf8ToWide(a.string() + "/");
        return key == kDriveB ? Utf8ToWide(b.string() + "/") : std::u16string();
    }
    void QueueSongChanged(uint16_t, CSongInfo*) override {}

    fs::path a;
    fs::path b;
};

// The environment of every test: drive A's main library folder "Lib",
// drive B's "_Tarvex_", the manager listening.
struct SidecarRig {
    // The library folders exist and the environment names drive A's folder before the root name is
    // reset, so that a later lookup finds this test's folder. The database link comes last; the
    // tests create their songs after it.
    explicit SidecarRig(const fs::path& top) : drives(top)
    {
        fs::create_directories(drives.a / "Lib");
        fs::create_directories(drives.b / "_Tarvex_");
        env.Set("TARVEX_LIBRARY_ROOT", (drives.a / "Lib").string());
        ResetLibraryRootNameForTesting();
        songrecord::SetDatabaseLink(&drives);
    }
    // Songs are released while the database link and the drives still exist, because a
    // destructor's body runs before its members go. The link is then cleared so that no pointer to
    // this rig's drives stays behind for the next test.
    ~SidecarRig()
    {
        for (CSongInfo* song : songs)
            song->Release();
        songrecord::SetDatabaseLink(nullptr);
        ResetLibraryRootNameForTesting();
    }
    // Makes a record for a path and holds one reference until the rig goes, so tests use the
    // pointer without releasing it. The drive key is worked out from the path text alone, which is
    // why the tracks need not exist on disk. Calling it again for the same path is how the tests
    // get a second record to read back into.
    CSongInfo* Song(const fs::path& path)
    {
        const std::u16string wide = Utf8ToWide(path.string());
        CSongInfo* song = CreateSongInfoForPath(drives.GetVolumeKeyForPath(wide), wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        return song;
    }

    // Members are destroyed in reverse order, so the environment variables are restored last,
    // after the manager and the drives are gone.
    testsupport::ScopedEnvironment env;
    TwoDrives drives;
    CMetadataManager manager;
    std::vector<CSongInfo*> songs;
};

// Returns the file's bytes unchanged, so comparing two results compares the files byte for byte.
std::string ReadText(const fs::path& path)
{
    const auto bytes = testsupport::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is flushed
    // to the file before the caller sends a read message.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// With --noout xmllint just parses the file and reports through its exit status. A failure prints
// the path and the tool's own message.
void ExpectXmllintAccepts(const fs::path& path)
{
    const auto lint = testsupport::RunCommand({"xmllint", "--noout", path.string()});
    EXPECT_EQ(lint.status, 0) << path << ": " << lint.output;
}

// A missing text and an empty one both come back as "", so a check against "" accepts either.
std::string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text ? WideToUtf8(text) : std::string();
}

class MetadataSidecarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_TOOL_PRESENT(testsupport::HaveTool("xmllint"), "xmllint");
    }
    testsupport::TempDir m_dir;
    // Must stay below m_dir, whose path it takes, and above the three paths, which are built from
    // its drives. The reverse order of destruction also takes the rig down before the temporary
    // folder.
    SidecarRig m_rig{m_dir.Path()};
    const fs::path m_track = m_rig.drives.a / "Music" / "Deep" / "track.mp3";
    // The track's path below its drive root is repeated below "Metadata", and ".xml" or ".ovb" is
    // added to the full file name: "Music/Deep/track.mp3" becomes
    // "Metadata/Music/Deep/track.mp3.xml". Keeping ".mp3" lets tracks that differ only in
    // extension have separate sidecars.
    const fs::path m_xml = m_rig.drives.a / "Lib" / "Metadata" / "Music" / "Deep" / "track.mp3.xml";
    const fs::path m_ovb = m_rig.drives.a / "Lib" / "Metadata" / "Music" / "Deep" / "track.mp3.ovb";
};

TEST_F(MetadataSidecarTest, AWrittenSidecarMirrorsTheFoldersPassesXmllintAndReadsBack)
{
    CSongInfo* song = m_rig.Song(m_track);
    // The ampersand and the angle brackets have to be escaped in the XML; written raw they would
    // make xmllint fail.
    song->SetText(7, u"Artist & <Co>", false);
    song->SetText(21, u"Some Records", false);
    song->SetTrackColour(0xff0000, false);
    // Cue 3 and loop 2 are neither first nor adjacent, so a writer or reader that ignored the
    // index attribute would put them in the wrong slot.
    CSongMarker* cue = song->GetCuePoint(3);
    cue->kind = CSongMarker::kCue;
    cue->start = 44100;
    cue->colour = 0x00ff00;
    cue->SetLabel(u"Drop");
    CSongMarker* loop = song->GetLoop(2);
    loop->start = 1000;
    loop->end = 5000;
    loop->flag = 1;
    loop->locked = 0;

    ASSERT_TRUE(SendInternalMessage(kWriteXMLMetadata, song, nullptr));
    ASSERT_TRUE(fs::is_regular_file(m_xml));
    ExpectXmllintAccepts(m_xml);

    // An outside reader sees the elements as written.
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "m = r.find('Markers').findall('Marker'); l = r.find('Loops').findall('Loop')\n"
        "c = [x for x in m if x.get('index') == '3'][0]\n"
        "p = [x for x in l if x.get('index') == '2'][0]\n"
        "print(r.tag, r.find('Artist').text, r.find('Label').text, r.find('TrackColor').text,\n"
        "      r.find('GaindB').text, len(m), len(l), c.get('type'), c.find('Position').text,\n"
        "      c.find('Label').text, p.get('type'), p.find('LpPos').text, p.find('LpEnable').text)\n";
    // One line as Python prints it, the values parted by spaces. The untouched gain of 1.0 gives
    // 20 * log10(1) = 0 dB. 32 markers and 10 loops are counted although one of each was set, so
    // empty slots are written too. The types are 1 for the cue and 3 for the loop.
    const std::string expected = "VNXMetadata Artist & <Co> Some Records 0xff0000 0.000000 32 10 1 44100 Drop 3 5000 1\n";
    const auto python = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, m_xml.string()});
    ASSERT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(python.output, expected);

    // A second record of the same track, to which none of the values above were given, so what it
    // holds after the message came from the file.
    CSongInfo* again = m_rig.Song(m_track);
    ASSERT_TRUE(SendInternalMessage(kReadXMLMetadata, again, nullptr));
    EXPECT_EQ(Text(again, 7), "Artist & <Co>");
    EXPECT_EQ(Text(again, 21), "Some Records");
    EXPECT_EQ(again->GetTrackColour(), 0xff0000u);
    EXPECT_TRUE(again->IsSidecarRead());
    EXPECT_EQ(again->GetCuePoint(3)->start, 44100);
    EXPECT_EQ(again->GetCuePoint(3)->label.value_or(u""), u"Drop");
    EXPECT_EQ(again->GetLoop(2)->end, 5000);
    EXPECT_EQ(again->GetLoop(2)->flag, 1);

    // A second write over the first reuses every slot's element.
    ASSERT_TRUE(SendInternalMessage(kWriteXMLMetadata, again, nullptr));
    ExpectXmllintAccepts(m_xml);
    // The same line again, with the counts still 32 and 10, shows that the second write did not
    // append another set of markers and loops.
    EXPECT_EQ(testsupport::RunCommand({testsupport::SystemPython(), "-c", script, m_xml.string()}).output, expected);
}

// Hand-made sidecars and what a fresh track reads from them.
TEST_F(MetadataSidecarTest, ReadingRules)
{
    // One sidecar body with its checks. prepare may be null; it sets values on the record before
    // the read, for the cases that ask what a read keeps or replaces. check runs after the read.
    struct Case {
        const char* what;
        const char* body;
        std::function<void(CSongInfo*)> prepare;
        std::function<void(CSongInfo*)> check;
    };
    // Values out of range leave the record as it was: a gain of 30 dB would be a factor of about
    // 31.6, and the stored gain stays 1.0. In the case without Markers, the loop start of 1234 set
    // beforehand must survive the file's 5 and 9.
    const std::vector<Case> cases = {
        {"a marker with index 40 is ignored, one without an index fills slot 0",
         "<Markers><Marker type=\"1\" index=\"40\"><Position>99</Position></Marker>"
         "<Marker type=\"1\"><Position>77</Position></Marker></Markers>",
         nullptr,
         [](CSongInfo* s) {
             // 77 comes from the marker without an index; the loop below makes sure that the 99 of
             // index 40 was not put into another slot.
             EXPECT_EQ(s->GetCuePoint(0)->start, 77);
             for (int n = 1; n < CSongInfo::kCueCount; ++n)
                 EXPECT_NE(s->GetCuePoint(n)->start, 99) << n;
         }},
        {"a gain of 30 dB is ignored, -6.0206 dB is half",
         "<GaindB>30</GaindB>", nullptr, [](CSongInfo* s) { EXPECT_DOUBLE_EQ(s->GetStoredGain(), 1.0); }},
        {"-6.0206 dB reads as half", "<GaindB>-6.020600</GaindB>", nullptr,
         [](CSongInfo* s) {
             // 10^(-6.0206 / 20) = 10^(-0.30103), which is 0.5 to within the tolerance. The
             // playback gain has to follow the stored one.
             EXPECT_NEAR(s->GetStoredGain(), 0.5, 1e-6);
             EXPECT_NEAR(s->GetPlaybackGain(), 0.5, 1e-6);
         }},
        {"without Markers the loops are kept",
         "<Loops><Loop type=\"3\" index=\"1\"><Position>5</Position><LpPos>9</LpPos></Loop></Loops>",
         [](CSongInfo* s) { s->GetLoop(1)->start = 1234; },
         [](CSongInfo* s) { EXPECT_EQ(s->GetLoop(1)->start, 1234); }},
        {"an older file's colour in Label is the colour, not the record label", "<Label>0xff00</Label>",
         nullptr,
         [](CSongInfo* s) {
             EXPECT_EQ(s->GetTrackColour(), 0xff00u);
             EXPECT_EQ(Text(s, 21), "");
         }},
        {"with its own colour element, Label is the record label",
         "<Label>0x12 Records</Label><TrackColor>0xabcdef</TrackColor>", nullptr,
         [](CSongInfo* s) {
             EXPECT_EQ(s->GetTrackColour(), 0xabcdefu);
             // The text begins like a hex number, yet it stays a record label because the colour
             // has an element of its own. In the case before, the same element without TrackColor
             // is taken as the colour.
             EXPECT_EQ(Text(s, 21), "0x12 Records");
         }},
        {"a picture name that leads out of the folder is not taken",
         "<AlbumArt><Art filename=\"ok.png\"/><Art filename=\"../../../etc/passwd\"/><Art filename=\"..\"/></AlbumArt>",
         nullptr,
         [this](CSongInfo* s) {
             // Of the three names only "ok.png" is a plain file name. The result is the full path
             // in the sidecar's own folder.
             EXPECT_EQ(s->GetSidecarArtPath(), std::optional<std::u16string>(Utf8ToWide((m_xml.parent_path() / "ok.png").string())));
         }},
        {"a colour of 0 reads as white", "<TrackColor>0</TrackColor>",
         [](CSongInfo* s) { s->SetTrackColour(0x123456, false); },
         [](CSongInfo* s) { EXPECT_EQ(s->GetTrackColour(), CSongInfo::kNewTrackColour); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(m_xml, std::string("<VNXMetadata>") + c.body + "</VNXMetadata>");
        // Each case overwrites the same file but reads it into a new record, so values from one
        // case cannot satisfy the next.
        CSongInfo* song = m_rig.Song(m_track);
        if (c.prepare)
            c.prepare(song);
        ASSERT_TRUE(SendInternalMessage(kReadXMLMetadata, song, nullptr));
        EXPECT_TRUE(song->IsSidecarRead());
        c.check(song);
    }
}

TEST_F(MetadataSidecarTest, AnUnreadableSidecarIsKeptAsBadBeforeAFreshOneIsWritten)
{
    const std::string broken = "<VNXMetadata><Artist>unclosed</VNXMetadata";
    // Opens 100,000 nested elements and closes none: a parser that recursed once per level could
    // run out of stack here instead of reporting an error.
    std::string deep = "<VNXMetadata>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (const std::string& old : {broken, deep}) {
        WriteText(m_xml, old);
        // Clears what the previous round kept aside, so the ".bad" file compared below must come
        // from this round's write.
        fs::remove(m_xml.string() + ".bad");
        CSongInfo* song = m_rig.Song(m_track);
        // The result is not checked; what counts is the record's flag on the next line, which
        // still says that no sidecar was read.
        SendInternalMessage(kReadXMLMetadata, song, nullptr);
        EXPECT_FALSE(song->IsSidecarRead()); // refused, nothing read, no crash
        song->SetText(6, u"Fresh", false);
        ASSERT_TRUE(SendInternalMessage(kWriteXMLMetadata, song, nullptr));
        // The refused file must survive unchanged under the added ".bad", since the write that
        // follows puts a new file in its place.
        EXPECT_EQ(ReadText(m_xml.string() + ".bad"), old);
        ExpectXmllintAccepts(m_xml);
        EXPECT_NE(ReadText(m_xml).find("<Name>Fresh</Name>"), std::string::npos);
    }
}

TEST_F(MetadataSidecarTest, OverviewRowsAreWrittenWithinOneTo254AndAShortFileIsNotRead)
{
    REQUIRE_TOOL_PRESENT(testsupport::HaveTool("xxd"), "xxd");
    CSongInfo* song = m_rig.Song(m_track);
    CSongOverview* overview = GetOrCreateSongOverview(song);
    for (int row = 0; row < CSongOverview::kRows; ++row) {
        uint8_t bytes[16];
        // Row 0 repeats 0, 128, 255 to reach both ends of the byte range; the other rows hold 40
        // to 55, which need no adjusting.
        for (int i = 0; i < 16; ++i)
            bytes[i] = uint8_t(row == 0 ? (i % 3 == 0 ? 0 : i % 3 == 1 ? 128 : 255) : 40 + i);
        overview->SetRow(row, bytes, 16);
    }
    ASSERT_TRUE(SendInternalMessage(kWriteXMLOverview, song, nullptr));
    // Two leading bytes, then the rows: 3840 bytes at 16 a row make 240 rows.
    ASSERT_EQ(fs::file_size(m_ovb), 2u + 3840u);
    // 18 bytes are the two leading ones and the whole of row 0. In the dump 0 has become 01, 255
    // has become fe, and 80 (128) is unchanged.
    const auto dump = testsupport::RunCommand({"xxd", "-p", "-l", "18", m_ovb.string()});
    EXPECT_EQ(dump.output, "01050180fe0180fe0180fe0180fe0180fe01\n"); // rows of 0, 128, 255
    EXPECT_EQ(overview->GetRow(0)[0], 1); // the song's own overview as well
    EXPECT_EQ(overview->GetRow(0)[2], 254);
    overview->Release();

    CSongInfo* again = m_rig.Song(m_track);
    ASSERT_TRUE(SendInternalMessage(kReadXMLOverviewAtPath, const_cast<char16_t*>(Utf8ToWide(m_ovb.string()).c_str()),
                                    again));
    EXPECT_TRUE(again->IsOverviewComplete());

    // One byte short: nothing read, the flag cleared.
    auto bytes = testsupport::ReadFileBytes(m_ovb);
    bytes.pop_back();
    testsupport::WriteFileBytes(m_ovb, bytes);
    CSongInfo* shortRead = m_rig.Song(m_track);
    const std::u16string path = Utf8ToWide(m_ovb.string());
    // The message answers true even though it takes nothing from the short file, so the refusal
    // has to be seen in the flag and in the absence of an overview.
    EXPECT_TRUE(SendInternalMessage(kReadXMLOverviewAtPath, const_cast<char16_t*>(path.c_str()), shortRead));
    EXPECT_FALSE(shortRead->IsOverviewComplete());
    EXPECT_EQ(FindSongOverview(shortRead), nullptr);

    // Rows of only 0 and 1 read, but the overview stays incomplete.
    std::vector<unsigned char> flat(2 + 3840, 1);
    // The same two leading bytes as in the dump above, and the full length, so it is the flat rows
    // that keep this overview from being complete.
    flat[0] = 1;
    flat[1] = 5;
    testsupport::WriteFileBytes(m_ovb, flat);
    CSongInfo* flatRead = m_rig.Song(m_track);
    EXPECT_TRUE(SendInternalMessage(kReadXMLOverviewAtPath, const_cast<char16_t*>(path.c_str()), flatRead));
    EXPECT_FALSE(flatRead->IsOverviewComplete());
}

TEST_F(MetadataSidecarTest, ATrackOnASecondDriveGetsItsSidecarsUnderThatDrivesFolder)
{
    CSongInfo* song = m_rig.Song(m_rig.drives.b / "Sets" / "2026" / "b-side.mp3");
    // No rows are set: an overview that merely exists is enough for the .ovb file to be written.
    // The reference is held until both writes are done.
    CSongOverview* overview = GetOrCreateSongOverview(song);
    ASSERT_TRUE(SendInternalMessage(kWriteXMLMetadata, song, nullptr));
    ASSERT_TRUE(SendInternalMessage(kWriteXMLOverview, song, nullptr));
    overview->Release();
    const fs::path folder = m_rig.drives.b / "_Tarvex_" / "Metadata" / "Sets" / "2026";
    EXPECT_TRUE(fs::is_regular_file(folder / "b-side.mp3.xml"));
    EXPECT_TRUE(fs::is_regular_file(folder / "b-side.mp3.ovb"));
    ExpectXmllintAccepts(folder / "b-side.mp3.xml");
    // Drive A holds the main library folder, so this is where the sidecars would land if the
    // track's own drive were ignored.
    EXPECT_FALSE(fs::exists(m_rig.drives.a / "Lib" / "Metadata" / "Sets"));
}

// The MP4 tag writer's route: the chosen picture is copied beside the
// sidecar, the sidecar names it, and a fresh record of the track finds it.
TEST_F(MetadataSidecarTest, TheMP4SidecarWriterKeepsThePictureBesideTheSidecarItNames)
{
    const fs::path picture = m_dir / "cover.jpg";
    testsupport::WriteFileBytes(picture, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0xFF, 0xD9});
    // The space in the name must come through unchanged in the picture's name, the sidecar's name
    // and the filename attribute.
    const fs::path track = m_rig.drives.a / "Music" / "Deep" / "video clip.m4a";
    CSongInfo* song = m_rig.Song(track);
    song->SetText(6, u"Clip", false);
    song->SetPendingArtPath(Utf8ToWide(picture.string()).c_str());
    CQtXMLTagWriter writer(song);
    const fs::path folder = m_xml.parent_path();
    // The copy is named after the track's full file name plus the picture's extension, not after
    // "cover.jpg". No metadata message is sent in this test before the sidecar is checked, so this
    // one call also has to write the XML.
    ASSERT_EQ(writer.WriteAlbumArt(), std::optional<std::u16string>(Utf8ToWide((folder / "video clip.m4a.jpg").string())));
    EXPECT_EQ(testsupport::ReadFileBytes(folder / "video clip.m4a.jpg"), testsupport::ReadFileBytes(picture));
    const fs::path xml = folder / "video clip.m4a.xml";
    ExpectXmllintAccepts(xml);
    const auto art = testsupport::RunCommand({"xmllint", "--xpath", "string(//AlbumArt/Art/@filename)", xml.string()});
    // Cuts the line break that xmllint prints after the value. Without a line break find returns
    // npos, and substr keeps the whole output.
    EXPECT_EQ(art.output.substr(0, art.output.find('\n')), "video clip.m4a.jpg");

    CSongInfo* again = m_rig.Song(track);
    ASSERT_TRUE(SendInternalMessage(kReadXMLMetadata, again, again));
    EXPECT_EQ(Text(again, 6), "Clip");
    EXPECT_EQ(again->GetSidecarArtPath(), std::optional<std::u16string>(Utf8ToWide((folder / "video clip.m4a.jpg").string())));
}

// A missing MP4 song whose tags live in its sidecars, replaced by a record
// of the file found elsewhere: the new record takes title, cue and overview
// from the sidecars, is queued for a tag write, and the sidecars move to
// its place.
TEST_F(MetadataSidecarTest, ARelocatedMP4SongTakesOverItsSidecars)
{
    const fs::path oldTrack = m_rig.drives.a / "Music" / "Deep" / "lost.m4a";
    const fs::path newTrack = m_rig.drives.a / "Found" / "lost.m4a";
    const fs::path oldFolder = m_rig.drives.a / "Lib" / "Metadata" / "Music" / "Deep";
    const fs::path newFolder = m_rig.drives.a / "Lib" / "Metadata" / "Found";
    CSongInfo* song = m_rig.Song(oldTrack);
    song->SetText(6, u"Lost Clip", false);
    CSongMarker* cue = song->GetCuePoint(2);
    cue->kind = CSongMarker::kCue;
    cue->start = 88200;
    CSongOverview* overview = GetOrCreateSongOverview(song);
    for (int row = 0; row < CSongOverview::kRows; ++row) {
        uint8_t bytes[16];
        // Values run from 2 to 201, inside the range of 1 to 254 that the writer keeps, so they
        // come back from the file as they were set. They also differ from row to row, which would
        // show up misplaced rows.
        for (int i = 0; i < 16; ++i)
            bytes[i] = uint8_t(2 + (row + i) % 200);
        overview->SetRow(row, bytes, 16);
    }
    ASSERT_TRUE(SendInternalMessage(kWriteXMLMetadata, song, nullptr));
    ASSERT_TRUE(SendInternalMessage(kWriteXMLOverview, song, nullptr));
    overview->Release();
    ASSERT_TRUE(fs::exists(oldFolder / "lost.m4a.xml"));

    // Stands in for the tag writer and records which songs are queued for a full write. It reports
    // every song as not in use, so nothing is held back for that reason.
    struct Queue : ISongWriterLink {
        void QueueMarkerWrite(CSongInfo*) override {}
        void QueueFullWrite(CSongInfo* s) override { queued.push_back(s); }
        bool IsSongNotInUse(CSongInfo*) override { return true; }
        std::vector<CSongInfo*> queued;
    } writer;
    songrecord::SetWriterLink(&writer);
    CSongInfo* found = m_rig.Song(newTrack);
    // Taken before the copy, so the check on held below proves that this very overview object was
    // filled, rather than replaced by another that its holder would not see.
    CSongOverview* held = GetOrCreateSongOverview(found); // as a view holds it
    found->CopyFormatInfoFrom(song);
    // Cleared before the first ASSERT, which would leave the function early while the link still
    // pointed at the local writer.
    songrecord::SetWriterLink(nullptr);

    EXPECT_EQ(Text(found, 6), "Lost Clip");
    ASSERT_NE(found->GetCuePoint(2), nullptr);
    EXPECT_EQ(found->GetCuePoint(2)->start, 88200);
    EXPECT_TRUE(found->IsOverviewComplete());
    // Row 10, byte 3 was set to 2 + (10 + 3) % 200 = 15.
    EXPECT_EQ(held->GetRow(10)[3], 2 + 13);
    held->Release();
    // Comparing the whole list also fails if the song is queued twice or if the old record is
    // queued.
    EXPECT_EQ(writer.queued, std::vector<CSongInfo*>{found});
    EXPECT_TRUE(fs::exists(newFolder / "lost.m4a.xml"));
    EXPECT_TRUE(fs::exists(newFolder / "lost.m4a.ovb"));
    EXPECT_FALSE(fs::exists(oldFolder / "lost.m4a.xml"));
    EXPECT_FALSE(fs::exists(oldFolder / "lost.m4a.ovb"));
}

// A renamed track's sidecars follow it; a deleted one goes to the trash.
TEST_F(MetadataSidecarTest, SidecarsMoveWithTheTrackAndGoToTheTrash)
{
    // The trash lies below XDG_DATA_HOME, so this must be set before anything is deleted;
    // otherwise the test would fill the user's own trash. The rig's environment object restores
    // the variable afterwards.
    m_rig.env.Set("XDG_DATA_HOME", (m_dir / "data").string());
    CSongInfo* song = m_rig.Song(m_track);
    CSongOverview* overview = GetOrCreateSongOverview(song);
    ASSERT_TRUE(SendInternalMessage(kWriteXMLMetadata, song, nullptr));
    ASSERT_TRUE(SendInternalMessage(kWriteXMLOverview, song, nullptr));
    overview->Release();
    const std::string xml = ReadText(m_xml);

    CSongInfo* moved = m_rig.Song(m_rig.drives.a / "Other" / "renamed.mp3");
    // Old record first, new one second: the sidecar paths on both sides are derived from the two
    // records' tracks. Neither track exists on disk, so a move depends on the sidecars alone.
    MetadataMovePair pair{song, moved};
    EXPECT_TRUE(SendInternalMessage(kMoveXMLMetadata, &pair, nullptr));
    EXPECT_TRUE(SendInternalMessage(kMoveXMLOverview, &pair, nullptr));
    const fs::path folder = m_rig.drives.a / "Lib" / "Metadata" / "Other";
    // Folder and file name both changed, and the content must be the same bytes: a move, not a new
    // write from the record.
    EXPECT_EQ(ReadText(folder / "renamed.mp3.xml"), xml);
    EXPECT_EQ(fs::file_size(folder / "renamed.mp3.ovb"), 2u + 3840u);
    EXPECT_FALSE(fs::exists(m_xml));
    EXPECT_FALSE(SendInternalMessage(kMoveXMLMetadata, &pair, nullptr)); // nothing left to move
    EXPECT_FALSE(SendInternalMessage(kMoveXMLMetadata, nullptr, nullptr));

    const std::u16string xmlPath = Utf8ToWide((folder / "renamed.mp3.xml").string());
    EXPECT_TRUE(SendInternalMessage(kDeleteXMLMetadataAtPath, const_cast<char16_t*>(xmlPath.c_str()), nullptr));
    EXPECT_FALSE(fs::exists(folder / "renamed.mp3.xml"));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "data" / "Trash" / "files" / "renamed.mp3.xml"));
    // With the file already in the trash a second delete has nothing to do and answers false.
    EXPECT_FALSE(SendInternalMessage(kDeleteXMLMetadataAtPath, const_cast<char16_t*>(xmlPath.c_str()), nullptr));
}

// The child: rewrites the sidecar forever, with one title and then the
// other, every cue slot filled so each write takes a while.
TEST(MetadataSidecarChild, DISABLED_RewritesAgainAndAgain)
{
    // The parent passes its temporary folder in this variable. Without it the assertion below ends
    // the test, so running the disabled tests by hand does not enter the endless loop.
    const char* folder = std::getenv("TARVEX_SIDECAR_CHILD");
    ASSERT_NE(folder, nullptr);
    // Built on the parent's folder, so both processes arrive at the same sidecar path.
    SidecarRig rig(folder);
    CSongInfo* song = rig.Song(rig.drives.a / "Music" / "Deep" / "track.mp3");
    // Must match the cues the parent sets in its own loop. Any difference in kind, start or label
    // would make each file the child writes look damaged to the parent.
    for (int n = 0; n < CSongInfo::kCueCount; ++n) {
        song->GetCuePoint(n)->kind = CSongMarker::kCue;
        song->GetCuePoint(n)->start = n * 1000;
        song->GetCuePoint(n)->SetLabel(std::u16string(200, u'x').c_str());
    }
    // Has no way out; the parent ends it by killing the process, which may fall anywhere in a
    // write.
    for (int round = 0;; ++round) {
        song->SetText(6, round % 2 ? u"Second" : u"First", false);
        SendInternalMessage(kWriteXMLMetadata, song, nullptr);
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

TEST_F(MetadataSidecarTest, AWriterKilledAtRandomMomentsLeavesTheOldOrTheNewFile)
{
    const std::string folder = m_dir.Path().string();
    // The two versions the child writes, made here first.
    std::string versions[2];
    {
        CSongInfo* song = m_rig.Song(m_track);
        for (int n = 0; n < CSongInfo::kCueCount; ++n) {
            song->GetCuePoint(n)->kind = CSongMarker::kCue;
            song->GetCuePoint(n)->start = n * 1000;
            song->GetCuePoint(n)->SetLabel(std::u16string(200, u'x').c_str());
        }
        for (int round = 0; round < 2; ++round) {
            song->SetText(6, round % 2 ? u"Second" : u"First", false);
            ASSERT_TRUE(SendInternalMessage(kWriteXMLMetadata, song, nullptr));
            // Round 0 gives "First" and round 1 "Second", so the second version is what lies on
            // disk when the first child starts.
            versions[round] = ReadText(m_xml);
        }
    }
    ASSERT_NE(versions[0], versions[1]);
    size_t seen[2] = {0, 0};
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=MetadataSidecarChild.DISABLED_RewritesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_SIDECAR_CHILD=" + folder, "ASAN_OPTIONS=detect_leaks=0"}, 100, 60, 300, 61, [&](int round) {
            const std::string now = ReadText(m_xml);
            // The file must equal one version completely. A missing, empty, cut or mixed file
            // matches neither, and returning false then reports the round as failed.
            const bool whole = now == versions[0] || now == versions[1];
            EXPECT_TRUE(whole) << "after kill " << round << ": " << now.size() << " bytes";
            if (!whole)
                return false;
            ++seen[now == versions[1] ? 1 : 0];
            return true;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    // "First" on disk can only come from a child. Without this check, children that wrote nothing
    // would pass, since the parent's own file is whole after each kill.
    EXPECT_GT(seen[0], 0u); // the children did write (the parent left the second version)
    ExpectXmllintAccepts(m_xml);
}

} // namespace
