#pragma once

#include "control/MIDIInputManager.h"

#include <atomic>

// CMIDIInputManagerMixDeckExpress: the input manager of the MixDeck
// Express. When the controller speaks again after more than five seconds of
// silence (it may have been switched off and on), the display is sent again
// in full: a kNumarkLCDRefresh is queued for the GUI tick.
//
// Threads: DispatchBytes runs on the MIDI input thread, which alone writes
// the time of the last message.
class CMIDIInputManagerMixDeckExpress : public CMIDIInputManager {
public:
    static constexpr uint32_t kSilenceMs = 5000;

    CMIDIInputManagerMixDeckExpress(intptr_t deviceKey, std::u16string deviceName);
    uint32_t CreationTime() const { return m_creationTime; }
    void DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count) override;

private:
    const uint32_t m_creationTime;
    std::atomic<uint32_t> m_lastMessageTime;
};
