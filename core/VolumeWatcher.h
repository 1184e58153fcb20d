#pragma once

#include "platform/Drives.h"

#include <cstdint>
#include <vector>

// Watches the mount table for volumes that arrive and go, the way the
// window used to hear of them from the system: each poll after a change of
// the table compares the drive table with the last one and reports the
// difference to the handlers (the song database registers or closes the
// drive's library). Without a change the table is not read at all.
//
// Threads: GUI thread only (the window's tick polls it).
class CVolumeWatcher {
public:
    struct Handlers {
        void (*arrival)(const platform::Drive& drive) = nullptr;
        void (*removal)(const platform::Drive& drive) = nullptr;
    };

    static constexpr uint32_t kPollInterval = 1000; // ms

    CVolumeWatcher();

    // Takes the current table as the known one, reporting nothing.
    void Reset();
    // Reports every drive that appeared (arrival) or disappeared (removal)
    // since the last poll; a drive whose device changed counts as both.
    void Poll(const Handlers& handlers);
    // Polls when kPollInterval has passed since the last poll and the mount
    // table may have changed (platform::MountTableChanged).
    void PollIfDue(uint32_t now, const Handlers& handlers);

private:
    std::vector<platform::Drive> m_known;
    uint32_t m_lastPoll = 0;
    bool m_started = false;
};

// The handlers the program's tick uses (null members do nothing).
CVolumeWatcher::Handlers& GetVolumeHandlers();
