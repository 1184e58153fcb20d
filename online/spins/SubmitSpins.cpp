/*
 * Submits played-track sessions to a web service from a worker thread, either a batch of sessions
 * or the one live session. Each step runs one state: build the XML, compress it, hand it to the
 * HTTP client, send and receive, parse the answer, then start another round or finish. Messages
 * change the session lists and flags that the steps read, so nested locks are taken in the order
 * host, ready, loading. A listed session carries one reference, and m_holding tells which ready
 * sessions still hold their entries. An error leads to state 10, where the finished message is
 * posted.
 */
#include "online/spins/SubmitSpins.h"

#include "core/SettingsStore.h"
#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "core/XmlNesting.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/SongReview.h"
#include "library/SongReviewManager.h"
#include "library/SpinsRequest.h"
#include "platform/Clock.h"

#include <tinyxml.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

constexpr uint32_t kGrey = 0x666666;     // 0x00BBGGRR
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kDarkRed = 0x1111AA;  // red 0xAA, green 0x11, blue 0x11
// Counted in UTF-16 units after control characters are stripped; it bounds the submission guid as
// well as the session ids.
constexpr size_t kMaxServiceIdLength = 1024;

// Guards g_defaultSource. A submission copies the source when it is constructed, so a later
// SetDefaultSessionSource reaches only submissions made after it.
std::mutex g_defaultSourceLock;
CSubmitSpins::SessionSource g_defaultSource;

// An absent setting and one stored as empty are treated alike: both give the fallback.
std::string TextSetting(const char16_t* name, const char* fallback)
{
    std::u16string value;
    if (!ReadSettingString(name, value) || value.empty())
        return fallback;
    return WideToUtf8(value);
}

template <typename List>
bool Contains(const List& list, CSongReviewSession* session)
{
    return std::find(list.begin(), list.end(), session) != list.end();
}

// A whole decimal number of at most nine digits; false otherwise.
bool ParseId(const char* text, uint32_t& id)
{
    if (!text || !*text)
        return false;
    uint32_t value = 0;
    size_t digits = 0;
    for (const char* c = text; *c; ++c) {
        // Nine digits allow at most 999999999, which fits 32 bits, so the multiplication below
        // cannot overflow. Leading zeros count as digits, signs and blanks are refused, and id
        // stays untouched on failure.
        if (*c < '0' || *c > '9' || ++digits > 9)
            return false;
        value = value * 10 + static_cast<uint32_t>(*c - '0');
    }
    id = value;
    return true;
}

std::u16string ServiceText(const char* utf8)
{
    std::u16string text = StripRequestControlCharacters(Utf8ToWide(utf8));
    if (text.size() > kMaxServiceIdLength)
        text.resize(kMaxServiceIdLength);
    return text;
}

} // namespace

// ---- construction ------------------------------------------------------------

CSubmitSpins::CSubmitSpins(bool live, CSongReviewManager* history, std::unique_ptr<CHTTPRequest> request)
    : CThreadedTask(u"SubmitSpins"), m_history(history ? history : GetSongReviewManager()),
      m_http(request ? std::move(request) : std::make_unique<CHTTPRequestCurl>())
{
    // This first stamp lets a submission that ends in an error, which takes no stamp of its own,
    // still get through FinishWhenDue.
    m_timeStamp = platform::GetMilliseconds();
    m_timeStampSet = true;
    // The cast gives null when the element is missing or of another type. The submission then runs
    // without a bar, so m_bar has to be tested before use.
    m_bar = dynamic_cast<CGUIProgressBarWithText*>(
        FindLayoutElement(live ? u"Live Spins Progress Bar" : u"Spins Progress Bar"));
    if (m_bar) {
        m_bar->SetBarColor(kGrey);
        m_bar->SetBackgroundColor(kBlack);
        m_bar->SetVisible(true);
        m_bar->SetTakesUpSpace(true);
        m_bar->SetProgress(0.0f);
        m_bar->SetDirty(true);
    }
    {
        std::lock_guard<std::mutex> guard(g_defaultSourceLock);
        m_sessionSource = g_defaultSource;
    }
    RegisterMessageReceiver(kWriteSongReviewSessionRemoved, this);
}

CSubmitSpins::~CSubmitSpins()
{
    // The worker has to stop before anything is released, because its steps use the same lists,
    // live session and HTTP client.
    StopThread();
    StopLoadingMessages();
    {
        std::lock_guard<CLock> guard(m_loadingLock);
        for (CSongReviewSession* session : m_loading) {
            session->ReleaseEntries();
            session->Release();
        }
        m_loading.clear();
    }
    {
        std::lock_guard<CLock> guard(m_readyLock);
        for (CSongReviewSession* session : m_ready) {
            // A ready session that went into a request has already let its entries go; releasing
            // them again here would unbalance the hold count.
            if (m_holding.count(session))
                session->ReleaseEntries();
            session->Release();
        }
        m_ready.clear();
        m_holding.clear();
    }
    if (m_live) {
        UnregisterMessageReceiver(kUpdateLiveSubmission, this);
        UnregisterMessageReceiver(kSessionEnding, this);
    }
    // The exchange leaves null behind, so this path and the removal message cannot both give back
    // the live session's entries and reference.
    if (CSongReviewSession* session = m_liveSession.exchange(nullptr)) {
        if (m_history) {
            std::lock_guard<CLock> guard(m_history->GetHostLock());
            session->ReleaseEntries(); // the last holder closes its file
        } else {
            session->ReleaseEntries();
        }
        session->Release();
    }
    UnregisterMessageReceiver(kWriteSongReviewSessionRemoved, this);
    if (m_bar) {
        m_bar->SetVisible(false);
        m_bar->SetTakesUpSpace(false);
    }
    m_http->Close();
}

void CSubmitSpins::SetDefaultSessionSource(SessionSource source)
{
    std::lock_guard<std::mutex> guard(g_defaultSourceLock);
    g_defaultSource = std::move(source);
}

// ---- starting ----------------------------------------------------------------

void CSubmitSpins::StartBatch()
{
    std::vector<CSongReviewSession*> sessions;
    if (m_sessionSource)
        sessions = m_sessionSource();
    size_t loading = 0;
    {
        // Stays unlocked when there is no manager. Declared before the two list locks, it is
        // released after them.
        std::unique_lock<CLock> history;
        if (m_history)
            history = std::unique_lock<CLock>(m_history->GetHostLock());
        std::lock_guard<CLock> ready(m_readyLock);
        std::lock_guard<CLock> loadingGuard(m_loadingLock);
        for (CSongReviewSession* session : sessions) {
            if (!session)
                continue;
            if (Contains(m_ready, session) || Contains(m_loading, session)) {
                // The source passes one reference along with each session. A duplicate gives its
                // own back, while the reference of the listed one stays.
                session->Release();
                continue;
            }
            session->AcquireEntries();
            if (session->IsLoaded()) {
                m_ready.push_back(session);
                m_holding.insert(session);
            } else {
                m_loading.push_back(session);
            }
        }
        loading = m_loading.size();
        m_remaining = static_cast<int32_t>(m_loading.size() + m_ready.size());
    }
    m_requestsDone = 0;
    // Rounds up, so a last request that is only partly filled counts too: 12 sessions give (12 +
    // 4) / 5 = 3 requests and a step of one third.
    const int32_t requests = (m_remaining.load() + 4) / 5;
    m_progressStep = requests > 0 ? 1.0f / static_cast<float>(requests) : 1.0f;
    if (loading > 0) {
        // Remembers the two registrations below, so that StopLoadingMessages undoes them once,
        // whichever path reaches it first.
        m_registeredForLoading = true;
        RegisterMessageReceiver(kReviewSessionLoadUpdate, this);
        RegisterMessageReceiver(kReviewSessionLoadingComplete, this);
    }
    // Nothing selected: there is nothing to send, the submission finishes.
    m_state = m_remaining.load() > 0 ? 1 : 7;
    StartThread();
}

void CSubmitSpins::StartLive()
{
    m_live = true;
    m_firstRound = true;
    m_state = 1;
    RegisterMessageReceiver(kUpdateLiveSubmission, this);
    RegisterMessageReceiver(kSessionEnding, this);
    if (m_history) {
        std::lock_guard<CLock> guard(m_history->GetHostLock());
        CSongReviewSession* session = m_history->GetLiveSession();
        // If there is still no session after the attempt to start one, m_liveSession stays null
        // and BuildRequest reports kErrorSessionDeleted.
        if (!session) {
            m_history->StartLiveSession();
            session = m_history->GetLiveSession();
        }
        if (session) {
            // The submission takes its own reference and entries hold here; the destructor or the
            // removal message gives both back.
            session->AddRef();
            session->AcquireEntries();
            m_liveSession = session;
        }
    }
    StartThread();
}

// A live submission waiting for changes polls slowly, which also gathers changes made close
// together into one request. The other states move on quickly.
uint32_t CSubmitSpins::GetWaitTime()
{
    return m_live && m_state.load() == 9 ? 1000 : 25;
}

// ---- the progress bar ----------------------------------------------------------

void CSubmitSpins::ShowProgress(float value)
{
    if (m_bar)
        m_bar->SetProgress(std::min(value, 1.0f));
}

void CSubmitSpins::ShowText(const char16_t* text)
{
    if (!m_bar)
        return;
    const std::u16string message = text;
    m_bar->SetMessage(&message);
}

void CSubmitSpins::SetError(const char16_t* text)
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    m_error = text;
}

bool CSubmitSpins::HasError() const
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    return !m_error.empty();
}

std::u16string CSubmitSpins::GetErrorText() const
{
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_error;
}

void CSubmitSpins::TakeTimeStamp()
{
    m_timeStamp = platform::GetMilliseconds();
    m_timeStampSet = true;
}

// State 10 calls this on each step. Clearing m_timeStampSet makes the finished message go out
// once, after the text on the bar has been left standing for the delay.
void CSubmitSpins::FinishWhenDue()
{
    if (m_timeStampSet && platform::GetMilliseconds() - m_timeStamp > kFinishDelayMs) {
        m_timeStampSet = false;
        PostInternalMessage(kFinishedSubmission, nullptr, this);
    }
}

bool CSubmitSpins::IsOpenablePageAddress(const std::string& address)
{
    static const char kScheme[] = "https://";
    if (address.size() <= sizeof kScheme - 1 || address.size() > 2048)
        return false;
    for (size_t i = 0; i < sizeof kScheme - 1; ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != kScheme[i])
            return false;
    const char first = address[sizeof kScheme - 1];
    if (first == '/' || first == '@' || first == ':')
        return false;
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

void CSubmitSpins::OpenPage()
{
    if (IsOpenablePageAddress(m_pageAddress))
        OpenUrlInBrowser(m_pageAddress);
}

// ---- the steps -----------------------------------------------------------------

void CSubmitSpins::Step()
{
    // Noted before the step because an error must win over the state the step itself chose: a
    // refused answer lets state 5 move to 6, yet the submission ends in 10. State 10 lies outside
    // the range tested below, so the error is put on the bar once.
    const int32_t before = m_state.load();
    if (m_live)
        StepLive();
    else
        StepBatch();
    // An error ends the submission; the bar shows it in dark red.
    if (before >= 1 && before <= 9 && HasError()) {
        if (m_bar) {
            const std::u16string text = GetErrorText();
            m_bar->SetMessage(&text);
            m_bar->SetBarColor(kDarkRed);
            m_bar->SetBackgroundColor(kDarkRed);
        }
        m_state = 10;
    }
}

// A start round runs through states 1, 3, 4, 5, 6 and 7, then 9 waits for a change or the end of
// the session. The stop round begins at 2 in place of 1 and otherwise takes the same path. State 5
// may last several steps, until ReceiveResponse returns true.
void CSubmitSpins::StepLive()
{
    switch (m_state.load()) {
    case 1:
        if (m_firstRound) {
            ShowProgress(0.2f);
            ShowText(u"initializing live session");
        }
        BuildRequest(false);
        m_state = 3;
        break;
    case 2:
        BuildRequest(true);
        m_state = 3;
        break;
    case 3:
        if (m_firstRound)
            ShowProgress(0.4f);
        CompressRequest();
        m_state = 4;
        break;
    case 4:
        if (m_firstRound)
            ShowProgress(0.6f);
        SendRequest();
        m_state = 5;
        break;
    case 5:
        if (m_firstRound) {
            ShowProgress(0.8f);
            ShowText(u"connected");
        }
        if (ReceiveResponse()) {
            m_http->Close();
            m_state = 6;
        }
        break;
    case 6: {
        if (m_firstRound) {
            ShowProgress(1.0f);
            ShowText(u"running live session");
        }
        const std::string address = ParseResponse();
        // An answer without an address keeps the one from an earlier round.
        if (!address.empty())
            m_pageAddress = address;
        m_response.clear();
        m_state = 7;
        break;
    }
    case 7:
        // The first round lasts until an address has arrived, so the page is opened once and later
        // updates leave the browser and the progress value alone.
        if (!m_pageAddress.empty() && m_firstRound) {
            OpenPage();
            m_firstRound = false;
        }
        // After the stop round the flag is set, which leads to the end instead of back to waiting.
        if (m_sessionEnding.load()) {
            TakeTimeStamp();
            m_state = 10;
        } else {
            ShowText(u"connected");
            m_state = 9;
        }
        break;
    case 8:
        TakeTimeStamp();
        m_state = 10;
        break;
    case 9:
        ShowText(u"connected");
        if (m_sessionEnding.load()) {
            // The stop round takes the place of a pending update, so the change flag is dropped
            // with it.
            m_entriesChanged = false;
            m_state = 2;
        } else if (m_entriesChanged.exchange(false)) {
            m_state = 1;
        }
        break;
    case 10:
        FinishWhenDue();
        break;
    default:
        break;
    }
}

// Each pass through states 1, 3, 4, 5 and 6 handles one request, and the passes repeat until no
// session remains. State 7 then opens the page and takes the stamp from which the finishing delay
// runs.
void CSubmitSpins::StepBatch()
{
    const float step = m_progressStep;
    const float done = static_cast<float>(m_requestsDone);
    switch (m_state.load()) {
    case 1: {
        size_t ready = 0;
        {
            std::lock_guard<CLock> guard(m_readyLock);
            ready = m_ready.size();
        }
        const size_t remaining = RemainingCount();
        // Goes on only with a full request or with everything that is left. With a limit of five,
        // 3 ready and 4 loading means 3 < 5, so it waits; 2 ready and none loading means 2 < 2 is
        // false, so the last two are sent.
        if (ready < std::min<size_t>(kMaxSessionsPerRequest, remaining))
            break; // waits for sessions still loading
        ShowProgress((0.2f * step + done) * step);
        BuildRequest(false);
        m_state = 3;
        break;
    }
    case 3:
        ShowProgress((0.4f * step + done) * step);
        CompressRequest();
        m_state = 4;
        break;
    case 4:
        ShowProgress((0.6f * step + done) * step);
        ShowText(u"attempting to connect...");
        SendRequest();
        ShowText(u"sending...");
        m_state = 5;
        break;
    case 5:
        ShowProgress((0.8f * step + done) * step);
        if (ReceiveResponse()) {
            m_http->Close();
            m_state = 6;
        }
        break;
    case 6: {
        ShowProgress((done + step) / step);
        ShowText(u"Processing Response...");
        ++m_requestsDone;
        const std::string address = ParseResponse();
        // Recounted after ParseResponse, because that is where acknowledged sessions leave
        // m_ready. Sessions removed or dropped by messages in the meantime are no longer counted
        // either.
        m_remaining = static_cast<int32_t>(RemainingCount());
        if (!address.empty())
            m_pageAddress = address;
        m_response.clear();
        m_state = m_remaining.load() > 0 ? 1 : 7;
        break;
    }
    case 7:
        if (!m_pageAddress.empty() && m_remaining.load() == 0)
            OpenPage();
        ShowText(u"Finished");
        TakeTimeStamp();
        m_state = 10;
        break;
    case 8:
        TakeTimeStamp();
        m_state = 10;
        break;
    case 10:
        FinishWhenDue();
        break;
    default:
        break;
    }
}

// Both locks are held together, so a session moving from loading to ready is neither missed nor
// counted twice. Callers must not hold the loading lock.
size_t CSubmitSpins::RemainingCount()
{
    std::lock_guard<CLock> ready(m_readyLock);
    std::lock_guard<CLock> loading(m_loadingLock);
    return m_ready.size() + m_loading.size();
}

// ---- the request -----------------------------------------------------------------

void CSubmitSpins::BuildRequest(bool stop)
{
    if (!m_history)
        return;
    std::unique_ptr<TiXmlDocument> document;
    {
        std::lock_guard<CLock> history(m_history->GetHostLock());
        const std::u16string guid = m_history->GetLiveSubmissionId();
        std::lock_guard<CLock> ready(m_readyLock);
        if (m_live) {
            if (CSongReviewSession* session = m_liveSession.load())
                document = BuildSpinsSessionRequest(*session, stop ? LiveAction::Stop : LiveAction::Start, guid);
            else
                SetError(kErrorSessionDeleted);
        } else {
            // Takes sessions from the front without removing them; they stay in m_ready until
            // ParseResponse finds them in the answer.
            std::vector<CSongReviewSession*> sessions(
                m_ready.begin(), m_ready.begin() + std::min(m_ready.size(), kMaxSessionsPerRequest));
            document = BuildSpinsEntriesRequest(sessions, guid);
            for (CSongReviewSession* session : sessions)
                m_holding.erase(session); // the builder let their entries go
        }
    }
    m_remaining = static_cast<int32_t>(RemainingCount());
    if (!document) {
        // Keeps the more precise kErrorSessionDeleted if it was set above.
        if (!HasError())
            SetError(kErrorCreating);
        return;
    }
    // TinyXML inserts a copy of the node, so passing a temporary is fine.
    document->InsertBeforeChild(document->RootElement(), TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlPrinter printer;
    printer.SetIndent("\t");
    document->Accept(&printer);
    const std::string& text = printer.Str();
    m_request.assign(text.begin(), text.end());
    // Two zero bytes close the text and are compressed along with it, so they count in the length
    // that is sent.
    m_request.push_back(0);
    m_request.push_back(0);
}

void CSubmitSpins::CompressRequest()
{
    ShowText(u"compressing...");
    if (m_request.empty()) {
        SetError(kErrorCompress);
        return;
    }
    // compressBound gives the largest size the result can have. compress2 then replaces length
    // with the real size, to which the buffer is cut below.
    uLongf length = compressBound(static_cast<uLong>(m_request.size()));
    std::vector<uint8_t> compressed(length);
    if (compress2(compressed.data(), &length, m_request.data(), static_cast<uLong>(m_request.size()), 6) != Z_OK) {
        SetError(kErrorCompress);
        return;
    }
    compressed.resize(length);
    m_request = std::move(compressed);
}

// Only prepares the exchange; ReceiveResponse makes the blocking Send call. The target is set anew
// each time because Close drops it, so changed settings take effect from the next attempt.
void CSubmitSpins::SendRequest()
{
    const std::string scheme = TextSetting(u"playlist_service_scheme", "https");
    const std::string host = TextSetting(u"playlist_service_host", "spins.zarno.example");
    const std::string port = TextSetting(u"playlist_service_port", "443");
    m_http->SetCertificateAuthorities(TextSetting(u"playlist_service_ca_file", ""));
    m_http->SetTarget(scheme.c_str(), host.c_str(), port.c_str(), "/data");
    m_handedOver = true;
    m_http->SetBody(m_request); // a copy: a send that fails is tried again
}

// Called once per step while in state 5. As long as m_handedOver is set it sends, and a later call
// reads the answer. True means the round is over, whether with a response or with an error set;
// false asks for another call.
bool CSubmitSpins::ReceiveResponse()
{
    if (m_handedOver) {
        const int32_t result = m_http->Send();
        if (result == kHTTPSent) {
            m_handedOver = false;
            m_sendAttempts = 0;
            m_request.clear();
            m_emptyReads = 0; // a new response: its own count of empty reads
            ShowText(u"receiving...");
        } else if (result == kHTTPFailed) {
            if (++m_sendAttempts >= kMaxSendAttempts) {
                m_sendAttempts = 0;
                m_handedOver = false;
                m_request.clear();
                SetError(kErrorCommunication);
                return true;
            }
            // A failed send leaves the client out of idle, and it would answer further sends with
            // kHTTPNotReady. Close resets it but drops body and target, so SendRequest supplies
            // both again from the m_request that was kept.
            m_http->Close();
            SendRequest(); // the next step tries again
        }
        return false;
    }
    std::string stream;
    for (bool reading = true; reading;) {
        switch (m_http->ReadResponse(stream)) {
        case kHTTPDataAppended:
            reading = false;
            break;
        case kHTTPRefusedStatus:
        case kHTTPFailed:
            m_emptyReads = 0;
            reading = false;
            if (stream.empty())
                SetError(kErrorCommunication);
            break;
        case kHTTPMoreData:
            m_emptyReads = 0;
            break;
        case kHTTPNotReady:
        default:
            // An empty body gives kHTTPNotReady on each read, so this count is what ends the loop,
            // with an error instead of an empty response.
            if (++m_emptyReads > kMaxEmptyReads) {
                SetError(kErrorReceiving);
                reading = false;
            }
            break;
        }
    }
    m_response = std::move(stream);
    return true;
}

// Fails on a text nested too deeply or without a root element. The depth is checked before parsing
// because TinyXML descends recursively, and deep nesting would use up the stack. Guid, url and
// session_id stay unset when their attribute is absent, so callers can tell absent from empty.
bool CSubmitSpins::ReadServiceAnswer(const std::string& text, ServiceAnswer& answer)
{
    answer = ServiceAnswer();
    if (!XmlNestingWithin(text, kMaxAnswerDepth))
        return false;
    TiXmlDocument document;
    document.Parse(text.c_str());
    const TiXmlElement* root = document.RootElement();
    if (!root)
        return false;
    if (const char* guid = root->Attribute("guid"))
        answer.guid = ServiceText(guid);
    if (const char* url = root->Attribute("url"))
        answer.url = std::string(url);
    for (const TiXmlElement* element = root->FirstChildElement("session"); element;
         element = element->NextSiblingElement("session")) {
        uint32_t id = 0;
        // A session without a usable history_id, such as "12a", is skipped and the rest of the
        // answer still counts.
        if (!ParseId(element->Attribute("history_id"), id))
            continue;
        std::optional<std::u16string> serviceId;
        if (const char* text = element->Attribute("session_id"))
            serviceId = ServiceText(text);
        answer.sessions.emplace_back(id, std::move(serviceId));
    }
    return true;
}

// Applies the answer to the sessions and returns the page address, empty if there is none. In a
// batch this is where a session counts as submitted: it gets its submission time and leaves the
// list. The live session only takes over its service id and stays.
std::string CSubmitSpins::ParseResponse()
{
    ServiceAnswer answer;
    const bool read = ReadServiceAnswer(m_response, answer);
    // Separates the two ways of failing: too deep a nesting is an error in both modes, while a
    // missing root is caught by the url check at the end, for a batch only.
    if (!read && !XmlNestingWithin(m_response, kMaxAnswerDepth))
        SetError(kErrorFormat);
    if (read && m_history) {
        std::lock_guard<CLock> history(m_history->GetHostLock());
        if (answer.guid)
            m_history->SetLiveSubmissionId(*answer.guid);
        std::lock_guard<CLock> ready(m_readyLock);
        for (const auto& [id, serviceId] : answer.sessions) {
            CSongReviewSession* found = nullptr;
            if (m_live) {
                CSongReviewSession* live = m_liveSession.load();
                if (live && live->GetSessionId() == id)
                    found = live;
            } else {
                for (CSongReviewSession* session : m_ready)
                    if (session->GetSessionId() == id)
                        found = session;
            }
            if (!found)
                continue;
            if (serviceId)
                found->SetText(kColumnServiceSessionId, serviceId->c_str(), true);
            if (!m_live) {
                const int64_t now = SongReviewNow();
                found->SetValue(kColumnLastSubmit, &now, true);
                // Once off the list, an id that the answer repeats finds nothing the second time.
                // The reference is released last, since the session may not outlive it.
                m_ready.erase(std::find(m_ready.begin(), m_ready.end(), found));
                if (m_holding.erase(found))
                    found->ReleaseEntries();
                found->Release();
            }
        }
    }
    // A batch answer has to carry a url, even an empty one. A live round may go without, and an
    // error set earlier is kept.
    if (!m_live && !answer.url && !HasError())
        SetError(kErrorFormat);
    return answer.url.value_or(std::string());
}

// ---- messages --------------------------------------------------------------------

void CSubmitSpins::StopLoadingMessages()
{
    if (m_registeredForLoading.exchange(false)) {
        UnregisterMessageReceiver(kReviewSessionLoadUpdate, this);
        UnregisterMessageReceiver(kReviewSessionLoadingComplete, this);
    }
}

// Takes a removed session out of whichever list has it and gives back what the submission held. A
// session in neither list is left alone, so a repeated removal message does nothing here.
void CSubmitSpins::ForgetSession(CSongReviewSession* session)
{
    bool emptied = false;
    {
        std::lock_guard<CLock> ready(m_readyLock);
        auto at = std::find(m_ready.begin(), m_ready.end(), session);
        if (at != m_ready.end()) {
            m_ready.erase(at);
            // The entries may already be gone with a request, so m_holding decides; a session in
            // m_loading still has its hold.
            if (m_holding.erase(session))
                session->ReleaseEntries();
            session->Release();
        }
        if (m_registeredForLoading.load()) {
            std::lock_guard<CLock> loading(m_loadingLock);
            auto waiting = std::find(m_loading.begin(), m_loading.end(), session);
            if (waiting != m_loading.end()) {
                m_loading.erase(waiting);
                session->ReleaseEntries();
                session->Release();
                emptied = m_loading.empty();
            }
        }
    }
    if (emptied)
        StopLoadingMessages();
}

bool CSubmitSpins::OnMessage(int32_t id, void* data, void*)
{
    // Only meaningful for the messages that carry a session; kUpdateLiveSubmission passes an entry
    // and casts data itself.
    auto* session = static_cast<CSongReviewSession*>(data);
    switch (id) {
    case kWriteSongReviewSessionRemoved:
        if (session) {
            ForgetSession(session);
            if (m_history) {
                // ForgetSession has let go of the list locks by now, so taking the host lock here
                // keeps the lock order.
                std::lock_guard<CLock> history(m_history->GetHostLock());
                CSongReviewSession* expected = session;
                // Clears the pointer only if the removed session is the live one. Whoever swaps it
                // to null does the releasing, so it happens once.
                if (m_liveSession.compare_exchange_strong(expected, nullptr)) {
                    session->ReleaseEntries();
                    session->Release();
                }
            }
        }
        return true;
    case kReviewSessionLoadUpdate: {
        bool emptied = false;
        {
            std::lock_guard<CLock> ready(m_readyLock);
            std::lock_guard<CLock> loading(m_loadingLock);
            auto at = std::find(m_loading.begin(), m_loading.end(), session);
            if (at != m_loading.end()) {
                m_loading.erase(at);
                // The reference and the entries hold move over with the session, so nothing is
                // acquired again; m_holding just records the hold.
                m_ready.push_back(session);
                m_holding.insert(session);
                emptied = m_loading.empty();
            }
        }
        if (emptied)
            StopLoadingMessages();
        return true;
    }
    case kReviewSessionLoadingComplete: {
        std::vector<CSongReviewSession*> dropped;
        {
            std::lock_guard<CLock> loading(m_loadingLock);
            // Sessions still waiting when loading is over will not be sent. Swapping them out
            // under the lock allows the releases to run without it, and the next RemainingCount no
            // longer includes them.
            dropped.swap(m_loading);
        }
        if (!dropped.empty()) {
            StopLoadingMessages();
            for (CSongReviewSession* waiting : dropped) {
                waiting->ReleaseEntries();
                waiting->Release();
            }
        }
        return true;
    }
    case kUpdateLiveSubmission:
        if (m_history && m_liveSession.load() && data) {
            std::lock_guard<CLock> history(m_history->GetHostLock());
            // Read again under the host lock, because the removal message may have cleared it
            // since the test above.
            CSongReviewSession* live = m_liveSession.load();
            if (live && live->ContainsEntry(static_cast<CSongReviewEntry*>(data)))
                m_entriesChanged = true;
        }
        return true;
    case kSessionEnding:
        if (m_liveSession.load()) {
            // Only flags are set here; the worker acts on them when it next looks. The change flag
            // goes first, so a worker that sees the ending can clear it without this handler
            // setting it again.
            m_entriesChanged = true;
            m_sessionEnding = true;
        }
        return false;
    default:
        return false;
    }
}
