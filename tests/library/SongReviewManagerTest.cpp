// The history manager on real decks: loads make entries of one live
// session, an undone load takes its entry out, the deck's played mark
// reaches its newest entry, sessions join periods and periods go with their
// last session; the program makes the manager at its start-up step.
#include "library/SongReviewManager.h"

#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "tests/deck/DeckTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace decktest;

namespace {

// A whole multiple of 86400, so seconds added to it read straight off as the UTC time of day:
// kStart + 7200 is 02:00. The period names checked below depend on that hour.
constexpr int64_t kStart = 1773187200; // 2026-03-11 00:00 UTC

// A column without a value reads as zero, so this cannot tell a missing value from a stored 0;
// checks that need the difference compare GetValue with nullptr. T must have the width of the
// stored value, because sizeof(T) bytes are copied.
template <typename T>
T Read(CEntry& row, ColumnId column)
{
    T value{};
    if (const void* stored = row.GetValue(column))
        std::memcpy(&value, stored, sizeof(T));
    return value;
}

class SongReviewManagerTest : public DeckRigTest {
protected:
    void SetUp() override
    {
        DeckRigTest::SetUp();
        // The clock reads the member through this, so a test moves time on with a plain "now +=".
        // It must be taken out in TearDown, before the fixture goes.
        SetSongReviewClockForTesting([this] { return now; });
        history = std::make_unique<CSongReviewManager>();
        SetSongReviewHost(history.get());
        SetDeckHistoryLink(history.get());
    }
    void TearDown() override
    {
        // Both links hold the raw pointer of the manager, so they are cleared before reset()
        // destroys it.
        SetDeckHistoryLink(nullptr);
        SetSongReviewHost(nullptr);
        history.reset();
        SetSongReviewClockForTesting(nullptr);
        DeckRigTest::TearDown();
    }
    // Returns borrowed pointers: the reference that CopyEntries adds to each entry is given back
    // here. They are good only while the session still holds the entries.
    std::vector<CSongReviewEntry*> Entries(CSongReviewSession* session)
    {
        std::vector<CSongReviewEntry*> entries = session->CopyEntries();
        for (CSongReviewEntry* entry : entries)
            entry->Release(); // the session keeps them
        return entries;
    }

    int64_t now = kStart;
    std::unique_ptr<CSongReviewManager> history;
};

TEST_F(SongReviewManagerTest, LoadsOnRealDecksMakeOneLiveSessionOfEntriesWithIncreasingIds)
{
    SongRef a, b, c;
    a->SetTitle(u"A");
    b->SetTitle(u"B");
    c->SetTitle(u"C");
    // Decks count from 0 in the load call but from 1 in the deck column, so loads on 0, 1, 0 are
    // expected as 1, 2, 1.
    const std::pair<int, TestSong*> loads[] = {{0, a.get()}, {1, b.get()}, {0, c.get()}};
    for (const auto& [deck, song] : loads) {
        now += 60;
        ASSERT_TRUE(manager->LoadSongToDeck(deck, song));
    }
    ASSERT_EQ(history->GetSessionCount(), 1u);
    CSongReviewSession* live = history->GetLiveSession();
    ASSERT_NE(live, nullptr);
    const std::vector<CSongReviewEntry*> entries = Entries(live);
    ASSERT_EQ(entries.size(), 3u);
    const char16_t* titles[] = {u"A", u"B", u"C"};
    const int32_t decks[] = {1, 2, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::u16string(entries[i]->GetText(kColumnTitle)), titles[i]);
        EXPECT_EQ(Read<int32_t>(*entries[i], kColumnDeck), decks[i]);
        // Sessions and entries share one row of ids. The session takes its id before its first
        // entry does, so each entry lies above it.
        EXPECT_GT(entries[i]->GetEntryId(), live->GetSessionId());
        if (i > 0) {
            EXPECT_GT(entries[i]->GetEntryId(), entries[i - 1]->GetEntryId());
        }
    }
    EXPECT_EQ(entries[1]->GetDisplayText(kColumnDeck), u"right");

    // The deck side: the newest entry of the left deck is marked played.
    history->MarkLatestDeckEntryPlayed(0);
    // C is the newest on the left deck. A was loaded there earlier and must stay unmarked, which
    // is checked with nullptr because Read would give 0 for a missing value too.
    EXPECT_EQ(Read<uint8_t>(*entries[2], kColumnPlayedMark), 1);
    EXPECT_EQ(entries[0]->GetValue(kColumnPlayedMark), nullptr);
    std::u16string path;
    ASSERT_TRUE(history->GetLiveSessionDeckTrackPath(1, path));
    EXPECT_EQ(path, b->GetPath());

    // Undoing the last load takes its entry out of the session; the song it
    // brings back is a load of its own.
    manager->UndoLoad();
    // The undo may have ended the life of this entry, so the test hands over the pointer only as
    // an identity and reads nothing through it.
    EXPECT_FALSE(live->ContainsEntry(entries[2]));
    const std::vector<CSongReviewEntry*> after = Entries(live);
    // Still three: C's entry went and a second one for A came, which leaves A, B, A.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(std::u16string(after[2]->GetText(kColumnTitle)), u"A");
}

TEST_F(SongReviewManagerTest, ASecondSessionJoinsThePeriodAndThePeriodGoesWithItsLastSession)
{
    SongRef a, b;
    ASSERT_TRUE(manager->LoadSongToDeck(0, a.get()));
    CSongReviewSession* first = history->GetLiveSession();
    ASSERT_NE(first, nullptr);
    now += 3600;
    history->EndCurrentSession();
    EXPECT_EQ(history->GetLiveSession(), nullptr);
    // The load started the session at kStart and the end came 3600 s later.
    EXPECT_EQ(Read<int64_t>(*first, kColumnPlaytime), 3600);

    now += 3600; // both sessions younger than 12 hours
    ASSERT_TRUE(manager->LoadSongToDeck(1, b.get()));
    CSongReviewSession* second = history->GetLiveSession();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    EXPECT_GT(second->GetSessionId(), first->GetSessionId());
    ASSERT_EQ(history->GetPeriods().size(), 1u);
    CSongReviewPeriod* period = history->GetPeriods()[0];
    EXPECT_EQ(period->GetSessions(), (std::vector<CSongReviewSession*>{first, second}));
    EXPECT_EQ(period->GetName(), u"today"); // 02:00 UTC
    EXPECT_FALSE(period->IsCollapsed());

    // The log has to exist before the first removal, so that it would also catch a message sent
    // too early.
    MessageLog removed(kSongReviewPeriodRemoved);
    // The period still holds the second session, so it stays and nothing is sent. Only the removal
    // of the second one empties it and sends a single message.
    history->RemoveSession(first);
    EXPECT_EQ(history->GetPeriods().size(), 1u);
    EXPECT_TRUE(removed.entries.empty());
    history->RemoveSession(second);
    EXPECT_TRUE(history->GetPeriods().empty());
    ASSERT_EQ(removed.entries.size(), 1u);
    EXPECT_EQ(history->GetSessionCount(), 0u);
}

TEST_F(SongReviewManagerTest, OlderSessionsGetCollapsedPeriodsOfTheirAge)
{
    // A session read from a file, started 50,000 s ago.
    auto* old = new CSongReviewSession();
    const int32_t id = 40;
    const int64_t start = now - 50000;
    // The id and times are set by hand in place of StartSession, as for a row that comes from
    // storage. An age of 50,000 s is past the 43,200 s of the first range and under 86,400 s,
    // which makes it "yesterday" at 00:00 UTC.
    old->SetValue(kColumnUniqueId, &id, false);
    old->SetValue(kColumnSessionStartTime, &start, false);
    old->SetValue(kColumnSessionEndTime, &now, false);
    history->AddSession(old);
    ASSERT_EQ(history->GetPeriods().size(), 1u);
    EXPECT_EQ(history->GetPeriods()[0]->GetName(), u"yesterday");
    EXPECT_TRUE(history->GetPeriods()[0]->IsCollapsed());
    // The counter moved past the session's id.
    CSongReviewSession* next = history->CreateSession();
    // Without that step the new session could be given an id that a stored row already uses.
    EXPECT_GT(next->GetSessionId(), 40u);
    // The new session has age 0 and so cannot join the period of the old one.
    EXPECT_EQ(history->GetPeriods().size(), 2u);
}

TEST_F(SongReviewManagerTest, TheProgramMakesTheManagerAtItsStartUpStep)
{
    // The fixture's own manager goes first, so that whatever the getters return below can only
    // come from the start-up step.
    SetDeckHistoryLink(nullptr);
    SetSongReviewHost(nullptr);
    history.reset();
    // Hooks and trace are global to the process. Clearing them leaves only the hooks installed
    // here, and a trace line that was written by this start-up.
    ClearGlobalStepHooks();
    ClearGlobalManagerTrace();
    InstallSongReviewManagerHooks();
    StartUpApplication(CBigRect());
    ASSERT_NE(GetSongReviewManager(), nullptr);
    EXPECT_EQ(GetDeckHistoryLink(), GetSongReviewManager());
    const auto& trace = GlobalManagerTrace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "create CSongReviewManager"), trace.end());
    SongRef a;
    // A load on a real deck shows that the link made at start-up carries loads to the program's
    // manager.
    ASSERT_TRUE(manager->LoadSongToDeck(2, a.get()));
    ASSERT_NE(GetSongReviewManager()->GetLiveSession(), nullptr);
    ShutDownApplication();
    EXPECT_EQ(GetSongReviewManager(), nullptr);
    EXPECT_EQ(GetDeckHistoryLink(), nullptr);
    // The hooks would otherwise stay installed for the tests that run after this one.
    ClearGlobalStepHooks();
}

} // namespace
