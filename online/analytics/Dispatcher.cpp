/*
 * Moves hits from the store to the collector on one worker thread. PutHit only writes to the
 * store; a timer, or a request seen by RunLoop, starts DispatchStoredHits, which trims the queue
 * and lets PostNextBatch take hits out and post them. OnHitPosted settles each answer and, once a
 * whole batch is delivered, fetches the next. Between fetch and answer a hit lives only in memory,
 * so a path that does not deliver it must put it back.
 */
#include "online/analytics/Dispatcher.h"

#include "platform/EventHttpClient.h"
#include "platform/ThreadLocale.h"

#include <cstdio>

namespace GAI {

void HttpPoster::SetUserAgent(const std::string& product, const std::string& version)
{
    m_userAgent = product + "/" + version + UserAgentComment();
}

bool HttpPoster::Connect(const std::string& endpoint, const std::string& caFile)
{
    return m_client.SetEndpoint(endpoint, caFile);
}

bool HttpPoster::Post(const std::string& body, std::function<void(bool, int)> done)
{
    const platform::HttpHeaders headers = {
        {"Host", m_client.Host()},
        {"User-Agent", m_userAgent},
        {"Connection", "keep-alive"},
        {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
    };
    // Only 200 counts as delivered; another 2xx answer such as 204 reports false.
    return m_client.Post(headers, body, [done = std::move(done)](int status) { done(status == 200, status); });
}

std::string OsVersionText() { return "Linux " + platform::OperatingSystemRelease() + "; " + platform::MachineName(); }

std::string UserAgentComment() { return " (U; " + OsVersionText() + ")"; }

std::string BuildPayload(const Hit& hit, double now, std::minstd_rand& random)
{
    double queued = now - hit.timestamp;
    // The negated test catches NaN as well as a clock set back since the hit was built. A hit
    // built at 1000 and sent at 4500 gets qt=3500.
    if (!(queued > 0.0))
        queued = 0.0;
    const long long qt = queued < 9e15 ? static_cast<long long>(queued) : 0;
    const unsigned z = static_cast<unsigned>(random() % 32768u);
    return hit.url + "&qt=" + std::to_string(qt) + "&z=" + std::to_string(z);
}

Dispatcher::Dispatcher(DataStore* store, bool optOut, double period, const DispatchOptions& options,
                       std::function<void()> first)
    : m_optOut(optOut), m_period(period), m_options(options), m_store(store),
      m_random(static_cast<std::minstd_rand::result_type>(NowMilliseconds()) | 1u)
{
    // StartWorker moves `first` into the thread only on its way to success, so after a false
    // answer it is still here to be run.
    if (!StartWorker(first) && first)
        first();
}

bool Dispatcher::StartWorker(std::function<void()>& first)
{
    m_client = std::make_unique<platform::EventHttpClient>();
    if (!m_client->Valid())
        return false;
    m_poster = std::make_unique<HttpPoster>(*m_client);
    m_poster->SetUserAgent("GAI++", "1.0");
    if (!m_client->SetTimer(m_period, [this] { DispatchStoredHits(); }))
        return false;
    m_connected = m_poster->Connect(m_options.endpoint, m_options.caFile);
    if (!m_connected && m_options.diagnostics)
        std::fprintf(stderr, "Analytics: the endpoint is not an http:// or https:// URL; nothing is sent\n");
    m_thread = std::thread([this, first = std::move(first)] {
        platform::UseClassicLocaleOnThisThread();
        if (first)
            first();
        RunLoop();
    });
    return true;
}

Dispatcher::~Dispatcher()
{
    // The flags are set before the wake-up, so the loop ends once RunFor returns. Only after the
    // join may this thread touch m_inFlight, which belongs to the worker.
    m_running = false;
    m_cancel = true;
    if (m_thread.joinable()) {
        m_client->Wake(); // no waiting out the rest of the cycle
        m_thread.join();
    }
    // Posts still waiting for an answer: their hits go back to the queue.
    if (m_store && !m_inFlight.empty()) {
        std::vector<Hit> back;
        for (auto& [id, hit] : m_inFlight)
            back.push_back(std::move(hit));
        m_inFlight.clear();
        m_store->AddStoredHits(back);
    }
    // The poster holds a reference to the client, so it goes first.
    m_poster.reset();
    m_client.reset();
    if (m_store)
        m_store->Close();
}

const std::string& Dispatcher::UserAgent() const
{
    static const std::string none;
    return m_poster ? m_poster->GetUserAgent() : none;
}

bool Dispatcher::PutHit(const Hit& hit)
{
    if (m_optOut)
        return true;
    if (!m_store)
        return false;
    if (!m_store->IsOpen())
        m_store->Open();
    return m_store->AddStoredHit(hit);
}

void Dispatcher::RequestDispatch()
{
    m_cancel = false;
    m_request = true;
}

void Dispatcher::RunLoop()
{
    while (m_running) {
        // Reads and clears the flag in one atomic step, so a request made while the pass is being
        // started is kept for the next turn.
        if (m_request.exchange(false))
            DispatchStoredHits();
        // Waits inside the loop: posts complete, and the next batch goes out,
        // as fast as the network answers.
        m_client->RunFor(kWakeSeconds);
    }
}

void Dispatcher::DispatchStoredHits()
{
    if (!m_inFlight.empty() || !m_store)
        return; // a pass is under way; at most one batch in flight
    m_cancel = false;
    ++m_passes;
    // Trimming comes before the connection check, so the queue stays bounded even when nothing can
    // be sent.
    m_store->TrimHits(m_options.maxQueuedHits, NowMilliseconds() - m_options.maxHitAgeMs);
    if (m_connected)
        PostNextBatch();
}

void Dispatcher::PostNextBatch()
{
    m_batchFailed = false;
    std::vector<Hit> batch = m_store->FetchStoredHits(kBatch, true);
    if (batch.empty())
        return;
    if (m_cancel || !m_running) {
        m_store->AddStoredHits(batch);
        return;
    }
    std::vector<Hit> unsent;
    for (Hit& hit : batch) {
        const uint64_t id = m_nextId++;
        const std::string body = BuildPayload(hit, NowMilliseconds(), m_random);
        // Registered before Post, so the completion finds its hit by id. The map gets a copy,
        // because a refused post still needs `hit` for the unsent list.
        m_inFlight.emplace(id, hit);
        if (!m_poster->Post(body, [this, id](bool ok, int status) { OnHitPosted(id, ok, status); })) {
            m_inFlight.erase(id);
            unsent.push_back(std::move(hit));
        }
    }
    if (!unsent.empty()) {
        m_batchFailed = true;
        m_store->AddStoredHits(unsent);
        m_settled += static_cast<int>(unsent.size());
    }
}

void Dispatcher::OnHitPosted(uint64_t id, bool ok, int status)
{
    auto found = m_inFlight.find(id);
    if (found == m_inFlight.end())
        return;
    if (m_options.diagnostics) {
        if (ok)
            std::fprintf(stderr, "Analytics: 200 OK\n");
        else
            std::fprintf(stderr, "Analytics: %d Error\n", status);
    }
    if (!ok) {
        // Back to the end of the queue with the time it was built.
        m_store->AddStoredHit(found->second);
        // Ends the pass with this batch. Otherwise the hit just put back could be fetched and
        // posted again at once, over and over while the server fails.
        m_batchFailed = true;
    }
    m_inFlight.erase(found);
    ++m_settled;
    // The last answer of a batch starts the next one: 25 queued hits go out as 10, 10 and 5, then
    // an empty fetch ends the pass.
    if (m_inFlight.empty() && !m_batchFailed && !m_cancel && m_running)
        PostNextBatch();
}

} // namespace GAI
