/*
 * Turns elapsed time or a trigger into a priority of 0.5; a run restarts the clock with the repeat
 * interval.
 */
#include "core/PollingTask.h"

#include "core/MessageBus.h"
#include "platform/Clock.h"

float CPollingTask::GetPriority(uint32_t now)
{
    if (triggerEnabled.load() && triggered.load())
        return 0.5f;
    if (!enabled.load())
        return 0.0f;
    return now - startTime.load() > currentIntervalMs.load() ? 0.5f : 0.0f;
}

void CPollingTask::Run()
{
    startTime.store(platform::GetMilliseconds());
    currentIntervalMs.store(repeatIntervalMs.load());
    // Cleared before the send, so a trigger set while the message is handled survives for another
    // run.
    triggered.store(false);
    SendInternalMessage(messageId.load(), messageData.load(), this);
}

bool CPollingTask::Start()
{
    startTime.store(platform::GetMilliseconds());
    currentIntervalMs.store(firstIntervalMs.load());
    return CTask::Start();
}
