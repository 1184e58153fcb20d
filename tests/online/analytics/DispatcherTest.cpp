// The dispatcher against a Measurement Protocol collector on 127.0.0.1.
// Test label: threads (the dispatcher's worker thread)
#include "online/analytics/Analytics.h"
#include "tests/online/analytics/AnalyticsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>

namespace {

using analyticstest::Collector;

// Measurement Protocol v1 parameters: name and the pattern of its value
// (form-encoded as the tracker writes it).
const std::map<std::string, std::string>& ProtocolParameters()
{
    static const std::map<std::string, std::string> table = {
        {"v", "1"}, {"tid", "UA-[0-9]+-[0-9]+"}, {"cid", "[0-9a-f-]{36}"}, {"t", "appview|event|transaction|item|exception|timing|social"},
        {"an", "[A-Za-z0-9%._~-]{1,100}"}, {"av", "[A-Za-z0-9%._~-]{1,100}"}, {"aid", ".{0,150}"},
        {"sc", "start|end"}, {"sr", "[0-9]+x[0-9]+"}, {"vp", "[0-9]+x[0-9]+"}, {"ul", "[a-z]{2,3}(-[A-Za-z]{2,3})?"},
        {"cd", ".{1,2048}"}, {"ec", ".{1,150}"}, {"ea", ".{1,500}"}, {"el", ".{0,500}"}, {"ev", "[0-9]+"},
        {"ti", ".+"}, {"ta", ".*"}, {"in", ".+"}, {"ic", ".*"}, {"iv", ".*"}, {"iq", "-?[0-9]+"}, {"ip", "-?[0-9]+"},
        {"exd", ".*"}, {"exf", "[01]"}, {"utc", ".+"}, {"utv", ".+"}, {"utt", "-?[0-9]+"}, {"utl", ".*"},
        {"sn", ".+"}, {"sa", ".+"}, {"st", ".+"}, {"dr", ".*"}, {"cn", ".*"}, {"aip", "[01]"},
        {"qt", "[0-9]+"}, {"z", "[0-9]+"},
    };
    return table;
}

// Every parameter known, well formed, the required ones there, "z" last.
void ExpectValidBody(const std::string& body)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::istringstream in(body);
    for (std::string part; std::getline(in, part, '&');) {
        const size_t eq = part.find('=');
        ASSERT_NE(eq, std::string::npos) << body;
        pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    ASSERT_GE(pairs.size(), 6u) << body;
    EXPECT_EQ(pairs.back().first, "z") << body;
    EXPECT_EQ(pairs[pairs.size() - 2].first, "qt") << body;
    std::set<std::string> keys;
    for (const auto& [key, value] : pairs) {
        auto rule = ProtocolParameters().find(key);
        ASSERT_NE(rule, ProtocolParameters().end()) << key << " in " << body;
        EXPECT_TRUE(std::regex_match(value, std::regex(rule->second))) << key << "=" << value;
        EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
        for (char c : value)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("%-._~", c)) << value;
    }
    for (const char* required : {"v", "tid", "cid", "t"})
        EXPECT_TRUE(keys.count(required)) << required << " missing in " << body;
    const long long qt = std::atoll(pairs[pairs.size() - 2].second.c_str());
    EXPECT_TRUE(qt >= 0 && qt < 4LL * 3600 * 1000) << qt;
    EXPECT_LE(std::atoll(pairs.back().second.c_str()), 32767);
}

struct Request {
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
};

Request Parse(const std::string& line)
{
    Request request;
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    request.path = line.substr(0, a);
    std::istringstream headers(line.substr(a + 1, b - a - 1));
    for (std::string h; std::getline(headers, h, '|');)
        if (auto eq = h.find('='); eq != std::string::npos)
            request.headers[h.substr(0, eq)] = h.substr(eq + 1);
    request.body = line.substr(b + 1);
    return request;
}

GAI::DispatchOptions Options(const std::string& endpoint)
{
    GAI::DispatchOptions options;
    options.endpoint = endpoint;
    return options;
}

// A store, a dispatcher posting to `endpoint` and a tracker feeding it.
struct Client {
    explicit Client(const testsupport::TempDir& dir, const GAI::DispatchOptions& options, bool optOut = false)
        : store((dir / "DJ.gai").string())
    {
        store.Open();
        dispatcher = std::make_unique<GAI::Dispatcher>(&store, optOut, 120.0, options);
        tracker = std::make_unique<GAI::TrackerImpl>(dispatcher.get(), GAI::LoadOrCreateClientId(store),
                                                     "UA-4817262-07", "Tarvex DJ zarno", "Version 1.2.1 (10201000)");
    }
    void Views(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(tracker->SendViewHit("Screen " + std::to_string(i)));
    }
    GAI::DataStoreSqlite store;
    std::unique_ptr<GAI::Dispatcher> dispatcher;
    std::unique_ptr<GAI::TrackerImpl> tracker;
};

} // namespace

TEST(AnalyticsDispatcher, QueuedHitsArriveAsDocumentedPosts)
{
    testsupport::TempDir dir;
    Collector collector(dir);
    ASSERT_GT(collector.Port(), 0);
    Client client(dir, Options(collector.Url()));
    client.Views(25);
    EXPECT_EQ(client.store.CountHits(), 25);
    const auto queued = client.store.FetchStoredHits(25, false);
    client.dispatcher->RequestDispatch();
    ASSERT_TRUE(collector.WaitForRequests(25));
    ASSERT_TRUE(analyticstest::WaitFor([&] { return client.store.CountHits() == 0; }, std::chrono::seconds(5)));
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 25u);
    for (size_t i = 0; i < requests.size(); ++i) {
        Request r = Parse(requests[i]);
        EXPECT_EQ(r.path, "/collect");
        EXPECT_EQ(r.headers["Host"], "127.0.0.1");
        EXPECT_TRUE(std::regex_match(r.headers["User-Agent"], std::regex(R"(GAI\+\+/1\.0 \(U; Linux [^;()]+; x86_64\))")))
            << r.headers["User-Agent"];
        EXPECT_EQ(r.headers["Connection"], "keep-alive");
        EXPECT_EQ(r.headers["Content-Type"], "application/x-www-form-urlencoded; charset=UTF-8");
        // One batch at a time, in queue order: the body is the url, then qt and z.
        EXPECT_EQ(r.body.rfind(queued[i].url + "&qt=", 0), 0u) << r.body;
        ExpectValidBody(r.body);
    }
    EXPECT_EQ(client.dispatcher->Passes(), 1);
}

// A refused batch goes back behind the hits still queued (new, larger ids)
// with the timestamps it was built with, and ends the pass.
TEST(AnalyticsDispatcher, ARefusedPostPutsTheHitBackWithItsTimestamp)
{
    testsupport::TempDir dir;
    Collector collector(dir);
    collector.Answer(500);
    Client client(dir, Options(collector.Url()));
    client.Views(13);
    const auto before = client.store.FetchStoredHits(13, false);
    client.dispatcher->RequestDispatch();
    ASSERT_TRUE(collector.WaitForRequests(10));
    ASSERT_TRUE(analyticstest::WaitFor([&] { return client.store.CountHits() == 13; }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(collector.Requests().size(), 10u); // the pass ended with the refused batch
    platform::SqliteDatabase db;
    ASSERT_TRUE(db.Open((dir / "DJ.gai").string()));
    std::vector<std::pair<int64_t, std::string>> rows;
    std::map<std::string, double> stamps;
    db.Run("SELECT id, url, timestamp FROM hits ORDER BY id", {}, [&](const platform::SqlRow& row) {
        rows.emplace_back(platform::SqlInteger(row, 0), platform::SqlText(row, 1));
        stamps[platform::SqlText(row, 1)] = platform::SqlReal(row, 2);
    });
    ASSERT_EQ(rows.size(), 13u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rows[i].second, before[10 + i].url); // never posted, still first
    for (size_t i = 3; i < 13; ++i)
        EXPECT_GT(rows[i].first, 13);
    for (const GAI::Hit& hit : before)
        EXPECT_EQ(stamps[hit.url], hit.timestamp) << hit.url;
    // Once the collector takes them they all go, with longer queue times.
    collector.Answer(200);
    client.dispatcher->RequestDispatch();
    ASSERT_TRUE(collector.WaitForRequests(23));
    ASSERT_TRUE(analyticstest::WaitFor([&] { return client.store.CountHits() == 0; }, std::chrono::seconds(5)));
}

TEST(AnalyticsDispatcher, TwoRequestsInOneCycleMakeOnePass)
{
    testsupport::TempDir dir;
    Collector collector(dir);
    Client client(dir, Options(collector.Url()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.dispatcher->RequestDispatch();
    client.dispatcher->RequestDispatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(client.dispatcher->Passes(), 1);
}

TEST(AnalyticsDispatcher, OptedOutHitsAreNeverStoredAndEarlierOnesStillGo)
{
    testsupport::TempDir dir;
    Collector collector(dir);
    Client client(dir, Options(collector.Url()));
    client.Views(2);
    client.dispatcher->SetOptOut(true);
    client.Views(5); // answered true, dropped
    EXPECT_EQ(client.store.CountHits(), 2);
    client.dispatcher->RequestDispatch();
    ASSERT_TRUE(collector.WaitForRequests(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(collector.Requests().size(), 2u);
    client.dispatcher->SetOptOut(false);
    client.Views(1);
    EXPECT_EQ(client.store.CountHits(), 1);
}

// One batch of 10 leaves the store at a time; hits still waiting for their
// answer when the dispatcher goes are back in the store.
TEST(AnalyticsDispatcher, OneBatchInFlightAndItsHitsGoBackAtShutdown)
{
    testsupport::TempDir dir;
    Collector collector(dir);
    collector.Answer(200, 8.0); // answers too late
    {
        Client client(dir, Options(collector.Url()));
        client.Views(25);
        client.dispatcher->RequestDispatch();
        ASSERT_TRUE(analyticstest::WaitFor([&] { return client.store.CountHits() == 15; }, std::chrono::seconds(5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(client.store.CountHits(), 15);
        client.tracker->Deactivate();
        client.tracker.reset();
        const auto start = std::chrono::steady_clock::now();
        client.dispatcher.reset(); // at once, not after the collector's 8 s
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_FALSE(client.store.IsOpen());
    }
    GAI::DataStoreSqlite store((dir / "DJ.gai").string());
    ASSERT_TRUE(store.Open());
    EXPECT_EQ(store.CountHits(), 25);
}

// The queue time never goes below 0 (a clock set back) and keeps whole
// milliseconds beyond the 49.7 days of a 32-bit count; z stays in 0..32767.
TEST(AnalyticsDispatcher, PayloadQueueTimes)
{
    std::minstd_rand random(7);
    GAI::Hit hit;
    hit.url = "t=appview&v=1";
    struct Case {
        double timestamp, now;
        const char* qt;
    };
    for (const Case& c : {Case{1.7e12, 1.7e12 + 1234.9, "1234"}, Case{1.7e12 + 5000, 1.7e12, "0"},
                          Case{1.7e12, 1.7e12 + 50.0 * 86400000.0, "4320000000"}}) {
        hit.timestamp = c.timestamp;
        const std::string body = GAI::BuildPayload(hit, c.now, random);
        EXPECT_EQ(body.rfind(std::string("t=appview&v=1&qt=") + c.qt + "&z=", 0), 0u) << body;
        EXPECT_LE(std::atoi(body.substr(body.rfind("&z=") + 3).c_str()), 32767);
    }
}

TEST(AnalyticsDispatcher, NothingIsSentToAnEndpointThatIsNoWebUrl)
{
    testsupport::TempDir dir;
    for (const char* endpoint : {"ftp://127.0.0.1/collect", "127.0.0.1:80", ""}) {
        Client client(dir, Options(endpoint));
        client.Views(1);
        client.dispatcher->RequestDispatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_GE(client.store.CountHits(), 1) << endpoint;
        client.tracker->Deactivate();
        client.store.ClearHits();
    }
}

namespace {

// A self-signed certificate for "localhost" (no address in it), made by
// openssl.
bool MakeCertificate(const std::filesystem::path& dir, const std::string& name)
{
    return testsupport::RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                    (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days",
                                    "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"})
               .status == 0;
}

} // namespace

// https: the collector's certificate is checked against the CA setting and
// its name against the endpoint's host; a failed check sends nothing and
// keeps the hits queued.
TEST(AnalyticsDispatcher, HttpsPostsOnlyToACertifiedHost)
{
    REQUIRE_TOOL("openssl");
    testsupport::TempDir dir;
    ASSERT_TRUE(MakeCertificate(dir.Path(), "collector"));
    ASSERT_TRUE(MakeCertificate(dir.Path(), "stranger"));
    Collector collector(dir, (dir / "collector.pem").string(), (dir / "collector.key").string());
    ASSERT_GT(collector.Port(), 0);
    struct Case {
        std::string endpoint, ca;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {collector.Url("https", "localhost"), (dir / "stranger.pem").string(), false}, // unknown authority
        {collector.Url("https", "127.0.0.1"), (dir / "collector.pem").string(), false}, // another host name
        {collector.Url("https", "localhost"), "", false},                               // the system's authorities
        {collector.Url("https", "localhost"), (dir / "collector.pem").string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint + " " + c.ca);
        testsupport::TempDir storeDir;
        GAI::DispatchOptions options = Options(c.endpoint);
        options.caFile = c.ca;
        Client client(storeDir, options);
        client.Views(3);
        client.dispatcher->RequestDispatch();
        if (c.delivered) {
            ASSERT_TRUE(collector.WaitForRequests(3));
            ASSERT_TRUE(analyticstest::WaitFor([&] { return client.store.CountHits() == 0; }, std::chrono::seconds(5)));
            ExpectValidBody(Parse(collector.Requests()[0]).body);
        } else {
            // The pass runs within one cycle; its refused posts come back
            // (reading the system's authorities can take seconds on a busy
            // machine, so the wait is for the posts' ends, not a fixed time).
            ASSERT_TRUE(analyticstest::WaitFor([&] { return client.dispatcher->Passes() == 1; }, std::chrono::seconds(5)));
            EXPECT_TRUE(analyticstest::WaitFor([&] { return client.dispatcher->Settled() == 3; }, std::chrono::seconds(30)));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(client.store.CountHits(), 3);
            EXPECT_TRUE(collector.Requests().empty());
        }
        client.tracker->Deactivate();
    }
}
