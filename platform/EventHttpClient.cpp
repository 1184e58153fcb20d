#include "platform/EventHttpClient.h"

#include "platform/SharedLibrary.h"
#include "platform/Window.h"

#include <SDL.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>
#include <event2/keyvalq_struct.h>
// Only types and constants: TLS is opened on the first https connection.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/utsname.h>
#include <uuid/uuid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform {

struct EventHttpClient::Pending {
    EventHttpClient* owner = nullptr;
    uint64_t id = 0;
    evhttp_connection* connection = nullptr; // its own connection (https), else null
    std::function<void(int)> done;
};

namespace {

// libevent's TLS bufferevents and the OpenSSL calls made here. They are
// opened on the first https connection (on the thread that runs the
// loop), so a program that posts nothing over TLS never loads OpenSSL.
#define TLS_ENTRY_POINTS(X)                                                                                        \
    X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_set_verify) X(SSL_CTX_set_default_verify_paths)  \
    X(SSL_CTX_load_verify_locations) X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_set_hostflags) X(SSL_set1_host)      \
    X(bufferevent_openssl_socket_new) X(bufferevent_openssl_set_allow_dirty_shutdown)
struct TlsApi {
    TLS_ENTRY_POINTS(TARVEX_ENTRY_POINT)
    void Resolve(CSharedLibrary& library) { TLS_ENTRY_POINTS(TARVEX_RESOLVE_ENTRY_POINT) }
};
#undef TLS_ENTRY_POINTS

// Null (after one message on the standard error log) when the libraries
// cannot be opened; then no https connection is made.
const TlsApi* Tls()
{
    // libevent's TLS part brings libssl and libcrypto with it.
    static TlsApi loaded;
    static const TlsApi* api =
        OpenSharedLibrary("HTTPS client", "libevent_openssl-2.1.so.7", loaded) ? &loaded : nullptr;
    return api;
}

timeval TimevalOf(double seconds)
{
    if (!(seconds > 0.0))
        seconds = 0.0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(std::floor(seconds));
    tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    return tv;
}

void OnTimer(evutil_socket_t, short, void* arg)
{
    auto* callback = static_cast<std::function<void()>*>(arg);
    if (*callback)
        (*callback)();
}

} // namespace

EventHttpClient::EventHttpClient()
{
    // Locking in the library, so another thread may end a loop.
    static const bool threads = evthread_use_pthreads() == 0;
    (void)threads;
    m_base = event_base_new();
    if (m_base)
        m_dns = evdns_base_new(m_base, EVDNS_BASE_INITIALIZE_NAMESERVERS);
}

EventHttpClient::~EventHttpClient()
{
    // Pending requests are freed with their connections without a callback.
    for (auto& [id, pending] : m_pending)
        if (pending->connection)
            evhttp_connection_free(pending->connection);
    m_pending.clear();
    if (m_shared)
        evhttp_connection_free(m_shared);
    FreeFinishedConnections();
    // A connection's buffers stay referenced by callbacks still queued in
    // the loop (a failed TLS handshake's, say); let them run so the last
    // reference goes.
    if (m_base)
        event_base_loop(m_base, EVLOOP_NONBLOCK);
    if (m_timer)
        event_free(m_timer);
    if (m_dns)
        evdns_base_free(m_dns, 0);
    if (m_base)
        event_base_free(m_base);
    if (m_ssl)
        Tls()->SSL_CTX_free(m_ssl); // open: it made the context
}

bool EventHttpClient::SetEndpoint(const std::string& url, const std::string& caFile)
{
    evhttp_uri* uri = evhttp_uri_parse(url.c_str());
    if (!uri)
        return false;
    const char* scheme = evhttp_uri_get_scheme(uri);
    const char* host = evhttp_uri_get_host(uri);
    const char* path = evhttp_uri_get_path(uri);
    const bool secure = scheme && std::strcmp(scheme, "https") == 0;
    const bool plain = scheme && std::strcmp(scheme, "http") == 0;
    bool ok = (secure || plain) && host && *host;
    if (ok) {
        m_secure = secure;
        m_host = host;
        m_path = path && *path ? path : "/";
        m_port = evhttp_uri_get_port(uri);
        if (m_port <= 0)
            m_port = secure ? 443 : 80;
    }
    evhttp_uri_free(uri);
    if (!ok)
        return false;
    if (m_shared) {
        evhttp_connection_free(m_shared);
        m_shared = nullptr;
    }
    // The TLS context (and the trusted authorities it reads) is made with
    // the first connection, on the thread that runs the loop: reading the
    // system's certificates takes a while and is not needed before then.
    if (m_secure && !m_ssl)
        m_caFile = caFile;
    return true;
}

bool EventHttpClient::MakeTlsContext()
{
    if (m_ssl)
        return true;
    const TlsApi* tls = Tls();
    if (!tls)
        return false;
    m_ssl = tls->SSL_CTX_new(tls->TLS_client_method());
    if (!m_ssl)
        return false;
    tls->SSL_CTX_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
    const bool trusted = m_caFile.empty() ? tls->SSL_CTX_set_default_verify_paths(m_ssl) == 1
                                          : tls->SSL_CTX_load_verify_locations(m_ssl, m_caFile.c_str(), nullptr) == 1;
    // Without a trusted authority every certificate is refused, so nothing
    // is sent.
    (void)trusted;
    return true;
}

bool EventHttpClient::SetTimer(double seconds, std::function<void()> callback)
{
    if (!m_base)
        return false;
    if (m_timer)
        event_free(m_timer);
    m_timerCallback = std::move(callback);
    m_timer = event_new(m_base, -1, EV_PERSIST, OnTimer, &m_timerCallback);
    if (!m_timer)
        return false;
    const timeval tv = TimevalOf(seconds);
    return event_add(m_timer, &tv) == 0;
}

void EventHttpClient::RunFor(double seconds)
{
    if (!m_base)
        return;
    FreeFinishedConnections();
    const timeval tv = TimevalOf(seconds);
    event_base_loopexit(m_base, &tv);
    event_base_loop(m_base, 0);
    FreeFinishedConnections();
}

void EventHttpClient::Wake()
{
    if (m_base)
        event_base_loopbreak(m_base);
}

evhttp_connection* EventHttpClient::NewConnection()
{
    evhttp_connection* connection = nullptr;
    if (m_secure) {
        if (!MakeTlsContext())
            return nullptr;
        const TlsApi* tls = Tls(); // open: it made the context
        SSL* ssl = tls->SSL_new(m_ssl);
        if (!ssl)
            return nullptr;
        // The server name of the handshake (what SSL_set_tlsext_host_name does).
        tls->SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(m_host.c_str()));
        // The certificate must name the host we asked for.
        tls->SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (tls->SSL_set1_host(ssl, m_host.c_str()) != 1) {
            tls->SSL_free(ssl);
            return nullptr;
        }
        bufferevent* bev = tls->bufferevent_openssl_socket_new(m_base, -1, ssl, BUFFEREVENT_SSL_CONNECTING,
                                                               BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
        if (!bev) {
            tls->SSL_free(ssl);
            return nullptr;
        }
        tls->bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
        connection = evhttp_connection_base_bufferevent_new(m_base, m_dns, bev, m_host.c_str(),
                                                           static_cast<unsigned short>(m_port));
    } else {
        connection = evhttp_connection_base_new(m_base, m_dns, m_host.c_str(), static_cast<unsigned short>(m_port));
    }
    if (connection) {
        evhttp_connection_set_timeout(connection, kTimeoutSeconds);
        evhttp_connection_set_retries(connection, 0);
        // The answer is read whole into memory: a peer that claims or sends
        // more than the limits fails the post, and reading stops there.
        evhttp_connection_set_max_headers_size(connection, kMaxAnswerHeaderBytes);
        evhttp_connection_set_max_body_size(connection, kMaxAnswerBodyBytes);
    }
    return connection;
}

bool EventHttpClient::Post(const HttpHeaders& headers, const std::string& body, std::function<void(int)> done)
{
    if (!m_base || m_host.empty())
        return false;
    evhttp_connection* connection = nullptr;
    if (m_secure) {
        connection = NewConnection(); // a TLS session per post: its bufferevent cannot reconnect
    } else {
        if (!m_shared)
            m_shared = NewConnection();
        connection = m_shared;
    }
    if (!connection)
        return false;
    auto pending = std::make_unique<Pending>();
    pending->owner = this;
    pending->id = m_nextId++;
    pending->connection = m_secure ? connection : nullptr;
    pending->done = std::move(done);
    evhttp_request* request = evhttp_request_new(
        [](evhttp_request* req, void* arg) {
            auto* p = static_cast<Pending*>(arg);
            p->owner->Completed(p, req ? evhttp_request_get_response_code(req) : 0);
        },
        pending.get());
    if (!request) {
        if (m_secure)
            evhttp_connection_free(connection);
        return false;
    }
    evkeyvalq* output = evhttp_request_get_output_headers(request);
    for (const auto& [name, value] : headers)
        evhttp_add_header(output, name.c_str(), value.c_str());
    evbuffer_add(evhttp_request_get_output_buffer(request), body.data(), body.size());
    Pending* raw = pending.get();
    m_pending.emplace(raw->id, std::move(pending));
    if (evhttp_make_request(connection, request, EVHTTP_REQ_POST, m_path.c_str()) != 0) {
        // The request was freed by the library.
        m_pending.erase(raw->id);
        if (m_secure)
            evhttp_connection_free(connection);
        return false;
    }
    return true;
}

void EventHttpClient::Completed(Pending* pending, int status)
{
    auto found = m_pending.find(pending->id);
    if (found == m_pending.end())
        return;
    std::unique_ptr<Pending> owned = std::move(found->second);
    m_pending.erase(found);
    if (owned->connection)
        m_finished.push_back(owned->connection); // freed outside its own callback
    if (owned->done)
        owned->done(status);
}

void EventHttpClient::FreeFinishedConnections()
{
    for (evhttp_connection* connection : m_finished)
        evhttp_connection_free(connection);
    m_finished.clear();
}

std::string OperatingSystemRelease()
{
    utsname name{};
    return uname(&name) == 0 ? std::string(name.release) : std::string();
}

std::string MachineName()
{
    utsname name{};
    return uname(&name) == 0 ? std::string(name.machine) : std::string();
}

std::string NewUuidText()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37] = {};
    uuid_unparse_lower(id, text);
    return text;
}

bool DesktopSize(int& width, int& height)
{
    // The size the window's opening asked of the display server, without
    // waiting for the window.
    int32_t askedWidth = 0, askedHeight = 0;
    if (Window::AskDisplayServerForDesktopSize(askedWidth, askedHeight)) {
        width = askedWidth;
        height = askedHeight;
        return true;
    }
    Window::AwaitOpening();
    const bool wasInit = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!wasInit && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return false; // no display to ask
    if (!wasInit && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_DisplayMode mode{};
    const bool ok = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0;
    if (ok) {
        width = mode.w;
        height = mode.h;
    }
    if (!wasInit)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}

} // namespace platform
