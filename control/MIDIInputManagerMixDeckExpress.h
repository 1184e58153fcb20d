#pragma once

#include "control/MIDIInputManager.h"

// CMIDIInputManagerMixDeckExpress: the input manager of the MixDeck
// Express; it keeps the time it was made (its display exchange starts from
// it).
class CMIDIInputManagerMixDeckExpress : public CMIDIInputManager {
public:
    CMIDIInputManagerMixDeckExpress(intptr_t deviceKey, std::u16string deviceName);
    uint32_t CreationTime() const { return m_creationTime; }

private:
    uint32_t m_creationTime;
};
