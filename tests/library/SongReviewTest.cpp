// History rows: sessions started and ended with a clock the test sets, in
// two time zones; periods by age and their names by the UTC hour; entries
// copied from song records and matched to decks.
#include "library/SongReview.h"

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// 2026-03-11 00:00:00 UTC.
constexpr int64_t kMarch11 = 1773187200;

// Stands in for the history manager so that rows can be tested alone: ids come from a plain
// counter, library songs from a map, and the opening and closing of a session's journal is only
// counted.
class FakeHost : public ISongReviewHost {
public:
    // The first id handed out is 1. Sessions and entries both draw from here when a test wants
    // their order compared.
    uint32_t TakeNextId() override { return ++counter; }
    bool IsWriting() override { return writing; }
    int32_t GetDeckCount() override { return 4; }
    // The map only borrows its songs; the fixture holds the references. A path that was not
    // registered gives null, as for a song outside the library.
    CSongInfo* FindLibrarySong(const std::u16string& path) override
    {
        auto it = songs.find(path);
        return it == songs.end() ? nullptr : it->second;
    }
    void OpenSessionJournal(CSongReviewSession*) override { ++opened; }
    void CloseSessionJournal(CSongReviewSession*) override { ++closed; }
    void ShowSessionEntries(CSongReviewSession*) override {}
    void HideSessionEntries(CSongReviewSession*) override {}
    CLock& GetHostLock() override { return lock; }

    uint32_t counter = 0;
    // Off by default, so that a test has to ask for write messages.
    bool writing = false;
    int opened = 0, closed = 0;
    std::map<std::u16string, CSongInfo*> songs;
    CLock lock;
};

class SongReviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session name is a date formatted for the locale and the time zone, so both are fixed
        // here; otherwise the expected texts would depend on the machine.
        m_env.Set("LC_ALL", "C");
        m_env.Set("TZ", "UTC");
        SetSongReviewHost(&m_host);
        SetSongReviewClockForTesting([this] { return m_now; });
    }
    void TearDown() override
    {
        // Sessions are locals of the test bodies and are gone by now, so they still had the host
        // and the clock while they were destroyed.
        SetSongReviewClockForTesting(nullptr);
        SetSongReviewHost(nullptr);
        for (CSongInfo* song : m_songs)
            song->Release();
        FreePostedMessages();
    }
    // The reference added here is the one TearDown releases. Entering the song in the host's map
    // lets a session find the library song again by its path, which the played marks need.
    CSongInfo* Song(const std::u16string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, path.c_str(), false);
        song->AddRef();
        m_songs.push_back(song);
        m_host.songs[path] = song;
        return song;
    }
    // Gives zero for a column that holds nothing, so absence has to be checked with GetValue. T
    // must match the stored width.
    template <typename T>
    static T Read(CEntry& row, ColumnId column)
    {
        T value{};
        if (const void* stored = row.GetValue(column))
            std::memcpy(&value, stored, sizeof(T));
        return value;
    }

    testsupport::ScopedEnvironment m_env;
    FakeHost m_host;
    int64_t m_now = kMarch11;
    std::vector<CSongInfo*> m_songs;
};

TEST_F(SongReviewTest, ASessionIsNamedByTheLocalDateAndItsPeriodByTheUtcHour)
{
    struct Case {
        const char* zone;
        int64_t now;              // 23:00 local on 10 March (or as noted)
        const char16_t* name;     // the local date, C locale
        const char16_t* period;   // by the UTC hour alone
        int64_t standardOffset;   // column 59, no daylight part
    };
    const Case cases[] = {
        // 23:00 PDT on 10 March is 06:00 UTC on the 11th: "tonight" (06-18 UTC).
        {"America/Los_Angeles", kMarch11 + 6 * 3600, u"03/10/26", u"tonight", -8 * 3600},
        // 23:00 JST on 10 March is 14:00 UTC on the 10th.
        {"Asia/Tokyo", kMarch11 - 10 * 3600, u"03/10/26", u"tonight", 9 * 3600},
        // 22:59 PDT: 05:59 UTC, before the second word's hours.
        {"America/Los_Angeles", kMarch11 + 6 * 3600 - 60, u"03/10/26", u"today", -8 * 3600},
        // A July evening in Los Angeles still stores the standard offset.
        // (06:00 PDT on 4 July is 13:00 UTC.)
        {"America/Los_Angeles", 1783170000, u"07/04/26", u"tonight", -8 * 3600},
    };
    for (const Case& c : cases) {
        // The zone has to be set before StartSession, which works out the name and the UTC offset
        // from it.
        m_env.Set("TZ", c.zone);
        m_now = c.now;
        CSongReviewSession session;
        session.StartSession();
        EXPECT_TRUE(session.IsLive());
        EXPECT_EQ(std::u16string(session.GetText(kColumnSessionName)), c.name) << c.zone << " " << c.now;
        EXPECT_EQ(Read<int64_t>(session, kColumnUtcOffset), c.standardOffset) << c.zone;
        EXPECT_EQ(Read<int64_t>(session, kColumnSessionStartTime), c.now);
        EXPECT_EQ(std::u16string(session.GetText(kColumnApplication)), u"Tarvex DJ zarno");
        // Start and clock are the same here, so the age is 0 and the first range applies; only the
        // UTC hour decides between its two words. At 06:00 UTC it is already "tonight", a minute
        // earlier still "today".
        CSongReviewPeriod period(CSongReviewPeriod::AgeOf(&session, m_now), m_now);
        EXPECT_EQ(period.GetName(), c.period) << c.zone << " " << c.now;
        std::u16string safe;
        ASSERT_TRUE(session.GetFileSafeName(safe));
        EXPECT_EQ(safe.find(u'/'), std::u16string::npos);
        // Each character that a file name cannot hold is replaced by one other, so 03/10/26 keeps
        // its 8 characters.
        EXPECT_EQ(safe.size(), std::u16string(c.name).size());
    }
    CSongReviewSession unnamed;
    std::u16string safe;
    // A session that was never started has no name, and the call reports that by returning false.
    EXPECT_FALSE(unnamed.GetFileSafeName(safe));
    unnamed.SetText(kColumnSessionName, u"a\\b/c:d*e?f\"g<h>i|j", false);
    ASSERT_TRUE(unnamed.GetFileSafeName(safe));
    // All nine replaced characters turn into the same dash, so two different names can end up with
    // the same safe form.
    EXPECT_EQ(safe, u"a-b-c-d-e-f-g-h-i-j");
}

TEST_F(SongReviewTest, PeriodsTakeTheFirstRangeThatHoldsTheAge)
{
    const int64_t day = kMarch11;          // 00:00 UTC: the first words
    const int64_t noon = kMarch11 + 43200; // 12:00 UTC: the second words
    struct Case {
        int64_t age;
        int64_t now;
        int64_t lower, upper;
        const char16_t* name;
    };
    // The ranges share their edges and the first that fits wins: 43200 still belongs to 0 to
    // 43200, while 43201 moves on to the next. A negative age falls into the first range. In the
    // first two ranges the name also changes with the hour.
    const Case cases[] = {
        {-50, day, 0, 43200, u"today"},
        {0, noon, 0, 43200, u"tonight"},
        {43200, day, 0, 43200, u"today"},
        {43201, day, 43200, 86400, u"yesterday"},
        {50000, day, 43200, 86400, u"yesterday"},
        {50000, noon, 43200, 86400, u"last night"},
        {86401, day, 86400, 604800, u"last 7 days"},
        {700000, day, 604800, 31536000, u"this year"},
        {31536001, day, 31536000, 2147483647, u"previous years"},
    };
    for (const Case& c : cases) {
        CSongReviewPeriod period(c.age, c.now);
        EXPECT_EQ(period.GetLowerBound(), c.lower) << c.age;
        EXPECT_EQ(period.GetUpperBound(), c.upper) << c.age;
        EXPECT_EQ(period.GetName(), c.name) << c.age;
    }
    // A session's age: now minus its start, never negative.
    CSongReviewSession session;
    // With no start time the age is 0 and not the whole clock value, which would land the session
    // among the previous years.
    EXPECT_EQ(CSongReviewPeriod::AgeOf(&session, day), 0);
    m_now = day;
    session.StartSession();
    EXPECT_EQ(CSongReviewPeriod::AgeOf(&session, day + 50000), 50000);
    // A start that lies 10 s ahead of the clock, as after the clock is set back, counts as age 0.
    EXPECT_EQ(CSongReviewPeriod::AgeOf(&session, day - 10), 0);
    // A period holds both of its bounds: 43200 is in the first two.
    EXPECT_TRUE(CSongReviewPeriod(0, day).Holds(43200));
    // This is the second range, 43200 to 86400. Since both periods accept the edge, the order in
    // which periods are searched decides where such a session goes.
    EXPECT_TRUE(CSongReviewPeriod(43201, day).Holds(43200));
}

TEST_F(SongReviewTest, EntriesCopyTheirSongTakeIncreasingIdsAndTheEndMarksEachDecksNewestAsPlayed)
{
    CSongInfo* first = Song(u"/music/a/one.mp3");
    CSongInfo* second = Song(u"/music/b/two.mp3");
    CSongInfo* third = Song(u"/music/b/three.mp3");
    first->SetTitle(u"One");
    first->SetArtist(u"Artist");
    first->SetSizeText(u"12.7MB");
    first->SetBpm(124.5);

    CSongReviewSession session;
    // A session made directly has no id yet. Taking one from the host before any entry is added
    // keeps the session's id below those of its entries.
    const int32_t sessionId = static_cast<int32_t>(m_host.TakeNextId());
    session.SetValue(kColumnUniqueId, &sessionId, false);
    session.StartSession();
    std::vector<CSongReviewEntry*> entries;
    int32_t deck = 1;
    for (CSongInfo* song : {first, second, third}) {
        // The three entries start 60, 120 and 180 s after the session, which gives each its own
        // play time at the end.
        m_now += 60;
        CSongReviewEntry* entry = session.AddSongEntry(song);
        ASSERT_NE(entry, nullptr);
        // Adding a song does not set a deck, so the test does it. The end of the session needs
        // this column to find the newest entry of each deck.
        entry->SetValue(kColumnDeck, &deck, false);
        deck = 3 - deck; // 1, 2, 1
        entries.push_back(entry);
    }
    ASSERT_EQ(session.GetEntryCount(), 3u);
    EXPECT_LT(session.GetSessionId(), entries[0]->GetEntryId());
    EXPECT_LT(entries[0]->GetEntryId(), entries[1]->GetEntryId());
    EXPECT_LT(entries[1]->GetEntryId(), entries[2]->GetEntryId());
    // The session keeps the highest id among its entries, so it follows the last one added.
    EXPECT_EQ(Read<int32_t>(session, kColumnHighestEntryId), static_cast<int32_t>(entries[2]->GetEntryId()));
    EXPECT_EQ(Read<int32_t>(*entries[0], kColumnSessionId), static_cast<int32_t>(session.GetSessionId()));

    CSongReviewEntry* one = entries[0];
    EXPECT_EQ(std::u16string(one->GetText(kColumnPath)), u"/music/a/one.mp3");
    EXPECT_EQ(std::u16string(one->GetText(kColumnLocation)), u"/music/a");
    EXPECT_EQ(std::u16string(one->GetText(kColumnFileName)), u"one.mp3");
    EXPECT_EQ(std::u16string(one->GetText(kColumnTitle)), u"One");
    EXPECT_EQ(std::u16string(one->GetText(kColumnSizeText)), u"12.7MB"); // kept as its text
    // The tempo 124.5 becomes 124 and not 125, while the exact value stays in its own column.
    EXPECT_EQ(Read<int32_t>(*one, kColumnBpmRounded), 124);
    EXPECT_DOUBLE_EQ(Read<double>(*one, kColumnBpm), 124.5);
    EXPECT_EQ(Read<int64_t>(*one, kColumnStartPlayTime), kMarch11 + 60);
    // Sessions and entries are shown under the same columns: where a session has its name, an
    // entry gives its title. Other columns, such as the artist, map to themselves.
    EXPECT_EQ(CSongReviewEntry::MapColumn(kColumnSessionName), kColumnTitle);
    EXPECT_EQ(CSongReviewEntry::MapColumn(kColumnArtist), kColumnArtist);

    // The end: each deck's newest entry gets its end time, play time and
    // played marks; the older entry of deck 1 keeps none.
    m_now += 300;
    // The clock now stands 480 s after the start, which is the session's play time. The second
    // entry started at 120 and gets 360 s, the third started at 180 and gets 300 s.
    session.EndSession();
    EXPECT_FALSE(session.IsLive());
    EXPECT_EQ(Read<int64_t>(session, kColumnSessionEndTime), m_now);
    EXPECT_EQ(Read<int64_t>(session, kColumnPlaytime), m_now - kMarch11);
    for (CSongReviewEntry* newest : {entries[1], entries[2]}) {
        EXPECT_EQ(Read<int64_t>(*newest, kColumnEndPlayTime), m_now);
        EXPECT_EQ(Read<int64_t>(*newest, kColumnPlaytime),
                  m_now - Read<int64_t>(*newest, kColumnStartPlayTime));
        EXPECT_EQ(Read<uint8_t>(*newest, kColumnPlayedMark), 1);
        EXPECT_EQ(Read<uint8_t>(*newest, kColumnRecentlyPlayed), 1);
    }
    // Compared with nullptr because the end must leave these columns unset, and a stored 0 would
    // pass a check through Read.
    EXPECT_EQ(one->GetValue(kColumnEndPlayTime), nullptr);
    EXPECT_EQ(one->GetValue(kColumnPlayedMark), nullptr);
    // The mark also reaches the library songs, looked up through the host, but only those of the
    // entries that were marked.
    EXPECT_FALSE(first->IsPlayed());
    EXPECT_TRUE(second->IsPlayed());
    EXPECT_TRUE(third->IsPlayed());
    // The live session held its own entries; the end let them go.
    EXPECT_EQ(session.GetEntryReferenceCount(), 0);
    // Letting go of the last hold on the entries is what closes the journal, once.
    EXPECT_EQ(m_host.closed, 1);
}

TEST_F(SongReviewTest, EdgeCasesOfTheRowOperations)
{
    // Ending a session whose entries carry no deck only ends the session.
    CSongReviewSession session;
    session.StartSession();
    // The entry is given no deck on purpose. It matches none of the decks, so its end time stays
    // unset while the session still gets its 100 s of play time.
    CSongReviewEntry* entry = session.AddSongEntry(Song(u"/m/x.mp3"));
    m_now += 100;
    session.EndSession();
    EXPECT_EQ(entry->GetValue(kColumnEndPlayTime), nullptr);
    EXPECT_EQ(Read<int64_t>(session, kColumnPlaytime), 100);

    // Releasing at 0 stays at 0 and closes nothing.
    const int closed = m_host.closed;
    session.ReleaseEntries();
    EXPECT_EQ(session.GetEntryReferenceCount(), 0);
    EXPECT_EQ(m_host.closed, closed);
    session.AcquireEntries();
    session.AcquireEntries();
    // Counted from the start of the test: the session's start and both holds together make a
    // single open. In the same way two releases make a single close, at the step from 1 to 0.
    EXPECT_EQ(m_host.opened, 1);
    session.ReleaseEntries();
    session.ReleaseEntries();
    EXPECT_EQ(m_host.closed, closed + 1);

    // The highest entry id only rises.
    CSongReviewSession other;
    // The return value is the highest id before the call, with -1 for none so far. The lower 5 is
    // then refused, and the call still reports 9.
    EXPECT_EQ(other.RaiseMaxEntryId(9), -1);
    EXPECT_EQ(other.RaiseMaxEntryId(5), 9);
    EXPECT_EQ(Read<int32_t>(other, kColumnHighestEntryId), 9);

    // Display texts of the deck and the tempo.
    CSongReviewEntry row;
    EXPECT_EQ(row.GetDisplayText(kColumnDeck), u"");
    const int32_t decks[] = {1, 2, 3};
    // Only decks 1 and 2 have words; a higher deck shows its number.
    const char16_t* shown[] = {u"left", u"right", u"3"};
    for (int i = 0; i < 3; ++i) {
        row.SetValue(kColumnDeck, &decks[i], false);
        EXPECT_EQ(row.GetDisplayText(kColumnDeck), shown[i]);
    }
    // The row still has deck 3 from the loop, so this shows that the offline mark wins over the
    // deck.
    const uint8_t offline = 1;
    row.SetValue(kColumnPlayedOffline, &offline, false);
    EXPECT_EQ(row.GetDisplayText(kColumnDeck), u"offline");
    // A tempo of 0 means that none is known, so the cell stays blank and does not show "0".
    const int32_t noTempo = 0, tempo = 128;
    row.SetValue(kColumnBpmRounded, &noTempo, false);
    EXPECT_EQ(row.GetDisplayText(kColumnBpmRounded), u"");
    row.SetValue(kColumnBpmRounded, &tempo, false);
    EXPECT_EQ(row.GetDisplayText(kColumnBpmRounded), u"128");
}

// Counts the write messages sent while it lives.
class WriteListener : public CMessageReceiver {
public:
    // The message bus keeps a pointer to this object, so the destructor has to take back both
    // registrations.
    WriteListener()
    {
        RegisterMessageReceiver(kWriteSongReviewEntryUpdated, this);
        RegisterMessageReceiver(kWriteSongReviewSessionUpdated, this);
    }
    ~WriteListener() override
    {
        UnregisterMessageReceiver(kWriteSongReviewEntryUpdated, this);
        UnregisterMessageReceiver(kWriteSongReviewSessionUpdated, this);
    }
    bool OnMessage(int32_t id, void*, void*) override
    {
        ++counts[id];
        return false;
    }
    std::map<int32_t, int> counts;
};

TEST_F(SongReviewTest, ChangesAreSentForWritingOnlyWhileTheHistoryIsWritten)
{
    // Made before the session, so it hears the start and the added entry, and it is destroyed
    // after the session, so a message sent at that point still finds it alive.
    WriteListener writes;
    CSongReviewSession session;
    session.StartSession();
    CSongReviewEntry* entry = session.AddSongEntry(Song(u"/m/y.mp3"));
    EXPECT_TRUE(writes.counts.empty());

    // Turned on only after the start and the add, whose messages were held back; from here on each
    // change must be sent.
    m_host.writing = true;
    // Moves the clock off the time of the add, so the edit times below can only come from the
    // change.
    m_now += 42;
    const uint8_t yes = 1;
    // The change goes through the session and not straight to the entry, because the session's own
    // edit time has to move with it.
    session.SetEntryValue(entry, kColumnPlayedMark, &yes);
    EXPECT_EQ(writes.counts[kWriteSongReviewEntryUpdated], 1);
    // The entry's and its session's edit times follow the change.
    EXPECT_EQ(Read<int64_t>(*entry, kColumnLastEdit), m_now);
    EXPECT_EQ(Read<int64_t>(session, kColumnSessionLastEdit), m_now);
    // The entry is written exactly once, but the session may be sent more than once for one
    // change, so only a lower bound is checked.
    EXPECT_GE(writes.counts[kWriteSongReviewSessionUpdated], 1);
}

} // namespace
