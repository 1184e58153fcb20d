// Test label: threads (each drive's worker writes its crate files)
// Crates on two drives: each drive keeps a file with only its own tracks,
// read by libinspect; a crate's file goes to the Trash when its last song
// of that drive leaves; a rename moves the files of the crate and its
// sub-crates on every drive; the crates and their order are there after a
// restart.
#include "library/Crate.h"
#include "library/CrateManager.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/DriveCrateFiles.h"
#include "library/EntryDataTable.h"
#include "library/RecordManager.h"
#include "library/SongDatabaseJournal.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongRecordServices.h"
#include "tests/library/CrateTable.h"
#include "tests/support/LibraryServices.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/RecordBytes.h"
#include "tests/support/PumpMessages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::PumpMessagesUntil;

// Returns the tool's output even when it exits with an error: the failure is recorded, and the
// caller's own checks can still print the text.
std::string Dump(const fs::path& file)
{
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    const auto result = testsupport::RunCommand({tool, "dump", file.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// Each search starts one character after the last hit, so overlapping hits count too. It is a
// plain text search: a track path containing "otrk" would be counted as well as the record tags.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Counts the drives that have read their crates, order and collapsed
// crates (a drive is loaded before its crates are read).
class CratesReadLog : public CMessageReceiver {
public:
    // The object listens from construction to destruction, so it must exist before the first drive
    // is opened, or that drive's message could be missed.
    CratesReadLog() { RegisterMessageReceiver(kFinishedReadingSelectorCollapsedStates, this); }
    ~CratesReadLog() override { UnregisterMessageReceiver(kFinishedReadingSelectorCollapsedStates, this); }
    bool OnMessage(int32_t, void*, void*) override
    {
        // Counts messages and does not look at which drive sent them, so a second message from the
        // same drive would count again.
        ++drives;
        return false;
    }
    int drives = 0;
};

// One run of the library with drives C and E (folders of the test).
struct LibraryRun {
    // Opens C and waits for it to load, then does the same with E, then waits until both have
    // reported their crates read. Tests can therefore look up crates right after construction. A
    // wait that times out records a failure but does not stop the test.
    explicit LibraryRun(const fs::path& dir)
    {
        CratesReadLog read;
        for (const char* name : {"C", "E"}) {
            // The key follows from the folder's name: "C" gets 11 and "E" gets 12. The root is
            // passed with a trailing slash.
            CDriveContainer* drive = database.GetOrCreateDriveContainer(
                name[0] == 'C' ? kC : kE, Utf8ToWide((dir / name).string() + "/"), Utf8ToWide(name));
            EXPECT_TRUE(PumpMessagesUntil([&] { return drive->IsLoaded(); }));
        }
        EXPECT_TRUE(PumpMessagesUntil([&] { return read.drives == 2; }));
    }
    CSongInfo* Song(const fs::path& path) { return LibrarySongForPath(Utf8ToWide(path.string())); }
    // The tree lock is held around the change, as the tests also do around RemoveSong.
    void Add(CCrate* crate, CSongInfo* song)
    {
        crate->LockTree();
        crate->AddSong(song);
        crate->UnlockTree();
    }
    // Tests pump messages until this holds before they look at crate files, as those are written
    // by the drives' workers. Both drives must be open, because the containers are used without a
    // null check.
    bool Idle()
    {
        for (uint16_t key : {kC, kE}) {
            if (database.GetDriveContainer(key)->HasQueuedWork())
                return false;
        }
        return true;
    }
    static constexpr uint16_t kC = 11;
    static constexpr uint16_t kE = 12;
    // Members end in reverse order: services, then crates, then the database. Since services holds
    // on to the database passed to it, it must stay declared after it.
    CDatabaseManager database;
    CCrateManager crates;
    testsupport::LibraryServices services{database}; // ends first
};

// Gives each test its own folder, with the drives C and E as subfolders. The test body creates the
// LibraryRun itself, so it can first plant files for the drives to find while loading.
class CrateDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "main").string());
        // The freedesktop Trash lies in XDG_DATA_HOME, so this keeps trashed crates inside the
        // test folder and away from the user's own Trash.
        m_env.Set("XDG_DATA_HOME", (m_dir.Path() / "xdg").string());
        for (const char* file : {"C/_Tarvex_/x", "C/Music/c1.mp3", "C/Music/c2.mp3", "E/_Tarvex_/x", "E/Music/e1.mp3",
                                 "E/Music/e2.mp3"}) {
            // Only the parent folder is made for an "x" entry: "C/_Tarvex_/x" leaves an empty
            // C/_Tarvex_. The songs are three bytes long, enough to exist on disk.
            fs::create_directories((m_dir.Path() / file).parent_path());
            if (fs::path(file).filename() != "x")
                std::ofstream(m_dir.Path() / file) << "ID3";
        }
    }
    fs::path Subcrates(const char* drive) const { return m_dir.Path() / drive / "_Tarvex_" / "Subcrates"; }
    fs::path Path(const char* file) const { return m_dir.Path() / file; }

    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
};

TEST_F(CrateDriveTest, EachDriveKeepsOnlyItsTracksAndAnEmptiedFileGoesToTheTrash)
{
    LibraryRun run(m_dir.Path());
    CCrate* mix = run.crates.GetOrCreateCrate(u"Mix");
    for (const char* file : {"C/Music/c1.mp3", "E/Music/e1.mp3", "C/Music/c2.mp3"})
        run.Add(mix, run.Song(Path(file)));
    // Existence alone is not enough: C's file may be there after c1 while c2 is still queued, and
    // the count of 2 below would then fail.
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle() && fs::exists(Subcrates("C") / "Mix.crate") &&
                                       fs::exists(Subcrates("E") / "Mix.crate"); }));
    const std::string onC = Dump(Subcrates("C") / "Mix.crate");
    const std::string onE = Dump(Subcrates("E") / "Mix.crate");
    // Three tracks were added to the one crate, and they must split into two on C and one on E.
    EXPECT_EQ(Count(onC, "otrk"), 2u) << onC;
    EXPECT_NE(onC.find("Music/c1.mp3"), std::string::npos) << onC;
    EXPECT_NE(onC.find("Music/c2.mp3"), std::string::npos) << onC;
    EXPECT_EQ(onC.find("e1.mp3"), std::string::npos) << onC;
    EXPECT_EQ(Count(onE, "otrk"), 1u) << onE;
    EXPECT_NE(onE.find("Music/e1.mp3"), std::string::npos) << onE;

    // The last song of E leaves: E's file goes to the Trash (the
    // freedesktop layout: the file and its .trashinfo naming where it was).
    mix->LockTree();
    mix->RemoveSong(run.Song(Path("E/Music/e1.mp3")), true);
    mix->UnlockTree();
    ASSERT_TRUE(PumpMessagesUntil([&] { return !fs::exists(Subcrates("E") / "Mix.crate"); }));
    const fs::path trash = m_dir.Path() / "xdg" / "Trash";
    EXPECT_TRUE(fs::exists(trash / "files" / "Mix.crate"));
    std::ifstream info(trash / "info" / "Mix.crate.trashinfo");
    std::stringstream text;
    text << info.rdbuf();
    // The freedesktop format percent-encodes this path, so the plain comparison relies on a test
    // folder whose name needs no escapes.
    EXPECT_NE(text.str().find("Path=" + (Subcrates("E") / "Mix.crate").string()), std::string::npos) << text.str();
    EXPECT_TRUE(fs::exists(Subcrates("C") / "Mix.crate"));
    // Restored by hand (as a file manager would), it is the old file.
    fs::rename(trash / "files" / "Mix.crate", Subcrates("E") / "Mix.crate");
    // One track means the file was trashed with its last contents and not first rewritten as an
    // empty crate.
    EXPECT_EQ(Count(Dump(Subcrates("E") / "Mix.crate"), "otrk"), 1u);
}

TEST_F(CrateDriveTest, ARenameMovesTheFilesOfTheCrateAndItsSubCratesOnEveryDrive)
{
    LibraryRun run(m_dir.Path());
    CCrate* deep = run.crates.GetOrCreateCrate(u"House%%Deep");
    // "%%" separates the levels of a full name, so this is the sub-crate "Dub" of "House%%Deep".
    CCrate* dub = run.crates.GetOrCreateCrate(u"House%%Deep%%Dub");
    run.Add(deep, run.Song(Path("C/Music/c1.mp3")));
    run.Add(deep, run.Song(Path("E/Music/e1.mp3")));
    run.Add(dub, run.Song(Path("C/Music/c2.mp3")));
    run.Add(dub, run.Song(Path("E/Music/e2.mp3")));
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    for (const char* drive : {"C", "E"}) {
        ASSERT_TRUE(fs::exists(Subcrates(drive) / "House%%Deep.crate")) << drive;
        ASSERT_TRUE(fs::exists(Subcrates(drive) / "House%%Deep%%Dub.crate")) << drive;
    }
    // A sibling's name is refused, nothing moves.
    run.crates.GetOrCreateCrate(u"House%%Taken");
    // Rename takes only the last part of the name. The parent stays, so "Taken" here would mean
    // "House%%Taken", which exists.
    EXPECT_FALSE(deep->Rename(u"Taken"));
    EXPECT_EQ(deep->GetFullName(), u"House%%Deep");

    // No messages are pumped between the rename and the checks below, so the files on both drives
    // must have moved by the time Rename returns.
    ASSERT_TRUE(deep->Rename(u"Soul"));
    // The sub-crate was never renamed itself; its full name follows from its parent's.
    EXPECT_EQ(dub->GetFullName(), u"House%%Soul%%Dub");
    for (const char* drive : {"C", "E"}) {
        EXPECT_FALSE(fs::exists(Subcrates(drive) / "House%%Deep.crate")) << drive;
        EXPECT_FALSE(fs::exists(Subcrates(drive) / "House%%Deep%%Dub.crate")) << drive;
        EXPECT_TRUE(fs::exists(Subcrates(drive) / "House%%Soul.crate")) << drive;
        EXPECT_TRUE(fs::exists(Subcrates(drive) / "House%%Soul%%Dub.crate")) << drive;
    }
    // Later changes reach the moved files.
    run.Add(dub, run.Song(Path("C/Music/c1.mp3")));
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    // The sub-crate had c2 on C before the rename and c1 was added after it, so 2 shows that the
    // moved file kept its track and took the new one.
    EXPECT_EQ(Count(Dump(Subcrates("C") / "House%%Soul%%Dub.crate"), "otrk"), 2u);
}

TEST_F(CrateDriveTest, ARenameThatCannotMoveAFileKeepsTheOldNameAndEveryFile)
{
    LibraryRun run(m_dir.Path());
    CCrate* deep = run.crates.GetOrCreateCrate(u"Deep");
    run.Add(deep, run.Song(Path("C/Music/c1.mp3")));
    run.Add(deep, run.Song(Path("E/Music/e1.mp3")));
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    // A file of the new name is already on E (left by another program).
    std::ofstream(Subcrates("E") / "Soul.crate") << "not ours";
    // Only E has a file in the way; C could have moved. The checks below require all or nothing
    // across the drives: no Soul.crate may remain on C, and both Deep.crate files must be in
    // place.
    EXPECT_FALSE(deep->Rename(u"Soul"));
    EXPECT_EQ(deep->GetFullName(), u"Deep");
    for (const char* drive : {"C", "E"})
        EXPECT_TRUE(fs::exists(Subcrates(drive) / "Deep.crate")) << drive;
    EXPECT_FALSE(fs::exists(Subcrates("C") / "Soul.crate"));
    std::ifstream stale(Subcrates("E") / "Soul.crate");
    std::string text;
    std::getline(stale, text);
    // The file in the way must keep its contents, so a refused rename may not overwrite it either.
    EXPECT_EQ(text, "not ours");
    // The journals still write to the old files.
    run.Add(deep, run.Song(Path("C/Music/c2.mp3")));
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    EXPECT_EQ(Count(Dump(Subcrates("C") / "Deep.crate"), "otrk"), 2u);
}

using testsupport::CrateTable;

TEST_F(CrateDriveTest, WritingTheCratePropertiesAppendsTheRemovalsThenTheColumnsOnEveryDrive)
{
    LibraryRun run(m_dir.Path());
    CCrate* mix = run.crates.GetOrCreateCrate(u"Mix");
    run.Add(mix, run.Song(Path("C/Music/c1.mp3")));
    run.Add(mix, run.Song(Path("E/Music/e1.mp3")));
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    CrateTable table;
    SendInternalMessage(kWriteCrateProperties, mix, nullptr);
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    for (const char* drive : {"C", "E"}) {
        const std::string dump = Dump(Subcrates(drive) / "Mix.crate");
        // Only records after the last track are of interest, since the properties are appended.
        // Without a track this is npos, the loop never starts and the empty tag list fails the
        // comparison.
        const size_t lastTrack = dump.rfind("otrk");
        std::vector<std::string> tags;
        for (size_t at = dump.find('\n', lastTrack); at != std::string::npos; at = dump.find('\n', at + 1)) {
            // The four characters after a newline are the tag of an unindented line, so tags
            // further inside a line are passed over. When the newline ends the text, at + 1 equals
            // its length and substr gives an empty string.
            const std::string tag = dump.substr(at + 1, 4);
            if (tag == "orvc" || tag == "ovct")
                tags.push_back(tag);
        }
        // Both drives must hold the same six records, three removals before three columns,
        // although each file has a different track.
        EXPECT_EQ(tags, (std::vector<std::string>{"orvc", "orvc", "orvc", "ovct", "ovct", "ovct"})) << dump;
    }
}

using Bytes = testsupport::RecordBytes;
using testsupport::Record;
using testsupport::RecordText;

// Builds a crate file's bytes for planting before a run: the version record, then per path an
// "otrk" record wrapping a "ptrk" one. Paths are relative to the drive's root, such as
// "Music/c1.mp3". An empty list leaves just the version.
Bytes CrateFileOf(const std::vector<std::u16string>& paths)
{
    Bytes out = Record("vrsn", RecordText(CCrateJournal::VersionText()));
    for (const std::u16string& path : paths) {
        const Bytes track = Record("otrk", Record("ptrk", RecordText(path)));
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

// Writes the values in order as one record whose items all share the key. The assertions return
// from this helper only, so after a failure here the calling test still goes on.
void WritePref(const fs::path& file, const char16_t* key, const std::vector<std::u16string>& values)
{
    CRecordItemList items;
    for (const std::u16string& value : values)
        items.emplace_back(key, value);
    CRecordManager records;
    records.SetPath(file.string());
    ASSERT_TRUE(records.OpenForWrite());
    ASSERT_TRUE(records.WriteRecord(items));
    ASSERT_TRUE(records.Close());
}

TEST_F(CrateDriveTest, NothingGoesToTheTrashAfterAnIncompleteLoadOrForACrateThatHeldNoSong)
{
    // C's song database holds a record this program does not know: its load
    // is incomplete. E's crate file names only a track that is not there.
    Bytes database = Record("vrsn", RecordText(CSongDatabaseJournal::VersionText()));
    const Bytes unknown = Record("zzzz", Bytes{1});
    database.insert(database.end(), unknown.begin(), unknown.end());
    testsupport::WriteFileBytes(m_dir.Path() / "C" / "_Tarvex_" / "database V2", database);
    fs::create_directories(Subcrates("C"));
    fs::create_directories(Subcrates("E"));
    const Bytes mixOnC = CrateFileOf({u"Music/c1.mp3"});
    const Bytes ghostOnE = CrateFileOf({u"Music/gone.mp3"});
    testsupport::WriteFileBytes(Subcrates("C") / "Mix.crate", mixOnC);
    testsupport::WriteFileBytes(Subcrates("E") / "Ghost.crate", ghostOnE);
    {
        // The run lives in its own block so that it has ended before the files are checked;
        // whatever it does while closing is covered too.
        LibraryRun run(m_dir.Path());
        // Ghost must appear as a crate even though its only track is missing. Mix may not exist
        // yet on the first tries, hence the null check before GetCount.
        ASSERT_TRUE(PumpMessagesUntil([&] {
            CCrate* mix = run.crates.FindCrateByName(u"Mix");
            return mix && mix->GetCount() == 1 && run.crates.FindCrateByName(u"Ghost");
        }));
        EXPECT_FALSE(run.database.GetDriveContainer(LibraryRun::kC)->LoadedCompletely());
        CCrate* mix = run.crates.FindCrateByName(u"Mix");
        mix->LockTree();
        // Takes out the only song of Mix. After a complete load this would send C's file to the
        // Trash, as the first test shows for E.
        mix->RemoveSong(run.Song(Path("C/Music/c1.mp3")), true);
        mix->UnlockTree();
        ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    }
    EXPECT_TRUE(fs::exists(Subcrates("C") / "Mix.crate"));
    // The bytes are compared, not just the file's presence, so a rewrite that dropped the missing
    // track would fail here.
    EXPECT_EQ(testsupport::ReadFileBytes(Subcrates("E") / "Ghost.crate"), ghostOnE);
    // Not even the Trash's "files" folder may have been made.
    EXPECT_FALSE(fs::exists(m_dir.Path() / "xdg" / "Trash" / "files"));
}

TEST_F(CrateDriveTest, ADeletedCrateLeavesNoJournalOnAnyDrive)
{
    // E keeps a file of the crate it could not read whole (its track is
    // gone); C holds the crate's songs.
    fs::create_directories(Subcrates("E"));
    testsupport::WriteFileBytes(Subcrates("E") / "Mix.crate", CrateFileOf({u"Music/gone.mp3"}));
    LibraryRun run(m_dir.Path());
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.crates.FindCrateByName(u"Mix") != nullptr; }));
    CCrate* mix = run.crates.FindCrateByName(u"Mix");
    // Gives Mix a song on C, so that the deletion meets one drive with a song of this run and one
    // with an unresolved track.
    run.Add(mix, run.Song(Path("C/Music/c1.mp3")));
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    run.crates.DeleteCrate(mix);
    // Checked straight after DeleteCrate without pumping, so the journals must be gone when it
    // returns, also on E, where the file itself stays.
    for (uint16_t key : {LibraryRun::kC, LibraryRun::kE})
        EXPECT_EQ(run.database.GetDriveContainer(key)->GetCrateFiles().GetJournalCount(), 0u) << key;
    // C's file held a song of this run: Trash; E's was never read whole: kept.
    EXPECT_FALSE(fs::exists(Subcrates("C") / "Mix.crate"));
    EXPECT_TRUE(fs::exists(Subcrates("E") / "Mix.crate"));
}

TEST_F(CrateDriveTest, TheNewerOrderFileWinsAndOlderCratesAreTakenIn)
{
    fs::create_directories(Subcrates("C"));
    for (const char16_t* name : {u"One", u"Two", u"Three"})
        testsupport::WriteFileBytes(Subcrates("C") / (std::u16string(name) + u".crate"),
                                    CrateFileOf({u"Music/c1.mp3"}));
    const fs::path library = m_dir.Path() / "C" / "_Tarvex_";
    // The two files name the same crates in different orders, so the resulting list shows which
    // one was read.
    WritePref(library / "neworder.pref", u"crate", {u"Three", u"One", u"Two"});
    WritePref(library / "order.pref", u"crate", {u"Two", u"Three", u"One"});
    // E holds crates of the older product: ".zqc" files of track paths.
    WritePref(m_dir.Path() / "E" / "_Tarvex_" / "Old.zqc", u"file", {u"Music/e2.mp3", u"../../outside.mp3"});
    LibraryRun run(m_dir.Path());
    // Leaves out "Old", which comes from E and is in neither order file, so its place in the list
    // cannot disturb the comparison.
    auto names = [&] {
        std::vector<std::u16string> list;
        for (CCrate* crate : run.crates.CopyCrateList()) {
            if (crate->GetFullName() != u"Old")
                list.push_back(crate->GetFullName());
        }
        return list;
    };
    const std::vector<std::u16string> expected = {u"Three", u"One", u"Two"};
    EXPECT_TRUE(PumpMessagesUntil([&] { return names() == expected; }));
    // Repeats the wait's condition so that a failure prints the list actually found.
    EXPECT_EQ(names(), expected);
    // E's crate is made as its drive loads, and filled when its tracks are.
    CCrate* old = nullptr;
    EXPECT_TRUE(PumpMessagesUntil([&] {
        old = run.crates.FindCrateByName(u"Old");
        return old != nullptr && old->GetCount() == 1;
    }));
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(old->GetCount(), 1);
    // The path in the older file counts from the drive's root, not from the "_Tarvex_" folder the
    // file lies in.
    EXPECT_EQ(WideToUtf8(old->EntryAt(0)->GetSong()->GetPath()), Path("E/Music/e2.mp3").string());
    // Taken in, it is written as a crate file of its own.
    ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle() && fs::exists(Subcrates("E") / "Old.crate"); }));

    // Without the newer file, the older order is read.
    fs::remove(library / "neworder.pref");
    run.database.CloseDrive(LibraryRun::kC, false);
    // Removed a second time in case closing the drive wrote it anew. If it were there at the
    // reopening, the order would again be Three, One, Two.
    fs::remove(library / "neworder.pref");
    // The same key and folder are opened again, and the new pointer is used from here on, as the
    // earlier container was closed.
    CDriveContainer* again = run.database.GetOrCreateDriveContainer(LibraryRun::kC, Utf8ToWide(Path("C").string() + "/"), u"C");
    ASSERT_TRUE(PumpMessagesUntil([&] { return again->IsLoaded(); }));
    const std::vector<std::u16string> older = {u"Two", u"Three", u"One"};
    EXPECT_TRUE(PumpMessagesUntil([&] { return names() == older; }));
    EXPECT_EQ(names(), older);
}

TEST_F(CrateDriveTest, TheTableTakesTheFilesLayoutAndVideoAndOlderCopiesAreWrittenAtTheSave)
{
    fs::create_directories(Subcrates("C"));
    fs::create_directories(m_dir.Path() / "C" / "_Tarvex_" / "Crates");
    Bytes file = CrateFileOf({u"Music/c1.mp3", u"Music/c2.mp3"});
    // One record sets an artist column with the width text "150"; the other sorts by artist with
    // "brev" set to 1, which the table must show as descending.
    for (const Bytes& record :
         {Record("ovct", Record("tvcn", RecordText(u"artist")) + Record("tvcw", RecordText(u"150"))),
          Record("osrt", Record("tvcn", RecordText(u"artist")) + Record("brev", Bytes{1}))})
        file.insert(file.end(), record.begin(), record.end());
    testsupport::WriteFileBytes(Subcrates("C") / "Films.crate", file);
    // Made before the run, so it is already there when the loading crate brings its layout, and it
    // outlives the run.
    CrateTable table;
    {
        LibraryRun run(m_dir.Path());
        // The columns and then the sort reach the table.
        ASSERT_TRUE(PumpMessagesUntil([&] {
            return table.table.HasColumn(kColumnArtist) && table.table.GetSortColumn() == kColumnArtist;
        }));
        EXPECT_EQ(table.table.GetSortColumn(), kColumnArtist);
        EXPECT_TRUE(table.table.IsSortDescending());
        CCrate* films = run.crates.FindCrateByName(u"Films");
        ASSERT_NE(films, nullptr);
        // Just one of the two songs becomes a video, which is enough for the crate to get a copy
        // beside the videos.
        run.Song(Path("C/Music/c2.mp3"))->SetVideoFile(true);
        // Nothing is pumped after this. The block's end destroys the run, and the files below must
        // have been written by then.
        films->MarkChanged();
    }
    // The save wrote the crate afresh, a copy beside the videos and one in
    // the older folder, each read back by libinspect.
    const fs::path library = m_dir.Path() / "C" / "_Tarvex_";
    EXPECT_EQ(Count(Dump(Subcrates("C") / "Films.crate"), "otrk"), 2u);
    // The copy is the whole crate, byte for byte, and so includes c1, which is no video.
    EXPECT_EQ(testsupport::ReadFileBytes(library / "Videos" / "Films.crate"),
              testsupport::ReadFileBytes(Subcrates("C") / "Films.crate"));
    EXPECT_EQ(Count(Dump(library / "Crates" / "Films.crate"), "otrk"), 2u);
}

TEST_F(CrateDriveTest, CratesAndTheirOrderAreThereAfterARestart)
{
    {
        LibraryRun run(m_dir.Path());
        // "B side" is made before "A side" so that the expected order is not the alphabetical one.
        // The sub-crate is made last, yet must come right after its parent.
        CCrate* b = run.crates.GetOrCreateCrate(u"B side");
        CCrate* a = run.crates.GetOrCreateCrate(u"A side");
        CCrate* sub = run.crates.GetOrCreateCrate(u"B side%%Warm");
        run.Add(b, run.Song(Path("C/Music/c1.mp3")));
        run.Add(a, run.Song(Path("C/Music/c2.mp3")));
        run.Add(sub, run.Song(Path("E/Music/e1.mp3")));
        run.Add(a, run.Song(Path("E/Music/e2.mp3")));
        sub->SetCollapsed(true);
        // E is told of the change because the sub-crate's only track is there; the collapsed.pref
        // checked below is E's.
        run.database.GetDriveContainer(LibraryRun::kE)->GetCrateFiles().SetCollapsedChanged();
        ASSERT_TRUE(PumpMessagesUntil([&] { return run.Idle(); }));
    }
    // The order file of C names its crates in the order of the tree.
    EXPECT_TRUE(fs::exists(m_dir.Path() / "C" / "_Tarvex_" / "neworder.pref"));
    EXPECT_TRUE(fs::exists(m_dir.Path() / "E" / "_Tarvex_" / "collapsed.pref"));

    LibraryRun again(m_dir.Path());
    auto names = [&] {
        std::vector<std::u16string> list;
        for (CCrate* crate : again.crates.CopyCrateList())
            list.push_back(crate->GetFullName());
        return list;
    };
    // "B side" has its track on C and its sub-crate's track is on E, so this order comes about
    // only once both drives' crates are joined in one tree.
    const std::vector<std::u16string> expected = {u"B side", u"B side%%Warm", u"A side"};
    EXPECT_TRUE(PumpMessagesUntil([&] { return names() == expected; }));
    EXPECT_EQ(names(), expected);
    CCrate* a = again.crates.FindCrateByName(u"A side");
    ASSERT_NE(a, nullptr);
    std::vector<std::string> held;
    for (int32_t i = 0; i < a->GetCount(); ++i)
        held.push_back(fs::path(WideToUtf8(a->EntryAt(i)->GetSong()->GetPath())).filename().string());
    // "A side" gets one track from each drive. Sorting keeps the check independent of which
    // drive's track comes first.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{"c2.mp3", "e2.mp3"}));
    EXPECT_TRUE(again.crates.FindCrateByName(u"B side%%Warm")->IsCollapsed());
}

} // namespace
