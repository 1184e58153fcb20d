/*
 * Hands incoming bytes to the base dispatch, then compares arrival times to queue a display
 * refresh after a long gap.
 */
#include "control/MIDIInputManagerMixDeckExpress.h"

#include "core/UserIOHub.h"
#include "platform/Clock.h"

// The first gap counts from construction, so an early first message queues no refresh.
CMIDIInputManagerMixDeckExpress::CMIDIInputManagerMixDeckExpress(intptr_t deviceKey, std::u16string deviceName)
    : CMIDIInputManager(deviceKey, std::move(deviceName)), m_creationTime(platform::GetMilliseconds()),
      m_lastMessageTime(m_creationTime)
{
}

void CMIDIInputManagerMixDeckExpress::DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count)
{
    CMIDIInputManager::DispatchBytes(time, bytes, count);
    const uint32_t now = platform::GetMilliseconds();
    // Unsigned subtraction survives counter wrap: last 0xFFFFFF00, now 0x100 gives 512 ms. Exactly
    // 5000 does not trigger.
    if (now - m_lastMessageTime.load(std::memory_order_relaxed) > kSilenceMs)
        QueueUserIOMessage(kNumarkLCDRefresh, NewUserIOIntMessage(kNumarkLCDRefresh, kDefaultDecks, -1, 0, -1));
    m_lastMessageTime.store(now, std::memory_order_relaxed);
}
