#pragma once

#include "core/Task.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAudioCD;

// CAudioCDManager: the CDs of the drives that hold a disc. Audio discs are
// not in the mount table, so a slow task polls every drive's status
// (PollDrives, every kPollIntervalMs on the GUI tick): a disc that appears
// becomes a CAudioCD (AddAudioCD), a disc that goes calls OnDriveRemoved.
//
// AddAudioCD sends kAddAudioCD (data: the CD, sender: the manager), starts
// the CD's table thread and lists it. OnDriveRemoved sends kRemoveAudioCD
// (data: the CD, sender: the manager), unlists it, stops and joins its
// thread and deletes it. The destructor does the same for every CD, with
// no sender.
//
// Threads: made, polled and deleted on the GUI thread; the list is locked
// per operation.
class CAudioCDManager {
public:
    static constexpr uint32_t kPollIntervalMs = 2000;

    CAudioCDManager();
    ~CAudioCDManager();

    // Takes ownership of the CD.
    void AddAudioCD(CAudioCD* cd);
    // True when a CD of that drive was listed (and is now gone).
    bool OnDriveRemoved(const std::string& driveName);
    // Looks at every drive once: arrivals and removals as above.
    void PollDrives();
    // The CD of a drive, or null; valid until the next removal.
    CAudioCD* FindAudioCD(const std::string& driveName);
    size_t GetCount();
    // The listed CDs, in the order they came; valid until the next removal.
    std::vector<CAudioCD*> CopyList();

    // Joins the GUI tick's task list, which runs PollDrives from then on.
    void StartPolling();

private:
    class PollTask;

    std::mutex m_lock;
    std::vector<CAudioCD*> m_cds;
    std::unique_ptr<PollTask> m_pollTask;
};

extern CAudioCDManager* gAudioCDManager;

// Plugs the manager into its start-up step: created, and polled from then
// on (the start-up drive scan takes the first look); stopped and deleted
// at shutdown.
void InstallAudioCDManagerStep();
