// Smart crates: the rules against song records (the operator table, all
// and any), the stepped refresh paced by the manager's passes, and smart
// crate files: every rule kind written and read back by libinspect, the
// order of a rule's records, dates across locales and daylight saving,
// remixer rules, and files cut short or damaged anywhere.
#include "library/SmartCrate.h"
#include "library/SmartCrateManager.h"

#include "core/DateTimeText.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/support/BusTrace.h"
#include "tests/support/RecordBytes.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using Bytes = testsupport::RecordBytes;
using testsupport::Record;
using testsupport::RecordText;
using testsupport::RecordU32;
using Op = ESmartCrateOperator;

// A song record that is never a file: its columns set by hand.
struct Song {
    explicit Song(const std::u16string& name = u"/music/track.mp3")
        : song(CreateSongInfoForPath(1, name.c_str(), false))
    {
        // The wrapper's own reference, given back in the destructor. The reference counts checked
        // in the refresh tests include it.
        song->AddRef();
    }
    ~Song() { song->Release(); }
    // The setters return the wrapper through the comma operator, so that a song can be described
    // in one chained expression.
    Song& Artist(const char16_t* text) { return song->SetArtist(text), *this; }
    Song& Genre(const char16_t* text) { return song->SetGenre(text), *this; }
    Song& Year(const char16_t* text) { return song->SetYear(text), *this; }
    Song& Bpm(const char16_t* text) { return song->SetBpmText(text), *this; }
    Song& Remixer(const char16_t* text) { return song->SetRemixer(text), *this; }
    Song& Added(int64_t time) { return song->SetDateAdded(time), *this; }
    CSongInfo* song;
};

// A rule that cannot be made is reported as a failure and also returns false. Without that report,
// a case expecting no match would pass although no rule was ever tested.
bool RuleMatches(ColumnId column, Op op, const std::u16string& value, CSongInfo* song)
{
    std::unique_ptr<CSmartCrateRule> rule = MakeSmartCrateRule(column, op, value);
    EXPECT_NE(rule, nullptr) << WideToUtf8(value);
    return rule && rule->Matches(song);
}

// ---- Rules ------------------------------------------------------------------------

TEST(SmartCrateRules, TheOperatorTableOnSongs)
{
    Song lunar;
    lunar.Artist(u"Lunar Tide").Year(u"1999").Bpm(u"127.6");
    Song noComment;
    Song year2000, year999, unanalysed;
    year2000.Year(u"2000");
    year999.Year(u"999");
    // Setting a null BPM text differs from never setting one: this song passes "at least 0" but
    // not "at most 128", while noComment, whose BPM is untouched, fails even "at least 0".
    unanalysed.Bpm(nullptr);
    struct Case {
        ColumnId column;
        Op op;
        std::u16string value;
        CSongInfo* song;
        bool matches;
    };
    // Text is compared without regard to case. The BPM 127.6 counts as 128, so "at most 127" fails
    // and "at least 128" holds. For a song without a comment only "does not contain" matches; "is
    // not" fails there too. Years are compared as text, and an equal year is not "before".
    const Case cases[] = {
        {kColumnArtist, Op::ContainsText, u"LUNAR", lunar.song, true},
        {kColumnArtist, Op::IsText, u"LUNAR TIDE", lunar.song, true},
        {kColumnArtist, Op::IsNotText, u"Lunar Tide", lunar.song, false},
        {kColumnArtist, Op::IsNotText, u"Solar", lunar.song, true},
        {kColumnArtist, Op::DoesNotContainText, u"tide", lunar.song, false},
        {kColumnComment, Op::DoesNotContainText, u"x", noComment.song, true},
        {kColumnComment, Op::ContainsText, u"x", noComment.song, false},
        {kColumnComment, Op::IsText, u"x", noComment.song, false},
        {kColumnComment, Op::IsNotText, u"x", noComment.song, false},
        {kColumnBpmRounded, Op::AtMostNumber, u"128", lunar.song, true},
        {kColumnBpmRounded, Op::AtMostNumber, u"127", lunar.song, false},
        {kColumnBpmRounded, Op::AtLeastNumber, u"128", lunar.song, true},
        {kColumnBpmRounded, Op::AtMostNumber, u"128", unanalysed.song, false},
        {kColumnBpmRounded, Op::AtLeastNumber, u"0", unanalysed.song, true},
        {kColumnBpmRounded, Op::AtLeastNumber, u"0", noComment.song, false}, // no value at all
        {kColumnYear, Op::BeforeText, u"2000", lunar.song, true},
        {kColumnYear, Op::BeforeText, u"2000", year2000.song, false},
        {kColumnYear, Op::BeforeText, u"2000", year999.song, false}, // "9" sorts after "2"
        {kColumnYear, Op::AfterText, u"2000", year999.song, true},
        {kColumnYear, Op::IsText, u"2000", year2000.song, true},
    };
    for (const Case& c : cases) {
        // All cases fail at the same line, so the trace names the operator and value of the one
        // that did.
        SCOPED_TRACE(WideToUtf8(GetSmartCrateOperatorName(c.op) + u" " + c.value));
        EXPECT_EQ(RuleMatches(c.column, c.op, c.value, c.song), c.matches);
    }
}

TEST(SmartCrateRules, OperatorsAreNamedExactlyAndFieldsAllowOnlyTheirOperators)
{
    EXPECT_EQ(FindSmartCrateOperator(u"cond_con_str"), Op::ContainsText);
    EXPECT_EQ(FindSmartCrateOperator(u"cond_lseq_uint"), Op::AtMostNumber);
    // Names are matched whole and with their case, so neither capitals nor a name one letter short
    // finds an operator.
    EXPECT_EQ(FindSmartCrateOperator(u"COND_CON_STR"), std::nullopt);
    EXPECT_EQ(FindSmartCrateOperator(u"cond_con_st"), std::nullopt);
    EXPECT_EQ(MakeSmartCrateRule(kColumnArtist, Op::BeforeText, u"a"), nullptr);
    EXPECT_EQ(MakeSmartCrateRule(kColumnBpmRounded, Op::ContainsText, u"1"), nullptr);
    // The number must use up the whole text and fit 32 bits: "12x" has a rest, and 4294967296 is
    // one more than the largest unsigned 32-bit value. Both give no rule instead of a cut-off
    // number.
    EXPECT_EQ(MakeSmartCrateRule(kColumnBpmRounded, Op::AtLeastNumber, u"12x"), nullptr);
    EXPECT_EQ(MakeSmartCrateRule(kColumnBpmRounded, Op::AtLeastNumber, u"4294967296"), nullptr);
    EXPECT_EQ(MakeSmartCrateRule(kColumnPath, Op::ContainsText, u"a"), nullptr);
    EXPECT_NE(MakeSmartCrateRule(kColumnRemixer, Op::ContainsText, u"a"), nullptr);
    EXPECT_EQ(SmartCrateFields().size(), 14u);
}

// A date rule holds the moment of local midnight, so the time zone is set before any date is
// parsed. In July Berlin is two hours ahead of UTC, in January one, which is why the two expected
// values lie at 22:00 and 23:00 UTC of the day before.
TEST(SmartCrateRules, AddedAfterCountsFromLocalMidnightWithDaylightSaving)
{
    testsupport::ScopedEnvironment env;
    env.Set("TZ", "Europe/Berlin");
    // 1 July 2024: local midnight is 22:00 UTC the day before (summer time).
    const std::optional<int64_t> midnight = ParseIsoDateText(u"2024-07-01");
    ASSERT_TRUE(midnight);
    EXPECT_EQ(*midnight, 1719784800); // 2024-06-30T22:00:00Z
    Song early, before, exact;
    early.Added(*midnight + 30 * 60); // 00:30 local
    before.Added(*midnight - 1);
    exact.Added(*midnight);
    EXPECT_TRUE(RuleMatches(kColumnDateAdded, Op::AfterTime, u"2024-07-01", early.song));
    EXPECT_FALSE(RuleMatches(kColumnDateAdded, Op::AfterTime, u"2024-07-01", before.song));
    // The comparison is strict: a song added exactly at midnight is not "after" the date, while
    // one added half an hour later is.
    EXPECT_FALSE(RuleMatches(kColumnDateAdded, Op::AfterTime, u"2024-07-01", exact.song));
    EXPECT_TRUE(RuleMatches(kColumnDateAdded, Op::BeforeTime, u"2024-07-01", before.song));
    // Winter: 23:00 UTC.
    EXPECT_EQ(ParseIsoDateText(u"2024-01-15"), 1705273200);
    // Days that do not exist are refused and not carried over, so 30 February does not turn into 1
    // March. Dates before 1970, a month of one digit, trailing text and empty text are refused
    // too.
    for (const char16_t* bad : {u"2024-02-30", u"2024-13-01", u"1969-12-31", u"2024-1-01", u"2024-01-01x", u""})
        EXPECT_EQ(ParseIsoDateText(bad), std::nullopt) << WideToUtf8(bad);
}

TEST(SmartCrateRules, MatchAnyAndMatchAllWithTwoGenres)
{
    Song house, techno, jazz;
    house.Genre(u"House");
    techno.Genre(u"Techno");
    jazz.Genre(u"Jazz");
    CSmartCrate crate(u"Club");
    EXPECT_FALSE(crate.Matches(house.song)); // no rules: nothing
    ASSERT_TRUE(crate.AddRule(MakeSmartCrateRule(kColumnGenre, Op::IsText, u"house")));
    ASSERT_TRUE(crate.AddRule(MakeSmartCrateRule(kColumnGenre, Op::IsText, u"techno")));
    // The same rule again (case aside) is not taken.
    std::unique_ptr<CSmartCrateRule> again = MakeSmartCrateRule(kColumnGenre, Op::IsText, u"HOUSE");
    EXPECT_FALSE(crate.AddRule(again));
    // A refused rule stays with the caller: the pointer is still set after AddRule returned false,
    // and the crate still has two rules.
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(crate.GetRuleCount(), 2u);
    crate.SetMatchAll(false);
    EXPECT_TRUE(crate.Matches(house.song));
    EXPECT_TRUE(crate.Matches(techno.song));
    EXPECT_FALSE(crate.Matches(jazz.song));
    // The same two rules now have to hold together. A song has one genre, so it cannot be both
    // "house" and "techno", and nothing matches.
    crate.SetMatchAll(true);
    EXPECT_FALSE(crate.Matches(house.song));
    EXPECT_FALSE(crate.Matches(techno.song));
}

// ---- Refresh ------------------------------------------------------------------------

// A library of `count` songs, every third by "Lunar Tide", as the source
// of full refreshes.
class SmartCrateRefreshTest : public ::testing::Test {
protected:
    void MakeLibrary(int count)
    {
        for (int n = 0; n < count; ++n) {
            m_songs.push_back(std::make_unique<Song>(u"/music/" + Utf8ToWide(std::to_string(n)) + u".mp3"));
            m_songs.back()->Artist(n % 3 == 0 ? u"Lunar Tide" : u"Other");
        }
        // Stands in for the library when the manager or a crate asks for the songs to test. Each
        // song handed over carries an added reference, which the receiver has to give back; the
        // tests on reference counts depend on that.
        SetSmartCrateLibrarySource([this] {
            std::vector<CSongInfo*> songs;
            for (auto& song : m_songs) {
                song->song->AddRef();
                songs.push_back(song->song);
            }
            return songs;
        });
    }
    void TearDown() override
    {
        // The source captures this fixture, so it is unset before the fixture and its songs go.
        // Messages still posted are dropped so that they do not reach the next test.
        SetSmartCrateLibrarySource(nullptr);
        FreePostedMessages();
    }
    std::vector<std::unique_ptr<Song>> m_songs;
};

TEST_F(SmartCrateRefreshTest, RefreshAllOf2500SongsTakesThreePassesThenApplies)
{
    MakeLibrary(2500);
    // No worker's timing plays a part in these tests: they call ThreadStep themselves, which makes
    // the number of passes and the state after each one exact.
    CSmartCrateManager manager(CSmartCrateManager::Options{false});
    CSmartCrate crate(u"Lunar");
    crate.AddRule(MakeSmartCrateRule(kColumnArtist, Op::ContainsText, u"lunar"));
    manager.RegisterSmartCrate(&crate);
    testsupport::BusTrace trace({kUpdateSmartCrateRefresh});

    // The wait the manager asks for tells its state: 1,000 ms when idle, 100 ms as long as a
    // refresh is going on.
    EXPECT_EQ(manager.WaitTimeoutMs(), 1000u);
    manager.RefreshAll();
    EXPECT_EQ(manager.WaitTimeoutMs(), 100u);
    // A pass tests at most 1,000 songs, so 2,500 songs take batches of 1,000, 1,000 and 500.
    const size_t expectedBatches[] = {1000, 1000, 500};
    for (size_t batch : expectedBatches) {
        EXPECT_EQ(crate.GetCount(), 0); // held back while songs are queued
        manager.ThreadStep();
        EXPECT_EQ(manager.GetLastBatchCount(), batch);
    }
    EXPECT_EQ(crate.GetCount(), 834); // 0, 3, ... 2499
    // The third pass has taken the last song, but the manager still asks for the short wait. Only
    // the next pass, with a batch of 0, finds the queue empty and brings back the idle wait.
    EXPECT_EQ(manager.WaitTimeoutMs(), 100u);
    manager.ThreadStep(); // finds the queue empty
    EXPECT_EQ(manager.GetLastBatchCount(), 0u);
    EXPECT_FALSE(manager.IsWorkPending());
    EXPECT_EQ(manager.WaitTimeoutMs(), 1000u);
    DeliverPostedMessages();
    // The refresh sends two messages, 1 at its start and 0 at its end, however many passes lie
    // between. They are posted, so the trace sees them only after DeliverPostedMessages.
    ASSERT_EQ(trace.seen.size(), 2u);
    EXPECT_EQ(trace.seen[0].second, 1);
    EXPECT_EQ(trace.seen[1].second, 0);
    // The crate is declared after the manager and so is destroyed first. It is unregistered and
    // emptied here, while the manager and the songs still exist.
    manager.UnregisterSmartCrate(&crate);
    crate.Clear();
}

TEST_F(SmartCrateRefreshTest, ADelayedRefreshOfOneCrateTestsAThousandAPass)
{
    MakeLibrary(2500);
    CSmartCrateManager manager(CSmartCrateManager::Options{false});
    CSmartCrate crate(u"Lunar");
    crate.AddRule(MakeSmartCrateRule(kColumnArtist, Op::IsText, u"lunar tide"));
    manager.RegisterSmartCrate(&crate);
    testsupport::BusTrace trace({kUpdateSmartCrateRefresh});
    // The message is handled before the call returns, so the candidates are there at once. Here
    // the progress shows in the crate's own candidates, not in the batch count: 2,500, then 1,500,
    // 500 and none.
    SendInternalMessage(kRefreshSmartCrateDelayed, &crate, nullptr);
    EXPECT_EQ(crate.GetCandidateCount(), 2500u);
    for (size_t left : {1500u, 500u}) {
        manager.ThreadStep();
        EXPECT_EQ(crate.GetCandidateCount(), left);
        // Matches found so far do not show in the crate until its last candidate has been tested.
        EXPECT_EQ(crate.GetCount(), 0);
    }
    manager.ThreadStep();
    EXPECT_EQ(crate.GetCount(), 834);
    DeliverPostedMessages();
    ASSERT_EQ(trace.seen.size(), 2u);
    EXPECT_EQ(trace.seen[0].second, 1);
    EXPECT_EQ(trace.seen[1].second, 0);
    // A crate without rules matches nothing: a refresh empties it.
    crate.ClearRules();
    manager.RefreshSmartCrate(&crate);
    // Three passes cover the 2,500 songs and the fourth is spare. The 834 songs of the previous
    // result must be gone at the end, as an empty rule list matches none.
    for (int pass = 0; pass < 4; ++pass)
        manager.ThreadStep();
    EXPECT_EQ(crate.GetCount(), 0);
    manager.UnregisterSmartCrate(&crate);
}

// A refresh builds its result apart from the shown one and swaps it in at the end. With 1,500
// songs that takes two passes, and every third song gives 500 matches.
TEST_F(SmartCrateRefreshTest, TheLastResultStaysUntilTheNewOneIsApplied)
{
    MakeLibrary(1500);
    CSmartCrateManager manager(CSmartCrateManager::Options{false});
    CSmartCrate crate(u"Lunar");
    crate.AddRule(MakeSmartCrateRule(kColumnArtist, Op::ContainsText, u"lunar"));
    manager.RegisterSmartCrate(&crate);
    manager.RefreshSmartCrate(&crate);
    manager.ThreadStep();
    manager.ThreadStep();
    ASSERT_EQ(crate.GetCount(), 500);
    // Song 0 is renamed; the next refresh keeps 500 songs until it ends.
    m_songs[0]->Artist(u"Solar");
    manager.RefreshSmartCrate(&crate);
    manager.ThreadStep();
    // After 1,000 of 1,500 songs the new result is incomplete, so the old one still shows,
    // including song 0, which no longer matches. The second pass applies the new one with 499
    // songs.
    EXPECT_EQ(crate.GetCount(), 500);
    manager.ThreadStep();
    EXPECT_EQ(crate.GetCount(), 499);
    EXPECT_FALSE(crate.ContainsSong(m_songs[0]->song));
    manager.UnregisterSmartCrate(&crate);
    crate.Clear();
}

TEST_F(SmartCrateRefreshTest, ARemovedQueuedSongIsReleasedOnceAndNeverTested)
{
    MakeLibrary(10);
    CSmartCrateManager manager(CSmartCrateManager::Options{false});
    CSmartCrate crate(u"All");
    crate.AddRule(MakeSmartCrateRule(kColumnArtist, Op::DoesNotContainText, u"zzz"));
    manager.RegisterSmartCrate(&crate);
    manager.RefreshAll();
    CSongInfo* gone = m_songs[4]->song;
    // Read after RefreshAll, when the manager's queue and the crate's candidates each hold a
    // reference to the song. A release too few would keep the song alive, and one too many would
    // eat into the wrapper's own reference.
    const int32_t before = gone->GetReferenceCount();
    manager.RemoveSongs({gone});
    EXPECT_EQ(gone->GetReferenceCount(), before - 2); // out of the queue and the candidates
    // The nine songs left fit in one pass; the others let the manager find its queue empty. The
    // rule matches every song, so the count of 9 shows that just the removed one is missing.
    for (int pass = 0; pass < 3; ++pass)
        manager.ThreadStep();
    EXPECT_EQ(crate.GetCount(), 9);
    EXPECT_FALSE(crate.ContainsSong(gone));
    manager.UnregisterSmartCrate(&crate);
    crate.Clear();
}

TEST_F(SmartCrateRefreshTest, ClearAllEmptiesTheQueueAndEveryCrate)
{
    MakeLibrary(1500);
    CSmartCrateManager manager(CSmartCrateManager::Options{false});
    CSmartCrate crate(u"All");
    crate.AddRule(MakeSmartCrateRule(kColumnArtist, Op::DoesNotContainText, u"zzz"));
    manager.RegisterSmartCrate(&crate);
    manager.RefreshAll();
    manager.ThreadStep();
    manager.ThreadStep();
    ASSERT_EQ(crate.GetCount(), 1500);
    manager.RefreshAll();
    // One pass of the second refresh leaves 500 songs queued while the crate still shows its old
    // 1,500. The message below thus arrives in mid-refresh and has to empty both the queue and the
    // crate.
    manager.ThreadStep();
    SendInternalMessage(kRemoveAllSongs, nullptr, nullptr);
    EXPECT_EQ(manager.GetQueuedCount(), 0u);
    EXPECT_EQ(crate.GetCount(), 0);
    for (auto& song : m_songs) // only this test's references and the crate's candidates are left
        EXPECT_LE(song->song->GetReferenceCount(), 2);
    manager.UnregisterSmartCrate(&crate);
    // Gives back the references of the candidates left from the interrupted refresh, while the
    // songs still exist.
    crate.DropCandidates();
}

// Test label: threads (the manager's worker)
TEST_F(SmartCrateRefreshTest, WithNothingRegisteredTheThreadWaitsASecond)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> waits;
    // Takes the place of the worker's wait between passes. It records the time the manager asked
    // for but waits only 5 ms, so five passes do not take five seconds. It runs on the worker's
    // thread, hence the mutex around the list.
    CSmartCrateManager::SetStepWaitForTesting([&](CSmartCrateManager& manager, uint32_t ms) {
        {
            // Held for the push alone and released before the wait below, so the test's thread can
            // look at the list between passes.
            std::lock_guard<std::mutex> guard(lock);
            waits.push_back(ms);
        }
        changed.notify_all();
        manager.Sync().Wait(5); // quick passes, the asked time recorded
    });
    {
        CSmartCrateManager manager;
        // Song changes with no crate registered must not count as work, or one of the recorded
        // waits would be 100 instead of 1,000.
        SendInternalMessage(kUpdatedSongInfo, nullptr, nullptr);
        SendInternalMessage(kChangedSongBpm, nullptr, nullptr);
        // Declared after the manager, so the mutex is unlocked before the manager is destroyed.
        // The worker may still need it in the hook at that point, and holding it could leave the
        // two waiting for each other.
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return waits.size() >= 5; }));
        for (uint32_t ms : waits)
            EXPECT_EQ(ms, 1000u);
    }
    // The hook refers to local variables of this test, so it is removed once the manager's scope
    // has ended and before those variables go.
    CSmartCrateManager::SetStepWaitForTesting(nullptr);
}

TEST(SmartCratePaths, FileNamesAndParentFolders)
{
    EXPECT_EQ(FileNameFromPath(u"C:\\Music\\a.mp3"), u"a.mp3");
    EXPECT_EQ(FileNameFromPath(u"a/b.mp3"), u"b.mp3");
    EXPECT_EQ(FileNameFromPath(u"/music/x/b.mp3"), u"b.mp3");
    EXPECT_EQ(FileNameFromPath(u"track.mp3"), u"track.mp3");
    // A separator at position 0 does not count as one. The whole text is then the file name, and
    // the same path has no parent folder below.
    EXPECT_EQ(FileNameFromPath(u"/track.mp3"), u"/track.mp3"); // only from position 1
    EXPECT_EQ(FileNameFromPath(u""), u"");
    // A missing path stays missing, which is distinct from an empty path: that one gives an empty
    // name.
    EXPECT_EQ(FileNameFromPath(std::nullopt), std::nullopt);
    EXPECT_EQ(ParentFolderOfPath(u"C:\\Music\\a.mp3"), u"C:\\Music");
    EXPECT_EQ(ParentFolderOfPath(u"/music/x/b.mp3"), u"/music/x");
    EXPECT_EQ(ParentFolderOfPath(u"track.mp3"), std::nullopt);
    EXPECT_EQ(ParentFolderOfPath(u"/track.mp3"), std::nullopt);
    EXPECT_EQ(ParentFolderOfPath(std::nullopt), std::nullopt);
}

// ---- Files ----------------------------------------------------------------------

Bytes Version() { return Record("vrsn", RecordText(std::string("1.0/Tarvex Spinorastix Smart Crate"))); }
// Each helper gives one tagged record, and the tests join them with + into a whole file. A flag is
// a record nested in another: the outer tag names the setting and the inner one holds a single
// byte, 1 or 0.
Bytes Flag(const char* tag, bool on) { return Record(tag, Record("brut", Bytes{uint8_t(on ? 1 : 0)})); }
Bytes OpRecord(const std::string& name) { return Record("trft", RecordText(name)); }
Bytes Column(uint32_t column) { return Record("urkt", RecordU32(column)); }
Bytes Text(const std::string& text) { return Record("trpt", RecordText(text)); }

// Reads the file through the separate libinspect program, so a written file is judged by its JSON
// output and not only by the crate object that wrote it.
std::string Inspect(const fs::path& file)
{
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    const auto result = testsupport::RunCommand({tool, "smartcrate", file.string()});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

std::string InspectWrite(const fs::path& file, std::vector<std::string> arguments)
{
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    // Puts the program, the command and the path in front of the caller's rules, each of which is
    // written as column:operator:value.
    arguments.insert(arguments.begin(), {tool, "smartcrate-write", file.string()});
    const auto result = testsupport::RunCommand(arguments);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

class SmartCrateFileTest : public ::testing::Test {
protected:
    fs::path File() const { return m_dir.Path() / "Set.scrate"; }
    // A fresh crate read from the file.
    std::unique_ptr<CSmartCrate> Read(size_t* dropped = nullptr)
    {
        auto crate = std::make_unique<CSmartCrate>(u"Set");
        CSmartCrateJournal journal(1, u"/", crate.get());
        journal.SetPath(Utf8ToWide(File().string()));
        // Load must succeed for damaged files as well, even for an empty one, since the tests on
        // damage read through here. Broken content shows in the number of rules, not in this
        // result.
        EXPECT_TRUE(journal.Load());
        if (dropped)
            *dropped = journal.GetDroppedRuleCount();
        return crate;
    }
    bool Write(CSmartCrate& crate)
    {
        CSmartCrateJournal journal(1, u"/", &crate);
        journal.SetPath(Utf8ToWide(File().string()));
        return journal.RewriteFile(false);
    }
    testsupport::TempDir m_dir;
};

TEST_F(SmartCrateFileTest, EveryRuleKindIsWrittenAndReadBackByLibinspect)
{
    testsupport::ScopedEnvironment env;
    // Fixes the moments expected for the two dates below. On 31 March midnight is still winter
    // time, 23:00 UTC the day before; on 27 October it is still summer time, 22:00 UTC the day
    // before.
    env.Set("TZ", "Europe/Berlin");
    CSmartCrate crate(u"Set");
    crate.SetMatchAll(false);
    crate.SetLiveUpdate(false);
    const struct {
        ColumnId column;
        Op op;
        const char16_t* value;
    } rules[] = {
        {kColumnArtist, Op::ContainsText, u"Lunar \"Tide\""}, {kColumnTitle, Op::IsText, u"Ünïcödé ☃"},
        {kColumnGenre, Op::DoesNotContainText, u"jazz"},      {kColumnKey, Op::IsNotText, u"8A"},
        {kColumnYear, Op::BeforeText, u"2000"},               {kColumnYear, Op::AfterText, u"1990"},
        {kColumnBpmRounded, Op::AtLeastNumber, u"120"},        {kColumnBpmRounded, Op::AtMostNumber, u"128"},
        {kColumnDateAdded, Op::BeforeTime, u"2024-03-31"},    {kColumnDateAdded, Op::AfterTime, u"2024-10-27"},
        {kColumnRemixer, Op::ContainsText, u"dub"},            {kColumnFileName, Op::ContainsText, u".flac"},
    };
    for (const auto& rule : rules)
        ASSERT_TRUE(crate.AddRule(MakeSmartCrateRule(rule.column, rule.op, rule.value)));
    ASSERT_TRUE(Write(crate));

    const std::string json = Inspect(File());
    EXPECT_NE(json.find("\"match_all\":false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"live_update\":false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"dropped_rules\":0"), std::string::npos) << json;
    // The expected pieces are searched for one by one, so their order in the output is not tested
    // here. Numbers appear without quotes, and date rules carry both the day and its moment.
    const char* expected[] = {
        R"({"field":"artist","column":7,"operator":"cond_con_str","value":"Lunar \"Tide\""})",
        R"({"field":"genre","column":9,"operator":"cond_dnc_str","value":"jazz"})",
        R"({"field":"key","column":51,"operator":"cond_isn_str","value":"8A"})",
        R"({"field":"year","column":23,"operator":"cond_bef_str","value":"2000"})",
        R"({"field":"year","column":23,"operator":"cond_aft_str","value":"1990"})",
        R"({"field":"bpm","column":15,"operator":"cond_greq_uint","value":120})",
        R"({"field":"bpm","column":15,"operator":"cond_lseq_uint","value":128})",
        R"({"field":"added","column":25,"operator":"cond_bef_time","value":"2024-03-31","time":1711839600})",
        R"({"field":"added","column":25,"operator":"cond_aft_time","value":"2024-10-27","time":1729980000})",
        R"({"field":"remixer","column":20,"operator":"cond_con_str","value":"dub"})",
        R"({"field":"filename","column":4,"operator":"cond_con_str","value":".flac"})",
    };
    for (const char* rule : expected)
        EXPECT_NE(json.find(rule), std::string::npos) << rule << "\n" << json;
    // Only the column and operator of the title rule are checked in the JSON; its non-ASCII value
    // is compared by the in-process pass below.
    EXPECT_NE(json.find("\"column\":6,\"operator\":\"cond_is_str\""), std::string::npos) << json;

    // And in process, rule for rule.
    std::unique_ptr<CSmartCrate> read = Read();
    // These pointers lead into the rules of the two crates, which therefore have to stay unchanged
    // until the loop is done. Comparing by index also checks that the order of the rules was kept.
    std::vector<const CSmartCrateRule*> written, back;
    crate.VisitRules([&](const CSmartCrateRule& rule) { written.push_back(&rule); });
    read->VisitRules([&](const CSmartCrateRule& rule) { back.push_back(&rule); });
    ASSERT_EQ(written.size(), back.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_TRUE(written[i]->Equals(*back[i])) << i;
        EXPECT_EQ(written[i]->GetColumn(), back[i]->GetColumn()) << i;
    }
    EXPECT_FALSE(read->IsMatchAll());
    EXPECT_FALSE(read->IsLiveUpdate());
}

TEST_F(SmartCrateFileTest, ARuleReadsTheSameWhicheverOfOperatorAndColumnComesFirst)
{
    const Bytes orders[] = {
        Record("rurt", Column(7) + OpRecord("cond_con_str") + Text("x")),
        Record("rurt", OpRecord("cond_con_str") + Column(7) + Text("x")),
        Record("rurt", OpRecord("cond_con_str") + Record("zzzz", RecordText(std::string("skip"))) + Column(7) + Text("x")),
    };
    // Operator and column may come in either order, with an unfamiliar record between them, as
    // long as the value follows both.
    for (const Bytes& rule : orders) {
        testsupport::WriteFileBytes(File(), Version() + Flag("rart", true) + rule);
        std::unique_ptr<CSmartCrate> crate = Read();
        ASSERT_EQ(crate->GetRuleCount(), 1u);
        crate->VisitRules([](const CSmartCrateRule& read) {
            EXPECT_TRUE(read.Equals(CSmartCrateStringRule(kColumnArtist, Op::ContainsText, u"x")));
            EXPECT_EQ(read.GetColumn(), kColumnArtist);
        });
    }
    // The value before both, a value of the wrong kind, an unknown operator,
    // a column no field has, no value: no rule; the other rules stand.
    const Bytes dropped[] = {
        Record("rurt", Text("x") + OpRecord("cond_con_str") + Column(7)),
        Record("rurt", OpRecord("cond_con_str") + Column(7) + Record("urpt", RecordU32(5))),
        Record("rurt", OpRecord("cond_contains") + Column(7) + Text("x")),
        Record("rurt", OpRecord("cond_con_str") + Column(2) + Text("x")),
        Record("rurt", OpRecord("cond_con_str") + Column(7)),
        Record("rurt", OpRecord("cond_greq_uint") + Column(7) + Record("urpt", RecordU32(5))),
        Record("rurt", OpRecord("cond_con_str") + Column(15) + Text("12")),
    };
    // A text operator the editor does not offer for the field still reads.
    testsupport::WriteFileBytes(File(), Version() + Record("rurt", OpRecord("cond_con_str") + Column(23) + Text("19")));
    EXPECT_EQ(Read()->GetRuleCount(), 1u);
    // The last two cases cross the kinds: a number operator on the artist column, 7, and a text
    // operator on the BPM column, 15. Both are dropped like the others.
    for (const Bytes& rule : dropped) {
        // A good genre rule follows the bad one, so a count of 1 shows that the reader went on to
        // the next record instead of giving up on the file.
        testsupport::WriteFileBytes(File(), Version() + rule + Record("rurt", OpRecord("cond_is_str") + Column(9) + Text("house")));
        size_t droppedCount = 0;
        EXPECT_EQ(Read(&droppedCount)->GetRuleCount(), 1u);
        EXPECT_EQ(droppedCount, 1u);
    }
}

TEST_F(SmartCrateFileTest, ARemixerRuleSurvivesSaveAndReload)
{
    CSmartCrate crate(u"Set");
    crate.AddRule(MakeSmartCrateRule(kColumnRemixer, Op::IsText, u"Kev Dub"));
    ASSERT_TRUE(Write(crate));
    std::unique_ptr<CSmartCrate> read = Read();
    ASSERT_EQ(read->GetRuleCount(), 1u);
    Song remixed;
    remixed.Remixer(u"KEV DUB");
    // The capitals show that the rule read back still compares without regard to case, not just
    // that its text was kept.
    EXPECT_TRUE(read->Matches(remixed.song));
    // Saved again from what was read: still there.
    ASSERT_TRUE(Write(*read));
    EXPECT_EQ(Read()->GetRuleCount(), 1u);
}

bool HaveLocale(const char* name)
{
    // Copied into a string because the pointer from setlocale may be overwritten by the next call.
    // Without the copy, the locale put back below could be the wrong one.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool have = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    return have;
}

TEST_F(SmartCrateFileTest, ADateWrittenInGermanReadsTheSameDayInEnglishAndAcrossDaylightSaving)
{
    // scripts/install-deps.sh test generates both locales.
    ASSERT_TRUE(HaveLocale("de_DE.UTF-8")) << "locale de_DE.UTF-8 missing";
    ASSERT_TRUE(HaveLocale("en_US.UTF-8")) << "locale en_US.UTF-8 missing";
    testsupport::ScopedEnvironment env;
    env.Set("TZ", "Europe/Berlin");
    env.Set("LC_ALL", "de_DE.UTF-8");
    // The days daylight saving starts and ends, and one in summer.
    InspectWrite(File(), {"25:cond_aft_time:2024-03-31", "25:cond_bef_time:2024-10-27", "25:cond_aft_time:2024-07-01"});
    // Taken under the same locale that wrote the file, as the reference for the English reading.
    const std::string german = Inspect(File());
    const std::string tool = (testsupport::BinaryDir() / "tools" / "libinspect").string();
    const std::string dump = testsupport::RunCommand({tool, "dump", File().string()}).output;
    EXPECT_NE(dump.find("trtt text \"31.03.2024\""), std::string::npos) << dump; // the German short date
    env.Set("LC_ALL", "en_US.UTF-8");
    const std::string english = Inspect(File());
    // The file still holds the German text "31.03.2024", which is no English short date. Equal
    // output means the day does not depend on reader and writer sharing a locale.
    EXPECT_EQ(english, german);
    // The moments confirm the days: both clock changes come after midnight, so 31 March still has
    // the winter offset and 27 October still the summer one.
    for (const char* day : {"\"value\":\"2024-03-31\",\"time\":1711839600", "\"value\":\"2024-10-27\",\"time\":1729980000",
                            "\"value\":\"2024-07-01\",\"time\":1719784800"})
        EXPECT_NE(english.find(day), std::string::npos) << day << "\n" << english;
}

TEST_F(SmartCrateFileTest, AnOlderFilesLocalDateIsReadAndOneThatDoesNotReadDropsTheRule)
{
    testsupport::ScopedEnvironment env;
    env.Set("TZ", "UTC");
    env.Set("LC_ALL", "C");
    // Builds a rule with the date as local text alone, in the place where the value normally
    // stands, after the operator and the column.
    auto dateRule = [](const std::string& text) {
        return Record("rurt", OpRecord("cond_aft_time") + Column(25) + Record("trtt", RecordText(text)));
    };
    testsupport::WriteFileBytes(File(), Version() + dateRule("03/31/24"));
    std::unique_ptr<CSmartCrate> crate = Read();
    ASSERT_EQ(crate->GetRuleCount(), 1u);
    crate->VisitRules([](const CSmartCrateRule& rule) {
        // The cast relies on the time operator having produced a time rule. The zone is UTC here,
        // so the moment is 3,600 seconds later than the 1711839600 expected for the same day in
        // Berlin.
        EXPECT_EQ(static_cast<const CSmartCrateTimeTRule&>(rule).GetTime(), 1711843200);
    });
    // Not a date here: the rule goes (it would match every song as time 0).
    for (const char* text : {"31.03.2024", "", "NOT IMPLEMENTED"}) {
        // The first text is a date in the German form, but under the "C" locale set above it does
        // not read, so the rule is dropped and counted as dropped.
        testsupport::WriteFileBytes(File(), Version() + dateRule(text));
        size_t dropped = 0;
        EXPECT_EQ(Read(&dropped)->GetRuleCount(), 0u) << text;
        EXPECT_EQ(dropped, 1u) << text;
    }
}

TEST_F(SmartCrateFileTest, FilesCutShortOrDamagedAnywhereAreReadSafely)
{
    CSmartCrate crate(u"Set");
    crate.AddRule(MakeSmartCrateRule(kColumnArtist, Op::ContainsText, u"Lunar"));
    crate.AddRule(MakeSmartCrateRule(kColumnBpmRounded, Op::AtMostNumber, u"128"));
    crate.AddRule(MakeSmartCrateRule(kColumnDateAdded, Op::AfterTime, u"2024-03-31"));
    ASSERT_TRUE(Write(crate));
    const Bytes whole = testsupport::ReadFileBytes(File());
    // Tries every length from an empty file to one byte short, which cuts through tags, lengths
    // and values alike. Three rules were saved, so a cut file may give fewer but not more.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        testsupport::WriteFileBytes(File(), Bytes(whole.begin(), whole.begin() + cut));
        EXPECT_LE(Read()->GetRuleCount(), 3u) << cut;
    }
    // The fixed seed gives the same damage in every run, so the round number in a failure message
    // is enough to repeat it.
    std::mt19937 random(64);
    for (int round = 0; round < 500; ++round) {
        // Each round starts from the intact bytes, so damage does not add up. Up to four bytes
        // change, since two picks can hit the same place or draw the value already there.
        Bytes damaged = whole;
        for (int n = 0; n < 4; ++n)
            damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        testsupport::WriteFileBytes(File(), damaged);
        EXPECT_LE(Read()->GetRuleCount(), 3u) << round;
    }
    // Another version, or not a smart crate file: no rules, no songs.
    testsupport::WriteFileBytes(File(), Record("vrsn", RecordText(std::string("2.0/Tarvex Spinorastix Smart Crate"))) +
                                            Record("rurt", OpRecord("cond_con_str") + Column(7) + Text("x")));
    // The rule in this file is one that reads well under version 1.0 in an earlier test, so the
    // version text alone is what keeps it out.
    EXPECT_EQ(Read()->GetRuleCount(), 0u);
}

} // namespace
