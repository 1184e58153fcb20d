#include "control/MIDIInputManagerMixDeckExpress.h"

#include "platform/Clock.h"

CMIDIInputManagerMixDeckExpress::CMIDIInputManagerMixDeckExpress(intptr_t deviceKey, std::u16string deviceName)
    : CMIDIInputManager(deviceKey, std::move(deviceName)), m_creationTime(platform::GetMilliseconds())
{
}
