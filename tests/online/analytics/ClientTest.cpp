// The client in the program's start-up and shutdown, with its settings.
// Test label: threads (the dispatcher's worker thread)
#include "core/AnalyticsEvents.h"
#include "core/BigRect.h"
#include "core/GlobalManagers.h"
#include "core/LibraryRootFolder.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "online/analytics/Analytics.h"
#include "tests/online/analytics/AnalyticsTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace {

// Runs the analytics client through the program's start-up and shutdown and checks what reaches
// the SQLite store and the collector. Each test gets its own home, config and library folders, so
// settings, client id and queued hits start out empty. The analytics steps are installed before a
// test calls StartUpApplication, and settings that must hold from the start are written before
// that call too. Hooks, event sender and shared client belong to the whole process, so TearDown
// clears them for the next test.
class AnalyticsClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLibraryRootNameForTesting();
        std::filesystem::create_directories(m_dir / "config");
        std::filesystem::create_directories(m_dir / "home");
        m_env.Set("HOME", (m_dir / "home").string());
        m_env.Set("XDG_CONFIG_HOME", (m_dir / "config").string());
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_dir / "library").string());
        // A value inherited from the shell that runs the tests must not influence them.
        m_env.Unset("TARVEX_ANALYTICS_DIAGNOSTICS");
        ClearGlobalStepHooks();
        GAI::InstallAnalyticsSteps();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before its ShutDownApplication, so the client may still
        // exist here.
        GAI::Analytics::DeleteSharedInstance();
        SetAnalyticsEventSender(nullptr);
        ClearGlobalStepHooks();
        ResetLibraryRootNameForTesting();
    }
    std::filesystem::path Store() const { return m_dir / "library" / "DJ.gai"; }
    // Counts the queued rows. The result stays -1 if the store cannot be opened or the query
    // yields no row, which keeps a failure apart from an empty queue of 0.
    int64_t StoredHits() const
    {
        platform::SqliteDatabase db;
        int64_t count = -1;
        if (db.Open(Store().string()))
            db.Run("SELECT COUNT(*) FROM hits", {}, [&](const platform::SqlRow& row) { count = platform::SqlInteger(row, 0); });
        return count;
    }

    // Members are destroyed in reverse order, so the environment object goes before the folder its
    // variables point to.
    testsupport::TempDir m_dir;
    testsupport::ScopedEnvironment m_env;
};

} // namespace

// The steps are installed but StartUpApplication has not run. Asking for the shared instance with
// null arguments must not create one, nor may the refused hits create the store.
TEST_F(AnalyticsClient, NothingHappensBeforeTheStart)
{
    int32_t none = -1;
    EXPECT_FALSE(GAI::SendAnalyticsView("Offline"));
    EXPECT_FALSE(GAI::SendAnalyticsEvent("Library", "On Exit", "Total Number Of Songs", &none));
    EXPECT_EQ(GAI::Analytics::SharedInstance(nullptr, nullptr, nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(Store()));
}

// A stored opt-out holds from start-up: no row, no request. The switch then
// resumes and stops queueing at run time; "Exit / Exited Cleanly / true"
// reaches the collector or stays queued.
TEST_F(AnalyticsClient, TheStoredOptOutHoldsFromStartUpAndTheSwitchWorksAtRunTime)
{
    // The collector has to run first, because its port, and with it the endpoint setting, is known
    // only then.
    analyticstest::Collector collector(m_dir);
    WriteSettingString(u"analytics_endpoint", Utf8ToWide(collector.Url()));
    ASSERT_EQ(WriteSettingDword(u"analytics_enabled", 0), 0);
    StartUpApplication(CBigRect(0, 800, 0, 1280));
    GAI::Analytics* client = GAI::Analytics::SharedInstance(nullptr, nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    // Once a client exists, other arguments do not replace it.
    EXPECT_EQ(GAI::Analytics::SharedInstance("x", "y", "z"), client);
    // True does not mean stored: while opted out the call succeeds and the count below stays 0.
    EXPECT_TRUE(SendAnalyticsEvent("Library", "On Exit", "Total Number Of Songs", 12)); // through core's sender
    EXPECT_TRUE(GAI::SendAnalyticsView("Offline"));
    client->DispatchNow();
    EXPECT_EQ(StoredHits(), 0);

    // The switch also saves the choice, so the setting reads 1 afterwards.
    GAI::SetAnalyticsEnabled(true);
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(u"analytics_enabled", stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_TRUE(SendAnalyticsEvent("Library", "On Exit", "Total Number Of Crates", 3));
    EXPECT_EQ(StoredHits(), 1);
    GAI::SetAnalyticsEnabled(false);
    // The value 4 is dropped while the row with 3 stays queued, so switching off does not empty
    // the queue.
    EXPECT_TRUE(SendAnalyticsEvent("Library", "On Exit", "Total Number Of Crates", 4));
    EXPECT_EQ(StoredHits(), 1);
    GAI::SetAnalyticsEnabled(true);
    client->DispatchNow();
    ASSERT_TRUE(collector.WaitForRequests(1));
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 1u) << "opted-out hits must never be sent";
    // The closing '&' makes the value exact; without it, ev=3 would also match ev=30.
    EXPECT_NE(requests[0].find("ea=On%20Exit&ec=Library&el=Total%20Number%20Of%20Crates&ev=3&"), std::string::npos)
        << requests[0];
    // The session opened with the first hit built, which the opt-out dropped.
    EXPECT_EQ(requests[0].find("sc=start"), std::string::npos);

    ShutDownApplication();
    EXPECT_EQ(GAI::Analytics::SharedInstance(nullptr, nullptr, nullptr), nullptr);
    // The exit event and the session's closing view: sent or still queued.
    std::string seen;
    // Shutdown may send its last hits or leave them queued, so the collector's requests and the
    // store's rows are searched as one text.
    for (const auto& r : collector.Requests())
        seen += r + "\n";
    platform::SqliteDatabase db;
    ASSERT_TRUE(db.Open(Store().string()));
    db.Run("SELECT url FROM hits", {}, [&](const platform::SqlRow& row) { seen += platform::SqlText(row, 0) + "\n"; });
    EXPECT_NE(seen.find("ea=Exited%20Cleanly&ec=Exit&el=true&"), std::string::npos) << seen;
    EXPECT_NE(seen.find("cd=exit&"), std::string::npos) << seen;
}

TEST_F(AnalyticsClient, NoLibraryFolderNoClient)
{
    // Folders cannot be created under /proc, not even by root, so the library folder is sure to
    // fail. Start-up and shutdown must still run through without a client.
    m_env.Set("TARVEX_LIBRARY_ROOT", "/proc/no-such-folder/library");
    StartUpApplication(CBigRect(0, 800, 0, 1280));
    int32_t none = -1;
    EXPECT_FALSE(GAI::SendAnalyticsEvent("Exit", "Exited Cleanly", "true", &none));
    ShutDownApplication();
}

// The store is opened and the client id read on the dispatcher's thread; the
// hits of a run still carry the id the store keeps, the same in every run.
TEST_F(AnalyticsClient, EveryRunsHitsCarryTheClientIdTheStoreKeeps)
{
    // No collector is started here, so the hits are expected to stay in the store, where the loop
    // reads them.
    WriteSettingString(u"analytics_endpoint", u"http://127.0.0.1:9/collect");
    std::vector<std::string> ids;
    // Both runs share one store. The values 12 and 13 tell their events apart.
    for (int run = 0; run < 2; ++run) {
        StartUpApplication(CBigRect(0, 800, 0, 1280));
        EXPECT_TRUE(SendAnalyticsEvent("Library", "On Exit", "Total Number Of Songs", 12 + run));
        // Shutting down first lets the client finish with the store before the test opens it.
        ShutDownApplication();
        platform::SqliteDatabase db;
        ASSERT_TRUE(db.Open(Store().string()));
        std::string id;
        db.Run("SELECT value FROM properties WHERE key='clientID'", {},
               [&](const platform::SqlRow& row) { id = platform::SqlText(row, 0); });
        ASSERT_FALSE(id.empty());
        ids.push_back(id);
        int withId = 0;
        // Each queued row must carry the id, including rows left from the first run; the counter
        // finds the one event this run sent.
        db.Run("SELECT url FROM hits", {}, [&](const platform::SqlRow& row) {
            const std::string url = platform::SqlText(row, 0);
            EXPECT_NE(url.find("&cid=" + id + "&"), std::string::npos) << url;
            withId += url.find("ev=" + std::to_string(12 + run)) != std::string::npos ? 1 : 0;
        });
        EXPECT_EQ(withId, 1) << "run " << run;
    }
    EXPECT_EQ(ids[0], ids[1]);
}
