// The tracker's hits: their url texts, parameter by parameter.
#include "online/analytics/Tracker.h"
#include "tests/online/analytics/AnalyticsTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

namespace {

// Keeps the hits in the order the tracker hands them over, whatever it answers. A tracker sends a
// closing hit from its destructor, so a store must be declared before the tracker that uses it.
struct RecordingStore : GAI::HitStore {
    std::vector<GAI::Hit> hits;
    bool answer = true;
    bool PutHit(const GAI::Hit& hit) override
    {
        hits.push_back(hit);
        return answer;
    }
};

const std::string kVersionText = "Version 1.2.1 (10201000)";
const std::string kClient = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The tracker gets a plain pointer to the store and does not own it, so the store has to outlive
// the returned object.
std::unique_ptr<GAI::TrackerImpl> MakeTracker(RecordingStore& store)
{
    return std::make_unique<GAI::TrackerImpl>(&store, kClient, "UA-4817262-07", "Tarvex DJ zarno", kVersionText);
}

// A private X server of the given size for the screen resolution.
class PrivateDisplay {
public:
    // Without Xvfb, or when the server does not start, the constructor still finishes and leaves
    // DISPLAY alone. Callers must therefore check Up() before relying on the size.
    PrivateDisplay(int width, int height)
    {
        if (!testsupport::HaveTool("Xvfb"))
            return;
        std::vector<std::string> env;
        // environ ends with a null pointer, which stops the loop.
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        m_server = testsupport::StartPrivateXServer(std::to_string(width) + "x" + std::to_string(height) + "x24", env);
        if (m_server.pid > 0)
            m_environment.Set("DISPLAY", m_server.display);
    }
    // This also runs for a display that never came up, so the call has to accept the pid of a
    // server that was not started.
    ~PrivateDisplay() { testsupport::StopPrivateXServer(m_server.pid); }
    // A copy would stop the same server a second time.
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    bool Up() const { return m_server.pid > 0; }

private:
    testsupport::PrivateXServer m_server;
    testsupport::ScopedEnvironment m_environment;
};

} // namespace

TEST(AnalyticsTracker, FirstOfflineViewHasExactlyTheDocumentedUrl)
{
    REQUIRE_TOOL("Xvfb");
    PrivateDisplay display(1280, 800);
    ASSERT_TRUE(display.Up());
    testsupport::ScopedEnvironment environment;
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are removed to let the LANG set
    // below decide the "ul" value.
    environment.Unset("LC_ALL");
    environment.Unset("LC_MESSAGES");
    environment.Set("LANG", "en_US.UTF-8");
    RecordingStore store;
    auto tracker = MakeTracker(store);
    ASSERT_TRUE(tracker->SendViewHit("Offline"));
    ASSERT_EQ(store.hits.size(), 1u);
    // The parameters stand in alphabetical order, from "an" to "v", and their values are
    // percent-encoded: a space becomes %20, the brackets %28 and %29. The searches in the other
    // tests for texts such as "&t=event&" depend on neighbours on both sides.
    EXPECT_EQ(store.hits[0].url, "an=Tarvex%20DJ%20zarno&av=Version%201.2.1%20%2810201000%29&cd=Offline&cid=" + kClient +
                                     "&sc=start&sr=1280x800&t=appview&tid=UA-4817262-07&ul=en-US&v=1");
    EXPECT_EQ(store.hits[0].version, "1");
    // Full epoch milliseconds, not a 32-bit count.
    EXPECT_GT(store.hits[0].timestamp, 1.6e12);
    // Only the first hit of a tracker opens the session, so the second carries no "sc".
    ASSERT_TRUE(tracker->SendViewHit("Offline"));
    EXPECT_EQ(store.hits[1].url.find("sc="), std::string::npos) << store.hits[1].url;
}

TEST(AnalyticsTracker, EventsTimingsAndTransactions)
{
    RecordingStore store;
    auto tracker = MakeTracker(store);
    // The value is passed by pointer so that "no value" and 0 stay distinct. A null pointer and -1
    // both leave "ev" out, while 0 is sent as "ev=0".
    const int32_t none = -1, zero = 0;
    struct Case {
        const char* label;
        const int32_t* value;
        std::vector<std::string> present, absent;
    };
    // An empty label still produces "el=" with nothing behind it; only the value can make its
    // parameter disappear.
    for (const Case& c : {Case{"", &none, {"&el=&"}, {"ev="}}, Case{"x y", &zero, {"&el=x%20y&", "&ev=0&"}, {}},
                          Case{"a/b", nullptr, {"&el=a%2Fb&"}, {"ev="}}}) {
        ASSERT_TRUE(tracker->SendEventHit("Library", "On Exit", c.label, c.value));
        const std::string& url = store.hits.back().url;
        EXPECT_NE(url.find("ec=Library&"), std::string::npos) << url;
        EXPECT_NE(url.find("&t=event&"), std::string::npos) << url;
        for (const auto& p : c.present)
            EXPECT_NE(url.find(p), std::string::npos) << url;
        for (const auto& a : c.absent)
            EXPECT_EQ(url.find(a), std::string::npos) << url;
    }
    // The fraction is cut, not rounded: 1234.9 becomes 1234.
    ASSERT_TRUE(tracker->SendTimingHit("load", 1234.9, "songs", "all"));
    EXPECT_NE(store.hits.back().url.find("&utt=1234&"), std::string::npos) << store.hits.back().url;

    const size_t before = store.hits.size();
    GAI::Transaction transaction{"T1", "shop", {{"c1", "one", "cat", 2.7, 3}, {"c2", "two", "cat", 1.0, 1}}};
    ASSERT_TRUE(tracker->SendTransactionHit(&transaction));
    // One hit for the transaction itself and one for each of its two items. They are linked by the
    // transaction's id, which each item repeats as "ti".
    ASSERT_EQ(store.hits.size(), before + 3);
    EXPECT_NE(store.hits[before].url.find("t=transaction"), std::string::npos);
    for (size_t i = before + 1; i < before + 3; ++i) {
        EXPECT_NE(store.hits[i].url.find("&t=item&"), std::string::npos) << store.hits[i].url;
        EXPECT_NE(store.hits[i].url.find("&ti=T1&"), std::string::npos) << store.hits[i].url;
    }
    // The price is cut to a whole number as well, so 2.7 is sent as 2.
    EXPECT_NE(store.hits[before + 1].url.find("&ip=2&"), std::string::npos) << store.hits[before + 1].url;
    // A null transaction and an empty screen name are refused with false.
    EXPECT_FALSE(tracker->SendTransactionHit(nullptr));
    EXPECT_FALSE(tracker->SendViewHit(""));
}

TEST(AnalyticsTracker, IdentityFreezesAtTheFirstHitAndTheSessionCloses)
{
    RecordingStore store;
    auto tracker = MakeTracker(store);
    tracker->SetAppName("Other");
    EXPECT_EQ(tracker->GetAppName(), "Other"); // before the first hit it may change
    ASSERT_TRUE(tracker->SendViewHit("Horizontal"));
    // From the first hit on, the name, version and client id are fixed and these setters are
    // ignored without an error. The campaign is not part of that identity, so it still shows up in
    // the next hit.
    tracker->SetAppName("Third");
    tracker->SetAppVersion("9");
    tracker->SetClientId("someone-else");
    tracker->SetCampaign("spring");
    EXPECT_EQ(tracker->GetAppName(), "Other");
    EXPECT_EQ(tracker->GetClientId(), kClient);
    ASSERT_TRUE(tracker->SendViewHit("Horizontal"));
    EXPECT_NE(store.hits.back().url.find("an=Other&"), std::string::npos);
    EXPECT_NE(store.hits.back().url.find("&cn=spring&"), std::string::npos);
    tracker->SetAnonymizeIp(true);
    EXPECT_TRUE(tracker->GetAnonymizeIp());
    tracker->SetAnonymizeIp(false);
    EXPECT_FALSE(tracker->GetAnonymizeIp());
    // Destroying an active tracker sends a last view named "exit" with "sc=end", which closes the
    // session that "sc=start" opened.
    tracker.reset();
    EXPECT_NE(store.hits.back().url.find("cd=exit&"), std::string::npos);
    EXPECT_NE(store.hits.back().url.find("&sc=end&"), std::string::npos);

    // An inactive tracker sends nothing, not even the closing hit.
    RecordingStore quiet;
    auto inactive = MakeTracker(quiet);
    inactive->Deactivate();
    EXPECT_FALSE(inactive->SendViewHit("Offline"));
    inactive.reset();
    EXPECT_TRUE(quiet.hits.empty());
}

TEST(AnalyticsTracker, LanguageFromTheLocaleVariables)
{
    struct Case {
        const char *all, *messages, *lang, *expected;
    };
    // The first non-empty variable wins, in the order LC_ALL, LC_MESSAGES, LANG. What follows "."
    // or "@" is dropped and "_" becomes "-", so de_AT@euro gives de-AT. A bare language such as pt
    // stays as it is. "C", nothing at all, or characters that do not belong in a language tag give
    // en-US.
    for (const Case& c : {Case{"", "", "en_US.UTF-8", "en-US"}, Case{"de_AT@euro", "", "en_US", "de-AT"},
                          Case{"", "fr_CA.UTF-8", "en_US", "fr-CA"}, Case{"", "", "C", "en-US"},
                          Case{"", "", "", "en-US"}, Case{"", "", "pt", "pt"},
                          Case{"", "", "x_\"&<>%.UTF-8", "en-US"}}) {
        testsupport::ScopedEnvironment environment;
        environment.Set("LC_ALL", c.all);
        environment.Set("LC_MESSAGES", c.messages);
        environment.Set("LANG", c.lang);
        EXPECT_EQ(GAI::UserLanguageText(), c.expected) << c.all << "|" << c.messages << "|" << c.lang;
    }
}

// The client id may still be on its way from the store when the tracker is
// made: the first hit waits for it and carries it; an id set before the
// first hit replaces the one on its way.
TEST(AnalyticsTracker, AClientIdOnItsWayIsWaitedForByTheFirstHit)
{
    RecordingStore store;
    std::promise<std::string> promise;
    GAI::TrackerImpl tracker(&store, promise.get_future().share(), "UA-4817262-07", "Tarvex DJ zarno", kVersionText);
    // The id arrives 50 ms later from another thread, so a hit sent at once has to block until
    // then.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        promise.set_value(kClient);
    });
    EXPECT_TRUE(tracker.SendViewHit("Offline"));
    // The join stands before the first ASSERT, because a failed ASSERT leaves the function and
    // destroying a thread that is still joinable ends the program.
    later.join();
    ASSERT_EQ(store.hits.size(), 1u);
    EXPECT_NE(store.hits[0].url.find("&cid=" + kClient + "&"), std::string::npos) << store.hits[0].url;
    EXPECT_EQ(tracker.GetClientId(), kClient);
    tracker.Deactivate();

    // This promise is never fulfilled, so a tracker that still waited for it would hang the test.
    // It is declared before the tracker and so outlives it; destroyed earlier, it would end the
    // wait with a broken promise.
    std::promise<std::string> never;
    GAI::TrackerImpl replaced(&store, never.get_future().share(), "UA-4817262-07", "Tarvex DJ zarno", kVersionText);
    replaced.SetClientId("b1c2");
    EXPECT_EQ(replaced.GetClientId(), "b1c2");
    EXPECT_TRUE(replaced.SendViewHit("Offline"));
    // One hit from each of the two trackers, as they share the store.
    ASSERT_EQ(store.hits.size(), 2u);
    EXPECT_NE(store.hits[1].url.find("&cid=b1c2&"), std::string::npos) << store.hits[1].url;
    replaced.Deactivate();
}
