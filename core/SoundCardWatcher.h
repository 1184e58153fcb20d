#pragma once

#include "platform/AudioStream.h"

#include <cstdint>
#include <string>
#include <vector>

// Watches the system's sound cards for ones that arrive, the way the window
// used to hear of a new audio interface from the system: each poll reads
// the USB ids of the cards (platform::ListAlsaCardUsbIds below
// platform::SoundCardRoot()) and reports every card that was not there at
// the last poll. The first poll only learns the cards present at start (the
// controller device layer scans those by itself). A card that goes is
// forgotten, so plugging it in again reports it again.
//
// Threads: GUI thread only (the window's tick polls it).
class CSoundCardWatcher {
public:
    using ArrivalHandler = void (*)(uint16_t vendorId, uint16_t productId);

    static constexpr uint32_t kPollInterval = 1000; // ms

    explicit CSoundCardWatcher(std::string root = platform::SoundCardRoot());

    // Reports the cards that appeared since the last poll.
    void Poll(ArrivalHandler handler);
    // Polls when kPollInterval has passed since the last poll (the first
    // call only learns the cards present).
    void PollIfDue(uint32_t now, ArrivalHandler handler);

private:
    std::string m_root;
    std::vector<platform::SoundCardUsbId> m_known;
    uint32_t m_lastPoll = 0;
    bool m_started = false;
};

// The handler the program's tick uses (null: nothing is reported).
CSoundCardWatcher::ArrivalHandler& GetSoundCardArrivalHandler();
