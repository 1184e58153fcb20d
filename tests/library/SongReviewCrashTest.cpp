// Crash safety of a history session file's rewrite: a child process
// rewrites a 500-entry session again and again (one entry more or less each
// time) while this process kills it at random moments, 100 times; every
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
    const int kills = testsupport::KillRunsOfThisProgram(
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
    EXPECT_EQ(kills, 100);
    // The children did rewrite (the file starts with the extra entry and
    // a child's first rewrite leaves it out), however loaded the machine.
    EXPECT_GT(seen[0], 0u);
}

} // namespace
