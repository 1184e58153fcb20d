#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/ThreadedTask.h"
#include "online/spins/HTTPRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <optional>
#include <utility>

class CGUIProgressBarWithText;
class CSongReviewManager;
class CSongReviewSession;

// CSubmitSpins: sends play history to the online playlist service, in one
// of two modes. Batch: the history sessions selected in the history view go,
// at most five per request, until the service has confirmed them all. Live:
// the live session's new and changed entries go soon after each change, and
// a last request with the stop action marks its end. Each request is the
// played-track request document (library/SpinsRequest.h) printed with a
// tab indent after an XML declaration, followed by two NULs, compressed
// with zlib and posted over HTTPS (CHTTPRequest); the answer's guid, page
// address and service session ids are stored on the history. Progress and
// errors show on the layout's "Spins Progress Bar" (batch) or "Live Spins
// Progress Bar" (live). When the work is over (finished, failed or the live
// session ended) it posts kFinishedSubmission, about three seconds later;
// the history manager then stops and deletes it.
//
// The service is a setting: "playlist_service_host" (default
// "spins.zarno.example"), "playlist_service_scheme" ("https"; "http" only
// for a service on a trusted network), "playlist_service_port" ("443") and
// "playlist_service_ca_file" (the trusted authorities; empty: the system's).
// The request goes to "/data/".
//
// Threads: made, started, stopped and deleted on the GUI thread, which also
// delivers the bus messages (OnMessage). The steps run on the worker thread.
// Sessions, entries and the manager's submission id are touched under the
// history manager's lock; the ready and loading lists have their own locks,
// always taken in the order history manager, ready list, loading list. The
// entries-changed and session-ending flags and the live session are atomics
// written by the GUI thread and read by the worker. The progress bar has its
// own lock.
class CSubmitSpins : public CThreadedTask, public CMessageReceiver {
public:
    // The sessions of the history view's selected session rows, each with a
    // reference for the caller.
    using SessionSource = std::function<std::vector<CSongReviewSession*>()>;

    // Finds the mode's progress bar (grey on black, shown, empty) and
    // registers for kWriteSongReviewSessionRemoved. `history` null: the
    // program's history manager.
    explicit CSubmitSpins(bool live, CSongReviewManager* history = nullptr,
                          std::unique_ptr<CHTTPRequest> request = nullptr);
    ~CSubmitSpins() override;

    // The source of the batch's sessions (the default asks "Main Library").
    void SetSessionSource(SessionSource source) { m_sessionSource = std::move(source); }
    static void SetDefaultSessionSource(SessionSource source);

    // Takes the selected sessions and starts the worker.
    void StartBatch();
    // Takes the live session (starting one when none is live) and starts
    // the worker.
    void StartLive();

    void DoWork() override { Step(); }
    // 1000 ms while live and idle, else 25 ms.
    uint32_t GetWaitTime() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // One step of the state machine of the mode.
    void Step();

    // For tests and the history view: the state (1 to 10) and the error.
    int32_t GetState() const { return m_state.load(); }
    std::u16string GetErrorText() const;
    bool IsLive() const { return m_live; }
    // The share of the bar one request takes (batch).
    float GetProgressStep() const { return m_progressStep; }

    // Error texts.
    static constexpr const char16_t* kErrorCreating = u"error creating spins submission data";
    static constexpr const char16_t* kErrorSessionDeleted = u"session deleted";
    static constexpr const char16_t* kErrorCompress = u"failed to compress";
    static constexpr const char16_t* kErrorReceiving = u"error receiving data";
    static constexpr const char16_t* kErrorCommunication = u"communication error";
    static constexpr const char16_t* kErrorFormat = u"response formatted incorrectly";

    // Sends that fail to go out at all before "communication error".
    static constexpr int32_t kMaxSendAttempts = 3;
    // Empty reads of one response before "error receiving data".
    static constexpr int32_t kMaxEmptyReads = 10;
    // An answer nested deeper than this is refused before it is parsed.
    static constexpr int32_t kMaxAnswerDepth = 256;
    // From the last stamp to kFinishedSubmission.
    static constexpr uint32_t kFinishDelayMs = 3000;

    // Whether the page address may be opened: an absolute https address
    // with a host and without control characters or spaces.
    static bool IsOpenablePageAddress(const std::string& address);
    // What the service's answer says: its guid and page address when
    // present, and for each "session" child with a decimal "history_id" that
    // id and its "session_id" (texts from UTF-8, control characters taken
    // out, at most 1024 characters). False, with nothing read, for an
    // answer nested deeper than kMaxAnswerDepth or without an element.
    struct ServiceAnswer {
        std::optional<std::u16string> guid;
        std::optional<std::string> url;
        std::vector<std::pair<uint32_t, std::optional<std::u16string>>> sessions;
    };
    static bool ReadServiceAnswer(const std::string& text, ServiceAnswer& answer);

private:
    void StepLive();
    void StepBatch();
    void BuildRequest(bool stop);
    void CompressRequest();
    void SendRequest();
    bool ReceiveResponse();
    // The page address of the answer, or empty.
    std::string ParseResponse();
    void SetError(const char16_t* text);
    bool HasError() const;
    void ShowProgress(float value);
    void ShowText(const char16_t* text);
    void TakeTimeStamp();
    void FinishWhenDue();
    void OpenPage();
    // Leaves the loading list's messages when registered.
    void StopLoadingMessages();
    // Drops a session from the lists (its reference and, when still held
    // by the lists, its entries' hold).
    void ForgetSession(CSongReviewSession* session);
    size_t RemainingCount();

    CGUIProgressBarWithText* m_bar = nullptr;
    std::atomic<int32_t> m_state{0};
    std::vector<uint8_t> m_request;
    std::string m_response;
    int32_t m_emptyReads = 0;
    int32_t m_sendAttempts = 0;
    bool m_handedOver = false;
    bool m_live = false;
    bool m_firstRound = false;
    std::atomic<bool> m_entriesChanged{false};
    std::atomic<bool> m_sessionEnding{false};
    mutable std::mutex m_errorLock;
    std::u16string m_error;
    std::string m_pageAddress;
    std::atomic<bool> m_registeredForLoading{false};
    std::atomic<int32_t> m_remaining{0};

    CLock m_readyLock;
    std::vector<CSongReviewSession*> m_ready;   // one reference each
    CLock m_loadingLock;
    std::vector<CSongReviewSession*> m_loading; // one reference each
    std::set<CSongReviewSession*> m_holding;    // entries still held for a request (ready lock)
    std::atomic<CSongReviewSession*> m_liveSession{nullptr}; // one reference, entries held

    float m_progressStep = 1.0f;
    int32_t m_requestsDone = 0;
    CSongReviewManager* m_history = nullptr;
    std::unique_ptr<CHTTPRequest> m_http;
    SessionSource m_sessionSource;
    uint32_t m_timeStamp = 0;
    bool m_timeStampSet = false;
};
