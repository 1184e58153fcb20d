#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One blocking HTTP POST through libcurl: the body goes as it is (no
// content type is added), the whole answer is collected, and the exchange
// is bounded in time and size. libcurl is opened on the first post, so a
// program that never posts does not load it; when it cannot be opened,
// every post fails and one message goes to the standard error log. TLS is used when, and only when, the scheme
// is "https"; then the peer's certificate is checked against the trusted
// authorities (the CA file when one is given, else the system's store) and
// its name against the host. Verification is never turned off. Redirects
// are not followed; a proxy from the environment is used except for the
// loopback addresses.
//
// Threads: any thread but the audio thread; each call is independent (no
// state is kept between calls besides libcurl's one-time global set-up).
namespace platform {

struct HttpsPostTarget {
    std::string scheme = "https"; // "https" or "http"; anything else is refused
    std::string host;             // a name or an address, no user part, no slash
    uint16_t port = 443;
    std::string path = "/";       // starts with '/'
    std::string caFile;           // empty: the system's trusted authorities
    std::string userAgent;
    std::vector<std::string> headers; // "Name: value" lines added to the request
};

// The bounds of one exchange.
constexpr long kHttpsConnectTimeoutSeconds = 20;
// Fewer than this many bytes a second for kHttpsLowSpeedSeconds ends it.
constexpr long kHttpsLowSpeedBytes = 1;
constexpr long kHttpsLowSpeedSeconds = 20;
constexpr long kHttpsTotalTimeoutSeconds = 80;
// An answer body larger than this ends the exchange as too large.
constexpr size_t kMaxHttpsAnswerBytes = 1 << 20;

enum class HttpsPostOutcome {
    Answered,   // a response came: status and body are set
    Failed,     // nothing usable came: refused, unresolved, certificate or host
                // refused, timed out, or the target was not valid
    TooLarge,   // a response came whose body passed kMaxHttpsAnswerBytes
};

struct HttpsPostResult {
    HttpsPostOutcome outcome = HttpsPostOutcome::Failed;
    long status = 0;  // the HTTP status of the response
    std::string body; // the whole answer body (empty unless Answered)
};

// True when the target can be sent to: scheme "https" or "http", a host of
// letters, digits, '.', '-', '_' and ':' (an IPv6 address in brackets is
// taken as well) without control characters, and a path that starts with
// '/' without control characters, spaces, '?' or '#'.
bool IsValidHttpsTarget(const HttpsPostTarget& target);

HttpsPostResult HttpsPost(const HttpsPostTarget& target, const std::vector<uint8_t>& body);

} // namespace platform
