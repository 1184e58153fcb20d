#pragma once

#include "core/MessageBus.h"
#include "core/Task.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// What the status-bar manager draws on: the "Task Status Bar" element of the
// layout, given by the layer that knows it. SetText and SetTextColour may be
// called from any thread (the bar takes its own lock).
class CStatusBarDisplay {
public:
    virtual ~CStatusBarDisplay() = default;
    // Null clears the text.
    virtual void SetText(const std::u16string* text) = 0;
    virtual void SetTextColour(uint32_t colour) = 0;
    // Colour 34 (the text) and colour 0 (the fade target) of the current
    // colour profile.
    virtual void ReadColours(uint32_t& textColour, uint32_t& fadeColour) = 0;
};

// CStatusBarManager: short messages on the one-line status bar at the foot
// of the library. Messages are queued and shown for their duration; one
// shown without a queue behind it fades out over its last second. An
// immediate message is shown at once over the queued one, whose time keeps
// running meanwhile.
//
// Threads: SetStatusBarMessage from any thread (it only touches the queue
// and the messages under the manager's lock, and the bar's own thread-safe
// setters). Run, the task list and the colour message belong to the GUI
// thread.
class CStatusBarManager final : public CTask, public CMessageReceiver {
public:
    static constexpr uint32_t kFadeLengthMs = 1000;

    // A null display leaves every run without effect. Registers for
    // kUpdateColors and joins the GUI task list.
    explicit CStatusBarManager(std::unique_ptr<CStatusBarDisplay> bar);
    ~CStatusBarManager() override;

    // Null or empty text: the message on display ends within a second (or,
    // with messages queued, gives way to them at once).
    void SetStatusBarMessage(const std::u16string* text, bool immediate, uint32_t durationMs, uint32_t minShowMs);

    float GetPriority(uint32_t now) override;
    void Run() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;

    // Informative (tests): the text of the message on display, empty when
    // none, and the number of messages waiting.
    std::u16string DisplayedText() const;
    size_t QueuedCount() const;
    bool Fading() const;

private:
    struct Message {
        uint32_t created = 0;
        uint32_t minShowMs = 0;
        uint32_t durationMs = 0;
        uint32_t shownMs = 0;
        std::u16string text;
    };

    Message* Displayed() const { return m_immediate ? m_immediate.get() : m_current.get(); }
    void ShowColour(uint32_t colour);

    mutable std::mutex m_lock;
    std::unique_ptr<CStatusBarDisplay> m_bar;
    std::deque<std::unique_ptr<Message>> m_queue;
    std::unique_ptr<Message> m_current;
    std::unique_ptr<Message> m_immediate;
    uint32_t m_fadeStart = 0;
    bool m_fading = false;
    bool m_currentHidden = false; // covered by an immediate message once
    uint32_t m_textColour = 0xFFFFFF;
    uint32_t m_fadeColour = 0;
    uint32_t m_lastRun = 0;
    bool m_clockStarted = false;
};

// The one manager, null when it does not exist.
extern CStatusBarManager* gStatusBarManager;

// Any thread: the global manager's SetStatusBarMessage (nothing without it).
void SetStatusBarMessage(const std::u16string& text, bool immediate, uint32_t durationMs, uint32_t minShowMs);
// The application's shortcut: queued, 3000 ms, no minimum show time.
void ShowStatusBarMessage(const std::u16string& text);
