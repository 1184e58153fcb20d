/*
 * Sends one POST through a libcurl that is loaded at run time and gathers the answer in memory.
 * HttpsPost checks the target, gets the entry points from Curl, builds the address and header
 * list, sets the options and runs the transfer, during which libcurl hands the body to
 * CollectBody. The libcurl objects sit in unique_ptrs whose deleters go through the same entry
 * points, so an early return frees what was made so far. The result starts as Failed and is
 * changed only after the transfer has run.
 */
#include "platform/HttpsPost.h"

#include "platform/SharedLibrary.h"

// Only the types and constants of the header are used: the library itself
// is opened on the first post (below), so a program that never posts does
// not load it and its two dozen dependencies at start.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#undef CURL_DISABLE_TYPECHECK

#include <cstdio>
#include <memory>

namespace platform {
namespace {

// The library's entry points, resolved once on the first post.
#define CURL_ENTRY_POINTS(X)                                                                                       \
    X(curl_global_init) X(curl_url) X(curl_url_set) X(curl_url_cleanup) X(curl_easy_init) X(curl_easy_setopt)     \
    X(curl_easy_perform) X(curl_easy_getinfo) X(curl_easy_cleanup) X(curl_slist_append) X(curl_slist_free_all)
// One list of names both declares the members and resolves them, so a new entry point is added in
// a single place.
struct CurlApi {
    CURL_ENTRY_POINTS(TARVEX_ENTRY_POINT)
    void Resolve(CSharedLibrary& library) { CURL_ENTRY_POINTS(TARVEX_RESOLVE_ENTRY_POINT) }
};
#undef CURL_ENTRY_POINTS

// Opens libcurl and sets it up, once per process; null (with one message on
// the standard error log) when it cannot be opened or lacks an entry point.
const CurlApi* Curl()
{
    // A local static is initialized once even when several threads post at the same moment; the
    // others wait. A failure is kept as null too, so later posts fail at once without another try.
    static const CurlApi* api = [] () -> const CurlApi* {
        static CurlApi loaded;
        if (!OpenSharedLibrary("HTTPS post", "libcurl.so.4", loaded))
            return nullptr;
        if (loaded.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::fprintf(stderr, "HTTPS post: libcurl could not be set up\n");
            return nullptr;
        }
        return &loaded;
    }();
    return api;
}

// Reads unsigned bytes, so UTF-8 bytes from 0x80 up do not turn negative and count as below 0x20.
// Refusing CR and LF keeps one header from becoming two: "A: 1\r\nB: 2" stops at 0x0D.
bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Takes a bracketed address or a plain name. "[::1]" passes, while "[]" is under 3 characters and
// fails. Outside brackets '@', '/' and ':' are refused, so the host cannot bring a user part, a
// path or a port.
bool IsValidHost(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3)
            return false;
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                  c == '.'))
                return false;
        }
        return true;
    }
    for (char c : host)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return host.front() != '-' && host.front() != '.';
}

struct Collected {
    std::string body;
    bool tooLarge = false;
};

// libcurl calls this for each piece of the body. Any return other than the piece's size fails the
// transfer as a write error, so tooLarge records the real reason. With 1048000 bytes held, a piece
// of 576 still fits the limit of 1048576; one of 577 is dropped whole.
size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* collected = static_cast<Collected*>(user);
    const size_t bytes = size * count;
    if (collected->body.size() + bytes > kMaxHttpsAnswerBytes) {
        collected->tooLarge = true;
        return 0; // ends the transfer
    }
    collected->body.append(data, bytes);
    return bytes;
}

// Curl() is not null in these deleters: the objects they free are made only after it succeeded,
// and unique_ptr skips a null pointer.
struct EasyDeleter {
    void operator()(CURL* easy) const { Curl()->curl_easy_cleanup(easy); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { Curl()->curl_url_cleanup(url); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { Curl()->curl_slist_free_all(list); }
};

} // namespace

// The scheme is compared exactly, so "HTTPS" in capitals is refused. Control characters are looked
// for in each text that reaches libcurl as a path, file name or header.
bool IsValidHttpsTarget(const HttpsPostTarget& target)
{
    if (target.scheme != "https" && target.scheme != "http")
        return false;
    if (!IsValidHost(target.host) || target.port == 0)
        return false;
    if (target.path.empty() || target.path.front() != '/' || HasControlCharacter(target.path))
        return false;
    for (char c : target.path)
        if (c == ' ' || c == '?' || c == '#')
            return false;
    if (HasControlCharacter(target.caFile) || HasControlCharacter(target.userAgent))
        return false;
    for (const std::string& header : target.headers)
        if (HasControlCharacter(header) || header.find(':') == std::string::npos)
            return false;
    return true;
}

HttpsPostResult HttpsPost(const HttpsPostTarget& target, const std::vector<uint8_t>& body)
{
    HttpsPostResult result;
    if (!IsValidHttpsTarget(target))
        return result;
    const CurlApi* curl = Curl();
    if (!curl)
        return result;

    // The address is put together part by part, so no text of the target
    // can change how another part reads.
    std::unique_ptr<CURLU, UrlDeleter> url(curl->curl_url());
    if (!url)
        return result;
    const std::string port = std::to_string(target.port);
    // With flags 0 libcurl encodes nothing, so the path must come already percent-encoded.
    if (curl->curl_url_set(url.get(), CURLUPART_SCHEME, target.scheme.c_str(), 0) != CURLUE_OK ||
        curl->curl_url_set(url.get(), CURLUPART_HOST, target.host.c_str(), 0) != CURLUE_OK ||
        curl->curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        curl->curl_url_set(url.get(), CURLUPART_PATH, target.path.c_str(), 0) != CURLUE_OK)
        return result;

    // Declared after url, so it is cleaned up before the address it refers to.
    std::unique_ptr<CURL, EasyDeleter> easy(curl->curl_easy_init());
    if (!easy)
        return result;
    CURL* e = easy.get();
    std::unique_ptr<curl_slist, ListDeleter> headers;
    // curl_slist_append returns the head, which is the same pointer once the list is not empty.
    // Without release, reset would free the list it had just stored. On failure the old list stays
    // owned by headers.
    auto addHeader = [&](const std::string& line) {
        curl_slist* list = curl->curl_slist_append(headers.get(), line.c_str());
        if (list) {
            headers.release();
            headers.reset(list);
        }
        return list != nullptr;
    };
    // The body goes as it is: no form content type, no "Expect: 100-continue".
    if (!addHeader("Content-Type:") || !addHeader("Expect:"))
        return result;
    for (const std::string& header : target.headers)
        if (!addHeader(header))
            return result;

    Collected collected;
    const bool secure = target.scheme == "https";
    // From here on the first refused option skips all later ones, and nothing is sent.
    bool ok = curl->curl_easy_setopt(e, CURLOPT_CURLU, url.get()) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http") == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // Keeps libcurl from using signals for its time-outs, since they would act on the whole
    // process and not just this thread.
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (secure && !target.caFile.empty())
        ok = ok && curl->curl_easy_setopt(e, CURLOPT_CAINFO, target.caFile.c_str()) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kHttpsConnectTimeoutSeconds) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kHttpsLowSpeedBytes) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kHttpsLowSpeedSeconds) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_TIMEOUT, kHttpsTotalTimeoutSeconds) == CURLE_OK;
    if (!target.userAgent.empty())
        ok = ok && curl->curl_easy_setopt(e, CURLOPT_USERAGENT, target.userAgent.c_str()) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    // The size is given because the body may hold zero bytes, where libcurl would otherwise end
    // it.
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
                   CURLE_OK;
    // libcurl keeps this pointer without copying, so body must stay unchanged until the transfer
    // ends. An empty vector may give null, which would make libcurl ask a read callback for the
    // body.
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                                      body.empty() ? "" : reinterpret_cast<const char*>(body.data())) == CURLE_OK;
    // An answer that declares a larger body is refused before any of it is
    // read; one that does not say its size is cut by CollectBody.
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpsAnswerBytes)) ==
                   CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CollectBody) == CURLE_OK;
    ok = ok && curl->curl_easy_setopt(e, CURLOPT_WRITEDATA, &collected) == CURLE_OK;
    if (!ok)
        return result;

    const CURLcode code = curl->curl_easy_perform(e);
    // Tested before the general failure check, because a transfer cut by CollectBody also ends
    // with an error code.
    if (collected.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        curl->curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
        result.outcome = HttpsPostOutcome::TooLarge;
        return result;
    }
    if (code != CURLE_OK)
        return result;
    // An HTTP error such as 404 is still Answered; status 0 means no response code was received.
    long status = 0;
    if (curl->curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0)
        return result;
    result.outcome = HttpsPostOutcome::Answered;
    result.status = status;
    result.body = std::move(collected.body);
    return result;
}

} // namespace platform
