/*
 * Shows one message at a time from two sources: a queue that feeds m_current, and an immediate
 * slot that covers it. SetStatusBarMessage files messages or cuts them short. Run, reached through
 * the task list while GetPriority is above zero, does the timing: it ages messages by the time
 * since the last run, ends them, takes from the queue and dims the colour. Both work under m_lock,
 * as does the colour change in OnMessage.
 */
#include "core/StatusBarManager.h"

#include "core/MessageNames.h"
#include "platform/Clock.h"

#include <algorithm>

CStatusBarManager* gStatusBarManager = nullptr;

namespace {

uint32_t Blend(uint32_t from, uint32_t to, float fraction)
{
    // fraction 1 gives `from`, 0 gives `to`, per channel.
    uint32_t result = 0;
    // Only the low three bytes are mixed, so the result's top byte is 0. Adding 0.5 rounds: 255
    // and 0 at 0.75 give 191.75, cut to 191.
    for (int shift = 0; shift <= 16; shift += 8) {
        const float a = static_cast<float>((from >> shift) & 0xFF);
        const float b = static_cast<float>((to >> shift) & 0xFF);
        const auto channel = static_cast<uint32_t>(b + (a - b) * fraction + 0.5f);
        result |= std::min<uint32_t>(channel, 255u) << shift;
    }
    return result;
}

} // namespace

CStatusBarManager::CStatusBarManager(std::unique_ptr<CStatusBarDisplay> bar)
    : CTask(u"Status bar"), m_bar(std::move(bar))
{
    if (m_bar) {
        m_bar->SetText(nullptr);
        m_bar->ReadColours(m_textColour, m_fadeColour);
        m_bar->SetTextColour(m_textColour);
    }
    RegisterMessageReceiver(kUpdateColors, this);
    Start();
}

CStatusBarManager::~CStatusBarManager()
{
    // Leaves the bus and the task list while the lock, queue and bar that their calls use still
    // exist.
    UnregisterMessageReceiver(kUpdateColors, this);
    Stop();
}

void CStatusBarManager::SetStatusBarMessage(const std::u16string* text, bool immediate, uint32_t durationMs,
                                            uint32_t minShowMs)
{
    const uint32_t now = platform::GetMilliseconds();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_lastRun = now;
    }
    if (text && !text->empty()) {
        auto message = std::make_unique<Message>();
        message->created = now;
        message->minShowMs = minShowMs;
        message->durationMs = durationMs;
        message->text = *text;
        if (immediate) {
            m_immediate = std::move(message);
            m_currentHidden = m_current != nullptr;
            if (m_bar) {
                m_bar->SetTextColour(m_textColour);
                m_bar->SetText(&m_immediate->text);
            }
            m_fading = false;
            m_fadeStart = 0;
        } else {
            m_queue.push_back(std::move(message));
        }
        return;
    }
    if (m_queue.empty()) {
        if (m_fading)
            return;
        if (Message* shown = Displayed()) {
            // Jumps to the message's last second: 3000 ms long with 1200 shown becomes 2000 shown,
            // so the next run starts the fade. The max keeps a message already past that point
            // from being set back.
            if (shown->durationMs > kFadeLengthMs)
                shown->shownMs = std::max(shown->shownMs, shown->durationMs - kFadeLengthMs);
        }
        return;
    }
    // With nothing displayed, the next run takes from the queue whatever the minimum show time
    // was.
    m_immediate.reset();
    m_current.reset();
}

// Zero while idle, so a task pass skips Run.
float CStatusBarManager::GetPriority(uint32_t)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return (m_immediate || m_current || !m_queue.empty() || m_fading) ? 1.0f : 0.0f;
}

// Run calls this with m_lock held, so it must not lock again: std::mutex is not recursive.
void CStatusBarManager::ShowColour(uint32_t colour)
{
    if (m_bar)
        m_bar->SetTextColour(colour);
}

void CStatusBarManager::Run()
{
    if (!m_bar)
        return;
    const uint32_t now = platform::GetMilliseconds();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_lastRun = now;
    }
    const uint32_t dt = now - m_lastRun;
    m_lastRun = now;

    // The queued message keeps counting while an immediate one covers it.
    if (m_immediate && m_current) {
        m_current->shownMs += dt;
        if (m_current->shownMs >= m_current->durationMs)
            m_current.reset();
    }
    if (Message* shown = Displayed()) {
        shown->shownMs += dt;
        if (shown->shownMs >= shown->durationMs) {
            m_bar->SetText(nullptr);
            if (shown == m_immediate.get()) {
                m_immediate.reset();
                // The earlier message is not shown again: it only runs out
                // its time.
                m_currentHidden = m_current != nullptr;
            } else {
                m_current.reset();
            }
        } else if (m_queue.empty() && shown->durationMs > kFadeLengthMs &&
                   shown->durationMs - shown->shownMs <= kFadeLengthMs && !m_fading) {
            m_fading = true;
            m_fadeStart = now;
        }
    }
    // Looked up again because the message displayed above may just have been freed.
    Message* shown = Displayed();
    if (!shown) {
        ShowColour(m_textColour);
        m_fading = false;
        m_fadeStart = 0;
    }

    if (!m_queue.empty() && (!shown || shown->minShowMs == 0 || shown->shownMs > shown->minShowMs)) {
        // Of several waiting messages, all but the last are taken in one run, each replacing the
        // one before: with three, the first is dropped at once, the second stays and the third
        // waits.
        const size_t take = m_queue.size() > 1 ? m_queue.size() - 1 : 1;
        for (size_t i = 0; i < take; ++i) {
            m_current = std::move(m_queue.front());
            m_queue.pop_front();
            m_currentHidden = false;
            ShowColour(m_textColour);
            m_fading = false;
            m_fadeStart = 0;
            if (!m_immediate)
                m_bar->SetText(&m_current->text);
        }
    }

    if (m_fading) {
        // 250 ms into the fade leaves 0.75, three quarters text colour; from 1000 ms on only the
        // fade colour remains.
        const uint32_t elapsed = now - m_fadeStart;
        const float remaining = elapsed >= kFadeLengthMs
                                    ? 0.0f
                                    : static_cast<float>(kFadeLengthMs - elapsed) / static_cast<float>(kFadeLengthMs);
        ShowColour(Blend(m_textColour, m_fadeColour, remaining));
    }
}

bool CStatusBarManager::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bar) {
        m_bar->ReadColours(m_textColour, m_fadeColour);
        m_bar->SetTextColour(m_textColour);
    }
    return true;
}

std::u16string CStatusBarManager::DisplayedText() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Message* shown = Displayed();
    // Once an immediate message ends, the one it covered still counts as displayed until its time
    // is up, but the bar is blank, so the answer is empty.
    return shown && !(shown == m_current.get() && m_currentHidden) ? shown->text : std::u16string();
}

size_t CStatusBarManager::QueuedCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

bool CStatusBarManager::Fading() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fading;
}

void SetStatusBarMessage(const std::u16string& text, bool immediate, uint32_t durationMs, uint32_t minShowMs)
{
    if (CStatusBarManager* manager = gStatusBarManager)
        manager->SetStatusBarMessage(&text, immediate, durationMs, minShowMs);
}

// With nothing queued behind it, the message starts to fade after 2000 ms; with no minimum, a
// later one need not wait for it.
void ShowStatusBarMessage(const std::u16string& text) { SetStatusBarMessage(text, false, 3000, 0); }
