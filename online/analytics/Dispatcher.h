#pragma once

#include "online/analytics/DataStore.h"
#include "online/analytics/Hit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace platform {
class EventHttpClient;
}

namespace GAI {

// Where and how hits are sent, and how long the queue may grow.
struct DispatchOptions {
    std::string endpoint = "https://www.google-analytics.com/collect"; // http:// only when it says so
    std::string caFile;                                               // https: trusted authorities (empty: system's)
    int64_t maxQueuedHits = 10000;
    double maxHitAgeMs = 4.0 * 3600.0 * 1000.0; // the collector takes no older hit
    bool diagnostics = false;                   // status lines on standard error, no payload
};

// Posts hits over HTTP(S) with the product's User-Agent.
class HttpPoster {
public:
    explicit HttpPoster(platform::EventHttpClient& client) : m_client(client) {}
    void SetUserAgent(const std::string& product, const std::string& version);
    const std::string& GetUserAgent() const { return m_userAgent; }
    // The endpoint URL (http:// or https://); false for any other.
    bool Connect(const std::string& endpoint, const std::string& caFile);
    // Posts `body` to the endpoint's path with the four headers; `done`
    // gets true for a 200 answer. False when the post could not be made.
    bool Post(const std::string& body, std::function<void(bool ok, int status)> done);

private:
    platform::EventHttpClient& m_client;
    std::string m_userAgent;
};

// " (U; Linux 6.1.0; x86_64)"
std::string UserAgentComment();
std::string OsVersionText();
// The hit's url, "&qt=" the queue time in milliseconds (never below 0) and
// "&z=" a number 0..32767 from `random`.
std::string BuildPayload(const Hit& hit, double now, std::minstd_rand& random);

// Queues hits in the store and sends them from its own thread: every 2 s it
// takes a requested pass, every `period` s it makes one by itself. A pass
// posts the queue 10 hits at a time, one batch in flight at a time; a hit
// not answered with 200 goes back to the store (with its old timestamp) and
// ends the pass. At destruction the hits in flight go back to the store.
class Dispatcher : public HitStore {
public:
    // `first` is done on the dispatcher's thread before anything else (or
    // here, before the constructor returns, when there is no thread).
    Dispatcher(DataStore* store, bool optOut, double period, const DispatchOptions& options = {},
               std::function<void()> first = {});
    ~Dispatcher() override;

    // Queues the hit unless opted out (then it is dropped and the answer is
    // still true). Reopens a closed store first.
    bool PutHit(const Hit& hit) override;
    void SetOptOut(bool optOut) { m_optOut = optOut; }
    bool OptOut() const { return m_optOut; }
    // Asks for a pass at the next wake-up (two asks in one cycle make one).
    void RequestDispatch();
    // Passes started so far (tests).
    int Passes() const { return m_passes; }
    // Hits whose post has ended, delivered or back in the queue (tests).
    int Settled() const { return m_settled; }
    const std::string& UserAgent() const;

    static constexpr int kBatch = 10;
    static constexpr double kWakeSeconds = 2.0;

private:
    // False when no worker thread could be started.
    bool StartWorker(std::function<void()>& first);
    void RunLoop();
    void DispatchStoredHits();
    void PostNextBatch();
    void OnHitPosted(uint64_t id, bool ok, int status);

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_request{false};
    std::atomic<bool> m_optOut;
    std::atomic<int> m_passes{0};
    std::atomic<int> m_settled{0};
    double m_period;
    DispatchOptions m_options;
    DataStore* m_store;
    std::unique_ptr<platform::EventHttpClient> m_client;
    std::unique_ptr<HttpPoster> m_poster;
    bool m_connected = false;
    // Worker thread only.
    std::map<uint64_t, Hit> m_inFlight;
    uint64_t m_nextId = 1;
    bool m_batchFailed = false;
    std::minstd_rand m_random;
    std::thread m_thread;
};

} // namespace GAI
