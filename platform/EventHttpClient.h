#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One event loop with a persistent timer and an HTTP client that posts to
// one endpoint, given as a URL: "http://host[:port]/path" talks plain HTTP,
// "https://host[:port]/path" talks TLS with the peer's certificate checked
// against the trusted authorities (a CA file, or the system's store when
// none is given) and its host name checked against the URL's host.
//
// Threads: made on one thread, then used by exactly one thread at a time
// (the thread that runs the loop), except Wake, which any thread may call;
// the destructor runs when the loop no longer runs. Completion callbacks run inside RunFor.
struct event_base;
struct evdns_base;
struct event;
struct evhttp_connection;
struct ssl_ctx_st;

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class EventHttpClient {
public:
    EventHttpClient();
    ~EventHttpClient();
    EventHttpClient(const EventHttpClient&) = delete;
    EventHttpClient& operator=(const EventHttpClient&) = delete;

    // False when the loop could not be made.
    bool Valid() const { return m_base != nullptr; }

    // Chooses the endpoint; false for a URL that is neither http:// nor
    // https:// with a host (nothing is connected yet: connections are made
    // by the posts). `caFile` is used for https only.
    bool SetEndpoint(const std::string& url, const std::string& caFile);
    const std::string& Host() const { return m_host; }
    const std::string& Path() const { return m_path; }
    bool Secure() const { return m_secure; }

    // A persistent timer: `callback` every `seconds`, run inside RunFor.
    bool SetTimer(double seconds, std::function<void()> callback);

    // Runs the loop for `seconds` of wall time: timers and network events
    // are handled as they come.
    void RunFor(double seconds);
    // Ends the RunFor under way now (any thread).
    void Wake();

    // Posts `body` to the endpoint's path with `headers`. `done` runs inside
    // a later RunFor with the response status (0 when none came: no
    // connection, a refused certificate, a time-out, an answer over the
    // limits below). False (and `done` is
    // never called) when the request could not be made.
    bool Post(const HttpHeaders& headers, const std::string& body, std::function<void(int status)> done);

    // Posts made and not yet completed.
    size_t PendingPosts() const { return m_pending.size(); }

    // Seconds a connection may stay silent before its post fails.
    static constexpr int kTimeoutSeconds = 20;
    // The largest answer a post reads (its header lines, its body); a
    // larger one fails the post (status 0) and is not read further.
    static constexpr long kMaxAnswerHeaderBytes = 64 * 1024;
    static constexpr long kMaxAnswerBodyBytes = 64 * 1024;

    struct Pending;

private:
    evhttp_connection* NewConnection();
    bool MakeTlsContext();
    void Completed(Pending* pending, int status);
    void FreeFinishedConnections();

    ::event_base* m_base = nullptr;
    ::evdns_base* m_dns = nullptr;
    ::event* m_timer = nullptr;
    std::function<void()> m_timerCallback;
    ::ssl_ctx_st* m_ssl = nullptr;
    std::string m_caFile; // https: the trusted authorities (empty: the system's)
    ::evhttp_connection* m_shared = nullptr; // plain HTTP: one keep-alive connection
    std::vector<::evhttp_connection*> m_finished;
    std::map<uint64_t, std::unique_ptr<Pending>> m_pending;
    uint64_t m_nextId = 1;
    bool m_secure = false;
    std::string m_host, m_path;
    int m_port = 0;
};

// The kernel's release ("6.1.0-18-amd64") and machine ("x86_64") names.
std::string OperatingSystemRelease();
std::string MachineName();

// A new random UUID in its 36-character lower-case text form.
std::string NewUuidText();

// The size of the first display in pixels; false when no display can be
// asked (no X server).
bool DesktopSize(int& width, int& height);

} // namespace platform
