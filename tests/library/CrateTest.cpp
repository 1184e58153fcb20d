// Crates: names and the "%%" rule, the file names crates get, the crate
// manager's naming, moves and sorting, crate files read from bytes written
// by hand (and cut short or damaged anywhere), and playlist lines.
#include "library/Crate.h"
#include "library/CrateManager.h"

#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/DatabaseManager.h"
#include "library/SongReview.h"
#include "library/songs/SongInfo.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/HeldSongs.h"
#include "tests/support/RecordBytes.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Bytes = testsupport::RecordBytes;
using testsupport::Record;
using testsupport::RecordText;

// ---- Names -----------------------------------------------------------------------

TEST(CrateNames, TheSeparatorIsExactlyTwoPercentSignsInsideTheName)
{
    // A run of three or four percent signs is ordinary text, and so is a pair with nothing before
    // or after it, so the last part is cut off only at a true separator. "House%%Deep%%Dub" shows
    // as "Dub", while "A%%%B", "%%B" and "A%%" show whole.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"House%%Deep%%Dub", u"Dub"}, {u"A%%%B", u"A%%%B"}, {u"%%B", u"%%B"},   {u"A%%", u"A%%"},
        {u"A%%B", u"B"},               {u"A%B", u"A%B"},     {u"A%%%%B", u"A%%%%B"}, {u"Set", u"Set"},
    };
    for (const auto& [full, name] : cases)
        EXPECT_EQ(cratename::DisplayName(full), name) << WideToUtf8(full);
    // Ancestors are full names from the outermost inwards, without the crate itself, so creating
    // them in this order always has the parent ready for its child.
    EXPECT_EQ(cratename::AncestorNames(u"A%%B%%C"), (std::vector<std::u16string>{u"A", u"A%%B"}));
    EXPECT_TRUE(cratename::AncestorNames(u"%%B").empty());
}

// The mapping has to be reversible, because a crate's name is got back from its file name alone.
// Characters that can't stand in a file name are swapped for look-alikes, and names that can't
// become a file give an empty string.
TEST(CrateNames, FileNamesStayInTheirFolderAndGiveTheNameBack)
{
    struct Case {
        std::u16string name;
        std::u16string file; // empty: no file
    };
    // A slash becomes U+2215 and a NUL becomes U+2400, which keeps "../../etc/passwd" a single
    // file name in the crate folder. The "%2F" in the second case is plain text and must not come
    // back as a slash. The last name, 300 characters long, is over the 255 bytes that common file
    // systems allow for one name.
    const Case cases[] = {
        {u"House%%Deep", u"House%%Deep.crate"},
        {u"50%2F off", u"50%2F off.crate"},
        {u"AC/DC", u"AC\u2215DC.crate"},
        {u"../../etc/passwd", u"..\u2215..\u2215etc\u2215passwd.crate"},
        {std::u16string(u"a\0b", 3), u"a\u2400b.crate"},
        {u".", u""},
        {u"..", u""},
        {u"", u""},
        {std::u16string(300, u'x'), u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        const std::u16string file = cratename::FileNameFor(c.name);
        EXPECT_EQ(file, c.file);
        // A name without a file has nothing to read back, so the checks below apply only to names
        // that got one.
        if (file.empty())
            continue;
        EXPECT_EQ(file.find(u'/'), std::u16string::npos);
        EXPECT_EQ(file.find(u'\0'), std::u16string::npos);
        EXPECT_EQ(cratename::FullNameFromFileName(file), c.name);
    }
    // The extension must be exactly ".crate" with a name before it; otherwise the empty string
    // says that the file is not a crate's.
    EXPECT_EQ(cratename::FullNameFromFileName(u"x.scrate"), u"");
    EXPECT_EQ(cratename::FullNameFromFileName(u".crate"), u"");
}

// ---- The manager -------------------------------------------------------------------

struct Posted : public CMessageReceiver {
    // Member initializers run before the constructor body, so both the id and the list are ready
    // when the receiver is registered.
    explicit Posted(int32_t message) : id(message) { RegisterMessageReceiver(id, this); }
    ~Posted() override { UnregisterMessageReceiver(id, this); }
    bool OnMessage(int32_t message, void* data, void*) override
    {
        // The message is recorded but still answered with false, so this receiver never reports
        // one as handled.
        if (message == id)
            crates.push_back(static_cast<CCrate*>(data));
        return false;
    }
    int32_t id;
    // Plain pointers in the order of delivery, not owned: read them while the manager still has
    // the crates.
    std::vector<CCrate*> crates;
};

std::vector<std::u16string> Names(const std::vector<CCrate*>& crates)
{
    std::vector<std::u16string> names;
    for (CCrate* crate : crates)
        names.push_back(crate->GetFullName());
    return names;
}

// Each test gets a manager of its own. TearDown runs before the fixture's members are destroyed,
// so posted messages that still carry crate pointers are freed while m_manager exists.
class CrateManagerTest : public ::testing::Test {
protected:
    void TearDown() override { FreePostedMessages(); }
    CCrateManager m_manager;
};

TEST_F(CrateManagerTest, GetOrCreateMakesEveryMissingAncestor)
{
    // The receiver is registered before the crates are made, and its list is read only after
    // DeliverPostedMessages, since the additions are posted and not sent at once.
    Posted added(kAddedCrate);
    CCrate* c = m_manager.GetOrCreateCrate(u"A%%B%%C");
    ASSERT_NE(c, nullptr);
    DeliverPostedMessages();
    // One message comes for each crate made, parents first, so a receiver that hears of "A%%B" has
    // already heard of "A".
    EXPECT_EQ(Names(added.crates), (std::vector<std::u16string>{u"A", u"A%%B", u"A%%B%%C"}));
    EXPECT_EQ(c->GetName(), u"C");
    ASSERT_NE(c->GetParentCrate(), nullptr);
    EXPECT_EQ(c->GetParentCrate()->GetFullName(), u"A%%B");
    EXPECT_EQ(c->GetParentCrate()->GetParentCrate(), m_manager.FindCrateByName(u"A"));
    // Asking again for a known name gives the same object and not a second crate; an empty name
    // gives none.
    EXPECT_EQ(m_manager.GetOrCreateCrate(u"A%%B%%C"), c);
    EXPECT_EQ(m_manager.GetOrCreateCrate(u""), nullptr);
    // Names of their own stay whole.
    for (const char16_t* own : {u"A%%%B", u"%%B", u"A%%"}) {
        CCrate* crate = m_manager.GetOrCreateCrate(own);
        ASSERT_NE(crate, nullptr);
        EXPECT_EQ(crate->GetName(), own);
        EXPECT_EQ(crate->GetParentCrate(), nullptr);
    }
}

TEST_F(CrateManagerTest, NewCratesFillTheFirstGapAndUniqueNamesCountOn)
{
    m_manager.GetOrCreateCrate(u"crate 1");
    m_manager.GetOrCreateCrate(u"crate 3");
    // With 1 and 3 taken the first free number is 2. The next call finds 1, 2 and 3 taken and goes
    // on to 4.
    EXPECT_EQ(m_manager.NewCrate(false)->GetFullName(), u"crate 2");
    EXPECT_EQ(m_manager.NewCrate(false)->GetFullName(), u"crate 4");
    // The names 1 to 4 are all taken by now, so the 2 expected here is not the number of crates
    // that exist.
    EXPECT_EQ(m_manager.GetCrateCount(), 2);
    m_manager.GetOrCreateCrate(u"Set");
    m_manager.GetOrCreateCrate(u"Set 1");
    // A free name comes back unchanged. A taken one gets the first free number after it: "Set" and
    // "Set 1" exist, so the result is "Set 2".
    EXPECT_EQ(m_manager.MakeUniqueCrateName(u"Set"), u"Set 2");
    EXPECT_EQ(m_manager.MakeUniqueCrateName(u"Other"), u"Other");
}

TEST_F(CrateManagerTest, MovesIntoItselfOrOntoATakenNameAreRefused)
{
    CCrate* a = m_manager.GetOrCreateCrate(u"A");
    CCrate* ab = m_manager.GetOrCreateCrate(u"A%%B");
    CCrate* topB = m_manager.GetOrCreateCrate(u"B");
    // A crate can't go below its own sub-crate or itself, as the tree would then hold a loop cut
    // off from the top.
    EXPECT_FALSE(m_manager.CanMoveCrate(a, ab));
    EXPECT_FALSE(m_manager.CanMoveCrate(a, a));
    EXPECT_FALSE(m_manager.CanMoveCrate(ab, nullptr)); // B exists at the top
    // Null as the new parent means the top level, where "A%%B" would become "B". The refused move
    // must leave the crate's full name as it was.
    EXPECT_FALSE(m_manager.ReparentCrate(ab, nullptr));
    EXPECT_EQ(ab->GetFullName(), u"A%%B");
    EXPECT_TRUE(m_manager.ReparentCrate(topB, a) == false); // A%%B exists
    CCrate* c = m_manager.GetOrCreateCrate(u"C");
    // A move changes the full name, and the lookup has to follow: the same object is found under
    // "A%%B%%C" afterwards.
    EXPECT_TRUE(m_manager.ReparentCrate(c, ab));
    EXPECT_EQ(c->GetFullName(), u"A%%B%%C");
    EXPECT_EQ(m_manager.FindCrateByName(u"A%%B%%C"), c);
}

TEST_F(CrateManagerTest, ARefusedMoveSaysWhyOnTheStatusBar)
{
    std::vector<std::u16string> shown;
    // The status bar manager is a global owned by this test, and its bar records into the local
    // list. It must be deleted and set to null before the test ends, or later messages would go to
    // a list that is gone. The checks before that are EXPECTs, which don't leave the function
    // early as an ASSERT would.
    gStatusBarManager = new CStatusBarManager(std::make_unique<testsupport::RecordingStatusBar>(shown));
    CCrate* a = m_manager.GetOrCreateCrate(u"A");
    CCrate* ab = m_manager.GetOrCreateCrate(u"A%%B");
    m_manager.GetOrCreateCrate(u"B");
    // The two refusals have different reasons, and their texts are expected in the order of the
    // calls: first the move into its own sub-crate, then the name already taken at the top.
    EXPECT_FALSE(m_manager.ReparentCrate(a, ab));
    EXPECT_FALSE(m_manager.ReparentCrate(ab, nullptr));
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
    EXPECT_EQ(shown, (std::vector<std::u16string>{
                         u"You can't move the crate to be a subcrate of itself",
                         u"You can't drop the crate here because a crate with the same name already exists"}));
}

TEST_F(CrateManagerTest, SortingPutsEachCrateAfterItsParentKeepingSiblingOrder)
{
    for (const char16_t* name : {u"C%%D", u"A", u"C", u"B", u"A%%E"})
        m_manager.GetOrCreateCrate(name);
    // The list as C%%D, A, C, B, A%%E.
    CCrate* previous = nullptr;
    for (const char16_t* name : {u"C%%D", u"A", u"C", u"B", u"A%%E"}) {
        CCrate* crate = m_manager.FindCrateByName(name);
        // Creating "C%%D" first also creates "C", so the creation order is not the order wanted
        // here. Each crate is therefore put after the previous one, with null placing the first at
        // the front.
        m_manager.InsertCrate(crate, previous);
        previous = crate;
    }
    ASSERT_EQ(Names(m_manager.CopyCrateList()), (std::vector<std::u16string>{u"C%%D", u"A", u"C", u"B", u"A%%E"}));
    m_manager.SortCrates();
    // The top crates keep their order A, C, B, and each sub-crate is moved to stand behind its
    // parent: "A%%E" from the end to after "A", "C%%D" from the front to after "C". This is not an
    // alphabetical sort.
    EXPECT_EQ(Names(m_manager.CopyCrateList()), (std::vector<std::u16string>{u"A", u"A%%E", u"C", u"C%%D", u"B"}));
    // Two sub-crates of one parent keep their order.
    m_manager.GetOrCreateCrate(u"A%%Z");
    // "A%%F" is made after "A%%Z" and stays after it, which sorting by name would turn around.
    m_manager.GetOrCreateCrate(u"A%%F");
    m_manager.SortCrates();
    EXPECT_EQ(Names(m_manager.CopyCrateList()),
              (std::vector<std::u16string>{u"A", u"A%%E", u"A%%Z", u"A%%F", u"C", u"C%%D", u"B"}));
}

// ---- Crate files read from bytes ------------------------------------------------------

Bytes Version(const std::string& text = "1.0/Tarvex Spinorastix Crate") { return Record("vrsn", RecordText(text)); }
Bytes Track(const std::string& path) { return Record("otrk", Record("ptrk", RecordText(path))); }
// A removal differs from a track only in its outer tag; the path record inside is the same and is
// relative to the drive's root.
Bytes Removed(const std::string& path) { return Record("ortk", Record("ptrk", RecordText(path))); }
Bytes Column(const std::string& name, const std::string& width)
{
    // The width is stored as text and not as a binary number, which is why it is read back as the
    // string "120".
    return Record("ovct", Record("tvcn", RecordText(name)) + Record("tvcw", RecordText(width)));
}

// Songs for every path below the drive (a test's own library).
class CrateFileTest : public ::testing::Test {
protected:
    static constexpr uint16_t kKey = 5;
    void SetUp() override
    {
        m_root = Utf8ToWide(m_dir.Path().string() + "/");
        // The song source is global and captures this fixture, so TearDown has to take it away
        // before the fixture is destroyed.
        SetCrateSongSource([this](const std::u16string& path) { return m_songs.At(path); });
    }
    void TearDown() override
    {
        SetCrateSongSource(nullptr);
        // The crate lets go of its entries while the songs in m_songs still exist.
        m_crate.Clear();
        FreePostedMessages();
    }
    fs::path File() const { return m_dir.Path() / "Crate.crate"; }
    void Write(const Bytes& bytes) { testsupport::WriteFileBytes(File(), bytes); }
    // The crate's songs as paths below the root.
    std::vector<std::string> Held()
    {
        std::vector<std::string> paths;
        m_crate.LockTree();
        // The crate's tree stays locked while its entries are read. Cutting off the length of
        // m_root assumes that each path starts with it.
        for (int32_t i = 0; i < m_crate.GetCount(); ++i)
            paths.push_back(WideToUtf8(m_crate.EntryAt(i)->GetSong()->GetPath().substr(m_root.size())));
        m_crate.UnlockTree();
        return paths;
    }

    testsupport::TempDir m_dir;
    std::u16string m_root;
    // Members are destroyed in reverse order, so m_songs must stay declared before m_crate for the
    // songs to outlive the crate.
    testsupport::HeldSongs m_songs{kKey};
    CCrate m_crate{u"Crate"};
};

TEST_F(CrateFileTest, RecordsAreReadInOrderAndARemovalTakesTheTrackOut)
{
    CCrateJournal journal(kKey, m_root, &m_crate);
    journal.SetPath(Utf8ToWide(File().string()));
    // The records act one after another: A and B are added, then the removal takes A out, leaving
    // only B. The sort record names its column and holds a byte of 1 for reverse order; it adds no
    // column, so the one "ovct" record gives the only column item.
    Write(Version() + Column("artist", "120") + Track("A.mp3") + Track("Music/B.mp3") + Removed("A.mp3") +
          Record("osrt", Record("tvcn", RecordText("artist")) + Record("brev", Bytes{1})));
    EXPECT_TRUE(journal.Load());
    EXPECT_EQ(Held(), (std::vector<std::string>{"Music/B.mp3"}));
    // Each record was understood, so writing the file anew would lose nothing.
    EXPECT_TRUE(journal.IsRewriteAllowed());
    EXPECT_EQ(journal.GetSortColumn(), ColumnIdFromDisplayName(u"artist"));
    EXPECT_TRUE(journal.IsSortReverse());
    ASSERT_EQ(m_crate.GetColumnItems().size(), 1u);
    EXPECT_EQ(m_crate.GetColumnItems()[0].value, u"120");
}

TEST_F(CrateFileTest, AFileOfAnotherVersionOrWithoutOneGivesNothing)
{
    // The cases are a version that isn't 1.0, a version record that isn't the first, a version
    // text with something before the number, and an empty file. In the second case even B, which
    // follows a good version record, must not be taken.
    for (const Bytes& bytes : {Version("2.0/x") + Track("A.mp3"), Track("A.mp3") + Version() + Track("B.mp3"),
                               Version("x1.0") + Track("A.mp3"), Bytes{}}) {
        // A fresh crate for each case, so a count of 0 can't be hidden or spoiled by the case
        // before.
        CCrate crate(u"Other");
        CCrateJournal journal(kKey, m_root, &crate);
        journal.SetPath(Utf8ToWide(File().string()));
        Write(bytes);
        EXPECT_FALSE(journal.Load());
        EXPECT_EQ(crate.GetCount(), 0);
    }
}

TEST_F(CrateFileTest, AnUnknownRecordMarksTheDriveAndTheFileIsOnlyAppendedTo)
{
    CCrateJournal journal(kKey, m_root, &m_crate);
    journal.SetPath(Utf8ToWide(File().string()));
    // The unknown record stands between two tracks to show that its length is used to step over
    // it: B after it is still read.
    const Bytes original = Version() + Track("A.mp3") + Record("zzzz", Bytes{1, 2, 3}) + Track("B.mp3");
    Write(original);
    EXPECT_TRUE(journal.Load());
    EXPECT_EQ(Held(), (std::vector<std::string>{"A.mp3", "B.mp3"}));
    // A rewrite holds only what the crate knows and would drop the "zzzz" record, so from here on
    // the file may only grow.
    EXPECT_FALSE(journal.IsRewriteAllowed());
    EXPECT_TRUE(m_crate.IsDriveMarkedForRewrite(kKey));
    // A change is appended; the bytes before it stay as they were.
    journal.QueueTrack(GetCrateSong(m_root + u"C.mp3"), true);
    journal.Flush();
    // The song was queued with its full path, but the appended record holds it relative to the
    // drive's root.
    EXPECT_EQ(testsupport::ReadFileBytes(File()), original + Track("C.mp3"));
}

TEST_F(CrateFileTest, PathsThatLeaveTheDriveRootAreSkipped)
{
    CCrateJournal journal(kKey, m_root, &m_crate);
    journal.SetPath(Utf8ToWide(File().string()));
    // "a/../../x.mp3" goes down one folder and up two, so it ends outside the root and is skipped,
    // as are the first path and the empty one. A leading slash means the drive's root and is
    // dropped. "a/./b/../c.mp3" stays inside and is shortened to "a/c.mp3".
    Write(Version() + Track("../../etc/passwd") + Track("a/../../x.mp3") + Track("/Music/ok.mp3") +
          Track("Music\\win.mp3") + Track("") + Track("a/./b/../c.mp3"));
    journal.Load();
    // On a drive whose names may hold a backslash it is part of a name; a
    // Windows drive reads it as '/' before the path is checked.
    EXPECT_EQ(Held(), (std::vector<std::string>{"Music/ok.mp3", "Music\\win.mp3", "a/c.mp3"}));
    EXPECT_FALSE(journal.IsRewriteAllowed()); // what was skipped is kept
}

TEST_F(CrateFileTest, EveryCutOfAFileAndRandomDamageReadSafely)
{
    const Bytes whole = Version() + Column("artist", "120") + Track("A.mp3") + Track("B.mp3") + Removed("A.mp3") +
                        Track("C.mp3") + Record("osrt", Record("tvcn", RecordText("song")) + Record("brev", Bytes{0}));
    // The loop includes both ends: cut 0 is an empty file and the last cut is the whole one.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        CCrate crate(u"Cut");
        CCrateJournal journal(kKey, m_root, &crate);
        journal.SetPath(Utf8ToWide(File().string()));
        Write(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        journal.Load();
        // No cut can give more than two songs: A and B before the removal is read, B alone after
        // it, then B and C.
        ASSERT_LE(crate.GetCount(), 2) << cut;
        crate.Clear();
    }
    // A fixed seed makes the damage the same in each run, so a failing round number can be
    // repeated. The low bits of such a generator repeat after few steps, so they are shifted out.
    uint32_t seed = 77;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 500; ++round) {
        Bytes damaged = whole;
        // One to four bytes are overwritten. The file keeps its length, so the damage falls on
        // tags, lengths and text alike.
        for (int flips = 1 + int(next() % 4); flips > 0; --flips)
            damaged[next() % damaged.size()] = static_cast<unsigned char>(next());
        CCrate crate(u"Damaged");
        CCrateJournal journal(kKey, m_root, &crate);
        journal.SetPath(Utf8ToWide(File().string()));
        Write(damaged);
        journal.Load();
        for (int32_t i = 0; i < crate.GetCount(); ++i) {
            const std::u16string path = crate.EntryAt(i)->GetSong()->GetPath();
            // Damage may change a path into any text, so the count is not checked, only that each
            // path still starts with the drive's root.
            ASSERT_EQ(path.compare(0, m_root.size(), m_root), 0) << round; // never outside the drive
        }
        crate.Clear();
    }
}

TEST_F(CrateFileTest, ARewriteWritesEachSongOnceInCrateOrderAndReadsBack)
{
    CCrateJournal journal(kKey, m_root, &m_crate);
    journal.SetPath(Utf8ToWide(File().string()));
    Write(Version() + Track("A.mp3") + Track("B.mp3") + Track("C.mp3"));
    ASSERT_TRUE(journal.Load());
    // C moves to the front: an "otrk" is appended for it.
    m_crate.LockTree();
    CSongEntry* c = m_crate.EntryAt(2);
    m_crate.UnlockTree();
    for (auto& [path, song] : m_songs.All())
        song->SetInLibrary(true);
    // Null as the entry to follow means the front of the crate.
    ASSERT_TRUE(m_crate.MoveEntryAfter(c, nullptr));
    EXPECT_EQ(Held(), (std::vector<std::string>{"C.mp3", "A.mp3", "B.mp3"}));
    ASSERT_TRUE(journal.RewriteFile(false));
    // C is written once, at its new place, although the file had it last. The file had no column
    // or sort records, and the rewrite adds none.
    EXPECT_EQ(testsupport::ReadFileBytes(File()),
              Record("vrsn", RecordText("1.0/Tarvex Spinorastix Crate")) + Track("C.mp3") + Track("A.mp3") + Track("B.mp3"));
}

TEST_F(CrateFileTest, AHistorySessionBecomesACrateOfItsPlayedTracksOrWaitsForItsEntries)
{
    CCrateManager manager;
    CSongReviewSession session;
    session.StartSession(); // live, its entries in memory
    session.SetText(kColumnSessionName, u"Friday", false);
    const uint8_t played = 1;
    for (const char16_t* name : {u"one.mp3", u"two.mp3", u"three.mp3"}) {
        CSongReviewEntry* entry = session.AddSongEntry(GetCrateSong(m_root + name));
        ASSERT_NE(entry, nullptr);
        // The name is compared with a string object so that the text decides and not the addresses
        // of two literals.
        if (name != std::u16string(u"two.mp3"))
            entry->SetValue(kColumnPlayedMark, &played, false);
    }
    // The session's own name is taken beforehand, so its crate has to get the next free one.
    manager.GetOrCreateCrate(u"Friday");
    ASSERT_TRUE(manager.CrateFromHistorySession(&session));
    CCrate* crate = manager.FindCrateByName(u"Friday 1"); // the name was taken
    ASSERT_NE(crate, nullptr);
    std::vector<std::string> held;
    for (int32_t i = 0; i < crate->GetCount(); ++i)
        held.push_back(WideToUtf8(crate->EntryAt(i)->GetSong()->GetPath().substr(m_root.size())));
    EXPECT_EQ(held, (std::vector<std::string>{"one.mp3", "three.mp3"})); // only the played ones
    crate->Clear();
    session.RemoveAllEntries();

    // A session whose entries are not read yet waits for them.
    auto* waiting = new CSongReviewSession();
    // The test holds its own reference until the Release below, so the session stays valid here
    // whatever the manager lets go of when the wait ends.
    waiting->AddRef();
    EXPECT_FALSE(manager.CrateFromHistorySession(waiting));
    // Putting the session off must not leave an empty crate behind.
    EXPECT_EQ(manager.FindCrateByName(u"crate"), nullptr);
    SendInternalMessage(kReviewSessionLoadingComplete, nullptr, nullptr); // the wait is dropped
    waiting->Release();
}

// ---- Playlists -------------------------------------------------------------------------

TEST(M3uFiles, OnlyANameBeforeTheExtensionMakesAPlaylist)
{
    // The extension is matched in either case, must come last, and needs a name before it in the
    // same path part, so "/x/.m3u" is only a file with a hidden name.
    EXPECT_TRUE(IsM3uFile(u"/x/party.m3u"));
    EXPECT_TRUE(IsM3uFile(u"/x/party.M3U8"));
    EXPECT_FALSE(IsM3uFile(u".m3u"));
    EXPECT_FALSE(IsM3uFile(u"/x/.m3u"));
    EXPECT_FALSE(IsM3uFile(u"/x/party.m3u.txt"));
}

TEST_F(CrateFileTest, PlaylistLinesOfEveryKindAreResolvedAndOnlyRegularFilesTaken)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    // The test folder is a drive of the library: rooted lines start there.
    testsupport::ScopedEnvironment env;
    env.Set("TARVEX_LIBRARY_ROOT", (m_dir.Path() / "main").string());
    CDatabaseManager database;
    // The global now points at a local object, so it has to be set back to null before the test
    // returns.
    SetDatabaseManagerForTesting(&database);
    database.GetOrCreateDriveContainer(kKey, m_root, u"test");
    const fs::path dir = m_dir.Path();
    fs::create_directories(dir / "Lists" / "Sub");
    fs::create_directories(dir / "Music");
    // The names on disk are UTF-8. The playlist writes the first accented name as the single
    // Latin-1 byte E9 and the second as UTF-8, and both lines must find their file.
    for (const char* name : {"Lists/near.mp3", "Lists/Sub/deeper.mp3", "Music/rooted.mp3", "Music/caf\xc3\xa9.mp3",
                             "Music/na\xc3\xafve.mp3"})
        testsupport::WriteFileBytes(dir / name, Bytes{0});
    // The FIFO is named like a song, so its name alone doesn't give it away. Opening it for
    // reading with no writer would block.
    ASSERT_EQ(::mkfifo((dir / "Lists" / "pipe.mp3").c_str(), 0600), 0);
    // The playlist as another program writes it: Latin-1 and UTF-8 lines,
    // Windows separators and line ends, comments, a FIFO and a device.
    const std::string script =
        "import sys\n"
        "lines = [b'#EXTM3U', b'#EXTINF:123,Near', b'near.mp3', b'Sub\\\\deeper.mp3\\r',\n"
        "         b'/Music/rooted.mp3', b'\\\\Music\\\\caf\\xe9.mp3', '/Music/na\\u00efve.mp3'.encode('utf-8'),\n"
        "         b'pipe.mp3', b'/dev/zero', b'../../../../etc/hostname', b'missing.mp3', b'#EXTINF:1,x']\n"
        "open(sys.argv[1], 'wb').write(b'\\n'.join(lines) + b'\\n')\n";
    const std::string playlist = (dir / "Lists" / "party.m3u").string();
    // Python started with "-c" puts the script's first argument in sys.argv[1], so the playlist's
    // path reaches the script without being quoted into its text.
    const auto made = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, playlist});
    ASSERT_EQ(made.status, 0) << made.output;
    CCrate crate(u"party");
    crate.SetJournaled(false);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ImportM3uToCrate(Utf8ToWide(playlist), &crate));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)); // the FIFO never blocked
    std::vector<std::string> held;
    for (int32_t i = 0; i < crate.GetCount(); ++i)
        held.push_back(WideToUtf8(crate.EntryAt(i)->GetSong()->GetPath().substr(m_root.size())));
    // The songs keep the order of the lines. "near.mp3" and "Sub\deeper.mp3" are looked up from
    // the playlist's own folder, Lists, while lines that begin with a slash or backslash start at
    // the drive's root. Comment lines, the FIFO, the device, the path leading upwards and the
    // missing file add nothing.
    EXPECT_EQ(held, (std::vector<std::string>{"Lists/near.mp3", "Lists/Sub/deeper.mp3", "Music/rooted.mp3",
                                              "Music/caf\xc3\xa9.mp3", "Music/na\xc3\xafve.mp3"}));
    crate.Clear();
    // The same holds for the playlist itself: a FIFO could block the import and "/dev/zero" never
    // ends, so both must be refused.
    EXPECT_FALSE(ImportM3uToCrate(Utf8ToWide((dir / "Lists" / "pipe.mp3").string()), &crate));
    EXPECT_FALSE(ImportM3uToCrate(u"/dev/zero", &crate));
    // The drive is closed while the global still gives the database manager, and before that
    // manager is destroyed.
    database.CloseDrive(kKey, false);
    SetDatabaseManagerForTesting(nullptr);
}

} // namespace
