// Crash safety of the history files' rewrites: a child process rewrites a
// 500-entry session again and again (one entry more or less each time), or
// appends session changes to "history.database" and writes it afresh as at
// a save, while this process kills it at random moments, up to 100 times; every
// read after a kill yields the old or the new complete file.
#include "library/SongReviewJournal.h"

#include "core/TextConversion.h"
#include "library/SongReview.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 500;

// A loaded session with `count` entries (ids from 1), and its journal.
struct SessionFile {
    explicit SessionFile(const std::string& folder)
    {
        const int32_t id = 77;
        session.SetValue(kColumnUniqueId, &id, false);
        session.StartSession(); // loaded, live
        for (int32_t n = 1; n <= kEntries; ++n)
            Add(n);
        journal.SetSession(&session, Utf8ToWide(folder));
    }
    CSongReviewEntry* Add(int32_t n)
    {
        auto* entry = new CSongReviewEntry();
        entry->SetValue(kColumnUniqueId, &n, false);
        entry->SetText(kColumnTitle, (u"Track number " + Utf8ToWide(std::to_string(n))).c_str(), false);
        entry->SetText(kColumnPath, (u"/music/a rather long folder name/" + Utf8ToWide(std::to_string(n)) + u".mp3").c_str(),
                       false);
        session.AddEntry(entry);
        return entry;
    }
    bool Rewrite()
    {
        journal.MarkForRewrite();
        return journal.Rewrite();
    }
    CSongReviewSession session;
    CSongReviewSessionJournal journal{0, u"/"};
    CSongReviewEntry* extraEntry = nullptr;
};

size_t ReadCount(const std::string& folder)
{
    CSongReviewSession session;
    const int32_t id = 77;
    session.SetValue(kColumnUniqueId, &id, false);
    CSongReviewSessionJournal reader(0, u"/");
    reader.SetSession(&session, Utf8ToWide(folder));
    reader.Load();
    std::vector<CSongReviewEntry*> entries = reader.TakeEntries();
    for (CSongReviewEntry* entry : entries)
        entry->Release();
    return entries.size();
}

// The child: rewrites forever, each time with one entry more or fewer.
TEST(SongReviewSaveChild, DISABLED_RewritesAgainAndAgain)
{
    const char* folder = std::getenv("TARVEX_REVIEW_CHILD");
    ASSERT_NE(folder, nullptr);
    SessionFile file(folder);
    file.extraEntry = file.Add(kEntries + 1);
    file.extraEntry->AddRef();
    for (int round = 0;; ++round) {
        if (round % 2 == 0) {
            if (file.session.TakeEntry(file.extraEntry))
                file.extraEntry->Release();
        } else {
            file.session.AddEntry(file.extraEntry);
        }
        file.Rewrite();
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

TEST(SongReviewCrash, EveryReadAfterAKilledRewriteHoldsTheOldOrTheNewWholeSession)
{
    testsupport::TempDir dir;
    const std::string folder = dir.Path().string();
    {
        SessionFile file(folder);
        file.extraEntry = file.Add(kEntries + 1);
        ASSERT_TRUE(file.Rewrite());
    }
    ASSERT_EQ(ReadCount(folder), size_t(kEntries + 1));

    size_t seen[2] = {0, 0}; // reads of the file without and with the extra entry
    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=SongReviewSaveChild.DISABLED_RewritesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_REVIEW_CHILD=" + folder, "ASAN_OPTIONS=detect_leaks=0"}, 100, 80, 300, 39, [&](int round) {
            const size_t count = ReadCount(folder);
            EXPECT_TRUE(count == size_t(kEntries) || count == size_t(kEntries + 1))
                << "after kill " << round << ": " << count;
            if (count < size_t(kEntries) || count > size_t(kEntries + 1))
                return false;
            ++seen[count - kEntries];
            return true;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    // The children did rewrite (the file starts with the extra entry and
    // a child's first rewrite leaves it out), however loaded the machine.
    EXPECT_GT(seen[0], 0u);
}

// ---- history.database at save ----------------------------------------------

constexpr int kSessions = 300;

std::u16string SessionName(int32_t id, int round)
{
    return u"Friday night session " + Utf8ToWide(std::to_string(id)) + u" / " + Utf8ToWide(std::to_string(round));
}

void QueueSessionChange(CSongReviewDatabaseJournal& journal, int32_t id, int round)
{
    CSongReviewSession session;
    session.SetValue(kColumnUniqueId, &id, false);
    session.SetText(kColumnSessionName, SessionName(id, round).c_str(), false);
    journal.QueueSession(&session, true);
}

// Every session read, each with a whole name of its own; -1 when not so.
int ReadSessions(const std::string& file)
{
    CSongReviewDatabaseJournal reader(0, u"/");
    reader.SetPath(Utf8ToWide(file));
    reader.Load();
    int count = 0;
    bool whole = true;
    for (CSongReviewSession* session : reader.TakeSessions()) {
        const char16_t* name = session->GetText(kColumnSessionName);
        const std::u16string prefix = SessionName(static_cast<int32_t>(session->GetSessionId()), 0);
        whole = whole && name && std::u16string(name).rfind(prefix.substr(0, prefix.size() - 1), 0) == 0;
        ++count;
        session->Release();
    }
    return whole ? count : -1;
}

// The child: appends changes of a few sessions, then writes the file
// afresh at the save, forever.
TEST(SongReviewDatabaseSaveChild, DISABLED_SavesAgainAndAgain)
{
    const char* file = std::getenv("TARVEX_REVIEW_CHILD");
    ASSERT_NE(file, nullptr);
    CSongReviewDatabaseJournal journal(0, u"/");
    journal.SetPath(Utf8ToWide(file));
    for (int round = 1;; ++round) {
        for (int32_t id = 1 + round % 7; id <= kSessions; id += 37)
            QueueSessionChange(journal, id, round);
        journal.Flush();
        journal.Rewrite();
        testsupport::SayChildIsReady(); // once its first write is done
    }
}

TEST(SongReviewCrash, EveryReadAfterAKilledSaveHoldsEverySessionWhole)
{
    testsupport::TempDir dir;
    const std::string file = (dir.Path() / "history.database").string();
    {
        CSongReviewDatabaseJournal journal(0, u"/");
        journal.SetPath(Utf8ToWide(file));
        for (int32_t id = 1; id <= kSessions; ++id)
            QueueSessionChange(journal, id, 0);
        journal.Flush();
    }
    ASSERT_EQ(ReadSessions(file), kSessions);

    const testsupport::KillRuns runs = testsupport::KillRunsOfThisProgram(
        {"--gtest_filter=SongReviewDatabaseSaveChild.DISABLED_SavesAgainAndAgain", "--gtest_also_run_disabled_tests"},
        {"TARVEX_REVIEW_CHILD=" + file, "ASAN_OPTIONS=detect_leaks=0"}, 100, 80, 300, 41, [&](int round) {
            const int count = ReadSessions(file);
            EXPECT_EQ(count, kSessions) << "after kill " << round;
            return count == kSessions;
        });
    EXPECT_EQ(runs.kills, runs.rounds);
    // The children did write the file afresh: it holds one record per session.
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file);
    EXPECT_LT(bytes.size(), size_t(kSessions) * 400);
}

} // namespace
