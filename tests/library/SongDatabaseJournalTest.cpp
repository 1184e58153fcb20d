// The song database file: records written and read back, files made by an
// independent Python writer, the Part cases of the loader, the older file's
// conversion, hostile files, and the load pinned down by digests.
#include "library/SongDatabaseCollector.h"
#include "library/SongDatabaseJournal.h"

#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "library/songs/SongRecordServices.h"

#include "core/TextConversion.h"
#include "library/songs/SongInfo.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using Bytes = std::vector<unsigned char>;

// Takes the left side by value, so a named operand such as `version` is copied and stays as it was
// while the copy grows. The hostile-file test uses it to build files from tags, lengths and
// payloads.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Path of the Python script that Python() runs. It is found from the source tree, so the tests do
// not depend on the current directory.
std::string Script()
{
    return (testsupport::SourceDir() / "tests" / "library" / "scripts" / "songdb.py").string();
}

// Turns a null text into "(none)", since a string may not be built from a null pointer. An absent
// column therefore compares different from an empty one.
std::u16string Text(CSongInfo* song, ColumnId column)
{
    const char16_t* text = song->GetText(column);
    return text ? text : u"(none)";
}

// The tracks libinspect lists.
size_t CountTracks(const std::string& listing)
{
    // The leading newline in the search text ties a match to the start of a line, so a "path" key
    // inside another object on the same line is not counted. Searching on from at + 1 steps past
    // the match just found.
    size_t listed = 0;
    for (size_t at = listing.find("\n{\"path\":"); at != std::string::npos; at = listing.find("\n{\"path\":", at + 1))
        ++listed;
    return listed;
}

// Gives a test its own temporary tree: "main" as the library root, where the log is written, and
// "drive" with a "_Tarvex_" folder for the database files. The helpers write files there, load
// them through the journal, and run the Python script and libinspect on the same files, so that
// the program's reading and writing can be checked from outside.
class SongDatabaseFile : public ::testing::Test {
protected:
    // The journal is given m_base, a path without the format suffix. The current file is that path
    // plus " V2", and the older format's file is the path itself. m_root ends with '/', which
    // Song() and RelativePaths() rely on when they join and strip paths.
    void SetUp() override
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "main").string());
        fs::create_directories(m_dir / "drive" / "_Tarvex_");
        m_root = Utf8ToWide((m_dir / "drive").string() + "/");
        m_folder = (m_dir / "drive" / "_Tarvex_").string();
        m_base = Utf8ToWide(m_folder + "/database");
        m_file = m_folder + "/database V2";
    }

    // Drops the reference Song() took on each record. This runs after the test body, so the
    // collectors and journals local to the test are gone by then.
    void TearDown() override
    {
        for (CSongInfo* song : m_held)
            song->Release();
    }

    // The fatal check ends this helper, not the test that called it. After a failed run `output`
    // keeps its old content and the caller goes on with its next statement.
    void Python(const std::vector<std::string>& arguments, std::string* output = nullptr)
    {
        std::vector<std::string> argv = {testsupport::SystemPython(), Script()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = testsupport::RunCommand(argv);
        ASSERT_EQ(result.status, 0) << result.output;
        if (output)
            *output = result.output;
    }

    // The spec travels as a file, not as an argument. The temporary stream is destroyed at the end
    // of its statement, which flushes and closes spec.json before the script is started to read
    // it.
    void PythonWrite(const char* command, const std::string& spec, const std::string& out)
    {
        const std::string specPath = (m_dir / "spec.json").string();
        std::ofstream(specPath) << spec;
        Python({command, out, specPath});
    }

    // Loads the drive's file into the collector.
    std::unique_ptr<CSongDatabaseJournal> Load(CSongDatabaseCollector& database)
    {
        // The journal gets a pointer to the collector, so the caller declares the collector first
        // and it outlives the returned journal. Tests that do not need the report or the rewrite
        // state let the journal go at once; the loaded songs stay reachable through the collector.
        auto journal = std::make_unique<CSongDatabaseJournal>(1, m_root, &database);
        journal->SetPath(m_base);
        journal->Load();
        return journal;
    }

    // Gives an empty string when there is no log, which lets a test check with the same search
    // that nothing was logged.
    std::string Log()
    {
        std::ifstream in(m_dir / "main" / "SongDatabaseJournal.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After
    // a failure the output is still returned, and the comparisons in the test then run on whatever
    // was printed.
    std::string LibInspect(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {(testsupport::BinaryDir() / "tools" / "libinspect").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = testsupport::RunCommand(argv);
        EXPECT_EQ(result.status, 0);
        return result.output;
    }

    // Opens the drive through a database manager, whose worker loads the
    // file (the program's load); `loaded` sees the song database; then the
    // drive is closed and saved (a rewrite from what was loaded).
    void LoadThroughManagerAndSave(const std::function<void(CSongDatabase& database)>& loaded)
    {
        auto manager = std::make_unique<CDatabaseManager>();
        // The link is set before the drive is opened and taken back only after the manager is
        // destroyed, so it stays in place through the load, the save at the close and the
        // manager's destruction.
        songrecord::SetDatabaseLink(manager.get());
        CDriveContainer* drive = manager->GetOrCreateDriveContainer(1, m_root, u"drive");
        // The load runs on the manager's worker, so this polls for it: 6000 turns of 10 ms, about
        // one minute at most, before the check below fails.
        for (int i = 0; i < 6000 && !drive->IsLoaded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(drive->IsLoaded());
        // Called while the drive is still open, because the close that follows writes the file
        // again.
        loaded(manager->GetSongDatabase());
        manager->CloseDrive(1, true);
        manager.reset();
        songrecord::SetDatabaseLink(nullptr);
    }

    // The loaded songs' paths below the drive root, in the database's order.
    std::vector<std::u16string> RelativePaths(CSongDatabaseCollector& database) const
    {
        // Cuts off as many characters as the drive root has, without checking that they are the
        // root. A path outside the root would show up as a wrong relative path in the comparison.
        std::vector<std::u16string> paths;
        for (CSongInfo* song : database.Songs())
            paths.push_back(song->GetPath().substr(m_root.size()));
        return paths;
    }

    // Makes a record for a file that need not exist on disk. The extra reference is kept in m_held
    // until TearDown, so a test can still use the pointer after the collector it was added to has
    // gone.
    CSongInfo* Song(const std::u16string& relative, int32_t kind)
    {
        CSongInfo* song = new CSongInfo(1, (m_root + relative).c_str(), false);
        song->AddRef();
        song->SetFileKind(kind);
        song->SetInLibrary(true);
        m_held.push_back(song);
        return song;
    }

    testsupport::ScopedEnvironment m_env;
    TempDir m_dir;
    // The drive root in UTF-16, with its trailing '/'.
    std::u16string m_root;
    std::string m_folder;
    // The path handed to SetPath: the older file's own name, and the current file's name without "
    // V2".
    std::u16string m_base;
    // The current-format file, which tests write, damage, remove and compare byte by byte.
    std::string m_file;
    // The records made by Song(), each with one reference that TearDown releases.
    std::vector<CSongInfo*> m_held;
};

// A library of 10,000 tracks with every field varied, written by the
// writer: what libinspect reads from it is exactly what it reads after the
// drive was opened by the database manager (the program's load) and saved
// at its close (the safe rewrite from what was loaded).
TEST_F(SongDatabaseFile, TenThousandTracksLoadAndSaveWithEveryTrackAndFieldTheSame)
{
    CSongDatabaseCollector source;
    // Seven words, one with a character outside ASCII. The columns below index them with i, i / 3,
    // i / 7, i / 11 and so on, so the columns change at different rates and do not all repeat
    // together.
    static const char16_t* const kWords[] = {u"Ab", u"Cd", u"Éf", u"Gh", u"Ij", u"Kl", u"Mn"};
    auto word = [](int i) { return std::u16string(kWords[i % 7]); };
    auto number = [](int i) { return Utf8ToWide(std::to_string(i)); };
    constexpr int kTracks = 10000;
    for (int i = 0; i < kTracks; ++i) {
        // Each fifth track is a wave file, the others mp3. For i = 100 the path is "Music/Éf3/100
        // Ab.mp3": 100 % 7 = 2 picks "Éf", 100 % 97 = 3, and 100 / 7 = 14 picks word 0. The number
        // i in the file name keeps the paths distinct; two records under one path would load as a
        // single track.
        const int32_t kind = i % 5 == 4 ? CSongInfo::kFileKindWave : CSongInfo::kFileKindMp3;
        CSongInfo* song = Song(u"Music/" + word(i) + number(i % 97) + u"/" + number(i) + u" " + word(i / 7) +
                                   (kind == CSongInfo::kFileKindWave ? u".wav" : u".mp3"),
                               kind);
        song->SetTitle((word(i / 3) + u" title " + number(i)).c_str());
        song->SetArtist((word(i / 11) + u" " + number(i % 300)).c_str());
        // Some columns are left unset on part of the tracks, so that absent values have to survive
        // the load and the save as well as present ones.
        if (i % 4 != 0)
            song->SetAlbum((u"Album " + number(i % 1000)).c_str());
        song->SetGenre(word(i % 5).c_str());
        // The second part runs from 10 to 59, so it has two digits without padding. For i = 100
        // the text is "1:10".
        song->SetLengthText((number(i % 9) + u":" + number(10 + i % 50)).c_str());
        song->SetSizeText((number(i % 13) + u".4MB").c_str());
        song->SetBitrateText(i % 3 ? u"320.0kbps" : u"192.0kbps");
        song->SetSampleRateText(u"44.1k");
        song->SetBpmText((number(80 + i % 90) + u".50").c_str());
        if (i % 3 == 0)
            song->SetComment((u"comment " + number(i)).c_str());
        if (i % 5 == 0)
            song->SetGrouping(word(i).c_str());
        if (i % 6 == 0)
            song->SetRemixer(word(i + 1).c_str());
        song->SetLabel(word(i + 2).c_str());
        if (i % 7 == 0)
            song->SetComposer(word(i + 3).c_str());
        song->SetYear(number(1970 + i % 50).c_str());
        song->SetKey(i % 2 ? u"Am" : u"F#m");
        if (i % 50 == 0)
            song->SetITunesId((u"ID" + number(i)).c_str());
        song->SetDateAdded(1700000000 + i);
        song->SetTrackNumber(i % 20);
        // The product is unsigned, so it wraps at 2^32 by definition, and the mask keeps 24 bits
        // of it. Track 1 gets 0x3779B1 from 0x9E3779B1, and neighbouring tracks get quite
        // different colours.
        song->SetTrackColour(uint32_t(i * 2654435761u) & 0xFFFFFF, false);
        song->SetFileTime(1600000000 + i * 3);
        song->SetDiscNumber(i % 3);
        song->SetLibraryAnalysisVersion(uint16_t(0x0200 + i % 4));
        // The flags from here on use mostly different periods (10, 17, 2, 19, 50, 3, 23, 29, 31),
        // so tracks carry many combinations of them. Flags mixed up between load and save would
        // then change what the listing shows for some track.
        song->SetTagsRead(i % 10 != 0);
        song->SetMissing(i % 17 == 0);
        song->SetStoredPlayFlag(i % 2 == 0);
        song->SetLoop(i % 19 == 0);
        song->SetFromITunes(i % 50 == 0);
        song->SetOverviewComplete(i % 3 == 1);
        if (i % 23 == 0)
            song->SetCorrupt(true, (u"bad frames " + number(i)).c_str());
        song->SetReadOnly(i % 29 == 0);
        song->SetBeatGridLocked(i % 31 == 0, false);
        source.AddSong(song);
    }
    {
        // The writer lives in its own block, so it is gone before libinspect reads the file and
        // before the manager opens the same drive.
        CSongDatabaseJournal writer(1, m_root, &source);
        writer.SetPath(m_base);
        ASSERT_TRUE(writer.Rewrite());
    }
    const std::string before = LibInspect({"tracks", m_folder, "--root", WideToUtf8(m_root)});
    // Fatal, because the comparison at the end would also pass for two listings that are equally
    // empty or short.
    ASSERT_EQ(CountTracks(before), size_t(kTracks)) << before.substr(0, 2000);

    LoadThroughManagerAndSave([&](CSongDatabase& database) { EXPECT_EQ(database.GetSongCount(), kTracks); });
    const std::string after = LibInspect({"tracks", m_folder, "--root", WideToUtf8(m_root)});
    // Compares inside EXPECT_TRUE so that a failure does not print two listings of 10,000 tracks.
    // The message gives the offset of the first difference; the mismatch form with both end
    // iterators stops at the end of the shorter text.
    EXPECT_TRUE(before == after) << "first difference at byte "
                                 << std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first -
                                        before.begin();
}

// One song with a distinct value for nearly every field and a second with just a title go out
// through Rewrite. They are then read twice: by the program's loader, which checks the values, and
// by the Python reader, which checks tags, order and nesting that a loader and writer sharing one
// mistake would not reveal.
TEST_F(SongDatabaseFile, EveryFieldRoundTripsAndThePythonReaderSeesTheLayout)
{
    CSongDatabaseCollector source;
    CSongInfo* song = Song(u"Music/A/b.mp3", CSongInfo::kFileKindMp3);
    song->SetTitle(u"Title \u00e9");
    song->SetArtist(u"Artist");
    song->SetAlbum(u"Album");
    song->SetGenre(u"Genre");
    song->SetLengthText(u"03:21");
    song->SetSizeText(u"4.2MB");
    song->SetBitrateText(u"320.0kbps");
    song->SetSampleRateText(u"44.1k");
    song->SetBpmText(u"128.00");
    song->SetComment(u"Comment");
    song->SetGrouping(u"Group");
    song->SetRemixer(u"Remixer");
    song->SetLabel(u"Label");
    song->SetComposer(u"Composer");
    song->SetYear(u"1999");
    song->SetKey(u"Am");
    song->SetITunesId(u"ABC123");
    song->SetDateAdded(1700000000);
    song->SetTrackNumber(7);
    song->SetTrackColour(0x112233, false);
    song->SetFileTime(1600000000);
    song->SetDiscNumber(2);
    song->SetLibraryAnalysisVersion(0x0201);
    song->SetTagsRead(true);
    song->SetMissing(true);
    song->SetStoredPlayFlag(true);
    song->SetLoop(true);
    song->SetFromITunes(true);
    song->SetOverviewComplete(true);
    song->SetCorrupt(true, u"bad frames");
    song->SetReadOnly(true);
    song->SetBeatGridLocked(true, false);
    source.AddSong(song);
    CSongInfo* ogg = Song(u"Music/c.ogg", CSongInfo::kFileKindOggVorbis);
    ogg->SetTitle(u"Second");
    source.AddSong(ogg);
    // The folder is given as a full path but is expected in the file below the drive root, as
    // "Music/New", and as a full path again after the load.
    source.SetRunningImports({{m_root + u"Music/New", u"Crate", false, 1}});

    CSongDatabaseJournal writer(1, m_root, &source);
    writer.SetPath(m_base);
    ASSERT_TRUE(writer.Rewrite());

    CSongDatabaseCollector loaded;
    Load(loaded);
    const auto songs = loaded.Songs();
    // Fatal, since the lines below index both songs.
    ASSERT_EQ(songs.size(), 2u);
    CSongInfo* back = songs[0];
    EXPECT_EQ(back->GetPath(), m_root + u"Music/A/b.mp3");
    EXPECT_EQ(back->GetFileKind(), CSongInfo::kFileKindMp3);
    // Compared with the source record instead of with literals. Text() keeps a column that was
    // lost apart from one that came back empty.
    for (ColumnId column : {kColumnTitle, kColumnArtist, kColumnAlbum, kColumnGenre, kColumnLengthText,
                            kColumnSizeText, kColumnBitrateText, kColumnSampleRateText, kColumnBpm, kColumnComment,
                            kColumnGrouping, kColumnRemixer, kColumnLabel, kColumnComposer, kColumnYear, kColumnKey})
        EXPECT_EQ(Text(back, column), Text(song, column)) << "column " << column;
    EXPECT_EQ(back->GetITunesId(), u"ABC123");
    EXPECT_EQ(back->GetDateAdded(), 1700000000);
    EXPECT_EQ(back->GetTrackNumber(), 7);
    EXPECT_EQ(back->GetTrackColour(), 0x112233u);
    EXPECT_EQ(back->GetFileTime(), 1600000000);
    EXPECT_EQ(back->GetDiscNumber(), 2);
    EXPECT_EQ(back->GetLibraryAnalysisVersion(), 0x0201);
    EXPECT_TRUE(back->AreTagsRead() && back->IsMissing() && back->GetStoredPlayFlag() && back->IsLoop() &&
                back->IsFromITunes() && back->IsOverviewComplete() && back->IsCorrupt() && back->IsReadOnly() &&
                back->IsBeatGridLocked());
    EXPECT_EQ(back->GetCorruptMessage().value_or(u"?"), u"bad frames");
    EXPECT_TRUE(back->IsInLibrary());
    EXPECT_EQ(songs[1]->GetFileKind(), CSongInfo::kFileKindOggVorbis);
    ASSERT_EQ(loaded.FolderImports().size(), 1u);
    EXPECT_EQ(loaded.FolderImports()[0].folder, m_root + u"Music/New");
    EXPECT_EQ(loaded.FolderImports()[0].crate, u"Crate");

    // The independent reader: the 40 sub-records in their order.
    std::string json;
    // The script prints records as [tag, value] pairs in file order, so the text below checks the
    // first four sub-records together with their values. The accented letter must appear unescaped
    // for the match to succeed.
    Python({"read-v2", m_file}, &json);
    const std::string order = "\"ttyp\", \"mp3\"], [\"pfil\", \"Music/A/b.mp3\"], [\"tsng\", \"Title \u00e9\"], "
                              "[\"tart\", \"Artist\"]";
    EXPECT_NE(json.find(order), std::string::npos) << json;
    // Each search starts where the previous tag was found, so a tag that stands too early in the
    // file is not found again and the check fails. "buns" is expected although neither song was
    // marked unsupported, so the record does not depend on SetUnsupported having been called.
    size_t position = 0;
    for (const char* tag : {"ttyp", "pfil", "tsng", "tart", "talb", "tgen", "tlen", "tsiz", "tbit", "tsmp", "tbpm",
                            "tcom", "tgrp", "trmx", "tlbl", "tcmp", "ttyr", "tadd", "tcor", "tkey", "tiid", "uadd",
                            "utkn", "ulbl", "utme", "udsc", "sbav", "bhrt", "bmis", "bply", "blop", "bitu", "bovc",
                            "bcrt", "biro", "buns", "bbgl"}) {
        const size_t found = json.find(std::string("[\"") + tag + "\"", position);
        ASSERT_NE(found, std::string::npos) << tag << " missing or out of order in " << json;
        position = found;
    }
    EXPECT_NE(json.find("[\"uadd\", 1700000000]"), std::string::npos);
    // 513 is 0x0201, the analysis version set above: 2 * 256 + 1.
    EXPECT_NE(json.find("[\"sbav\", 513]"), std::string::npos);
    EXPECT_NE(json.find("[\"odir\", [[\"pdir\", \"Music/New\"], [\"tcrt\", \"Crate\"]]]"), std::string::npos) << json;
    // rfind limited to position 0 tests for a prefix, so the version record has to be the very
    // first one in the file.
    EXPECT_EQ(json.rfind("[[\"vrsn\", \"2.0/Tarvex Spinorastix Database\"]", 0), 0u);
}

// The opposite direction to the round trip: here the file owes nothing to the program's writer.
// Fields that are missing from a record are accepted, as the second track shows with just a type,
// a path and a title.
TEST_F(SongDatabaseFile, AFileFromThePythonWriterLoadsWithItsValues)
{
    PythonWrite("write-v2", R"({"records": [
        ["otrk", {"ttyp": "mp3", "pfil": "Music/A/b.mp3", "tsng": "Hello", "tart": "Art", "tbpm": "126.00",
                  "uadd": 1700000001, "utkn": 3, "ulbl": 255, "udsc": 4, "sbav": 513, "bhrt": true, "bmis": false,
                  "bitu": true, "bbgl": true}],
        ["otrk", {"ttyp": "wave", "pfil": "\\Music\\w.wav", "tsng": "Wave"}]]})",
                m_file);
    CSongDatabaseCollector database;
    auto journal = Load(database);
    const auto songs = database.Songs();
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0]->GetPath(), m_root + u"Music/A/b.mp3");
    EXPECT_EQ(Text(songs[0], kColumnTitle), u"Hello");
    EXPECT_EQ(Text(songs[0], kColumnArtist), u"Art");
    EXPECT_EQ(Text(songs[0], kColumnBpm), u"126.00");
    EXPECT_EQ(songs[0]->GetDateAdded(), 1700000001);
    EXPECT_EQ(songs[0]->GetTrackNumber(), 3);
    EXPECT_EQ(songs[0]->GetTrackColour(), 255u);
    EXPECT_EQ(songs[0]->GetDiscNumber(), 4);
    EXPECT_EQ(songs[0]->GetLibraryAnalysisVersion(), 513);
    EXPECT_TRUE(songs[0]->AreTagsRead() && songs[0]->IsFromITunes() && songs[0]->IsBeatGridLocked());
    EXPECT_EQ(songs[1]->GetPath(), m_root + u"Music/w.wav") << "one leading separator dropped, '\\' read as '/'";
    EXPECT_EQ(songs[1]->GetFileKind(), CSongInfo::kFileKindWave);
    // Everything in this file was understood, so writing it anew from what was loaded would lose
    // nothing.
    EXPECT_TRUE(journal->IsRewriteAllowed());
}

// Records are applied in file order: a later otrk for the same path replaces the earlier one and
// moves the track to the end, ortk removes the path, and ordr ends the import that an odir began.
// Each case writes its own file and checks the tracks, the pending imports and whether a rewrite
// is still permitted.
TEST_F(SongDatabaseFile, TheLoadersCases)
{
    const struct Case {
        const char* what;
        // The JSON list of records for the Python writer. The word LONG in it is replaced below by
        // a large hex payload. A pfil that stands before ttyp is ignored, so the track in that
        // case has no path and is dropped.
        const char* records;
        // Expected paths below the drive root, in load order, which is part of what is checked.
        std::vector<std::u16string> paths;
        std::vector<std::u16string> imports;
        // False where the loader met something it does not know, an unknown tag or an unknown
        // track type, since a rewrite from memory would lose it. Records dropped for known
        // reasons, such as a streaming track, a missing path or a path outside the drive, leave it
        // true.
        bool rewriteAllowed;
    } cases[] = {
        {"unknown tag skipped", R"([["raw", "zzzz", "010203"], ["otrk", {"ttyp": "mp3", "pfil": "a.mp3"}]])",
         {u"a.mp3"}, {}, false},
        {"70,000-byte payload skipped unread",
         R"([["otrk", {"ttyp": "mp3", "pfil": "a.mp3", "tcom": ")" "x" R"("}], ["raw", "tbig", "LONG"],
             ["otrk", {"ttyp": "mp3", "pfil": "b.mp3"}]])",
         {u"a.mp3", u"b.mp3"}, {}, false},
        {"otrk, otrk, ortk leaves the path absent",
         R"([["otrk", {"ttyp": "mp3", "pfil": "a.mp3"}], ["otrk", {"ttyp": "mp3", "pfil": "a.mp3"}],
             ["otrk", {"ttyp": "mp3", "pfil": "b.mp3"}], ["ortk", "a.mp3"]])",
         {u"b.mp3"}, {}, true},
        {"a later otrk replaces and moves to the end",
         R"([["otrk", {"ttyp": "mp3", "pfil": "a.mp3"}], ["otrk", {"ttyp": "mp3", "pfil": "b.mp3"}],
             ["otrk", {"ttyp": "mp3", "pfil": "a.mp3"}]])",
         {u"b.mp3", u"a.mp3"}, {}, true},
        {"odir alone resumes an import", R"([["odir", "Music/New", "Crate"]])", {}, {u"Music/New"}, true},
        {"odir then ordr resumes none", R"([["odir", "Music/New", "Crate"], ["ordr", "Music/New"]])", {}, {}, true},
        {"streaming is skipped quietly", R"([["otrk", {"ttyp": "streaming", "pfil": "s"}]])", {}, {}, true},
        {"unknown type is skipped and stops rewrites", R"([["otrk", {"ttyp": "midi", "pfil": "m.mid"}]])", {}, {},
         false},
        {"sub-records before the type are ignored",
         R"([["otrk", {"pfil": "early.mp3", "ttyp": "mp3", "tsng": "T"}]])", {}, {}, true},
        {"no path drops the track", R"([["otrk", {"ttyp": "mp3", "tsng": "T"}]])", {}, {}, true},
        {"a video path with a leading slash drops the track",
         R"([["otrk", {"ttyp": "mp3", "pfil": "v.mp3", "pvid": "/x.mp4"}]])", {}, {}, true},
        {"a path leaving the drive root is refused",
         R"([["otrk", {"ttyp": "mp3", "pfil": "../../etc/passwd"}], ["otrk", {"ttyp": "mp3", "pfil": "a/../b.mp3"}]])",
         {u"b.mp3"}, {}, true},
    };
    for (const Case& c : cases) {
        std::string records = c.records;
        // Two hex digits make one byte, so 140,000 digits become the 70,000-byte payload the case
        // speaks of. Building it here keeps the table readable.
        const size_t marker = records.find("LONG");
        if (marker != std::string::npos)
            records.replace(marker, 4, std::string(140000, '4'));
        // The cases share one temporary drive, so the previous case's file is removed before the
        // next is written.
        fs::remove(m_file);
        PythonWrite("write-v2", std::string("{\"records\": ") + records + "}", m_file);
        CSongDatabaseCollector database;
        auto journal = Load(database);
        EXPECT_EQ(RelativePaths(database), c.paths) << c.what;
        std::vector<std::u16string> imports;
        // Imports read from the current format have journalRecords false; the conversion test
        // below expects true for one taken from the older file.
        for (const auto& import : database.FolderImports()) {
            imports.push_back(import.folder.substr(m_root.size()));
            EXPECT_FALSE(import.journalRecords) << c.what;
        }
        EXPECT_EQ(imports, c.imports) << c.what;
        EXPECT_EQ(journal->IsRewriteAllowed(), c.rewriteAllowed) << c.what;
    }
}

// A stored path made whole against the drive root: the parts joined by one
// '/', "." and empty parts dropped, ".." taking the part before it off, and
// nothing for a path that would leave the root, names nothing or holds a
// 0 character.
TEST(SongDatabaseStoredPath, MadeWholeAgainstTheDriveRoot)
{
    // The function is static and works on text alone, so the cases need no drive and no fixture.
    // In "a/b/c/../../../d/e/.." three parts are added and taken off again, d and e follow, and
    // the last ".." removes e, leaving "/d/d". In "a/../../a.mp3" the second ".." finds nothing to
    // take off, so the path is refused although a name follows. "..." is an ordinary name.
    const struct Case {
        std::u16string root;
        // The cases with a 0 character are built with an explicit length, 9 and 12 units, because
        // the string would otherwise end at the 0. The second is refused although ".." would have
        // removed the part that holds it.
        std::u16string stored;
        std::u16string full;
    } cases[] = {
        {u"/d/", u"Music/a.mp3", u"/d/Music/a.mp3"},
        {u"/d", u"Music/a.mp3", u"/d/Music/a.mp3"},
        {u"/d/", u"/Music/a.mp3", u"/d/Music/a.mp3"},
        {u"/d/", u"//Music//./a.mp3/", u"/d/Music/a.mp3"},
        {u"/d/", u"a/b/../c.mp3", u"/d/a/c.mp3"},
        {u"/d/", u"a/b/../../c.mp3", u"/d/c.mp3"},
        {u"/d/", u"a/b/c/../../../d/e/..", u"/d/d"},
        {u"/d/", u"a/..", u""},
        {u"/d/", u"../a.mp3", u""},
        {u"/d/", u"a/../../a.mp3", u""},
        {u"/d/", u"/", u""},
        {u"/d/", u".", u""},
        {u"/d/", u"", u""},
        {u"", u"a.mp3", u""},
        {u"/d/", std::u16string(u"a/b\0c.mp3", 9), u""},
        {u"/d/", std::u16string(u"a/\0/../b.mp3", 12), u""},
        {u"/d/", u"...", u"/d/..."},
        {u"/", u"x/y", u"/x/y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSongDatabaseJournal::FullPathFromStored(c.root, c.stored), c.full)
            << WideToUtf8(c.root) << " + " << WideToUtf8(c.stored);
}

// The title is never set here. No tsng record may appear in the dump, and after the load the
// column is null, not an empty text.
TEST_F(SongDatabaseFile, AnEmptyTitleWritesNoTitleRecord)
{
    CSongDatabaseCollector source;
    CSongInfo* song = Song(u"Music/untitled.mp3", CSongInfo::kFileKindMp3);
    source.AddSong(song);
    CSongDatabaseJournal writer(1, m_root, &source);
    writer.SetPath(m_base);
    ASSERT_TRUE(writer.Rewrite());
    EXPECT_EQ(LibInspect({"dump", m_file}).find("tsng"), std::string::npos);
    CSongDatabaseCollector loaded;
    Load(loaded);
    ASSERT_EQ(loaded.Songs().size(), 1u);
    EXPECT_EQ(loaded.Songs()[0]->GetText(kColumnTitle), nullptr);
}

// A run of zeros between two records costs neither of them: both tracks load and the run is
// logged.
TEST_F(SongDatabaseFile, TwelveZeroBytesAreSkippedAndLogged)
{
    PythonWrite("write-v2", R"({"records": [["otrk", {"ttyp": "mp3", "pfil": "a.mp3"}], ["zeros", 12],
                                             ["otrk", {"ttyp": "mp3", "pfil": "b.mp3"}]]})",
                m_file);
    CSongDatabaseCollector database;
    Load(database);
    EXPECT_EQ(database.Songs().size(), 2u);
    const std::string log = Log();
    EXPECT_NE(log.find("Zeroed database found - "), std::string::npos) << log;
    // The count is 12 + 1 because the reader finds the end of the run by reading the first byte
    // that is not zero. The record that begins with that byte must still load, which the size
    // check above shows.
    EXPECT_NE(log.find("Path: " + m_file + "\r\nZeros Removed: 13"), std::string::npos)
        << "twelve zeros and the byte after them are read: " << log;
}

// Separates two kinds of damage. When a whole record follows, the damage is skipped and logged,
// and rewriting is refused, since a rewrite would drop the bytes that were not understood. When
// nothing whole follows, the tail counts as an append that was interrupted: it is reported as
// cutShort, not logged as damage, and rewriting stays allowed.
TEST_F(SongDatabaseFile, DamageIsSkippedToTheNextWholeRecord)
{
    const char* a = R"(["otrk", {"ttyp": "mp3", "pfil": "a.mp3", "tsng": "A"}])";
    const char* b = R"(["otrk", {"ttyp": "mp3", "pfil": "b.mp3", "tsng": "B"}])";
    const struct Case {
        const char* what;
        // Placed between the records a and b. Null stands for the last case, where a is followed
        // by an incomplete record and b is left out.
        const char* damage;
        std::vector<std::u16string> paths;
        // The expected number of skipped records. One stretch of damage counts as one record here,
        // and the log text checked below relies on it being 1.
        size_t skipped;
        bool cutShort;
    } cases[] = {
        {"bytes that are no record", R"(["bytes", "deadbeef00ff1234abcd0102"])", {u"a.mp3", u"b.mp3"}, 1, false},
        {"a header whose length runs past the file", R"(["bytes", "6f74726b7fffffff"])", {u"a.mp3", u"b.mp3"}, 1,
         false},
        {"a track record with zeros inside",
         R"(["raw", "otrk", "7474797000000006006d007000337066696c0000000a0063002e006d007000330000000000000000"])",
         {u"a.mp3", u"b.mp3"}, 1, false},
        {"zeros from inside a track record into the next one",
         R"(["bytes", "6f74726b000000107474797000000006006d0070003300000000000000000000000000000000000000"])",
         {u"a.mp3", u"b.mp3"}, 1, false},
        {"a damaged tail is an interrupted append", nullptr, {u"a.mp3"}, 0, true},
    };
    for (const Case& c : cases) {
        fs::remove(m_file);
        // The log is removed as well, so that the searches below see just what this case wrote.
        fs::remove(m_dir / "main" / "SongDatabaseJournal.log");
        const std::string records = c.damage ? std::string("[") + a + "," + c.damage + "," + b + "]"
                                              : std::string("[") + a + R"(, ["bytes", "6f74726b0000010074747970"]])";
        PythonWrite("write-v2", "{\"records\": " + records + "}", m_file);
        // Kept to show at the end of the case that neither the load nor the refused rewrite
        // changed a byte.
        const Bytes before = ReadFileBytes(m_file);
        CSongDatabaseCollector database;
        auto journal = Load(database);
        EXPECT_EQ(RelativePaths(database), c.paths) << c.what;
        const CSongDatabaseJournal::LoadReport& report = journal->GetLoadReport();
        EXPECT_EQ(report.skippedRecords, c.skipped) << c.what;
        EXPECT_EQ(report.cutShort, c.cutShort) << c.what;
        const std::string log = Log();
        if (c.skipped > 0) {
            EXPECT_FALSE(journal->IsRewriteAllowed()) << c.what;
            EXPECT_FALSE(journal->Rewrite()) << c.what;
            EXPECT_NE(log.find("Damaged database records skipped - "), std::string::npos) << c.what;
            EXPECT_NE(log.find("\r\nRecords skipped: 1\r\n"), std::string::npos) << c.what << log;
        } else {
            EXPECT_TRUE(journal->IsRewriteAllowed()) << c.what;
            EXPECT_EQ(log.find("Damaged database"), std::string::npos) << c.what;
        }
        EXPECT_EQ(ReadFileBytes(m_file), before) << c.what;
    }
}

// A library of a few thousand tracks made by the program's own import, a
// block of it zeroed: every record outside the block is read again, the
// damage is reported, and the file stays as it is.
TEST_F(SongDatabaseFile, AZeroedBlockHidesOnlyTheRecordsInIt)
{
    // Enough tracks for the file to reach well past the block that is zeroed: at 8 bytes of header
    // per record alone, 2000 records take 16,000 bytes, and the block ends at 12,288.
    const int tracks = 2000;
    const fs::path music = m_dir / "music";
    fs::create_directories(music);
    ASSERT_TRUE(testsupport::WriteSine(music / "seed.wav", 0.02, 440));
    // Hard links give the importer 2000 separate paths to one short sound without writing its data
    // 2000 times. The five-digit numbers keep the names equally long.
    for (int i = 0; i < tracks; ++i)
        fs::create_hard_link(music / "seed.wav", music / ("track " + std::to_string(10000 + i) + ".wav"));
    // Removed before the import so that exactly `tracks` files are found. The data stays, as the
    // links still refer to it.
    fs::remove(music / "seed.wav");
    const fs::path library = m_dir / "library";
    ASSERT_EQ(LibInspect({"import", library.string(), music.string()}), std::to_string(tracks) + "\n");
    const std::string file = (library / "database V2").string();

    // The smallest track record bounds how many the block can hold.
    size_t smallest = SIZE_MAX;
    // The dump gives a nested record's payload length right after the 13 characters of the search
    // text. The 8 added bytes are the record's tag and length field, four bytes each.
    const std::string dump = LibInspect({"dump", file});
    for (size_t at = dump.find("\notrk nested "); at != std::string::npos; at = dump.find("\notrk nested ", at + 1))
        smallest = std::min(smallest, size_t(std::stoul(dump.substr(at + 13))) + 8);
    // Fails too when the dump holds no track record at all, because `smallest` then still has its
    // starting value.
    ASSERT_LT(smallest, size_t(4096));
    // With a smallest record of 200 bytes, for example, the block could hold 4096 / 200 = 20 whole
    // records, and with the two cut at its edges at most 22 tracks may be lost.
    const size_t mostLost = 4096 / smallest + 2; // and the two the block's edges cut

    {
        // Opened for reading and writing together, because opening for output alone would truncate
        // the file. The block is overwritten in place and the length stays the same.
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(8192);
        const std::string zeros(4096, '\0');
        out.write(zeros.data(), std::streamsize(zeros.size()));
        ASSERT_TRUE(out.good());
    }
    // md5sum prints the digest first, so the first 32 characters are all that is compared; the
    // file name after them is dropped.
    auto md5 = [&] {
        const auto result = testsupport::RunCommand({"md5sum", file});
        EXPECT_EQ(result.status, 0);
        return result.output.substr(0, 32);
    };
    const std::string damaged = md5();

    // The program's loader, as a drive loads it, and the safe save's rewrite.
    const std::string tracksJson = LibInspect({"tracks", library.string()});
    // The drive root is taken from the listing itself: it begins with {"root":" which is nine
    // characters, and the value runs to the next quote. The journal below then uses the same root
    // as the tool.
    const std::string root = tracksJson.substr(9, tracksJson.find('"', 9) - 9);
    CSongDatabaseCollector database;
    // Built by hand instead of through Load(), because this library has another folder and another
    // root than the fixture's drive.
    CSongDatabaseJournal journal(1, Utf8ToWide(root), &database);
    journal.SetPath(Utf8ToWide((library / "database").string()));
    journal.Load();
    const size_t loaded = database.Songs().size();
    // The bounds on both sides matter: no more tracks may be missing than the block can have
    // touched, and at least one must be missing, or the block did not hit a track record.
    EXPECT_GE(loaded, tracks - mostLost);
    EXPECT_LT(loaded, size_t(tracks));
    const CSongDatabaseJournal::LoadReport& report = journal.GetLoadReport();
    // The zeros are one continuous run, so they count as one stretch, even though several records
    // were lost in it. The skipped bytes may exceed 4096, because the remains of a record cut by
    // the block's edge are skipped too.
    EXPECT_EQ(report.damagedStretches, 1u);
    EXPECT_GE(report.skippedRecords, 1u);
    EXPECT_GE(report.skippedBytes, 4096u);
    EXPECT_FALSE(journal.Rewrite());
    const std::string log = Log();
    EXPECT_NE(log.find("Damaged database records skipped - "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nRecords skipped: " + std::to_string(report.skippedRecords) + "\r\n"), std::string::npos)
        << log;
    // The files are real, so a path pieced together from damaged bytes would show here as one that
    // does not exist.
    for (CSongInfo* song : database.Songs())
        EXPECT_TRUE(fs::exists(WideToUtf8(song->GetPath()))) << WideToUtf8(song->GetPath());

    // The tool reports the same damage.
    EXPECT_NE(tracksJson.find("\"skipped_records\":" + std::to_string(report.skippedRecords) + ","),
              std::string::npos);
    EXPECT_NE(tracksJson.find("\"rewrite_allowed\":false"), std::string::npos);
    // Covers the load, the refused rewrite and the tool's own reading of the library together.
    EXPECT_EQ(md5(), damaged);

    // The program's own start and exit over the damaged library (a folder
    // with nothing new imported): the tracks are there, and the damaged
    // bytes are never rewritten (changes are only appended).
    fs::create_directories(m_dir / "nothing");
    // The size before the run marks how much of the file must stay as it is; what the run appends
    // lies behind it.
    const uintmax_t size = fs::file_size(file);
    // The import prints the number of tracks in the library. With nothing new to add, that must be
    // the number this test loaded itself.
    EXPECT_EQ(LibInspect({"import", library.string(), (m_dir / "nothing").string()}), std::to_string(loaded) + "\n");
    // With bash -c the first argument after the command becomes $0 and the next $1, here the file
    // and the byte count. Hashing just the old length allows for appended records while showing
    // that the earlier bytes are untouched.
    const auto prefix = testsupport::RunCommand(
        {"bash", "-c", "head -c \"$1\" \"$0\" | md5sum", file, std::to_string(size)});
    EXPECT_EQ(prefix.output.substr(0, 32), damaged);
}

TEST_F(SongDatabaseFile, TheOlderFileConvertsToTheCurrentOne)
{
    PythonWrite("write-old", R"({"records": [
        ["track", 1, 1, ["\\Music\\a.mp3", "Title A", "Artist A", "Album", "Genre", "03:00", "3.0MB", "128.0kbps",
                         "44.1k", "120.00", "Comment", "5"], 1, 0, 255, 1, 0],
        ["track", 1, 3, ["Music/b.ogg", "Title B", null, null, null, null, null, null, null, null, null, null],
         0, 1, 16777215, 0, 1],
        ["track", 1, 1, ["Music/gone.mp3", "Gone", null, null, null, null, null, null, null, null, null, null],
         1, 0, 0, 0, 0],
        ["track", 0, 1, ["Music/gone.mp3", null, null, null, null, null, null, null, null, null, null, null],
         1, 0, 0, 0, 0],
        ["folder", 1, "Music/Import", "Imports"],
        ["folder", 1, "Music/Done", ""],
        ["folder", 0, "Music/Done", ""]]})",
                m_folder + "/database");
    CSongDatabaseCollector database;
    auto journal = Load(database);
    EXPECT_TRUE(journal->GetLoadReport().converted);
    // Fatal, because libinspect is run below on the file the conversion should have made.
    ASSERT_TRUE(fs::exists(m_file));
    EXPECT_EQ(database.TagReadsQueued(), 1u) << "b.ogg has not had its tags read";
    ASSERT_EQ(database.FolderImports().size(), 1u);
    EXPECT_TRUE(database.FolderImports()[0].journalRecords);

    // What libinspect reads from the new file, with no program state.
    const std::string tracks = LibInspect({"tracks", m_folder, "--root", WideToUtf8(m_root)});
    EXPECT_NE(tracks.find("\"file\":\"database V2\""), std::string::npos) << tracks;
    const std::string root = WideToUtf8(m_root);
    // One long search text, so the values, their order and the absence of other keys between them
    // are checked together. The path shows the leading separator gone and the backslashes turned
    // into '/'.
    EXPECT_NE(tracks.find("{\"path\":\"" + root + "Music/a.mp3\",\"type\":\"mp3\",\"title\":\"Title A\",\"artist\":"
                                                  "\"Artist A\",\"album\":\"Album\",\"genre\":\"Genre\",\"length\":"
                                                  "\"03:00\",\"size\":\"3.0MB\",\"bitrate\":\"128.0kbps\","
                                                  "\"samplerate\":\"44.1k\",\"bpm\":\"120.00\",\"comment\":\"Comment\""),
              std::string::npos)
        << tracks;
    // The older format holds the track number as a text, the "5" at the end of a.mp3's list; the
    // new file holds a number.
    EXPECT_NE(tracks.find("\"track_number\":5"), std::string::npos);
    EXPECT_NE(tracks.find("{\"path\":\"" + root + "Music/b.ogg\",\"type\":\"oggvorbis\",\"title\":\"Title B\""),
              std::string::npos);
    EXPECT_EQ(tracks.find("gone.mp3"), std::string::npos);
    EXPECT_NE(tracks.find("\"pending_imports\":[{\"folder\":\"" + root + "Music/Import\",\"crate\":\"Imports\"}]"),
              std::string::npos)
        << tracks;
}

TEST_F(SongDatabaseFile, AnUnreadableCurrentFileIsNeverReplacedByTheOlderOne)
{
    // A newer major version: nothing is taken from it, the older file is
    // not converted over it, and the file is only appended to.
    PythonWrite("write-v2", R"({"version": "3.0/Tarvex Spinorastix Database",
                               "records": [["otrk", {"ttyp": "mp3", "pfil": "a.mp3"}]]})",
                m_file);
    PythonWrite("write-old", R"({"records": [["track", 1, 1, ["old.mp3", null, null, null, null, null, null, null,
                                              null, null, null, null], 1, 0, 0, 0, 0]]})",
                m_folder + "/database");
    // Compared after the load and the refused rewrite. An older file stands ready beside the
    // current one, so a loader that took "unreadable" for "missing" would convert it and change
    // these bytes.
    const Bytes before = ReadFileBytes(m_file);
    CSongDatabaseCollector database;
    auto journal = Load(database);
    EXPECT_FALSE(journal->IsRewriteAllowed());
    EXPECT_FALSE(journal->GetLoadReport().converted);
    EXPECT_EQ(database.Songs().size(), 0u);
    EXPECT_FALSE(journal->Rewrite()) << "a rewrite would lose what is there";
    EXPECT_EQ(ReadFileBytes(m_file), before);
}

// Three things are checked: lengths claimed by a file do not decide how much memory is taken, very
// deep nesting gives no tracks and no crash, and a file cut off at an arbitrary byte yields
// exactly the records that are whole.
TEST_F(SongDatabaseFile, HostileFilesAreRefusedWithoutLargeAllocations)
{
    size_t largest = 0; // the largest allocation of any load
    // Writes the given files, loads them with a new collector and returns the number of songs. An
    // empty argument means that the file does not exist. Both files are removed first, so nothing
    // carries over from the call before.
    auto load = [&](const Bytes& current, const Bytes& older) {
        fs::remove(m_file);
        fs::remove(m_folder + "/database");
        if (!current.empty())
            WriteFileBytes(m_file, current);
        if (!older.empty())
            WriteFileBytes(m_folder + "/database", older);
        CSongDatabaseCollector database;
        CSongDatabaseJournal journal(1, m_root, &database);
        journal.SetReadOnly(true);
        journal.SetPath(m_base);
        // Reset immediately before the load, so the large buffers the test builds for itself are
        // not counted. The largest value is then kept across calls.
        testsupport::ResetLargestAllocation();
        journal.Load();
        largest = std::max(largest, testsupport::LargestAllocation());
        return database.Songs().size();
    };
    // A 32-bit number as four bytes, highest first: be32(0x102) gives 0, 0, 1, 2. The casts are
    // needed because a braced list refuses narrowing conversions.
    auto be32 = [](uint32_t v) { return Bytes{Bytes::value_type(v >> 24), Bytes::value_type(v >> 16),
                                              Bytes::value_type(v >> 8), Bytes::value_type(v)}; };
    // The version record that has to open a current file. It takes its text from the journal, so
    // the loader accepts the version and goes on to the records under test. The length counts
    // bytes, two for each UTF-16 unit, and the units are stored high byte first.
    Bytes version;
    {
        const std::u16string text = CSongDatabaseJournal::VersionText();
        version = Bytes{'v', 'r', 's', 'n'} + be32(uint32_t(text.size() * 2));
        for (char16_t c : text)
            version = version + Bytes{Bytes::value_type(c >> 8), Bytes::value_type(c)};
    }

    // A counted text of 2^31 - 1 units in the older file.
    EXPECT_EQ(load({}, be32(1) + be32(17) + be32(1) + be32(1) + be32(0x7FFFFFFF) + Bytes{0, 'a', 0, 'b'}), 0u);
    // Nested lengths past the end.
    EXPECT_EQ(load(version + Bytes{'o', 't', 'r', 'k'} + be32(0xFFFFFFF0) + Bytes{'t', 't', 'y', 'p'} +
                       be32(0x7FFFFFFF),
                   {}),
              0u);
    // 100,000 nested levels, each claiming the rest of the file.
    Bytes deep = version;
    const uint32_t levels = 100000;
    for (uint32_t i = 0; i < levels; ++i) {
        // A header is 8 bytes long, so the outermost level claims 99,999 * 8 = 799,992 bytes and
        // the innermost 0. The lengths all agree with the file; the depth is what is unusual, and
        // a loader calling itself once per level would need a very deep stack. Inserting in place
        // avoids copying the growing buffer on each turn.
        const Bytes header = Bytes{'o', 't', 'r', 'k'} + be32((levels - 1 - i) * 8);
        deep.insert(deep.end(), header.begin(), header.end());
    }
    EXPECT_EQ(load(deep, {}), 0u);
    // 256 << 10 is 262,144 bytes. The nested file alone is about 800,000 bytes, so the limit also
    // shows that the loader does not take a whole file into one block.
    EXPECT_LE(largest, size_t(256) << 10) << "no allocation follows a length from the file";

#ifndef TARVEX_SANITIZED
    // The tool over the same files with its address space capped at 256 MB
    // (the sanitizers reserve far more, so only in plain builds).
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    // The two files from above, one per format. As in load(), an empty member means that the file
    // is not made.
    const struct {
        Bytes current, older;
    } hostile[] = {
        {{}, be32(1) + be32(17) + be32(1) + be32(1) + be32(0x7FFFFFFF) + Bytes{0, 'a', 0, 'b'}},
        {deep, {}},
    };
    for (const auto& files : hostile) {
        fs::remove(m_file);
        fs::remove(m_folder + "/database");
        if (!files.current.empty())
            WriteFileBytes(m_file, files.current);
        if (!files.older.empty())
            WriteFileBytes(m_folder + "/database", files.older);
        // ulimit -v counts in KiB, so 262144 is the 256 MB, and it holds for the programs the
        // shell starts. The commands are joined by &&, so status 0 means that both the listing and
        // the dump finished normally within the limit.
        const auto result = testsupport::RunCommand(
            {"bash", "-c", "ulimit -v 262144 && \"$0\" tracks \"$1\" --root \"$2\" >/dev/null && \"$0\" dump \"$3\" "
                           ">/dev/null",
             tool, m_folder, WideToUtf8(m_root), fs::exists(m_file) ? m_file : m_folder + "/database"});
        EXPECT_EQ(result.status, 0);
    }
#endif

    // A good file cut at every length loads whatever whole records it holds.
    Bytes good = version;
    // Two track records of equal size, as the names have the same length. Each holds a type (8 + 6
    // bytes) and a path (8 + 10 bytes) behind an 8-byte header, 40 bytes together.
    for (const char* name : {"a.mp3", "b.mp3"}) {
        Bytes inner = Bytes{'t', 't', 'y', 'p'} + be32(6) + Bytes{0, 'm', 0, 'p', 0, '3'};
        Bytes path;
        for (const char* c = name; *c; ++c)
            path = path + Bytes{0, Bytes::value_type(*c)};
        inner = inner + Bytes{'p', 'f', 'i', 'l'} + be32(uint32_t(path.size())) + path;
        good = good + Bytes{'o', 't', 'r', 'k'} + be32(uint32_t(inner.size())) + inner;
    }
    // The end of the first record: half of what follows the version record, which works because
    // both records are the same size.
    const size_t firstEnd = (good.size() - version.size()) / 2 + version.size();
    // Runs from an empty file, which load() does not create at all, to the whole one. One track is
    // expected as soon as the first record is complete, and both only at full length.
    for (size_t cut = 0; cut <= good.size(); ++cut) {
        const size_t expected = cut == good.size() ? 2 : cut >= firstEnd ? 1 : 0;
        EXPECT_EQ(load(Bytes(good.begin(), good.begin() + long(cut)), {}), expected) << "cut at " << cut;
    }
}


// ---- The load pinned down by digests ----------------------------------------
//
// A library of 10,000 tracks with varied content (every stored column, texts
// in several scripts with characters outside the basic plane, empty and long
// values, every file kind, changes and removals appended after the rewrite)
// written through the program's own writer. What libinspect reads from it,
// and what the program's own load shows of each track (display and sort
// texts of every column), must stay exactly what they were when the digests
// were taken, whatever the load's storage of the records becomes.

constexpr int kDigestTracks = 10000;
// Tracks appended again with changes after the rewrite, and tracks removed.
constexpr int kChangedStep = 37;
// Removal starts at index 5, so 5, 58, 111 and so on are removed, 189 tracks in all, which leaves
// the 9811 listed below. Track 111 is also a multiple of 37: it is changed first and removed
// afterwards, so it must be absent.
constexpr int kRemovedStep = 53;
// What libinspect printed for the file, and the program's view of the loaded
// tracks, taken from the code before the load's storage was reworked.
constexpr int kListedTracks = 9811;
// SHA-256 of libinspect's listing. It depends on the word list, on the generator and on each draw
// in MakeSong() and WriteLibrary(), so a change to any of them changes the digest without the
// loader being at fault.
constexpr const char* kInspectDigest = "b06100370848b1dfd9216660922428a72c7a91143374fd95ad4388e722fc7997";
// SHA-256 of the ProgramView() lines of the loaded tracks, in the database's order.
constexpr const char* kViewDigest = "d58a5c32731648e53041eda0f4e446d4dd85bc8325201fee32b9685bdf645275";

// A fixed sequence of numbers (a linear congruential generator), so that
// every run writes the same library.
class Sequence {
public:
    uint32_t Next()
    {
        // The state wraps at 2^64, which is defined for unsigned numbers and is the generator's
        // modulus.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        // Returns the upper 31 bits, as the low bits of such a generator repeat after short
        // periods. The result is below 2^31 and so fits a signed 32-bit number, which MakeSong()
        // uses for the byte size.
        return uint32_t(m_state >> 33);
    }
    // A number from 0 to n - 1; n must not be 0. A call advances the sequence even when n is 1, so
    // adding or dropping a call shifts the values drawn after it.
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    // A fixed start, so each new Sequence yields the same numbers.
    uint64_t m_state = 97;
};

// Words in several scripts: accented Latin, Greek, Cyrillic, CJK, letters
// whose lower case is outside ASCII, and characters outside the basic plane
// (surrogate pairs).
const char16_t* const kWords[] = {
    u"Ab",         u"\u00c9clair", u"\u03a9mega",  u"\u0414\u043e\u043c", u"\u6771\u4eac",
    u"Stra\u00dfe", u"\u0130stanbul", u"\u0178ves", u"Beat \U0001F3B5",   u"ZZ Top",
    u"the",        u"Mix",         u"caf\u00e9",   u"\u017d\u0161",        u"DJ \U0001D11E",
};
// Taken from the array, so a new word is used at once. That also changes the words drawn
// elsewhere, and with them both digests.
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

// Draws one number per word and joins the words with single spaces; a count of 0 draws nothing and
// gives an empty text.
std::u16string Words(Sequence& random, int count)
{
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        if (i != 0)
            text += u' ';
        text += kWords[random.Below(kWordCount)];
    }
    return text;
}

std::u16string Number(uint64_t n) { return Utf8ToWide(std::to_string(n)); }

// A text column's value: none, empty, short, words, or long.
std::u16string Varied(Sequence& random, int i, bool& set)
{
    // `set` tells a column that is to be left alone from one that is set to an empty text, as the
    // returned string is empty in both cases.
    set = true;
    // Of nine equally likely outcomes, one leaves the column unset, one is empty, one is a number,
    // one is long, and the other five give one to four words.
    switch (random.Below(9)) {
    case 0:
        set = false;
        return {};
    case 1:
        return {};
    case 2:
        return Number(random.Below(100));
    case 3: {
        std::u16string text;
        // The least length varies with the track from 700 to 999 units: at i = 250 words are added
        // until there are at least 950. The last group may carry the text past that.
        while (text.size() < 700 + size_t(i % 300))
            text += Words(random, 3) + u" / ";
        return text;
    }
    default:
        return Words(random, 1 + int(random.Below(4)));
    }
}

// sha256sum prints the digest, a space and the file name, so the text is cut at the first space.
std::string Sha256(const fs::path& file)
{
    const testsupport::CommandResult result = testsupport::RunCommand({"sha256sum", file.string()});
    EXPECT_EQ(result.status, 0);
    return result.output.substr(0, result.output.find(' '));
}

// The library of the digests below, written through the program's writer.
class SongDatabaseLoadDigest : public SongDatabaseFile {
protected:
    // Fills one track from the sequence. Several draws happen only when an earlier one came out a
    // certain way, so the order of the statements is part of the content: moving one changes the
    // tracks that follow and the digests.
    CSongInfo* MakeSong(int i, Sequence& random)
    {
        static const int32_t kKinds[] = {CSongInfo::kFileKindMp3, CSongInfo::kFileKindWave,
                                         CSongInfo::kFileKindOggVorbis, CSongInfo::kFileKindAiff,
                                         CSongInfo::kFileKindQuickTime};
        static const char16_t* const kExtensions[] = {u".mp3", u".wav", u".ogg", u".aif", u".m4a"};
        // One draw indexes both tables above, which must stay in step so that the extension fits
        // the file kind.
        const uint32_t kind = random.Below(5);
        // The track's number is part of the file name, so the paths differ even where the random
        // words agree. The i % 211 in the folder name spreads the tracks over many folders.
        const std::u16string relative = u"Music/" + Words(random, 1) + u" " + Number(i % 211) + u"/" +
                                        Words(random, 2) + u"/" + Number(i) + u" " + Words(random, 2) +
                                        kExtensions[kind];
        CSongInfo* song = Song(relative, kKinds[kind]);
        // The nine free-text columns go through one loop by means of member function pointers.
        // Varied() decides separately for each whether it is unset, empty, short or long.
        void (CSongInfo::*const setters[])(const char16_t*) = {
            &CSongInfo::SetTitle,    &CSongInfo::SetArtist,  &CSongInfo::SetAlbum, &CSongInfo::SetComment,
            &CSongInfo::SetGrouping, &CSongInfo::SetRemixer, &CSongInfo::SetLabel, &CSongInfo::SetComposer,
            &CSongInfo::SetVideoEffects};
        for (auto setter : setters) {
            bool set = false;
            const std::u16string text = Varied(random, i, set);
            if (set)
                (song->*setter)(text.c_str());
        }
        // The short values of the repeating columns (lengths, sizes, tempos,
        // colours, ...) are kept once for the whole process: a few hundred
        // different ones, so that the tests after this one still find room.
        static const char16_t* const kGenres[] = {u"House", u"Drum & Bass", u"\u00c9lectro", u"", u"Hip-Hop"};
        // Six outcomes for five genres: a 5 leaves the column unset, while index 3 sets it to an
        // empty text.
        const uint32_t genre = random.Below(6);
        if (genre < 5)
            song->SetGenre(kGenres[genre]);
        // From 120 to 179 seconds, so the texts run from "2:00" to "2:59". 125 gives 2 and 5, and
        // the added zero makes it "2:05".
        const uint32_t seconds = 120 + random.Below(60);
        song->SetLengthText((Number(seconds / 60) + (seconds % 60 < 10 ? u":0" : u":") + Number(seconds % 60)).c_str());
        if (random.Below(7) != 0)
            song->SetSizeText((Number(random.Below(5)) + u"." + Number(random.Below(10)) + u"MB").c_str());
        static const char16_t* const kBitrates[] = {u"320.0kbps", u"192.0kbps", u"1411.2kbps", u""};
        song->SetBitrateText(kBitrates[random.Below(4)]);
        static const char16_t* const kRates[] = {u"44.1k", u"48.0k", u"96.0k"};
        song->SetSampleRateText(kRates[random.Below(3)]);
        // Tempo texts that are awkward to read as numbers: zero, empty, with a leading space, not
        // a number, and with three decimals.
        static const char16_t* const kBpms[] = {u"128.00", u"0", u"", u"174.5", u" 96", u"abc", u"99.999"};
        const uint32_t bpm = random.Below(9);
        // Draws 7 and 8 make a value such as "64.1" instead of taking one from the table. The
        // temporary string lives until the end of the statement, so its pointer is still valid
        // during the call.
        song->SetBpmText(bpm < 7 ? kBpms[bpm] : (Number(60 + random.Below(20)) + u"." + Number(random.Below(2))).c_str());
        // About one track in five gets no year, one in nine of the others an empty one, and the
        // rest a year from 1950 to 2025.
        if (random.Below(5) != 0)
            song->SetYear(random.Below(9) == 0 ? u"" : Number(1950 + random.Below(76)).c_str());
        static const char16_t* const kKeys[] = {u"Am", u"C", u"F#m", u"G\u266fm", u"10A", u""};
        if (random.Below(4) != 0)
            song->SetKey(kKeys[random.Below(6)]);
        if (random.Below(11) == 0)
            song->SetVideoPathText((u"Video/" + Words(random, 2) + u".mp4").c_str());
        if (random.Below(13) == 0)
            song->SetITunesId((u"ID" + Number(random.Next())).c_str());
        if (random.Below(17) == 0)
            song->SetCorrupt(true, (u"bad frames " + Words(random, 2)).c_str());
        if (random.Below(19) == 0)
            song->SetUnsupported(true, u"Unsupported file format", u"");
        if (random.Below(3) != 0) {
            // Next() stays below 2^31, so the conversion cannot give a negative size. SetValue
            // takes the value by address, hence the named variable.
            const int32_t bytes = int32_t(random.Next());
            song->SetValue(kColumnByteSize, &bytes, false);
        }
        // About one date in eight has its offset multiplied by 20 and can reach 7,499,999,980,
        // beyond what 32 bits hold. The arithmetic is therefore done in 64 bits, and a load that
        // cut dates short would change the digests.
        song->SetDateAdded(int64_t(1500000000) + int64_t(random.Below(300000000)) * (random.Below(8) == 0 ? 20 : 1));
        song->SetTrackNumber(int32_t(random.Below(40)));
        static const uint32_t kColours[] = {CSongInfo::kNewTrackColour, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0};
        // Includes the colour for new tracks and plain 0, values that code could easily take for
        // "not set".
        song->SetTrackColour(kColours[random.Below(6)], false);
        song->SetFileTime(int64_t(random.Next()));
        song->SetDiscNumber(int32_t(random.Below(4)));
        song->SetLibraryAnalysisVersion(uint16_t(random.Below(0x400)));
        song->SetTagsRead(random.Below(10) != 0);
        song->SetMissing(random.Below(23) == 0);
        song->SetStoredPlayFlag(random.Below(2) == 0);
        song->SetLoop(random.Below(29) == 0);
        song->SetFromITunes(random.Below(31) == 0);
        song->SetOverviewComplete(random.Below(3) == 0);
        song->SetReadOnly(random.Below(37) == 0);
        song->SetBeatGridLocked(random.Below(41) == 0, false);
        return song;
    }

    // The library: a rewrite of every track and two pending imports, then
    // appended changes (a changed track again under its path) and removals.
    void WriteLibrary()
    {
        Sequence random;
        CSongDatabaseCollector source;
        // Keeps the records by index for the changes below. The references that keep them alive
        // are the ones Song() put into m_held.
        std::vector<CSongInfo*> songs;
        for (int i = 0; i < kDigestTracks; ++i) {
            songs.push_back(MakeSong(i, random));
            source.AddSong(songs.back());
        }
        // Two imports go into the rewrite and the second is ended further down, so the listing
        // covers a pending import as well as a finished one.
        source.SetRunningImports({{m_root + u"Incoming/\u00c9t\u00e9", u"Summer \U0001F3B5", true, 1},
                                  {m_root + u"Incoming/Plain", u"", true, 1}});
        CSongDatabaseJournal writer(1, m_root, &source);
        writer.SetPath(m_base);
        // The rewrite has to come first, because what is queued afterwards is appended behind it.
        // The loader then meets paths a second time and must let the later record win.
        ASSERT_TRUE(writer.Rewrite());
        for (int i = 0; i < kDigestTracks; i += kChangedStep) {
            // Changes the record and queues it again under the same path. The empty genre must
            // replace the one written by the rewrite.
            songs[size_t(i)]->SetTitle((u"changed " + Words(random, 2)).c_str());
            songs[size_t(i)]->SetGenre(u"");
            writer.QueueTrack(songs[size_t(i)], true);
        }
        // Queued after the changes, so a track that is in both series ends up removed.
        for (int i = 5; i < kDigestTracks; i += kRemovedStep)
            writer.QueueTrack(songs[size_t(i)], false);
        writer.QueueDirectory(m_root + u"Incoming/Plain", u"", false);
        // Writes out what was queued. The check after it makes sure that no record is still
        // waiting when the test reads the file.
        writer.Flush();
        ASSERT_FALSE(writer.HasPending());
    }

    // libinspect's listing of the drive's file, the drive root given as a
    // fixed text so that the listing does not depend on the test's folder.
    std::string Inspect() { return LibInspect({"tracks", m_folder, "--root", "/drive/"}); }

    // Writes the text unchanged, in binary mode, and closes the file at the end of that statement,
    // before sha256sum opens it. The named file lies in the test's temporary folder.
    std::string Digest(const std::string& text, const char* name)
    {
        const fs::path file = m_dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return Sha256(file);
    }
};

// What the program shows of a loaded track: every column's display text
// and sort text (the columns whose text depends on the user's locale, dates
// and times, are left out), the drive root replaced by a fixed text.
std::string ProgramView(CSongInfo* song, const std::u16string& root)
{
    // Replaces each occurrence of the drive root, since the temporary folder differs from run to
    // run and would change the digest. The root must not be empty, or the search would match
    // without end.
    auto relative = [&root](std::u16string text) {
        for (size_t at = text.find(root); at != std::u16string::npos; at = text.find(root, at))
            text.replace(at, root.size(), u"<root>/");
        return WideToUtf8(text);
    };
    std::string view;
    for (ColumnId column = 0; column < kColumnCount; ++column) {
        // Types are checked by column, so a new date or time column is left out as well.
        const ColumnValueType type = GetColumnValueType(column);
        if (type == kValueDateTime || type == kValueDate || type == kValueTimeOfDay)
            continue;
        const char16_t* text = song->GetText(column);
        const std::u16string sort = song->GetSortTextCopy(column);
        // A column with neither text is left out. One with just a sort text is kept and shows
        // "(none)" for its display text.
        if (text == nullptr && sort.empty())
            continue;
        // The column's number is part of the view, as in "3=text|sort" followed by a tab, so
        // renumbering the columns changes the digest even when the texts stay the same.
        view += std::to_string(column) + "=" + (text ? relative(text) : std::string("(none)")) + "|" +
                relative(sort) + "\t";
    }
    return view + "\n";
}

TEST_F(SongDatabaseLoadDigest, TenThousandVariedTracksLoadExactlyAsBefore)
{
    WriteLibrary();
    const std::string listing = Inspect();
    // Checked before the digest because a wrong count says more about what went wrong than two
    // differing hashes do.
    EXPECT_EQ(CountTracks(listing), size_t(kListedTracks)) << listing.substr(0, 2000);
    EXPECT_EQ(Digest(listing, "inspect.json"), kInspectDigest);

    // The program's load: the drive opened by the database manager, its
    // worker loading the file; then saved at the close (a rewrite from what
    // was loaded), which libinspect reads the same as before.
    LoadThroughManagerAndSave([&](CSongDatabase& database) {
        EXPECT_EQ(database.GetSongCount(), kListedTracks);
        std::string view;
        // CopySongs hands out a reference with each song, which the loop gives back once the
        // song's line is made.
        for (CSongInfo* song : database.CopySongs()) {
            {
                // The lock on the song data is held while the texts are read, since GetText
                // returns a pointer into data other threads may change. The inner block lets go of
                // it before the song is released.
                const std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
                view += ProgramView(song, m_root);
            }
            song->Release();
        }
        // Taken inside the callback, while the drive is open and before the save at its close.
        EXPECT_EQ(Digest(view, "view.txt"), kViewDigest);
    });
    // Read after the save. The changes and removals that were appended are by now merged into one
    // rewritten file, and the listing must still be the same text, order included.
    const std::string saved = Inspect();
    EXPECT_TRUE(saved == listing) << "first difference at byte "
                                  << std::mismatch(listing.begin(), listing.end(), saved.begin(), saved.end()).first -
                                         listing.begin();
}

} // namespace
