/*
 * Carries out one HTTP POST at a time as a small state machine: set the target and body, send,
 * read the answer, close. Send checks the target through Open, blocks in the platform layer and
 * keeps the outcome in m_answer and m_answerBody, from which ReadResponse hands it out later. Send
 * starts only from idle, so Close has to come between two requests, and after a failed one too.
 * Close also drops host, path and body, so they must be set again.
 */
#include "online/spins/HTTPRequest.h"

#include "core/TextConversion.h"
#include "core/Version.h"
#include "library/SongReview.h"
#include "platform/HttpsPost.h"

#include <cstdlib>

void CHTTPRequest::SetBody(std::vector<uint8_t> body)
{
    m_body = std::move(body);
}

namespace {

// Null gives an empty string; a longer text is cut to the limit, not refused.
std::string Bounded(const char* text)
{
    std::string value = text ? text : "";
    if (value.size() > CHTTPRequestCurl::kMaxTextLength)
        value.resize(CHTTPRequestCurl::kMaxTextLength);
    return value;
}

} // namespace

CHTTPRequestCurl::CHTTPRequestCurl()
{
    m_userAgent = "Tarvex DJ Web Agent/" + WideToUtf8(CSongReviewSession::kApplicationName) + "/" +
                  std::to_string(kVersion.major) + " (Linux)";
    if (m_userAgent.size() > kMaxTextLength)
        m_userAgent.resize(kMaxTextLength);
}

CHTTPRequestCurl::~CHTTPRequestCurl()
{
    Close();
}

int32_t CHTTPRequestCurl::SetTarget(const char* scheme, const char* host, const char* port, const char* path)
{
    // A null scheme or port leaves the earlier value in force, whereas a null host becomes empty.
    if (scheme)
        m_scheme = Bounded(scheme);
    if (port)
        m_port = std::atoi(port);
    m_host = Bounded(host);
    // Cut a second time because the slash may go over the limit; "/data" becomes "/data/".
    m_path = Bounded((Bounded(path) + "/").c_str());
    return kHTTPDone;
}

int32_t CHTTPRequestCurl::Open()
{
    platform::HttpsPostTarget target;
    target.scheme = m_scheme;
    target.host = m_host;
    target.port = static_cast<uint16_t>(m_port);
    target.path = m_path;
    target.caFile = m_caFile;
    // The range test reads m_port itself because the cast above wraps: 65979 would turn into 443.
    if (m_port <= 0 || m_port > 65535 || !platform::IsValidHttpsTarget(target))
        return kHTTPFailed;
    m_state = kConnected;
    return kHTTPDone;
}

void CHTTPRequestCurl::Close()
{
    m_state = kIdle;
    m_body.clear();
    m_body.shrink_to_fit();
    m_host.clear();
    m_path.clear();
    m_answer = kHTTPFailed;
    m_answerBody.clear();
}

int32_t CHTTPRequestCurl::Send()
{
    if (m_state != kIdle)
        return kHTTPNotReady;
    m_state = kOpening;
    if (Open() != kHTTPDone)
        return kHTTPFailed;
    m_state = kSending;
    platform::HttpsPostTarget target;
    target.scheme = m_scheme;
    target.host = m_host;
    target.port = static_cast<uint16_t>(m_port);
    target.path = m_path;
    target.caFile = m_caFile;
    target.userAgent = m_userAgent;
    target.headers = {"Accept: text/html, application/xhtml+xml, application/xml;q=0.9,*/*;q=0.8"};
    platform::HttpsPostResult result = platform::HttpsPost(target, m_body);
    switch (result.outcome) {
    case platform::HttpsPostOutcome::Failed:
        return kHTTPFailed; // stays sending until Close
    case platform::HttpsPostOutcome::TooLarge:
        // The exchange took place, so Send still returns kHTTPSent and the failure comes out of
        // ReadResponse.
        m_answer = kHTTPFailed;
        break;
    case platform::HttpsPostOutcome::Answered:
        if (result.status != 200) {
            m_answer = kHTTPRefusedStatus;
        } else {
            m_answer = kHTTPDataAppended;
            m_answerBody = std::move(result.body);
        }
        break;
    }
    m_state = kSentState;
    return kHTTPSent;
}

int32_t CHTTPRequestCurl::ReadResponse(std::string& stream)
{
    if (m_state != kSentState)
        return kHTTPNotReady;
    m_state = kRead; // a response is read once
    if (m_answer != kHTTPDataAppended)
        return m_answer;
    if (m_answerBody.empty())
        return kHTTPNotReady;
    stream.append(m_answerBody.c_str()); // up to the first NUL
    m_answerBody.clear();
    return kHTTPDataAppended;
}
