#pragma once

#include <cstdint>
#include <string>
#include <vector>

// CHTTPRequest: a small synchronous HTTP POST client of the played-track
// submitter: one object per submission, one request at a time, driven step
// by step. CHTTPRequestCurl does the exchange through the platform's
// libcurl layer (platform/HttpsPost.h).
//
// Threads: one thread at a time (the submitter's worker); made and deleted
// on the thread that owns the submitter. Send blocks for the whole
// exchange, bounded by the platform layer's time-outs.

// Results of the operations.
enum HTTPRequestResult : int32_t {
    kHTTPSent = 1,
    kHTTPMoreData = 2,    // never produced here: the whole answer comes at once
    kHTTPNotReady = 3,    // busy, nothing (more) to read, or not in the sent state
    kHTTPDataAppended = 4,
    kHTTPRefusedStatus = 5,
    kHTTPFailed = 6,
    kHTTPDone = 7,
};

class CHTTPRequest {
public:
    virtual ~CHTTPRequest() = default;

    // The target of the next request. `scheme` "https" talks TLS, "http"
    // plain HTTP (the port never chooses); a port text sets the port from
    // its decimal value; the path gets a slash appended. Texts are kept to
    // 254 characters. kHTTPDone.
    virtual int32_t SetTarget(const char* scheme, const char* host, const char* port, const char* path) = 0;
    // The trusted authorities for https (a CA file); empty: the system's.
    virtual void SetCertificateAuthorities(const std::string& caFile) = 0;
    // Checks the target; kHTTPDone when a request can be made, else kHTTPFailed.
    virtual int32_t Open() = 0;
    // Ends the request: back to idle; the body and the target are dropped.
    virtual void Close() = 0;
    // kHTTPNotReady while a request is under way (or after a failed one,
    // until Close); kHTTPSent when the request went and an answer came;
    // kHTTPFailed when it could not be sent.
    virtual int32_t Send() = 0;
    // The body of the next request (taken over).
    virtual void SetBody(std::vector<uint8_t> body);
    // Once per response: kHTTPDataAppended with the whole body appended to
    // `stream` (up to its first NUL), kHTTPRefusedStatus for a status other
    // than 200 (nothing appended), kHTTPNotReady for an empty body or when
    // no response waits, kHTTPFailed when the answer was too large.
    virtual int32_t ReadResponse(std::string& stream) = 0;

protected:
    std::vector<uint8_t> m_body;
};

class CHTTPRequestCurl : public CHTTPRequest {
public:
    enum State : int32_t { kIdle = 0, kOpening = 1, kConnected = 2, kSending = 3, kSentState = 4, kRead = 5 };

    // The user agent "Tarvex DJ Web Agent/Tarvex DJ zarno/<major> (Linux)";
    // https on port 443 until a target is set.
    CHTTPRequestCurl();
    ~CHTTPRequestCurl() override;

    int32_t SetTarget(const char* scheme, const char* host, const char* port, const char* path) override;
    void SetCertificateAuthorities(const std::string& caFile) override { m_caFile = caFile; }
    int32_t Open() override;
    void Close() override;
    int32_t Send() override;
    int32_t ReadResponse(std::string& stream) override;

    State GetState() const { return m_state; }
    const std::string& GetUserAgent() const { return m_userAgent; }
    static constexpr size_t kMaxTextLength = 254;

private:
    State m_state = kIdle;
    int32_t m_port = 443;
    std::string m_scheme = "https";
    std::string m_host;
    std::string m_path;
    std::string m_caFile;
    std::string m_userAgent;
    // The answer of the request sent.
    int32_t m_answer = kHTTPFailed; // kHTTPDataAppended, kHTTPRefusedStatus or kHTTPFailed
    std::string m_answerBody;
};
