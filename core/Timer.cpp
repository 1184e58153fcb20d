#include "core/Timer.h"

#include "platform/Clock.h"

CTimer::~CTimer()
{
    if (IsActive())
        SetActive(false);
}

void CTimer::Start(uint32_t duration)
{
    if (duration <= minimumMs)
        return;
    const uint32_t now = platform::GetMilliseconds();
    countdownStart = now;
    lastRun = now;
    durationMs = duration;
    SetActive(true);
}

float CTimer::GetPriority(uint32_t now)
{
    return now != lastRun ? 1.0f : 0.0f;
}

void CTimer::Run()
{
    const uint32_t now = platform::GetMilliseconds();
    lastRun = now;
    const uint32_t elapsed = now - countdownStart;
    if (elapsed > durationMs) {
        if (flagToToggle)
            *flagToToggle = !*flagToToggle;
        if (elapsedOut)
            *elapsedOut = durationMs;
        // Leave the list before the callback, so a callback that starts the
        // timer again (or deletes it) is not undone or touched afterwards.
        SetActive(false);
        if (callback)
            callback(callbackArg);
    } else if (elapsedOut) {
        *elapsedOut = elapsed;
    }
}

bool CBlinkTimer::IsOn() const
{
    return IsOnAt(platform::GetMilliseconds());
}

bool CBlinkTimer::IsOnAt(uint32_t now) const
{
    // "Before the start" is judged wrap-safely.
    if (!enabled || periodMs == 0 || static_cast<int32_t>(now - startTime) < 0)
        return false;
    return duty * static_cast<float>(periodMs) > static_cast<float>((now - startTime) % periodMs);
}
