// The hit store, read back with the sqlite3 shell.
#include "online/analytics/DataStore.h"
#include "tests/online/analytics/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using testsupport::RunCommand;

// Runs the sqlite3 tool as a process of its own, so the answer comes from the file and not from
// what a store object holds in memory. The line ends are stripped so that results compare with
// plain literals. A failed command marks the test failed but does not stop it; its output is still
// returned.
std::string Shell(const std::filesystem::path& file, const std::string& sql)
{
    // The timeout lets the shell wait up to 10 s for a lock another connection holds. The burst
    // test needs this, because there a child process writes while the shell counts.
    const auto result = RunCommand({"sqlite3", file.string(), ".timeout 10000", sql});
    EXPECT_EQ(result.status, 0) << result.output;
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The index goes into both the url and the timestamp, so a fetched hit can be traced to its place
// in the queue by either.
GAI::Hit MakeHit(int i)
{
    GAI::Hit hit;
    hit.url = "cd=view" + std::to_string(i) + "&t=appview&v=1";
    // A double holds whole numbers of this size exactly, which is why the tests may compare
    // timestamps with plain equality.
    hit.timestamp = 1.7e12 + i;
    return hit;
}

} // namespace

TEST(AnalyticsStore, SchemaFetchAndQuotesAsTheShellSeesThem)
{
    REQUIRE_TOOL("sqlite3");
    testsupport::TempDir dir;
    const auto file = dir / "DJ.gai";
    GAI::DataStoreSqlite store(file.string());
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(Shell(file, ".schema"), "CREATE TABLE properties (key TEXT PRIMARY KEY, value TEXT);\n"
                                      "CREATE TABLE hits (id INTEGER PRIMARY KEY, version TEXT, url TEXT, timestamp REAL);");
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(store.AddStoredHit(MakeHit(i)));
    // With false the fetch only reads, so all 25 rows remain; with true, below, the ten returned
    // rows are also removed, which leaves 15.
    auto kept = store.FetchStoredHits(10, false);
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(Shell(file, "select count(*) from hits"), "25");
    auto taken = store.FetchStoredHits(10, true);
    ASSERT_EQ(taken.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(taken[static_cast<size_t>(i)].url, MakeHit(i).url);
        EXPECT_EQ(taken[static_cast<size_t>(i)].timestamp, MakeHit(i).timestamp);
        EXPECT_EQ(kept[static_cast<size_t>(i)].url, taken[static_cast<size_t>(i)].url);
    }
    EXPECT_EQ(Shell(file, "select count(*) from hits"), "15");
    // This is a text comparison. Hits 10 to 24 remain, all with two digits, so the smallest text
    // is also the smallest number. A leftover view0 or view1 would sort first, since "&" comes
    // before the digits.
    EXPECT_EQ(Shell(file, "select min(url) from hits"), "cd=view10&t=appview&v=1");

    // Text that would end a quoted SQL literal is data, not SQL.
    ASSERT_TRUE(store.ClearHits());
    GAI::Hit quoted;
    quoted.url = "el=it's'); DROP TABLE hits; --&v=1";
    ASSERT_TRUE(store.AddStoredHit(quoted));
    EXPECT_EQ(Shell(file, "select url from hits"), quoted.url);
    ASSERT_TRUE(store.SetStoreProperty("name'", "a'b"));
    // Setting an existing key replaces its value and adds no second row.
    ASSERT_TRUE(store.SetStoreProperty("name'", "c'd"));
    EXPECT_EQ(store.GetStoreProperty("name'"), "c'd");
    EXPECT_EQ(store.GetStoreProperty("missing"), "");
    // One hit and one property; looking up the missing key created nothing.
    EXPECT_EQ(store.CountAll(), 2);
    // The operands run left to right: the first fetch takes the only row, the second then finds
    // none.
    EXPECT_TRUE(store.FetchStoredHits(10, true).size() == 1 && store.FetchStoredHits(10, true).empty());
}

TEST(AnalyticsStore, ClientIdIsAUuidKeptFromRunToRun)
{
    REQUIRE_TOOL("sqlite3");
    testsupport::TempDir dir;
    const auto file = dir / "DJ.gai";
    std::string first;
    {
        // The inner scope closes this store, so the id read further down by another store object
        // has to come from the file.
        GAI::DataStoreSqlite store(file.string());
        ASSERT_TRUE(store.Open());
        first = GAI::LoadOrCreateClientId(store);
        EXPECT_EQ(GAI::LoadOrCreateClientId(store), first);
    }
    EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))) << first;
    EXPECT_EQ(Shell(file, "select value from properties where key='clientID'"), first);
    GAI::DataStoreSqlite again(file.string());
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(GAI::LoadOrCreateClientId(again), first);
    EXPECT_NE(GAI::CreateClientId(), GAI::CreateClientId());
}

TEST(AnalyticsStore, AFileThatIsNoDatabaseIsNotOpenedAndStaysAsItWas)
{
    testsupport::TempDir dir;
    const auto file = dir / "DJ.gai";
    const std::string text = "These are my notes, not a database.\n";
    // The temporary stream is destroyed at the end of this statement, which puts the text on disk
    // before the store looks at it.
    std::ofstream(file) << text;
    GAI::DataStoreSqlite store(file.string());
    EXPECT_FALSE(store.Open());
    EXPECT_FALSE(store.IsOpen());
    // Calls on a store that did not open must still return: false, an empty list, zero or an empty
    // string.
    EXPECT_FALSE(store.AddStoredHit(MakeHit(1)));
    EXPECT_TRUE(store.FetchStoredHits(10, true).empty());
    EXPECT_EQ(store.CountHits(), 0);
    EXPECT_EQ(store.GetStoreProperty("clientID"), "");
    EXPECT_EQ(analyticstest::ReadText(file), text);
    // SQLite can create a missing file but not the folders above it.
    GAI::DataStoreSqlite missingFolder((dir / "no" / "such" / "DJ.gai").string());
    EXPECT_FALSE(missingFolder.Open());
}

TEST(AnalyticsStore, TheQueueIsBoundedByCountAndAge)
{
    testsupport::TempDir dir;
    GAI::DataStoreSqlite store((dir / "DJ.gai").string());
    ASSERT_TRUE(store.Open());
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(store.AddStoredHit(MakeHit(i)));
    ASSERT_TRUE(store.TrimHits(20, 1.7e12 + 5)); // hits 0..4 are too old, then the oldest beyond 20 go
    EXPECT_EQ(store.CountHits(), 20);
    // Of 30 hits, 0..4 go by age and leave 25; 5..9 then go by count, so 10 is the oldest.
    EXPECT_EQ(store.FetchStoredHits(1, false).at(0).url, MakeHit(10).url);
    // Neither limit applies here: 20 hits are under 100 and no timestamp is below 0. Removing
    // nothing still counts as success.
    ASSERT_TRUE(store.TrimHits(100, 0));
    EXPECT_EQ(store.CountHits(), 20);
}

// A process killed (SIGKILL) in the middle of a burst of 1,000 hits leaves a
// store that passes the integrity check and holds whole hits only.
TEST(AnalyticsStore, AKillInABurstLeavesASoundStore)
{
    REQUIRE_TOOL("sqlite3");
    testsupport::TempDir dir;
    const auto file = dir / "DJ.gai";
    {
        // The tables exist before the child starts, so the count query cannot meet a file without
        // them. The store is closed again before the fork because an SQLite connection must not be
        // carried into a child process.
        GAI::DataStoreSqlite store(file.string());
        ASSERT_TRUE(store.Open());
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        GAI::DataStoreSqlite store(file.string());
        if (!store.Open())
            _exit(3);
        for (int i = 0; i < 1000; ++i) {
            store.AddStoredHit(MakeHit(i));
            // Taking hits now and then mixes deletes with the inserts, so the kill can land in
            // either.
            if (i % 100 == 0)
                store.FetchStoredHits(5, true);
        }
        // _exit skips destructors and exit handlers, so the child does not remove the temporary
        // folder the parent still uses.
        _exit(0);
    }
    // Kill it once some hits are in.
    analyticstest::WaitFor([&] { return std::atoi(Shell(file, "select count(*) from hits").c_str()) >= 50; },
                           std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(child, SIGKILL);
    int status = 0;
    // The child is reaped first, so it no longer writes when the file is checked.
    waitpid(child, &status, 0);
    EXPECT_EQ(Shell(file, "PRAGMA integrity_check"), "ok");
    GAI::DataStoreSqlite store(file.string());
    ASSERT_TRUE(store.Open());
    const int64_t left = store.CountHits();
    EXPECT_LE(left, 1000);
    // The shortest url MakeHit builds has 22 characters, so a badly cut one fails the length test.
    for (const GAI::Hit& hit : store.FetchStoredHits(1000, false))
        ASSERT_TRUE(hit.url.rfind("cd=view", 0) == 0 && hit.url.size() > 20) << hit.url;
}
